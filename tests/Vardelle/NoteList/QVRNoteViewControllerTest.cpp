// The note list against a real store: the header's search narrows it to
// what the full-text index finds, the note menu changes the store and the
// rows follow with an animation, new notes never shift what a click picks,
// and the selection state and the table stay in step.
#include "tests/Vardelle/NoteList/NoteListFixture.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Platform/UI/Menu.h"
#include "Vardelle/NoteList/QVRAppMenu.h"
#include "Vardelle/NoteList/VDLNotesHeaderView.h"
#include "Vardelle/Store/VDLLabel.h"

using namespace notelist_test;

namespace {

// Adds the note menu and a look at running row animations to the fixture. Menu choices settle the
// store and the queues but do not move the manual clock, so an animation started by a choice can
// still be seen afterwards.
class NoteListTest : public NoteListFixture {
protected:
    // The note menu of a right click on `row`, its items by title.
    std::shared_ptr<plat::Menu> menu_of_row(int row) {
        // The press has to lie on the row that is passed along. With rows 100 points high, row 1
        // is pressed at y 150, half way down.
        const auto press =
            plat::Event::mouseEvent(plat::EventType::RightMouseDown, in_list(50, row * 100 + 50));
        return list->menu_for_row(*table(), row, TNDEvent{list->view().get(), press});
    }
    void choose(const std::shared_ptr<plat::Menu>& menu, const QString& title) {
        ASSERT_TRUE(menu);
        const auto item = menu->itemWithTitle(title);
        ASSERT_TRUE(item) << title.toStdString();
        // The action runs by index, as in an open menu. Settling afterwards lets the store's
        // commit and the list's update finish, so the caller can read both at once.
        menu->performActionForItemAtIndex(menu->indexOfItem(item.get()));
        settle();
    }
    bool some_row_animates() {
        // One view with a running animation is enough. This tells that something moves, not which
        // row.
        for (const auto& view : table()->row_views)
            if (!view->animationKeys().isEmpty())
                return true;
        return false;
    }
};

TEST_F(NoteListTest, SearchListsTheIndexHitsInListOrderAndClearingBringsTheLabelBack) {
    // The notes are made in another order than their dates, so the expected order, 300 then 200
    // then 100, can come only from sorting.
    const QString old_apple = note(QStringLiteral("Apple pie"), QStringLiteral("with apples"), 100);
    const QString pear = note(QStringLiteral("Pear"), QStringLiteral("nothing red"), 300);
    const QString new_apple = note(QStringLiteral("Apple tart"), QStringLiteral("apples again"), 200);
    show();
    ASSERT_EQ(listed(), (QStringList{pear, new_apple, old_apple}));
    EXPECT_EQ(selected_in_state(), QStringList{pear}) << "the first row is selected after the start";

    auto header = std::static_pointer_cast<VDLNotesHeaderView>(list->header_view());
    header->show_search(false);
    EXPECT_TRUE(list->search_shown());
    // Typing: three texts less than 0.3 s apart search once, with the last.
    header->search_field->nativeTextChanged(QStringLiteral("pe"));
    advance(0.1);
    header->search_field->nativeTextChanged(QStringLiteral("pea"));
    advance(0.1);
    header->search_field->nativeTextChanged(QStringLiteral("apples"));
    advance(0.2);
    EXPECT_EQ(listed().size(), 3) << "nothing searched before the text stood still for 0.3 s";
    advance(0.1);
    EXPECT_EQ(listed(), (QStringList{new_apple, old_apple})) << "the index's hits, newest first";
    EXPECT_FALSE(header->clear_button->isHidden());

    // Escape closes the field and the whole list comes back.
    EXPECT_TRUE(header->search_field->doCommandBySelector(QStringLiteral("cancelOperation:")));
    advance(0.5);
    EXPECT_EQ(listed(), (QStringList{pear, new_apple, old_apple}));
    EXPECT_TRUE(header->search_text().isEmpty());
    EXPECT_FALSE(list->current_search_info);
}

TEST_F(NoteListTest, WhileSearchingTheRecentsRowTheSortItemsAreEnabled) {
    note(QStringLiteral("Apple"), QStringLiteral("apples"), 100);
    show();
    state->set_selected_label(stored_label(QStringLiteral("Recents")), change_event_type::user);
    settle();
    auto header = std::static_pointer_cast<VDLNotesHeaderView>(list->header_view());
    // The items are enabled or disabled when the title menu is updated, so the update is needed
    // before each look at them.
    header->update_title_menu();
    EXPECT_FALSE(header->sort_items.front()->isEnabled());
    header->show_search(false);
    header->search_field->nativeTextChanged(QStringLiteral("apples"));
    // 0.3 s is exactly the wait after the last typed text, so the search has run when the menu is
    // updated again.
    advance(0.3);
    header->update_title_menu();
    EXPECT_TRUE(header->sort_items.front()->isEnabled());
    // The count follows the search hits, and a single hit uses the singular.
    EXPECT_EQ(header->count_item->title(), QStringLiteral("1 note"));
}

TEST_F(NoteListTest, StarColourAndTrashFromTheNoteMenuChangeTheStoreAndAnimateTheRows) {
    const QString first = note(QStringLiteral("First"), {}, 300);
    const QString second = note(QStringLiteral("Second"), {}, 200);
    note(QStringLiteral("Third"), {}, 100);
    show();

    // Row 1 is "Second", as the dates put the notes in the order 300, 200, 100.
    choose(menu_of_row(1), QStringLiteral("Star"));
    EXPECT_EQ(stored_note(second)->is_star(), 1);
    // The menu is built anew for each right click, so the same place now offers the opposite
    // action.
    EXPECT_EQ(menu_of_row(1)->itemAtIndex(2)->title(), QStringLiteral("UnStar"));

    const auto& colors = KLPColorsHelper::util_color_objects();
    ASSERT_FALSE(colors.empty());
    // A colour item carries the colour's name as its title. Choosing it gives the note a colour
    // label, which is compared with the colour by code.
    choose(menu_of_row(0), colors.front()->name());
    auto label = VDLNoteUtility::color_label_of_note(*stored_note(first));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->code(), colors.front()->code());
    // The tick is read from a new menu, which takes it from the note's stored colour.
    EXPECT_EQ(menu_of_row(0)->itemWithTitle(colors.front()->name())->state(), plat::ControlStateValue::On);

