#pragma once

#include "Orvane/Core/Formatting/RQMarkdownParser.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Text/Color.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace plat {
class AttributedString;
class FileWrapper;
} // namespace plat

class KLPFontConversions;
class KLPHeadingAttributesMaker;
class KLPOrvaneEngineConfiguration;
class QUrl;
class KLPTextViewProtocol;

// The framework's Markdown rule set: turns Markdown typed or pasted into a
// note into the note's own formatting, in place. Headings, list marks,
// quotes, emphasis marks, fenced code, pipe tables, links and "assets/"
// references become heading runs, list lines, quote and code-block lines,
// bold/italic/struck/inline-code runs, table attachments, link attributes
// and attachments.
//
// Two flavours, fixed by create_parsers: the editing parser (what the user
// types, one line at a time) and the standard parser (pasted and imported
// Markdown, whole texts). They differ in the list rules and in underlined
// headings, which only the standard parser knows.
//
// The caller sets typing_attributes, text_view and assets_file_wrapper before
// every pass; the rules read them while they run. Each property is read and
// written whole from any thread.
class KLPMarkdownIntergatedParser : public RQMarkdownParser {
public:
    KLPMarkdownIntergatedParser();
    ~KLPMarkdownIntergatedParser() override;

    // Appends the rule list; `editing` 1 for the editing parser, 0 for the
    // standard parser. Called once, right after creation.
    void create_parsers(bool editing);

    // The plain body attributes of the text being parsed; list, quote and
    // code-block lines are built on them.
    plat::ValueMap typing_attributes() const;
    void setTyping_attributes(const plat::ValueMap& attributes);
    // The view being parsed (held weakly): heading attributes and the inline
    // code colour come from its content controller's configuration.
    std::shared_ptr<KLPTextViewProtocol> text_view() const;
    void setText_view(const std::weak_ptr<KLPTextViewProtocol>& text_view);
    // A folder whose children "assets/<name>" links and images name (held
    // weakly); without one such addresses are plain links.
    std::shared_ptr<plat::FileWrapper> assets_file_wrapper() const;
    void setAssets_file_wrapper(const std::weak_ptr<plat::FileWrapper>& wrapper);

    // True when no heading lies in the range: lists are never built inside one.
    static bool can_list(const plat::AttributedString& string, plat::Range range);
    // True when the range is not a tag: emphasis marks inside "#tags" stay.
    static bool can_emphasise(const plat::AttributedString& string, plat::Range range);

    // Formats one enclosed run of a match whose groups are the opening mark,
    // the text and the closing mark: the text by `md_key` (md_strong,
    // md_emph, md_strike, md_code_word), then both marks go. A text that is
    // blank, or that spans an empty line, is left with its marks. Always
    // answers a new result; the caller tells from the text whether it changed.
    static std::shared_ptr<KLPMarkdownResult> enclosed_word(const RQTextCheckingResult& match,
                                                            plat::MutableAttributedString& string,
                                                            KLPTextViewProtocol* text_view,
                                                            const QString& md_key);
    // The same with the inline code colour given, and the font conversions
    // of the pass.
    static std::shared_ptr<KLPMarkdownResult>
    enclosed_word(const RQTextCheckingResult& match, plat::MutableAttributedString& string,
                  const plat::Color& code_color, const QString& md_key, KLPFontConversions* conversions);
    // Turns one pipe-table match into a table attachment. Runs the pass has
    // already formatted inside the rows come out wrapped in the matching
    // inline tags (strong, i, strike, the inline-code div).
    static void parse_table(KLPMarkdownIntergatedParser& parser, const RQTextCheckingResult& match,
                            plat::MutableAttributedString& string);

protected:
    void passWillBegin() override;

private:
    void add_heading_rules(bool editing);
    void add_list_rules(bool editing);
    void add_link_rules(bool editing);
    // Whether the view being parsed has its caret (an empty selection) at
    // the end of `address` or after it in the same word of `string`.
    bool caret_ends_word_of(const plat::AttributedString& string, plat::Range address) const;
    void add_enclosed_rules();
    void add_block_rules(bool editing);
    void add_escaping_rule();
    void add_unescaping_rule();
    // A list rule's item: the text becomes a list line, when it may be
    // listed, and then its lead (the mark and the blanks after it) goes, in
    // the same edit, unless it lies in a heading. Answers whether the text
    // changed.
    bool list_text(plat::MutableAttributedString& string, plat::Range lead, plat::Range range,
                   unsigned list_type, unsigned level, bool editing) const;
    // The attachment text of an "assets/<name>" address, when the assets
    // folder holds that child and an attachment can be made of it.
    std::optional<plat::AttributedString> assets_attachment(const QString& address) const;
    plat::ValueMap heading_attributes(unsigned outline_type) const;
    // The inline code colour of the view's configuration.
    const plat::Color& code_color() const;
    // The range of a link's text; a link without text gets its address as
    // its text.
    plat::Range link_text(plat::MutableAttributedString& string, plat::Range range,
                          const QString& address) const;
    // Sets the link over `range`; a range that already holds a link keeps it.
    void link(plat::MutableAttributedString& string, plat::Range range, const QUrl& url) const;
    // `text` put into the text as characters only: where the parser reads
    // escapes, its marks go in escaped, so that later rules leave them be.
    QString as_text(const QString& text) const;
    // The quote line of a quote rule's text, its marks and the white space
    // after them (`lead`, in front of it) gone; a quoted "#" line becomes a
    // heading inside the quote.
    void quote_text(plat::MutableAttributedString& string, plat::Range lead, plat::Range range,
                    unsigned level, bool editing) const;

    // Whether this parser reads backslash escapes (the standard parser).
    bool m_escapes = false;
    // The configuration's looks over one pass (it reads them for every
    // heading and inline code, and they cost far more than the rest of the
    // action): each level's heading attributes, the inline code colour.
    mutable std::map<unsigned, std::unique_ptr<KLPHeadingAttributesMaker>> m_heading_styles;
    mutable std::optional<plat::Color> m_code_color;
    // Each list type's line attributes over one pass, shared by its lines,
    // and the same with room for a line's symbol.
    mutable std::map<unsigned, std::pair<plat::ValueMap, plat::ValueMap>> m_list_line_attributes;
    // The quote lines' attributes over one pass, shared alike.
    mutable std::optional<plat::ValueMap> m_quote_line_attributes;
    // The code blocks' attributes over one pass, shared alike.
    mutable std::optional<plat::ValueMap> m_code_block_attributes;
    std::unique_ptr<KLPFontConversions> m_font_conversions;
    mutable std::mutex m_mutex;
    plat::ValueMap m_typing_attributes;
    std::weak_ptr<KLPTextViewProtocol> m_text_view;
    std::weak_ptr<plat::FileWrapper> m_assets_file_wrapper;
};
