#pragma once

#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"

namespace plat {
class Menu;
}

// A table of the earlier format, kept so that notes holding one still open
// and edit: its page ("table.html") keeps the rows; its menu offers column
// and row edits for the cell last asked about.
class KLPTableViewTextAttachment : public KLPWebViewTextAttachment {
public:
    QString klp_html_file_to_load(KLPTextViewProtocol&) const override {
        return QStringLiteral("table.html");
    }
    // The rows' texts, one line each.
    QString klp_plain_text() const override {
        return klp_text_of_html(klp_attach_html().value_or(QString()));
    }
    // "doc_menu_col" / "doc_menu_row" set the menu's kind and index; then the
    // menu of the current kind pops up (klp_table_menu).
    void klp_wk_didReceiveScriptMessage(KLPAttachmentWebView& web_view, const plat::ValueMap& body) override;
    bool klp_wk_perform_action(KLPAttachmentWebView& web_view, const QString& action,
                               plat::UserInterfaceItem* sender) override;

    // 1: "Insert Column", "Delete Column"; 2: "Insert Column", "Insert Row",
    // "Delete Row"; empty before the first request.
    std::shared_ptr<plat::Menu> klp_table_menu(KLPAttachmentWebView& web_view) const;

    void insert_column(KLPAttachmentWebView& web_view);
    void delete_column(KLPAttachmentWebView& web_view);
    void insert_row(KLPAttachmentWebView& web_view);
    void delete_row(KLPAttachmentWebView& web_view);

    unsigned menu_type() const { return m_menu_type; }
    unsigned index_type() const { return m_index_type; }

    QString class_name() const override { return QStringLiteral("KLPTableViewTextAttachment"); }

private:
    void call_page(KLPAttachmentWebView& web_view, const QString& function, const plat::Value& parameter);

    unsigned m_menu_type = 0;
    unsigned m_index_type = 0;
};
