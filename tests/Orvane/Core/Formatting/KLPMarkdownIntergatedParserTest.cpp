// The framework's Markdown rules, in both parsers: Markdown in, the plain
// text and key attributes out (see MarkdownShape.h for the notation).

#include "Orvane/Core/Formatting/KLPMarkdownIntergatedParser.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Formatting/KLPEmphasisHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Themes/KLPOrvaneEngine.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontDatabase.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/Text/TextStorage.h"
#include "tests/Orvane/Core/Attachments/TestTextView.h"
#include "tests/Orvane/Core/Themes/ThemesTestSupport.h"
#include "tests/Orvane/Support/MarkdownShape.h"
#include "tests/Orvane/Support/RecordingControllers.h"

#include <gtest/gtest.h>

using markdown_shape::shape;
using plat::AttributedString;

namespace {

// Runs Markdown through the parser on a headless view and compares the outcome in the compact
// notation of shape(). The constructor gives the view a content controller with the default
// configuration and the same body attributes that parse() passes on, so text no rule touches has
// no key attributes to show. The tests below use three ways in: the range pass with the editing
// flag set, the same pass without it, which is the standard parser used for pastes, and the
// whole-text pass, which needs no view.
class IntegratedParser : public ::testing::Test {
protected:
    IntegratedParser() {
        controller->setOrvane_configuration(KLPOrvaneEngineConfiguration::default_configuration());
        view->setContent_controller(controller);
        view->setOriginal_typing_attributes(body());
    }

    // Looks the font up at each call, so it must run while the pinned font database below is in
    // force. It is static because it uses nothing of the fixture.
    static plat::ValueMap body() {
        return {{plat::AttributeKey::Font,
                 plat::font_value(plat::FontManager::shared().font_named_or_system("Lato-Regular", 14))}};
    }

    // Formats the whole text in the view and answers its shape.
    QString parse(const AttributedString& text, bool editing,
                  const std::shared_ptr<plat::FileWrapper>& assets = nullptr) {
        // The whole text is replaced before the range is taken, so one view serves many cases in a
        // row and the pass covers exactly the new text. Tests that need more than the shape read
        // the view's storage after this call.
        view->klp_textStorage()->setAttributedString(text);
        KLPMarkdownParserUtilities::attributed_string_integrated_range(view, view->klp_full_range(), assets,
                                                                       body(), editing);
        return shape(*view->klp_textStorage());
    }
    QString parse(const QString& markdown, bool editing) {
        return parse(AttributedString(markdown, body()), editing);
    }

    // Stands before the view and the controller so that it is set up first and taken down last;
    // the constructor's body already asks for a font.
    plat::ScopedFontDatabase fonts{themes_test::pinned_fonts()};
    std::shared_ptr<TestTextView> view = std::make_shared<TestTextView>();
    std::shared_ptr<RecordingContentController> controller = std::make_shared<RecordingContentController>();
};

// One Markdown text with its expected shapes. As an empty standard shape means "the same", a row
// cannot say that the standard parser alone leaves an empty text; such a case needs a test of its
// own.
struct Row {
    const char* name;
    QString markdown;
    QString editing;
    QString standard; // empty: as the editing parser
};

} // namespace

