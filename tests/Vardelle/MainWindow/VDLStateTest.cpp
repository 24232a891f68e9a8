/*
 * Checks how VDLState tells its listeners about the selected label and notes, and how it finds the
 * Notes list through its label monitor. Two listeners are registered with the state and record
 * each call they get, so a test compares the recorded calls with what the getters return. Labels
 * and notes come from a store that is filled in SetUp, and the queues have to be drained after a
 * transaction before the test reads the result. The setters are called on the main thread except
 * in the one test that shows they refuse other threads.
 */
#include "Vardelle/MainWindow/VDLState.h"

#include "Platform/Store/ListMonitor.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/LabelTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using namespace vardelle_test;

// One call of selection_changed as the listener saw it.
struct Call {
    std::shared_ptr<VDLLabel> label;
    QList<std::shared_ptr<VDLNote>> notes;
    bool notes_changed = false;
    change_event_type event_type = change_event_type::user;
};

// Records what the state reports. The call is stored before `on_call` runs, so when the callback
// changes the selection again, the outer call stands before the nested one in `calls`.
class Listener : public VDLStateProtocol {
public:
    std::vector<Call> calls;
    std::function<void()> on_call; // runs inside the call, after it is recorded
    void selection_changed(const std::shared_ptr<VDLLabel>& label,
                           const QList<std::shared_ptr<VDLNote>>& notes, bool notes_changed,
                           change_event_type event_type) override {
        calls.push_back({label, notes, notes_changed, event_type});
        if (on_call)
            on_call();
    }
};

class VDLStateTest : public LabelFixture {
protected:
    void SetUp() override {
        LabelFixture::SetUp();
        // The labels are made in another order than the monitor lists them, so a test that finds
        // Notes first shows the sorting and not the order of creation.
        in_transaction([](plat::Transaction& t) {
            make_label(t, label_type::trash, QStringLiteral("Trash"));
            make_label(t, label_type::all, QStringLiteral("Notes"));
            make_label(t, label_type::generic, QStringLiteral("work"));
            auto a = make_note(t, 0, {});
            auto b = make_note(t, 0, {});
            a->set_title(QStringLiteral("a"));
            b->set_title(QStringLiteral("b"));
        });
        queues->drain();
        // The order matters: the test of nested changes relies on `first` being called before
        // `second`.
        state->multi_delegate.add(first);
        state->multi_delegate.add(second);
    }

    QList<std::shared_ptr<VDLNote>> stored_notes() {
        auto notes = stack->main_context().fetch_all(VDLNote::fetch_request());
        // A failed fetch is recorded as a test failure here and then gives an empty list, so the
        // caller does not read a missing value.
        EXPECT_OK(notes);
        return plat::objects_as<VDLNote>(notes.value_or({}));
    }

    std::shared_ptr<VDLState> state = std::make_shared<VDLState>();
    std::shared_ptr<Listener> first = std::make_shared<Listener>();
    // The fixture holds the only lasting strong reference to each listener, which lets a test free
    // one by resetting its pointer.
    std::shared_ptr<Listener> second = std::make_shared<Listener>();
};

TEST_F(VDLStateTest, LabelChangesTellEveryListenerOnce) {
    const auto notes_label = stored_label(QStringLiteral("Notes"));
    const auto work = stored_label(QStringLiteral("work"));

    // Nothing selected yet: setting a label always tells.
    state->set_selected_label(notes_label, change_event_type::user);
    // A label change leaves the notes alone, so the flag that tells the two kinds of change apart
    // has to be false for both listeners.
    for (const auto& listener : {first, second}) {
        ASSERT_EQ(listener->calls.size(), 1u);
        EXPECT_EQ(listener->calls[0].label, notes_label);
        EXPECT_FALSE(listener->calls[0].notes_changed);
        EXPECT_EQ(listener->calls[0].event_type, change_event_type::user);
    }
    EXPECT_EQ(state->my_selected_label(), notes_label);

    // The same object again: nobody hears of it.
    state->set_selected_label(notes_label, change_event_type::programmatically);
    EXPECT_EQ(first->calls.size(), 1u);
    EXPECT_EQ(second->calls.size(), 1u);

    // A change made by the program is reported just like the user's; the listener can tell them
    // apart by the event type alone.
    state->set_selected_label(work, change_event_type::programmatically);
    ASSERT_EQ(first->calls.size(), 2u);
    EXPECT_EQ(first->calls[1].label, work);
    EXPECT_EQ(first->calls[1].event_type, change_event_type::programmatically);
    EXPECT_EQ(second->calls.size(), 2u);
}

TEST_F(VDLStateTest, NotesAlwaysTellTheListeners) {
    const auto notes = stored_notes();
    ASSERT_EQ(notes.size(), 2);
    // The reverse of the fetched order, so a state that sorted or fetched the notes again would
    // not pass.
    const QList<std::shared_ptr<VDLNote>> reversed{notes[1], notes[0]};

    // Unlike the label setter, the notes setter does not compare with the current value: three
    // calls here give three reports, the last with an empty list.
    state->set_selected_notes(reversed, change_event_type::user);
    state->set_selected_notes(reversed, change_event_type::user);
    state->set_selected_notes({}, change_event_type::programmatically);

    for (const auto& listener : {first, second}) {
        ASSERT_EQ(listener->calls.size(), 3u) << "the same notes twice are told twice";
        EXPECT_EQ(listener->calls[0].notes, reversed) << "in the order given";
        EXPECT_TRUE(listener->calls[0].notes_changed);
        EXPECT_EQ(listener->calls[1].notes, reversed);
        EXPECT_TRUE(listener->calls[2].notes.isEmpty());
        EXPECT_EQ(listener->calls[2].event_type, change_event_type::programmatically);
        // A notes report carries the current label too, which is null because no label was ever
        // set in this test.
        EXPECT_EQ(listener->calls[2].label, nullptr);
    }
    EXPECT_TRUE(state->my_selected_notes().isEmpty());
}

