/*
 * Gives each controller a root view that points back to it and runs the interface-building hook
 * once, however often viewDidLoad is called. A mutex guards the flag behind that, while redraw
 * requests are passed to the main queue.
 */
#include "Orvane/Core/Views/KLPViewController.h"

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Views/KLPControllerView.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"

KLPViewController::KLPViewController() = default;

KLPViewController::~KLPViewController() {
    KLPLogger::shared().WQMLogVerbose("%s [Line %d] dealloc %@", {__func__, __LINE__, class_name()});
    plat::NotificationCenter::shared().remove_observers(this);
}

void KLPViewController::loadView() {
    auto view = std::make_shared<KLPControllerView>();
    view->setNamex(class_name());
    view->setView_controller(std::dynamic_pointer_cast<KLPViewControllerProtocol>(shared()));
    view->setWantsLayer(true);
    setView(view);
}

void KLPViewController::viewDidLoad() {
    plat::ViewController::viewDidLoad();
    {
        // The lock ends with this block, before the hook runs, so load_controller_interface can
        // call interface_loaded(), which takes the same non-recursive mutex, and already gets
        // true.
        std::lock_guard lock(m_mutex);
        if (m_interface_loaded)
            return;
        m_interface_loaded = true;
    }
    load_controller_interface();
}

bool KLPViewController::interface_loaded() const {
    std::lock_guard lock(m_mutex);
    return m_interface_loaded;
}

void KLPViewController::dealloc_controller() {
    plat::NotificationCenter::shared().remove_observers(this);
}

void KLPViewController::refresh_interface() {
    std::weak_ptr<plat::Responder> weak = weak_from_this();
    // The weak pointer keeps a queued redraw from prolonging the controller's life; by then it may
    // be gone or have no loaded view, and nothing happens.
    plat::MainQueue::shared().async([weak] {
        if (auto self = std::static_pointer_cast<KLPViewController>(weak.lock());
            self && self->isViewLoaded())
            self->view()->setNeedsDisplay(true);
    });
}