    // Trashing leaves the Notes row: the row slides out.
    choose(menu_of_row(0), QStringLiteral("Trash"));
    EXPECT_EQ(stored_note(first)->is_trash(), 1);
    EXPECT_EQ(table()->number_of_rows, 2);
    EXPECT_FALSE(listed().contains(first));
    EXPECT_TRUE(some_row_animates()) << "the change is animated";
    // The row animation runs on the manual clock: it is still there after settling and is over
    // once a second has been added.
    advance(1.0);
    EXPECT_FALSE(some_row_animates());
}

TEST_F(NoteListTest, ARightClickOutsideTheSelectionGivesTheMenuOfThatNoteAlone) {
    note(QStringLiteral("One"), {}, 300);
    const QString two = note(QStringLiteral("Two"), {}, 200);
    // Showing the list selects row 0, so the right click on row 1 falls outside the selection.
    show();
    auto menu = menu_of_row(1);
    ASSERT_TRUE(menu);
    // The menu item carries the notes it will act on. The pointer form of the cast gives null when
    // another type is stored, which the next check reports.
    const auto* notes =
        std::any_cast<QList<std::shared_ptr<VDLNote>>>(&menu->itemAtIndex(1)->representedObject());
    ASSERT_TRUE(notes);
    // One note, not two: the selected "One" must not be trashed along with the note under the
    // pointer.
    ASSERT_EQ(notes->size(), 1);
    EXPECT_EQ(notes->first()->zguid(), two);
    EXPECT_EQ(menu->itemAtIndex(1)->title(), QStringLiteral("Trash"));
    EXPECT_TRUE(menu->itemAtIndex(3)->isSeparatorItem());
}

