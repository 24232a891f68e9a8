// What the editor shows follows what happens to the notes, whoever changes
// them (the list's menu, the sidebar, sync, a script): a note deleted for
// good leaves every editor at once, so that nothing typed goes into it; a
// note trashed elsewhere changes nothing that is shown; a new note's title
// follows its first line everywhere it is shown.

#include "tests/Vardelle/App/MainWindowFixture.h"

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Menu.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/ExternalControl/VDLCommandDispatcher.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/MainWindow/Sidebar/VDLNoteCrudViewController.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/ViewKit/TNDTableView.h"

#include <QFile>

namespace {

class ShownNoteTest : public app_test::MainWindowFixture {
protected:
    void TearDown() override {
        for (const auto& pane : std::vector(VDLDetachedDocument::open_panes()))
            if (const auto& document = pane->current_document(); document && document->window())
                document->window()->close();
        MainWindowFixture::TearDown();
    }

    // Notes of an earlier day, one for each title, listed once made.
    void make_notes(const QStringList& titles) {
        QList<VDLSampleNote> notes;
        for (const QString& title : titles) {
            VDLSampleNote note;
            note.blocks = {VDLSampleBlock::markdown(title + QStringLiteral("\nA line of its text"))};
            notes << note;
        }
        ASSERT_EQ(run_samples(notes), int(titles.size()));
        settle();
    }
    void settle() {
        run_loop_until([&] { return VDLActionManager::shared().action_queue.operation_count() == 0; });
        plat::MainQueue::shared().pump();
    }
    QString zguid_of(const QString& title) {
        const auto note = note_titled(title);
        return note ? note->zguid() : QString();
    }
    std::shared_ptr<VDLNote> note_of(const QString& zguid) {
        for (const auto& note : all_notes())
            if (note->zguid() == zguid)
                return note;
        return nullptr;
    }
    void show_label(label_type kind) {
        auto label = VDLLabelUtility::fetch_label(kind, plat::DataStack::default_stack()->main_context());
        ASSERT_TRUE(label && label.value());
        VDLState::shared()->set_selected_label(label.value(), change_event_type::user);
        settle();
    }
    int row_of(const QString& zguid) {
        for (int row = 0; row < list->table_view()->number_of_rows; ++row)
            if (const auto note = std::dynamic_pointer_cast<VDLNote>(list->object_at_row(row));
                note && note->zguid() == zguid)
                return row;
        return -1;
    }
    // A click on the note's row, until its editor takes the keys.
    void choose(const QString& zguid) {
        const int row = row_of(zguid);
        ASSERT_GE(row, 0);
        const plat::Point at =
            list->pane_controller().view()->convertPoint_toView({60, row * 100.0 + 50}, nullptr);
        for (const auto type : {plat::EventType::LeftMouseDown, plat::EventType::LeftMouseUp})
            window->sendEvent(plat::Event::mouseEvent(type, at, 0, 1, window.get()));
        ASSERT_TRUE(run_loop_until([&] { return shown_zguid() == zguid; }));
        window->makeFirstResponder(editor().get());
    }
    // The item titled `title` of the note's context menu in the list.
    void choose_from_row_menu(const QString& zguid, const QString& title) {
        const TNDEvent right_click{
            list->view().get(),
            plat::Event::mouseEvent(plat::EventType::RightMouseDown, {}, 0, 1, window.get())};
        const auto menu = list->menu_for_row(*list->table_view(), row_of(zguid), right_click);
        ASSERT_TRUE(menu);
        const auto item = menu->itemWithTitle(title);
        ASSERT_TRUE(item) << title.toStdString();
        menu->performActionForItemAtIndex(menu->indexOfItem(item.get()));
        plat::MainQueue::shared().pump();
    }
    // Return in the sheet that asks whether to delete for good.
    void confirm_sheet() {
        ASSERT_TRUE(run_loop_until([&] { return window->attachedSheet() != nullptr; }));
        const auto sheet = window->attachedSheet();
        sheet->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Return,
                                               QStringLiteral("\r"), 0, QStringLiteral("\r"), false,
                                               sheet.get()));
        plat::MainQueue::shared().pump();
    }
    // Every editor that shows the note, in the main window and in its own.
    int editors_showing(const QString& zguid) {
        int count = 0;
        for (const auto& pane : QVRDetailViewController::live_panes())
            count += pane->current_document() && pane->current_note_zguid() == zguid;
        return count;
    }
    // A script command's answer.
    plat::ValueMap script(const QString& json) {
        const auto dispatcher = VDLCommandDispatcher::make(
            {.data_loaded = [] { return true; }, .control_allowed = [] { return true; }});
        std::optional<QByteArray> answer;
        dispatcher->submit(json.toUtf8(), [&](QByteArray text) { answer = std::move(text); });
        EXPECT_TRUE(run_loop_until([&] { return answer.has_value(); }));
        const auto parsed = plat::json_value(answer.value_or(QByteArray()));
        return parsed ? parsed.value().to_dictionary() : plat::ValueMap{};
    }
};

