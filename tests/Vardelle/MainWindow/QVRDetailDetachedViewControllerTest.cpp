/*
 * Opens notes in windows of their own, beside the main window's pane, and checks what the two
 * editors owe each other. An edit travels from one editor to the note's file when its pause ends,
 * when its window closes or when the other editor opens the note, and from the file into the other
 * editor. The tests drive this by hand: typed keys, a clock moved with advance(), and queues run
 * by pump() and settle(). The rest covers the pin, a file that cannot be read, and the names that
 * windows and exports carry.
 */
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"

#include "EditorPaneTestSupport.h"

#include "Orvane/Core/Export/KLPExportDocumentController.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/PopUpButton.h"
#include "Platform/UI/SavePanel.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Workspace.h"

#include <QTemporaryDir>

namespace {

using namespace pane_test;

class QVRDetailDetachedViewControllerTest : public EditorPaneTest {
protected:
    void TearDown() override {
        // Walks a copy, since closing a window takes its pane out of open_panes().
        for (const auto& open : std::vector(VDLDetachedDocument::open_panes()))
            if (const auto& document = open->current_document(); document && document->window())
                document->window()->close();
        plat::MainQueue::shared().pump();
        EditorPaneTest::TearDown();
    }

    // The pane is looked up by its note after the queue has run, so a note that already has a
    // window gives the pane it had, and a note that could not be opened gives null.
    std::shared_ptr<QVRDetailDetachedViewController> open_window(const QString& zguid) {
        VDLDetachedDocument::open_notes({stored_note(zguid)});
        plat::MainQueue::shared().pump();
        for (const auto& pane : VDLDetachedDocument::open_panes())
            if (pane->current_note_zguid() == zguid)
                return pane;
        return nullptr;
    }
    // Typed at the end of the note in its window.
    static void type_in(const QVRDetailDetachedViewController& pane, const QString& text) {
        const auto window = pane.current_document()->window();
        auto& view = *pane.content_controller()->my_textview();
        // Key events sent to the window go to its first responder, so the text view must be that
        // before the first key. The empty selection at the end of the text makes the keys append
        // instead of replacing something.
        window->makeFirstResponder(&view);
        view.setSelectedRange({view.textStorage()->string().size(), 0});
        for (QChar c : text)
            window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown,
                                                    c == u' ' ? plat::KeyCode::Space : plat::KeyCode::Unknown,
                                                    QString(c), 0, QString(c), false, window.get()));
        plat::MainQueue::shared().pump();
    }
    // Each editor has a document of its own on the same file, so a note open in both places counts
    // 2.
    static int documents_of(const QString& path) {
        return int(std::count_if(plat::DocumentController::shared().documents().begin(),
                                 plat::DocumentController::shared().documents().end(),
                                 [&](const auto& d) { return d->fileURL().toLocalFile() == path; }));
    }
};

// A note shown in the main window and in its own window: each editor's
// saves reach the other, and no edit of either is lost.
TEST_F(QVRDetailDetachedViewControllerTest, BothEditorsOfANoteShowEachOthersEdits) {
    const QString a = note_with(QStringLiteral("Notes"));
    select(a);
    // No time passes after this, so the words are still unsaved when the window opens.
    type_at_end(QStringLiteral(" main"));
    const auto main_pane = pane();

    // The window reads what the main pane had not saved yet; the main pane
    // keeps the note.
    const auto window_pane = open_window(a);
    ASSERT_TRUE(window_pane);
    EXPECT_EQ(pane(), main_pane);
    ASSERT_TRUE(main_pane->current_document());
    // Opening the window made the main pane save first; the clock has not moved, so the pause
    // cannot have done it.
    EXPECT_EQ(text_of(a), "Notes main");
    EXPECT_EQ(window_pane->content_controller()->my_textview()->textStorage()->string(), "Notes main");
    EXPECT_EQ(documents_of(document_of(a)), 2);

    // Typed in the window: saved after the pause, then shown in the main pane.
    type_in(*window_pane, QStringLiteral(" window"));
    advance(1.0);
    EXPECT_EQ(text_of(a), "Notes main window");
    EXPECT_EQ(editor_text(), "Notes main window");
    // Taking over the other editor's text is not an edit. If it counted as one, the two editors
    // would go on saving in answer to each other.
    EXPECT_FALSE(main_pane->current_document()->isDocumentEdited());

    // Typed in the main pane: shown in the window the same way.
    type_at_end(QStringLiteral(" again"));
    advance(1.0);
    EXPECT_EQ(text_of(a), "Notes main window again");
    EXPECT_EQ(window_pane->content_controller()->my_textview()->textStorage()->string(),
              "Notes main window again");
    EXPECT_EQ(stored_note(a)->title(), "Notes main window again");

    // Selecting the note again keeps both editors; opening it again brings
    // the same window.
    select(a);
    EXPECT_EQ(pane(), main_pane);
    EXPECT_EQ(open_window(a), window_pane);
    EXPECT_EQ(VDLDetachedDocument::open_panes().size(), 1u);

    // Closing the window saves what was pending; the main pane follows.
    type_in(*window_pane, QStringLiteral(" last"));
    // Again no time passes: closing must save the last word itself, without waiting for the pause.
    window_pane->current_document()->window()->performClose();
    plat::MainQueue::shared().pump();
    settle();
    EXPECT_TRUE(VDLDetachedDocument::open_panes().empty());
    EXPECT_EQ(text_of(a), "Notes main window again last");
    EXPECT_EQ(editor_text(), "Notes main window again last");
    EXPECT_EQ(indexed(QStringLiteral("last")), QStringList{a});
    // Only the main pane's document is left on the file.
    EXPECT_EQ(documents_of(document_of(a)), 1);
}

