// The Markdown passes run each rule over a moving window of a long text
// instead of over the whole text, searching with the rules' scanners. Neither
// must change anything: over a corpus (the benchmark's notes, generated
// documents with every rule, random mixes of the rules' marks, long texts),
// both parsers format every text to the same characters, the same attribute
// runs and the same results whether they run windowed with scanners (forced
// here on every length, setting text aside after every match, and skipping
// rules whose marks the text lacks) or over the whole text with every rule
// searching by its expression, as the pass ran before.

#include "FormattingFixture.h"

#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Formatting/KLPMarkdownDummyTextView.h"
#include "Orvane/Core/Formatting/KLPMarkdownIntergatedParser.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "bench/Orvane/Core/Formatting/MarkdownNotes.h"
#include "tests/Orvane/Support/MarkdownCorpus.h"
#include "tests/Orvane/Support/MarkdownShape.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <random>

namespace {

using plat::Index;
using plat::Range;

struct Formatted {
    plat::MutableAttributedString text;
    QStringList results;
};

// One pass of the standard or the editing parser over the whole of
// `markdown`, windowed or not, with what it found; `results`: a pass that
// answers them, else one for a caller that has no use for them.
Formatted format(const QString& markdown, bool editing, bool windowed, bool results = true) {
    const plat::ValueMap body =
        KLPOrvaneEngineConfiguration::default_configuration()->original_typing_attributes();
    KLPMarkdownIntergatedParser& parser =
        editing ? KLPMarkdownParserUtilities::markdown_integrated_parser_editing()
                : KLPMarkdownParserUtilities::markdown_integrated_parser_standard();
    const Index kept = parser.windowedLength();
    parser.setWindowedLength(windowed ? 1 : plat::NotFound);
    // The reference pass searches with the rules' expressions.
    parser.setUsesScanners(windowed);
    auto view = std::make_shared<KLPMarkdownDummyTextView>();
    view->setStorage(std::make_shared<plat::TextStorage>(plat::AttributedString(markdown, body)));
    view->setTyping_attributes(body);
    view->setOriginal_typing_attributes(body);
    Formatted out;
    if (!results) {
        view->klp_textStorage()->beginEditing();
        parser.setTyping_attributes(body);
        parser.setText_view(view);
        parser.klp_formatAttributedMarkdownString(*view->klp_textStorage(), view->klp_full_range());
        parser.setText_view({});
        view->klp_textStorage()->endEditing();
        EXPECT_TRUE(parser.results().isEmpty());
    }
    for (const std::shared_ptr<KLPMarkdownResult>& result :
         results ? KLPMarkdownParserUtilities::attributed_string_integrated_range(
                       view, view->klp_full_range(), nullptr, body, editing)
                 : KLPMarkdownResultList())
        out.results << QStringLiteral("%1@%2+%3")
                           .arg(result->md_parsed_type())
                           .arg(result->match_range().location)
                           .arg(result->match_range().length);
    parser.setWindowedLength(kept);
    parser.setUsesScanners(true);
    out.text = *view->klp_textStorage();
    return out;
}

// A value as a comparable text: attachments are new objects on every pass,
// so they compare by kind and state; other values by their description.
QString described(const plat::Value& value) {
    if (const auto table = value.to_object_as<KLPSimpleTableViewTextAttachment>())
        return QStringLiteral("<Table %1>")
            .arg(plat::Value(table->json_table().value_or(plat::ValueMap())).description());
    if (const auto number = value.to_object_as<KLPNumberTextAttachment>())
        return QStringLiteral("<N %1>").arg(number->number());
    if (value.to_object_as<KLPBaseTextAttachment>())
        return markdown_shape::attachment_name(value);
    return value.description();
}

// Every attribute run: its range and its attributes.
// Headings carry an identifier made anew on every pass.
QString without_identifiers(QString text) {
    static const QRegularExpression uuid(
        QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
    return text.replace(uuid, QStringLiteral("<id>"));
}

QStringList runs(const plat::AttributedString& text) {
    QStringList out;
    text.enumerateAttributesInRange(
        {0, text.length()}, 0, [&](const plat::ValueMap& attributes, Range run, bool&) {
            QStringList pairs;
            for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
                pairs << without_identifiers(it.key() + u'=' + described(it.value()));
            out << QStringLiteral("%1+%2 {%3}")
                       .arg(run.location)
                       .arg(run.length)
                       .arg(pairs.join(QStringLiteral(", ")));
        });
    return out;
}

std::string visible(QString text) {
    text.replace(u'\n', QStringLiteral("⏎"));
    text.replace(u'\t', QStringLiteral("→"));
    return text.left(400).toStdString();
}

// Both parsers, windowed and not, agree on `markdown`.
void expect_same_passes(const QString& markdown) {
    SCOPED_TRACE(visible(markdown));
    for (const bool editing : {false, true}) {
        SCOPED_TRACE(editing ? "editing parser" : "standard parser");
        const Formatted whole = format(markdown, editing, false);
        const Formatted windowed = format(markdown, editing, true);
        ASSERT_EQ(windowed.text.string(), whole.text.string());
        const QStringList expected = runs(whole.text);
        const QStringList found = runs(windowed.text);
        for (qsizetype i = 0; i < std::min(expected.size(), found.size()); ++i)
            ASSERT_EQ(found[i], expected[i]) << "run " << i;
        ASSERT_EQ(found.size(), expected.size());
        ASSERT_EQ(windowed.results, whole.results);
        // The same pass for a caller that has no use for its results.
        const Formatted dropped = format(markdown, editing, true, false);
        ASSERT_EQ(dropped.text.string(), whole.text.string());
        ASSERT_EQ(runs(dropped.text), expected);
    }
}

// A random mix of the marks every rule reads, in any order.
QString mixed_marks(std::mt19937& random, int tokens) {
    static const char* const pieces[] = {"*",
                                         "**",
                                         "***",
                                         "_",
                                         "__",
                                         "~~",
                                         "`",
                                         "``",
                                         "```",
                                         "#",
                                         "## ",
                                         "# ",
                                         "> ",
                                         ">> ",
                                         "- ",
                                         "* ",
                                         "+ ",
                                         "1. ",
                                         "14. ",
                                         "[ ] ",
                                         "[x] ",
                                         "[",
                                         "]",
                                         "](",
                                         "(",
                                         ")",
                                         "![",
                                         "|",
                                         " | ",
                                         "---",
                                         "===",
                                         "\n",
                                         "\n",
                                         "\n\n",
                                         " ",
                                         " ",
                                         "\t",
                                         "\\",
                                         "\\*",
                                         "word",
                                         "text",
                                         "https://example.com/a_b",
                                         "www.example.org",
                                         "someone@example.com",
                                         "#tag",
                                         "\u00e9t\u00e9",
                                         "\uE005",
                                         "| a | b |\n| --- | --- |\n| c | d |\n"};
    std::uniform_int_distribution<int> pick(0, int(std::size(pieces)) - 1);
    QString text;
    for (int i = 0; i < tokens; ++i)
        text += QString::fromUtf8(pieces[pick(random)]);
    return text;
}

class WindowedPass : public ::testing::Test {
protected:
    plat::ScopedFontDatabase fonts{formatting_test::lato()};
};

TEST_F(WindowedPass, TheBenchmarkNotesFormatAlike) {
    for (const int lines : {1, 5, 24, 60, 200})
        expect_same_passes(markdown_bench::markdown_note(lines));
}

TEST_F(WindowedPass, GeneratedDocumentsWithEveryRuleFormatAlike) {
    markdown_corpus::Corpus corpus(54);
    for (int n = 0; n < 120; ++n) {
        QString markdown = corpus.document().markdown;
        // Documents side by side: a window moves over several of them.
        markdown += corpus.document().markdown + corpus.document().markdown;
        expect_same_passes(markdown);
    }
}

TEST_F(WindowedPass, RandomMixesOfTheMarksFormatAlike) {
    std::mt19937 random(20261214);
    for (int n = 0; n < 150; ++n)
        expect_same_passes(mixed_marks(random, 10 + n * 2));
}

TEST_F(WindowedPass, LongTextsFormatAlike) {
    const QString line = QStringLiteral("a **b** c ~~d~~ `e` [f](https://example.com/f) ");
    const struct {
        const char* name;
        QString markdown;
    } cases[] = {
        {"a long note", markdown_bench::markdown_note_of_size(24 * 1024)},
        {"one long line", line.repeated(300)},
        {"a long numbered list", QStringLiteral("1. item\n").repeated(400)},
        {"a long item running over lines",
         QStringLiteral("- start\n") + QStringLiteral("more **text**\n").repeated(300)},
        {"a long quote", QStringLiteral("> quoted *words*\n").repeated(300)},
        {"a long code block",
         QStringLiteral("```\n") + QStringLiteral("x = *y*\n").repeated(300) + QStringLiteral("```\n")},
        {"text without line ends", QStringLiteral("word ").repeated(2000)},
        // Rules whose actions read only their match let go of a long line's
        // text in the middle of the line; the rules after them still read
        // that line whole.
        {"a long numbered item before more items",
         QStringLiteral("1. ") + line.repeated(120) + QStringLiteral("\n2. second *item*\n3. third\n")},
        {"a long bullet before a quote and a heading",
         QStringLiteral("- ") + line.repeated(120) + QStringLiteral("\n> quoted **text**\n# Title\n")},
        {"a long line of escapes and code",
         QStringLiteral("\\*not\\* `co*de*` ``x`y`` \\` \uE005 a_b_c ").repeated(300)},
        {"a long line of links and pictures",
         QStringLiteral("![alt](pic.png) [t](https://e.com/(a)) www.example.org/x_y [u](<b c> \"t\") ")
             .repeated(200)},
        {"a long line of surrogate pairs around marks",
         QStringLiteral("\U0001F600**b**\U0001F600 _i_\U0001F600 ~~s~~ ").repeated(400)},
        {"marks that close far along a long line",
         QStringLiteral("**") + QStringLiteral("word ").repeated(3000) + QStringLiteral("** `") +
             QStringLiteral("x").repeated(5000) + QStringLiteral("` ~~") + line.repeated(40) +
             QStringLiteral("~~")},
        {"a long line between table rows", QStringLiteral("| a | b |\n| --- | --- |\n| **c** | d |\n") +
                                               line.repeated(150) +
                                               QStringLiteral("\n| e | f |\n| --- | --- |\n| `g` | h |\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_passes(c.markdown);
    }
}

// One line is paid for as the same text over many lines is: the text in
// front of each match that its action is handed stays bounded, so a
// one-line note eight times as long costs about eight times as much, never
// the square of it.
TEST_F(WindowedPass, ALongLineCostsInProportionToItsLength) {
    const plat::ValueMap body =
        KLPOrvaneEngineConfiguration::default_configuration()->original_typing_attributes();
    for (const bool editing : {false, true}) {
        SCOPED_TRACE(editing ? "editing parser" : "standard parser");
        KLPMarkdownIntergatedParser& parser =
            editing ? KLPMarkdownParserUtilities::markdown_integrated_parser_editing()
                    : KLPMarkdownParserUtilities::markdown_integrated_parser_standard();
        const auto lead_of = [&](int kilobytes) {
            QString markdown = markdown_bench::markdown_note_of_size(kilobytes * 1024);
            markdown.replace(u'\n', u' ');
            auto view = std::make_shared<KLPMarkdownDummyTextView>();
            view->setStorage(std::make_shared<plat::TextStorage>(plat::AttributedString(markdown, body)));
            view->setTyping_attributes(body);
            view->setOriginal_typing_attributes(body);
            const KLPMarkdownResultList results =
                KLPMarkdownParserUtilities::attributed_string_integrated_range(view, view->klp_full_range(),
                                                                               nullptr, body, editing);
            EXPECT_GT(results.size(), kilobytes * 8); // the marks were formatted
            return double(parser.lastPassLeadCharacters());
        };
        const double short_line = lead_of(32);
        const double long_line = lead_of(256);
        EXPECT_GT(short_line, 0);
        // Linear: 8; the square of the length: 64.
        EXPECT_LT(long_line / short_line, 12) << short_line << " then " << long_line;
    }
}

// A pass is one editing batch of the storage: its delegate hears of the
// pass once, not once per change of every match. Processing a change reads
// the paragraph around it, so a long line with a change per few characters
// took time in the square of its length (1.6 s for 13 KB of short code
// spans) when each change was processed alone.
TEST_F(WindowedPass, APassIsProcessedOnceWhateverItChanges) {
    struct Counter : plat::TextStorageDelegate {
        int processed = 0;
        void textStorage_didProcessEditing(plat::TextStorage&, unsigned, Range, Index) override {
            ++processed;
        }
    };
    const plat::ValueMap body =
        KLPOrvaneEngineConfiguration::default_configuration()->original_typing_attributes();
    const QString markdown = QStringLiteral("a `code` **b** ").repeated(400);
    for (const bool editing : {false, true}) {
        SCOPED_TRACE(editing ? "editing parser" : "standard parser");
        auto view = std::make_shared<KLPMarkdownDummyTextView>();
        view->setStorage(std::make_shared<plat::TextStorage>(plat::AttributedString(markdown, body)));
        view->setTyping_attributes(body);
        view->setOriginal_typing_attributes(body);
        const auto counter = std::make_shared<Counter>();
        view->klp_textStorage()->setDelegate(counter);
        const KLPMarkdownResultList results = KLPMarkdownParserUtilities::attributed_string_integrated_range(
            view, view->klp_full_range(), nullptr, body, editing);
        EXPECT_EQ(results.size(), 800);
        EXPECT_EQ(view->klp_textStorage()->string(), QStringLiteral("a code b ").repeated(400));
        EXPECT_EQ(counter->processed, 1);
    }
}

// A pass over part of a text sees the rest of it as before, and leaves
// the text in front of the part as it was.
TEST_F(WindowedPass, APassOverARangeFormatsAlike) {
    const QString markdown = markdown_bench::markdown_note(120);
    const plat::ValueMap body =
        KLPOrvaneEngineConfiguration::default_configuration()->original_typing_attributes();
    KLPMarkdownIntergatedParser& parser = KLPMarkdownParserUtilities::markdown_integrated_parser_editing();
    const Index kept = parser.windowedLength();
    for (const Range range : {Range{0, 40}, Range{300, 900}, Range{1200, Index(markdown.size()) - 1200}}) {
        SCOPED_TRACE(range.location);
        QStringList texts;
        QStringList run_lists;
        for (const Index length : {plat::NotFound, Index(1)}) {
            parser.setWindowedLength(length);
            auto view = std::make_shared<KLPMarkdownDummyTextView>();
            view->setStorage(std::make_shared<plat::TextStorage>(plat::AttributedString(markdown, body)));
            view->setTyping_attributes(body);
            view->setOriginal_typing_attributes(body);
            KLPMarkdownParserUtilities::attributed_string_integrated_range(view, range, nullptr, body, true);
            texts << view->klp_textStorage()->string();
            run_lists << runs(*view->klp_textStorage()).join(u'\n');
        }
        EXPECT_NE(texts[0], markdown); // something was formatted
        EXPECT_EQ(texts[1], texts[0]);
        EXPECT_EQ(run_lists[1], run_lists[0]);
    }
    parser.setWindowedLength(kept);
}

// While typing, an address the caret still ends is not linked yet, however
// far into a long text it lies: the caret's place in the whole text and the
// address's place must be read in the same text (a window's offsets once
// made every address past the first window look left behind, and linked it
// at each key).
TEST_F(WindowedPass, AnAddressTheCaretEndsStaysUnlinkedInALongText) {
    struct CaretView : KLPMarkdownDummyTextView {
        Range caret{0, 0};
        Range klp_selected_range() const override { return caret; }
    };
    const plat::ValueMap body =
        KLPOrvaneEngineConfiguration::default_configuration()->original_typing_attributes();
    KLPMarkdownIntergatedParser& parser = KLPMarkdownParserUtilities::markdown_integrated_parser_editing();
    const Index kept = parser.windowedLength();
    const QString filler = QStringLiteral("Some words on a line of their own.\n").repeated(800);
    for (const Index length : {plat::NotFound, Index(1), kept}) {
        SCOPED_TRACE(length);
        parser.setWindowedLength(length);
        for (const bool caret_ends_it : {true, false}) {
            SCOPED_TRACE(caret_ends_it ? "the caret ends the address" : "the caret has left it");
            const QString address = QStringLiteral("https://example.org/page");
            const QString markdown = filler + QStringLiteral("see ") + address + QStringLiteral(" and more");
            const Index at = filler.size() + 4;
            auto view = std::make_shared<CaretView>();
            view->caret = {caret_ends_it ? at + address.size() : Index(markdown.size()), 0};
            view->setStorage(std::make_shared<plat::TextStorage>(plat::AttributedString(markdown, body)));
            view->setTyping_attributes(body);
            view->setOriginal_typing_attributes(body);
            KLPMarkdownParserUtilities::attributed_string_integrated_range(view, view->klp_full_range(),
                                                                           nullptr, body, true);
            const plat::AttributedString& text = *view->klp_textStorage();
            ASSERT_EQ(text.string(), markdown);
            EXPECT_EQ(text.attribute(plat::AttributeKey::Link, at).is_null(), caret_ends_it);
        }
    }
    parser.setWindowedLength(kept);
}

} // namespace
