/*
 * Turns Markdown marks into text attributes, image attachments and links by editing a mutable
 * attributed string in place. Each add method registers a rule: an expression, or the link
 * detector, paired with a block that edits the match, calls the caller's formatting blocks and
 * answers with a result type. Blocks that make several edits work from the back of the match to
 * its front, so that ranges further forward stay valid. The escaping rules turn protected
 * characters into four-digit hex codes, which no formatting rule mistakes for marks; they have to
 * run before the formatting rules, and the unescaping rules after them.
 */
#include "Orvane/Core/Formatting/RQMarkdownParser.h"

#include "Orvane/Core/Formatting/KLPMarkdownPatterns.h"
#include "Orvane/Core/Formatting/KLPMarkdownScanners.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/ImageCatalog.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextAttachment.h"

#include <QStringList>

#include <algorithm>
#include <cassert>

using plat::Index;
using plat::MutableAttributedString;
using plat::Range;
using plat::RegularExpression;

namespace {

std::shared_ptr<KLPMarkdownResult> result_of(unsigned type) {
    return RQBaseParser::result_for_action(type);
}

plat::AttributeDictionary font_attributes(const plat::Font& font) {
    return {{plat::AttributeKey::Font, plat::font_value(font)}};
}

// What a percent-escaped address keeps as it is: the characters allowed in
// a host and those that give an address its structure.
const plat::CharacterSet& address_characters() {
    // "%" is kept so that escapes already in an address are not escaped again: "a%20b" keeps its
    // "%20" and does not become "a%2520b".
    static const plat::CharacterSet set = plat::CharacterSet::url_host_allowed().adding(u"/?#@%");
    return set;
}

// Whether every ")" of `address` closes a "(" before it.
bool parentheses_pair(QStringView address) {
    // The count may not drop below zero, so ")(" fails at its first character although both kinds
    // occur equally often.
    int open = 0;
    for (QChar c : address) {
        if (c == u'(')
            ++open;
        else if (c == u')' && --open < 0)
            return false;
    }
    // An unclosed "(" fails too: "a(b" ends with a count of 1.
    return open == 0;
}

// A link or image match ("[text](address)", "![text](address)") taken
// apart. The "]" closing the text is the first "](" after which the address
// takes the form the expression asked for (no white space in an image's
// address, no ")" in a link's): where the expression's lazy text ended.
// Texts and addresses may themselves hold brackets and parentheses.
struct LinkMatch {
    Range found;   // the whole match
    Index lead;    // "[" or "!["
    Index bracket; // the closing "]", from the match's start
    QString address;

    // Where the text stands while the marks are still there.
    Range text() const { return {found.location + lead, bracket - lead}; }
    // From the "]" to the end of the match.
    Range tail() const { return {found.location + bracket, found.length - bracket}; }

    // The expressions capture no groups, so the split is worked out again from the matched text.
    // For "[a](b)" the length is 6 and the bracket is at 2, which makes the address the 6 - 2 - 3
    // = 1 character at 4, "b". The 3 stands for "](" and the final ")".
    static LinkMatch of(const RQTextCheckingResult& match, const MutableAttributedString& string,
                        bool image) {
        const Range found = match.range();
        const QStringView text = QStringView(string.string()).mid(found.location, found.length);
        Index bracket = text.indexOf(u"](");
        // In the image "![a](b c](d)" the "](" at 3 would give the address "b c](d", which holds
        // white space and is passed over. The next one, at 8, gives "d", so the text is "a](b c".
        for (; bracket >= 0; bracket = text.indexOf(u"](", bracket + 1)) {
            const QStringView address = text.mid(bracket + 2, text.size() - bracket - 3);
            // The two tests follow the two forms of address in the expressions: parentheses in
            // pairs, or an unpaired "(" with no ")" after it.
            if ((parentheses_pair(address) || !address.contains(u')')) &&
                (!image || std::none_of(address.begin(), address.end(), [](QChar c) { return c.isSpace(); })))
                break;
        }
        // The address is copied out of the view because the callers go on to change the string it
        // looks into. The bracket would be -1 if no "](" fitted, so this may only be given matches
        // of the two expressions below, with `image` set to suit.
        return {found, image ? 2 : 1, bracket, text.mid(bracket + 2, text.size() - bracket - 3).toString()};
    }

