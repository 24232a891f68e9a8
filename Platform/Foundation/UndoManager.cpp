/*
 * Records undo handlers in groups on an undo and a redo stack and replays them. Registered actions
 * gather in m_open while m_level is above 0, and the group moves to a stack when the level returns
 * to 0. undo() and redo() pop the newest group and run it; what its handlers register becomes a
 * group on the opposite stack, chosen by m_state.
 */
#include "Platform/Foundation/UndoManager.h"

#include "Platform/Foundation/MainThread.h"

#include <QtGlobal>

#include <utility>

namespace plat {

UndoManager::UndoManager() = default;
UndoManager::~UndoManager() = default;

void UndoManager::registerUndoWithTarget(const void* target, Handler handler) {
    PLAT_ASSERT_MAIN_THREAD("an undo manager is used on the main thread only");
    if (m_disabled > 0 || !handler)
        return;
    // A new action outside a replay makes the redo steps stale. During a replay they must stay, or
    // redoing one step would lose the others.
    if (m_state == State::Idle)
        m_redo_stack.clear();
    if (m_level == 0) {
        // Without grouping by event, an action outside a group is an undo step of its own.
        if (!m_groups_by_event) {
            Group group;
            group.actions.push_back({target, std::move(handler)});
            push(m_undo_stack, std::move(group));
            return;
        }
        m_automatic_group = true;
        m_level = 1;
        if (m_event_group_scheduler)
            m_event_group_scheduler();
    }
    m_open.actions.push_back({target, std::move(handler)});
}

void UndoManager::beginUndoGrouping() {
    PLAT_ASSERT_MAIN_THREAD("an undo manager is used on the main thread only");
    // Nested groups aren't kept apart: their actions join m_open, which is pushed at the outermost
    // end.
    ++m_level;
}

void UndoManager::endUndoGrouping() {
    PLAT_ASSERT_MAIN_THREAD("an undo manager is used on the main thread only");
    // While undoing or redoing, level 1 is the replay's own group.
    const int floor = m_state == State::Idle ? 0 : 1;
    if (m_level <= floor) {
        qWarning("UndoManager: endUndoGrouping without a matching beginUndoGrouping");
        return;
    }
    if (--m_level == 0) {
        m_automatic_group = false;
        close_open_group();
    }
}

void UndoManager::endEventGroup() {
    // Leaves the group open while an explicit one is nested in it (level 2), and does nothing in a
    // replay, whose group isn't automatic.
    if (m_automatic_group && m_level == 1)
        endUndoGrouping();
}

void UndoManager::close_open_group() {
    Group group = std::exchange(m_open, Group{});
    // Empty groups are dropped, so they don't become undo steps without effect.
    if (!group.actions.empty())
        push(m_state == State::Undoing ? m_redo_stack : m_undo_stack, std::move(group));
}

void UndoManager::push(std::vector<Group>& stack, Group group) {
    stack.push_back(std::move(group));
    // Drops the oldest groups: with a limit of 3 and 4 groups, the first goes. A limit of 0 keeps
    // everything.
    if (m_levels > 0 && stack.size() > std::size_t(m_levels))
        stack.erase(stack.begin(), stack.end() - m_levels);
}

void UndoManager::undo() {
    PLAT_ASSERT_MAIN_THREAD("an undo manager is used on the main thread only");
    endEventGroup();
    replay(m_undo_stack, State::Undoing);
}

void UndoManager::redo() {
    PLAT_ASSERT_MAIN_THREAD("an undo manager is used on the main thread only");
    endEventGroup();
    replay(m_redo_stack, State::Redoing);
}

void UndoManager::replay(std::vector<Group>& from, State state) {
    if (m_state != State::Idle || m_level > 0) {
        qWarning("UndoManager: undo or redo while a group is open or a replay runs");
        return;
    }
    if (from.empty())
        return;
    // Taken off the stack before it runs, because handlers may change or clear the stacks.
    Group group = std::move(from.back());
    from.pop_back();

    // What the actions register forms one group on the other stack, under
    // the same name unless they rename it.
    m_state = state;
    m_level = 1;
    m_open = Group{{}, group.name};
    // The destructor also closes the group when a handler throws. m_state is reset last, since
    // close_open_group() still needs it to choose the stack.
    struct Finish {
        UndoManager* manager;
        ~Finish() {
            manager->m_level = 0;
            manager->close_open_group();
            manager->m_state = State::Idle;
        }
    } finish{this};
    // Newest first, so that each handler starts from the state its action left behind.
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it)
        it->handler();
}

bool UndoManager::canUndo() const {
    // An open automatic group counts, because undo() closes it before replaying.
    return !m_undo_stack.empty() || (m_automatic_group && !m_open.actions.empty());
}

bool UndoManager::canRedo() const {
    return !m_redo_stack.empty();
}

void UndoManager::disableUndoRegistration() {
    ++m_disabled;
}

void UndoManager::enableUndoRegistration() {
    if (m_disabled == 0) {
        qWarning("UndoManager: enableUndoRegistration without disableUndoRegistration");
        return;
    }
    --m_disabled;
}

void UndoManager::setActionName(const QString& actionName) {
    if (m_disabled > 0)
        return;
    // A replay runs at level 1 or higher, so a handler's name goes to the group being built for
    // the other stack.
    if (m_level > 0)
        m_open.name = actionName;
    else if (auto& stack = m_state == State::Undoing ? m_redo_stack : m_undo_stack; !stack.empty())
        stack.back().name = actionName;
}

QString UndoManager::undoActionName() const {
    if (m_state == State::Idle && m_automatic_group && !m_open.actions.empty())
        return m_open.name;
    return m_undo_stack.empty() ? QString() : m_undo_stack.back().name;
}

QString UndoManager::redoActionName() const {
    return m_redo_stack.empty() ? QString() : m_redo_stack.back().name;
}

void UndoManager::setLevelsOfUndo(int levels) {
    // Negative limits become 0, which means no limit.
    m_levels = levels < 0 ? 0 : levels;
    if (m_levels > 0) {
        for (auto* stack : {&m_undo_stack, &m_redo_stack})
            if (stack->size() > std::size_t(m_levels))
                stack->erase(stack->begin(), stack->end() - m_levels);
    }
}

void UndoManager::removeAllActions() {
    PLAT_ASSERT_MAIN_THREAD("an undo manager is used on the main thread only");
    m_undo_stack.clear();
    m_redo_stack.clear();
    // The level stays, so that open begin and end calls still pair up.
    m_open.actions.clear();
}

void UndoManager::removeAllActionsWithTarget(const void* target) {
    auto strip = [target](Group& group) {
        std::erase_if(group.actions, [target](const Action& a) { return a.target == target; });
    };
    for (auto* stack : {&m_undo_stack, &m_redo_stack}) {
        for (Group& group : *stack)
            strip(group);
        // A group left without actions would be an undo step that does nothing; m_open may stay
        // empty, as closing it drops it.
        std::erase_if(*stack, [](const Group& g) { return g.actions.empty(); });
    }
    strip(m_open);
}

} // namespace plat
