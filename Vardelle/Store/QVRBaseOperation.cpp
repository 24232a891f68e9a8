/*
 * Runs one unit of work with a guarded state, a result, an error and optional children that run as
 * a chain. start() leads to main(), which runs the input block, checks whether the chain was
 * interrupted and then runs the execute block or execute(). Success there doesn't end the
 * operation: the body, or something it started, must call finish(). finish() and cancel() may come
 * from different threads, so claim_end() decides under m_mutex which call ends it. Parent and
 * children hold each other strongly until finish() lets go of both, so an operation with children
 * has to reach it.
 */
#include "Vardelle/Store/QVRBaseOperation.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

namespace {

QString state_key(QVRBaseOperation::State state) {
    return QStringLiteral("is") + QVRBaseOperation::raw_value(state);
}

// The part of a demangled name after its last namespace, template arguments kept.
QString without_namespaces(const QString& name) {
    // Only a "::" outside angle brackets moves the cut: "a::B<c::D>" gives "B<c::D>".
    int depth = 0;
    qsizetype cut = 0;
    for (qsizetype i = 0; i + 1 < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c == u'<')
            ++depth;
        else if (c == u'>')
            --depth;
        else if (depth == 0 && c == u':' && name.at(i + 1) == u':')
            cut = i + 2;
    }
    return name.mid(cut);
}

QString text_of(const std::optional<plat::Value>& value) {
    return value ? value->description() : QStringLiteral("nil");
}

QString text_of(const std::optional<plat::Error>& error) {
    return error ? error->description : QStringLiteral("nil");
}

} // namespace

// What a finish call took over from the operation under its lock: the parts
// that run outside it.
struct QVRBaseOperation::EndClaim {
    Block complete;
};

QString QVRBaseOperation::raw_value(State state) {
    switch (state) {
    case State::ready:
        return QStringLiteral("Ready");
    case State::executing:
        return QStringLiteral("Executing");
    case State::finished:
        return QStringLiteral("Finished");
    }
    return {};
}

std::optional<QVRBaseOperation::State> QVRBaseOperation::state_from_raw(const QString& raw) {
    for (State s : {State::ready, State::executing, State::finished})
        if (raw_value(s) == raw)
            return s;
    return std::nullopt;
}

QVRBaseOperation::QVRBaseOperation() {
    m_sub_queue.set_max_concurrent_operation_count(1);
}

QVRBaseOperation::~QVRBaseOperation() {
    m_parent.reset();
    // In this destructor class_name() would give the base class, because the derived part is
    // already gone; hence the name saved by start() or finish(). Without either, the base name is
    // logged.
    if (enable_op_log) {
        const QString name = m_class_name.isEmpty() ? QStringLiteral("QVRBaseOperation") : m_class_name;
        QVRLogger::app_log().verbose(QStringLiteral("deinit  0 ") + name);
    }
}

QVRBaseOperation::State QVRBaseOperation::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

std::optional<plat::Value> QVRBaseOperation::result() const {
    std::lock_guard lock(m_mutex);
    return m_result;
}

std::optional<plat::Error> QVRBaseOperation::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

QVRBaseOperation::Ptr QVRBaseOperation::parent() const {
    std::lock_guard lock(m_mutex);
    return m_parent;
}

QVRBaseOperation::OperationList QVRBaseOperation::children_ops() const {
    std::lock_guard lock(m_mutex);
    return m_children;
}

void QVRBaseOperation::set_input_block(FailableBlock block) {
    std::lock_guard lock(m_mutex);
    m_input_block = std::move(block);
}

void QVRBaseOperation::set_execute_block(FailableBlock block) {
    std::lock_guard lock(m_mutex);
    m_execute_block = std::move(block);
}

void QVRBaseOperation::set_complete_block(Block block) {
    std::lock_guard lock(m_mutex);
    m_complete_block = std::move(block);
}

void QVRBaseOperation::set_end_block(Block block) {
    std::lock_guard lock(m_mutex);
    m_end_block = std::move(block);
}

bool QVRBaseOperation::isExecuting() const {
    return state() == State::executing;
}

bool QVRBaseOperation::isFinished() const {
    return state() == State::finished;
}

void QVRBaseOperation::set_state(State state) {
    State old;
    {
        std::lock_guard lock(m_mutex);
        old = m_state;
        m_state = state;
    }
    // Announced after the lock is released, since an observer that asks for state() takes the same
    // mutex. Both keys change: going from ready to executing announces isExecuting, then isReady.
    did_change_value_for_key(state_key(state).toStdString());
    did_change_value_for_key(state_key(old).toStdString());
}

