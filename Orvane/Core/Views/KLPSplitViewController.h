#pragma once

#include "Orvane/Core/Views/KLPViewControllerProtocol.h"
#include "Platform/UI/SplitViewController.h"

// A split view controller that works for one note.
class KLPSplitViewController : public plat::SplitViewController,
                               public KLPMacDocumentControllerProxyProtocol {
public:
    KLPSplitViewController();
    // Logs "dealloc <class>" (verbose) and drops its observations.
    ~KLPSplitViewController() override;
    QString class_name() const override { return QStringLiteral("KLPSplitViewController"); }

    std::shared_ptr<KLPDocumentControllerProtocol> document_controller_proxy() const override {
        return m_document_controller_proxy.lock();
    }
    void setDocument_controller_proxy(const std::weak_ptr<KLPDocumentControllerProtocol>& proxy) override {
        m_document_controller_proxy = proxy;
    }

private:
    std::weak_ptr<KLPDocumentControllerProtocol> m_document_controller_proxy;
};
