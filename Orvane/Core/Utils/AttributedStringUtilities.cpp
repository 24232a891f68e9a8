/*
 * Builds, restyles, searches and logs attributed texts without keeping state between calls. The
 * functions that return a changed text work on a copy or assemble a new one, so the caller's text
 * stays as it was; only reset_attributes edits its argument in place. A caller's range goes
 * through util_cap_range before use, except in util_add_tab_to_lines, which hands it to
 * util_line_ranges. The trimming and whole-text logging functions are thin wrappers that pass a
 * default set or the full range to their general forms.
 */
#include "Orvane/Core/Utils/AttributedStringUtilities.h"

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/Color.h"

#include <QUrl>

using plat::AttributedString;
using plat::MutableAttributedString;
using plat::Range;

MutableAttributedString util_mutable(const AttributedString& text) {
    return MutableAttributedString(text);
}

Range util_attr_full_range(const AttributedString& text) {
    return {0, text.length()};
}

// By the length alone: reading the whole string would close a text's gap.
Range util_cap_range(const AttributedString& text, Range range) {
    return util_length_cap_range(text.length(), range);
}

AttributedString util_attributedString(const AttributedString& text,
                                       const plat::AttributeDictionary& attributes) {
    if (attributes.isEmpty())
        return text;
    MutableAttributedString copy(text);
    copy.addAttributes(attributes, util_attr_full_range(copy));
    return copy;
}

// Uses setAttributes, so attributes already on the range are replaced, unlike the adding done in
// util_attributedString.
void reset_attributes(MutableAttributedString& text, const plat::AttributeDictionary& attributes,
                      Range range) {
    // Needs a name: an unnamed temporary would end the batch before the next statement runs.
    const auto batch = plat::editing_batch(text);
    text.setAttributes(attributes, util_cap_range(text, range));
}

// Presence of one key is enough, whatever its value; an empty key list gives false.
bool util_has_attributes(const AttributedString& text, const QStringList& keys, Range range) {
    bool found = false;
    text.enumerateAttributesInRange(util_cap_range(text, range),
                                    plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
                                    [&](const plat::AttributeDictionary& attributes, Range, bool& stop) {
                                        for (const QString& key : keys) {
                                            if (attributes.contains(key)) {
                                                // The return below leaves only this callback;
                                                // setting stop is what ends the enumeration, so
                                                // later runs aren't visited.
                                                found = stop = true;
                                                return;
                                            }
                                        }
                                    });
    return found;
}

// The result holds just the lines found for the range, not the text around them.
AttributedString util_add_tab_to_lines(const AttributedString& text, Range range) {
    MutableAttributedString out;
    const AttributedString tab(QStringLiteral("\t"));
    for (const Range line : util_line_ranges(text.string(), range)) {
        // Must come before the at() call below, which needs a character to exist at the line's
        // start.
        if (line.length == 0)
            continue;
        if (text.string().at(line.location) != u'\t')
            out.appendAttributedString(tab);
        out.appendAttributedString(text.attributedSubstringFromRange(line));
    }
    return out;
}

bool util_is_longest_range(const AttributedString& text, const QString& key, Range range, Range* longest) {
    const Range capped = util_cap_range(text, range);
    Range run;
    // Searched over the full text rather than the capped range, since otherwise a run could never
    // be seen to begin before the range.
    const plat::Value value =
        text.attribute_longestEffectiveRange(key, capped.location, &run, util_attr_full_range(text));
    if (value.is_null())
        return true;
    // Filled in whenever the key is present, also when the result is true; without the key the
    // caller's variable keeps its old value.
    if (longest)
        *longest = run;
    // For a range {5, 3}, a run {2, 10} gives false and a run {5, 10} gives true: running on past
    // the range's end doesn't matter.
    return run.location >= capped.location;
}

MutableAttributedString util_attr_trim(const AttributedString& text) {
    return util_attr_trim_charset(text, plat::CharacterSet::whitespace_and_newline());
}

MutableAttributedString util_attr_trim_charset(const AttributedString& text, const plat::CharacterSet& set) {
    MutableAttributedString copy(text);
    // One character at most at each end: list handling counts on it.
    const QString& s = copy.string();
    // The end goes first, so "  a  " becomes " a " after both steps.
    if (!s.isEmpty() && set.contains(s.back().unicode()))
        copy.deleteCharactersInRange({s.size() - 1, 1});
    // The string is read again because the first deletion may have emptied it: a lone space is
    // gone by now, and front() needs a character.
    if (!copy.string().isEmpty() && set.contains(copy.string().front().unicode()))
        copy.deleteCharactersInRange({0, 1});
    return copy;
}

MutableAttributedString util_attr_clean_charset(const AttributedString& text, const plat::CharacterSet& set,
                                                Range range) {
    MutableAttributedString part(text.attributedSubstringFromRange(util_cap_range(text, range)));
    // Runs backwards because a deletion shifts only the characters behind it, which have been
    // checked already. In "a  b" with spaces in the set, index 2 goes, then index 1, and index 0
    // is still "a".
    for (plat::Index i = part.length() - 1; i >= 0; --i)
        if (set.contains(part.string().at(i).unicode()))
            part.deleteCharactersInRange({i, 1});
    return part;
}

AttributedString util_hyperlinkFromString(const QString& string, const QString& url) {
    plat::AttributeDictionary attributes;
    attributes.insert(plat::AttributeKey::Link, plat::url_value(QUrl(url)));
    attributes.insert(plat::AttributeKey::ForegroundColor,
                      plat::color_value(plat::Color::system(plat::SystemColor::SystemBlue)));
    attributes.insert(plat::AttributeKey::UnderlineStyle, plat::Value(1));
    return AttributedString(string, attributes);
}

MutableAttributedString util_highlight(const AttributedString& text, const QString& find,
                                       const plat::AttributeDictionary& attributes) {
    MutableAttributedString copy(text);
    // An empty search text would match at 0 and move on by 0, so the loop below would never end.
    if (find.isEmpty())
        return copy;
    const QString& s = text.string();
    // Offsets found in the original fit the copy because adding attributes doesn't change its
    // length. Each search resumes behind the last match, so matches don't overlap: "aa" in "aaa"
    // is marked once, at 0.
    for (qsizetype at = s.indexOf(find, 0, Qt::CaseInsensitive); at >= 0;
         at = s.indexOf(find, at + find.size(), Qt::CaseInsensitive))
        copy.addAttributes(attributes, {at, find.size()});
    return copy;
}

void util_print_attributes(const AttributedString& text, Range range) {
    KLPLogger& log = KLPLogger::shared();
    log.WQMLogVerbose("%s [Line %d] ----- ------ ----- ----- ", {__func__, __LINE__});
    // Logs the whole string even when the range covers a part of it; the lines after it keep to
    // the range.
    log.WQMLogVerbose("%s [Line %d] print %@", {__func__, __LINE__, text.string()});
    text.enumerateAttributesInRange(
        util_cap_range(text, range), plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
        [&](const plat::AttributeDictionary&, Range run, bool&) {
            const QString where = QStringLiteral("{%1, %2}").arg(run.location).arg(run.length);
            log.WQMLogVerbose("%s [Line %d] print [%@] [%@] %@",
                              {__func__, __LINE__, where, text.string().mid(run.location, run.length),
                               text.attributedSubstringFromRange(run).description()});
        });
}

void util_print_all_attributes(const AttributedString& text) {
    util_print_attributes(text, util_attr_full_range(text));
}
