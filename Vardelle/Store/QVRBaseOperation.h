#pragma once

#include "Platform/Dispatch/Operation.h"
#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <typeinfo>
#include <vector>

// How a parent forms its result from its children's (children_finished).
enum class chain_mode { op_none, op_map, op_reduce, op_last, op_last_good, op_class, op_first };

// The operation every background task of the application is made of. It
// keeps its own state (ready, executing, finished), records one result and
// the first error, runs the caller's blocks around its body, and can run
// child operations one after another on its private serial sub-queue.
//
// An operation ends only when finish() is called: by its body, by a
// completion from another queue, by a cancellation or by the end of its
// children. finish() and cancel() may be called from any thread; whichever
// of two racing calls claims the end first wins, the other finds the
// operation finished. Blocks run outside the operation's lock, on the thread
// that calls finish(), and each runs at most once.
//
// Operations are owned by shared_ptr. A child holds its parent until the
// child finishes; a parent holds its children until it finishes.
class QVRBaseOperation : public plat::Operation {
public:
    enum class State { ready, executing, finished };
    // "Ready", "Executing", "Finished".
    static QString raw_value(State state);
    static std::optional<State> state_from_raw(const QString& raw);

    using Ptr = std::shared_ptr<QVRBaseOperation>;
    using OperationList = std::vector<Ptr>;
    using Block = std::function<void(QVRBaseOperation&)>;
    using FailableBlock = std::function<plat::Result<void>(QVRBaseOperation&)>;
    using ChildrenCallback = std::function<void(const OperationList&)>;

    QVRBaseOperation();
    ~QVRBaseOperation() override;

    // Flags. Set them before the operation is queued; interrupt_chain and
    // propagated_error also change while it runs.
    std::atomic<bool> log_error{true};
    std::atomic<bool> interrupt_chain{false};
    std::atomic<bool> interrupt_chain_on_result{false};
    std::atomic<bool> ensure_execution{false};
    std::atomic<bool> error_interrupt_chain{true};
    std::atomic<bool> cancel_interrupt_chain{true};
    std::atomic<bool> propagate_error_to_parent{true};
    std::atomic<bool> propagated_error{false};
    std::atomic<bool> enable_op_log{false};

    State state() const;
    // The result recorded by finish(); absent when none was given.
    std::optional<plat::Value> result() const;
    // The first error of the operation's own finish() calls, or the latest
    // error a descendant wrote into it.
    std::optional<plat::Error> error() const;
    Ptr parent() const;
    OperationList children_ops() const;
    plat::OperationQueue& sub_queue() { return m_sub_queue; }

    // Runs first in main(); a failure ends the operation with its error.
    void set_input_block(FailableBlock block);
    // The body when set, in place of execute().
    void set_execute_block(FailableBlock block);
    // Runs inside finish(), after result and error are recorded and before
    // the state becomes finished.
    void set_complete_block(Block block);
    // Runs at the end of finish(), after the state change.
    void set_end_block(Block block);

    // plat::Operation
    void start() override;
    void main() override;
    void cancel() override;
    bool isAsynchronous() const override { return true; }
    bool isExecuting() const override;
    bool isFinished() const override;

    virtual void cancel_operation(bool finish);
    // The body. Ends the operation by calling finish(), now or later; a
    // failure returned here is logged and finishes the operation with it.
    [[nodiscard]] virtual plat::Result<void> execute();
    virtual void finish(std::optional<plat::Value> result, std::optional<plat::Error> error,
                        bool set_finished);
    // `cls` picks the child for op_class: exactly that class, no subclass.
    virtual void children_finished(const OperationList& children, chain_mode mode, const std::type_info* cls);
    virtual void add_child_operations(const OperationList& operations);

    // Makes each operation depend on the one before, lets the last one's end
    // call `completion` with the whole list, and adds them all to `queue`.
    static void run_children(const OperationList& operations, ChildrenCallback completion,
                             plat::OperationQueue& queue);
    // Runs `children` on the sub-queue, then `callback` (when given) and
    // children_finished() with `mode` and `cls`.
    void run_chain(const OperationList& children, chain_mode mode, const std::type_info* cls = nullptr,
                   ChildrenCallback callback = {});
    // Runs `children` on the sub-queue; then, unless this operation has an
    // error or was cancelled (it then finishes without result), `handler`,
    // which must finish this operation.
    void run_chain_then(const OperationList& children, ChildrenCallback handler);

    // The class's name without namespaces, for labels.
    QString class_name() const;
    // As many "-" as ancestors, a blank, their number, a blank, the class name.
    QString label() const;
    QString description() const;

private:
    struct EndClaim;
    void set_state(State state);
    void remember_class_name();
    std::optional<EndClaim> claim_end(std::optional<plat::Value>& result, std::optional<plat::Error>& error,
                                      bool set_finished);
    void write_error_into_ancestors(const plat::Error& error);

    mutable std::mutex m_mutex;
    State m_state = State::ready;
    // A finish that ends the operation has begun: the state becomes finished
    // once its blocks have run. Later finish and cancel calls see it as
    // finished already.
    bool m_ending = false;
    bool m_ended_by_cancel = false;
    // Set while a cancel that claimed the end has yet to finish the
    // operation itself: only a finish on this thread may then go on.
    std::optional<std::thread::id> m_cancel_claim_thread;
    std::optional<plat::Value> m_result;
    std::optional<plat::Error> m_error;
    Ptr m_parent;
    OperationList m_children;
    FailableBlock m_input_block;
    FailableBlock m_execute_block;
    Block m_complete_block;
    Block m_end_block;
    QString m_class_name; // kept for the destructor, where the dynamic type is gone
    plat::OperationQueue m_sub_queue;
};

// An operation whose subclasses produce a result of type T.
template <class T> class QVROperation : public QVRBaseOperation {
public:
    using value_type = T;
};

// Finishes, without result or error, `seconds` after it starts.
class QVRDelayOperation : public QVRBaseOperation {
public:
    int seconds = 5;
    plat::Result<void> execute() override;
};
