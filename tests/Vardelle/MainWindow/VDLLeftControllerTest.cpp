/*
 * Works the sidebar from the outside: notes are created, tagged, starred or trashed, and the rows,
 * tiles, menus, selection and stored notes are then read back. Changes go in through
 * VDLActionManager or a simulated click, swipe or drag, and settle() or pump() runs before results
 * that arrive later are checked. Rows are found by the title they show, labels by their stored
 * name, so a tag is "Work" in one lookup and "work" in the other. The drop tests first cover what
 * a drag is answered with, then what the drop does to the notes.
 */
#include "Vardelle/MainWindow/Sidebar/VDLLeftController.h"

#include "tests/Vardelle/MainWindow/SidebarTestSupport.h"

namespace {

using namespace sidebar_test;

using SidebarTest = SidebarFixture;

// Takes one pair of notes through creating, tagging, trashing and starring, so each expected list
// follows from the one before it and the order of the steps matters.
TEST_F(SidebarTest, ListsTheFixedItemsAndLabelsWithCountsThatFollowTheStore) {
    EXPECT_EQ(shown_label_rows(), (QStringList{"Notes", "Recents", "Trash"}))
        << "system labels by kind, hidden ones left out";
    EXPECT_TRUE(list().starred_rows.empty());

    const QString first = new_note();
    const QString second = new_note();
    // Both notes count under Notes and Recents and bring in a Yellow row, which was not listed
    // while it had no notes. Trash stays listed when empty, but with a bare title instead of a
    // zero.
    EXPECT_EQ(shown_label_rows(), (QStringList{"Notes 2", "Recents 2", "Trash", "Yellow 2"}))
        << "new notes take the default colour";
    const auto yellow = row_titled(QStringLiteral("Yellow"));
    ASSERT_TRUE(yellow);
    EXPECT_EQ(yellow->item.icon.kind, VDLSidebarRowIcon::Kind::dot);
    // A dot with alpha 0 would pass the kind check above and still be invisible.
    EXPECT_GT(yellow->dot_layer->ca_layer()->backgroundColor().alpha(), 0);
    EXPECT_EQ(row_titled(QStringLiteral("Trash"))->item.icon.symbol, "trash");

    tag({first, second}, QStringLiteral("work"));
    tag({first}, QStringLiteral("home"));
    // Home comes before Work although work was tagged first, and both are shown with a capital
    // although the tags were given in lower case.
    EXPECT_EQ(shown_label_rows(),
              (QStringList{"Notes 2", "Recents 2", "Trash", "Yellow 2", "Home 1", "Work 2"}));

    VDLActionManager::shared().trash_notes(QList{stored_note(first)}, true);
    settle();
    // The trashed note carried both tags: Home falls from 1 to 0 and loses its row, while Work and
    // Yellow fall from 2 to 1. Trash gains its first number.
    EXPECT_EQ(shown_label_rows(), (QStringList{"Notes 1", "Recents 1", "Trash 1", "Yellow 1", "Work 1"}))
        << "a tag whose last note went to the Trash is gone";

    VDLActionManager::shared().star_notes(QList{stored_note(second)}, true);
    settle();
    // This has to be an ASSERT because the lines below index element 0; an EXPECT would carry on
    // and read past the end of an empty list.
    ASSERT_EQ(list().starred_rows.size(), 1u);
    EXPECT_EQ(list().starred_rows[0]->item.title, "New Note");
    EXPECT_EQ(list().starred_rows[0]->item.identifier, second);
    EXPECT_TRUE(list().starred_rows[0]->icon_layer->has_contents) << "its star is drawn";
}

TEST_F(SidebarTest, ClickingARowSelectsItsLabelAsAUserChange) {
    const QString note = new_note();
    tag({note}, QStringLiteral("work"));
    // The row object is held across the clicks, so the later is_selected checks also need the
    // sidebar to update this same row instead of putting a new one in its place.
    const auto trash = row_titled(QStringLiteral("Trash"));
    ASSERT_TRUE(trash);

    click(centre_of(*trash));
    ASSERT_EQ(selection_log->calls.size(), 1u);
    EXPECT_EQ(selection_log->calls[0].label, stored_label(QStringLiteral("Trash")));
    EXPECT_EQ(selection_log->calls[0].type, change_event_type::user);
    EXPECT_TRUE(trash->is_selected) << "the row shows the selection";

    click(centre_of(*trash));
    EXPECT_EQ(selection_log->calls.size(), 1u) << "the selected row again tells nobody";

    const auto work = row_titled(QStringLiteral("Work"));
    ASSERT_TRUE(work);
    click(centre_of(*work));
    // The row is titled "Work" but the label behind it is stored as "work", so the two lookups
    // take different spellings.
    EXPECT_EQ(state->my_selected_label(), stored_label(QStringLiteral("work")));
    EXPECT_FALSE(trash->is_selected);
    EXPECT_TRUE(work->is_selected);

    // Empty space below the rows selects nothing.
    click(controller->sidebar_view()->convertPoint_toView({100, 650}, nullptr));
    // The first click on Trash and the click on Work make up the two calls; the repeated click on
    // Trash and the one on empty space add none.
    EXPECT_EQ(selection_log->calls.size(), 2u);
}

// A starred row stands for a note, not a label, so a click has two results: the Notes label
// becomes selected and, within it, the note. The highlight still goes to the starred row.
TEST_F(SidebarTest, AClickOnAStarredNoteShowsItInTheNotesList) {
    const QString note = new_note();
    VDLActionManager::shared().star_notes(QList{stored_note(note)}, true);
    settle();
    ASSERT_EQ(list().starred_rows.size(), 1u);
    QStringList opened;
    // Collects the notes asked to open, so that a single click can be shown to open nothing and a
    // double click to open exactly this one.
    VDLActionManager::shared().set_open_notes([&](const QStringList& zguids) { opened << zguids; });

    click(centre_of(*list().starred_rows[0]));
    pump();
    EXPECT_EQ(state->my_selected_label(), stored_label(QStringLiteral("Notes")));
    ASSERT_EQ(state->my_selected_notes().size(), 1);
    EXPECT_EQ(state->my_selected_notes()[0]->zguid(), note);
    EXPECT_TRUE(list().starred_rows[0]->is_selected);
    EXPECT_TRUE(opened.isEmpty());

    click(centre_of(*list().starred_rows[0]), 2);
    EXPECT_EQ(opened, QStringList{note}) << "a double click opens the note in its own window";
    // The hook refers to the local list above and the manager is shared, so it is cleared before
    // the list goes out of scope; a later call would otherwise write to a destroyed object.
    VDLActionManager::shared().set_open_notes({});
}

TEST_F(SidebarTest, TheMinimalStyleShowsTilesForTagsAndStarredNotes) {
    const QString note = new_note();
    EXPECT_TRUE(list().tiles().empty()) << "no tags, no starred notes";
    tag({note}, QStringLiteral("road trip"));
    tag({note}, QStringLiteral("work"));

    controller->set_display_style(VDLLeftDisplayStyle::minimal);
    pump();
    // The note has two tags, yet neither Road Trip nor Work is listed in this style. Yellow is a
    // colour label and keeps its row.
    EXPECT_EQ(shown_label_rows(), (QStringList{"Notes 1", "Recents 1", "Trash", "Yellow 1"}))
        << "tag rows give way to the tile";
    ASSERT_TRUE(list().tags_tile);
    EXPECT_FALSE(list().tags_tile->ca_layer()->isHidden());
    EXPECT_EQ(list().tags_tile->item.title, "Tags");
    // No note is starred and the Starred label is not selected, so there is no tile yet; selecting
    // that label further down brings it in.
    EXPECT_FALSE(list().starred_tile);
    EXPECT_EQ(list().label_rows[0]->ca_layer()->frame().height(), 44);

    // Selecting a tag puts its name on the tile and lights the tile up.
    state->set_selected_label(stored_label(QStringLiteral("road trip")), change_event_type::user);
    EXPECT_EQ(list().tags_tile->item.title, "Road Trip");
    EXPECT_TRUE(list().tags_tile->is_selected);
    state->set_selected_label(stored_label(QStringLiteral("Notes")), change_event_type::user);
    EXPECT_EQ(list().tags_tile->item.title, "Tags");

    // Selecting the Starred label makes its tile appear even without notes.
    state->set_selected_label(stored_label(QStringLiteral("Star")), change_event_type::user);
    ASSERT_TRUE(list().starred_tile);
    EXPECT_TRUE(list().starred_tile->is_selected);

    // Tooltips name each visible row and tile.
    const auto tips = list().tooltip_rects();
    // Four label rows plus the tags tile and the starred tile make six. The starred tile is there
    // because its label is still selected.
    EXPECT_EQ(tips.size(), 6u);
    EXPECT_EQ(window->toolTipAtPoint(centre_of(*list().tags_tile)), "Tags");

    // A click on the tags tile pops up the tags, the selected one checked.
    std::vector<std::vector<QString>> shown;
    // Work is selected first so that the checked entry differs from the one the handler picks.
    // Index 0 is Road Trip, and the selection can be seen to move.
    state->set_selected_label(stored_label(QStringLiteral("work")), change_event_type::user);
    // Stands in for the user at the pop-up menu: it records the titles, with "*" after a checked
    // one, and its return value is the index of the chosen entry.
    plat::Menu::setPopUpHandler([&](plat::Menu& menu, plat::Point) {
        std::vector<QString> entries;
        for (const auto& item : menu.items())
            entries.push_back(item->title() + (item->state() == plat::ControlStateValue::On ? "*" : ""));
        shown.push_back(entries);
        return 0;
    });
    click(centre_of(*list().tags_tile));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (std::vector<QString>{"Road Trip", "Work*"}));
    EXPECT_EQ(state->my_selected_label(), stored_label(QStringLiteral("road trip")))
        << "the first entry was chosen";

