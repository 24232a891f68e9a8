#pragma once

#include "Orvane/Core/Attachments/KLPAttachmentWebView.h"
#include "Platform/UI/Menu.h"

class KLPSimpleTableViewTextAttachment;
class KLPWebViewTextAttachment;

// The web view of a table of the current format. While its page has the
// focus it is the window's first responder: the editor's Undo and Redo act
// on the table, and the formatting commands reach the page
// (KLPWKCommandHelper). Taking the focus puts the text view's caret at the
// table.
class KLPSimpleTableAttachmentWebView : public KLPAttachmentWebView {
public:
    QString class_name() const override { return QStringLiteral("KLPSimpleTableAttachmentWebView"); }

    KLPSimpleTableViewTextAttachment* klp_simple_table_attachment() const { return m_table; }
    void setKlp_simple_table_attachment(KLPSimpleTableViewTextAttachment* table) { m_table = table; }

    bool becomeFirstResponder() override;
    // "undo()" and "redo()" in the page; failures are logged.
    void undo();
    void redo();

    bool respondsToAction(const QString& action) const override;
    // undo:, redo: and the table menu's actions (sent by its items).
    bool performAction(const QString& action, plat::UserInterfaceItem* sender) override;

protected:
    void pageDidTakeFocus() override;

private:
    KLPSimpleTableViewTextAttachment* m_table = nullptr;
};

// An item of a table page's menu: its data (representedObject, a
// plat::ValueMap) and the web view the menu was opened on.
class KLPWebMenuItem : public plat::MenuItem {
public:
    using plat::MenuItem::MenuItem;
    std::shared_ptr<KLPAttachmentWebView> web_view() const { return m_web_view.lock(); }
    void setWeb_view(const std::shared_ptr<KLPAttachmentWebView>& web_view) { m_web_view = web_view; }
    // The item's data as a dictionary (empty when it has none).
    plat::ValueMap data() const;

private:
    std::weak_ptr<KLPAttachmentWebView> m_web_view;
};
