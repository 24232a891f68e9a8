#include "Orvane/Core/Formatting/KLPMarkdownIntergatedParser.h"

#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Formatting/KLPBlockQuoteHelper.h"
#include "Orvane/Core/Formatting/KLPCodeBlockHelper.h"
#include "Orvane/Core/Formatting/KLPEmphasisHelper.h"
#include "Orvane/Core/Formatting/KLPHeadingHelper.h"
#include "Orvane/Core/Formatting/KLPListHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownPatterns.h"
#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Themes/KLPOrvaneEngine.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/FileUtilities.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/ImageCatalog.h"
#include "Platform/Text/MutableAttributedString.h"

#include <algorithm>
#include <cassert>

using plat::Index;
using plat::MutableAttributedString;
using plat::Range;
using plat::RegularExpression;

namespace {

constexpr RegularExpression::Options kLines = RegularExpression::AnchorsMatchLines;
constexpr RegularExpression::Options kDotAll = RegularExpression::DotMatchesLineSeparators;

std::shared_ptr<KLPMarkdownResult> result_of(unsigned type) {
    return std::make_shared<KLPMarkdownResult>(type);
}

QString text_of(const plat::AttributedString& string, Range range) {
    return string.string().mid(range.location, range.length);
}

// Link and image addresses: the text as written, else percent-encoded with
// the characters allowed in a host kept.
std::optional<QUrl> address_url(const QString& address) {
    static const plat::CharacterSet allowed = plat::CharacterSet::url_host_allowed();
    return RQMarkdownParser::url_from_text(address, allowed);
}

// The configuration of the view's content controller; the default one
// without a view or a configuration (whole texts formatted without an editor).
std::shared_ptr<KLPOrvaneEngineConfiguration> configuration_of(KLPTextViewProtocol* text_view) {
    if (text_view)
        if (const std::shared_ptr<KLPContentViewControllerProtocol> controller =
                text_view->content_controller())
            if (std::shared_ptr<KLPOrvaneEngineConfiguration> configuration =
                    controller->orvane_configuration())
                return configuration;
    return KLPOrvaneEngineConfiguration::default_configuration();
}

// The item body of the standard parser's list rules: the text runs on over
// following lines until a line that starts another block (a backquote, ">",
// a list mark, a box, a number and point, "#", white space, an empty line)
// or the end of the text.
const QString kStandardItemBody = QStringLiteral("\\s+((.|\n)+?)");
const QString kStandardItemEnd = QStringLiteral(
    R"((?=((^`)|(^>)|(^[ \t]*([+|*|-]{1})|(^[ \t]*\[[ |x]{0,1}\]{1})|(^[ \t]*\d+\.))|(^#)|(^[ \t]+)|(^\n)|(\z))))");

// A table line split into its cells. The bars at the two ends delimit the
// row; they open and close no cell of their own.
QStringList table_cells(QString line) {
    line = util_trim(line);
    if (line.startsWith(u'|'))
        line.remove(0, 1);
    if (line.endsWith(u'|'))
        line.chop(1);
    QStringList cells;
    for (const QString& piece : line.split(u'|'))
        cells << util_trim(piece);
    return cells;
}

QString wrap_for_table(unsigned kind, const QString& text) {
    switch (kind) {
    case KLPMarkdownParsedTypeStrong:
        return QStringLiteral("<strong>%1</strong>").arg(text);
    case KLPMarkdownParsedTypeEmphasis:
        return QStringLiteral("<i>%1</i>").arg(text);
    case KLPMarkdownParsedTypeStrikethrough:
        return QStringLiteral("<strike>%1</strike>").arg(text);
    case KLPMarkdownParsedTypeInlineCode:
        return QStringLiteral("<div style=\"background-color:lightgray\" >%1</div>").arg(text);
    default:
        return text;
    }
}

// Spaces and tabs that end the lines of a pasted item or quote: Markdown's
// hard line-break marks ("text  \n"), not text. Answers the range shortened
// by what went.
Range drop_trailing_blanks(MutableAttributedString& string, Range range) {
    for (Index end = range.max(); end > range.location;) {
        Index line_end = end;
        if (string.string().at(end - 1) == u'\n')
            --line_end;
        Index blank = line_end;
        while (blank > range.location &&
               (string.string().at(blank - 1) == u' ' || string.string().at(blank - 1) == u'\t'))
            --blank;
        if (blank < line_end) {
            string.deleteCharactersInRange({blank, line_end - blank});
            range.length -= line_end - blank;
        }
        end = blank;
        while (end > range.location && string.string().at(end - 1) != u'\n')
            --end;
    }
    return range;
}

} // namespace