TEST_F(VDLStateTest, SettersOffTheMainThreadChangeNothing) {
    // Both are fetched before the thread starts, so the thread does nothing but call the setters.
    const auto work = stored_label(QStringLiteral("work"));
    const auto notes = stored_notes();
    app_log().clear();
    // The join comes before the checks, so the state, the listeners and the log are read when the
    // thread is done. One thread makes both calls, which fixes the order of the two log lines.
    std::thread([&] {
        state->set_selected_label(work, change_event_type::user);
        state->set_selected_notes(notes, change_event_type::user);
    }).join();

    EXPECT_EQ(state->my_selected_label(), nullptr);
    EXPECT_TRUE(state->my_selected_notes().isEmpty());
    EXPECT_TRUE(first->calls.empty());
    EXPECT_TRUE(second->calls.empty());
    EXPECT_EQ(app_log().lines(),
              (QStringList{"E set_selected_label not mainthread", "E set_selected_notes not mainthread"}));
}

TEST_F(VDLStateTest, SelectAllNotesFindsTheNotesListInTheMonitor) {
    // No label is passed in: the state looks through its monitor for the label of kind `all` and
    // selects it as a change by the program.
    state->select_all_notes_label();
    ASSERT_EQ(first->calls.size(), 1u);
    ASSERT_TRUE(first->calls[0].label);
    EXPECT_EQ(first->calls[0].label->label_typex(), int(label_type::all));
    EXPECT_EQ(first->calls[0].event_type, change_event_type::programmatically);

    const auto monitor = state->monitor_label();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor, state->monitor_label()) << "made once";
    EXPECT_EQ(state->my_selected_label(), monitor->object_at(0)) << "Notes sorts first, by kind descending";
}

TEST_F(VDLStateTest, SelectAllNotesWithoutANotesListDoesNothing) {
    // The monitor follows the store: once the Notes list is gone there is
    // nothing to select.
    in_transaction([](plat::Transaction& t) {
        // The label is fetched again inside the transaction, because deletion works on the
        // transaction's own objects.
        auto labels = t.fetch_all(VDLLabel::fetch_request());
        ASSERT_OK(labels);
        for (const auto& label : plat::objects_as<VDLLabel>(labels.value()))
            if (label->label_typex() == int(label_type::all))
                t.delete_object(label);
    });
    queues->drain();
    app_log().clear();
    state->select_all_notes_label();
    EXPECT_TRUE(first->calls.empty());
    EXPECT_EQ(state->my_selected_label(), nullptr);
    // A missing Notes list is an accepted condition and not an error, so nothing may be logged.
    EXPECT_TRUE(app_log().lines().isEmpty());

    // Without a store there is no monitor at all.
    plat::DataStack::set_default_stack(nullptr);
    // A new state is used because the earlier one may already hold a monitor made from the store.
    // With no default stack the getter gives null, and selecting has to cope with that.
    auto fresh = std::make_shared<VDLState>();
    EXPECT_EQ(fresh->monitor_label(), nullptr);
    fresh->select_all_notes_label();
    EXPECT_EQ(fresh->my_selected_label(), nullptr);
}

TEST_F(VDLStateTest, FreedListenersAreNotCalled) {
    // This drops the last strong reference. The state must not keep listeners alive, so the freed
    // one is neither called nor counted.
    second.reset();
    state->set_selected_notes({}, change_event_type::user);
    EXPECT_EQ(first->calls.size(), 1u);
    EXPECT_EQ(state->multi_delegate.size(), 1u);
}

TEST_F(VDLStateTest, ListenersAfterANestedChangeSeeTheNewValues) {
    const auto notes_label = stored_label(QStringLiteral("Notes"));
    const auto work = stored_label(QStringLiteral("work"));
    // The first listener moves the selection on from Notes to work.
    first->on_call = [&] {
        // The condition ends the recursion: in the nested call the current label is already
        // `work`, so the callback does nothing.
        if (state->my_selected_label() == notes_label)
            state->set_selected_label(work, change_event_type::programmatically);
    };
    // The outer setter tells `first`, which sets `work`; the nested setter tells both listeners
    // about `work`; then the outer one goes on to `second`. By then it has to pass the current
    // label, or `second` would end on Notes while the state holds `work`.
    state->set_selected_label(notes_label, change_event_type::user);

    // How many calls `second` gets is left open. What counts is that it gets at least one and that
    // each carries `work`.
    ASSERT_FALSE(second->calls.empty());
    EXPECT_EQ(second->calls.back().label, work);
    for (const auto& call : second->calls)
        EXPECT_EQ(call.label, work) << "never the value the outer setter started with";
    EXPECT_EQ(state->my_selected_label(), work);
}

TEST(VDLStateSharedTest, TheApplicationsStateIsShared) {
    EXPECT_EQ(VDLState::shared(), nullptr) << "none until the application installs one";
    auto state = std::make_shared<VDLState>();
    VDLState::set_shared(state);
    EXPECT_EQ(VDLState::shared(), state);
    // The shared state belongs to the whole process, so it is taken away again; the first check of
    // this test needs a process without one.
    VDLState::set_shared(nullptr);
}

} // namespace
