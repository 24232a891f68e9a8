// The main window as a person uses it with the keyboard and the mouse
// wheel, and at the sizes it allows: the focus moves between the sidebar,
// the list and the editor and shows where it is; a wheel step scrolls the
// desktop's lines; the panes fill the window; hiding the sidebar gives its
// room to the list.

#include "tests/Vardelle/App/MainWindowFixture.h"

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Layers/AnimationDriver.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/PrintOperation.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/internal/WindowHost.h"
#include "Vardelle/App/AppInterface.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/MainWindow/QVRMainViewController.h"
#include "Vardelle/MainWindow/Sidebar/VDLLeftController.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarListLayer.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarRowLayer.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarView.h"
#include "Vardelle/MainWindow/VDLSplitLayoutController.h"
#include "Vardelle/MainWindow/VDLSplitView.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/NoteList/QVRNoteViewController.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/ViewKit/TNDScrollView.h"
#include "Vardelle/ViewKit/TNDTableView.h"

#include <QApplication>
#include <QColor>
#include <QFileInfo>
#include <QWheelEvent>
#include <QWidget>

namespace {

class MainWindowUseTest : public app_test::MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        const auto left = std::dynamic_pointer_cast<VDLLeftController>(main->left_view_controller());
        ASSERT_TRUE(left);
        sidebar = left->sidebar_view();
    }
    void TearDown() override {
        sidebar.reset();
        MainWindowFixture::TearDown();
    }

    // Notes made as a run of sample notes (none takes the focus).
    void make_notes(int count) {
        QList<VDLSampleNote> notes;
        for (int i = 0; i < count; ++i) {
            VDLSampleNote note;
            note.blocks = {VDLSampleBlock::markdown(QStringLiteral("Note %1").arg(i))};
            notes << note;
        }
        ASSERT_EQ(run_samples(notes), count);
        ASSERT_TRUE(run_loop_until([&] { return list->table_view()->number_of_rows == count; }));
    }

    std::shared_ptr<VDLSidebarView> sidebar;
};

// Sidebar, list and editor in that order by Tab and Shift+Tab; Up and Down
// in the sidebar choose its rows and keep the focus there; the pane with
// the focus wears a ring in the accent colour.
TEST_F(MainWindowUseTest, TabAndShiftTabWalkSidebarListAndEditorAndTheFocusShows) {
    make_notes(2);
    list->take_first_responder(QStringLiteral("test"));
    ASSERT_EQ(window->firstResponder(), list.get());
    const auto accent = plat::Color::system(plat::SystemColor::Accent).rgba(false);
    ASSERT_TRUE(accent);
    const QColor ring = QColor::fromRgbF(float(accent->red), float(accent->green), float(accent->blue));
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <
               40;
    };
    // The left edge of the list's column half way down, and of the sidebar.
    const auto column = main->list_column();
    const plat::Point list_edge = in_window(*column, {0.5, column->bounds().height() / 2});
    const plat::Point sidebar_edge = in_window(*sidebar, {0.5, sidebar->visibleRect().min_y() + 100});
    {
        auto shot = render();
        EXPECT_TRUE(near(pixel(*shot, list_edge), ring)) << "the list shows it has the focus";
        EXPECT_FALSE(near(pixel(*shot, sidebar_edge), ring));
    }

    key(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(window->firstResponder(), sidebar.get()) << "Shift+Tab from the list reaches the sidebar";
    {
        auto shot = render();
        EXPECT_TRUE(near(pixel(*shot, sidebar_edge), ring)) << "the sidebar shows it has the focus";
        EXPECT_FALSE(near(pixel(*shot, list_edge), ring));
    }
    const auto state = VDLState::shared();
    ASSERT_TRUE(state);
    const auto label_before = state->my_selected_label();
    key(Qt::Key_Down);
    EXPECT_TRUE(run_loop_until([&] { return state->my_selected_label() != label_before; }))
        << "Down chose the next row";
    plat::MainQueue::shared().pump();
    EXPECT_EQ(window->firstResponder(), sidebar.get()) << "the sidebar keeps the focus";
    key(Qt::Key_Up);
    EXPECT_TRUE(run_loop_until([&] { return state->my_selected_label() == label_before; }));

    key(Qt::Key_Tab);
    EXPECT_EQ(window->firstResponder(), list.get()) << "Tab from the sidebar reaches the list";
    key(Qt::Key_Tab);
    EXPECT_TRUE(run_loop_until([&] { return editor() && window->firstResponder() == editor().get(); }))
        << "Tab from the list reaches the editor";
}