KLPMarkdownIntergatedParser::KLPMarkdownIntergatedParser() = default;
KLPMarkdownIntergatedParser::~KLPMarkdownIntergatedParser() = default;

plat::ValueMap KLPMarkdownIntergatedParser::typing_attributes() const {
    std::lock_guard lock(m_mutex);
    return m_typing_attributes;
}

void KLPMarkdownIntergatedParser::setTyping_attributes(const plat::ValueMap& attributes) {
    std::lock_guard lock(m_mutex);
    m_typing_attributes = attributes;
}

std::shared_ptr<KLPTextViewProtocol> KLPMarkdownIntergatedParser::text_view() const {
    std::lock_guard lock(m_mutex);
    return m_text_view.lock();
}

void KLPMarkdownIntergatedParser::setText_view(const std::weak_ptr<KLPTextViewProtocol>& text_view) {
    std::lock_guard lock(m_mutex);
    m_text_view = text_view;
}

std::shared_ptr<plat::FileWrapper> KLPMarkdownIntergatedParser::assets_file_wrapper() const {
    std::lock_guard lock(m_mutex);
    return m_assets_file_wrapper.lock();
}

void KLPMarkdownIntergatedParser::setAssets_file_wrapper(const std::weak_ptr<plat::FileWrapper>& wrapper) {
    std::lock_guard lock(m_mutex);
    m_assets_file_wrapper = wrapper;
}

bool KLPMarkdownIntergatedParser::can_list(const plat::AttributedString& string, Range range) {
    return !KLPHeadingHelper::is_heading(string, range);
}

bool KLPMarkdownIntergatedParser::can_emphasise(const plat::AttributedString& string, Range range) {
    return !KLPTagHelper::is_tag(string, range);
}

void KLPMarkdownIntergatedParser::create_parsers(bool editing) {
    // The order is part of the behaviour: each rule sees the text as the
    // rules before it left it.
    add_heading_rules(editing);
    add_list_rules(editing);
    // Quotes, any number of ">".
    addQuoteParsingWithMaxLevel(
        0,
        [](MutableAttributedString& string, Range range, unsigned) { string.deleteCharactersInRange(range); },
        [this, editing](MutableAttributedString& string, Range range, unsigned level) {
            if (!editing)
                range = drop_trailing_blanks(string, range);
            string.replaceCharactersInRange(range, KLPBlockQuoteHelper::util_create_markdown_quote(
                                                       string, int(level), typing_attributes(), range));
        });
    add_link_rules();
    add_enclosed_rules();
    add_block_rules();
}

plat::ValueMap KLPMarkdownIntergatedParser::heading_attributes(unsigned outline_type) const {
    const std::shared_ptr<KLPOutlineObject> heading =
        KLPHeadingHelper::heading_for_outline_type(outline_type);
    const std::shared_ptr<KLPTextViewProtocol> view = text_view();
    return KLPHeadingHelper::heading_attributes_orvane_configuration(*heading, configuration_of(view.get()));
}