TEST_F(IntegratedParser, MarkdownFormatsToPlainTextAndKeyAttributesInBothParsers) {
    // In a shape, bars part stretches with different key attributes, and the braces after a
    // stretch name them: "a **b** c" becomes three stretches, of which only the middle one carries
    // b. An attachment shows as a name in angle brackets, such as <Dash> or <Box>. Many rows guard
    // a border between two rules: "***" alone has to become a rule before emphasis can claim it,
    // and "#tag" without a blank must not become a heading. Where a row has a fourth text, the two
    // parsers differ on purpose, as for "- dash".
    const Row rows[] = {
        {"heading level 1", "# One", "One{h1}", {}},
        {"heading level 2", "## Two", "Two{h2}", {}},
        {"heading level 3 with closing marks", "### Three ###", "Three{h3}", {}},
        {"heading level 4", "#### Four", "Four{h4}", {}},
        {"heading level 5", "##### Five", "Five{h5}", {}},
        {"heading level 6", "###### Six", "Six{h6}", {}},
        {"seven marks make level 1", "####### Seven", "Seven{h1}", {}},
        {"closing marks alone leave no title", "# #\nnext", "\nnext", {}},
        {"a heading between lines", "a\n## Mid ##\nb", "a\n|Mid{h2}|\nb", {}},
        {"a mark right before a word is a tag, no heading", "#tag here", "#tag here", {}},
        {"heading on the second line", "text\n## Sub", "text\n|Sub{h2}", {}},
        {"underlined with = only in the standard parser", "Title\n===", "Title\n===", "Title{h1}|\n<Line>"},
        {"underlined with -: a rule while typing", "Title\n---", "Title\n<Line>", "Title{h1}|\n<Line>"},
        {"three asterisks alone are a rule, not emphasis", "***", "<Line>", {}},
        {"spaced hyphens are a rule", "- - -", "<Line>", {}},
        {"strong", "a **b** c", "a |b{b}| c", {}},
        {"strong with underscores", "__b__", "b{b}", {}},
        {"emphasis", "an *it* x", "an |it{i}| x", {}},
        {"emphasis nested in strong", "**bold *it* x**", "bold {b}|it{b,i}| x{b}", {}},
        {"strong and emphasis at once", "***both***", "both{b,i}", {}},
        {"strikethrough", "~~gone~~", "gone{s}", {}},
        {"marks around an empty line stay", "~~a\n\nb~~", "~~a\n\nb~~", {}},
        {"blank between marks stays", "a ** ** b", "a ** ** b", {}},
        {"inline code", "call `f()` now", "call |f(){c}| now", {}},
        {"inline code with double backquotes", "``x``", "x{c}", {}},
        {"quote", "> quoted", "\tquoted{L4}", {}},
        {"code block", "```\nx = 1\n```\nafter", "\tx = 1\n{L5}|after", {}},
        {"code block with a language word", "```cpp\nx = 1\n```\nafter", "\tcpp\n\tx = 1\n{L5}|after", {}},
        {"code fence being typed", "```", "\t{L5}", {}},
        // Code lines next to each other would be one block.
        {"two blocks in a row stay two", "```\na\n```\n```\nb\n```", "\ta\n{L5}|\n|\tb\n{L5}", {}},
        {"a fence typed after text starts a line of its own", "text ```", "text\n|\t{L5}", {}},
        {"bullet with an asterisk", "* star", "<Dash>\tstar{L1}", {}},
        {"hyphen: a checkbox while typing, a bullet in a paste", "- dash", "<Box>\tdash{L3}",
         "<Dash>\tdash{L1}"},
        {"plus: the same", "+ plus", "<Box>\tplus{L3}", "<Dash>\tplus{L1}"},
        {"numbered", "1. first", "<N>\tfirst{L2}", {}},
        // Items are made list lines where they stand: the text around them
        // and the formatting later rules give their words stay apart.
        {"an item between a heading and text", "# H\n* a **b** [l](https://e.com)\nplain",
         "H{h1}|\n|<Dash>\ta {L1}|b{b,L1}| {L1}|l{L1,link=https://e.com}|\nplain",
         "H{h1}|\n|<Dash>\ta {L1}|b{b,L1}| {L1}|l{L1,link=https://e.com}|\nplain{L1}"},
        {"an item at the text's end after a line end", "x\n+ y\n", "x\n|<Box>\ty{L3}|\n",
         "x\n|<Dash>\ty\n{L1}"},
        {"numbered items after a box", "[ ] box\n7. seven\n8. eight",
         "<Box>\tbox{L3}|\n|<N>\tseven{L2}|\n|<N>\teight{L2}", "<Box>\tbox\n{L3}|<N>\tseven\n<N>\teight{L2}"},
        {"an item right after a rule", "***\n* after", "<Line>\n|<Dash>\tafter{L1}", {}},
        {"checked box", "[x] done", "<Box x>\tdone{L3}", {}},
        {"open box", "[ ] open", "<Box>\topen{L3}", {}},
        // While typing, a list line ends before its line break; a pasted item
        // takes its line break along.
        {"two bullets", "* a\n* b", "<Dash>\ta{L1}|\n|<Dash>\tb{L1}", "<Dash>\ta\n<Dash>\tb{L1}"},
        {"table", "| A | B |\n| --- | --- |\n| 1 | 2 |\n", "<Table>", {}},
        {"link with a scheme", "[site](https://example.com)", "site{link=https://example.com}", {}},
        {"link without a scheme", "[site](example.com)", "site{link=example.com}", {}},
        {"link with a title",
         "[a](https://e.com \"T\") [b](https://e.com/b 'T') [c](https://e.com/c (T))",
         "a{link=https://e.com}| |b{link=https://e.com/b}| |c{link=https://e.com/c}",
         {}},
        {"link in angle brackets, with a title after a tab",
         "[a](<https://e.com/x>\t\"T\")",
         "a{link=https://e.com/x}",
         {}},
        // An address loses the white space at either end, whichever end
        // holds it, and its escapes.
        {"link address with a blank at its end only",
         "[a](https://e.com/x\u3000)",
         "a{link=https://e.com/x}",
         {}},
        {"link address with a blank at its start only",
         "[a](\u00A0https://e.com/y)",
         "a{link=https://e.com/y}",
         {}},
        {"link address with an escape", "[a](https://e.com/a\\_b)", "a{link=https://e.com/a%5C_b}",
         "a{link=https://e.com/a_b}"},
        {"image of the web: its text links to it",
         "![alt](https://example.com/p.png)",
         "alt{link=https://example.com/p.png}",
         {}},
        // A link mostly goes in as one edit; these are the links that go the
        // long way, and must come out as it makes them.
        {"a link without text shows its address",
         "[](https://e.com/x)",
         "https://e.com/x{link=https://e.com/x}",
         {}},
        {"a link over a heading's end",
         "# H [a\nb](https://e.com/x)",
         "H {h1}|a{h1,link=https://e.com/x}|\nb{link=https://e.com/x}",
         {}},
        {"a link around a linked picture keeps both",
         "[![p](https://e.com/p.png)](https://e.com/page)",
         "p{link=https://e.com/p.png}| |https://e.com/page{link=https://e.com/page}",
         {}},
        {"an address that makes no URL keeps its marks", "[a](http://[x) b", "[a](http://[x) b", {}},
        {"a link inside a heading", "# see [a](https://e.com/x)", "see {h1}|a{h1,link=https://e.com/x}", {}},
        {"a link inside a quote", "> see [a](https://e.com/x)", "\tsee {L4}|a{L4,link=https://e.com/x}", {}},
        {"bare address",
         "see https://example.com now",
         "see |https://example.com{link=https://example.com}| now",
         {}},
        {"bare host gets a scheme",
         "at www.example.com",
         "at |www.example.com{link=http://www.example.com}",
         {}},
        {"plain text stays", "just words", "just words", {}},
    };
    // A row's name goes into the trace, since a failing shape alone does not tell which of the
    // many rows it belongs to.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parse(row.markdown, true), row.editing) << "editing parser";
        // The whole-text pass below is held to this result and not to the editing one, so rows
        // where the two differ also settle which rules that pass follows: "- dash" must give a
        // bullet there, not a checkbox.
        const QString standard = row.standard.isEmpty() ? row.editing : row.standard;
        EXPECT_EQ(parse(row.markdown, false), standard) << "standard parser";
        // The whole-text pass drops its results as it goes: it formats alike.
        EXPECT_EQ(shape(KLPMarkdownParserUtilities::attributed_string_integrated_assets(row.markdown, nullptr,
                                                                                        body(), controller)),
                  standard)
            << "whole-text pass";
    }
}

