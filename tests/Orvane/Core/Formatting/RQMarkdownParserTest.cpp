/*
 * Checks the ready-made Markdown rules of the parser: which marks they accept, what they leave of
 * the text, and what they hand to the formatting blocks. Most tests add a rule to a new parser
 * with a block that records or marks its range, run a pass over a short text and compare the text,
 * the calls and the results. Tables of member function pointers let one loop drive rules of the
 * same signature. The remaining tests run the escaping rules as a chain, where their order
 * matters, and check static helpers and the attribute sets of a new parser.
 */
#include "Orvane/Core/Formatting/RQMarkdownParser.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/ImageCatalog.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextAttachment.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using plat::MutableAttributedString;
using plat::Range;

namespace {

// ranges_with looks for the key and ignores the value, so any number would do; the texts parsed
// here carry no kern of their own.
const plat::AttributeDictionary marked{{plat::AttributeKey::Kern, 3.0}};

// Marks the range it is given, so that a test can see where a block worked.
void mark(MutableAttributedString& s, Range r) {
    s.addAttributes(marked, r);
}

// The ranges of the text that carry `key`.
std::vector<Range> ranges_with(const plat::AttributedString& text, const QString& key) {
    // Stretches without the attribute are reported too, with a null value; dropping them leaves
    // the ranges where the key is set.
    std::vector<Range> out;
    text.enumerateAttribute(key, {0, text.length()}, 0, [&](const plat::Value& v, Range r, bool&) {
        if (!v.is_null())
            out.push_back(r);
    });
    return out;
}

// An empty string means no link. The address is fully encoded, so spaces and non-ASCII letters
// come back as percent escapes.
QString link_at(const plat::AttributedString& text, plat::Index index) {
    const std::optional<QUrl> url = plat::link_url(text.attribute(plat::AttributeKey::Link, index));
    return url ? url->toString(QUrl::FullyEncoded) : QString();
}

} // namespace

