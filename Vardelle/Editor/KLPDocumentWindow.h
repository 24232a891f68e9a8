#pragma once

#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Platform/UI/Window.h"

#include <memory>

// The window of a note shown on its own. It carries the note's document
// controller so that menu commands find the note from the key window, and
// it can always become key and main.
class KLPDocumentWindow : public plat::Window, public KLPMacDocumentControllerProxyProtocol {
public:
    static constexpr double default_width = 1100;
    static constexpr double default_height = 700;
    static constexpr double min_width = 320;
    static constexpr double min_height = 240;

    // A new titled, closable, minimisable and resizable window of 1100 by
    // 700 points with a full-size content view, at least 320 by 240, centred
    // on the main screen. Not shown yet.
    static std::shared_ptr<KLPDocumentWindow> CreateWindow();

    // Answers the window commands of the menu: performClose: and
    // toggleFullScreen:.
    explicit KLPDocumentWindow(plat::Rect content_rect, std::uint32_t style_mask = plat::WindowStyleStandard);
    QString class_name() const override { return QStringLiteral("KLPDocumentWindow"); }

    std::shared_ptr<KLPDocumentControllerProtocol> document_controller_proxy() const override {
        return m_document_controller_proxy.lock();
    }
    void setDocument_controller_proxy(const std::weak_ptr<KLPDocumentControllerProtocol>& proxy) override {
        m_document_controller_proxy = proxy;
    }

    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return true; }

private:
    std::weak_ptr<KLPDocumentControllerProtocol> m_document_controller_proxy;
};