// "goes on" has no mark of its own and still belongs to the first item, because a pasted item runs
// until the next list line or an empty line. The L1 stretch therefore reaches over both items and
// the line break after "two"; the break that makes the empty line is already plain, and so is
// "after".
TEST_F(IntegratedParser, PastedListItemsRunOnUntilTheNextBlock) {
    EXPECT_EQ(parse(QStringLiteral("- one\ngoes on\n- two\n\nafter"), false),
              "<Dash>\tone\ngoes on\n<Dash>\ttwo\n{L1}|\nafter");
}

// Markdown's hard line-break blanks end pasted items and quotes, not text:
// they go from every line of them, and nowhere else.
TEST_F(IntegratedParser, PastedItemsAndQuotesDropTheBlanksThatEndTheirLines) {
    // The plain line "after  " stands between a quote and a numbered item, so a rule that strips
    // too widely would show there: it must keep its two blanks. The blanks after "one", "quoted"
    // and "three" go, and so do the blank and tab after "goes on", which is only a continuation
    // line of its item.
    parse(QStringLiteral("- one  \ngoes on \t\n- two\n> quoted  \nafter  \n1. three \n"), false);
    const QString symbol(QChar(plat::AttachmentCharacter));
    EXPECT_EQ(view->klp_textStorage()->string(),
              symbol + "\tone\ngoes on\n" + symbol + "\ttwo\n\tquoted\nafter  \n" + symbol + "\tthree\n");
}