    // Deletes the marks around the text; answers where the text stands then.
    Range drop_marks(MutableAttributedString& string) const {
        // The tail goes first, since removing the lead would shift it. With "[a](b)" at 10, {12,
        // 4} and then {10, 1} are deleted, and "a" ends up at {10, 1}.
        string.deleteCharactersInRange(tail());
        string.deleteCharactersInRange({found.location, lead});
        return {found.location, bracket - lead};
    }
};

QString hex_code(char16_t unit) {
    // Padding with zeros gives each unit exactly four digits, so codes can be joined without
    // separators and cut apart again: "A" becomes "0041". The digits are lower case, which the
    // unescaping expression relies on.
    return QStringLiteral("%1").arg(unsigned(unit), 4, 16, QLatin1Char('0'));
}

// `text` as the four-digit codes of its UTF-16 units; the inverse of decoded().
QString hex_codes(QStringView text) {
    QString codes;
    codes.reserve(text.size() * 4);
    for (QChar c : text)
        codes += hex_code(c.unicode());
    return codes;
}

// The characters whose codes `codes` holds four digits at a time; nothing
// when it holds anything else.
std::optional<QString> decoded(QStringView codes) {
    // Empty input passes this test and yields an empty string, not nullopt.
    if (codes.size() % 4 != 0)
        return std::nullopt;
    QString text;
    for (Index i = 0; i < codes.size(); i += 4) {
        const QString c = RQMarkdownParser::stringWithHexaString(codes, i);
        // One group that is not hexadecimal rejects the whole input, so the caller never gets
        // half-decoded text. The test is for null, not for zero: "0000" gives a string of one
        // character and passes.
        if (c.isNull())
            return std::nullopt;
        text += c;
    }
    return text;
}

// Shared by the rule that escapes code and the rule that restores it, so that both look for the
// same spans.
const QString kCodeEscapingPattern = KLPMarkdownPatterns::code_escaping();
// An address may hold parentheses in pairs ("wiki/Name_(kind)"); the first
// unpaired ")" ends it, so that a link written around an image
// ("[![alt](picture)](page)") keeps its own address. An address with an
// unpaired "(" ends at the first ")".
const QString kImagePattern = QStringLiteral(R"(\!\[[^\[]*?\]\((?:(?:[^\s()]|\([^\s()]*\))*|[^\s)]*)\))");
// Unlike an image's address, a link's may hold white space. The text can't hold "[", so in
// "[![alt](picture)](page)" only the inner "[alt](picture)" fits until an image rule has replaced
// it. An image rule therefore has to run before a link rule.
const QString kLinkPattern = QStringLiteral(R"(\[[^\[]*?\]\((?:(?:[^()]|\([^()]*\))*|[^)]*)\))");

} // namespace

RQMarkdownParser::RQMarkdownParser() {
    plat::FontManager& fonts = plat::FontManager::shared();
    const plat::Font system = fonts.system_font(12);
    // Where the system font has no italic variant, the upright font stands in, so emphasis still
    // has a font to set.
    const plat::Font italic = fonts.convert_font_to_have_trait(system, plat::ItalicTrait).value_or(system);

    // Ordered by index: 0 is the 23 point font and 5 the 13 point one. The smallest has to stay
    // last, because addAttributes() uses the last entry for an index past the end.
    for (double size : {23.0, 21.0, 19.0, 17.0, 15.0, 13.0})
        m_headerAttributes.append(font_attributes(fonts.bold_system_font(size)));
    m_quoteAttributes.append(
        font_attributes(fonts.font_named(QStringLiteral("HelveticaNeue-Italic"), 12).value_or(italic)));
    m_linkAttributes = {
        {plat::AttributeKey::ForegroundColor, plat::color_value(plat::Color::named(plat::NamedColor::Blue))},
        {plat::AttributeKey::UnderlineStyle, int(plat::UnderlineStyleSingle)},
    };
    // The choice falls from Courier New to Courier and then to the system font, so code text gets
    // its attributes even where neither typeface is installed.
    plat::Font monospace = fonts.font_named(QStringLiteral("Courier New"), 12)
                               .value_or(fonts.font_named(QStringLiteral("Courier"), 12).value_or(system));
    m_monospaceAttributes = font_attributes(monospace);
    m_monospaceAttributes.insert(plat::AttributeKey::ForegroundColor,
                                 plat::color_value(plat::Color::srgb(0.95, 0.54, 0.55, 1)));
    m_strongAttributes = font_attributes(fonts.bold_system_font(12));
    m_emphasisAttributes = font_attributes(italic);
    setDefaultAttributes(font_attributes(system));
}

