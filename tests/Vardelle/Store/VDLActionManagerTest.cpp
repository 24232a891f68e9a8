/*
 * Checks that the shared action queue runs one operation at a time, in the order added. The first
 * operation's body returns without finishing it, so the second must stay ready until the test
 * finishes the first by hand.
 */
#include "Vardelle/Store/VDLActionManager.h"

#include "tests/Vardelle/Store/OperationTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using namespace vardelle_test;

TEST(VDLActionManagerTest, RunsOperationsOneAfterAnotherInOrder) {
    VDLActionManager& manager = VDLActionManager::shared();
    EXPECT_EQ(&manager, &VDLActionManager::shared());
    EXPECT_EQ(manager.action_queue.max_concurrent_operation_count(), 1);

    // The bodies may run on other threads than the test, so the list is guarded.
    std::mutex mutex;
    std::vector<int> order;
    std::binary_semaphore first_started{0};
    auto first = std::make_shared<StepOp>();
    first->body = [&](StepOp&) {
        {
            std::lock_guard lock(mutex);
            order.push_back(1);
        }
        first_started.release();
        return plat::Result<void>{}; // finished later, as a transaction would
    };
    auto second = std::make_shared<StepOp>();
    second->body = [&](StepOp& op) {
        {
            std::lock_guard lock(mutex);
            order.push_back(2);
        }
        op.finish(std::nullopt, std::nullopt, true);
        return plat::Result<void>{};
    };
    manager.action_queue.add_operation(first);
    manager.action_queue.add_operation(second);
    // Waits until the first body has really started; before that, a ready second operation would
    // prove nothing.
    ASSERT_TRUE(await(first_started));
    EXPECT_EQ(second->state(), QVRBaseOperation::State::ready) << "waits while the first is executing";

    first->finish(std::nullopt, std::nullopt, true);
    // The bodies refer to locals of this test, so both must be done before it returns, and order
    // can then be read without the lock.
    manager.action_queue.wait_until_all_operations_are_finished();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

} // namespace