    controller->set_display_style(VDLLeftDisplayStyle::extended);
    pump();
    // Going back to the extended style hides the tile but keeps the object, which is why it can
    // still be dereferenced here.
    EXPECT_TRUE(list().tags_tile->ca_layer()->isHidden());
    EXPECT_TRUE(list().tooltip_rects().empty());
    controller->show_tags_menu(std::nullopt);
    EXPECT_EQ(shown.size(), 1u) << "no menu from a hidden tile";
}

TEST_F(SidebarTest, TheContextMenuOfATagOffersRenameAndRemoveOnly) {
    const QString note = new_note();
    tag({note}, QStringLiteral("work"));
    // Starring the note adds a row titled "New Note", so the loop below can try a starred row as
    // well as a system label.
    VDLActionManager::shared().star_notes(QList{stored_note(note)}, true);
    settle();
    const auto menu = controller->menu_for_item(row_titled(QStringLiteral("Work"))->item);
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->numberOfItems(), 2);
    EXPECT_EQ(menu->itemAtIndex(0)->title(), "Rename Label");
    EXPECT_EQ(menu->itemAtIndex(1)->title(), "Remove Label");
    for (const QString& title : {QStringLiteral("Notes"), QStringLiteral("New Note")})
        EXPECT_FALSE(controller->menu_for_item(row_titled(title)->item)) << title.toStdString();
    // The Trash row's own menu: Empty Trash… alone.
    const auto trash = controller->menu_for_item(row_titled(QStringLiteral("Trash"))->item);
    ASSERT_TRUE(trash);
    ASSERT_EQ(trash->numberOfItems(), 1);
    EXPECT_EQ(trash->itemAtIndex(0)->title(), QStringLiteral("Empty Trash\u2026"));
}

