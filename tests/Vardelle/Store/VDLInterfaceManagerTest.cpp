/*
 * Checks that the interface manager is one shared object which starts without a search controller
 * and answers the one it was given.
 */
#include "Vardelle/Store/VDLInterfaceManager.h"

#include "Vardelle/Store/VDLSearchController.h"

#include <gtest/gtest.h>

namespace {

TEST(VDLInterfaceManagerTest, OneManagerWhoseSearchControllerTheLaunchSets) {
    VDLInterfaceManager& manager = VDLInterfaceManager::shared();
    EXPECT_EQ(&manager, &VDLInterfaceManager::shared());
    EXPECT_EQ(manager.search_controller(), nullptr) << "none until the launch sets it";

    auto controller = VDLSearchController::create();
    manager.set_search_controller(controller);
    EXPECT_EQ(VDLInterfaceManager::shared().search_controller(), controller);
    // Clears the shared manager again, so it does not hold the controller after the test.
    manager.set_search_controller(nullptr);
}

} // namespace
