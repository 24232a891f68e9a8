// The whole program's main window as a person uses it every day, driven by
// keys and clicks through the window: printing a note, a note shown again
// after its own window closed, keyboard moves between the list and the
// editor, trashing from the keyboard and its undo.

#include "tests/Vardelle/App/MainWindowFixture.h"

#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/PrintOperation.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/TextView.h"
#include "Vardelle/App/AppInterface.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Editor/KLPContentViewController.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/Editor/VDLLinkEditController.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/MainWindow/QVRMainViewController.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/NoteList/QVRNoteViewController.h"
#include "Vardelle/NoteList/VDLNotesHeaderView.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/ViewKit/TNDTableView.h"
#include "Vardelle/ViewKit/TNDView.h"
#include "tests/Orvane/Support/LogCapture.h"
#include "tests/Support/ResultAssertions.h"

#include <QColor>
#include <QFile>
#include <QTemporaryDir>

namespace {

class EverydayUseTest : public app_test::MainWindowFixture {
protected:
    void TearDown() override {
        plat::PrintOperation::setModalHandler({});
        MainWindowFixture::TearDown();
        KLPDocumentInterfaceHooks::shared() = {};
    }

    // A click on list row `row`, through the window.
    void click_row(int row) {
        const plat::Point at =
            list->pane_controller().view()->convertPoint_toView({60, row * 100.0 + 50}, nullptr);
        for (const auto type : {plat::EventType::LeftMouseDown, plat::EventType::LeftMouseUp})
            window->sendEvent(plat::Event::mouseEvent(type, at, 0, 1, window.get()));
        plat::MainQueue::shared().pump();
    }
};

TEST_F(EverydayUseTest, FilePrintPrintsTheShownNoteAndCtrlPChoosesIt) {
    const QString zguid = new_note(QStringLiteral("Plums to print"));
    ASSERT_FALSE(zguid.isEmpty());
    const auto item = plat::Application::shared().mainMenu()->itemWithTitle(QStringLiteral("File"));
    ASSERT_TRUE(item && item->submenu());
    const auto print = item->submenu()->itemWithTitle(QStringLiteral("Print\u2026"));
    ASSERT_TRUE(print) << "the File menu offers Print…";
    EXPECT_EQ(print->keyEquivalent(), QStringLiteral("p"));

    // The person confirms the dialog with a PDF file as the printer.
    QTemporaryDir folder;
    const QString pdf = folder.filePath(QStringLiteral("plums.pdf"));
    QString printed_text;
    plat::PrintOperation::setModalHandler([&](plat::PrintOperation& operation) {
        printed_text = operation.text().string();
        operation.setOutputFileName(pdf);
        return true;
    });
    key(Qt::Key_P, Qt::ControlModifier, QStringLiteral("\x10"));
    ASSERT_TRUE(run_loop_until([&] { return QFile::exists(pdf); })) << "nothing was printed";
    EXPECT_TRUE(printed_text.startsWith(QStringLiteral("Plums to print"))) << printed_text.toStdString();
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5) == "%PDF-");
    // The editor holds the note's own text again once the print is done.
    EXPECT_TRUE(run_loop_until(
        [&] { return editor() && editor()->textStorage()->string().startsWith(QStringLiteral("Plums")); }));
}

