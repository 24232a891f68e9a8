#pragma once

#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Platform/Foundation/Value.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace plat {
class Menu;
}
class KLPWebMenuItem;

// A table in the current format: its content is an HTML table that its page
// edits, built from and read back into the table's JSON form
//   {"headers": [header texts], "rows": [[cell texts], ...]}.
// No keys of its own.
class KLPSimpleTableViewTextAttachment : public KLPWebViewTextAttachment {
public:
    // The font sizes and alignments the cell menu offers.
    static const QStringList& fonts_type();
    static const QStringList& align_type();

    // Builds the table's HTML from the JSON form and makes it the content.
    // Cell texts are text: they are escaped, so markup in them shows as
    // written. The one exception is the inline formatting the Markdown table
    // rule wraps cell runs in: properly nested pairs of <strong>, <i>,
    // <strike> and <div style="background-color:lightgray" > (written
    // exactly so) are kept as those fixed tags. Values that are not texts
    // give empty cells.
    void populate_josn(const plat::ValueMap& json);
    // A table of these cell texts (pasted or imported rich text).
    static std::shared_ptr<KLPSimpleTableViewTextAttachment> with_cells(const QStringList& headers,
                                                                        const std::vector<QStringList>& rows);
    // The JSON form read back from the content: the texts of the header and
    // row cells (an empty or missing text gives ""). Nothing when there is no
    // content or it cannot be parsed.
    std::optional<plat::ValueMap> json_table() const;
    // The header and each row on a line of its own, the cells parted by " | ".
    QString klp_plain_text() const override;

    // "simple_table.html", or "simple_table_dark.html" in a dark text view.
    QString klp_html_file_to_load(KLPTextViewProtocol& text_view) const override;
    std::shared_ptr<KLPAttachmentWebView> klp_attach_webview_class() const override;
    // The base population; the web view then knows its table.
    void klp_populate_view(KLPViewTextAttachmentView& view, KLPTextViewProtocol& text_view) override;
    // The table HTML reaches a page only sanitised (klp_sanitized_table_html).
    void klp_wk_change_html_dict(const plat::ValueMap& dict, KLPAttachmentWebView& web_view) override;
    // "doc_menu" opens the cell menu, "cell_edited" counts an edit of the
    // text view's document, "table_undo" is ignored.
    void klp_wk_didReceiveScriptMessage(KLPAttachmentWebView& web_view, const plat::ValueMap& body) override;

    // The cell menu for the page's data of the clicked cell, popped up at the
    // current event over the web view; nothing (nullptr) when the web view's
    // document is locked. Returns the menu shown.
    std::shared_ptr<plat::Menu> mac_simple_table_menu(KLPAttachmentWebView& web_view,
                                                      const plat::ValueMap& data);
    // Calls get_current_editing_coord and hands its value to the block.
    void current_editing_coordx(KLPAttachmentWebView& web_view,
                                std::function<void(const plat::Value&)> block);

    // The menu actions: each calls its page function on the item's web view
    // (a success gives the table a new guid).
    void toggle_headers(const KLPWebMenuItem& item);
    void insert_column(const KLPWebMenuItem& item);
    void delete_column(const KLPWebMenuItem& item);
    void insert_row(const KLPWebMenuItem& item);
    void delete_row(const KLPWebMenuItem& item);
    void toggle_align(const KLPWebMenuItem& item);
    void toggle_font(const KLPWebMenuItem& item);
    // Removes the table from the item's web view's text, as one undoable
    // "Delete Table" edit.
    void delete_table(const KLPWebMenuItem& item);
    // Runs one of the actions above by name (without colon); false for others.
    bool klp_perform_table_action(const QString& action, const KLPWebMenuItem& item);

    // The table's range in the text view's text ({0, 0} when not there).
    plat::Range klp_table_range(KLPTextViewProtocol& text_view);

    QString class_name() const override { return QStringLiteral("KLPSimpleTableViewTextAttachment"); }

private:
    void call_page(const KLPWebMenuItem& item, const QString& function, const plat::Value& parameter);
};

// Table HTML reduced to what the table pages need: the table elements, the
// cells' editable divisions, inline emphasis and line breaks, with only the
// classes, editability, cell sizes and the few style properties the pages
// set. Every other element is dropped (script, style and similar with their
// content, others keeping their text), every other attribute too; text is
// escaped again. Empty when the HTML cannot be parsed.
QString klp_sanitized_table_html(const QString& html);

// One cell text as table HTML (see populate_josn).
QString klp_table_cell_html(const QString& text);
