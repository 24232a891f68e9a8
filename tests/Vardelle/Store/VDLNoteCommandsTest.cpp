/*
 * Runs the note commands of the shared action manager from call to stored result: creating,
 * starring, colouring, pinning, tagging and trashing notes. A command only queues its operation,
 * so a test calls settle() before it looks at the store, the note's text or the values its
 * callbacks filled in. The manager outlives the tests, so the fixture gives it a fake selection
 * before each one and takes that and the error presenter away afterwards.
 */
#include "Vardelle/Store/VDLActionManager.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLSelectionStateProtocol.h"
#include "tests/Vardelle/Store/NoteFilesTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace vardelle_test;

// A selection the commands read and may change, as the main window's does.
class FakeSelection : public VDLSelectionStateProtocol {
public:
    std::shared_ptr<VDLLabel> selected;
    std::shared_ptr<VDLLabel> notes_label;
    int select_all_calls = 0;
    std::shared_ptr<VDLLabel> my_selected_label() const override { return selected; }
    // Really moves the selection, so a command that reads the selected label after this call gets
    // the Notes label and not the old one.
    void select_all_notes_label() override {
        ++select_all_calls;
        selected = notes_label;
    }
};

class NoteCommandTest : public NoteFixture {
protected:
    void SetUp() override {
        NoteFixture::SetUp();
        // The label can be looked up only once the base fixture has set up its store, so the base
        // SetUp comes first.
        selection->notes_label = stored_label("Notes");
        manager.set_selection_state(selection);
    }
    void TearDown() override {
        // Done before the base fixture is torn down, so the shared manager and presenter keep
        // nothing that belongs to the finished test.
        manager.set_selection_state({});
        KLPErrorUtilities::set_presenter(nullptr);
        NoteFixture::TearDown();
    }

    // Lets the action queue run everything queued: its operations start on
    // the queue's threads and their transactions run here.
    void settle() {
        // Bounds the wait, so an operation that never finishes fails the test after 30 seconds and
        // does not hang it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (manager.action_queue.operation_count() > 0 && std::chrono::steady_clock::now() < deadline) {
            queues->drain();
            plat::MainQueue::shared().pump();
            std::this_thread::yield();
        }
        // The count can reach zero while the last operation's callbacks still wait on the main
        // queue; one more round runs them.
        queues->drain();
        plat::MainQueue::shared().pump();
        // A fatal failure here returns only from settle(), not from the test that called it.
        ASSERT_EQ(manager.action_queue.operation_count(), 0u);
    }

    // The callback fills a local variable, so the queue must settle before it is read. The note is
    // then fetched again by its zguid to give its stored state, or null if creating it failed.
    std::shared_ptr<VDLNote> new_note() {
        std::shared_ptr<VDLNote> made;
        manager.create_note([&](std::shared_ptr<VDLNote> note, std::optional<plat::Error>) { made = note; });
        settle();
        return made ? stored_note(made->zguid()) : nullptr;
    }

    VDLActionManager& manager = VDLActionManager::shared();
    std::shared_ptr<FakeSelection> selection = std::make_shared<FakeSelection>();
};

TEST_F(NoteCommandTest, NewNotesMarkTheTimeAndFollowTheSelection) {
    // From the Starred list the Notes list is selected first.
    selection->selected = stored_label("Star");
    // The fake moves from Star to Notes during this call. Notes is not a tag, so the text below
    // ends without one.
    const auto first = new_note();
    ASSERT_TRUE(first);
    EXPECT_EQ(selection->select_all_calls, 1);
    EXPECT_EQ(text_of(first->zguid()), "New Note\n");

    // A #tag row stays selected and the note's text ends with it.
    in_transaction([](plat::Transaction& t) { make_label(t, label_type::generic, QStringLiteral("work")); });
    queues->drain();
    selection->selected = stored_label("work");
    // Sets the second command apart from the first: the times checked at the end can match the
    // current one only if the second command marked them again.
    clock.advance_seconds(5);
    const auto second = new_note();
    ASSERT_TRUE(second);
    EXPECT_EQ(selection->select_all_calls, 1);
    EXPECT_EQ(text_of(second->zguid()), "New Note\n#work");
    EXPECT_NE(first->zguid(), second->zguid());
    EXPECT_EQ(manager.last_new_note_for_editor(), plat::Date::now()) << "the time of the second command";
    EXPECT_EQ(manager.last_new_note_for_list(), plat::Date::now());
}