TEST_F(SidebarTest, ASwipeShowsOrHidesTheSidebarOnlyWhenThatChangesIt) {
    bool enabled = true;
    std::vector<bool> set;
    // The first hook tells whether the sidebar is shown, the second changes it. The setter writes
    // back to enabled; without that the second swipe(-1) would still find the sidebar shown and
    // record another false.
    controller->set_swipe_hooks({[&] { return enabled; },
                                 [&](bool value) {
                                     set.push_back(value);
                                     enabled = value;
                                 }});
    auto swipe = [&](double delta_x) {
        plat::Event e;
        e.setDeltaX(delta_x);
        controller->sidebar_view()->swipeWithEvent(e);
    };
    swipe(1);
    swipe(0);
    EXPECT_TRUE(set.empty()) << "already shown";
    // A negative delta hides and a positive one shows. The first -1 records false, the second
    // finds the sidebar already hidden and records nothing, and 2 records true, which gives
    // {false, true}.
    swipe(-1);
    swipe(-1);
    swipe(2);
    EXPECT_EQ(set, (std::vector<bool>{false, true}));
}

TEST_F(SidebarTest, ThePaletteFollowsTheAppearanceAndTheApplicationColours) {
    const auto subject = plat::Color::device_rgb(0.1, 0.2, 0.3);
    // The installed function ignores its argument and gives the same colours for light and dark,
    // so a difference between the two checks below comes from the sidebar itself.
    VDLSidebarThemeColors::install([&](bool) {
        return VDLSidebarThemeColors{subject, plat::Color::white(0.5), plat::Color::device_rgb(1, 0, 0)};
    });
    controller->refresh_palette();
    EXPECT_EQ(list().palette->text, subject);
    EXPECT_EQ(controller->sidebar_view()->root_layer()->ca_layer()->backgroundColor(),
              plat::Color::hsb(0, 0, 0.95, 1));

    controller->dark_mode = true;
    controller->dark_mode_changed();
    // Dark mode shows white text although the installed subject colour is still 0.1, 0.2, 0.3: the
    // application's text colour is used in the light palette but not here.
    EXPECT_EQ(list().palette->text, plat::Color::white(1));
    EXPECT_EQ(controller->sidebar_view()->root_layer()->ca_layer()->backgroundColor(),
              plat::Color::hsb(0, 0, 0.18, 1));
    EXPECT_EQ(row_titled(QStringLiteral("Notes"))->palette, list().palette) << "every row repainted";
    // The installed function refers to the local subject colour, so it is removed before the test
    // returns.
    VDLSidebarThemeColors::install({});
}