TEST_F(NoteListTest, ANewNoteWhileScrolledFarDownDoesNotChangeWhatAClickSelects) {
    for (int i = 0; i < 60; ++i)
        note(QStringLiteral("Note %1").arg(i), {}, 1000 - i);
    show();
    // The list is 400 high and shows about four rows, so row 0, where the new note will appear, is
    // far outside the visible part.
    table()->scroll_to_row(50);
    settle();
    std::shared_ptr<VDLNote> made;
    // The callback writes to a local variable by reference, so the test settles before it reads
    // `made` or leaves the scope.
    VDLActionManager::shared().create_note(
        [&](std::shared_ptr<VDLNote> n, std::optional<plat::Error>) { made = n; });
    settle();
    ASSERT_TRUE(made);
    EXPECT_EQ(listed().first(), made->zguid()) << "the new note sorts first";
    EXPECT_EQ(selected_in_state(), QStringList{made->zguid()}) << "a new note is selected by the program";
    // "Note 0" was selected at row 0 and is now at row 1. Keeping the index or following the old
    // note would both be wrong here.
    EXPECT_EQ(table()->selected_rows, (TNDIndexSet{0})) << "its own row, not the one it pushed down";
    for (const auto& view : table()->row_views) {
        const auto* object = std::any_cast<plat::ObjectPtr>(&view->object);
        // Row views carry their row number and their object separately. After an insertion both
        // must agree with the list, or a click would pick another note than the one drawn. Views
        // with a negative row stand for no row and are passed over.
        if (view->row >= 0) {
            EXPECT_TRUE(object && *object == list->object_at_row(view->row)) << view->row;
        }
    }

    // Whatever row sits under the pointer, its view shows that row's note.
    advance(2.5);
    const plat::Point p = in_list(100, 150);
    std::shared_ptr<VDLNote> drawn;
    for (const auto& view : table()->row_views) {
        const auto* object = std::any_cast<plat::ObjectPtr>(&view->object);
        const plat::Rect frame = view->frame();
        // Frames count from the top of the whole content, the click from the top of the visible
        // part. Scrolled by 4000, a row at 4100 starts at 100 and is the one under 150. The lower
        // edge is left out, so a point between two rows belongs to one of them.
        const double top = frame.y() - table()->scroll_view->visible_rect().y();
        if (view->row >= 0 && object && 150 >= top && 150 < top + frame.height())
            drawn = std::dynamic_pointer_cast<VDLNote>(*object);
    }
    ASSERT_TRUE(drawn);
    // The expected note was read from the drawn view before the click, so the selection is
    // compared with what the user would have seen.
    click(p);
    settle();
    EXPECT_EQ(selected_in_state(), QStringList{drawn->zguid()});
    ASSERT_EQ(table()->selected_rows.size(), 1u);
    EXPECT_EQ(list->object_at_row(*table()->selected_rows.begin()), drawn);
}

TEST_F(NoteListTest, LabelChangesKeepOrMoveTheSelectionAndProgramChoicesSelectWithoutScrolling) {
    const QString a = note(QStringLiteral("A"), {}, 300);
    const QString b = note(QStringLiteral("B"), {}, 200);
    show();
    // Where the test starts from: "A" at row 0 is selected, so the choice of "B" below is a real
    // change.
    ASSERT_EQ(selected_in_state(), QStringList{a});

    // The program selects a listed note: its row, quietly.
    state->set_selected_notes({stored_note(b)}, change_event_type::programmatically);
    EXPECT_EQ(table()->selected_rows, (TNDIndexSet{1}));

    // A user's label change to a row without the note selects row 0; an
    // empty list reports an empty selection.
    state->set_selected_label(stored_label(QStringLiteral("Trash")), change_event_type::user);
    settle();
    // Nothing was trashed, so the list is empty. The state's selection must become empty too, or
    // it would name a note that is not listed.
    EXPECT_EQ(table()->number_of_rows, 0);
    EXPECT_TRUE(selected_in_state().isEmpty());
    EXPECT_EQ(list->header->title, stored_label(QStringLiteral("Trash"))->name());

    // Back to Notes: the note selected before is found again.
    state->set_selected_label(stored_label(QStringLiteral("Notes")), change_event_type::user);
    settle();
    // The state's selection was emptied in between, so the list itself has to remember "B" to find
    // it again at row 1.
    EXPECT_EQ(selected_in_state(), QStringList{b});
    EXPECT_EQ(table()->selected_rows, (TNDIndexSet{1}));
}

