/*
 * Translates between selector values and their text names through one constant table. Both
 * directions scan the table from the top and stop at the first match. Names go out with their
 * trailing colon, while lookups compare without it, so either spelling finds its row.
 */
#include "Orvane/Core/Actions/KLPActionSelector.h"

#include "Platform/UI/UserInterfaceItem.h"

#include <array>
#include <utility>

namespace {

using Entry = std::pair<KLPSelector, const char*>;

// Every selector but none, with its name.
constexpr std::array kNames{
    Entry{KLPSelector::klp_action, "klp_action:"},
    Entry{KLPSelector::orderFrontTablePanel, "orderFrontTablePanel:"},
    Entry{KLPSelector::doc_outline_toggle, "doc_outline_toggle:"},
    Entry{KLPSelector::doc_lock, "doc_lock:"},
    Entry{KLPSelector::doc_unlock, "doc_unlock:"},
    Entry{KLPSelector::doc_edit_lock, "doc_edit_lock:"},
    Entry{KLPSelector::doc_remove_lock, "doc_remove_lock:"},
    Entry{KLPSelector::doc_read_only, "doc_read_only:"},
    Entry{KLPSelector::doc_read_write, "doc_read_write:"},
    Entry{KLPSelector::doc_import_mac, "doc_import_mac:"},
    Entry{KLPSelector::doc_export_mac, "doc_export_mac:"},
    Entry{KLPSelector::doc_export_attachments_mac, "doc_export_attachments_mac:"},
    Entry{KLPSelector::doc_export_text, "doc_export_text:"},
    Entry{KLPSelector::doc_export_rtf, "doc_export_rtf:"},
    Entry{KLPSelector::doc_export_rtfd, "doc_export_rtfd:"},
    Entry{KLPSelector::doc_export_html, "doc_export_html:"},
    Entry{KLPSelector::doc_export_html_with_attachment, "doc_export_html_with_attachment:"},
    Entry{KLPSelector::doc_export_textbundle_html, "doc_export_textbundle_html:"},
    Entry{KLPSelector::doc_export_textbundle_markdown, "doc_export_textbundle_markdown:"},
    Entry{KLPSelector::doc_export_markdown, "doc_export_markdown:"},
    Entry{KLPSelector::doc_export_pdf, "doc_export_pdf:"},
    Entry{KLPSelector::doc_export_open_office, "doc_export_open_office:"},
    Entry{KLPSelector::doc_export_doc, "doc_export_doc:"},
    Entry{KLPSelector::doc_export_docx, "doc_export_docx:"},
    Entry{KLPSelector::doc_export_odt, "doc_export_odt:"},
    Entry{KLPSelector::doc_create_web_page, "doc_create_web_page:"},
    Entry{KLPSelector::doc_delete_web_page, "doc_delete_web_page:"},
    Entry{KLPSelector::doc_browse_web_page, "doc_browse_web_page:"},
};

} // namespace

QString klp_selector_name(KLPSelector selector) {
    for (const Entry& entry : kNames) {
        if (entry.first == selector)
            return QString::fromLatin1(entry.second);
    }
    // Reached for none and for a value without a row. A new enumerator therefore needs a row in
    // kNames, or its name comes out empty and a stored command cannot be turned back into it.
    return {};
}

QString klp_selector_action(KLPSelector selector) {
    return plat::normalized_action(klp_selector_name(selector));
}

std::optional<KLPSelector> klp_selector_named(QStringView name) {
    // Shortens the local view and leaves the caller's text alone. Just one colon is dropped, so
    // "doc_lock::" becomes "doc_lock:" and matches nothing.
    if (name.endsWith(u':'))
        name.chop(1);
    // Tested after the colon is removed, so a lone ":" is rejected as well.
    if (name.isEmpty())
        return std::nullopt;
    for (const Entry& entry : kNames) {
        QLatin1String known(entry.second);
        // Relies on each name in the table ending in a colon: "doc_lock:" becomes "doc_lock". A
        // row written without one would lose its last letter here. The comparison that follows is
        // case-sensitive.
        known.chop(1);
        if (name == known)
            return entry.first;
    }
    return std::nullopt;
}