// MARK: Drops

TEST_F(SidebarTest, TwoNotesDroppedOnATagAreTaggedOnceEach) {
    const QString first = new_note();
    const QString second = new_note();
    const QString other = new_note();
    // The third note carries the tag beforehand, because a tag without notes has no row to drop
    // on. It also makes the starting count 1.
    tag({other}, QStringLiteral("work"));
    const auto work = row_titled(QStringLiteral("Work"));
    ASSERT_TRUE(work);

    // Earlier steps may have logged too; clearing leaves just the lines of this drop to compare.
    app_log().clear();
    EXPECT_TRUE(drop_on(*work, guid_pasteboard({first, second}), &note_list));
    EXPECT_EQ(last_drag_answer, plat::DragOperationGeneric);
    EXPECT_EQ(app_log().starting_with("V note drop"),
              QStringList{"V note drop: tag " + stored_label(QStringLiteral("work"))->zguid() + " on 2"})
        << "the log names the label by zguid, not by the user's words";
    EXPECT_FALSE(work->is_drop_target) << "no highlight after the drop";
    settle();
    for (const QString& zguid : {first, second}) {
        EXPECT_EQ(label_names(zguid), (QStringList{"Notes", "Recents", "Yellow", "work"}));
        // The tag is written into the note's text, so one occurrence shows that it was added and
        // not added twice.
        EXPECT_EQ(text_of(zguid).count(QStringLiteral("#work")), 1) << text_of(zguid).toStdString();
    }
    // The note tagged at the start plus the two dropped ones give 3.
    EXPECT_EQ(row_titled(QStringLiteral("Work"))->item.counter, "3");

    // Both carry it now: the same drop is not offered again.
    EXPECT_FALSE(drop_on(*work, guid_pasteboard({first, second}), &note_list));
    EXPECT_EQ(last_drag_answer, plat::DragOperationNone);
}

