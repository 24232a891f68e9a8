#include "Platform/Foundation/UndoManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using plat::UndoManager;

namespace {

// A value whose every change registers the change back, the way the text
// helpers register their records: undoing registers the redo and the reverse.
struct Counter {
    explicit Counter(UndoManager& manager) : undo(manager) {}
    void set(int v, const QString& name = {}) {
        const int old = value;
        undo.registerUndoWithTarget(this, [this, old, name] { set(old, name); });
        if (!name.isEmpty())
            undo.setActionName(name);
        value = v;
    }
    UndoManager& undo;
    int value = 0;
};

} // namespace

TEST(UndoManagerTest, UndoRegistersRedoAndRedoRegistersUndo) {
    UndoManager undo;
    Counter c(undo);
    c.set(1);
    c.set(2);
    EXPECT_TRUE(undo.canUndo());
    EXPECT_FALSE(undo.canRedo());
    for (int round = 0; round < 3; ++round) {
        undo.undo();
        EXPECT_EQ(c.value, 1);
        undo.undo();
        EXPECT_EQ(c.value, 0);
        EXPECT_FALSE(undo.canUndo());
        undo.undo(); // nothing left: no change
        EXPECT_EQ(c.value, 0);
        undo.redo();
        undo.redo();
        EXPECT_EQ(c.value, 2);
        EXPECT_FALSE(undo.canRedo());
    }

    // A new change after an undo drops what could be redone; a change made
    // by a redo does not.
    undo.undo();
    c.set(5);
    EXPECT_FALSE(undo.canRedo());
    undo.undo();
    EXPECT_EQ(c.value, 1);
    undo.redo();
    EXPECT_EQ(c.value, 5);
}

TEST(UndoManagerTest, ReplayStateIsVisibleToActionsAndRestoredAfterAFailure) {
    UndoManager undo;
    std::vector<std::pair<bool, bool>> seen;
    std::function<void()> act = [&] {
        seen.push_back({undo.isUndoing(), undo.isRedoing()});
        undo.registerUndoWithTarget(nullptr, act);
    };
    undo.registerUndoWithTarget(nullptr, act);
    undo.undo();
    undo.redo();
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
    EXPECT_FALSE(undo.isUndoing());
    EXPECT_FALSE(undo.isRedoing());

    // An action that throws leaves the manager idle and usable.
    undo.removeAllActions();
    undo.registerUndoWithTarget(nullptr, [] { throw std::runtime_error("replay failed"); });
    EXPECT_THROW(undo.undo(), std::runtime_error);
    EXPECT_FALSE(undo.isUndoing());
    EXPECT_EQ(undo.groupingLevel(), 0);
    Counter c(undo);
    c.set(3);
    undo.undo();
    EXPECT_EQ(c.value, 0);
}

TEST(UndoManagerTest, GroupsUndoTogetherInReverseOrder) {
    UndoManager undo;
    std::vector<int> order;
    auto record = [&](int n) { undo.registerUndoWithTarget(nullptr, [&order, n] { order.push_back(n); }); };
    undo.beginUndoGrouping();
    record(1);
    undo.beginUndoGrouping(); // nested: part of the outer group
    record(2);
    record(3);
    undo.endUndoGrouping();
    EXPECT_EQ(undo.groupingLevel(), 1);
    undo.undo(); // refused while a group is open
    EXPECT_TRUE(order.empty());
    record(4);
    undo.endUndoGrouping();
    record(5); // outside any group: a step of its own

    undo.undo();
    EXPECT_EQ(order, std::vector<int>{5});
    undo.undo();
    EXPECT_EQ(order, (std::vector<int>{5, 4, 3, 2, 1}));

    // An empty group is no step; an unbalanced end changes nothing.
    undo.beginUndoGrouping();
    undo.endUndoGrouping();
    undo.endUndoGrouping();
    EXPECT_EQ(undo.groupingLevel(), 0);
    EXPECT_FALSE(undo.canUndo());
}

