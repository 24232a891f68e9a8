#pragma once

#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Platform/UI/Window.h"

#include <memory>

// The actions a note window answers for the menu: performClose: and
// toggleFullScreen:.
void add_window_actions(plat::Window& window);

// The main window. Its note panes set the document controller of the note
// they show, so that menu commands find that note from the key window.
class VDLWindow : public plat::Window, public KLPMacDocumentControllerProxyProtocol {
public:
    // Answers the window commands of the menu: performClose: and
    // toggleFullScreen:.
    explicit VDLWindow(plat::Rect content_rect, std::uint32_t style_mask = plat::WindowStyleStandard);
    QString class_name() const override { return QStringLiteral("VDLWindow"); }

    std::shared_ptr<KLPDocumentControllerProtocol> document_controller_proxy() const override {
        return m_document_controller_proxy.lock();
    }
    void setDocument_controller_proxy(const std::weak_ptr<KLPDocumentControllerProtocol>& proxy) override {
        m_document_controller_proxy = proxy;
    }

    // The window is the end of the focused view's chain. An action nobody
    // on that chain took goes on to the commands of the note shown in the
    // window (print, lock, export: its document's controllers), so that
    // they apply to the shown note while the note list or the sidebar has
    // the focus. A covered note refuses there what its cover blocks.
    bool respondsToAction(const QString& action) const override;
    bool performAction(const QString& action, plat::UserInterfaceItem* sender) override;
    bool validateMenuItem(plat::MenuItem& item) override;
    bool validateUserInterfaceItem(plat::UserInterfaceItem& item) override;

private:
    // The responder of the shown note that takes `action`; null when no
    // note is shown in this window or none of its responders takes it.
    plat::Responder* shown_note_receiver(const QString& action) const;

    std::weak_ptr<KLPDocumentControllerProtocol> m_document_controller_proxy;
};
