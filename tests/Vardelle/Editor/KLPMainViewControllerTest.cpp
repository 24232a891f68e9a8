/*
 * Drives a note's main view controller and checks what it does to the find bar, the constraints
 * above the editor, the overlays, the pin and the column of action buttons. Most tests open a note
 * in its own window through the fixture; one hosts the controller as a pane in a plain window, and
 * two build the column alone. Constraint constants change as soon as a command runs, but frames
 * are read only after layoutIfNeeded. The hooks for storing a pin and for sharing are static, so a
 * test that sets one clears it again.
 */
#include "Vardelle/Editor/KLPMainViewController.h"

#include "Orvane/Core/Actions/KLPActionObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Views/KLPButton.h"
#include "Orvane/Core/Views/KLPDrawingUtilities.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Text/SymbolImage.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/LayoutConstraint.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/TextView.h"
#include "Vardelle/Editor/KLPButtonsViewController.h"
#include "tests/Orvane/Support/RecordingControllers.h"

#include "NoteWindowTestSupport.h"

namespace {

using namespace window_test;
using plat::Range;

class KLPMainViewControllerTest : public ClockedNoteWindowTest {
protected:
    // Dereferences my_find_bar(), which is null until a bar has been made, so a test must open the
    // bar first.
    QString search_text() const { return main()->my_find_bar()->search_text(); }
};

TEST_F(KLPMainViewControllerTest, FindCommandsReachTheFindBar) {
    open_note("alpha beta\nalpha");
    // Commands the bar has no part in are left to others.
    for (int action : {4, 5, 6, 8, 9, 10, 13, 0, 99})
        EXPECT_FALSE(main()->main_perform_find_action(action)) << action;
    EXPECT_FALSE(main()->my_find_bar()) << "no bar is made for them";

    // Hiding a bar that was never made changes nothing.
    window()->makeFirstResponder(nullptr);
    // The command counts as handled although there is no bar. The window itself holds the focus
    // here, so a hide that passed focus to the editor would show in the last check.
    EXPECT_TRUE(main()->main_perform_find_action(plat::FindActionHideFindInterface));
    EXPECT_FALSE(main()->my_find_bar());
    EXPECT_EQ(window()->firstResponder(), window().get());

    // Next while the bar is hidden opens it with the selection.
    view().setSelectedRange({0, 5});
    // "alpha" occurs at 0 and at 11. The first Next opens the bar on the selected match, 1 of 2,
    // without stepping past it; the second one moves on.
    EXPECT_TRUE(main()->main_perform_find_action(plat::FindActionNext));
    ASSERT_TRUE(main()->my_find_bar());
    EXPECT_TRUE(main()->my_find_bar()->is_active());
    EXPECT_EQ(search_text(), "alpha");
    EXPECT_EQ(main()->my_find_bar()->counter_text(), "1 of 2");
    EXPECT_TRUE(main()->main_perform_find_action(plat::FindActionNext));
    EXPECT_EQ(main()->my_find_bar()->counter_text(), "2 of 2") << "with the bar shown, next moves";
    EXPECT_TRUE(main()->main_perform_find_action(plat::FindActionPrevious));
    EXPECT_EQ(main()->my_find_bar()->counter_text(), "1 of 2");

    // Selections the search text is not taken from.
    struct SelectionCase {
        const char* name;
        QString text;
        Range selection;
    };
    // The limit is 200 characters, so 201 is the first length refused. The last row is a bare
    // caret at 1.
    const SelectionCase unusable[] = {
        {"201 characters", QString(201, u'x'), {0, 201}},
        {"a line break", QStringLiteral("ab\ncd"), {0, 5}},
        {"nothing selected", QStringLiteral("abc"), {1, 0}},
    };
    for (const SelectionCase& c : unusable) {
        // Put back for each row, because the last step of the row before has emptied the field.
        main()->my_find_bar()->field_view()->text_field()->setStringValue(QStringLiteral("kept"));
        view().textStorage()->replaceCharactersInRange({0, view().textStorage()->length()}, c.text);
        view().setSelectedRange(c.selection);
        EXPECT_EQ(main()->main_selected_search_text(), std::nullopt) << c.name;
        EXPECT_TRUE(main()->main_perform_find_action(plat::FindActionShowFindInterface));
        EXPECT_EQ(search_text(), "kept") << c.name;
        EXPECT_TRUE(main()->main_perform_find_action(plat::FindActionShowReplaceInterface));
        EXPECT_EQ(search_text(), "kept") << c.name;
        // The two show commands keep the old search when the selection is unusable; this one
        // replaces it all the same, with nothing.
        EXPECT_TRUE(main()->main_perform_find_action(plat::FindActionSetSearchString));
        EXPECT_EQ(search_text(), "") << c.name << ": use-selection empties the search";
    }
    view().textStorage()->replaceCharactersInRange({0, view().textStorage()->length()}, QString(200, u'y'));
    view().setSelectedRange({0, 200});
    EXPECT_EQ(main()->main_selected_search_text(), QString(200, u'y')) << "200 characters still count";
}

TEST_F(KLPMainViewControllerTest, ShowingAndHidingTheBarMovesTheEditorAndButtons) {
    open_note("text");
    // Held by reference through the whole test, so showing and hiding have to change the constants
    // of these same constraints, not swap in new ones.
    auto& content = *main()->content_top_constraint();
    auto& buttons = *main()->buttons_top_constraint();
    // A note in its own window sits under its 30-point bar.
    EXPECT_EQ(content.constant(), 30);
    EXPECT_EQ(buttons.constant(), 50);

    // The bar is 44 points high and both constants grow by that: 30 + 44 = 74 for the text, 50 +
    // 44 = 94 for the buttons.
    main()->main_show_find_bar(QStringLiteral("te"));
    EXPECT_EQ(content.constant(), 74);
    EXPECT_EQ(buttons.constant(), 94);
    window()->layoutIfNeeded();
    EXPECT_EQ(editor().view()->frame().y(), 74);
    EXPECT_EQ(main()->my_find_bar()->frame(),
              (plat::Rect{0, 30, window()->contentView()->bounds().width(), 44}));

    // Shown again while visible: no new fade, but the new text searches.
    main()->main_show_find_bar(QStringLiteral("xt"));
    EXPECT_EQ(search_text(), "xt");
    EXPECT_EQ(main()->my_find_bar()->matches(), (std::vector<Range>{{2, 2}}));
    EXPECT_EQ(content.constant(), 74);

    // Hidden, then shown again before the fade ends: it stays.
    main()->main_hide_find_bar();
    EXPECT_EQ(content.constant(), 30);
    EXPECT_EQ(buttons.constant(), 50);
    main()->main_show_find_bar(std::nullopt);
    EXPECT_EQ(search_text(), "xt") << "no text leaves the search as it was";
    // Moves the test clock on, so that an ending left over from the interrupted fade would get its
    // chance to hide the bar.
    advance(0.2);
    EXPECT_FALSE(main()->my_find_bar()->isHidden());
    EXPECT_EQ(main()->my_find_bar()->alphaValue(), 1);

    // A new inset changes nothing in a note's own window.
    main()->setMain_top_inset(52);
    // The value is kept, yet the offset stays 30 + 44. Had the inset been used, the text would
    // start at 52 + 44 = 96.
    EXPECT_EQ(main()->main_top_inset(), 52);
    EXPECT_EQ(content.constant(), 74);
}

TEST_F(KLPMainViewControllerTest, ReplacingInANarrowEditorPutsTheReplaceFieldOnARowOfItsOwn) {
    // As narrow as the editor column of the main window at its first size:
    // side by side, the two fields had room for a few letters each.
    open_note("the cat sat");
    window()->setContentSize({400, 500});
    window()->layoutIfNeeded();
    auto& content = *main()->content_top_constraint();
    // my_find_bar() can be null, but find_bar() is dereferenced here before any command has shown
    // a bar, so it has to provide one.
    const auto& bar = *main()->find_bar();

    ASSERT_TRUE(main()->main_perform_find_action(plat::FindActionShowFindInterface));
    window()->layoutIfNeeded();
    const double find_field_width = bar.field_view()->frame().width();
    EXPECT_GE(find_field_width, 200);
    EXPECT_EQ(bar.frame().height(), 44);

    ASSERT_TRUE(main()->main_perform_find_action(plat::FindActionShowReplaceInterface));
    window()->layoutIfNeeded();
    // The second row adds 36 points to the first row's 44.
    EXPECT_EQ(bar.frame().height(), 80);
    EXPECT_EQ(content.constant(), 30 + 80) << "the text starts under both rows";
    EXPECT_EQ(editor().view()->frame().y(), 110);
    EXPECT_EQ(bar.field_view()->frame().width(), find_field_width) << "the search field keeps its room";
    const plat::Rect replace = bar.replace_field()->frame();
    const plat::Rect button = bar.replace_all_button()->frame();
    EXPECT_GE(replace.width(), 250);
    // y grows downwards, so starting at or past the search field's max_y means a separate row. The
    // checks after it keep the field left of its button and both inside the bar.
    EXPECT_GE(replace.y(), bar.field_view()->frame().max_y()) << "under the search field";
    EXPECT_LE(replace.max_x(), button.x());
    EXPECT_LE(button.max_x(), bar.bounds().max_x());
    EXPECT_LE(std::max(replace.max_y(), button.max_y()), bar.bounds().max_y());

    // Find alone goes back to one row, the bar already shown.
    ASSERT_TRUE(main()->main_perform_find_action(plat::FindActionShowFindInterface));
    window()->layoutIfNeeded();
    EXPECT_EQ(bar.frame().height(), 44);
    EXPECT_EQ(content.constant(), 30 + 44);
    EXPECT_TRUE(bar.replace_field()->isHidden());
}

TEST_F(KLPMainViewControllerTest, TopInsetInAPaneKeepsTheBarsHeightBelowIt) {
    auto document = std::make_shared<RecordingDocumentController>();
    auto controller = std::make_shared<KLPMainViewController>();
    controller->setDocument_controller_proxy(document);
    controller->setMain_top_inset(20); // before the view loads: used by the load
    auto host = std::make_shared<plat::Window>(plat::Rect{0, 0, 700, 500});
    host->setContentViewController(controller);
    host->layoutIfNeeded();
    EXPECT_FALSE(controller->pinned_btn()) << "no pin outside a note's own window";
    // In a pane the text starts right at the inset and the buttons 30 points below it.
    EXPECT_EQ(controller->content_top_constraint()->constant(), 20);
    EXPECT_EQ(controller->buttons_top_constraint()->constant(), 50);

    controller->main_show_find_bar(QStringLiteral("x"));
    // Setting the inset while the bar shows must not add the bar's height twice: the text stays at
    // 20 + 44 = 64, not 108.
    controller->setMain_top_inset(20);
    EXPECT_EQ(controller->content_top_constraint()->constant(), 64) << "the same inset does nothing";
    // Everything moves by 16: the text to 36 + 44, the buttons to 36 + 30 + 44, and the bar itself
    // to 36.
    controller->setMain_top_inset(36);
    EXPECT_EQ(controller->content_top_constraint()->constant(), 80);
    EXPECT_EQ(controller->buttons_top_constraint()->constant(), 110);
    EXPECT_EQ(controller->find_bar_top_constraint()->constant(), 36);
    controller->main_hide_find_bar();
    EXPECT_EQ(controller->content_top_constraint()->constant(), 36);
    EXPECT_EQ(controller->buttons_top_constraint()->constant(), 66);
    // Work queued by the close runs in the pump, while this test's locals still hold the
    // controller, document and window.
    host->close();
    plat::MainQueue::shared().pump();
}

TEST_F(KLPMainViewControllerTest, OverlaysAreTheVisibleViewsAboveTheEditor) {
    open_note("text");
    auto overlays = main()->main_overlay_views();
    const auto has = [&](const plat::View* v) {
        return std::any_of(overlays.begin(), overlays.end(), [v](const auto& o) { return o.get() == v; });
    };
    EXPECT_FALSE(has(editor().view().get()));
    EXPECT_TRUE(has(main()->my_buttons_view_controller()->view().get()));
    EXPECT_TRUE(has(main()->pinned_btn()->superview())) << "the window's bar";
    EXPECT_EQ(overlays.size(), 2u);

    main()->main_show_find_bar(std::nullopt);
    overlays = main()->main_overlay_views();
    EXPECT_TRUE(has(main()->my_find_bar().get()));
    // The clock is not advanced after this, so the list is read while the fade is still under way.
    main()->main_hide_find_bar();
    overlays = main()->main_overlay_views();
    EXPECT_FALSE(has(main()->my_find_bar().get())) << "fully transparent while it fades out";
}

TEST_F(KLPMainViewControllerTest, ThePinReportsToThePaneWhichKeepsTheWindowOnTop) {
    QStringList stored;
    // The hook writes to the local list by reference, so it has to be cleared before that list
    // goes away.
    TestNotePane::pin_store() = [&](const QString& zguid, int pinned) {
        stored << zguid + QStringLiteral(" %1").arg(pinned);
    };
    open_note("text");
    const QString zguid = QFileInfo(pane->document()->fileURL().toLocalFile()).completeBaseName();
    const auto& pin = main()->pinned_btn();
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->state(), plat::ControlStateValue::Off);
    // One click runs the whole path: the button changes state, the window level follows, and the
    // store receives the note's id with the new state.
    click(*pin);
    EXPECT_EQ(pin->state(), plat::ControlStateValue::On);
    EXPECT_EQ(window()->level(), plat::WindowLevel::Floating);
    click(*pin);
    EXPECT_EQ(window()->level(), plat::WindowLevel::Normal);
    EXPECT_EQ(stored, (QStringList{zguid + " 1", zguid + " 0"})) << "the note keeps its state";
    TestNotePane::pin_store() = nullptr;