// The lead is the marks plus the space where there is one, and the level is the number of marks:
// "### Three" gives lead (0,4) and text (4,5) at level 3, while the short form "#Title" gives
// (0,1) and (1,5) at level 1.
TEST(RQMarkdownParserTest, LeadRulesReadTheLevelAndRunTheTextBlockFirst) {
    using Adder = void (RQMarkdownParser::*)(unsigned, RQLeadFormattingBlock, RQLeadFormattingBlock);
    struct Row {
        const char* why;
        // Takes the maximum level, then the lead block, then the text block, though the text block
        // is the one called first.
        Adder add;
        // 0 means no limit. Above a limit there is no match at all: "#### Four" with 3 is not read
        // as a level 3 heading.
        unsigned max_level;
        QString text;
        QStringList calls; // "text|lead(location,length,level)"
    } rows[] = {
        {"heading within the maximum",
         &RQMarkdownParser::addHeaderParsingWithMaxLevel,
         3,
         "### Three",
         {"text(4,5,3)", "lead(0,4,3)"}},
        {"more marks than the maximum", &RQMarkdownParser::addHeaderParsingWithMaxLevel, 3, "#### Four", {}},
        {"maximum 0 takes any number",
         &RQMarkdownParser::addHeaderParsingWithMaxLevel,
         0,
         "####### Seven",
         {"text(8,5,7)", "lead(0,8,7)"}},
        {"short heading needs no space",
         &RQMarkdownParser::addShortHeaderParsingWithMaxLevel,
         6,
         "#Title",
         {"text(1,5,1)", "lead(0,1,1)"}},
        {"a tag-like word is no heading", &RQMarkdownParser::addHeaderParsingWithMaxLevel, 6, "#tag", {}},
        {"list marks of any kind",
         &RQMarkdownParser::addListParsingWithMaxLevel,
         0,
         "+-* item",
         {"text(4,4,3)", "lead(0,4,3)"}},
        {"short list",
         &RQMarkdownParser::addShortListParsingWithMaxLevel,
         0,
         "-item",
         {"text(1,4,1)", "lead(0,1,1)"}},
        {"quote", &RQMarkdownParser::addQuoteParsingWithMaxLevel, 0, ">> q", {"text(3,1,2)", "lead(0,3,2)"}},
        {"short quote",
         &RQMarkdownParser::addShortQuoteParsingWithMaxLevel,
         0,
         ">q",
         {"text(1,1,1)", "lead(0,1,1)"}},
        {"second line",
         &RQMarkdownParser::addQuoteParsingWithMaxLevel,
         0,
         "x\n> y",
         {"text(4,1,1)", "lead(2,2,1)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        QStringList calls;
        // Builds a block that notes its arguments and edits nothing, so both blocks report
        // positions in the original text. The inner lambda copies the name pointer but holds calls
        // by reference; calls is declared before the parser and so outlives it.
        const auto recorder = [&calls](const char* name) {
            return [&calls, name](MutableAttributedString&, Range r, unsigned level) {
                calls << QStringLiteral("%1(%2,%3,%4)").arg(name).arg(r.location).arg(r.length).arg(level);
            };
        };
        RQMarkdownParser parser;
        (parser.*row.add)(row.max_level, recorder("lead"), recorder("text"));
        MutableAttributedString text(row.text);
        const KLPMarkdownResultList results =
            parser.klp_parseAttributedMarkdownString(text, {0, text.length()});
        EXPECT_EQ(calls, row.calls);
        // The two calls for a line belong to one match, hence one result and not two.
        EXPECT_EQ(results.size(), row.calls.isEmpty() ? 0 : 1);
    }
}

// One range serves two checks: where the block's attribute ends up and what the result covers. In
// "a **bc** d" the word starts at 4; with the opening marks gone it stands at 2, so both must be
// {2, 2}.
TEST(RQMarkdownParserTest, EnclosedRulesDropTheirMarksAroundTheFormattedText) {
    using Adder = void (RQMarkdownParser::*)(RQFormattingBlock);
    struct Row {
        const char* why;
        Adder add;
        QString text;
        QString expected;
        Range formatted;
        unsigned type;
    } rows[] = {
        {"strong", &RQMarkdownParser::addStrongParsingWithFormattingBlock, "a **bc** d", "a bc d", {2, 2}, 8},
        {"strong with underscores",
         &RQMarkdownParser::addStrongParsingWithFormattingBlock,
         "__bc__",
         "bc",
         {0, 2},
         8},
        {"emphasis", &RQMarkdownParser::addEmphasisParsingWithFormattingBlock, "a _b_", "a b", {2, 1}, 9},
        {"monospace keeps single backquotes inside double ones",
         &RQMarkdownParser::addMonospacedParsingWithFormattingBlock,
         "x ``a`b`` y",
         "x a`b y",
         {2, 3},
         17},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        RQMarkdownParser parser;
        (parser.*row.add)(mark);
        MutableAttributedString text(row.text);
        const KLPMarkdownResultList results =
            parser.klp_parseAttributedMarkdownString(text, {0, text.length()});
        EXPECT_EQ(text.string(), row.expected);
        // A single range equal to the word also shows that the attribute does not spread to the
        // text around it.
        EXPECT_EQ(ranges_with(text, plat::AttributeKey::Kern), (std::vector<Range>{row.formatted}));
        ASSERT_EQ(results.size(), 1);
        EXPECT_EQ(results[0]->md_parsed_type(), row.type);
        EXPECT_EQ(results[0]->match_range(), row.formatted);
    }
}

TEST(RQMarkdownParserTest, ImagesBecomeAttachmentsOrTheirAlternativeText) {
    // Declared before the file object and so destroyed after it; the folder is removed with its
    // contents when the test ends.
    QTemporaryDir folder;
    QFile png(folder.filePath(QStringLiteral("dot.png")));
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    png.write(QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR4nGP4z8AAQQxwFgB"
                                     "B0gX7h/C5SAAAAABJRU5ErkJggg=="));
    // Closing writes out what is still buffered, so that the pass can read the whole image.
    png.close();
    // The folder has to be known before the pass: the address "dot" finds dot.png here, while
    // none.png is not found and falls back to its text.
    plat::ImageCatalog::shared().add_folder(folder.path());

    RQMarkdownParser parser;
    std::vector<Range> images;
    // The first block gets the one-character range of the attachment; the second gets the
    // alternative text that stands in when no image is found.
    parser.addImageParsingWithImageFormattingBlock(
        [&](MutableAttributedString&, Range r) { images.push_back(r); }, mark);
    MutableAttributedString text(QStringLiteral("a ![dot](dot) b ![gone](none.png) c"));
    const KLPMarkdownResultList results = parser.klp_parseAttributedMarkdownString(text, {0, text.length()});

    // U+FFFC is the object replacement character, a single unit that holds the attachment's place.
    // The 11 characters of "![dot](dot)" shrink to it, which puts "gone" at 6.
    EXPECT_EQ(text.string(), QStringLiteral("a \uFFFC b gone c"));
    EXPECT_EQ(images, (std::vector<Range>{{2, 1}}));
    const auto attachment =
        text.attribute(plat::AttributeKey::Attachment, 2).to_object_as<plat::TextAttachment>();
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->bounds(), plat::Rect(0, -5, 3, 2));
    EXPECT_EQ(ranges_with(text, plat::AttributeKey::Kern), (std::vector<Range>{{6, 4}}))
        << "the alternative text";
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0]->md_parsed_type(), 6u);
    // The alternative text is reported with type 7, not with the image's type 6.
    EXPECT_EQ(results[1]->md_parsed_type(), 7u);
    EXPECT_EQ(results[1]->match_range(), Range(6, 4));
}

