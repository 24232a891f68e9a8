/*
 * Builds replacement text for the case and line commands and puts it into the text view, and also
 * answers read-only questions about the text: counts, last-edit wording and the lines around an
 * edit. A command reads its range from the view, assembles an attributed copy of the new text, and
 * only then passes it to replace_with_undo, the one place here where the storage is changed. Case
 * commands build that copy run by run; line commands cut the range with lines_in and keep, drop,
 * reorder or join the pieces. No state is kept between calls, so each command starts from the
 * view's current selection.
 */
#include "Orvane/Core/TextView/KLPGenericHelper.h"

#include "Orvane/Core/Formatting/KLPFormattingHooks.h"
#include "Orvane/Core/Objects/KLPParseObject.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/DateUtilities.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"

#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <vector>

using plat::AttributedString;
using plat::MutableAttributedString;
using plat::Range;

namespace {

// Action types of the undo records.
constexpr KLPActionType kCaseAction = KLPActionType::uppercase;
// Descending sorts are recorded under this type too; only the title passed with the record
// differs.
constexpr KLPActionType kSortAction = KLPActionType::sort_ascending;
constexpr KLPActionType kDuplicatesAction = KLPActionType::remove_duplicates;
constexpr KLPActionType kOneParagraphAction = KLPActionType::make_one_paragraph;
constexpr KLPActionType kWhiteLinesAction = KLPActionType::remove_white_lines;

struct Line {
    Range range;    // with its terminator
    Range contents; // without it
};

// The lines of `range`, each cut to the range, terminators included.
std::vector<Line> lines_in(QStringView text, Range range) {
    std::vector<Line> lines;
    const plat::Index end = range.max();
    plat::Index position = range.location;
    while (position < end) {
        const plat::LineBounds bounds = plat::line_bounds(text, Range{position, 0});
        // The position + 1 guarantees progress even if the bounds end at the position, and the
        // outer min stops at the range's end. For "ab\ncd\n" and the range {1, 3} the pieces are
        // {1, 2}, which is "b" with its break, and {3, 1}, which is "c".
        const plat::Index line_end = std::min(std::max(bounds.end, position + 1), end);
        // The line's own contents may end after the piece, when the range cuts the line short, or
        // before it, when the range starts inside a two-character terminator. Clamping gives the
        // whole piece in the first case and empty contents in the second, never a negative length.
        const plat::Index contents_end = std::clamp(bounds.contents_end, position, line_end);
        lines.push_back({Range{position, line_end - position}, Range{position, contents_end - position}});
        position = line_end;
    }
    return lines;
}

QString trimmed_text(QStringView text) {
    return plat::trimmed(text, plat::CharacterSet::whitespace_and_newline());
}

// Lines compare by their text in lower case, trimmed.
QString line_key(QStringView text) {
    return plat::to_lower(trimmed_text(text));
}

// Asks the view, registers the undo record, then replaces the range in one
// editing batch. False when the view has no text or refuses the change.
bool replace_with_undo(KLPTextViewProtocol& text_view, const QString& name, KLPActionType action_type,
                       Range range, const AttributedString& text) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return false;
    // Capped before anything else, so that the view is asked about, the undo record covers and the
    // storage replaces one and the same range.
    range = text_view.klp_cap_range(range);
    if (!text_view.klp_shouldChangeTextInRange(range, text.string()))
        return false;
    // This has to come before the replacement, while the storage still holds the old characters of
    // the range.
    KLPFormattingHooks::util_undo(text_view, KLPLocalizedString(name), action_type, text, range);
    // The batch is held in a named variable so that it lasts until the function returns; an
    // unnamed temporary would be gone before the replacement below.
    const auto batch = klp_editing_batch(text_view);
    storage->replaceCharactersInRange(range, text);
    return true;
}

// Keeps the lines of the selected whole lines that `keep` accepts; replaces
// them only when at least one line went.
template <class Keep>
void filter_selected_lines(KLPTextViewProtocol& text_view, const QString& name, KLPActionType action_type,
                           Keep keep) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    const Range range = text_view.klp_selected_line_range();
    if (!storage || range.length == 0)
        return;
    // All reading is finished before replace_with_undo runs, so the line ranges stay valid
    // throughout the loop.
    const QString& string = storage->string();
    MutableAttributedString kept;
    bool dropped = false;
    for (const Line& line : lines_in(string, range)) {
        // The predicate is called once per line in text order, which lets it remember earlier
        // lines, and it sees the text without the terminator. A kept line is copied with its
        // terminator, so dropping the second line of "a\nA" leaves "a\n".
        if (keep(QStringView(string).mid(line.contents.location, line.contents.length)))
            kept.appendAttributedString(storage->attributedSubstringFromRange(line.range));
        else
            dropped = true;
    }
    if (dropped)
        replace_with_undo(text_view, name, action_type, range, kept);
}

