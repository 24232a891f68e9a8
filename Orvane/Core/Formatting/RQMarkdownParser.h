#pragma once

#include "Orvane/Core/Formatting/RQBaseParser.h"

#include <QUrl>

#include <optional>

namespace plat {
class CharacterSet;
}

// Formatting steps that rules hand their work to: the text and the range of
// the part that concerns the step (and the lead's level, a link's address).
using RQFormattingBlock = std::function<void(plat::MutableAttributedString& string, plat::Range range)>;
using RQLeadFormattingBlock =
    std::function<void(plat::MutableAttributedString& string, plat::Range range, unsigned level)>;
using RQLinkFormattingBlock =
    std::function<void(plat::MutableAttributedString& string, plat::Range range, const QString& link)>;
// Formats a whole link match, its marks still there (`match` the match,
// `text` its text between them), the way dropping the marks and then the
// formatting block would; answers false, changing nothing, where it leaves
// the match to them.
using RQLinkInPlaceBlock = std::function<bool(plat::MutableAttributedString& string, plat::Range match,
                                              plat::Range text, const QString& link)>;

// The general Markdown parser: the rule machine with a library of ready-made
// rules. Each adder appends one rule; the order of the calls is the order
// the rules run in.
class RQMarkdownParser : public RQBaseParser {
public:
    // Fills the attribute sets below and sets defaultAttributes to the
    // 12-point system font.
    RQMarkdownParser();
    ~RQMarkdownParser() override;

    // Attributes a parser's blocks may use; no rule reads them.
    // Six: bold system fonts of 23, 21, 19, 17, 15 and 13 points.
    QList<plat::AttributeDictionary> headerAttributes() const { return m_headerAttributes; }
    void setHeaderAttributes(const QList<plat::AttributeDictionary>& a) { m_headerAttributes = a; }
    QList<plat::AttributeDictionary> listAttributes() const { return m_listAttributes; }
    void setListAttributes(const QList<plat::AttributeDictionary>& a) { m_listAttributes = a; }
    QList<plat::AttributeDictionary> quoteAttributes() const { return m_quoteAttributes; }
    void setQuoteAttributes(const QList<plat::AttributeDictionary>& a) { m_quoteAttributes = a; }
    plat::AttributeDictionary imageAttributes() const { return m_imageAttributes; }
    void setImageAttributes(const plat::AttributeDictionary& a) { m_imageAttributes = a; }
    plat::AttributeDictionary linkAttributes() const { return m_linkAttributes; }
    void setLinkAttributes(const plat::AttributeDictionary& a) { m_linkAttributes = a; }
    plat::AttributeDictionary monospaceAttributes() const { return m_monospaceAttributes; }
    void setMonospaceAttributes(const plat::AttributeDictionary& a) { m_monospaceAttributes = a; }
    plat::AttributeDictionary strongAttributes() const { return m_strongAttributes; }
    void setStrongAttributes(const plat::AttributeDictionary& a) { m_strongAttributes = a; }
    plat::AttributeDictionary emphasisAttributes() const { return m_emphasisAttributes; }
    void setEmphasisAttributes(const plat::AttributeDictionary& a) { m_emphasisAttributes = a; }
    bool skipLinkAttribute() const { return m_skipLinkAttribute; }
    void setSkipLinkAttribute(bool skip) { m_skipLinkAttribute = skip; }

    // --- Lead rules (lines option) ---
    // `pattern` holds one "%@", replaced by `maxLevel` (by nothing for 0, so
    // any number of lead characters). Group 1 is the lead, group 2 the text;
    // the level is group 1's length. The text block (optional) runs on group
    // 2, then the lead block (required) on group 1 up to group 2.
    void addLeadParsingWithPattern(const QString& pattern, unsigned maxLevel, unsigned md_parsed_type,
                                   RQLeadFormattingBlock leadFormattingBlock,
                                   RQLeadFormattingBlock formattingBlock);
    void addHeaderParsingWithMaxLevel(unsigned maxLevel, RQLeadFormattingBlock leadFormattingBlock,
                                      RQLeadFormattingBlock textFormattingBlock);
    void addShortHeaderParsingWithMaxLevel(unsigned maxLevel, RQLeadFormattingBlock leadFormattingBlock,
                                           RQLeadFormattingBlock textFormattingBlock);
    void addListParsingWithMaxLevel(unsigned maxLevel, RQLeadFormattingBlock leadFormattingBlock,
                                    RQLeadFormattingBlock textFormattingBlock);
    void addShortListParsingWithMaxLevel(unsigned maxLevel, RQLeadFormattingBlock leadFormattingBlock,
                                         RQLeadFormattingBlock textFormattingBlock);
    void addQuoteParsingWithMaxLevel(unsigned maxLevel, RQLeadFormattingBlock leadFormattingBlock,
                                     RQLeadFormattingBlock textFormattingBlock);
    void addShortQuoteParsingWithMaxLevel(unsigned maxLevel, RQLeadFormattingBlock leadFormattingBlock,
                                          RQLeadFormattingBlock textFormattingBlock);