// Pasted quotes take their line ends along, with the line's attributes, so
// that their lines make one run; while typing, a line end keeps its own. A
// text with a key the line's attributes lack keeps it, in a run of its own.
TEST_F(IntegratedParser, PastedQuoteLinesTakeTheirLineEndsAlong) {
    // The formatted text is "\tone\n\ttwo\nafter": the first line's break is at 4, the second
    // line's at 9, and "after" starts at 10. A pasted quote is thus one run of 10 characters,
    // while a typed one stops at 4 before the line break. With a foreign key on the text, the
    // inserted tab at 0 lacks that key and forms a run of 1.
    const struct {
        const char* name;
        bool editing;
        bool own_key;
        plat::Index run_end; // of the run at the start
    } cases[] = {
        {"pasted", false, false, 10},
        {"typed", true, false, 4},
        {"pasted, a key of the text's own", false, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::ValueMap attributes = body();
        // A key the parser knows nothing about; it must survive on the words although the line's
        // attributes are laid over them.
        if (c.own_key)
            attributes.insert(QStringLiteral("own.key"), 1);
        parse(AttributedString(QStringLiteral("> one\n> two\nafter"), attributes), c.editing);
        const auto storage = view->klp_textStorage();
        ASSERT_EQ(storage->string(), QStringLiteral("\tone\n\ttwo\nafter"));
        plat::Range run;
        // Index 0 is the tab the quote rule puts in, so its attributes serve as the line's own in
        // the comparisons below. The same call fills in the range over which they hold.
        const plat::ValueMap line = storage->attributesAtIndex(0, &run);
        EXPECT_EQ(run, (plat::Range{0, c.run_end}));
        EXPECT_EQ(storage->attributesAtIndex(1).contains(QStringLiteral("own.key")), c.own_key);
        // In a paste the break equals the tab even where the words keep a key of their own, so the
        // break takes the line's attributes instead of the neighbouring word's.
        EXPECT_EQ(storage->attributesAtIndex(4) == line, !c.editing) << "the first line's end";
        // Index 10 is the first letter of "after". If it matched, the quote would have run on into
        // the text behind it.
        EXPECT_FALSE(storage->attributesAtIndex(10) == line) << "the text after the quote";
    }
}

// Enclosed runs format the text of each of their lines, never the blanks at
// a line's ends (wide ones too) nor the line ends, and keep styles the text
// already had; a blank text or a blank line inside keeps the marks.
TEST_F(IntegratedParser, EnclosedRunsFormatTheTextOfTheirLines) {
    // The rows try what can stand at the edges of an enclosed text. In "~~a \r\n b~~" only a and b
    // are struck, and the blanks and the CR LF between them stay plain. The last row shows how the
    // parsers treat a backslash: the standard one turns "\\*" into a plain asterisk, whereas while
    // typing the asterisks still count as marks, so the first backslash stays in front and the
    // second one ends up inside the emphasised text.
    const Row rows[] = {
        {"two runs of one kind", "**a** and **b c**", "a{b}| and |b c{b}", {}},
        {"blanks inside inline code stay plain", "` x `", " |x{c}| ", {}},
        {"wide blanks too", "`\u3000x\u00a0`", "\u3000|x{c}|\u00a0", {}},
        {"struck over lines: the line ends stay plain", "~~a\nb~~", "a{s}|\n|b{s}", {}},
        {"struck over a CR LF, blanks at the line ends", "~~a \r\n b~~", "a{s}| \r\n |b{s}", {}},
        {"struck over a line separator", "~~a\u2028b~~", "a{s}|\u2028|b{s}", {}},
        {"a wide blank alone keeps its marks", "`\u3000`", "`\u3000`", {}},
        {"a blank line inside strong keeps its marks", "**a\n \nb**", "**a\n \nb**", {}},
        {"strong over a link keeps the link",
         "**a [l](https://e.com) b**",
         "a {b}|l{b,link=https://e.com}| b{b}",
         {}},
        {"emphasis inside strong, then all struck", "~~**a *b* c**~~", "a {b,s}|b{b,i,s}| c{b,s}", {}},
        {"marks in code: characters in a paste, emphasis while typing", "`a*b*`", "a{c}|b{i,c}", "a*b*{c}"},
        {"stand-ins stay themselves, in code too",
         "\ue02a `x\ue021y` and more",
         "\ue02a |x\ue021y{c}| and more",
         {}},
        {"escaped marks are characters in a paste", "\\*a\\* `c`", "\\|a\\{i}| |c{c}", "*a* |c{c}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parse(row.markdown, true), row.editing) << "editing parser";
        EXPECT_EQ(parse(row.markdown, false), row.standard.isEmpty() ? row.editing : row.standard)
            << "standard parser";
    }

    // Marks around text already in their style take the style off again,
    // each mark its own trait, however often the pass meets that font.
    const auto in = [&](const char* face, const char* markdown) {
        // Starts from the body attributes and swaps the font, so the marks and the words alike
        // already have the style under test.
        plat::ValueMap attributes = body();
        attributes.insert(plat::AttributeKey::Font,
                          plat::font_value(plat::FontManager::shared().font_named_or_system(face, 14)));
        return AttributedString(QString::fromUtf8(markdown), attributes);
    };
    // Both parsers must agree here. In "**x** y **z**" set in bold, x and z lose the trait while "
    // y " between them, which no marks enclose, stays bold.
    for (const bool editing : {true, false}) {
        SCOPED_TRACE(editing ? "editing parser" : "standard parser");
        EXPECT_EQ(parse(in("Lato-Bold", "**x** y **z**"), editing), "x| y {b}|z");
        EXPECT_EQ(parse(in("Lato-Italic", "*x* y"), editing), "x| y{i}");
        // The four enclosed words start from the same font under alternating marks. A conversion
        // remembered by font alone, without the mark, would give y or w the result meant for x:
        // emphasis has to leave bold, strong has to leave italic.
        EXPECT_EQ(parse(in("Lato-BoldItalic", "*x* **y** *z* **w**"), editing),
                  "x{b}| {b,i}|y{i}| {b,i}|z{b}| {b,i}|w{i}");
    }
}

// A pass formats enclosed runs through its font conversions, most of them in
// one edit; every run must come out as restyling it plainly and deleting its
// marks leaves it, whatever styles and lines it spans. One set of
// conversions serves the whole table, as it serves a whole pass.
TEST_F(IntegratedParser, EnclosedRunsComeOutAlikeThroughThePassConversions) {
    const auto in = [&](const char* face) {
        plat::ValueMap attributes = body();
        attributes.insert(plat::AttributeKey::Font,
                          plat::font_value(plat::FontManager::shared().font_named_or_system(face, 14)));
        return attributes;
    };
    // Carries a link besides the font, to show that restyling a stretch does not drop other keys.
    plat::ValueMap linked = body();
    linked.insert(plat::AttributeKey::Link, plat::url_value(QUrl(QStringLiteral("https://e.com"))));
    // One object shared by the cases, so that the end of the loop can check that the very same
    // attachment is still in the text and not a copy.
    const auto attachment = std::make_shared<plat::TextAttachment>();
    plat::ValueMap attached = body();
    attached.insert(plat::AttributeKey::Attachment, plat::Value(attachment));
    const QString symbol(QChar(plat::AttachmentCharacter));
    // Pieces are joined in order into one text, each with its own attributes. That way a mark can
    // have another font than the words it encloses, or a style can change halfway through them.
    struct Piece {
        QString text; // "[" and "]" stand for the opening and closing marks
        plat::ValueMap attributes;
    };
    // Placeholders in place of real marks let each case run once for every kind. The cases marked
    // as kept have a blank text or a blank line between the marks, where nothing may be formatted
    // or deleted.
    const struct {
        const char* name;
        std::vector<Piece> pieces;
        bool kept; // the marks stay
    } cases[] = {
        {"words of body text", {{"a [b c] d", body()}}, false},
        {"bold text", {{"[a b]", in("Lato-Bold")}}, false},
        {"bold italic text", {{"[a]", in("Lato-BoldItalic")}}, false},
        {"marks in another style than the text",
         {{"[", body()}, {"x", in("Lato-Italic")}, {"]", body()}},
         false},
        {"text in two styles", {{"[a ", body()}, {"b]", in("Lato-Bold")}}, false},
        {"a link inside", {{"[a ", body()}, {"l", linked}, {" b]", body()}}, false},
        {"an attachment inside", {{"[a ", body()}, {symbol, attached}, {"]", body()}}, false},
        {"text without a font", {{"[x]", {}}}, false},
        {"blanks at the ends", {{"[ x\t]", body()}}, false},
        {"wide blanks at the ends", {{"[\u3000x\u00a0]", body()}}, false},
        {"over lines", {{"[a \nb\r\n c\u2028d]", body()}}, false},
        {"a blank text", {{"[ \u3000]", body()}}, true},
        {"a blank line inside", {{"[a\n \nb]", body()}}, true},
    };
    // Marks of two characters and of one are both present, so an offset that assumes a fixed mark
    // length would fail for some of the kinds.
    const struct {
        QString key;
        QString mark;
    } kinds[] = {{md_strong, "**"}, {md_emph, "_"}, {md_strike, "~~"}, {md_code_word, "`"}};
    const plat::Color code = plat::Color::srgb(1, 0, 0);
    KLPFontConversions conversions;
    // Twice: the second round finds what the first made.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            for (const auto& kind : kinds) {
                SCOPED_TRACE(std::string(c.name) + ", " + kind.key.toStdString());
                plat::MutableAttributedString original;
                // The placeholders are swapped in a copy of the piece's text, because the same
                // case is used again for the next kind and in the next round.
                for (const Piece& piece : c.pieces) {
                    QString text = piece.text;
                    text.replace(u'[', kind.mark).replace(u']', kind.mark);
                    original.appendAttributedString(AttributedString(text, piece.attributes));
                }
                const QString& text = original.string();
                // The first and the last mark are the right pair because the cases hold just one
                // pair and no mark characters besides. For "a **b c** d", open is 2 and close is
                // 7.
                const plat::Index open = text.indexOf(kind.mark);
                const plat::Index close = text.lastIndexOf(kind.mark);
                const plat::Index length = kind.mark.size();
                // Builds by hand the match a rule's expression would deliver: the whole run, the
                // opening mark, the text and the closing mark. For "a **b c** d" these are {2, 7},
                // {2, 2}, {4, 3} and {7, 2}.
                const RQTextCheckingResult match{plat::RegexMatch{{{open, close + length - open},
                                                                   {open, length},
                                                                   {open + length, close - open - length},
                                                                   {close, length}}},
                                                 {}};
                // Both calls work on copies, so the original and the offsets taken from it stay
                // valid for the second call and for the length check.
                plat::MutableAttributedString plain = original;
                // Without conversions the run is restyled in the plain way; this result is the
                // yardstick for the call with conversions below.
                KLPMarkdownIntergatedParser::enclosed_word(match, plain, code, kind.key, nullptr);
                plat::MutableAttributedString pass = original;
                KLPMarkdownIntergatedParser::enclosed_word(match, pass, code, kind.key, &conversions);
                // Checked before the two results are compared, since two calls that both did
                // nothing would also agree. Formatting removes exactly the two marks: 4 characters
                // for strong, 2 for inline code.
                ASSERT_EQ(plain.length(), original.length() - (c.kept ? 0 : 2 * length));
                ASSERT_EQ(pass, plain)
                    << shape(pass).toStdString() << " against " << shape(plain).toStdString();
                // Negative in the cases without an attachment, which have nothing more to check.
                const plat::Index at = pass.string().indexOf(symbol);
                if (at >= 0) {
                    EXPECT_EQ(pass.attribute(plat::AttributeKey::Attachment, at).to_object(), attachment);
                }
            }
        }
    }
}

