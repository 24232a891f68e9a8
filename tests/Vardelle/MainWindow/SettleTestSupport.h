#pragma once

// Waiting for the main window's background work in tests: the action queue,
// the editor panes' record updates, the store's queues and the main queue.

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Store/StoreQueues.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/Store/VDLActionManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace pane_test {

// Runs the action queue, the panes' record updates, the store's queues and
// the main queue to their end. Quiet means: nothing was running when a round
// began (an operation posts its follow-up work before it leaves its queue)
// and the round's drain and pump then found nothing to run. A round that did
// run work may have started more, so it never ends the wait.
inline void settle_background_work(plat::ManualStoreQueues& queues) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto busy = [] {
        if (VDLActionManager::shared().action_queue.operation_count() > 0)
            return true;
        for (const auto& pane : QVRDetailViewController::live_panes())
            if (pane->detail_queue().operation_count() > 0)
                return true;
        return false;
    };
    while (std::chrono::steady_clock::now() < deadline) {
        const bool was_busy = busy();
        const bool store_work =
            queues.pending_store() + queues.pending_main() + queues.pending_background() > 0;
        queues.drain();
        const std::size_t ran = plat::MainQueue::shared().pump();
        if (!was_busy && !store_work && ran == 0)
            return;
        std::this_thread::yield();
    }
    ADD_FAILURE() << "the panes and the action queue did not settle within 30 s";
}

} // namespace pane_test