TEST_F(NoteListTest, SpaceOpensTheSelectedNoteUnlessAModifierIsHeldAlone) {
    const QString a = note(QStringLiteral("A"), {}, 300);
    note(QStringLiteral("B"), {}, 200);
    show();
    QStringList opened;
    // Records the zguids instead of opening windows. The manager is shared by the whole process
    // and the callback refers to a local list, so it is taken out again at the end.
    VDLActionManager::shared().set_open_notes([&](const QStringList& zguids) { opened << zguids; });
    // Space opens the note with no modifier or with Shift and Command together. One of the two
    // alone does not open it, and neither does the repeat of a held key.
    const struct {
        plat::ModifierFlags flags;
        bool repeat;
        bool opens;
    } cases[] = {{0, false, true},
                 {plat::Shift, false, false},
                 {plat::Command, false, false},
                 {0, true, false},
                 {plat::Shift | plat::Command, false, true}};
    for (const auto& c : cases) {
        opened.clear();
        send(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Space, QStringLiteral(" "),
                                   c.flags, QStringLiteral(" "), c.repeat));
        EXPECT_EQ(opened, c.opens ? QStringList{a} : QStringList{}) << c.flags << c.repeat;
    }
    VDLActionManager::shared().set_open_notes({});
}

TEST_F(NoteListTest, ASortChangeKeepsTheSelectionAndSkipsTheRowAnimationOnce) {
    const QString a = note(QStringLiteral("Zebra"), {}, 300);
    const QString b = note(QStringLiteral("Apple"), {}, 200);
    show();
    ASSERT_EQ(selected_in_state(), QStringList{a});
    EXPECT_TRUE(some_row_animates()) << "the first reload slides its rows in";
    // The first animation has to run out, otherwise the later check that no row animates would see
    // this one.
    advance(1.0);
    auto header = std::static_pointer_cast<VDLNotesHeaderView>(list->header_view());
    header->update_title_menu();
    // The last item sorts by title, which puts "Apple" before "Zebra". The selected "Zebra" moves
    // from row 0 to row 1, and the selection has to follow the note and not the row.
    header->sort_chosen(header->sort_items.back().get()); // Title (A–Z)
    EXPECT_EQ(listed(), (QStringList{b, a}));
    EXPECT_EQ(table()->selected_rows, (TNDIndexSet{1})) << "the same note stays selected";
    EXPECT_FALSE(some_row_animates());
    const int changes = int(selected_in_state().size());
    header->sort_chosen(header->sort_items.back().get()); // the same order again: nothing
    EXPECT_EQ(int(selected_in_state().size()), changes);
}

} // namespace

