/*
 * Handles the earlier table format's page messages and menu edits. A message from the page stores
 * which kind of menu to show and a row or column index, then a context menu is built from that
 * state and popped up. A chosen action comes back by name through klp_wk_perform_action, which
 * passes it to the matching edit method; these run a page function of the same name through
 * call_page. The table itself is changed by the page, not here. The deletions rely on the stored
 * index, so a message must have arrived before they run.
 */
#include "Orvane/Core/Attachments/KLPTableViewTextAttachment.h"

#include "Orvane/Core/Attachments/KLPSimpleTableAttachmentWebView.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Menu.h"

namespace {

// A namespace-scope constant, so the registration happens during static initialisation. The name
// is the same text that class_name() returns.
const plat::ClassRegistration<KLPTableViewTextAttachment>
    kTable(QStringLiteral("KLPTableViewTextAttachment"));

} // namespace

void KLPTableViewTextAttachment::klp_wk_didReceiveScriptMessage(KLPAttachmentWebView& web_view,
                                                                const plat::ValueMap& body) {
    // The column key wins if a message carries both. With neither key the kind and index keep
    // their previous values, so the last menu is offered again.
    if (body.contains(QStringLiteral("doc_menu_col"))) {
        m_menu_type = 1;
        m_index_type = unsigned(body.value(QStringLiteral("doc_menu_col")).to_integer());
    } else if (body.contains(QStringLiteral("doc_menu_row"))) {
        m_menu_type = 2;
        m_index_type = unsigned(body.value(QStringLiteral("doc_menu_row")).to_integer());
    }
    const auto menu = klp_table_menu(web_view);
    // Without a current event there is nothing to place the menu by, so none is shown; the kind
    // and index stored above still stay.
    if (const plat::Event* event = plat::Application::shared().currentEvent())
        plat::Menu::popUpContextMenu(menu, *event, &web_view);
}

std::shared_ptr<plat::Menu> KLPTableViewTextAttachment::klp_table_menu(KLPAttachmentWebView& web_view) const {
    auto menu = std::make_shared<plat::Menu>();
    // The items take a shared pointer, so the reference is turned into one first; the same view
    // serves as each item's web view and as its target.
    const auto view = std::static_pointer_cast<KLPAttachmentWebView>(web_view.shared());
    const auto add = [&](const QString& title, const QString& action) {
        auto item = std::make_shared<KLPWebMenuItem>(KLPLocalizedString(title), action, QString());
        item->setWeb_view(view);
        item->setTarget(view);
        menu->addItem(item);
    };
    if (m_menu_type == 1) {
        add(QStringLiteral("Insert Column"), QStringLiteral("insert_column:"));
        add(QStringLiteral("Delete Column"), QStringLiteral("delete_column:"));
    } else if (m_menu_type == 2) {
        add(QStringLiteral("Insert Column"), QStringLiteral("insert_column:"));
        add(QStringLiteral("Insert Row"), QStringLiteral("insert_row:"));
        add(QStringLiteral("Delete Row"), QStringLiteral("delete_row:"));
    }
    return menu;
}

// The names compared here have no colon, while the menu items carry "insert_column:" and the like,
// so the caller must strip it; with the colon left on, nothing matches and the result is false.
bool KLPTableViewTextAttachment::klp_wk_perform_action(KLPAttachmentWebView& web_view, const QString& action,
                                                       plat::UserInterfaceItem*) {
    if (action == QLatin1String("insert_column"))
        insert_column(web_view);
    else if (action == QLatin1String("delete_column"))
        delete_column(web_view);
    else if (action == QLatin1String("insert_row"))
        insert_row(web_view);
    else if (action == QLatin1String("delete_row"))
        delete_row(web_view);
    else
        return false;
    return true;
}

void KLPTableViewTextAttachment::call_page(KLPAttachmentWebView& web_view, const QString& function,
                                           const plat::Value& parameter) {
    // The reply handler captures the function name by copy and does not capture this, so it needs
    // neither the caller's string nor the attachment when the page answers. An error is only
    // logged.
    web_view.klp_evaluateJavaScriptEncoded(
        function, parameter, [function](const plat::Value&, const std::optional<plat::Error>& error) {
            if (error)
                KLPLogger::shared().WQMLogError("%s [Line %d] %@: %@",
                                                {__func__, __LINE__, function, error->description});
        });
}

// Sends a null value instead of an index, so the clicked cell's stored index plays no part in
// where the page inserts.
void KLPTableViewTextAttachment::insert_column(KLPAttachmentWebView& web_view) {
    call_page(web_view, QStringLiteral("insert_column"), plat::Value());
}
// Sends the index of the latest menu message: after {"doc_menu_col": 2} the page function receives
// {"col": 2}.
void KLPTableViewTextAttachment::delete_column(KLPAttachmentWebView& web_view) {
    call_page(web_view, QStringLiteral("delete_column"),
              plat::ValueMap{{QStringLiteral("col"), int(m_index_type)}});
}
void KLPTableViewTextAttachment::insert_row(KLPAttachmentWebView& web_view) {
    call_page(web_view, QStringLiteral("insert_row"), plat::Value());
}
// The row counterpart: after {"doc_menu_row": 3} the page receives {"row": 3}. Both deletions read
// the same field, so a newer message of either kind replaces the index.
void KLPTableViewTextAttachment::delete_row(KLPAttachmentWebView& web_view) {
    call_page(web_view, QStringLiteral("delete_row"),
              plat::ValueMap{{QStringLiteral("row"), int(m_index_type)}});
}