void KLPMarkdownIntergatedParser::add_heading_rules(bool editing) {
    // "#" headings: the marks and any closing marks go; seven or more "#"
    // make a level-1 heading.
    add_rule(QStringLiteral("^\n?"
                            "?((#{1,}?[ \t]+)(.+))\n?"
                            "?$"),
             kLines, [this](const RQTextCheckingResult& match, MutableAttributedString& string) {
                 const Range whole = match.rangeAtIndex(1);
                 const auto level = unsigned(util_trim(text_of(string, match.rangeAtIndex(2))).count(u'#'));
                 const unsigned outline_type = level >= 2 && level <= 6 ? 9 + level : 10;
                 QString title = util_trim(text_of(string, match.rangeAtIndex(3)));
                 while (title.endsWith(u'#'))
                     title.chop(1);
                 title = util_trim(title);
                 string.replaceCharactersInRange(
                     whole, plat::AttributedString(title, heading_attributes(outline_type)));
                 return result_of(KLPMarkdownParsedTypeHeading);
             });
    if (editing)
        return;
    // A line underlined with "=" or "-": a level-1 heading over a rule.
    add_rule(QStringLiteral("^(.+)\n((-|=){2,})\n?$"), kLines,
             [this](const RQTextCheckingResult& match, MutableAttributedString& string) {
                 string.replaceCharactersInRange(match.rangeAtIndex(2),
                                                 KLPTextAttachmentHelper::attributedStringLine({}));
                 string.setAttributes(heading_attributes(10), match.rangeAtIndex(1));
                 return result_of(KLPMarkdownParsedTypeUnderlinedHeading);
             });
}

void KLPMarkdownIntergatedParser::list_text(MutableAttributedString& string, Range range, unsigned list_type,
                                            unsigned level, bool editing) const {
    if (!can_list(string, range))
        return;
    // While typing, a trailing space is where the next word begins.
    if (!editing)
        range = drop_trailing_blanks(string, range);
    string.replaceCharactersInRange(
        range, KLPListHelper::util_create_markdown_list(string, list_type, int(level), typing_attributes(),
                                                        editing, range));
}

void KLPMarkdownIntergatedParser::add_list_rules(bool editing) {
    // Horizontal rules first: "***" and "- - -" are no list lines.
    add_rule(QStringLiteral("^(( ?(-|\\*|_)[ \t]*){3,}+[ \t]*)$"), kLines,
             [](const RQTextCheckingResult& match, MutableAttributedString& string) {
                 string.replaceCharactersInRange(match.rangeAtIndex(1),
                                                 KLPTextAttachmentHelper::attributedStringLine({}));
                 return result_of(KLPMarkdownParsedTypeHorizontalRule);
             });

    const RQLeadFormattingBlock drop_lead = [](MutableAttributedString& string, Range range, unsigned) {
        if (can_list(string, range))
            string.deleteCharactersInRange(range);
    };
    const auto text_of_type = [this, editing](unsigned list_type) -> RQLeadFormattingBlock {
        return [this, editing, list_type](MutableAttributedString& string, Range range, unsigned level) {
            list_text(string, range, list_type, level, editing);
        };
    };
    if (editing) {
        // While typing, "- " and "+ " (and an indented "*") start a checkbox
        // line; only a "*" at the very start of the line starts a bullet.
        addLeadParsingWithPattern(
            QStringLiteral(R"(^([ \t]*[\*\+\-]{1})\s+(.+)$)"), 0, KLPMarkdownParsedTypeList, drop_lead,
            [this](MutableAttributedString& string, Range range, unsigned level) {
                const Index line_start = util_str_line_range(string.string(), range).location;
                const bool star = string.string().at(line_start) == u'*';
                list_text(string, range, star ? KLPListTypeUnordered : KLPListTypeCheckbox, level, true);
            });
        addLeadParsingWithPattern(QStringLiteral(R"(^([ \t]*\d+)\.\s+(.+)$)"), 0, KLPMarkdownParsedTypeList,
                                  drop_lead, text_of_type(KLPListTypeOrdered));
        addLeadParsingWithPattern(QStringLiteral(R"(^([ \t]*\[[ |x]{0,1}\]{1})\s+(.+)$)"), 0,
                                  KLPMarkdownParsedTypeList, drop_lead, text_of_type(KLPListTypeCheckbox));
        return;
    }
    const auto item = [](const QString& lead) { return lead + kStandardItemBody + kStandardItemEnd; };
    // The bullet marks are "+", "*" and "-"; a line that begins with a bar
    // is a table row, never a bullet.
    addLeadParsingWithPattern(item(QStringLiteral(R"(^([ \t]*[+*-]{1}))")), 0, KLPMarkdownParsedTypeList,
                              drop_lead, text_of_type(KLPListTypeUnordered));
    addLeadParsingWithPattern(item(QStringLiteral(R"(^([ \t]*\[[ |x]{0,1}\]{1}))")), 0,
                              KLPMarkdownParsedTypeList, drop_lead, text_of_type(KLPListTypeCheckbox));
    addLeadParsingWithPattern(item(QStringLiteral(R"(^([ \t]*\d+)\.)")), 0, KLPMarkdownParsedTypeList,
                              drop_lead, text_of_type(KLPListTypeOrdered));
}