RQMarkdownParser::~RQMarkdownParser() = default;

// The expression is compiled once, when the rule is added. The block is kept for later matches and
// outlives this call, which is why the lambdas below capture their callbacks by value and move
// them in.
void RQMarkdownParser::add_rule(const QString& pattern, RegularExpression::Options options,
                                RQParsingBlock block) {
    plat::Result<RegularExpression> expression = RegularExpression::compile(pattern, options);
    if (!expression) {
        // The patterns are the parser's own: a failure is a fault of this code.
        KLPLogger::shared().WQMLogError("%s [Line %d] %@: %@",
                                        {__func__, __LINE__, pattern, expression.error().description});
        // A debug build stops here. With assertions compiled out, the function returns without
        // adding the rule, and the log entry is what tells of it.
        assert(false && "a Markdown rule's pattern does not compile");
        return;
    }
    addParsingRuleWithRegularExpression(expression.value(), std::move(block));
}

// MARK: Lead rules

void RQMarkdownParser::addLeadParsingWithPattern(const QString& pattern, unsigned maxLevel,
                                                 unsigned md_parsed_type,
                                                 RQLeadFormattingBlock leadFormattingBlock,
                                                 RQLeadFormattingBlock formattingBlock) {
    // The assertion covers debug builds; the test after it covers the others, where a missing lead
    // block means that no rule is added. The text block may be empty.
    assert(leadFormattingBlock && "a lead rule needs its lead block");
    if (!leadFormattingBlock)
        return;
    QString expression = pattern;
    // A maxLevel of 3 turns "{1,%@}" into "{1,3}". Zero leaves "{1,}", which sets no upper limit.
    expression.replace(QStringLiteral("%@"), maxLevel == 0 ? QString() : QString::number(maxLevel));
    add_rule(expression, RegularExpression::AnchorsMatchLines,
             [lead = std::move(leadFormattingBlock), text = std::move(formattingBlock),
              md_parsed_type](const RQTextCheckingResult& match, MutableAttributedString& string) {
                 // The pattern has to capture the run of marks as group 1 and the text as group 2,
                 // as the level is the length of group 1. For "## Title" the groups are {0, 2} and
                 // {3, 5}, and the level is 2.
                 const Range group1 = match.rangeAtIndex(1);
                 const Range group2 = match.rangeAtIndex(2);
                 const auto level = unsigned(group1.length);
                 // The text is formatted before the lead is touched: the lead block may change the
                 // length of what stands in front, after which group 2 would point to the wrong
                 // place.
                 if (text)
                     text(string, group2, level);
                 // The lead's range runs up to the text and so takes in the white space between
                 // them: {0, 3} for "## Title".
                 lead(string, {group1.location, group2.location - group1.location}, level);
                 return result_of(md_parsed_type);
             });
}

// White space after the marks is required, so "#tag" stays plain text. A run longer than maxLevel
// doesn't match at all, because the character after the allowed marks is then another "#".
void RQMarkdownParser::addHeaderParsingWithMaxLevel(unsigned maxLevel,
                                                    RQLeadFormattingBlock leadFormattingBlock,
                                                    RQLeadFormattingBlock textFormattingBlock) {
    addLeadParsingWithPattern(QStringLiteral(R"(^(#{1,%@})\s+(.+)$)"), maxLevel, KLPMarkdownParsedTypeHeading,
                              std::move(leadFormattingBlock), std::move(textFormattingBlock));
}

// The white space is optional here, so "##Title" is a heading of level 2 with the lead {0, 2}. The
// text may not begin with "#"; otherwise "###x" with a maxLevel of 2 would match as level 2 with
// the text "#x".
void RQMarkdownParser::addShortHeaderParsingWithMaxLevel(unsigned maxLevel,
                                                         RQLeadFormattingBlock leadFormattingBlock,
                                                         RQLeadFormattingBlock textFormattingBlock) {
    addLeadParsingWithPattern(QStringLiteral(R"(^(#{1,%@})\s*([^#].*)$)"), maxLevel,
                              KLPMarkdownParsedTypeHeading, std::move(leadFormattingBlock),
                              std::move(textFormattingBlock));
}