// Opened in its window first, the note still shows in the main window when
// selected there.
TEST_F(QVRDetailDetachedViewControllerTest, ANoteOpenInItsWindowShowsInTheMainPaneToo) {
    const QString a = note_with(QStringLiteral("Window first"));
    const auto window_pane = open_window(a);
    ASSERT_TRUE(window_pane);
    type_in(*window_pane, QStringLiteral(" typed"));
    select(a);
    ASSERT_TRUE(pane());
    ASSERT_TRUE(pane()->current_document());
    EXPECT_EQ(pane()->current_note_zguid(), a);
    EXPECT_EQ(editor_text(), "Window first typed") << "the window's pending edit was saved first";
    EXPECT_FALSE(window_pane->current_document()->isDocumentEdited());
}

TEST_F(QVRDetailDetachedViewControllerTest, ThePinKeepsTheWindowOnTopAndIsStored) {
    const QString a = note_with(QStringLiteral("Pinned"));
    const auto window_pane = open_window(a);
    ASSERT_TRUE(window_pane);
    const auto window = window_pane->current_document()->window();
    EXPECT_EQ(window->level(), plat::WindowLevel::Normal);
    window_pane->detached_noted_pinned(1);
    // The level belongs to the window, the pin to the note's record; settling lets the record's
    // change reach the store before it is read back.
    settle();
    EXPECT_EQ(window->level(), plat::WindowLevel::Floating);
    EXPECT_EQ(stored_note(a)->is_pinned(), 1);
    window_pane->detached_noted_pinned(0);
    settle();
    EXPECT_EQ(window->level(), plat::WindowLevel::Normal);
    EXPECT_EQ(stored_note(a)->is_pinned(), 0);
}

TEST_F(QVRDetailDetachedViewControllerTest, ANoteThatCannotBeReadOpensNoWindow) {
    const QString a = note_with(QStringLiteral("soon broken"));
    {
        // The block closes the file, so the broken content is on disk before the window tries to
        // read it.
        QFile file(document_of(a));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a note");
    }
    // Emptied so that the count below covers this one attempt to open.
    app_log().clear();
    EXPECT_FALSE(open_window(a));
    EXPECT_TRUE(VDLDetachedDocument::open_panes().empty());
    EXPECT_EQ(app_log().starting_with(QStringLiteral("E note_open ")).size(), 1);
    EXPECT_EQ(file_bytes(document_of(a)), "not a note");
}

// A note is named by its title wherever it shows, never by its zguid: the
// window that holds its editor, the name the export panel proposes and the
// title of an exported page.
TEST_F(QVRDetailDetachedViewControllerTest, WindowsAndExportsAreNamedAfterTheNote) {
    KLPDocumentInterfaceHooks::shared().make_export_controller =
        [](const std::shared_ptr<KLPBaseDocumentInfoProtocol>& document) {
            const auto controller = KLPExportDocumentController::make(document);
            return KLPChainedController<KLPExportDocumentController>{controller, controller};
        };
    const QString a = note_with(QStringLiteral("Groceries\nMilk"));
    in_transaction([&](plat::Transaction& t) {
        auto note = VDLNoteUtility::fetch_note(a, t);
        ASSERT_OK(note);
        note.value()->set_title(QStringLiteral("Groceries"));
    });
    // The transaction's change is still waiting in the queues; without the drain the store would
    // be read too early.
    queues->drain();
    ASSERT_EQ(stored_note(a)->title(), "Groceries");

    select(a);
    ASSERT_TRUE(pane()->current_document());
    EXPECT_EQ(window->title(), "Groceries");
    const auto exporter = pane()->document_controller()->export_controller();
    ASSERT_TRUE(exporter);
    QTemporaryDir out;
    const QString page = out.filePath(QStringLiteral("page.html"));
    QString proposed;
    // Stands in for the user at the save panel: notes the proposed name, chooses HTML in the
    // panel's menu and answers with a path in the temporary folder.
    plat::SavePanel::setModalHandler([&](plat::SavePanel& panel) {
        proposed = panel.nameFieldStringValue();
        for (const auto& view : panel.accessoryView()->subviews())
            if (auto* menu = dynamic_cast<plat::PopUpButton*>(view.get())) {
                EXPECT_TRUE(menu->selectItemWithTitle(QStringLiteral("HTML (.html)")));
                // Choosing the item and performing its action are separate steps here; a user's
                // click would do both.
                menu->menu()->performActionForItemAtIndex(menu->indexOfSelectedItem());
            }
        panel.setPaths({page});
        return plat::ModalResponse::OK;
    });
    plat::Workspace::setHandler([](const QString&, const QList<QUrl>&) { return true; });
    exporter->doc_export_mac(nullptr);
    // The export goes on after the call returns, so the queue is run until the page exists. The
    // result is kept in a variable and asserted only after the handlers are removed: a failed
    // ASSERT leaves the test at once, and the panel's handler refers to local variables.
    const bool written = plat::MainQueue::shared().run_until([&] { return QFile::exists(page); });
    plat::SavePanel::setModalHandler(nullptr);
    plat::Workspace::setHandler(nullptr);
    (void)plat::UserDefaults::standard().remove(QStringLiteral("export_action_type"));
    ASSERT_TRUE(written);
    EXPECT_EQ(proposed, "Groceries");
    EXPECT_TRUE(file_bytes(page).contains("<title>Groceries</title>"))
        << file_bytes(page).left(300).toStdString();

    // The note is still open in the main pane, so this is its second editor; the title has to
    // reach that window and its exporter as well.
    const auto window_pane = open_window(a);
    ASSERT_TRUE(window_pane);
    EXPECT_EQ(window_pane->current_document()->window()->title(), "Groceries");
    EXPECT_EQ(window_pane->document_controller()->export_controller()->title(), "Groceries");
}

} // namespace