    // Setting the state tells nobody.
    main()->assign_pinned(1);
    EXPECT_EQ(pin->state(), plat::ControlStateValue::On);
    EXPECT_EQ(window()->level(), plat::WindowLevel::Normal);
    EXPECT_EQ(stored.size(), 2);

    // A pinned note opens on top, its pin on.
    plat::Error error;
    auto pinned = TestNotePane::open(write_note("pinned"), &error, 1);
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->document()->window()->level(), plat::WindowLevel::Floating);
    EXPECT_EQ(pinned->main_view_controller()->pinned_btn()->state(), plat::ControlStateValue::On);
}

// MARK: Action buttons

TEST_F(KLPMainViewControllerTest, TheButtonColumnShowsWhatFits) {
    KLPActions::shared().InitializeActions();
    auto buttons = std::make_shared<KLPButtonsViewController>();
    buttons->view();
    ASSERT_EQ(buttons->my_buttons().size(), 16u);
    QList<KLPActionType> types;
    for (const auto& button : buttons->my_buttons())
        types.append(KLPButtonsViewController::action_of(*button)->action_type());
    EXPECT_EQ(types, KLPButtonsViewController::action_types());
    EXPECT_EQ(buttons->h_anchor()->constant(), 496) << "before any fit all sixteen show";

    // A button takes 30 points plus a gap of 1, and the last needs no gap, so n buttons need 31n −
    // 1. Sixteen fit in 495 while 494 loses one; two need 61 and one needs 30. Less than that,
    // even a negative height, gives none, and 1000 would hold 32 but stops at sixteen.
    const struct {
        double height;
        std::uint64_t shown;
    } fits[] = {{496, 16}, {495, 16}, {494, 15}, {61, 2}, {60, 1},
                {30, 1},   {29, 0},   {0, 0},    {-5, 0}, {1000, 16}};
    for (const auto& fit : fits) {
        buttons->fit_to_height(fit.height);
        EXPECT_EQ(buttons->fitted_count(), fit.shown) << fit.height;
        // The constant counts the last gap too, so 495 points of room still give 496.
        EXPECT_EQ(buttons->h_anchor()->constant(), 31.0 * double(fit.shown)) << fit.height;
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_EQ(buttons->my_buttons()[i]->isHidden(), i >= fit.shown) << fit.height << " #" << i;
    }
}

