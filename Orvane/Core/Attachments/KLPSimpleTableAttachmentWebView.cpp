/*
 * Passes focus and commands between the editor and a table's web page. Taking focus moves the text
 * view's caret to the table; undo and redo are run as script in the page, while a table menu
 * action goes to the table attachment through the menu item that sent it. Whatever is not handled
 * here falls back to KLPAttachmentWebView.
 */
#include "Orvane/Core/Attachments/KLPSimpleTableAttachmentWebView.h"

#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/UI/UserInterfaceItem.h"

#include <any>

namespace {

const QStringList kTableActions{QStringLiteral("toggle_headers"), QStringLiteral("insert_column"),
                                QStringLiteral("delete_column"),  QStringLiteral("insert_row"),
                                QStringLiteral("delete_row"),     QStringLiteral("toggle_align"),
                                QStringLiteral("toggle_font"),    QStringLiteral("delete_table")};

} // namespace

// The pointer form of any_cast yields null instead of throwing, so an item holding nothing or
// another type gives an empty map.
plat::ValueMap KLPWebMenuItem::data() const {
    if (const auto* map = std::any_cast<plat::ValueMap>(&representedObject()))
        return *map;
    return {};
}

bool KLPSimpleTableAttachmentWebView::becomeFirstResponder() {
    KLPAttachmentWebView::becomeFirstResponder();
    if (m_table && klp_web_text_view()) {
        const plat::Range range = m_table->klp_table_range(*klp_web_text_view());
        // Length 0 makes this a caret in front of the attachment character, not a selection of the
        // table.
        klp_web_text_view()->klp_set_selected_range({range.location, 0});
    }
    return true;
}

void KLPSimpleTableAttachmentWebView::pageDidTakeFocus() {
    KLPAttachmentWebView::pageDidTakeFocus();
}

void KLPSimpleTableAttachmentWebView::undo() {
    evaluateJavaScript(
        QStringLiteral("undo()"), [](const plat::Value&, const std::optional<plat::Error>& error) {
            if (error)
                KLPLogger::shared().WQMLogError("%s [Line %d] %@", {__func__, __LINE__, error->description});
        });
}

void KLPSimpleTableAttachmentWebView::redo() {
    evaluateJavaScript(
        QStringLiteral("redo()"), [](const plat::Value&, const std::optional<plat::Error>& error) {
            if (error)
                KLPLogger::shared().WQMLogError("%s [Line %d] %@", {__func__, __LINE__, error->description});
        });
}

bool KLPSimpleTableAttachmentWebView::respondsToAction(const QString& action) const {
    const QString name = plat::normalized_action(action);
    if (name == QLatin1String("undo") || name == QLatin1String("redo"))
        return true;
    // Table actions need an attachment to run on, so they are refused until one has been set.
    if (kTableActions.contains(name))
        return m_table != nullptr;
    return KLPAttachmentWebView::respondsToAction(action);
}

bool KLPSimpleTableAttachmentWebView::performAction(const QString& action, plat::UserInterfaceItem* sender) {
    const QString name = plat::normalized_action(action);
    if (name == QLatin1String("undo")) {
        undo();
        return true;
    }
    if (name == QLatin1String("redo")) {
        redo();
        return true;
    }
    // Only a KLPWebMenuItem carries the data these actions need; from another sender the action
    // goes to the base class.
    if (const auto* item = dynamic_cast<const KLPWebMenuItem*>(sender); item && m_table)
        if (m_table->klp_perform_table_action(name, *item))
            return true;
    return KLPAttachmentWebView::performAction(action, sender);
}