// The marks may be mixed, and the level counts them all: "+- item" is at level 2.
void RQMarkdownParser::addListParsingWithMaxLevel(unsigned maxLevel,
                                                  RQLeadFormattingBlock leadFormattingBlock,
                                                  RQLeadFormattingBlock textFormattingBlock) {
    addLeadParsingWithPattern(QStringLiteral(R"(^([\*\+\-]{1,%@})\s+(.+)$)"), maxLevel,
                              KLPMarkdownParsedTypeList, std::move(leadFormattingBlock),
                              std::move(textFormattingBlock));
}

// Without the need for white space, a line such as "-5" becomes an item of level 1 with the text
// "5".
void RQMarkdownParser::addShortListParsingWithMaxLevel(unsigned maxLevel,
                                                       RQLeadFormattingBlock leadFormattingBlock,
                                                       RQLeadFormattingBlock textFormattingBlock) {
    addLeadParsingWithPattern(QStringLiteral(R"(^([\*\+\-]{1,%@})\s*([^\*\+\-].*)$)"), maxLevel,
                              KLPMarkdownParsedTypeList, std::move(leadFormattingBlock),
                              std::move(textFormattingBlock));
}

// Only marks that stand together count towards the level: ">> a" is at level 2, while "> > a" is
// at level 1 with the text "> a".
void RQMarkdownParser::addQuoteParsingWithMaxLevel(unsigned maxLevel,
                                                   RQLeadFormattingBlock leadFormattingBlock,
                                                   RQLeadFormattingBlock textFormattingBlock) {
    addLeadParsingWithPattern(QStringLiteral(R"(^(\>{1,%@})\s+(.+)$)"), maxLevel, KLPMarkdownParsedTypeQuote,
                              std::move(leadFormattingBlock), std::move(textFormattingBlock));
}

// Takes ">a" as well as "> a". The text may not start with ">", so a run of marks beyond maxLevel
// is not split into a lead and a text.
void RQMarkdownParser::addShortQuoteParsingWithMaxLevel(unsigned maxLevel,
                                                        RQLeadFormattingBlock leadFormattingBlock,
                                                        RQLeadFormattingBlock textFormattingBlock) {
    addLeadParsingWithPattern(QStringLiteral(R"(^(\>{1,%@})\s*([^\>].*)$)"), maxLevel,
                              KLPMarkdownParsedTypeQuote, std::move(leadFormattingBlock),
                              std::move(textFormattingBlock));
}

// MARK: Enclosed rules

void RQMarkdownParser::addEnclosedParsingWithPattern(const QString& pattern, unsigned md_parsed_type,
                                                     RQFormattingBlock formattingBlock) {
    // The pattern has to capture the opening mark, the text and the closing mark as groups 1, 2
    // and 3, in that order. No options are set, so "." stops at the end of a line.
    add_rule(pattern, 0,
             [block = std::move(formattingBlock), md_parsed_type](const RQTextCheckingResult& match,
                                                                  MutableAttributedString& string) {
                 // For "**bold**" the groups are {0, 2}, {2, 4} and {6, 2}. With the closing mark
                 // deleted first, the other two ranges still hold, and "bold" ends up at {0, 4}.
                 string.deleteCharactersInRange(match.rangeAtIndex(3));
                 if (block)
                     block(string, match.rangeAtIndex(2));
                 // The opening mark goes last. It lies in front of the text, so its range holds
                 // even when the block has changed the text's length.
                 string.deleteCharactersInRange(match.rangeAtIndex(1));
                 return result_of(md_parsed_type);
             });
    // It changes only its match and reads back nothing: a window may set
    // aside the text in front of it in the middle of a line, and a long
    // line of many matches costs as many short ones.
    markLastRuleLocal();
}

void RQMarkdownParser::addMonospacedParsingWithFormattingBlock(RQFormattingBlock formattingBlock) {
    addEnclosedParsingWithPattern(KLPMarkdownPatterns::monospace(), KLPMarkdownParsedTypeMonospace,
                                  std::move(formattingBlock));
    // Both settings apply to the rule added last, so they have to follow its registration before
    // another rule is added.
    setLastRuleScanner(KLPMarkdownScanners::monospace);
    setLastRuleRunsScanner(KLPMarkdownScanners::monospace);
}

// The closing mark has to repeat the opening one, so "**a__" doesn't match. The text is matched
// lazily and holds at least one character: "**a** b **c**" is two matches, not one.
void RQMarkdownParser::addStrongParsingWithFormattingBlock(RQFormattingBlock formattingBlock) {
    addEnclosedParsingWithPattern(QStringLiteral(R"((\*\*|__)(.+?)(\1))"), KLPMarkdownParsedTypeStrong,
                                  std::move(formattingBlock));
    setLastRuleScanner(KLPMarkdownScanners::strong);
}