namespace {

// The editor pane and its container as the list sees them.
class TestPane : public QVRDetailPaneProtocol {
public:
    std::optional<QString> shown;
    bool unsaved = false;
    std::vector<bool> updates;
    std::optional<QString> shown_note_zguid() const override { return shown; }
    std::shared_ptr<KLPContentViewController> content_controller() const override { return nullptr; }
    std::shared_ptr<KLPMacDocumentController> document_controller() const override { return nullptr; }
    bool document_has_unsaved_changes() const override { return unsaved; }
    // Keeps the flag of each call in order: an empty list means no save was asked for, and {false}
    // means one save without delay.
    void queue_note_update(bool delayed) override { updates.push_back(delayed); }
    void set_editor_top_inset(double) override {}
};

// Hands the list the one pane, which the test reaches through `pane` to change its answers between
// cases. The calls that would connect it to the list or move its content are ignored.
class TestContainer : public VDLRollDetailPaneProtocol {
public:
    std::shared_ptr<TestPane> pane = std::make_shared<TestPane>();
    QVRViewController controller;
    QVRViewController& pane_controller() override { return controller; }
    void set_note_controller(std::weak_ptr<QVRNoteListPaneProtocol>) override {}
    void set_top_inset(double) override {}
    std::shared_ptr<QVRDetailPaneProtocol> current_detail_pane() const override { return pane; }
};

TEST_F(NoteListTest, BeforeADragTheShownNoteIsSavedAtOnceWhenItIsDraggedAndEdited) {
    const QString a = note(QStringLiteral("A"), {}, 300);
    note(QStringLiteral("B"), {}, 200);
    show();
    auto container = std::make_shared<TestContainer>();
    // The list asks this container for the current pane, so it has to be set before the first drag
    // begins.
    list->set_detail_roll_controller(container);
    container->pane->shown = a;
    // The press lies at y 150, over row 1, in each case. The dragged note is given by the row
    // passed to the call, not by this point.
    const auto press = plat::Event::mouseEvent(plat::EventType::LeftMouseDragged, in_list(60, 150));
    // Row 1 is "B", which the pane does not show, so its unsaved changes do not matter. Row 0 is
    // the shown "A": without changes nothing is saved, with changes one update is asked for with
    // `delayed` false.
    const struct {
        int row;
        bool unsaved;
        std::vector<bool> updates;
    } cases[] = {{1, true, {}}, {0, false, {}}, {0, true, {false}}};
    for (const auto& c : cases) {
        container->pane->unsaved = c.unsaved;
        // Emptied for each case, because the pane is shared by the three and a leftover entry
        // would count for the next one.
        container->pane->updates.clear();
        ASSERT_TRUE(list->begin_external_drag(*table(), {c.row}, TNDEvent{list->view().get(), press}));
        EXPECT_EQ(container->pane->updates, c.updates) << c.row << c.unsaved;
    }
}

TEST_F(NoteListTest, DoubleClickOpensEverySelectedNoteAndTheListTakesTheFocus) {
    const QString a = note(QStringLiteral("A"), {}, 300);
    const QString b = note(QStringLiteral("B"), {}, 200);
    const QString c = note(QStringLiteral("C"), {}, 100);
    show();
    EXPECT_EQ(window->firstResponder(), list.get()) << "a reload without a search focuses the list";
    QStringList opened;
    VDLActionManager::shared().set_open_notes([&](const QStringList& zguids) { opened << zguids; });
    // With three rows selected, a double click on row 0 has to open them all, in row order, and
    // not just the row under the pointer.
    table()->select_all();
    const auto twice = plat::Event::mouseEvent(plat::EventType::LeftMouseDown, in_list(50, 50), 0, 2);
    // A click may be reported without an event. There is then no click count to read, and nothing
    // opens.
    list->row_clicked(*table(), 0, nullptr);
    const auto once = plat::Event::mouseEvent(plat::EventType::LeftMouseDown, in_list(50, 50), 0, 1);
    TNDEvent single{list->view().get(), once};
    list->row_clicked(*table(), 0, &single);
    EXPECT_TRUE(opened.isEmpty()) << "only a double click opens";
    TNDEvent doubled{list->view().get(), twice};
    // The same row and the same point as before; the click count of 2 is the only difference.
    list->row_clicked(*table(), 0, &doubled);
    EXPECT_EQ(opened, (QStringList{a, b, c}));
    VDLActionManager::shared().set_open_notes({});
}

TEST_F(NoteListTest, AProgrammaticLabelChangeSelectsTheNotesRowAndThenTheNoteAgain) {
    note(QStringLiteral("A"), {}, 300);
    const QString b = note(QStringLiteral("B"), {}, 200);
    show();
    // y 150 is the middle of row 1, so this selects "B" and moves the selection away from the row
    // 0 that showing the list selected.
    click(in_list(50, 150));
    ASSERT_EQ(selected_in_state(), QStringList{b});
    // "B" is not in the Trash. For a change by the program the list goes back to a row that has
    // the note, instead of giving up the selection as it does for a user's change.
    state->set_selected_label(stored_label(QStringLiteral("Trash")), change_event_type::programmatically);
    queues->drain(); // the refetch, without the next turn of the main queue
    // Only the store queues were drained, so the state still names the Trash: the step back to
    // Notes waits on the main queue, which settle() runs next.
    EXPECT_EQ(state->my_selected_label()->name(), stored_label(QStringLiteral("Trash"))->name());
    settle();
    EXPECT_EQ(state->my_selected_label()->label_typex(), int(label_type::all))
        << "the Notes row, on the next turn";
    // Both halves have to return: the label first, then the note, which can be selected only once
    // the Notes row is listed again.
    EXPECT_EQ(selected_in_state(), QStringList{b});
    EXPECT_EQ(table()->selected_rows, (TNDIndexSet{1}));
}

TEST_F(NoteListTest, TheMenuBarsColourItemsColourTheSelectedNotesAndTickTheirColour) {
    const QString a = note(QStringLiteral("A"), {}, 300);
    show();
    const auto& colors = KLPColorsHelper::util_color_objects();
    // Two colours are needed, one to give to the note and one to show as not ticked.
    ASSERT_GE(colors.size(), 2u);
    plat::MenuItem item(colors[1]->name(), QStringLiteral("doc_preference_color:"));
    // The action reads the colour from the item's represented object; the title is what the user
    // sees.
    item.setRepresentedObject(colors[1]);
    // The action is offered to the list as the responder chain would do it. A true result means
    // the list took it, for the note that showing the list selected.
    ASSERT_TRUE(list->tryToPerform(QStringLiteral("doc_preference_color:"), &item));
    settle();
    auto label = VDLNoteUtility::color_label_of_note(*stored_note(a));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->code(), colors[1]->code());

