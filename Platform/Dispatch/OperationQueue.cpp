/*
 * Keeps a mutex-guarded list of unfinished operations in a core shared by the queue handle and the
 * submitted work, and hands ready ones to the worker pool. Adding operations, changing the limit
 * and operation_changed() all end in schedule(), so no thread has to poll for readiness. A
 * finished operation gives back its place and leaves the list before schedule() looks again, which
 * lets the next one in.
 */
#include "Platform/Dispatch/OperationQueue.h"

#include "Platform/Dispatch/Operation.h"
#include "Platform/Dispatch/OperationQueueCore.h"
#include "Platform/Dispatch/WorkerPool.h"

#include <algorithm>
#include <cassert>

namespace plat {

namespace detail {

void OperationQueueCore::add(const std::vector<std::shared_ptr<Operation>>& ops) {
    for ([[maybe_unused]] const auto& op : ops)
        assert(op && !op->isExecuting() && !op->isFinished() && "an operation runs once");
    {
        std::lock_guard lock(m_mutex);
        for (const auto& op : ops)
            m_entries.push_back({op, false});
    }
    for (const auto& op : ops)
        op->joined_queue(shared_from_this());
    schedule();
}

void OperationQueueCore::schedule() {
    // Strong copies keep the operations alive while isReady() is asked without the lock, even if
    // another thread erases their entries meanwhile.
    std::vector<std::shared_ptr<Operation>> waiting;
    {
        std::lock_guard lock(m_mutex);
        if (m_max >= 0 && m_running >= m_max)
            return;
        for (const Entry& e : m_entries)
            if (!e.started)
                waiting.push_back(e.op);
    }
    std::vector<std::shared_ptr<Operation>> ready;
    for (auto& op : waiting)
        if (op->isReady())
            ready.push_back(std::move(op));
    if (ready.empty())
        return;

    std::vector<std::shared_ptr<Operation>> to_start;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& op : ready) {
            if (m_max >= 0 && m_running >= m_max)
                break;
            // Another scheduler may have started it, or it may have finished, meanwhile.
            const auto it =
                std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.op == op; });
            if (it == m_entries.end() || it->started)
                continue;
            // Marking and counting under the same lock as the tests keeps two schedulers from
            // starting one operation twice or passing the limit. With a limit of 2, one running
            // and three ready, the first ready one raises the count to 2 and the loop breaks at
            // the second.
            it->started = true;
            ++m_running;
            to_start.push_back(op);
        }
    }
    // The captured core stays alive until start() returns, even if the handle is destroyed first.
    for (auto& op : to_start)
        WorkerPool::shared().submit([core = shared_from_this(), op = std::move(op)] { op->start(); });
}

void OperationQueueCore::operation_changed(const std::shared_ptr<Operation>& op, bool finished_now) {
    if (finished_now) {
        {
            std::lock_guard lock(m_mutex);
            const auto it =
                std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.op == op; });
            if (it != m_entries.end()) {
                // An entry that finished without being started here took no place, so it has none
                // to give back.
                if (it->started)
                    --m_running;
                m_entries.erase(it);
                if (m_entries.empty())
                    m_emptied.notify_all();
            }
        }
        op->left_queue();
    }
    // Needed for unfinished changes too: an operation may have become ready without any place
    // being freed.
    schedule();
}

std::vector<std::shared_ptr<Operation>> OperationQueueCore::operations() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<Operation>> ops;
    ops.reserve(m_entries.size());
    for (const Entry& e : m_entries)
        ops.push_back(e.op);
    return ops;
}

std::size_t OperationQueueCore::count() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void OperationQueueCore::set_max(int max) {
    assert(max != 0 && "a queue that may run nothing never finishes");
    {
        std::lock_guard lock(m_mutex);
        // Every negative limit is stored as -1, so setting -5 reads back as -1.
        m_max = max < 0 ? -1 : max;
    }
    // Lowering the limit stops nothing: with 4 running and a new limit of 2, nothing more starts
    // until m_running has fallen to 1.
    schedule();
}

int OperationQueueCore::max() const {
    std::lock_guard lock(m_mutex);
    return m_max;
}

void OperationQueueCore::wait_until_empty() {
    std::unique_lock lock(m_mutex);
    m_emptied.wait(lock, [&] { return m_entries.empty(); });
}

} // namespace detail

OperationQueue::OperationQueue(std::string name)
    : m_core(std::make_shared<detail::OperationQueueCore>(std::move(name))) {}

OperationQueue::~OperationQueue() = default;

void OperationQueue::add_operation(std::shared_ptr<Operation> op) {
    m_core->add({std::move(op)});
}

void OperationQueue::add_operations(const std::vector<std::shared_ptr<Operation>>& ops,
                                    bool wait_until_finished) {
    m_core->add(ops);
    if (wait_until_finished)
        for (const auto& op : ops)
            op->waitUntilFinished();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    return m_core->operations();
}

std::size_t OperationQueue::operation_count() const {
    return m_core->count();
}

void OperationQueue::set_max_concurrent_operation_count(int count) {
    m_core->set_max(count);
}

int OperationQueue::max_concurrent_operation_count() const {
    return m_core->max();
}

void OperationQueue::cancel_all() {
    // Walks a snapshot, so cancel() runs without the queue's lock and may lead back into
    // operation_changed(), which takes it.
    for (const auto& op : m_core->operations())
        op->cancel();
}

void OperationQueue::wait_until_all_operations_are_finished() {
    m_core->wait_until_empty();
}

const std::string& OperationQueue::name() const {
    return m_core->name;
}

} // namespace plat