// Regression: after Delete Permanently… or Empty Trash… the editor went on
// showing the note and took typing that was saved nowhere (and that the
// script channel reported as an edit).
TEST_F(ShownNoteTest, ANoteDeletedForGoodLeavesTheEditorAndTypingGoesNowhereNearIt) {
    make_notes({QStringLiteral("Apricots"), QStringLiteral("Bilberries"), QStringLiteral("Cherries")});
    const QString apricots = zguid_of(QStringLiteral("Apricots"));
    const QString bilberries = zguid_of(QStringLiteral("Bilberries"));
    VDLActionManager::shared().trash_notes(QList{note_of(apricots), note_of(bilberries)}, true);
    settle();
    show_label(label_type::trash);
    ASSERT_EQ(list->table_view()->number_of_rows, 2);

    // The list's Delete Permanently… on the note being edited: the next
    // note of the list is shown and takes the keys.
    choose(apricots);
    type(QStringLiteral(" ripe"));
    choose_from_row_menu(apricots, QStringLiteral("Delete Permanently\u2026"));
    confirm_sheet();
    // The list drops the row in the same report of the store that tells
    // the editors.
    ASSERT_TRUE(run_loop_until([&] { return row_of(apricots) < 0; }));
    EXPECT_EQ(note_of(apricots)->to_delete(), 1);
    EXPECT_EQ(editors_showing(apricots), 0) << "an editor still shows the deleted note";
    EXPECT_TRUE(run_loop_until([&] { return shown_zguid() == bilberries; })) << "the next note is not shown";
    const auto answer = script(QStringLiteral(R"({"cmd":"replace_text","zguid":"%1","find":"ripe",)"
                                              R"("replace":"sour"})")
                                   .arg(apricots));
    EXPECT_FALSE(answer.value(QStringLiteral("ok")).to_bool()) << "a script edited the deleted note";

    // Empty Trash… from the Trash row's menu with the last trashed note
    // shown: the editor shows nothing, and keys reach no note.
    window->makeFirstResponder(editor().get());
    type(QStringLiteral(" sweet"));
    VDLNoteCrudActions::shared()->open_note_sheet(VDLNoteCrudActions::trashed_notes(), *main);
    confirm_sheet();
    ASSERT_TRUE(run_loop_until([&] { return row_of(bilberries) < 0; }));
    EXPECT_EQ(note_of(bilberries)->to_delete(), 1);
    EXPECT_EQ(editors_showing(bilberries), 0);
    EXPECT_TRUE(shown_zguid().isEmpty());
    EXPECT_TRUE(VDLState::shared()->my_selected_notes().isEmpty()) << "the deleted note stays selected";
    type(QStringLiteral("lost"));
    settle();
    for (const auto& note : all_notes())
        EXPECT_FALSE(note->snippet().contains(QStringLiteral("lost")) ||
                     note->title().contains(QStringLiteral("lost")))
            << note->title().toStdString();
}