// The strong rule has to run before this one. In "**bold**" this expression would match "**bold*"
// with the text "*bold", and taking off its marks would leave "*bold*".
void RQMarkdownParser::addEmphasisParsingWithFormattingBlock(RQFormattingBlock formattingBlock) {
    addEnclosedParsingWithPattern(QStringLiteral(R"((\*|_)(.+?)(\1))"), KLPMarkdownParsedTypeEmphasis,
                                  std::move(formattingBlock));
    setLastRuleScanner(KLPMarkdownScanners::emphasis);
}

void RQMarkdownParser::addCodeUnescapingParsingWithFormattingBlock(RQFormattingBlock formattingBlock) {
    addEnclosedParsingWithPattern(
        kCodeEscapingPattern, KLPMarkdownParsedTypeCodeUnescaping,
        [block = std::move(formattingBlock)](MutableAttributedString& string, Range range) {
            // Code that was never escaped stays as it is.
            const std::optional<QString> text =
                decoded(QStringView(string.string()).mid(range.location, range.length));
            // decoded() returns a string of its own, so replacing the characters here can't affect
            // it.
            if (text) {
                string.replaceCharactersInRange(range, *text);
                // Decoding leaves a quarter of the length: "00610062" has 8 characters and "ab"
                // has 2. The block needs the new length, or its range would run past the code.
                range.length = text->size();
            }
            if (block)
                block(string, range);
        });
    setLastRuleScanner(KLPMarkdownScanners::code_escaping);
    setLastRuleRunsScanner(KLPMarkdownScanners::code_escaping);
}

// MARK: Images and links

void RQMarkdownParser::addImageParsingWithImageFormattingBlock(
    RQFormattingBlock imageFormattingBlock, RQFormattingBlock alternativeTextFormattingBlock) {
    add_rule(kImagePattern, RegularExpression::DotMatchesLineSeparators,
             [image_block = std::move(imageFormattingBlock),
              alt_block = std::move(alternativeTextFormattingBlock)](const RQTextCheckingResult& match,
                                                                     MutableAttributedString& string) {
                 const LinkMatch image_match = LinkMatch::of(match, string, true);
                 const Range found = image_match.found;
                 // The address is used as an image's name in the catalog. Where there is none, the
                 // alternative text takes the match's place and the result is of the link type,
                 // not the image type.
                 if (std::optional<plat::Image> image =
                         plat::ImageCatalog::shared().image_named(image_match.address)) {
                     auto attachment = std::make_shared<plat::TextAttachment>();
                     const plat::Size size = image->size();
                     attachment->setImage(*image);
                     attachment->setBounds({0, -5, size.width, size.height});
                     string.replaceCharactersInRange(
                         found, plat::AttributedString::attributedStringWithAttachment(attachment));
                     // The attachment stands in the string as a single character, hence the length
                     // of 1.
                     if (image_block)
                         image_block(string, {found.location, 1});
                     return result_of(KLPMarkdownParsedTypeImage);
                 }
                 const Range text = image_match.text();
                 // The text is copied out before the whole match, which contains it, is replaced.
                 // For "![alt](pic)" at 0, the copy comes from {2, 3} and "alt" then stands at {0,
                 // 3}.
                 const QString alternative = string.string().mid(text.location, text.length);
                 string.replaceCharactersInRange(found, alternative);
                 if (alt_block)
                     alt_block(string, {found.location, alternative.size()});
                 return result_of(KLPMarkdownParsedTypeLink);
             });
    setLastRuleScanner(KLPMarkdownScanners::image);
}

void RQMarkdownParser::addImageParsingWithLinkFormattingBlock(RQLinkFormattingBlock formattingBlock) {
    add_rule(kImagePattern, RegularExpression::DotMatchesLineSeparators,
             [block = std::move(formattingBlock)](const RQTextCheckingResult& match,
                                                  MutableAttributedString& string) {
                 const LinkMatch image = LinkMatch::of(match, string, true);
                 // No image is looked up here: the marks go, and the block gets the remaining text
                 // and the address exactly as written, which may be empty.
                 const Range text = image.drop_marks(string);
                 if (block)
                     block(string, text, image.address);
                 return result_of(KLPMarkdownParsedTypeImage);
             });
    setLastRuleScanner(KLPMarkdownScanners::image);
}