void QVRBaseOperation::remember_class_name() {
    // Once, and wholly under the lock: finish() and cancel() may call this at
    // the same time, and a copy of the text released outside the lock would
    // drop its share while the other thread replaces (and frees) it.
    std::lock_guard lock(m_mutex);
    if (m_class_name.isEmpty())
        m_class_name = class_name();
}

void QVRBaseOperation::start() {
    remember_class_name();
    set_state(State::ready);
    main();
}

void QVRBaseOperation::main() {
    set_state(State::executing);

    FailableBlock input;
    {
        std::lock_guard lock(m_mutex);
        // Taken out of the member, so the block runs once and its captures are released before the
        // body starts.
        input = std::exchange(m_input_block, {});
    }
    if (input) {
        const plat::Result<void> r = input(*this);
        input = nullptr;
        if (!r) {
            // Cancels without ending, so that the finish below ends the operation with the block's
            // error. With ensure_execution the cancel does nothing, but the operation still ends
            // with the error.
            cancel_operation(false);
            finish(std::nullopt, r.error(), true);
            return;
        }
    }

    if (!ensure_execution) {
        if (isCancelled()) {
            finish(std::nullopt, std::nullopt, true);
            return;
        }
        const auto dependencies = this->dependencies();
        // Only the first dependency counts. In a chain built by run_children() that is the
        // previous child, unless the operation already had a dependency. One that isn't a
        // QVRBaseOperation gives null and interrupts nothing.
        const auto first = dependencies.empty()
                               ? nullptr
                               : std::dynamic_pointer_cast<QVRBaseOperation>(dependencies.front());
        if (first) {
            // interrupt_chain is the predecessor's flag, while the other two belong to this
            // operation. The cancel also ends this operation, so with cancel_interrupt_chain set
            // on the operations that follow, the stop runs down the chain.
            if (first->interrupt_chain || (cancel_interrupt_chain && first->isCancelled()) ||
                (error_interrupt_chain && first->error())) {
                cancel();
                return;
            }
        }
    }

    FailableBlock body;
    {
        std::lock_guard lock(m_mutex);
        body = std::exchange(m_execute_block, {});
    }
    const plat::Result<void> r = body ? body(*this) : execute();
    if (!r) {
        QVRLogger::app_log().error(QStringLiteral("operation error ") + description() + u' ' +
                                   r.error().description);
        finish(std::nullopt, r.error(), true);
    }
}

void QVRBaseOperation::cancel() {
    cancel_operation(true);
}

// With `finish` false the operation and its queued children are cancelled, and ending this
// operation is left to the caller.
void QVRBaseOperation::cancel_operation(bool finish) {
    if (ensure_execution)
        return;

    bool finished = false;
    bool executing = false;
    bool claimed = false;
    {
        std::lock_guard lock(m_mutex);
        finished = m_state == State::finished || m_ending;
        executing = m_state == State::executing;
        // Claim the end now, so that a finish racing in from another thread
        // (a transaction's completion) finds the operation ended by this
        // cancel instead of both ending it.
        if (!finished && executing && finish) {
            m_ending = true;
            m_ended_by_cancel = true;
            // finish() is called further down, and claim_end() lets it through because it runs on
            // the thread noted here.
            m_cancel_claim_thread = std::this_thread::get_id();
            claimed = true;
        }
    }
    if (finished) {
        QVRLogger::app_log().warn(QStringLiteral("cannot cancel op isFinished ") + label());
        return;
    }

    plat::Operation::cancel();
    // Last child first: when the running child ends and frees the queue, those behind it have
    // already been told to cancel.
    const auto queued = m_sub_queue.operations();
    for (auto it = queued.rbegin(); it != queued.rend(); ++it)
        (*it)->cancel();

    if (executing) {
        if (claimed)
            this->finish(std::nullopt, std::nullopt, true);
    } else if (isReady()) {
        // Not started yet: the completion and end blocks run and the parent is released now, but
        // the state stays as it is. If main() runs later, it finds the cancel and sets the
        // finished state; the blocks have been taken by then and don't run twice.
        if (finish)
            this->finish(std::nullopt, std::nullopt, false);
    } else {
        QVRLogger::app_log().warn(QStringLiteral("cannot cancel op not ready ") + label());
    }
}

plat::Result<void> QVRBaseOperation::execute() {
    return {};
}

