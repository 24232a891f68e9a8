/*
 * Lets a queue operation outlive its start(): the work receives the operation and calls
 * completeOperation() when it is done. One mutex guards the work and the three state flags.
 * Changes are announced after the lock is released, because an observer that asks isExecuting() or
 * isFinished() from its callback would otherwise lock the same mutex twice. A separate function
 * uses dependencies to run a block after a group of operations.
 */
#include "Orvane/Core/Utils/KLPAsyncOperation.h"

#include "Platform/Dispatch/OperationQueue.h"

std::shared_ptr<KLPAsyncOperation> KLPAsyncOperation::AsyncOperationWithBlock(ExecuteBlock work) {
    return std::make_shared<KLPAsyncOperation>(std::move(work));
}

KLPAsyncOperation::KLPAsyncOperation(ExecuteBlock work) : m_work(std::move(work)) {}

void KLPAsyncOperation::setExecuteBlock(ExecuteBlock work) {
    std::lock_guard lock(m_mutex);
    m_work = std::move(work);
}

void KLPAsyncOperation::start() {
    if (isCancelled()) {
        {
            // The work is skipped, but the operation still has to finish, or whatever depends on
            // it would wait forever.
            std::lock_guard lock(m_mutex);
            if (m_completed)
                return;
            m_completed = true;
            m_finished = true;
        }
        did_change_value_for_key("isFinished");
        return;
    }
    // Executing before the work runs: work that completes at once, or on
    // another thread before this returns, must find the operation executing,
    // or it would end finished and executing both.
    ExecuteBlock work;
    {
        std::lock_guard lock(m_mutex);
        if (m_completed)
            return;
        m_executing = true;
        // Copied under the lock, so that setExecuteBlock() on another thread can't replace the
        // function while it runs.
        work = m_work;
    }
    did_change_value_for_key("isExecuting");
    const auto keep_alive = weak_from_this().lock(); // its queue's reference, if any
    if (work)
        work(*this);
}

void KLPAsyncOperation::completeOperation() {
    {
        std::lock_guard lock(m_mutex);
        if (m_completed)
            return;
        m_completed = true;
        m_executing = false;
        m_finished = true;
    }
    did_change_value_for_key("isExecuting");
    did_change_value_for_key("isFinished");
}

void KLPAsyncOperation::cancel() {
    plat::Operation::cancel();
}

bool KLPAsyncOperation::isExecuting() const {
    std::lock_guard lock(m_mutex);
    return m_executing;
}

bool KLPAsyncOperation::isFinished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
}

void eventOperationsComplete(plat::OperationQueue& queue,
                             const std::vector<std::shared_ptr<plat::Operation>>& operations,
                             std::function<void()> block) {
    if (operations.empty()) {
        if (block)
            block();
        return;
    }
    auto done = std::make_shared<plat::Operation>();
    for (const auto& op : operations)
        done->addDependency(op);
    // Set before anything is queued, since the operations may finish as soon as they are added.
    done->setCompletionBlock(std::move(block));
    std::vector<std::shared_ptr<plat::Operation>> all = operations;
    all.push_back(done);
    queue.add_operations(all, false);
}
