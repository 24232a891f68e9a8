#pragma once

#include "Platform/Dispatch/Operation.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace plat {
class OperationQueue;
}

// A queue operation whose work finishes later: start() hands the operation to
// its work and returns with the operation still executing, holding its place
// in the queue until completeOperation() is called (from any thread).
class KLPAsyncOperation : public plat::Operation {
public:
    using ExecuteBlock = std::function<void(KLPAsyncOperation& operation)>;

    static std::shared_ptr<KLPAsyncOperation> AsyncOperationWithBlock(ExecuteBlock work);
    explicit KLPAsyncOperation(ExecuteBlock work);

    void setExecuteBlock(ExecuteBlock work);

    // A cancelled operation that has not started only becomes finished.
    // Otherwise it becomes executing and then calls the work.
    void start() override;
    // Finishes the operation; only the first call counts.
    void completeOperation();
    // Marks the operation cancelled; a running one stays executing until its
    // work completes it.
    void cancel() override;

    bool isExecuting() const override;
    bool isFinished() const override;
    bool isAsynchronous() const override { return true; }

private:
    mutable std::mutex m_mutex;
    ExecuteBlock m_work;
    bool m_executing = false;
    bool m_finished = false;
    bool m_completed = false;
};

// Runs `block` once every operation of `operations` has finished: an empty
// operation depending on all of them is added to `queue` with them, and the
// block runs as its completion, on the thread that finishes it. With no
// operations the block runs at once, on the caller's thread.
void eventOperationsComplete(plat::OperationQueue& queue,
                             const std::vector<std::shared_ptr<plat::Operation>>& operations,
                             std::function<void()> block);