// Strong marks in a tag count as part of its name and stay in the text. Backquotes are taken out,
// and y then carries the code and the tag attributes together, so formatting code must add to the
// tag and not replace it.
TEST_F(IntegratedParser, EmphasisInsideATagStaysInlineCodeDoesNot) {
    plat::ValueMap tag = body();
    tag.insert(KLPAttributeKey::custom_tag, std::make_shared<KLPTagObject>()->okey_value());
    // The tag attribute is put on the text before the pass runs. The words between the two tags
    // are plain body text, which keeps the tags apart as two stretches.
    plat::MutableAttributedString text(QStringLiteral("#**x**"), tag);
    text.appendAttributedString(AttributedString(QStringLiteral(" and "), body()));
    text.appendAttributedString(AttributedString(QStringLiteral("#`y`"), tag));
    for (bool editing : {true, false})
        EXPECT_EQ(parse(text, editing), "#**x**{tag}| and |#{tag}|y{c,tag}") << editing;
}

// Private-use characters the text already holds make the escaping rule
// lengthen the text; the rules after it still read it to its end, so every
// character comes back as itself and the marks near the end still format.
TEST_F(IntegratedParser, PrivateUseCharactersNearTheEndComeBackAsThemselves) {
    struct Case {
        const char* name;
        QString markdown;
        QString expected;
    };
    // The rows put the characters, or a closing mark, in the very last positions, where reading
    // only up to the old length would cut something off. In the second row three private-use
    // characters come first and the closing asterisk is the last character, so emphasis is found
    // only if the rule reads to the new end.
    const Case cases[] = {
        {"two, the last at the very end", QStringLiteral("\uE02A and \uE021"),
         QStringLiteral("\uE02A and \uE021")},
        {"several, then emphasis", QStringLiteral("\uE001\uE002\uE003 *it*"),
         QStringLiteral("\uE001\uE002\uE003 |it{i}")},
        {"inside code at the end", QStringLiteral("`x\uE005y`"), QStringLiteral("x\uE005y{c}")},
        {"escape after them", QStringLiteral("\uE010\uE011 \\*"), QStringLiteral("\uE010\uE011 *")},
    };
    // Runs the standard parser alone: it is the one that turns an escaped asterisk into a plain
    // character, as the last row expects.
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.markdown, false), c.expected) << c.name;
}

