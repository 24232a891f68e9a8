#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/Color.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace plat {
class MutableAttributedString;
}

// The request for one HTML page of a note.
struct KLPHtmlExportInfo {
    // The note's text to render, already prepared by the caller.
    plat::AttributedString attr;
    // The note's name; may be empty.
    QString title;
    std::optional<plat::Color> color;
    // The folder assets are referred to in, in the TextBundle mode.
    QString custom_asset_key = QStringLiteral("assets");
    // 0 plain, 1 pictures embedded as data, 2 pictures and files as assets.
    int html_attachment_embed = 0;
};

// The plain-text marks that carry what the HTML writer cannot express
// (attachments, list symbols, quotes and code blocks) through it. Every
// mark carries a random nonce made for one export, so text that a note
// holds can never pass for one: a note may quote a marker word, but not the
// nonce of an export that has not run yet.
struct KLPHtmlMarkers {
    QString nonce;

    // A new random nonce (128 bits, lower-case hexadecimal).
    static KLPHtmlMarkers random();

    QString attachment_start() const;
    QString attachment_end() const;
    QString block_start() const;
    QString block_end() const;
};

// Makes a complete HTML page of a note (for the HTML exports, publishing
// and the HTML TextBundle), and turns the plain attachments the HTML reader
// makes into the framework's for the imports. Stateless.
//
// Every text that reaches the page from the note (its characters, nested
// notes, asset names, table cells, the title) is escaped; a picture payload
// is accepted only when it is Base64 and nothing else.
class KLPHtmlExportHelper {
public:
    // The page as UTF-8; none with the error ("Cannot create the html page",
    // code 2) when it cannot be made.
    static std::optional<QByteArray> util_generate_html(const KLPHtmlExportInfo& info, plat::Error* error);
    // The framework's style sheet ("style.css" of its resources), read once.
    static const QString& css_style();

    // Each framework attachment becomes an attachment mark with its payload,
    // or goes when it has none; other attachments stay.
    static void util_tag_images_to_base64(plat::MutableAttributedString& text, int html_attachment_embed,
                                          const KLPHtmlMarkers& markers);
    // Quote and code-block lines are wrapped in block marks; the tab each of
    // their lines starts with goes.
    static void util_pre_quote_and_code_block(plat::MutableAttributedString& text,
                                              const KLPHtmlMarkers& markers);
    // The attachment marks of the writer's HTML become HTML. A start without
    // an end stops the page there.
    static QString util_tagged_images_to_html(const QString& html, const QString& custom_asset_key,
                                              const KLPHtmlMarkers& markers);
    // Paragraphs that start with a list symbol's mark become the items of
    // lists ("ul", "ol" with their numbers, "ul" of class "checklist" whose
    // items start with a disabled check box), nested by the items' levels.
    // Runs before util_tagged_images_to_html, which writes the marks of
    // symbols met anywhere else as text.
    static QString util_post_lists(const QString& html, const KLPHtmlMarkers& markers);
    // The block marks become blockquote elements; a code block's lines go
    // into one "pre" and "code" element inside its blockquote.
    static QString util_post_quote_and_code_block(const QString& html, const KLPHtmlMarkers& markers);
    // Attachments that are not the framework's but hold a file become the
    // framework's attachment for that file.
    static plat::MutableAttributedString
    util_post_process_image_attachments(const plat::AttributedString& text);

    // A simple table as an HTML table, every cell escaped.
    static QString util_table_html(const plat::Value& json_table);
};