    plat::MenuItem other(colors[0]->name(), QStringLiteral("doc_preference_color:"));
    other.setRepresentedObject(colors[0]);
    // Validation does two things: its result says whether the item is enabled, and on the way it
    // sets the tick. Both items are enabled, but only the colour of the selected note is ticked.
    EXPECT_TRUE(list->validateMenuItem(other));
    EXPECT_EQ(other.state(), plat::ControlStateValue::Off);
    EXPECT_TRUE(list->validateMenuItem(item));
    EXPECT_EQ(item.state(), plat::ControlStateValue::On);
}

TEST_F(NoteListTest, TheHelpMenuGetsTheSampleNotesItemBeforeFeedback) {
    // A small main menu with two Help items. The new item has to land between them, at index 1,
    // and move Feedback to index 2.
    auto main = std::make_shared<plat::Menu>();
    auto help = std::make_shared<plat::Menu>(QStringLiteral("Help"));
    help->addItemWithTitle(QStringLiteral("Larkspan Help"), QStringLiteral("showHelp:"));
    help->addItemWithTitle(QStringLiteral("Feedback"), QStringLiteral("show_feedback:"));
    main->addItemWithTitle(QStringLiteral("Help"), {})->setSubmenu(help);
    QVRAppMenu::shared()->install_main_menu(main);
    ASSERT_EQ(help->numberOfItems(), 3);
    EXPECT_EQ(help->itemAtIndex(1)->title(), QStringLiteral("Create Sample Notes\u2026"));
    EXPECT_EQ(help->itemAtIndex(1)->action(),
              plat::normalized_action(QStringLiteral("create_sample_notes:")));
    // With no target the action goes along the responder chain, so it does not depend on one
    // object staying alive.
    EXPECT_EQ(help->itemAtIndex(1)->target(), nullptr);
    // The app menu object is shared by the process, so it is given no menu again before this
    // test's menus go away.
    QVRAppMenu::shared()->install_main_menu(nullptr);
}

} // namespace