    // --- Enclosed rules (no options) ---
    // Group 1 opens, group 2 is the text, group 3 closes: the action deletes
    // group 3, formats group 2, then deletes group 1.
    void addEnclosedParsingWithPattern(const QString& pattern, unsigned md_parsed_type,
                                       RQFormattingBlock formattingBlock);
    void addMonospacedParsingWithFormattingBlock(RQFormattingBlock formattingBlock);
    void addStrongParsingWithFormattingBlock(RQFormattingBlock formattingBlock);
    void addEmphasisParsingWithFormattingBlock(RQFormattingBlock formattingBlock);
    // Code escaped by addCodeEscapingParsing, turned back into characters
    // before the block formats it.
    void addCodeUnescapingParsingWithFormattingBlock(RQFormattingBlock formattingBlock);

    // --- Images and links (dot-all option) ---
    // An image the platform knows by the address becomes an attachment
    // showing it; any other becomes its alternative text.
    void addImageParsingWithImageFormattingBlock(RQFormattingBlock imageFormattingBlock,
                                                 RQFormattingBlock alternativeTextFormattingBlock);
    // Leaves the alternative text and hands over the address.
    void addImageParsingWithLinkFormattingBlock(RQLinkFormattingBlock formattingBlock);
    // Leaves the link text carrying the address as its link attribute.
    void addLinkParsingWithFormattingBlock(RQFormattingBlock formattingBlock);
    // Leaves the link text and hands over the address.
    void addLinkParsingWithLinkFormattingBlock(RQLinkFormattingBlock formattingBlock);
    // The same, where `inPlaceBlock` may first format a match in one go.
    void addLinkParsingWithLinkFormattingBlock_inPlaceBlock(RQLinkFormattingBlock formattingBlock,
                                                            RQLinkInPlaceBlock inPlaceBlock);

    // --- Links found by the platform's link detector ---
    void addLinkDetectionWithFormattingBlock(RQFormattingBlock formattingBlock);
    void addLinkDetectionWithLinkFormattingBlock(RQLinkFormattingBlock formattingBlock);

    // --- Escaping (dot-all option) ---
    // Code between backquotes (not escaped by a backslash) becomes the
    // four-digit hexadecimal codes of its UTF-16 units.
    void addCodeEscapingParsing();
    // A character after a backslash becomes its code; the backslash stays.
    void addEscapingParsing();
    // A backslash and four digits become the character of that code.
    void addUnescapingParsing();

    // The one-character string whose UTF-16 code is the four hexadecimal
    // digits at `index`; a null string when there are no four such digits.
    static QString stringWithHexaString(QStringView string, plat::Index index);
    // Adds the dictionary at `index` (the last one past the end; nothing for
    // an empty list) to `range`.
    static void addAttributes(const QList<plat::AttributeDictionary>& attributes, plat::Index index,
                              plat::MutableAttributedString& string, plat::Range range);
    // The address written in a text: the text as it stands when it is a valid
    // address, else the text with every character outside `allowed`
    // percent-encoded as UTF-8; nothing when neither is valid.
    static std::optional<QUrl> url_from_text(const QString& text, const plat::CharacterSet& allowed);

protected:
    // Appends a rule of the parser's own pattern; a pattern that does not
    // compile is a fault of the code (logged, asserted).
    void add_rule(const QString& pattern, plat::RegularExpression::Options options, RQParsingBlock block);

private:
    QList<plat::AttributeDictionary> m_headerAttributes;
    QList<plat::AttributeDictionary> m_listAttributes;
    QList<plat::AttributeDictionary> m_quoteAttributes;
    plat::AttributeDictionary m_imageAttributes;
    plat::AttributeDictionary m_linkAttributes;
    plat::AttributeDictionary m_monospaceAttributes;
    plat::AttributeDictionary m_strongAttributes;
    plat::AttributeDictionary m_emphasisAttributes;
    bool m_skipLinkAttribute = false;
};