TEST(RQMarkdownParserTest, LinksAndImagesHandOverTextAndAddress) {
    // A row without calls is one the rule must not match, so its text stays as it is. Parentheses
    // do not end an address early: the second image row hands over "shot(1).png" whole.
    struct Row {
        const char* why;
        QString text;
        QString expected;
        QStringList calls; // "location,length address"
    } image_rows[] =
        {
            {"plain", "x ![alt](pic.png)", "x alt", {"2,3 pic.png"}},
            {"parentheses in the text and the address",
             "![photo (1)](shot(1).png)",
             "photo (1)",
             {"0,9 shot(1).png"}},
            {"a space ends the address", "![a](b c)", "![a](b c)", {}},
        },
      link_rows[] = {
          {"plain", "see [site](http://x.org) now", "see site now", {"4,4 http://x.org"}},
          {"parentheses in the text", "[f(x)](u)", "f(x)", {"0,4 u"}},
          {"a parenthesis in the address", "[a](http://x.org/f(1)", "a", {"0,1 http://x.org/f(1"}},
          {"across lines", "[a\nb](u)", "a\nb", {"0,3 u"}},
      };
    // Generic, because the two tables are arrays of different sizes.
    const auto run = [](auto add, const auto& rows) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.why);
            QStringList calls;
            RQMarkdownParser parser;
            (parser.*add)([&](MutableAttributedString&, Range r, const QString& link) {
                // The range is where the text stands once the marks are gone: "site" begins at 5
                // behind its bracket, but the call says 4,4.
                calls << QStringLiteral("%1,%2 %3").arg(r.location).arg(r.length).arg(link);
            });
            MutableAttributedString text(row.text);
            parser.klp_parseAttributedMarkdownString(text, {0, text.length()});
            EXPECT_EQ(text.string(), row.expected);
            EXPECT_EQ(calls, row.calls);
        }
    };
    run(&RQMarkdownParser::addImageParsingWithLinkFormattingBlock, image_rows);
    run(&RQMarkdownParser::addLinkParsingWithLinkFormattingBlock, link_rows);
}

// The block's range and the result's range belong to different states of the text. For "none" the
// block gets {5, 4} with "[" still in front; once that goes the word stands at 4, and the result
// says {4, 4}.
TEST(RQMarkdownParserTest, LinkRuleSetsTheAddressAsTheLinkAttribute) {
    RQMarkdownParser parser;
    std::vector<Range> formatted;
    parser.addLinkParsingWithFormattingBlock([&](MutableAttributedString& s, Range r) {
        formatted.push_back(r);
        EXPECT_EQ(s.string().at(r.location - 1), u'[') << "the block runs before the opening bracket goes";
    });
    MutableAttributedString text(QStringLiteral("[a](https://example.com/a b) [é](ü) [none]()"));
    const KLPMarkdownResultList results = parser.klp_parseAttributedMarkdownString(text, {0, text.length()});
    EXPECT_EQ(text.string(), QStringLiteral("a é none"));
    EXPECT_EQ(link_at(text, 0), "https://example.com/a%20b")
        << "escaped when the address is not valid as it stands";
    // The two UTF-8 bytes of "ü", C3 and BC, as percent escapes.
    EXPECT_EQ(link_at(text, 2), "%C3%BC");
    EXPECT_EQ(link_at(text, 4), "") << "an empty address makes no link";
    EXPECT_EQ(formatted, (std::vector<Range>{{1, 1}, {3, 1}, {5, 4}}));
    ASSERT_EQ(results.size(), 3);
    EXPECT_EQ(results[2]->match_range(), Range(4, 4));
}