TEST_F(IntegratedParser, TableCellsKeepTheirFormattingAsFixedTagsAndEscapeTheRest) {
    // Each of the four body cells tries one thing: strong, typed markup, emphasis and inline code.
    // The line after the table shows where the table ends.
    const QString markdown =
        QStringLiteral("| A | B |\n| --- | --- |\n| **bold** | <b>x</b> |\n| *i* | `c` |\nafter");
    parse(markdown, false);
    const auto& storage = *view->klp_textStorage();
    // The whole table, its last line break included, shrinks to one attachment character, so
    // "after" follows it directly and the attachment is found at index 0.
    ASSERT_EQ(storage.string(), QString(QChar(plat::AttachmentCharacter)) + "after");
    const auto table =
        storage.attribute(plat::AttributeKey::Attachment, 0).to_object_as<KLPSimpleTableViewTextAttachment>();
    ASSERT_TRUE(table);
    const std::optional<plat::ValueMap> json = table->json_table();
    ASSERT_TRUE(json);
    // The bars at the two ends of a row open no cells of their own.
    EXPECT_EQ(json->value("headers").to_array(), (plat::ValueList{"A", "B"}));
    // The line of hyphens only parts the headers from the body and must not count as a row, which
    // leaves two.
    ASSERT_EQ(json->value("rows").to_array().size(), 2);
    // A table that gives no HTML counts as an empty page here, and the first check below then
    // fails with a readable message.
    const QString html = table->klp_attach_html().value_or(QString());
    EXPECT_TRUE(html.contains("<strong>bold</strong>")) << html.toStdString();
    EXPECT_TRUE(html.contains("<i>i</i>")) << html.toStdString();
    EXPECT_TRUE(html.contains("<div style=\"background-color:lightgray\" >c</div>")) << html.toStdString();
    // Markup typed into a cell is text.
    EXPECT_FALSE(html.contains("<b>x</b>")) << html.toStdString();
    // The whole-text pass, which drops the results no rule reads, follows
    // those the table reads.
    const plat::MutableAttributedString whole =
        KLPMarkdownParserUtilities::attributed_string_integrated_assets(markdown, nullptr, body(),
                                                                        controller);
    // Comparing the complete HTML with that of the other pass covers the cells without repeating
    // the checks above.
    const auto whole_table =
        whole.attribute(plat::AttributeKey::Attachment, 0).to_object_as<KLPSimpleTableViewTextAttachment>();
    ASSERT_TRUE(whole_table);
    EXPECT_EQ(whole_table->klp_attach_html().value_or(QString()), html);
}