std::optional<plat::AttributedString>
KLPMarkdownIntergatedParser::assets_attachment(const QString& address) const {
    static const QString prefix = QStringLiteral("assets/");
    if (!address.startsWith(prefix))
        return std::nullopt;
    const std::shared_ptr<plat::FileWrapper> assets = assets_file_wrapper();
    if (!assets)
        return std::nullopt;
    // Only a child the folder itself holds under exactly that name: the
    // address never becomes a path of its own.
    const std::shared_ptr<plat::FileWrapper> child =
        assets->file_wrappers().value(address.mid(prefix.size()));
    if (!child)
        return std::nullopt;
    const QString path = util_url_for_filewrapper(*child);
    if (path.isEmpty())
        return std::nullopt;
    plat::Error error;
    plat::AttributedString attachment =
        KLPTextAttachmentHelper::attributedString({QUrl::fromLocalFile(path)}, typing_attributes(), &error);
    if (attachment.length() == 0)
        return std::nullopt;
    return attachment;
}

void KLPMarkdownIntergatedParser::add_link_rules() {
    addImageParsingWithLinkFormattingBlock(
        [this](MutableAttributedString& string, Range range, const QString& address) {
            if (plat::ImageCatalog::shared().image_named(address)) {
                plat::Error error;
                const plat::AttributedString image =
                    KLPTextAttachmentHelper::attributedString_paths({address}, typing_attributes(), &error);
                if (image.length() > 0)
                    string.replaceCharactersInRange(range, image);
                return;
            }
            if (const std::optional<plat::AttributedString> attachment = assets_attachment(address)) {
                string.replaceCharactersInRange(range, *attachment);
                return;
            }
            const std::optional<QUrl> url = address_url(address);
            if (url && !url->scheme().isEmpty())
                string.addAttribute(plat::AttributeKey::Link, plat::url_value(*url), range);
        });
    addLinkParsingWithLinkFormattingBlock(
        [this](MutableAttributedString& string, Range range, const QString& address) {
            if (const std::optional<plat::AttributedString> attachment = assets_attachment(address)) {
                string.replaceCharactersInRange(range, *attachment);
                return;
            }
            if (const std::optional<QUrl> url = address_url(address))
                string.addAttribute(plat::AttributeKey::Link, plat::url_value(*url), range);
        });
    // Bare addresses. A link that is already there is no new find: typing
    // on a line that holds one must not make an empty undo step each time.
    addParsingRuleWithLinkDetector([](const RQTextCheckingResult& match,
                                      MutableAttributedString& string) -> std::shared_ptr<KLPMarkdownResult> {
        if (!KLPOrvaneEngine::shared().automatic_link_detection())
            return nullptr;
        const Range range = match.range();
        if (util_has_attributes(string, {plat::AttributeKey::Link}, range))
            return nullptr;
        const std::optional<QUrl> url = address_url(match.link);
        if (!url)
            return nullptr;
        string.addAttribute(plat::AttributeKey::Link, plat::url_value(*url), range);
        return result_of(KLPMarkdownParsedTypeLink);
    });
}