std::optional<QVRBaseOperation::EndClaim> QVRBaseOperation::claim_end(std::optional<plat::Value>& result,
                                                                      std::optional<plat::Error>& error,
                                                                      bool set_finished) {
    std::lock_guard lock(m_mutex);
    if (m_state == State::finished)
        return std::nullopt;
    if (m_ending) {
        // Only the cancel that claimed the end, on its own thread, goes on.
        if (!m_cancel_claim_thread || *m_cancel_claim_thread != std::this_thread::get_id())
            return std::nullopt;
        // Cleared at once, so a second finish() on the same thread, say from the completion block,
        // is refused.
        m_cancel_claim_thread.reset();
    } else if (set_finished) {
        // With set_finished false the end stays open, so a later finish() can still set the
        // finished state.
        m_ending = true;
    }
    // The result is replaced even by nothing, while the first error stays. `error` is copied,
    // because finish() still logs and propagates it.
    m_result = std::move(result);
    if (error && !m_error)
        m_error = error;
    return EndClaim{std::exchange(m_complete_block, {})};
}

void QVRBaseOperation::finish(std::optional<plat::Value> result, std::optional<plat::Error> error,
                              bool set_finished) {
    // The queue may let go of this operation when it becomes finished.
    const auto self = weak_from_this().lock();
    const bool had_result = result.has_value();
    remember_class_name();

    std::optional<EndClaim> claim = claim_end(result, error, set_finished);
    if (!claim) {
        bool ended_by_cancel;
        {
            std::lock_guard lock(m_mutex);
            ended_by_cancel = m_ended_by_cancel;
        }
        // Losing to a cancel is expected, for instance when a delayed callback arrives late; other
        // repeated calls are logged.
        if (!isCancelled() && !ended_by_cancel)
            QVRLogger::app_log().warn(QStringLiteral("operation already finished ") + description());
        return;
    }

    if (error) {
        if (log_error)
            QVRLogger::app_log().error(QStringLiteral("op_error ") + label() + u' ' + error->description);
        if (propagate_error_to_parent)
            write_error_into_ancestors(*error);
    }
    if (claim->complete) {
        // Runs before the finished state is set, so the block can read result() and error() while
        // dependent operations still wait.
        claim->complete(*this);
        claim->complete = nullptr;
    }

    OperationList children;
    {
        std::lock_guard lock(m_mutex);
        children.swap(m_children);
    }
    children.clear();

    // Set before the state changes, because the next operation may start then and reads this flag
    // in its main().
    if (interrupt_chain_on_result && had_result)
        interrupt_chain = true;
    if (set_finished)
        set_state(State::finished);

    Block end;
    {
        std::lock_guard lock(m_mutex);
        end = std::exchange(m_end_block, {});
    }
    if (end) {
        end(*this);
        end = nullptr;
    }

    Ptr parent;
    {
        std::lock_guard lock(m_mutex);
        // Kept until after the end block, which for the last child of a chain carries on the
        // parent's work. The local variable releases it on return, outside the lock.
        parent = std::move(m_parent);
    }
}

void QVRBaseOperation::write_error_into_ancestors(const plat::Error& error) {
    // Holds one operation's lock at a time. The newest error replaces an ancestor's earlier one,
    // unlike in claim_end(). The ancestors aren't ended here: children_finished() or
    // run_chain_then() does that once the chain is through.
    for (Ptr ancestor = parent(); ancestor; ancestor = ancestor->parent()) {
        {
            std::lock_guard lock(ancestor->m_mutex);
            ancestor->m_error = error;
        }
        ancestor->propagated_error = true;
    }
}

void QVRBaseOperation::children_finished(const OperationList& children, chain_mode mode,
                                         const std::type_info* cls) {
    // No error is passed on, as one written by a child is already in m_error, which claim_end()
    // keeps.
    if (error() || isCancelled()) {
        finish(std::nullopt, std::nullopt, true);
        return;
    }

    std::optional<plat::Value> result;
    std::optional<plat::Error> error;
    switch (mode) {
    case chain_mode::op_none:
        break;
    case chain_mode::op_map:
    case chain_mode::op_reduce: {
        // Children without a result are skipped. For the results [1, 2] and 3, op_map gives [[1,
        // 2], 3] and op_reduce gives [1, 2, 3]. When no child has one, the result is an empty
        // list, not none.
        plat::ValueList list;
        for (const Ptr& child : children) {
            const auto r = child->result();
            if (!r)
                continue;
            if (mode == chain_mode::op_reduce && r->is_array())
                list.append(r->to_array());
            else
                list.append(*r);
        }
        result = plat::Value(std::move(list));
        break;
    }
    case chain_mode::op_last:
        // Takes the last child's result even when that is none; op_last_good goes back to the
        // nearest child that has one.
        if (!children.empty())
            result = children.back()->result();
        break;
    case chain_mode::op_last_good:
        for (auto it = children.rbegin(); it != children.rend() && !result; ++it)
            result = (*it)->result();
        break;
    case chain_mode::op_class:
        if (!cls) {
            QVRLogger::app_log().warn(label() + QStringLiteral(" op_class witohut a class"));
            break;
        }
        for (const Ptr& child : children) {
            // Matches the exact class, not one derived from it, and takes over the child's error
            // too.
            if (typeid(*child) == *cls) {
                result = child->result();
                error = child->error();
                break;
            }
        }
        break;
    case chain_mode::op_first:
        if (!children.empty())
            result = children.front()->result();
        break;
    }
    finish(std::move(result), std::move(error), true);
}