// Each table reads what the rules before it found inside it; reading them
// must not move what they found further on (from the third table on, the
// cells lost their formatting once).
TEST_F(IntegratedParser, EveryTableOfANoteKeepsItsCellsFormatting) {
    // Three copies are needed because the fault this guards against showed only from the third
    // table on.
    const QString table = QStringLiteral("| A | B |\n| --- | --- |\n| **bold** | `c` |\n| *i* | x |\n");
    // Formatted words stand between the tables and behind the last one. They show that the finds
    // outside the tables stay in their places too, while each table turns many characters into
    // one.
    const QString markdown = table + "between *it*\n" + table + "and **more**\n" + table + "after `d`";
    // Both ways in are tried, because the whole-text pass drops results as it goes and could lose
    // those a later table still has to read.
    for (const bool whole_text : {false, true}) {
        SCOPED_TRACE(whole_text ? "whole-text pass" : "typing pass");
        plat::MutableAttributedString formatted;
        if (whole_text) {
            formatted = KLPMarkdownParserUtilities::attributed_string_integrated_assets(markdown, nullptr,
                                                                                        body(), controller);
        } else {
            parse(markdown, false);
            // Copies the view's text, so that the checks below work on the same type for both
            // passes.
            formatted = plat::MutableAttributedString(*view->klp_textStorage());
        }
        QStringList pages;
        // Asks at every character and passes over those without a table, so the pages come out in
        // text order wherever the tables stand.
        for (plat::Index i = 0; i < formatted.length(); ++i)
            if (const auto page = formatted.attribute(plat::AttributeKey::Attachment, i)
                                      .to_object_as<KLPSimpleTableViewTextAttachment>())
                pages << page->klp_attach_html().value_or(QString());
        // Has to stop the test when the number is wrong: with no pages at all the loop below would
        // check nothing and pass.
        ASSERT_EQ(pages.size(), 3);
        for (const QString& html : pages) {
            EXPECT_TRUE(html.contains("<strong>bold</strong>")) << html.toStdString();
            EXPECT_TRUE(html.contains("<i>i</i>")) << html.toStdString();
            EXPECT_TRUE(html.contains("<div style=\"background-color:lightgray\" >c</div>"))
                << html.toStdString();
        }
        const QString page = QChar(plat::AttachmentCharacter);
        // The line break behind each table goes with it, while the breaks of the text lines stay.
        // The marks of "it", "more" and "d" are gone, so the rules also applied outside the
        // tables.
        const QString expected = page + "between it\n" + page + "and more\n" + page + "after d";
        EXPECT_EQ(formatted.string(), expected);
    }
}

TEST_F(IntegratedParser, AssetsLinksBecomeAttachmentsOnlyWithTheirFolder) {
    // The folder holds a single file under the name "notes.txt". The last check asks for
    // "assets/../notes.txt" and still gets a link, so what follows "assets/" is taken as an
    // entry's name and not resolved as a path that would lead to this file.
    auto assets = plat::FileWrapper::directory(
        {{QStringLiteral("notes.txt"),
          plat::FileWrapper::regular_file("hello", QStringLiteral("notes.txt"))}});
    const AttributedString link(QStringLiteral("[notes](assets/notes.txt) end"), body());
    // The same link is parsed with the folder and without it. Only the first call can put the file
    // in; without a folder the address stays a link as written, and no file is looked for.
    EXPECT_EQ(parse(link, false, assets), "<File> end");
    EXPECT_EQ(parse(link, false), "notes{link=assets/notes.txt}| end");
    // A name the folder does not hold stays a link, whatever it says.
    EXPECT_EQ(parse(AttributedString(QStringLiteral("[x](assets/../notes.txt)"), body()), false, assets),
              "x{link=assets/../notes.txt}");
}

