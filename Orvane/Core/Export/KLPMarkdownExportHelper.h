#pragma once

#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"

#include <QUrl>

#include <vector>

namespace plat {
class AttributedString;
class MutableAttributedString;
} // namespace plat
class KLPNoteTextAttachment;
class KLPSimpleTableViewTextAttachment;

// Turns a note's formatted text back into Markdown source: the formatting
// the Markdown engine lays on the text while the user types (headings,
// quotes, code blocks, lists with their symbols, bold, italic,
// strikethrough, inline code, links, rules, nested notes, tables) becomes
// the marks it was typed with. Stateless.
//
// Nothing is read from the network or the disk: whether a link shows a
// picture is decided from its address alone. Characters the text shows that
// Markdown would read as marks ("*", "_", "`", "[", "]", a "!" before a
// link, line-start "#", ">", "-", "+", "1.", a "<" that would open HTML)
// are written with a backslash, except in code.
class KLPMarkdownExportHelper {
public:
    // An attributed text whose characters are the Markdown source of `text`;
    // callers take its plain characters. Attachments no rule handles
    // (pictures, files, charts, formulas, web code blocks, link previews)
    // stay as object-replacement characters.
    //
    // Long texts are written part by part, cut after blank lines where no
    // rule's range crosses, and within a part the text the walk is done with
    // is set aside every `part_length` characters, so that the time grows
    // with the length rather than its square, blank lines or not.
    // `part_length` is how long a part grows before the next cut is looked
    // for (plat::NotFound writes the text in one piece and sets nothing
    // aside). The Markdown is the same either way.
    static plat::AttributedString util_markdown_from_attributed_string(const plat::AttributedString& text,
                                                                       plat::Index part_length = 8192);
    // Where that export cuts `text`: the end of each part, the last one the
    // text's length.
    static std::vector<plat::Index> util_markdown_part_ends(const plat::AttributedString& text,
                                                            plat::Index part_length);

    // The rules, each changing `basic` in place; `range` is the longest range
    // of the attribute the rule stands for. Marks they write carry no
    // attributes.

    // "custom_heading" (its dictionary, "outline_type" 10 to 15 for levels 1
    // to 6): the attribute goes; 1 to 6 "#" and a space go before the range.
    static void heading_md(plat::Range range, const plat::Value& heading_attributes,
                           plat::MutableAttributedString& basic);
    // Each line becomes "> " + the line without its leading tab + "  \n"
    // (a last line without a line end gets none). The quote's own face (the
    // traits of the tab that starts its line) is not emphasis; bold and
    // italic beyond it are written.
    static void quote_md(plat::Range range, const plat::Value& paragraph,
                         plat::MutableAttributedString& basic);
    // "```\n", the lines (plain, each without one leading tab), "```". The
    // closing fence always stands on a line of its own: a line end goes
    // before it when the block's last line has none, and after it when the
    // block ended with one or text other than a line end follows. A line end
    // that ends the text right after a block without one is the block's.
    static void code_block_md(plat::Range range, const plat::Value& paragraph,
                              plat::MutableAttributedString& basic);
    // Each list line becomes its level in tabs (head indent / 36 − 1, not
    // below 0), the export symbol (a number followed by "."), a space, the
    // line's text trimmed and "  \n". A line in the list without a symbol keeps its text (trimmed,
    // with "  \n") but no symbol; a blank one is left out.
    static void list_md(plat::Range range, const plat::Value& paragraph,
                        plat::MutableAttributedString& basic);
    // A horizontal line becomes "---", or "***" right under a line of text
    // that "---" would make a heading.
    static void line_md(plat::Range range, plat::MutableAttributedString& basic);
    // A nested note becomes "[" + its text trimmed + "]".
    static void note_md(plat::Range range, const KLPNoteTextAttachment& note,
                        plat::MutableAttributedString& basic);
    // A table becomes its pipe rows (KLPExportHelper::util_text_table).
    static void simple_table(plat::Range range, const KLPSimpleTableViewTextAttachment& attach,
                             plat::MutableAttributedString& basic);
    // The emphasis wraps: the marker goes around the range's text (less a
    // final line end) with white space at both ends left outside; a range of
    // white space alone stays as it is. strong_md answers how far the text
    // moved right (the leading white space plus 2), 0 when nothing was
    // wrapped.
    static plat::Index strong_md(plat::Range range, plat::MutableAttributedString& basic);
    static void emph_md(plat::Range range, plat::MutableAttributedString& basic);
    static void strike_md(plat::Range range, plat::MutableAttributedString& basic);
    // Inline code (a run with a background colour outside code blocks): "`".
    static void code_word_md(plat::Range range, plat::MutableAttributedString& basic);
    // The link attribute goes; its text x becomes "[x](address)", or
    // "![x](address)" through link_image when the address names a picture
    // file by its extension. The address is written fully encoded.
    static void link_md(plat::Range range, const QUrl& url, plat::MutableAttributedString& basic);
    static void link_image(plat::Range range, const QUrl& url, plat::MutableAttributedString& basic);
};