void QVRBaseOperation::add_child_operations(const OperationList& operations) {
    if (operations.empty())
        return;
    const auto self = std::static_pointer_cast<QVRBaseOperation>(shared_from_this());
    for (const Ptr& child : operations) {
        {
            std::lock_guard lock(child->m_mutex);
            child->m_parent = self;
        }
        std::lock_guard lock(m_mutex);
        m_children.push_back(child);
    }
}

void QVRBaseOperation::run_children(const OperationList& operations, ChildrenCallback completion,
                                    plat::OperationQueue& queue) {
    if (operations.empty()) {
        // The completion runs at once on the caller's thread, so a parent without children can
        // finish before run_chain() returns.
        if (completion)
            completion({});
        return;
    }
    // For A, B and C, B waits for A and C for B, so the end block of C alone can report the whole
    // chain.
    for (std::size_t i = 1; i < operations.size(); ++i)
        operations[i]->addDependency(operations[i - 1]);
    // The block holds the list, and so the last operation itself, until it
    // has run: finish() drops it then.
    operations.back()->set_end_block([operations, completion = std::move(completion)](QVRBaseOperation&) {
        if (completion)
            completion(operations);
    });
    // Queued last: an operation may finish as soon as it is in the queue, and an end block set
    // after that would not run.
    std::vector<std::shared_ptr<plat::Operation>> ops(operations.begin(), operations.end());
    queue.add_operations(ops, false);
}

void QVRBaseOperation::run_chain(const OperationList& children, chain_mode mode, const std::type_info* cls,
                                 ChildrenCallback callback) {
    add_child_operations(children);
    m_sub_queue.set_max_concurrent_operation_count(1);
    const std::weak_ptr<QVRBaseOperation> weak =
        std::static_pointer_cast<QVRBaseOperation>(shared_from_this());
    run_children(
        children,
        [weak, mode, cls, callback = std::move(callback)](const OperationList& list) {
            // Called even when a child failed; children_finished() then decides how this operation
            // ends.
            if (callback)
                callback(list);
            if (const auto self = weak.lock())
                self->children_finished(list, mode, cls);
        },
        m_sub_queue);
}

void QVRBaseOperation::run_chain_then(const OperationList& children, ChildrenCallback handler) {
    add_child_operations(children);
    m_sub_queue.set_max_concurrent_operation_count(1);
    const std::weak_ptr<QVRBaseOperation> weak =
        std::static_pointer_cast<QVRBaseOperation>(shared_from_this());
    run_children(
        children,
        [weak, handler = std::move(handler)](const OperationList& list) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (self->error() || self->isCancelled()) {
                self->finish(std::nullopt, std::nullopt, true);
                return;
            }
            // The handler has to see to finish() itself; after a good run nothing here ends the
            // operation.
            handler(list);
        },
        m_sub_queue);
}

QString QVRBaseOperation::class_name() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    return without_namespaces(name);
}

QString QVRBaseOperation::label() const {
    int depth = 0;
    // Two ancestors give "-- 2 Name", none gives " 0 Name". After finish() the parent is gone, so
    // the depth is 0.
    for (Ptr ancestor = parent(); ancestor; ancestor = ancestor->parent())
        ++depth;
    return QString(depth, u'-') + u' ' + QString::number(depth) + u' ' + class_name();
}

QString QVRBaseOperation::description() const {
    return label() + u' ' + text_of(result()) + u' ' + text_of(error()) + QStringLiteral(" isCancelled ") +
           (isCancelled() ? QStringLiteral("true") : QStringLiteral("false"));
}

plat::Result<void> QVRDelayOperation::execute() {
    // The captured pointer keeps the operation alive until the delay is over. After a cancel in
    // the meantime, claim_end() turns the late finish() away.
    const auto self = std::static_pointer_cast<QVRDelayOperation>(shared_from_this());
    plat::DispatchQueue::global(plat::QualityOfService::standard).after_seconds(seconds, [self] {
        self->finish(std::nullopt, std::nullopt, true);
    });
    return {};
}