// The way back: Escape in the note's text gives the focus to the list
// again (before, the keyboard could not leave the editor), and the text
// stays as it was.
TEST_F(MainWindowUseTest, EscapeInTheEditorGoesBackToTheList) {
    make_notes(2);
    const auto first = std::dynamic_pointer_cast<VDLNote>(list->object_at_row(0));
    ASSERT_TRUE(first);
    VDLState::shared()->set_selected_notes({first}, change_event_type::user);
    ASSERT_TRUE(run_loop_until([&] { return editor() != nullptr; })) << "the first note is shown";
    list->take_first_responder(QStringLiteral("test"));
    key(Qt::Key_Tab);
    ASSERT_TRUE(run_loop_until([&] { return editor() && window->firstResponder() == editor().get(); }))
        << "Tab from the list reaches the editor";
    const QString text = editor()->textStorage()->string();
    key(Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
    EXPECT_EQ(window->firstResponder(), list.get()) << "the focus stayed in the editor";
    EXPECT_EQ(editor()->textStorage()->string(), text);
}

// The shown note's own commands (File ▸ Print…, the lock commands) act on
// it wherever the focus is in the main window: with the note list focused
// they are enabled and Print… prints that note. With no note shown they
// are not.
TEST_F(MainWindowUseTest, TheShownNotesCommandsWorkWhileTheListHasTheFocus) {
    QStringList printed;
    plat::PrintOperation::setModalHandler([&](plat::PrintOperation& operation) {
        printed << home.filePath(QStringLiteral("printed.pdf"));
        operation.setOutputFileName(printed.last());
        return true;
    });
    const plat::ScopeEnd no_printer([] { plat::PrintOperation::setModalHandler({}); });
    make_notes(1);
    const auto first = std::dynamic_pointer_cast<VDLNote>(list->object_at_row(0));
    ASSERT_TRUE(first);
    VDLState::shared()->set_selected_notes({first}, change_event_type::user);
    ASSERT_TRUE(run_loop_until([&] { return editor() != nullptr; })) << "the note is shown";
    list->take_first_responder(QStringLiteral("test"));
    ASSERT_EQ(window->firstResponder(), list.get());

    const auto file = plat::Application::shared().mainMenu()->itemWithTitle(QStringLiteral("File"));
    ASSERT_TRUE(file && file->submenu());
    const auto enabled = [&](const char* title) {
        file->submenu()->update();
        const auto item = file->submenu()->itemWithTitle(QString::fromUtf8(title));
        EXPECT_TRUE(item) << title;
        return item && item->isEnabled() && !item->isHidden();
    };
    for (const char* title : {"Print…", "Password Protect", "Lock"})
        EXPECT_TRUE(enabled(title)) << title << " with the list focused";
    EXPECT_FALSE(enabled("Remove Password Protect")) << "the lock menu still shows only what applies";

    const auto print = file->submenu()->itemWithTitle(QStringLiteral("Print…"));
    file->submenu()->performActionForItemAtIndex(file->submenu()->indexOfItem(print.get()));
    EXPECT_TRUE(run_loop_until([&] { return !printed.isEmpty() && QFileInfo(printed.last()).size() > 0; }))
        << "Print… printed nothing";
    EXPECT_EQ(window->firstResponder(), list.get());

    VDLState::shared()->set_selected_notes({}, change_event_type::user);
    ASSERT_TRUE(run_loop_until([&] { return editor() == nullptr; })) << "no note is shown";
    for (const char* title : {"Print…", "Password Protect"})
        EXPECT_FALSE(enabled(title)) << title << " without a shown note";
}

// Regression: Shift+Tab in a list item gave the focus to the note list,
// where the next Space opened the selected note in a window of its own and
// the keys after it went into that other note. In the editor Tab and
// Shift+Tab are editing keys: the focus stays, and what follows is typed
// into the same note.
TEST_F(MainWindowUseTest, ShiftTabInTheEditorKeepsTheTypingInTheNote) {
    make_notes(2);
    const auto first = std::dynamic_pointer_cast<VDLNote>(list->object_at_row(0));
    const auto second = std::dynamic_pointer_cast<VDLNote>(list->object_at_row(1));
    ASSERT_TRUE(first && second);
    VDLState::shared()->set_selected_notes({first}, change_event_type::user);
    ASSERT_TRUE(run_loop_until([&] { return editor() != nullptr; }));
    window->makeFirstResponder(editor().get());
    const auto view = editor();
    view->setSelectedRange({view->textStorage()->length(), 0});
    key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    type(QStringLiteral("- plums"));
    const auto windows = plat::Application::shared().windows().size();
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(window->firstResponder(), view.get()) << "Shift+Tab took the focus out of the editor";
    type(QStringLiteral(" and pears"));
    EXPECT_EQ(plat::Application::shared().windows().size(), windows) << "a note window opened";
    EXPECT_TRUE(view->textStorage()->string().endsWith(QStringLiteral("plums and pears")))
        << view->textStorage()->string().toStdString();
    EXPECT_EQ(shown_zguid(), first->zguid());
}

// Regression: one wheel step moved the list by a single line of twelve
// points. A step through the window's own widget moves three lines, or as
// many as the desktop sets.
TEST_F(MainWindowUseTest, AWheelStepOverTheListScrollsTheDesktopsLines) {
    make_notes(40);
    const auto scroll = list->table_view()->scroll_view;
    ASSERT_GT(scroll->content_size.height, scroll->frame().height() + 200);
    QWidget* canvas = static_cast<plat::WindowHost*>(plat::host_widget(*window))->canvas();
    ASSERT_TRUE(canvas);
    const auto column = main->list_column();
    const plat::Point at = in_window(*column, {100, column->bounds().height() / 2});
    const auto step = [&] {
        const QPointF local(at.x, at.y);
        QWheelEvent wheel(local, canvas->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &wheel);
        plat::MainQueue::shared().pump();
        return scroll->current_offset().y;
    };
    const int lines = QApplication::wheelScrollLines();
    ASSERT_GT(lines, 0);
    EXPECT_EQ(step(), 12.0 * lines);
    QApplication::setWheelScrollLines(5);
    const double after = step();
    QApplication::setWheelScrollLines(lines);
    EXPECT_EQ(after, 12.0 * lines + 60) << "five lines where the desktop says five";
}

// Quick Page Downs through a long list: wherever the list stops, its rows
// are there to be drawn (seen once: an empty list with its knob at 15%).
TEST_F(MainWindowUseTest, QuickPageDownsLeaveTheRowsInSight) {
    make_notes(150);
    list->take_first_responder(QStringLiteral("test"));
    const auto table = list->table_view();
    const auto scroll = table->scroll_view;
    for (int i = 0; i < 30; ++i)
        key(Qt::Key_PageDown);
    EXPECT_GT(scroll->current_offset().y, 0);
    // Every row within the visible part has its view, where it belongs.
    const auto rows_in_sight = [&] {
        const double top = scroll->current_offset().y;
        const int first = int(top / table->row_height);
        const int last = std::min(table->number_of_rows - 1,
                                  int((top + scroll->frame().height() - 1) / table->row_height));
        for (int row = first; row <= last; ++row) {
            const auto view = table->view_for_row(row);
            if (!view || view->frame().y() != row * table->row_height)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(run_loop_until(rows_in_sight)) << "the list stayed empty at " << scroll->current_offset().y;
    // More Page Downs while the last ones still animate, then back up.
    for (int i = 0; i < 10; ++i)
        key(Qt::Key_PageDown);
    for (int i = 0; i < 7; ++i)
        key(Qt::Key_PageUp);
    EXPECT_TRUE(run_loop_until(rows_in_sight)) << "the list stayed empty at " << scroll->current_offset().y;
}

// Regression: thirty quick Page Downs through 2,000 notes drew the list
// empty for a moment (its knob at 15%): the rows were placed around where
// the scroll would end, and only when its animation was over, while the
// screen still showed the rows on the way. The presses come 5 ms apart on a
// clock that moves only with the test; at each press and each frame after
// them, the rows under the part shown on screen are there and drawn.
TEST_F(MainWindowUseTest, QuickPageDownsThroughTwoThousandNotesKeepTheListDrawn) {
    add_record_notes(2000);
    ASSERT_TRUE(run_loop_until([&] { return list->table_view()->number_of_rows == 2000; }));
    list->take_first_responder(QStringLiteral("test"));
    const auto table = list->table_view();
    const auto scroll = table->scroll_view;
    const auto pane = list->pane_controller().view();
    // The rows under the visible part as presented on screen now, and the
    // list's pixels there: not a plain background.
    const auto drawn = [&](const char* when, int step) {
        const double top = scroll->scroller->presentation().bounds.y();
        const int first = std::max(0, int(top / table->row_height));
        const int last = std::min(table->number_of_rows - 1,
                                  int((top + scroll->frame().height() - 1) / table->row_height));
        for (int row = first; row <= last; ++row)
            if (!table->view_for_row(row)) {
                ADD_FAILURE() << when << " " << step << ": no row " << row << " at " << top;
                return false;
            }
        auto shot = render();
        const plat::Point at = in_window(*pane, {20, 0});
        int dark = 0;
        for (int y = int(at.y); y < int(at.y + pane->bounds().height()); y += 2)
            for (int x = int(at.x); x < int(at.x + 150); x += 2)
                dark += pixel(*shot, {double(x), double(y)}).lightness() < 110;
        EXPECT_GT(dark, 50) << when << " " << step << ": the list is drawn empty at " << top;
        return dark > 50;
    };
    // The list's insertion is in place and nothing moves any more.
    ASSERT_TRUE(run_loop_until([&] {
        return plat::MainQueue::shared().pump() == 0 && !plat::AnimationDriver::shared().isAnimating();
    }));
    // From here time moves only as the test says.
    plat::ManualClock clock;
    clock.advance(plat::Clock::current().monotonic());
    plat::ScopedClock stopped(clock);
    for (int i = 0; i < 30; ++i) {
        key(Qt::Key_PageDown);
        if (!drawn("press", i))
            break;
        clock.advance_seconds(0.005);
        plat::MainQueue::shared().pump();
    }
    for (int frame = 0; frame < 60 && scroll->scroller->hasAnimations(); ++frame) {
        clock.advance_seconds(plat::AnimationDriver::kFrameInterval);
        plat::MainQueue::shared().pump();
        if (!drawn("frame", frame))
            break;
    }
    const double expected = 30 * scroll->frame().height();
    EXPECT_EQ(scroll->scroller->presentation().bounds.y(), expected);
    EXPECT_EQ(scroll->current_offset().y, expected);
    drawn("after paging", 0);
}

// Regression: after the person made the window smaller (998 by 300) the
// panes filled only part of it, and after making it larger their bottom
// lay under the window's edge: the content view took its height from the
// window's size before the resize. At each size, shrinking and growing,
// the three panes fill the part of the window below the menu bar.
TEST_F(MainWindowUseTest, ThePanesFillTheWindowAtEveryAllowedSize) {
    // Three favourites, the last of which sits at the sidebar's bottom.
    QList<VDLSampleNote> notes;
    for (int i = 0; i < 3; ++i) {
        VDLSampleNote note;
        note.blocks = {VDLSampleBlock::markdown(QStringLiteral("Favourite %1").arg(i))};
        note.starred = true;
        notes << note;
    }
    ASSERT_EQ(run_samples(notes), 3);
    const auto left = std::dynamic_pointer_cast<VDLLeftController>(main->left_view_controller());
    ASSERT_TRUE(run_loop_until([&] { return left->list_layer().starred_rows.size() == 3; }));
    QWidget* host = plat::host_widget(*window);
    QWidget* canvas = static_cast<plat::WindowHost*>(host)->canvas();
    struct Size {
        int width, height;
    };
    for (const Size size :
         {Size{1200, 700}, Size{998, 300}, Size{1500, 1000}, Size{1000, 420}, Size{998, 300}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        // As the person drags the window's edge: the system window resizes.
        host->resize(size.width, size.height);
        QCoreApplication::processEvents();
        plat::MainQueue::shared().pump();
        window->layoutIfNeeded();
        ASSERT_EQ(host->height(), size.height);
        const double height = canvas->height();
        EXPECT_EQ(window->contentView()->bounds().height(), height);
        const auto split = main->split_view();
        EXPECT_EQ(in_window(*split, {0, split->bounds().max_y()}).y, height);
        for (const auto& pane : split->subviews())
            EXPECT_EQ(pane->frame().max_y(), split->bounds().max_y()) << pane->class_name().toStdString();
        // The sidebar's scroll view and the list's table end at the bottom edge.
        const auto scroll = sidebar->enclosingScrollView();
        ASSERT_TRUE(scroll);
        EXPECT_EQ(in_window(*scroll, {1, scroll->bounds().max_y()}).y, height);
        const auto table_view = list->pane_controller().view();
        EXPECT_EQ(in_window(*table_view, {1, table_view->bounds().max_y()}).y, height);
        // Where the sidebar's rows fit, the last favourite shows whole
        // (regression: cut off by the bottom edge).
        const auto last = left->list_layer().bottom_rows();
        ASSERT_FALSE(last.empty());
        if (left->list_layer().content_height() <= scroll->bounds().height()) {
            const plat::Point bottom = in_window(*sidebar, {1, last.back()->ca_layer()->frame().max_y()});
            EXPECT_LE(bottom.y, height) << "the last favourite is cut off";
        }
    }
}

} // namespace