// Regression: the column showed letters ("H1", "Ta", "Ch") for want of
// pictures. Each button shows its symbol, its command's name as tooltip.
TEST_F(KLPMainViewControllerTest, TheButtonColumnShowsSymbolsWithTheCommandsAsTooltips) {
    KLPActions::shared().InitializeActions();
    auto buttons = std::make_shared<KLPButtonsViewController>();
    buttons->view();
    // Each symbol is matched to its button by index, so a command added or moved in the column
    // needs the same change here.
    const QStringList symbols{"heading.1",   "heading.2",   "heading.3",   "paragraph",
                              "list.number", "list.bullet", "checklist",   "link",
                              "minus",       "paperclip",   "curlybraces", "tablecells",
                              "function",    "chart.bar",   "note.text",   "square.and.arrow.up"};
    ASSERT_EQ(buttons->my_buttons().size(), std::size_t(symbols.size()));
    for (std::size_t i = 0; i < buttons->my_buttons().size(); ++i) {
        const auto& button = buttons->my_buttons()[i];
        const auto action = KLPButtonsViewController::action_of(*button);
        SCOPED_TRACE(action->name().toStdString());
        const auto symbol = plat::symbol_image(symbols[qsizetype(i)], 15, plat::FontWeight::Regular, 2);
        ASSERT_TRUE(symbol);
        // Compares whole images, so the size and weight requested above have to equal the button's
        // own. The plain and the white-tinted drawing both pass.
        EXPECT_TRUE(button->image().qimage() == symbol->qimage() ||
                    button->image().qimage() == imageTintedWithColor(*symbol, plat::Color::white(1)).qimage())
            << "not its symbol";
        EXPECT_EQ(button->toolTip(), action->name());
    }
}