TEST_F(SidebarTest, TheRowUnderADragLightsUpWhereADropIsAllowed) {
    const QString note = new_note();
    const auto trash = row_titled(QStringLiteral("Trash"));
    const auto recents = row_titled(QStringLiteral("Recents"));
    auto& view = *controller->sidebar_view();
    // The drag is played by hand in the order a window delivers it: entered, updated, exited. The
    // same info object is moved from row to row, as one drag would be.
    plat::DraggingInfo info(guid_pasteboard({note}), centre_of(*trash), plat::DragOperationEvery, &note_list,
                            window.get());
    EXPECT_EQ(window->draggingEntered(info), plat::DragOperationGeneric);
    EXPECT_EQ(view.drop_target_row(), trash.get());
    EXPECT_TRUE(trash->is_drop_target);
    EXPECT_EQ(trash->background_layer->ca_layer()->borderWidth(), 1);

    info.setDraggingLocation(centre_of(*recents)); // never a drop target
    EXPECT_EQ(window->draggingUpdated(info), plat::DragOperationNone);
    EXPECT_FALSE(trash->is_drop_target);
    EXPECT_EQ(view.drop_target_row(), nullptr);
    // With no row accepting the drag, the view also refuses the step before the drop, so letting
    // go here cannot carry anything out.
    EXPECT_FALSE(view.prepareForDragOperation(info));

    window->draggingExited(info);
    // The view keeps the dragged zguids while the drag is over it; leaving must empty them so that
    // nothing carries over to the next drag.
    EXPECT_TRUE(view.drop_zguids().isEmpty());
}

TEST_F(SidebarTest, ADropFromOutsideTheProgramDoesNothing) {
    // The note exists and is not in the Trash, so the refusal below cannot be explained by an
    // unknown note or by a drop that would change nothing.
    const QString note = new_note();
    const auto trash = row_titled(QStringLiteral("Trash"));
    ASSERT_TRUE(trash);
    auto& view = *controller->sidebar_view();

    // Text that looks like zguids, from another program: no source.
    EXPECT_FALSE(drop_on(*trash, guid_pasteboard({note}), nullptr));
    EXPECT_EQ(last_drag_answer, plat::DragOperationNone);
    EXPECT_FALSE(view.drop_target_row());
    // From inside, but not canonical zguids.
    EXPECT_FALSE(drop_on(*trash, guid_pasteboard({note.toLower(), note + QStringLiteral("' OR 1=1"), "../x"}),
                         &note_list));
    settle();
    EXPECT_EQ(stored_note(note)->is_trash(), 0);
    EXPECT_EQ(row_titled(QStringLiteral("Trash"))->item.counter, "");
}