void RQMarkdownParser::addLinkParsingWithFormattingBlock(RQFormattingBlock formattingBlock) {
    add_rule(kLinkPattern, RegularExpression::DotMatchesLineSeparators,
             [block = std::move(formattingBlock)](const RQTextCheckingResult& match,
                                                  MutableAttributedString& string) {
                 // The block sees the text while its opening bracket is still there.
                 const LinkMatch link = LinkMatch::of(match, string, false);
                 string.deleteCharactersInRange(link.tail());
                 // An address that makes no valid URL, an empty one included, sets no link
                 // attribute. The marks are still removed and the block still runs, so the reader
                 // sees the plain text.
                 if (std::optional<QUrl> url = url_from_text(link.address, address_characters()))
                     string.addAttribute(plat::AttributeKey::Link, plat::url_value(*url), link.text());
                 if (block)
                     block(string, link.text());
                 // Deleting the bracket moves the text and the attributes just set on it one place
                 // to the left.
                 string.deleteCharactersInRange({link.found.location, link.lead});
                 return result_of(KLPMarkdownParsedTypeLink);
             });
    setLastRuleScanner(KLPMarkdownScanners::link);
}

void RQMarkdownParser::addLinkParsingWithLinkFormattingBlock(RQLinkFormattingBlock formattingBlock) {
    // Without an in-place block, each match takes the path that drops the marks.
    addLinkParsingWithLinkFormattingBlock_inPlaceBlock(std::move(formattingBlock), nullptr);
}

void RQMarkdownParser::addLinkParsingWithLinkFormattingBlock_inPlaceBlock(
    RQLinkFormattingBlock formattingBlock, RQLinkInPlaceBlock inPlaceBlock) {
    add_rule(kLinkPattern, RegularExpression::DotMatchesLineSeparators,
             [block = std::move(formattingBlock), in_place = std::move(inPlaceBlock)](
                 const RQTextCheckingResult& match, MutableAttributedString& string) {
                 const LinkMatch link = LinkMatch::of(match, string, false);
                 // The in-place block sees the match with its marks intact, and by returning true
                 // it takes over the whole edit. If it returns false it must have left the
                 // string's length and marks as they were, because drop_marks() goes on with the
                 // ranges measured before the call.
                 if (in_place && in_place(string, link.found, link.text(), link.address))
                     return result_of(KLPMarkdownParsedTypeLink);
                 const Range text = link.drop_marks(string);
                 if (block)
                     block(string, text, link.address);
                 return result_of(KLPMarkdownParsedTypeLink);
             });
    setLastRuleScanner(KLPMarkdownScanners::link);
}

// MARK: Detected links

void RQMarkdownParser::addLinkDetectionWithFormattingBlock(RQFormattingBlock formattingBlock) {
    addParsingRuleWithLinkDetector([block = std::move(formattingBlock)](const RQTextCheckingResult& match,
                                                                        MutableAttributedString& string) {
        // The detector works on bare addresses, so there are no marks to remove and the match's
        // range stays valid for the block.
        string.addAttribute(plat::AttributeKey::Link, plat::url_value(QUrl(match.link)), match.range());
        if (block)
            block(string, match.range());
        return result_of(KLPMarkdownParsedTypeLink);
    });
}

void RQMarkdownParser::addLinkDetectionWithLinkFormattingBlock(RQLinkFormattingBlock formattingBlock) {
    // The block gets the detector's address: the matched text, with
    // "http://" or "mailto:" in front where it was written without a scheme,
    // so that it always makes a usable link.
    addParsingRuleWithLinkDetector([block = std::move(formattingBlock)](const RQTextCheckingResult& match,
                                                                        MutableAttributedString& string) {
        // No link attribute is set here; that is left to the block. Without one, the text stays as
        // it was, though the match still gets its result.
        if (block)
            block(string, match.range(), match.link);
        return result_of(KLPMarkdownParsedTypeLink);
    });
}

// MARK: Escaping

