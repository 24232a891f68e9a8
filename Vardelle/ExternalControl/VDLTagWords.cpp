/*
 * Finds the #tags in a text and brings the tag look of stored text in step with them. One
 * separator set serves both the check of a tag argument and the splitting of a line into words.
 * style_tags_in_lines() works on whole lines, splits them with tag_words(), tests the words with
 * is_tag_word() and sets attributes only where a word and its present marking disagree.
 */
#include "Vardelle/ExternalControl/VDLTagWords.h"

#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLEditTarget.h"
#include "Vardelle/ExternalControl/VDLScriptText.h"

namespace {

const plat::CharacterSet& tag_separator_set() {
    static const plat::CharacterSet set = plat::CharacterSet::control()
                                              .united(plat::CharacterSet::whitespace_and_newline())
                                              .united(plat::CharacterSet::punctuation())
                                              .removing(u"#-_.\\");
    return set;
}

} // namespace

QString normalized_tag_name(const QString& tag, const QString& cmd) {
    QString name = tag.trimmed();
    // Trimming comes first, so " ##Work" ends as "work", while "# work" keeps a space after the
    // "#" and is refused below.
    while (name.startsWith(u'#'))
        name.remove(0, 1);
    name = name.toLower();
    if (name.isEmpty())
        throw VDLCommandError{cmd + QStringLiteral(": the tag is empty.")};
    // Whole code points are tested, so a surrogate pair is looked up as one character. A "#"
    // inside the name passes, as the set leaves it out.
    for (char32_t c : name.toUcs4())
        if (tag_separator_set().contains(c))
            throw VDLCommandError{
                cmd + QStringLiteral(": \u201C") + tag +
                QStringLiteral(
                    "\u201D is not one tag (no spaces or punctuation other than - _ . in a tag).")};
    return name;
}

std::vector<plat::Range> tag_words(const QString& text) {
    std::vector<plat::Range> words;
    // Start of the open word, or -1 between words. "a, #b" gives {0, 1} and {3, 2}; the last word
    // has no separator after it and is closed after the loop.
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool separator = !c.isSurrogate() && tag_separator_set().contains(c.unicode());
        if (separator) {
            if (start >= 0)
                words.push_back({start, i - start});
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    if (start >= 0)
        words.push_back({start, text.size() - start});
    return words;
}

bool is_tag_word(const QString& word) {
    return word.startsWith(u'#') && !word.startsWith(QStringLiteral("##")) && word.size() > 1;
}

void style_tags_in_lines(plat::MutableAttributedString& storage, qsizetype location, qsizetype length,
                         const plat::ValueMap& plain_attributes,
                         const std::function<plat::ValueMap(const QString& name)>& tag_attributes) {
    if (storage.length() == 0)
        return;
    const qsizetype from = std::min<qsizetype>(location, storage.length());
    const qsizetype count = std::min<qsizetype>(length, storage.length() - from);
    // The range grows to whole lines, so a word cut by the edge of the given range is still judged
    // whole. The end stays valid in the loop because only attributes change, not the text.
    const plat::Range lines = plat::line_range(storage.string(), plat::Range{from, count});
    const qsizetype end = lines.location + lines.length;
    const auto batch = plat::editing_batch(storage);
    qsizetype at = lines.location;
    while (at < end && at < storage.length()) {
        const plat::Range line = plat::line_range(storage.string(), at);
        // An empty range would leave `at` where it is, and the loop would not end.
        if (line.length == 0)
            break;
        if (!paragraph_kind(storage, line).first.startsWith(u'h')) {
            const QString line_text = storage.string().mid(line.location, line.length);
            for (const plat::Range word : tag_words(line_text)) {
                const plat::Range range{line.location + word.location, word.length};
                const QString text = line_text.mid(word.location, word.length);
                // The first character speaks for the whole word.
                const bool tagged = !storage.attribute(KLPAttributeKey::custom_tag, range.location).is_null();
                if (is_tag_word(text) && !tagged)
                    storage.setAttributes(
                        copy_block_attributes(storage, range.location, tag_attributes(text.toLower())),
                        range);
                else if (!is_tag_word(text) && tagged)
                    storage.setAttributes(copy_block_attributes(storage, range.location, plain_attributes),
                                          range);
            }
        }
        at = line.location + line.length;
    }
}