TEST_F(IntegratedParser, LinkDetectionFollowsTheEngineSwitch) {
    // The switch belongs to the shared engine and outlives this test, so it must be on again at
    // the end, or later tests that expect bare addresses to become links would fail. The check in
    // between is an EXPECT, which lets the test go on to switch it back after a mismatch.
    KLPOrvaneEngine::shared().setAutomatic_link_detection(false);
    EXPECT_EQ(parse(QStringLiteral("see https://example.com"), true), "see https://example.com");
    KLPOrvaneEngine::shared().setAutomatic_link_detection(true);
    EXPECT_EQ(parse(QStringLiteral("see https://example.com"), true),
              "see |https://example.com{link=https://example.com}");
}

TEST_F(IntegratedParser, ResultsNameWhatWasFoundWhereItStandsAfterThePass) {
    // Calls the pass directly instead of through parse(), because the list it returns is what
    // counts here and parse() drops it.
    view->klp_textStorage()->setAttributedString(
        AttributedString(QStringLiteral("**ab** and **cd**"), body()));
    const KLPMarkdownResultList results = KLPMarkdownParserUtilities::attributed_string_integrated_range(
        view, view->klp_full_range(), nullptr, body(), true);
    // The elements are read by index next, so a wrong number has to end the test here.
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0]->md_parsed_type(), KLPMarkdownParsedTypeStrong);
    EXPECT_EQ(results[0]->match_range(), (plat::Range{0, 2}));
    // The range counts in the finished text "ab and cd". In the source, "cd" began at 13; the four
    // mark characters around "ab" and the two in front of "cd" are gone, which leaves 7.
    EXPECT_EQ(results[1]->match_range(), (plat::Range{7, 2}));
    // Nothing recognised, nothing reported; a link already there is no find.
    view->klp_textStorage()->setAttributedString(AttributedString(QStringLiteral("plain"), body()));
    EXPECT_TRUE(
        KLPMarkdownParserUtilities::attributed_string_integrated_range(view, {0, 5}, nullptr, body(), true)
            .isEmpty());
    // The first pass turns the address into a link. The second one covers the same 19 characters,
    // finds the link already there and must report nothing, so running a pass again over formatted
    // text brings no new finds.
    parse(QStringLiteral("https://example.com"), true);
    EXPECT_TRUE(
        KLPMarkdownParserUtilities::attributed_string_integrated_range(view, {0, 19}, nullptr, body(), true)
            .isEmpty());
}

// Neither a view nor a controller is passed, and the attributes hold no font, so the heading rule
// has to manage with what it is given.
TEST(MarkdownParserUtilities, WholeTextWithoutAViewKeepsItsAttributesWhereNoRuleApplied) {
    const plat::ValueMap body{{plat::AttributeKey::Kern, 1.5}};
    const plat::MutableAttributedString text =
        KLPMarkdownParserUtilities::attributed_string_integrated_assets(QStringLiteral("# Head\nplain"),
                                                                        nullptr, body);
    EXPECT_EQ(text.string(), "Head\nplain");
    // With the mark and its blank gone, the text is "Head\nplain" and index 5 is the p of "plain".
    // No rule touched that line, so its attributes must equal the given ones exactly, with nothing
    // added.
    EXPECT_EQ(text.attributesAtIndex(5), body);
    EXPECT_TRUE(text.attributesAtIndex(0).contains(KLPAttributeKey::custom_heading));
}

// A whole text is read with line feeds whatever line ends it was written
// with; a text without a carriage return is taken as it is.
TEST(MarkdownParserUtilities, WholeTextsAreReadWithLineFeeds) {
    const plat::ValueMap body{{plat::AttributeKey::Kern, 1.5}};
    // A CR followed by LF is one line end, a CR alone is one as well: "plain\r\r\nmore" therefore
    // holds two line ends and gives two line feeds, not one or three. The last case ends with a
    // CR, where there is no next character to look at.
    const struct {
        const char* name;
        QString markdown;
        QString formatted;
    } cases[] = {
        {"line feeds", QStringLiteral("# Head\nplain\n"), QStringLiteral("Head\nplain\n")},
        {"CR LF", QStringLiteral("# Head\r\nplain\r\n"), QStringLiteral("Head\nplain\n")},
        {"CR alone", QStringLiteral("# Head\rplain\r"), QStringLiteral("Head\nplain\n")},
        {"CR CR LF", QStringLiteral("plain\r\r\nmore"), QStringLiteral("plain\n\nmore")},
        {"mixed", QStringLiteral("a\rb\r\nc\nd"), QStringLiteral("a\nb\nc\nd")},
        {"a CR at the very end", QStringLiteral("plain\r"), QStringLiteral("plain\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const plat::MutableAttributedString text =
            KLPMarkdownParserUtilities::attributed_string_integrated_assets(c.markdown, nullptr, body);
        EXPECT_EQ(text.string(), c.formatted);
        // Looks at the last character, which is a converted line end in several of the cases; it
        // must carry the body attributes like the text before it. The index is valid because none
        // of the cases gives an empty text.
        EXPECT_EQ(text.attributesAtIndex(text.length() - 1), body);
    }
}
