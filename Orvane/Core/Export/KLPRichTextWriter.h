#pragma once

#include <QString>

#include <functional>

namespace plat {
class AttributedString;
class TextAttachment;
} // namespace plat

// The writers that turn a note's text into HTML and RTF documents: what the
// export roads render a prepared copy with before their own passes.
//
// Both keep what a note's text says about its lines and characters:
// paragraphs (a heading paragraph as its level), bold, italic, underline,
// strikethrough, links and (in HTML) inline code. Fonts beyond that, colours and layout are not
// written. An attachment still in the text is written by the caller's hook,
// or left out.
namespace klp_rich_text {

// What stands in the document for an attachment; empty leaves it out.
using AttachmentWriter = std::function<QString(const plat::TextAttachment&)>;

// A whole HTML page: a "<title></title>" in its head, then one element per
// paragraph on a line of its own ("<h1>"…"<h6>" for headings, else "<p>")
// between "<body>" and "</body>". All text is escaped; link addresses other
// than web and mail addresses are dropped.
QString html_document(const plat::AttributedString& text, const AttachmentWriter& attachments = {});

// An RTF document (ASCII: other characters as "\uN?"). A heading paragraph
// carries "\outlinelevelN" and its own font size. Prepared list items (a
// list paragraph starting with its export symbol and a space) are RTF list
// paragraphs, each run of them one list whose levels take the kind of their
// first item; check items keep their box as a character. A simple table
// alone on its line is a table of RTF rows, its header row bold.
QString rtf_document(const plat::AttributedString& text, const AttachmentWriter& attachments = {});

// Text for an RTF document: "\", "{" and "}" escaped, tabs as "\tab",
// characters beyond ASCII as "\uN?"; attachment and control characters go.
QString rtf_escaped(const QString& text);

// "&", "<", ">" and the double quote as entities.
QString html_escaped(const QString& text);

// The heading level (1 to 6) of a paragraph that carries the heading
// attribute somewhere in `text`'s range, else 0.
int heading_level(const plat::AttributedString& text, qsizetype from, qsizetype to);

} // namespace klp_rich_text
