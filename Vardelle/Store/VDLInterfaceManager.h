#pragma once

#include <memory>
#include <mutex>

class VDLSearchController;

// Keeps what the main window's panes share: the one search controller, set
// once at launch before the main view controller is made.
class VDLInterfaceManager {
public:
    static VDLInterfaceManager& shared();

    std::shared_ptr<VDLSearchController> search_controller() const;
    void set_search_controller(std::shared_ptr<VDLSearchController> controller);

private:
    VDLInterfaceManager() = default;
    mutable std::mutex m_mutex;
    std::shared_ptr<VDLSearchController> m_search_controller;
};