void RQMarkdownParser::addCodeEscapingParsing() {
    // This has to run before the backslash escaping. A backslash inside code then becomes "005c"
    // and the later rules see only digits; in the other order, the code would come back without
    // its backslash.
    add_rule(kCodeEscapingPattern, RegularExpression::DotMatchesLineSeparators,
             [](const RQTextCheckingResult& match, MutableAttributedString& string) {
                 const Range code = match.rangeAtIndex(2);
                 // Only the code between the marks is replaced. The marks stay, so that the
                 // unescaping rule can find the span again.
                 string.replaceCharactersInRange(
                     code, hex_codes(QStringView(string.string()).mid(code.location, code.length)));
                 return result_of(KLPMarkdownParsedTypeCodeEscaping);
             });
    setLastRuleScanner(KLPMarkdownScanners::code_escaping);
    setLastRuleRunsScanner(KLPMarkdownScanners::code_escaping);
    markLastRuleLocal(); // as the enclosed rules: only its match, one character back
}

void RQMarkdownParser::addEscapingParsing() {
    add_rule(QStringLiteral(R"(\\.)"), RegularExpression::DotMatchesLineSeparators,
             [](const RQTextCheckingResult& match, MutableAttributedString& string) {
                 // A character beyond the first plane is two units: each gets
                 // its own escape, so that unescaping gives both back.
                 const Range found = match.range();
                 // The range leaves out the backslash, which stays in place to introduce the first
                 // code.
                 const Range escaped{found.location + 1, found.length - 1};
                 QStringList codes;
                 for (QChar c : QStringView(string.string()).mid(escaped.location, escaped.length))
                     codes << hex_code(c.unicode());
                 // "\*" becomes "\002a". A pair of units such as d83d and de00 becomes
                 // "\d83d\de00", where the joining backslash makes the second code a match of its
                 // own for unescaping.
                 string.replaceCharactersInRange(escaped, codes.join(u'\\'));
                 return result_of(KLPMarkdownParsedTypeEscaping);
             });
    markLastRuleLocal(); // as the enclosed rules: only its match, one character back
}

void RQMarkdownParser::addUnescapingParsing() {
    // This has to run before code is unescaped; otherwise a backslash and four hex digits written
    // inside code would be turned into a character.
    add_rule(QStringLiteral(R"(\\[0-9a-z]{4})"), RegularExpression::DotMatchesLineSeparators,
             [](const RQTextCheckingResult& match, MutableAttributedString& string) {
                 const Range found = match.range();
                 const QString character = stringWithHexaString(string.string(), found.location + 1);
                 // The expression lets through letters beyond "f", so "\zzzz" matches but has no
                 // code. The string is then left alone and the result is null.
                 if (character.isNull())
                     return std::shared_ptr<KLPMarkdownResult>();
                 string.replaceCharactersInRange(found, character);
                 return result_of(KLPMarkdownParsedTypeUnescaping);
             });
    markLastRuleLocal(); // as the enclosed rules: only its match, one character back
}

// MARK: Shared operations

QString RQMarkdownParser::stringWithHexaString(QStringView string, Index index) {
    // Four digits have to be left from the index on; whatever follows them is ignored. A failure
    // gives a null string, which callers tell apart with isNull().
    if (index < 0 || index + 4 > string.size())
        return {};
    char16_t code = 0;
    for (QChar c : string.mid(index, 4)) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        if (digit < 0)
            return {};
        // Each digit shifts the earlier ones up by four bits: "0041" runs through 0, 0, 4 and 65,
        // which is "A". Four digits reach at most ffff, so the unit can't overflow.
        code = char16_t(code * 16 + digit);
    }
    return QString(QChar(code));
}

void RQMarkdownParser::addAttributes(const QList<plat::AttributeDictionary>& attributes, Index index,
                                     MutableAttributedString& string, Range range) {
    if (attributes.isEmpty())
        return;
    // An index outside the list, negative or too large, takes the last entry. With the six header
    // entries, an index of 7 gives the 13 point font.
    const plat::AttributeDictionary& chosen =
        index >= 0 && index < attributes.size() ? attributes.at(index) : attributes.last();
    string.addAttributes(chosen, util_cap_range(string, range));
}

std::optional<QUrl> RQMarkdownParser::url_from_text(const QString& text, const plat::CharacterSet& allowed) {
    if (text.isEmpty())
        return std::nullopt;
    // The text is tried as written first, so an address that is already valid is not altered. Only
    // if strict parsing refuses it does the percent-escaped form get its turn: "page one" fails
    // for its space and is accepted as "page%20one".
    for (const QString& form : {text, plat::percent_encoded(text, allowed)}) {
        QUrl url(form, QUrl::StrictMode);
        if (url.isValid())
            return url;
    }
    return std::nullopt;
}