// Detection works on bare addresses, so there are no marks to drop and the text must stay as it
// was. The missing scheme is supplied: http for the address starting with www, mailto for the mail
// address.
TEST(RQMarkdownParserTest, DetectedLinks) {
    RQMarkdownParser parser;
    QStringList addresses;
    parser.addLinkDetectionWithFormattingBlock(mark);
    // A second rule over the same text; it finds both addresses again although the first rule has
    // been over them. Two rules with two matches each make the 4 results.
    parser.addLinkDetectionWithLinkFormattingBlock(
        [&](MutableAttributedString&, Range r, const QString& link) {
            addresses << QString::number(r.location) + " " + link;
        });
    MutableAttributedString text(QStringLiteral("visit www.example.com or mail a@example.org"));
    const KLPMarkdownResultList results = parser.klp_parseAttributedMarkdownString(text, {0, text.length()});
    EXPECT_EQ(text.string(), "visit www.example.com or mail a@example.org");
    EXPECT_EQ(link_at(text, 6), "http://www.example.com");
    EXPECT_EQ(link_at(text, 30), "mailto:a@example.org");
    EXPECT_EQ(ranges_with(text, plat::AttributeKey::Kern), (std::vector<Range>{{6, 15}, {30, 13}}));
    EXPECT_EQ(addresses, (QStringList{"6 http://www.example.com", "30 mailto:a@example.org"}));
    EXPECT_EQ(results.size(), 4);
}

