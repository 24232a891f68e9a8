#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The actions that the commands' menu items and buttons send. Each has one
// fixed name, the handler's method name ("klp_action:"); a responder that
// performs one registers its handler under klp_selector_action(...). Stored
// names turn back into actions only through this table, so a stored command
// can never name an action the program does not have.
enum class KLPSelector {
    none,
    klp_action,
    orderFrontTablePanel,
    doc_outline_toggle,
    doc_lock,
    doc_unlock,
    doc_edit_lock,
    doc_remove_lock,
    doc_read_only,
    doc_read_write,
    doc_import_mac,
    doc_export_mac,
    doc_export_attachments_mac,
    doc_export_text,
    doc_export_rtf,
    doc_export_rtfd,
    doc_export_html,
    doc_export_html_with_attachment,
    doc_export_textbundle_html,
    doc_export_textbundle_markdown,
    doc_export_markdown,
    doc_export_pdf,
    doc_export_open_office,
    doc_export_doc,
    doc_export_docx,
    doc_export_odt,
    doc_create_web_page,
    doc_delete_web_page,
    doc_browse_web_page,
};

// The selector as written, with its trailing colon ("doc_lock:"); empty for none.
QString klp_selector_name(KLPSelector selector);
// The action name a menu item carries and a responder registers (no colon).
QString klp_selector_action(KLPSelector selector);
// The selector of a name, with or without its trailing colon; nothing for an
// empty or unknown name.
std::optional<KLPSelector> klp_selector_named(QStringView name);