TEST(UndoManagerTest, ActionNamesFollowTheirSteps) {
    UndoManager undo;
    Counter c(undo);
    c.set(1, "Bold");
    c.set(2); // a step without a name of its own
    EXPECT_EQ(undo.undoActionName(), QString());
    undo.undo();
    EXPECT_EQ(undo.undoActionName(), "Bold");
    // The redo step keeps the name of the step it takes back.
    EXPECT_EQ(undo.redoActionName(), QString());
    undo.undo();
    EXPECT_EQ(undo.redoActionName(), "Bold");

    // Names set inside a group name the group.
    undo.beginUndoGrouping();
    c.set(7);
    undo.setActionName("Markdown");
    c.set(8);
    undo.endUndoGrouping();
    EXPECT_EQ(undo.undoActionName(), "Markdown");
    undo.undo();
    EXPECT_EQ(c.value, 0);
    EXPECT_EQ(undo.redoActionName(), "Markdown");
}

TEST(UndoManagerTest, DisabledRegistrationRecordsNothingAndNests) {
    UndoManager undo;
    Counter c(undo);
    c.set(1, "Typing");
    undo.disableUndoRegistration();
    undo.disableUndoRegistration();
    c.set(2, "Hidden");
    undo.enableUndoRegistration();
    EXPECT_FALSE(undo.isUndoRegistrationEnabled());
    c.set(3);
    undo.enableUndoRegistration();
    EXPECT_TRUE(undo.isUndoRegistrationEnabled());
    undo.enableUndoRegistration(); // unbalanced: ignored
    EXPECT_TRUE(undo.isUndoRegistrationEnabled());
    // Only the first change was recorded, and its name was not replaced
    // while registration was off.
    EXPECT_EQ(undo.undoActionName(), "Typing");
    undo.undo();
    EXPECT_EQ(c.value, 0);
    EXPECT_FALSE(undo.canUndo());
}

TEST(UndoManagerTest, GroupingByEventOpensOneGroupPerEvent) {
    UndoManager undo;
    undo.setGroupsByEvent(true);
    int scheduled = 0;
    undo.setEventGroupScheduler([&] { ++scheduled; });
    Counter c(undo);
    c.set(1);
    c.set(2); // same event: same group
    EXPECT_EQ(scheduled, 1);
    EXPECT_EQ(undo.groupingLevel(), 1);
    EXPECT_TRUE(undo.canUndo());
    undo.endEventGroup();
    EXPECT_EQ(undo.groupingLevel(), 0);
    c.set(3); // next event
    EXPECT_EQ(scheduled, 2);
    // Undo closes the open automatic group first and takes it back whole.
    undo.undo();
    EXPECT_EQ(c.value, 2);
    undo.undo();
    EXPECT_EQ(c.value, 0);

    // An explicit group inside the event's group keeps it open.
    c.set(4);
    undo.beginUndoGrouping();
    undo.endEventGroup();
    EXPECT_EQ(undo.groupingLevel(), 2);
    undo.endUndoGrouping();
    undo.endEventGroup();
    EXPECT_EQ(undo.groupingLevel(), 0);
}

TEST(UndoManagerTest, TargetsLimitsAndRemoval) {
    UndoManager undo;
    // A target held weakly: once it is gone its actions do nothing.
    auto target = std::make_shared<int>(0);
    undo.registerUndoWithTarget(target, [](int& v) { v = 42; });
    std::weak_ptr<int> weak = target;
    target.reset();
    EXPECT_TRUE(weak.expired());
    undo.undo();

    auto kept = std::make_shared<int>(0);
    undo.registerUndoWithTarget(kept, [](int& v) { v += 1; });
    undo.undo();
    EXPECT_EQ(*kept, 1);

    // Removing one target's actions leaves the others; emptied steps go.
    int other = 0;
    undo.registerUndoWithTarget(kept, [](int& v) { v += 10; });
    undo.registerUndoWithTarget(&other, [&other] { other = 7; });
    undo.removeAllActionsWithTarget(kept);
    undo.undo();
    EXPECT_EQ(*kept, 1);
    EXPECT_EQ(other, 7);
    EXPECT_FALSE(undo.canUndo());

    // Only the newest steps are kept.
    undo.setLevelsOfUndo(2);
    Counter c(undo);
    for (int v = 1; v <= 5; ++v)
        c.set(v);
    undo.undo();
    undo.undo();
    EXPECT_EQ(c.value, 3);
    EXPECT_FALSE(undo.canUndo());
    undo.removeAllActions();
    EXPECT_FALSE(undo.canRedo());
}