TEST_F(SidebarTest, ADropIsOfferedOnlyWhereItChangesANote) {
    using Kind = VDLSidebarDropAction::Kind;
    const QString plain = new_note();
    const QString trashed = new_note();
    const QString starred = new_note();
    VDLActionManager::shared().trash_notes(QList{stored_note(trashed)}, true);
    VDLActionManager::shared().star_notes(QList{stored_note(starred)}, true);
    settle();

    // Gives the kind of drop the controller offers, or nullopt when it offers none. A missing row
    // would give nullopt too, so the EXPECT inside keeps a mistyped title from passing as a
    // refused drop.
    const auto action = [&](const QString& row, const QStringList& zguids) -> std::optional<Kind> {
        const auto target = row_titled(row);
        EXPECT_TRUE(target) << row.toStdString();
        const auto answer = target ? controller->drop_action_for(zguids, target->item) : std::nullopt;
        return answer ? std::optional(answer->kind) : std::nullopt;
    };
    // Lists the notes a drop would act on, which can be fewer than the notes dragged.
    const auto notes_of = [&](const QString& row, const QStringList& zguids) {
        QStringList found;
        if (const auto answer = controller->drop_action_for(zguids, row_titled(row)->item))
            for (const auto& note : answer->notes)
                found << note->zguid();
        return found;
    };
    // Of the pair, only plain is still outside the Trash, so it alone is offered. The Notes row
    // below is the mirror image: there only the trashed note would change.
    EXPECT_EQ(notes_of(QStringLiteral("Trash"), {plain, trashed}), QStringList{plain});
    EXPECT_EQ(action(QStringLiteral("Trash"), {trashed}), std::nullopt);
    EXPECT_EQ(notes_of(QStringLiteral("Notes"), {plain, trashed}), QStringList{trashed});
    EXPECT_EQ(action(QStringLiteral("Notes"), {plain}), std::nullopt);
    EXPECT_EQ(action(QStringLiteral("Recents"), {plain}), std::nullopt);
    EXPECT_EQ(notes_of(QStringLiteral("New Note"), {plain, starred}), QStringList{plain})
        << "a starred note's row stars, never unstars";
    EXPECT_EQ(action(QStringLiteral("New Note"), {starred}), std::nullopt);
    EXPECT_EQ(action(QStringLiteral("Trash"), {QStringLiteral("00000000-0000-0000-0000-000000000000")}),
              std::nullopt)
        << "zguids without a note";

    // The Trash drop, carried out.
    EXPECT_TRUE(drop_on(*row_titled(QStringLiteral("Trash")), guid_pasteboard({plain, trashed}), &note_list));
    settle();
    EXPECT_EQ(stored_note(plain)->is_trash(), 1);
    // One note was in the Trash already and plain joins it, which makes 2; the note that was there
    // is not counted again.
    EXPECT_EQ(row_titled(QStringLiteral("Trash"))->item.counter, "2");
}

TEST_F(SidebarTest, TheTagsMenuOfADropSkipsNotesThatCarryTheTag) {
    const QString tagged = new_note();
    const QString plain = new_note();
    tag({tagged}, QStringLiteral("work"));
    controller->set_display_style(VDLLeftDisplayStyle::minimal);
    pump();
    ASSERT_TRUE(list().tags_tile);

    QString heading;
    plat::Menu::setPopUpHandler([&](plat::Menu& menu, plat::Point) {
        heading = menu.itemAtIndex(0)->title();
        EXPECT_FALSE(menu.itemAtIndex(0)->isEnabled());
        // Entry 0 is the disabled heading, so the tags start at index 1.
        return 1; // "Work"
    });
    EXPECT_TRUE(drop_on(*list().tags_tile, guid_pasteboard({tagged, plain}), &note_list));
    pump(); // the menu opens once the drag is over
    // The heading counts the dropped notes, 2, although one of them already has the tag and will
    // be left as it is.
    EXPECT_EQ(heading, "Add Tag to 2 Notes");
    settle();
    EXPECT_EQ(text_of(tagged).count(QStringLiteral("#work")), 1) << "no second #work";
    EXPECT_EQ(text_of(plain).count(QStringLiteral("#work")), 1);
    // A click on the same tile selects the chosen tag; after a drop the choice just tags the
    // notes, and as nothing was selected before, nothing is now.
    EXPECT_EQ(state->my_selected_label(), nullptr) << "a drop's choice leaves the selection alone";
}

} // namespace
