/*
 * Checks the text helpers behind the script commands by calling them directly, with no window,
 * store or bus. They clean up Markdown, validate and find tags, split a text into paragraphs and
 * shorten it. Positions and lengths are in UTF-16 units throughout, so an emoji counts as two.
 */
#include "Platform/Text/AttributedString.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLScriptText.h"
#include "Vardelle/ExternalControl/VDLTagWords.h"

#include <gtest/gtest.h>

namespace {

TEST(ScriptTextTest, MarkdownIsNormalisedForTheParser) {
    const struct {
        const char* name;
        QString in;
        QString out;
    } rows[] = {
        {"windows line ends", "a\r\nb\rc", "a\nb\nc"},
        {"trailing blanks outside code go, a hard break too", "a  \nb\t\n", "a\nb\n"},
        {"trailing blanks inside a fence stay", "```\ncode  \n```\nx  ", "```\ncode  \n```\nx"},
        {"task items become checkbox line starts", "- [X] done\n  + [ ] todo", "[x] done\n  [ ] todo"},
        {"a dash against the box is no task item", "-[x] odd", "-[x] odd"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(normalized_markdown(row.in), row.out) << row.name;
}

TEST(ScriptTextTest, TagNamesAndWords) {
    // Outer blanks and all leading # signs are dropped and the rest is lowercased; a # further in
    // stays, as the next check shows.
    EXPECT_EQ(normalized_tag_name(QStringLiteral(" ##Home "), QStringLiteral("add_tag")),
              QStringLiteral("home"));
    EXPECT_EQ(normalized_tag_name(QStringLiteral("a#b"), QStringLiteral("add_tag")), QStringLiteral("a#b"));
    // Gives the message of the refusal, or a null string when the tag was accepted, which then
    // fails the comparison.
    const auto refusal = [](const QString& tag) {
        try {
            (void)normalized_tag_name(tag, QStringLiteral("add_tag"));
        } catch (const VDLCommandError& error) {
            return error.message;
        }
        return QString();
    };
    EXPECT_EQ(refusal(QStringLiteral("##")), QStringLiteral("add_tag: the tag is empty."));
    EXPECT_EQ(
        refusal(QStringLiteral("a!b")),
        QStringLiteral(
            "add_tag: \u201Ca!b\u201D is not one tag (no spaces or punctuation other than - _ . in a tag)."));

    // In units: # 0, a 1, comma 2, b 3, blank 4, c 5, blank 6, # 7 and the emoji 8 and 9. The last
    // word is therefore {7, 3}.
    const QString text = QStringLiteral("#a,b c #") + QString::fromUtf8("\xF0\x9F\x98\x80");
    std::vector<plat::Range> expected{{0, 2}, {3, 1}, {5, 1}, {7, 3}};
    EXPECT_EQ(tag_words(text), expected) << "an emoji stays inside its word";
    EXPECT_TRUE(is_tag_word(QStringLiteral("#a")));
    for (const char* word : {"#", "##a", "a#"})
        EXPECT_FALSE(is_tag_word(QString::fromUtf8(word))) << word;
}

TEST(ScriptTextTest, ParagraphsAndCutsCountUtf16Units) {
    // The paragraphs start at units 0, 3, 5, 6 and 9. The first range includes its CRLF and is 3
    // long, while its content is only the "a".
    const plat::AttributedString text(QStringLiteral("a\r\nb\n\n  \nc"));
    const auto paragraphs = script_paragraphs(text);
    ASSERT_EQ(paragraphs.size(), 5u)
        << "CRLF ends one paragraph; a text without a final line end has no empty tail";
    EXPECT_EQ(paragraphs[0].range, (plat::Range{0, 3}));
    EXPECT_EQ(paragraphs[0].content, (plat::Range{0, 1}));
    EXPECT_EQ(paragraphs[2].type, QStringLiteral("empty"));
    EXPECT_EQ(paragraphs[3].type, QStringLiteral("empty")) << "only blanks";
    EXPECT_EQ(paragraphs[4].type, QStringLiteral("p"));
    EXPECT_EQ(paragraphs[4].index, 4);
    EXPECT_TRUE(script_paragraphs(plat::AttributedString()).empty());
    EXPECT_EQ(markdown_of_text(plat::AttributedString()), QString());

    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");
    // A cut at 3 would fall between the emoji's two halves, so the whole emoji is left out.
    EXPECT_EQ(cut_at_code_point(QStringLiteral("ab") + pair, 3), QStringLiteral("ab"));
    EXPECT_EQ(cut_at_code_point(QStringLiteral("ab") + pair, 4), QStringLiteral("ab") + pair);
}

} // namespace
