#pragma once

#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"

#include <memory>

namespace plat {
class View;
}

// The interface hooks of the framework's view controllers: what the
// controller view forwards, and what subclasses fill in.
class KLPViewControllerProtocol {
public:
    virtual ~KLPViewControllerProtocol() = default;
    // Builds the interface; runs once per controller, after the view loaded.
    virtual void load_controller_interface() = 0;
    // Drops every notification observation of the controller.
    virtual void dealloc_controller() = 0;
    virtual void post_initialize_controller_interface() = 0;
    // Marks the view for redrawing on the next turn of the main queue; any thread.
    virtual void refresh_interface() = 0;
    virtual std::shared_ptr<plat::View> controller_view() = 0;
    virtual void viewDidChangeBackingProperties() = 0;
    virtual void viewDidChangeEffectiveAppearance() = 0;
};

// KLPMacDocumentControllerProxyProtocol (every holder of a note's document
// controller) comes with the controller protocols.