QString sentence_case(const QString& text) {
    QString result = text;
    // Returning false ends the enumeration after the first word. Word ranges refer to the
    // untouched `text`, so with a single replacement it does not matter if upper case has a
    // different length. Text without words comes back unchanged.
    plat::enumerate_words(text, [&](Range word) {
        result.replace(word.location, word.length,
                       plat::to_upper(QStringView(text).mid(word.location, word.length)));
        return false;
    });
    return result;
}

} // namespace

// MARK: Case changes

void KLPGenericHelper::util_action_upper_case(KLPTextViewProtocol& text_view) {
    util_action_apply_case(QStringLiteral("Upper Case"), text_view, text_view.klp_selected_content(),
                           [](const QString& s) { return plat::to_upper(s); });
}

void KLPGenericHelper::util_action_lowercase(KLPTextViewProtocol& text_view) {
    util_action_apply_case(QStringLiteral("Lower Case"), text_view, text_view.klp_selected_content(),
                           [](const QString& s) { return plat::to_lower(s); });
}

void KLPGenericHelper::util_action_titlecase(KLPTextViewProtocol& text_view) {
    // The transform gets one attribute run at a time, so a word split by formatting counts as two:
    // "hello" with a bold "llo" becomes "HeLlo".
    util_action_apply_case(QStringLiteral("Title Case"), text_view, text_view.klp_selected_content(),
                           [](const QString& s) { return plat::capitalized(s); });
}

void KLPGenericHelper::util_action_sentencecase(plat::UserInterfaceItem*, KLPTextViewProtocol& text_view) {
    util_action_apply_case(QStringLiteral("Sentence Case"), text_view, text_view.klp_selected_content(),
                           sentence_case);
}

void KLPGenericHelper::util_action_apply_case(const QString& name, KLPTextViewProtocol& text_view,
                                              Range range, const CaseTransform& block) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return;
    range = text_view.klp_cap_range(range);
    // This also covers an empty document, where location and length are both 0.
    if (range.location >= storage->length())
        return;
    // The new text is complete before the storage changes, because building it walks the storage's
    // own attribute runs.
    const AttributedString text = util_attributed_string_apply_case(range, text_view, block);
    replace_with_undo(text_view, name, kCaseAction, range, text);
}

AttributedString KLPGenericHelper::util_attributed_string_apply_case(Range range,
                                                                     KLPTextViewProtocol& text_view,
                                                                     const CaseTransform& block) {
    MutableAttributedString result;
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return result;
    // Capped here as well, since this method is public and can be called without
    // util_action_apply_case.
    range = text_view.klp_cap_range(range);
    const QString& string = storage->string();
    storage->enumerateAttributesInRange(
        range, 0, [&](const plat::AttributeDictionary& attributes, Range run, bool&) {
            // Each run's result is appended with that run's attributes instead of being written
            // back in place, so a transform may change the length without shifting the ranges of
            // later runs.
            result.appendAttributedString(
                AttributedString(block(string.mid(run.location, run.length)), attributes));
        });
    return result;
}

// MARK: Line operations

void KLPGenericHelper::util_sort_lines(plat::UserInterfaceItem*, KLPTextViewProtocol& text_view,
                                       bool ascending) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    const Range range = text_view.klp_selected_content();
    if (!storage || range.length == 0)
        return;
    const QString& string = storage->string();
    // The key is computed once per line and not in every comparison; the line itself keeps its
    // original case, spacing and attributes.
    struct Sorted {
        QString key;
        AttributedString line;
    };
    std::vector<Sorted> lines;
    // The range is not widened here: a line that lies partly outside it is sorted by, and moved
    // as, the part inside.
    for (const Line& line : lines_in(string, range))
        lines.push_back({line_key(QStringView(string).mid(line.contents.location, line.contents.length)),
                         storage->attributedSubstringFromRange(line.range)});
    // Descending order swaps the operands and does not negate the result, which would break the
    // strict ordering the sort requires. With the stable sort, equal keys keep their text order
    // both ways: "b\nA\na\n" gives "A\na\nb\n" ascending and "b\nA\na\n" descending.
    std::stable_sort(lines.begin(), lines.end(), [ascending](const Sorted& a, const Sorted& b) {
        return ascending ? a.key < b.key : b.key < a.key;
    });
    MutableAttributedString joined;
    for (const Sorted& sorted : lines) {
        joined.appendAttributedString(sorted.line);
        const QString& text = sorted.line.string();
        // The last line may lack a break and would run into its successor once moved up. "b\na"
        // sorts to "a\nb\n", one character longer than the range it replaces.
        if (text.isEmpty() || !plat::is_line_terminator(text.back().unicode()))
            joined.appendAttributedString(AttributedString(QStringLiteral("\n")));
    }
    // Unlike the filtering commands, this replaces the range even if the order did not change, so
    // an undo record can result from an already sorted selection.
    replace_with_undo(text_view,
                      ascending ? QStringLiteral("Sort Ascending") : QStringLiteral("Sort Descending"),
                      kSortAction, range, joined);
}