TEST(RQMarkdownParserTest, EscapedCodeAndCharactersSurviveTheRulesBetween) {
    RQMarkdownParser parser;
    // Code goes first: the characters between backquotes become four hex digits each, so "**x**"
    // has no stars left for the rules that follow.
    parser.addCodeEscapingParsing();
    // Turns an escaped character into a backslash and its code, "\*" into "\002a", so the strong
    // rule sees no star there. An escaped backquote becomes "\0060" in the same way.
    parser.addEscapingParsing();
    parser.addStrongParsingWithFormattingBlock(nullptr);
    // Has to come before the plain unescaping, which turns "\0060" back into a backquote; that one
    // could then pair with the backquote after "y" and make code of it.
    parser.addCodeUnescapingParsingWithFormattingBlock(mark);
    parser.addUnescapingParsing();
    // Escaping lengthens the text, so a whole-text pass: a range pass would
    // search each later rule only as far as the range first reached.
    const plat::AttributedString text = parser.attributedStringFromAttributedMarkdownString(
        plat::AttributedString(QStringLiteral("`**x**` and \\*no\\* **bold** \\\U0001F600 \\`**y**`")));
    EXPECT_EQ(text.string(), QStringLiteral("**x** and *no* bold \U0001F600 `y`"));
    EXPECT_EQ(ranges_with(text, plat::AttributeKey::Kern), (std::vector<Range>{{0, 5}}))
        << "only the real code";

    // Shows the form the text takes between escaping and unescaping. The emoji is two UTF-16
    // units: escaping it is one match that writes two codes, d83d and de00, while unescaping takes
    // each code as a match of its own, hence 2 results.
    struct Row {
        void (RQMarkdownParser::*add)();
        QString text;
        QString expected;
        unsigned type;
        int results;
    } rows[] = {
        {&RQMarkdownParser::addEscapingParsing, "\\*", "\\002a", 15, 1},
        {&RQMarkdownParser::addEscapingParsing, "\\\U0001F600", "\\d83d\\de00", 15, 1},
        {&RQMarkdownParser::addUnescapingParsing, "\\d83d\\de00", "\U0001F600", 16, 2},
        {&RQMarkdownParser::addUnescapingParsing, "\\zzzz", "\\zzzz", 16, 0},
        {&RQMarkdownParser::addCodeEscapingParsing, "`ab`", "`00610062`", 13, 1},
        {&RQMarkdownParser::addCodeEscapingParsing, "\\`ab`", "\\`ab`", 13, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        RQMarkdownParser one_rule;
        (one_rule.*row.add)();
        MutableAttributedString escaped(row.text);
        const KLPMarkdownResultList results =
            one_rule.klp_parseAttributedMarkdownString(escaped, {0, escaped.length()});
        EXPECT_EQ(escaped.string(), row.expected);
        EXPECT_EQ(results.size(), row.results);
        for (const auto& result : results)
            EXPECT_EQ(result->md_parsed_type(), row.type);
    }
}

TEST(RQMarkdownParserTest, SharedOperations) {
    struct Row {
        // Exactly four hex digits are read from the index on, in either case. Fewer than four
        // left, as in "0041" from 1, or another character among them, even a sign or the "x" of a
        // prefix, gives a null string.
        QString text;
        plat::Index index;
        QString expected;
    } rows[] = {
        {"0041", 0, "A"},
        {"x00e9", 1, QStringLiteral("é")},
        {"00E9", 0, QStringLiteral("é")},
        {"0x41", 0, QString()},
        {"004", 0, QString()},
        {"+041", 0, QString()},
        {"0041", 1, QString()},
    };
    for (const Row& row : rows) {
        const QString c = RQMarkdownParser::stringWithHexaString(row.text, row.index);
        EXPECT_EQ(c, row.expected) << row.text.toStdString();
        // Qt compares a null string equal to an empty one, so the check above alone would let an
        // empty string pass where null is wanted.
        EXPECT_EQ(c.isNull(), row.expected.isNull()) << row.text.toStdString();
    }

    const plat::AttributeDictionary first{{plat::AttributeKey::Kern, 1.0}};
    const plat::AttributeDictionary second{{plat::AttributeKey::Kern, 2.0}};
    MutableAttributedString text(QStringLiteral("abcd"));
    // The number is a place in the list of sets. Each call gets a character of its own, so none
    // can cover another's effect.
    RQMarkdownParser::addAttributes({first, second}, 0, text, {0, 1});
    RQMarkdownParser::addAttributes({first, second}, 5, text, {1, 1});
    RQMarkdownParser::addAttributes({}, 0, text, {2, 1});
    // Asks for positions 3 to 11 of a text of four characters; only position 3 exists and gets the
    // set.
    RQMarkdownParser::addAttributes({first}, 0, text, {3, 9});
    EXPECT_EQ(text.attributesAtIndex(0), first);
    EXPECT_EQ(text.attributesAtIndex(1), second) << "past the end of the list: the last";
    EXPECT_TRUE(text.attributesAtIndex(2).isEmpty());
    EXPECT_EQ(text.attributesAtIndex(3), first) << "the range is capped";
}

TEST(RQMarkdownParserTest, AttributeSetsFilledAtCreation) {
    RQMarkdownParser parser;
    // A set without a font gives a default Font, so the size can be compared without reading an
    // empty optional.
    const auto font = [](const plat::AttributeDictionary& d) {
        return plat::font_of(d.value(plat::AttributeKey::Font)).value_or(plat::Font());
    };
    // An assertion that stops the test, since the loop below indexes the list.
    ASSERT_EQ(parser.headerAttributes().size(), 6);
    // Sizes go down by 2 with each level: 23, 21, 19, 17, 15 and 13.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(font(parser.headerAttributes()[i]).point_size(), 23 - 2 * i);
    EXPECT_EQ(font(parser.defaultAttributes()).point_size(), 12);
    EXPECT_EQ(font(parser.strongAttributes()).point_size(), 12);
    // With addAttributes, one set is enough for quotes of any depth, because a place past the end
    // takes the last; an empty list changes nothing.
    ASSERT_EQ(parser.quoteAttributes().size(), 1);
    EXPECT_TRUE(parser.listAttributes().isEmpty());
    EXPECT_TRUE(parser.imageAttributes().isEmpty());
    EXPECT_EQ(plat::color_of(parser.linkAttributes().value(plat::AttributeKey::ForegroundColor)),
              plat::Color::named(plat::NamedColor::Blue));
    EXPECT_EQ(parser.linkAttributes().value(plat::AttributeKey::UnderlineStyle), 1);
    EXPECT_EQ(plat::color_of(parser.monospaceAttributes().value(plat::AttributeKey::ForegroundColor)),
              plat::Color::srgb(0.95, 0.54, 0.55, 1));
    EXPECT_FALSE(parser.skipLinkAttribute());
}
