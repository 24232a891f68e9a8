/*
 * Holds one process-wide search controller behind a mutex; the getter returns a shared_ptr copy,
 * so a caller's controller survives a later replacement.
 */
#include "Vardelle/Store/VDLInterfaceManager.h"

VDLInterfaceManager& VDLInterfaceManager::shared() {
    static VDLInterfaceManager manager;
    return manager;
}

std::shared_ptr<VDLSearchController> VDLInterfaceManager::search_controller() const {
    std::lock_guard lock(m_mutex);
    return m_search_controller;
}

void VDLInterfaceManager::set_search_controller(std::shared_ptr<VDLSearchController> controller) {
    std::lock_guard lock(m_mutex);
    m_search_controller = std::move(controller);
}
