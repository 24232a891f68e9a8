#include "Vardelle/Store/VDLActionManager.h"

VDLActionManager& VDLActionManager::shared() {
    static VDLActionManager manager;
    return manager;
}

VDLActionManager::VDLActionManager() {
    action_queue.set_max_concurrent_operation_count(1);
}