TEST_F(KLPMainViewControllerTest, ButtonsRunTheirCommandsOnTheEditor) {
    std::vector<plat::UserInterfaceItem*> shared;
    // This static hook captures a local and the fixture, hence its reset at the end.
    KLPButtonsViewController::share_format_menu() =
        [&](plat::UserInterfaceItem* button, const std::shared_ptr<KLPBaseDocumentInfoProtocol>& document) {
            shared.push_back(button);
            EXPECT_EQ(document, pane->document()->document_controller());
        };
    open_note("Groceries");
    // A caret inside the word with nothing selected: the commands have to act on the whole line.
    view().setSelectedRange({3, 0});
    const auto& column = main()->my_buttons_view_controller()->my_buttons();
    ASSERT_FALSE(column.front()->isHidden());
    click(*column.front()); // Heading 1
    EXPECT_EQ(text(), "Groceries");
    // The heading is an attribute, not text, and is found at 0 although the caret was at 3.
    EXPECT_FALSE(view().textStorage()->attribute(KLPAttributeKey::custom_heading, 0).is_null());
    EXPECT_TRUE(pane->save_pending()) << "the pane heard of the change";

    click(*column[6]); // Checkbox List
    EXPECT_NE(text(), "Groceries") << "the line starts with its checkbox";
    EXPECT_TRUE(text().endsWith("Groceries"));

    click(*column.back()); // Share
    // Ends the test if the hook was not called, since front() on an empty vector is undefined.
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared.front(), column.back().get());
    KLPButtonsViewController::share_format_menu() = nullptr;
}

TEST_F(KLPMainViewControllerTest, TheColumnFitsTheWindowOnEachLayout) {
    open_note("text");
    const auto& buttons = *main()->my_buttons_view_controller();
    window()->setContentSize({600, 300});
    window()->layoutIfNeeded();
    // 300 − 50 (top) − 10 (margin) = 240 points: 7 buttons of 31, the last needing no gap.
    EXPECT_EQ(buttons.fitted_count(), 7u);
    window()->setContentSize({600, 700});
    window()->layoutIfNeeded();
    // 700 − 60 leaves 640 points, room for 20 buttons, but the column has just sixteen.
    EXPECT_EQ(buttons.fitted_count(), 16u);
}

} // namespace
