#pragma once

#include "Orvane/Core/Views/KLPViewControllerProtocol.h"
#include "Platform/UI/ViewController.h"

#include <mutex>

// The base of the framework's view controllers and of the application's
// editor controllers: it makes its own root view (a KLPControllerView that
// forwards appearance and scale changes back here) and builds its interface
// once, in load_controller_interface, after the view loaded.
class KLPViewController : public plat::ViewController, public KLPViewControllerProtocol {
public:
    KLPViewController();
    // Logs "dealloc <class>" (verbose) and drops its observations.
    ~KLPViewController() override;
    QString class_name() const override { return QStringLiteral("KLPViewController"); }

    void loadView() override;
    void viewDidLoad() override;

    // KLPViewControllerProtocol. The hooks do nothing here.
    void load_controller_interface() override {}
    void dealloc_controller() override;
    void post_initialize_controller_interface() override {}
    void refresh_interface() override;
    std::shared_ptr<plat::View> controller_view() override { return view(); }
    void viewDidChangeBackingProperties() override {}
    void viewDidChangeEffectiveAppearance() override {}

    bool interface_loaded() const;

private:
    mutable std::mutex m_mutex;
    bool m_interface_loaded = false;
};
