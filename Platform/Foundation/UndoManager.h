#pragma once

#include "Platform/Foundation/ScopeEnd.h"

#include <QString>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace plat {

// Records how to take changes back, as groups of actions on two stacks.
//
// An action registered while the manager is neither undoing nor redoing
// lands on the undo stack and empties the redo stack. Actions registered while
// an undo runs land on the redo stack; while a redo runs, on the undo stack
// (the redo stack stays). So an action that undoes a change and registers
// its opposite gives undo and redo for as many rounds as wanted.
//
// Grouping: the actions between beginUndoGrouping and the matching
// endUndoGrouping form one group (nested groups join their outer group),
// undone together in reverse order of registration. An action registered
// outside any group forms a group of its own, unless the manager groups by
// event: then it opens an automatic group that stays open until the current
// event ends (see setEventGroupScheduler) or until the next undo.
//
// One manager per text view. Main thread only.
class UndoManager {
public:
    using Handler = std::function<void()>;

    UndoManager();
    virtual ~UndoManager();
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // Registers `handler`, called with the target on undo (or redo). The
    // target is held weakly: when it is gone, the action does nothing.
    template <class T>
    void registerUndoWithTarget(const std::shared_ptr<T>& target,
                                std::type_identity_t<std::function<void(T&)>> handler) {
        std::weak_ptr<T> weak = target;
        registerUndoWithTarget(static_cast<const void*>(target.get()),
                               [weak = std::move(weak), handler = std::move(handler)] {
                                   if (const std::shared_ptr<T> t = weak.lock())
                                       handler(*t);
                               });
    }
    // Registers a closure; `target` only names it for removeAllActionsWithTarget
    // (may be null). Ignored while registration is disabled.
    void registerUndoWithTarget(const void* target, Handler handler);

    // Takes back the last group on the undo stack (first closing an
    // automatic group). Does nothing while an explicit group is open, while
    // undoing or redoing, or when there is nothing to undo. Subclasses that
    // override call this one.
    virtual void undo();
    // Takes back the last group on the redo stack, under the same conditions.
    virtual void redo();
    bool canUndo() const;
    bool canRedo() const;
    bool isUndoing() const { return m_state == State::Undoing; }
    bool isRedoing() const { return m_state == State::Redoing; }

    void beginUndoGrouping();
    // Closes the innermost group; closing the outermost one puts it on its
    // stack (an empty group is dropped). Unbalanced calls are ignored.
    void endUndoGrouping();
    // Open groups, the automatic one included.
    int groupingLevel() const { return m_level; }

    bool groupsByEvent() const { return m_groups_by_event; }
    void setGroupsByEvent(bool groupsByEvent) { m_groups_by_event = groupsByEvent; }
    // Called each time an automatic group opens: the owner arranges for
    // endEventGroup() to be called when the current event has been handled
    // (a main-queue turn later, for a text view).
    void setEventGroupScheduler(std::function<void()> scheduler) {
        m_event_group_scheduler = std::move(scheduler);
    }
    // Closes the automatic group, when one is open and no explicit group is
    // nested in it.
    void endEventGroup();

    // Disabling nests: registration resumes after as many enables.
    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const { return m_disabled == 0; }

    // Names the group being built: the open group, or else the last one put
    // on the undo stack (on the redo stack while undoing). Ignored while
    // registration is disabled, so that work done with registration off
    // cannot rename someone else's step.
    void setActionName(const QString& actionName);
    QString undoActionName() const;
    QString redoActionName() const;

    // The most groups each stack keeps (the oldest go first); 0: no limit.
    int levelsOfUndo() const { return m_levels; }
    void setLevelsOfUndo(int levels);

    void removeAllActions();
    void removeAllActionsWithTarget(const void* target);
    template <class T> void removeAllActionsWithTarget(const std::shared_ptr<T>& target) {
        removeAllActionsWithTarget(static_cast<const void*>(target.get()));
    }

private:
    enum class State { Idle, Undoing, Redoing };
    struct Action {
        const void* target;
        Handler handler;
    };
    struct Group {
        std::vector<Action> actions;
        QString name;
    };

    void push(std::vector<Group>& stack, Group group);
    void close_open_group();
    void replay(std::vector<Group>& from, State state);

    std::vector<Group> m_undo_stack;
    std::vector<Group> m_redo_stack;
    Group m_open; // the group being built while m_level > 0
    int m_level = 0;
    bool m_automatic_group = false;
    bool m_groups_by_event = false;
    int m_disabled = 0;
    int m_levels = 0;
    State m_state = State::Idle;
    std::function<void()> m_event_group_scheduler;
};

// One undo group from here to the end of the scope; nothing without a manager.
[[nodiscard]] inline auto undo_group(UndoManager* manager) {
    if (manager)
        manager->beginUndoGrouping();
    return ScopeEnd([manager] {
        if (manager)
            manager->endUndoGrouping();
    });
}

// Nothing registered from here to the end of the scope; nothing without a manager.
[[nodiscard]] inline auto undo_registration_off(UndoManager* manager) {
    if (manager)
        manager->disableUndoRegistration();
    return ScopeEnd([manager] {
        if (manager)
            manager->enableUndoRegistration();
    });
}

} // namespace plat