void KLPGenericHelper::util_action_remove_duplicates(plat::UserInterfaceItem*,
                                                     KLPTextViewProtocol& text_view) {
    // Lives for one command and is filled as the filter walks the lines, so the first occurrence
    // survives: "Foo\n foo \nbar\n" becomes "Foo\nbar\n". Blank lines share the empty key, so only
    // the first of them stays.
    QSet<QString> seen;
    filter_selected_lines(text_view, QStringLiteral("Remove Duplicates"), kDuplicatesAction,
                          [&](QStringView line) {
                              const QString key = line_key(line);
                              if (seen.contains(key))
                                  return false;
                              seen.insert(key);
                              return true;
                          });
}

void KLPGenericHelper::util_action_remove_white_line(plat::UserInterfaceItem*,
                                                     KLPTextViewProtocol& text_view) {
    // A line holding only spaces or tabs counts as white too. If every line goes, the range is
    // replaced by empty text.
    filter_selected_lines(text_view, QStringLiteral("Remove White Lines"), kWhiteLinesAction,
                          [](QStringView line) { return !trimmed_text(line).isEmpty(); });
}

void KLPGenericHelper::util_action_make_one_paragraph(plat::UserInterfaceItem*,
                                                      KLPTextViewProtocol& text_view) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    const Range range = text_view.klp_selected_line_range();
    if (!storage || range.length == 0)
        return;
    const QString& string = storage->string();
    // The separator takes the view's original typing attributes, not those of the line before it,
    // so a bold line does not make its ". " bold.
    const AttributedString stop(QStringLiteral(". "), text_view.original_typing_attributes());
    MutableAttributedString result;
    for (const Line& line : lines_in(string, range)) {
        if (trimmed_text(QStringView(string).mid(line.contents.location, line.contents.length)).isEmpty())
            continue;
        // Copying the contents without the terminator is what joins the lines: "One\n\nTwo\n"
        // becomes "One. Two. ".
        result.appendAttributedString(storage->attributedSubstringFromRange(line.contents));
        result.appendAttributedString(stop);
    }
    replace_with_undo(text_view, QStringLiteral("Make One Paragraph"), kOneParagraphAction, range, result);
}

// MARK: Statistics

void KLPGenericHelper::util_document_stats(KLPTextViewProtocol& text_view, std::uint64_t& wordCount,
                                           std::uint64_t& charCount, std::uint64_t& lineCount) {
    const QString text = text_view.klp_string();
    // The two counters are added to, so the caller must zero them for a fresh count. Only
    // characters inside words are counted: "Hi, you" adds 2 words and 5 characters.
    plat::enumerate_words(text, [&](Range word) {
        ++wordCount;
        charCount += static_cast<std::uint64_t>(word.length);
        return true;
    });
    lineCount = static_cast<std::uint64_t>(util_number_of_lines(text));
}

QString KLPGenericHelper::util_last_edit_date(std::optional<plat::Date> date) {
    // Read once, so that the comparison and the relative text use the same moment. A missing date
    // is treated as this moment.
    const plat::Date now = plat::Date::now();
    const plat::Date when = date.value_or(now);
    // Whole seconds ahead of now, truncated.
    const double ahead = std::trunc(when.seconds_since(now));
    // Past dates give a negative value and take this branch however old they are. Because of the
    // truncation, 3600.9 seconds ahead still counts as 3600 and stays relative, while 3601 gets
    // the calendar date.
    if (ahead < 3601)
        return utilRemaningTime(when, now) + plat::format(" %@", {KLPLocalizedString(QStringLiteral("ago"))});
    // Converted to local time before the day is taken, since the same moment can fall on different
    // days in different zones.
    const QDate day = when.to_qdatetime().toLocalTime().date();
    return QLocale().toString(day, QStringLiteral("MMM d, yyyy"));
}

// MARK: Lines around an edit

QList<std::shared_ptr<KLPParseLineObject>>
KLPGenericHelper::util_ranges_objects_with_previous_and_next(KLPTextViewProtocol& text_view, Range range) {
    QList<std::shared_ptr<KLPParseLineObject>> objects;
    const QString text = text_view.klp_string();
    // Capped against the same copy of the text that is widened and split below, so all the ranges
    // agree with each other.
    range = util_str_cap_range(text, range);
    const Range widened = util_line_rage_with_previous_and_next(text, range);
    // Counts in list order, so a line's index is also its position in the returned list;
    // util_process_line hands it to the heading and tag checks together with that list.
    unsigned index = 0;
    for (const Range line : util_line_ranges(text, widened)) {
        auto object = std::make_shared<KLPParseLineObject>();
        object->line_range = line;
        object->index = index++;
        // Both ends are excluded: for a line {4, 5} the locations 5 to 8 mark it, 4 and 9 do not.
        // An edit located exactly where two lines meet therefore marks neither.
        object->edited_line = range.location > line.location && range.location < line.max();
        objects.append(std::move(object));
    }
    return objects;
}