// Regression: after a paste over the whole text (Ctrl+A, Ctrl+V) the new
// text was drawn selected. The caret stands after the pasted text and
// nothing in the editor is drawn in the selection's colour.
TEST_F(EverydayUseTest, APasteOverCtrlALeavesTheCaretAfterTheNewTextAndNothingDrawnSelected) {
    const QString zguid = new_note(QStringLiteral("Plums and pears"));
    ASSERT_FALSE(zguid.isEmpty());
    const auto view = editor();
    key(Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"));
    ASSERT_EQ(view->selectedRange().length, view->textStorage()->length());
    const auto general = plat::Pasteboard::generalPasteboard();
    general->clearContents();
    ASSERT_TRUE(general->setString(QStringLiteral("Apples"), plat::PasteboardType::String));
    key(Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    ASSERT_EQ(view->textStorage()->string(), QStringLiteral("Apples"));
    EXPECT_EQ(view->selectedRange().location, 6);
    EXPECT_EQ(view->selectedRange().length, 0) << "the pasted text is selected";

    window->displayIfNeeded();
    const auto content = window->contentView();
    auto shot = content->bitmapImageRepForCachingDisplayInRect(content->bounds(), 1);
    content->cacheDisplayInRect(content->bounds(), *shot);
    const plat::Rect seen = view->visibleRect();
    const plat::Point top_left = view->convertPoint_toView({seen.x(), seen.y()}, nullptr);
    const plat::Rgba marked =
        plat::Color::system(plat::SystemColor::SelectedTextBackground).rgba(false).value_or(plat::Rgba{});
    const QColor selection = QColor::fromRgbF(float(marked.red), float(marked.green), float(marked.blue));
    int selected = 0;
    for (int y = int(top_left.y); y < int(top_left.y + std::min(seen.height(), 200.0)); y += 2)
        for (int x = int(top_left.x); x < int(top_left.x + std::min(seen.width(), 400.0)); x += 2) {
            const QColor c = QColor::fromRgba(shot->pixelAt(x, y));
            selected += std::abs(c.red() - selection.red()) + std::abs(c.green() - selection.green()) +
                            std::abs(c.blue() - selection.blue()) <
                        12;
        }
    EXPECT_EQ(selected, 0) << "the new text is drawn selected";
}

TEST_F(EverydayUseTest, ANoteClosedInItsOwnWindowStaysShownAndItsRowShowsIt) {
    const QString zguid = new_note(QStringLiteral("Pears"));
    ASSERT_FALSE(zguid.isEmpty());
    main_pane()->queue_note_update(false);

    // Space in the list opens the note in a window of its own; the pane
    // goes on showing it beside that window.
    list->take_first_responder(QStringLiteral("test"));
    key(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    std::shared_ptr<plat::Window> own;
    ASSERT_TRUE(run_loop_until([&] {
        for (const auto& w : plat::Application::shared().windows())
            if (w && w != window && w->isVisible())
                own = w;
        return own != nullptr;
    })) << "the note did not open in a window of its own";
    EXPECT_EQ(shown_zguid(), zguid);
    own->performClose();
    run_loop_until([&] { return !own->isVisible(); });
    plat::MainQueue::shared().pump();

    // Regression: once the pane had let go of the note, it stayed empty
    // until another note was chosen.
    EXPECT_EQ(shown_zguid(), zguid);
    click_row(0);
    EXPECT_TRUE(run_loop_until([&] { return shown_zguid() == zguid; })) << "the pane is empty";
}

// Return, Tab and Right in the list go on into the editor of the selected
// note; each time the list takes the focus back first.
TEST_F(EverydayUseTest, ReturnTabAndRightMoveFromTheListIntoTheEditor) {
    const QString zguid = new_note(QStringLiteral("Quinces"));
    ASSERT_FALSE(zguid.isEmpty());
    struct Row {
        const char* name;
        Qt::Key key;
    };
    for (const Row& row :
         {Row{"Return", Qt::Key_Return}, Row{"Tab", Qt::Key_Tab}, Row{"Right", Qt::Key_Right}}) {
        SCOPED_TRACE(row.name);
        list->take_first_responder(QStringLiteral("test"));
        ASSERT_EQ(window->firstResponder(), list.get());
        key(row.key);
        EXPECT_TRUE(run_loop_until([&] { return editor() && window->firstResponder() == editor().get(); }))
            << "the editor never took the focus";
    }
    // Typing now goes into the note.
    type(QStringLiteral(" ripe"));
    EXPECT_TRUE(editor()->textStorage()->string().contains(QStringLiteral("ripe")));
}

// Delete trashes the selected note from the list; Ctrl+Z brings it back,
// and the same for a star and a colour chosen while the list has the focus.
TEST_F(EverydayUseTest, DeleteTrashesFromTheListAndUndoTakesTrashStarAndColourBack) {
    // Two notes of an earlier day (a note made a moment ago takes the
    // focus into its editor).
    VDLSampleNote medlars;
    medlars.blocks = {VDLSampleBlock::markdown(QStringLiteral("Medlars"))};
    VDLSampleNote sloes;
    sloes.blocks = {VDLSampleBlock::markdown(QStringLiteral("Sloes"))};
    ASSERT_EQ(run_samples({medlars, sloes}), 2);
    ASSERT_TRUE(run_loop_until([&] { return list->table_view()->number_of_rows == 2; }));
    const QString zguid = note_titled(QStringLiteral("Medlars"))->zguid();
    const auto note = [&] {
        for (const auto& n : all_notes())
            if (n->zguid() == zguid)
                return n;
        return std::shared_ptr<VDLNote>();
    };
    const auto row_of_note = [&] {
        int row = 0;
        while (row < 2 && std::dynamic_pointer_cast<VDLNote>(list->object_at_row(row))->zguid() != zguid)
            ++row;
        return row;
    };
    click_row(row_of_note());
    ASSERT_TRUE(run_loop_until([&] { return shown_zguid() == zguid; }));
    const auto settled = [&](const std::function<bool()>& done) {
        return run_loop_until(
            [&] { return VDLActionManager::shared().action_queue.operation_count() == 0 && done(); });
    };

    list->take_first_responder(QStringLiteral("test"));
    key(Qt::Key_Backspace);
    EXPECT_TRUE(settled([&] { return note()->is_trash() > 0; })) << "Delete did not trash the note";
    key(Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"));
    EXPECT_TRUE(settled([&] { return note()->is_trash() < 1; })) << "Ctrl+Z did not take the trash back";

    // The star of the note's context menu, then Ctrl+Z.
    ASSERT_TRUE(run_loop_until([&] { return list->table_view()->number_of_rows == 2; }));
    const int row = row_of_note();
    list->take_first_responder(QStringLiteral("test"));
    const TNDEvent right_click{
        list->view().get(), plat::Event::mouseEvent(plat::EventType::RightMouseDown, {}, 0, 1, window.get())};
    const auto menu = list->menu_for_row(*list->table_view(), row, right_click);
    ASSERT_TRUE(menu);
    const auto star = menu->itemWithTitle(QStringLiteral("Star"));
    ASSERT_TRUE(star);
    menu->performActionForItemAtIndex(menu->indexOfItem(star.get()));
    EXPECT_TRUE(settled([&] { return note()->is_star() > 0; }));
    key(Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"));
    EXPECT_TRUE(settled([&] { return note()->is_star() < 1; })) << "Ctrl+Z did not take the star back";
    // Ctrl+Shift+Z stars it again.
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x1a"));
    EXPECT_TRUE(settled([&] { return note()->is_star() > 0; })) << "redo did not star again";

    // A colour of the same menu, then Ctrl+Z.
    const auto code = [&] {
        const auto label = VDLNoteUtility::color_label_of_note(*note());
        return label ? label->code() : QString();
    };
    const QString before = code();
    const auto colours = list->menu_for_row(*list->table_view(), row_of_note(), right_click);
    ASSERT_TRUE(colours);
    const auto blue = colours->itemWithTitle(QStringLiteral("Blue"));
    ASSERT_TRUE(blue);
    colours->performActionForItemAtIndex(colours->indexOfItem(blue.get()));
    EXPECT_TRUE(settled([&] { return code() != before; })) << "the colour did not change";
    key(Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"));
    EXPECT_TRUE(settled([&] { return code() == before; })) << "Ctrl+Z did not take the colour back";
}

// Ctrl+K on selected plain text opens the link popover for it; saving an
// address there makes the text a link.
TEST_F(EverydayUseTest, CtrlKOnSelectedTextOpensTheLinkPopover) {
    const QString zguid = new_note(QStringLiteral("Walks"));
    ASSERT_FALSE(zguid.isEmpty());
    key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    type(QStringLiteral("Visit example"));
    const auto text = editor()->textStorage()->string();
    const int at = int(text.indexOf(QStringLiteral("example")));
    ASSERT_GE(at, 0);
    editor()->setSelectedRange({at, 7});
    key(Qt::Key_K, Qt::ControlModifier, QStringLiteral("\x0b"));
    const auto content = main_pane()->content_controller();
    ASSERT_TRUE(content);
    const auto popover = content->link_popover();
    ASSERT_TRUE(popover && popover->isShown()) << "Ctrl+K did nothing";
    const auto link = std::dynamic_pointer_cast<VDLLinkEditController>(popover->contentViewController());
    ASSERT_TRUE(link);
    EXPECT_EQ(link->title_field()->stringValue(), QStringLiteral("example"));
    link->url_field()->setStringValue(QStringLiteral("example.org"));
    link->save_link(nullptr);
    const plat::Value value = editor()->textStorage()->attribute(plat::AttributeKey::Link, at + 1);
    EXPECT_EQ(plat::link_url(value), QUrl(QStringLiteral("https://example.org")));
}

// Regression: a start with a setting ("-Key value", as the command channel's
// switch is given) logged its value as a link event without a URL.
TEST_F(EverydayUseTest, SettingsAndAnEmptyArgumentOfAStartAreNoLinks) {
    end_run();
    LogCapture log;
    launch_and_load({QStringLiteral("-LarkspanTestSetting"), QStringLiteral("YES"), QString()});
    ASSERT_TRUE(delegate->window());
    plat::MainQueue::shared().pump();
    EXPECT_FALSE(log.contains("link: a kAEGetURL event without a URL"));
}

} // namespace