TEST_F(NoteCommandTest, AFailedNewNoteIsPresentedAndHandedToTheCaller) {
    // A new note is linked to the Recents label, so deleting that label makes the create operation
    // fail.
    in_transaction([](plat::Transaction& t) {
        auto recents = VDLLabelUtility::fetch_label(label_type::recents, t);
        ASSERT_TRUE(recents.ok() && recents.value());
        t.delete_object(recents.value());
    });
    QStringList presented;
    KLPErrorUtilities::set_presenter([&](const plat::Error& error, const void* responder) {
        EXPECT_EQ(responder, nullptr) << "application-wide";
        presented << error.description;
    });
    std::optional<plat::Error> handed;
    // Kept apart from the error, so that a callback that never ran is not taken for one that ran
    // without an error.
    bool called = false;
    manager.create_note([&](std::shared_ptr<VDLNote> note, std::optional<plat::Error> error) {
        called = true;
        EXPECT_EQ(note, nullptr);
        handed = error;
    });
    settle();
    ASSERT_TRUE(called);
    ASSERT_TRUE(handed);
    EXPECT_TRUE(is_error(*handed, generic_error::label_does_not_exist));
    EXPECT_EQ(presented, QStringList{errorDescription(generic_error::label_does_not_exist)});
}

TEST_F(NoteCommandTest, StarWithoutAFlagTakesTheOppositeOfTheFirstNote) {
    const auto starred = new_note();
    const auto plain = new_note();
    manager.star_notes(QList{starred}, true);
    settle();

    // The first note is starred, so the command unstars the whole list, and the plain note simply
    // stays at 0. The starred note is fetched again because the older object was read before it
    // got its star.
    manager.star_notes(QList{stored_note(starred->zguid()), plain});
    settle();
    EXPECT_EQ(stored_note(starred->zguid())->is_star(), 0);
    EXPECT_EQ(stored_note(plain->zguid())->is_star(), 0);

    // Same two notes in the other order. The first is now unstarred, so both get a star and the
    // label counts 2.
    manager.star_notes(QList{stored_note(plain->zguid()), stored_note(starred->zguid())});
    settle();
    EXPECT_EQ(stored_note(starred->zguid())->is_star(), 1);
    EXPECT_EQ(stored_note(plain->zguid())->is_star(), 1);
    EXPECT_EQ(stored_label("Star")->note_count(), 2);

    manager.star_notes(QList<std::shared_ptr<VDLNote>>{}); // stars nothing, fails nothing
    settle();
    EXPECT_EQ(stored_label("Star")->note_count(), 2);
}

TEST_F(NoteCommandTest, CommandsFillAndQueueTheirOperations) {
    const auto note = new_note();
    // A new note already has the first colour, so the second one makes the change visible.
    const auto other = KLPColorsHelper::util_color_objects().at(1);
    // Starts out holding an error, so the check that it is empty also proves that the callback ran
    // and replaced it.
    std::optional<plat::Error> color_error{make_error(generic_error::generic)};
    // Four commands for one note are queued before any is waited for, so the checks below also
    // show that none undoes what another saved.
    manager.set_notes_color(QList{note}, other, [&](QVRBaseOperation& op) { color_error = op.error(); });
    manager.set_note_pinned(note, 1);
    manager.set_note_editor_guid(note, QStringLiteral("PANE"));
    manager.add_tag_to_notes(QList{note}, QStringLiteral("Later"));
    settle();

    EXPECT_FALSE(color_error) << "the colour command hands over the finished operation";
    auto stored = stored_note(note->zguid());
    EXPECT_EQ(stored->is_pinned(), 1);
    EXPECT_EQ(stored->editor(), "PANE");
    // Set by the editor command, which marks the note as no longer new along with storing the
    // guid.
    EXPECT_FALSE(stored->is_new());
    EXPECT_EQ(text_of(note->zguid()), "New Note\n#later");
    QStringList expected{"Notes", "Recents", other->name(), "later"};
    // label_names gives sorted names, and where the colour's name falls among them depends on the
    // name.
    expected.sort();
    EXPECT_EQ(label_names(note->zguid()), expected);

    // Its tag label has no other note: in the Trash it goes. The colour
    // stays with the note, in the Trash too.
    manager.trash_notes(QList{stored}, true);
    settle();
    EXPECT_EQ(stored_note(note->zguid())->is_trash(), 1);
    expected = QStringList{"Notes", "Recents", other->name(), "Trash"};
    expected.sort();
    EXPECT_EQ(label_names(note->zguid()), expected);
    EXPECT_EQ(stored_label("later"), nullptr);

    // No note, no zguid: the operation fails into the log, nothing is shown.
    bool presented = false;
    KLPErrorUtilities::set_presenter([&](const plat::Error&, const void*) { presented = true; });
    // Emptied first, so the single entry counted below can only come from the next command.
    app_log().clear();
    manager.set_note_editor_guid(nullptr, QStringLiteral("PANE"));
    settle();
    EXPECT_FALSE(presented);
    EXPECT_EQ(app_log().starting_with("E op_error  0 VDLNoteSetEditorGuidAndOldDataOperation").size(), 1);
}

} // namespace