std::shared_ptr<KLPMarkdownResult>
KLPMarkdownIntergatedParser::enclosed_word(const RQTextCheckingResult& match, MutableAttributedString& string,
                                           KLPTextViewProtocol* text_view, const QString& md_key) {
    auto result = std::make_shared<KLPMarkdownResult>();
    const Range open = match.rangeAtIndex(1);
    const Range text = match.rangeAtIndex(2);
    const Range close = match.rangeAtIndex(3);
    const QString trimmed = util_trim(text_of(string, text));
    if (trimmed.isEmpty())
        return result;
    for (const QString& line : trimmed.split(u'\n'))
        if (util_trim(line).isEmpty())
            return result;

    if (md_key == md_strong)
        KLPEmphasisHelper::util_emphasis_bold_range(string, text);
    else if (md_key == md_emph)
        KLPEmphasisHelper::util_emphasis_italic_range(string, text);
    else if (md_key == md_strike)
        KLPEmphasisHelper::util_emphasis_strike_range(string, text);
    else if (md_key == md_code_word)
        KLPEmphasisHelper::util_emphasis_code_word_color(
            string, configuration_of(text_view)->code_block_color(), text);
    string.deleteCharactersInRange(open);
    string.deleteCharactersInRange({close.location - open.length, close.length});
    return result;
}

void KLPMarkdownIntergatedParser::add_enclosed_rules() {
    // A run formatted with its marks gone yields a result of `kind`; a run
    // left alone yields none, so a pass that changed nothing records nothing.
    const auto enclosed = [this](const QString& md_key, unsigned kind, bool check_tag) -> RQParsingBlock {
        return [this, md_key, kind,
                check_tag](const RQTextCheckingResult& match,
                           MutableAttributedString& string) -> std::shared_ptr<KLPMarkdownResult> {
            if (check_tag && !can_emphasise(string, match.range()))
                return nullptr;
            const Index before = string.length();
            const std::shared_ptr<KLPMarkdownResult> result =
                enclosed_word(match, string, text_view().get(), md_key);
            if (string.length() == before)
                return nullptr;
            result->setMd_parsed_type(kind);
            return result;
        };
    };
    add_rule(QStringLiteral(R"((\*\*|__)(.+?)(\1))"), kLines,
             enclosed(md_strong, KLPMarkdownParsedTypeStrong, true));
    const RQParsingBlock emphasis = enclosed(md_emph, KLPMarkdownParsedTypeEmphasis, true);
    add_rule(QStringLiteral(R"((\*|_)(.+?)(\1))"), kLines,
             [emphasis](const RQTextCheckingResult& match,
                        MutableAttributedString& string) -> std::shared_ptr<KLPMarkdownResult> {
                 const QString found = text_of(string, match.range());
                 if (found.startsWith(QStringLiteral("**")) || found.startsWith(QStringLiteral("__")))
                     return nullptr;
                 return emphasis(match, string);
             });
    add_rule(QStringLiteral(R"((~~)(.+?)(~~))"), kLines | kDotAll,
             enclosed(md_strike, KLPMarkdownParsedTypeStrikethrough, true));
    // Inline code is code even inside a tag.
    add_rule(QStringLiteral(R"([^`]??(`{1,2})([^\n\r`]+)(\1)[^`]??)"), kLines | kDotAll,
             enclosed(md_code_word, KLPMarkdownParsedTypeInlineCode, false));
}

