#pragma once

#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class KLPContentViewControllerProtocol;
namespace plat {
class AttributedString;
class MutableAttributedString;
class TextAttachment;
} // namespace plat

// How commands see a note's text: paragraphs with their kinds, Markdown out
// and Markdown in. Pure functions of their input; main thread (the parser
// and the editors' texts live there).

// One paragraph as commands address it.
struct VDLScriptParagraph {
    qsizetype index = 0;
    plat::Range range;   // the whole paragraph, line end included
    plat::Range content; // the same start, without the line end
    QString text;        // content without attachment characters, trimmed
    QString type;        // "empty", "h1"…"h6", "checkbox", "numbered", "bullet", "quote", "code", "p",
                         // or an attachment kind ("rule", "table", "image", …)
    std::optional<bool> checked; // checkbox paragraphs only
};

// How an attachment is named in the three places that sort them.
enum class VDLAttachmentKind {
    ListSymbol, // number, checkbox and bullet symbols: carried by Markdown
    Rule,       // carried
    Table,      // simple tables: carried
    Note,       // nested notes
    Drawing,
    Image,
    File,
    Other,
};
VDLAttachmentKind attachment_kind(const plat::TextAttachment& attachment);
// get_note's "attachments" word: "note", "drawing", "image", "file",
// "attachment"; empty for list symbols, rules and simple tables.
QString attachment_listing_word(VDLAttachmentKind kind);
// The paragraph kind of a paragraph that holds only this attachment; empty
// for list symbols, which never decide a kind.
QString attachment_paragraph_kind(VDLAttachmentKind kind);

// The attachments of the range, in text order.
std::vector<std::pair<plat::Range, std::shared_ptr<plat::TextAttachment>>>
attachments_in(const plat::AttributedString& text, plat::Range range);

std::vector<VDLScriptParagraph> script_paragraphs(const plat::AttributedString& text);
// The kind of a paragraph and its checkbox state.
std::pair<QString, std::optional<bool>> paragraph_kind(const plat::AttributedString& text,
                                                       plat::Range content);

// The note's text as Markdown; never loads a link's target (the exporter
// decides pictures from the address alone).
QString markdown_of_text(const plat::AttributedString& text);
// CRLF and CR to LF, trailing blanks dropped outside fenced code, task-list
// items ("- [x] ") to the editor's own checkbox line start ("[x] ").
QString normalized_markdown(const QString& markdown);
// Markdown formatted for the content controller (the open editor's or a
// headless note's), without trailing line feeds.
plat::MutableAttributedString
attributed_text_from_markdown(const QString& markdown, const plat::ValueMap& typing_attributes,
                              const std::shared_ptr<KLPContentViewControllerProtocol>& content_controller);

// The first `limit` UTF-16 units of `text`, cut back so that no surrogate
// pair is split.
QString cut_at_code_point(const QString& text, qsizetype limit);