// Sync deletes a note that the main window and a window of its own show,
// with an edit not saved yet: both editors let go, the window closes, and
// nothing is written back into the removed folder.
TEST_F(ShownNoteTest, ANoteDeletedBySyncClosesItsWindowAndLeavesTheMainPane) {
    make_notes({QStringLiteral("Damsons"), QStringLiteral("Elderberries")});
    const QString damsons = zguid_of(QStringLiteral("Damsons"));
    choose(damsons);
    VDLDetachedDocument::open_notes({note_of(damsons)});
    ASSERT_TRUE(run_loop_until([&] { return editors_showing(damsons) == 2; }));
    const auto own = VDLDetachedDocument::open_panes().front()->current_document()->window();
    const QString folder = VDLNoteUtility::note_folder_url(*note_of(damsons))->toLocalFile();
    window->makeFirstResponder(editor().get());
    type(QStringLiteral(" unsaved"));

    // What sync's applier does with a note deleted on another machine.
    ASSERT_OK(plat::DataStack::default_stack()->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto note = VDLNoteUtility::fetch_note(damsons, t);
        if (!note)
            return note.error();
        return VDLNoteUtility::delete_note_completely(note.value(), t);
    }));
    plat::MainQueue::shared().pump();
    EXPECT_EQ(editors_showing(damsons), 0);
    EXPECT_TRUE(run_loop_until([&] { return !own->isVisible(); })) << "the note's window stays open";
    settle();
    EXPECT_NE(shown_zguid(), damsons);
    EXPECT_FALSE(QFile::exists(folder)) << "the deleted note was written back";
}

// Regression: with nothing shown, trashing a note (by a script or the
// list's menu) opened the list's first note. A note trashed elsewhere
// changes nothing that is shown; only the shown note's own trashing does.
TEST_F(ShownNoteTest, TrashingANoteNoEditorShowsOpensNothing) {
    make_notes({QStringLiteral("Figs"), QStringLiteral("Gooseberries"), QStringLiteral("Huckleberries")});
    const QString figs = zguid_of(QStringLiteral("Figs"));
    const QString gooseberries = zguid_of(QStringLiteral("Gooseberries"));
    list->table_view()->deselect_all_except(-1, true, false);
    VDLState::shared()->set_selected_notes({}, change_event_type::user);
    settle();
    ASSERT_TRUE(shown_zguid().isEmpty());

    const auto answer = script(QStringLiteral(R"({"cmd":"trash","zguid":"%1"})").arg(figs));
    EXPECT_TRUE(answer.value(QStringLiteral("ok")).to_bool());
    ASSERT_TRUE(run_loop_until([&] { return row_of(figs) < 0; }));
    settle();
    EXPECT_TRUE(shown_zguid().isEmpty()) << "a note opened";
    EXPECT_TRUE(VDLState::shared()->my_selected_notes().isEmpty());

    // With a note shown, trashing another from the list's menu keeps it.
    choose(gooseberries);
    const QString huckleberries = zguid_of(QStringLiteral("Huckleberries"));
    choose_from_row_menu(huckleberries, QStringLiteral("Trash"));
    ASSERT_TRUE(run_loop_until([&] { return row_of(huckleberries) < 0; }));
    settle();
    EXPECT_EQ(shown_zguid(), gooseberries);
}

// Regression: after Ctrl+N and a typed title, the window went on saying
// "New Note" until the note was chosen again. The title follows the note's
// first line as the list's row does, in the main window and in the note's
// own window.
TEST_F(ShownNoteTest, ANewNotesWindowTitleFollowsItsTypedTitle) {
    key(Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(run_loop_until([&] { return editor() && window->firstResponder() == editor().get(); }));
    const QString zguid = shown_zguid();
    type(QStringLiteral("Quince jelly"));
    main_pane()->queue_note_update(false);
    ASSERT_TRUE(run_loop_until([&] { return note_of(zguid)->title() == QStringLiteral("Quince jelly"); }));
    settle();
    EXPECT_EQ(window->title(), QStringLiteral("Quince jelly"));

    // Typed in the note's own window: both windows follow.
    VDLDetachedDocument::open_notes({note_of(zguid)});
    ASSERT_TRUE(run_loop_until([&] { return editors_showing(zguid) == 2; }));
    const auto pane = VDLDetachedDocument::open_panes().front();
    const auto own = pane->current_document()->window();
    own->makeFirstResponder(pane->main_view_controller()->main_ns_text_view().get());
    own->sendEvent(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, Qt::Key_Home, Qt::ControlModifier,
                                                 {}, false, own.get()));
    for (const QChar c : QStringLiteral("Ripe "))
        own->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Unknown, QString(c), 0,
                                             QString(c), false, own.get()));
    pane->queue_note_update(false);
    ASSERT_TRUE(
        run_loop_until([&] { return note_of(zguid)->title() == QStringLiteral("Ripe Quince jelly"); }));
    settle();
    EXPECT_EQ(own->title(), QStringLiteral("Ripe Quince jelly"));
    EXPECT_TRUE(run_loop_until([&] { return window->title() == QStringLiteral("Ripe Quince jelly"); }));
}

} // namespace