void KLPMarkdownIntergatedParser::add_block_rules() {
    // A fenced code block on one match. The expression may take in the
    // character before the opening fence or after the closing one: only the
    // fences and what lies between them become the block, so the line before
    // keeps its end. The line breaks that end the two fence lines belong to
    // the fences: the block neither begins with an empty code line nor leaves
    // an empty line behind it.
    add_rule(QStringLiteral(R"([^`]??(`{3})([^`]+)(\1)[^`]??)"), kLines | kDotAll,
             [this](const RQTextCheckingResult& match, MutableAttributedString& string) {
                 const QString& text = string.string();
                 Range code = match.rangeAtIndex(2);
                 if (text.at(code.location) == u'\n' && code.length > 1) {
                     ++code.location;
                     --code.length;
                 }
                 const Range close = match.rangeAtIndex(3);
                 Range replaced{match.rangeAtIndex(1).location, close.max() - match.rangeAtIndex(1).location};
                 if (text.at(close.location - 1) == u'\n' && close.max() < text.size() &&
                     text.at(close.max()) == u'\n')
                     ++replaced.length;
                 string.replaceCharactersInRange(
                     replaced,
                     KLPCodeBlockHelper::util_create_markdown_code_block(string, typing_attributes(), code));
                 return result_of(KLPMarkdownParsedTypeCodeBlock);
             });
    add_rule(KLPMarkdownPatterns::table(), kLines,
             [this](const RQTextCheckingResult& match, MutableAttributedString& string) {
                 parse_table(*this, match, string);
                 return result_of(KLPMarkdownParsedTypeTable);
             });
    // The opening fence of a code block being typed.
    add_rule(QStringLiteral("(```)"), kLines | kDotAll,
             [this](const RQTextCheckingResult& match, MutableAttributedString& string) {
                 const Range fence = match.rangeAtIndex(1);
                 string.replaceCharactersInRange(fence,
                                                 KLPCodeBlockHelper::util_create_markdown_code_block_instant(
                                                     string, typing_attributes(), fence));
                 return result_of(KLPMarkdownParsedTypeCodeBlock);
             });
}

void KLPMarkdownIntergatedParser::parse_table(KLPMarkdownIntergatedParser& parser,
                                              const RQTextCheckingResult& match,
                                              MutableAttributedString& string) {
    const Range found = match.range();
    KLPMarkdownResultList inside;
    for (const std::shared_ptr<KLPMarkdownResult>& result : parser.klp_current_results())
        if (found.contains(result->match_range()))
            inside.append(result);
    std::sort(inside.begin(), inside.end(), [](const auto& a, const auto& b) {
        return a->match_range().location < b->match_range().location;
    });

    plat::ValueList headers;
    plat::ValueList rows;
    int number = 0;
    for (const Range line : util_line_ranges(string.string(), found)) {
        ++number;
        const QString text = text_of(string, line);
        if (number == 1) {
            for (const QString& cell : table_cells(text))
                headers << plat::Value(cell);
            continue;
        }
        if (number == 2)
            continue;
        QString copy = text;
        for (const std::shared_ptr<KLPMarkdownResult>& result : inside) {
            const Range run = result->match_range();
            if (!line.contains(run))
                continue;
            // White space at the run's ends (the inline-code rule takes in the
            // character before its marks) stays outside the tags.
            const QString found_text = text_of(string, run);
            const Index lead =
                util_trim_start_charset(found_text, plat::CharacterSet::whitespace_and_newline());
            const Index trail =
                util_trim_end_charset(found_text, plat::CharacterSet::whitespace_and_newline());
            if (lead + trail >= run.length)
                continue;
            const Index at = run.location + lead - line.location + (copy.size() - text.size());
            const Index length = run.length - lead - trail;
            copy.replace(at, length, wrap_for_table(result->md_parsed_type(), copy.mid(at, length)));
        }
        plat::ValueList cells;
        for (const QString& cell : table_cells(copy))
            cells << plat::Value(cell);
        rows << plat::Value(cells);
    }

    auto table = std::make_shared<KLPSimpleTableViewTextAttachment>();
    table->populate_josn({{QStringLiteral("headers"), headers}, {QStringLiteral("rows"), rows}});
    string.replaceCharactersInRange(found, plat::AttributedString::attributedStringWithAttachment(table));
}
