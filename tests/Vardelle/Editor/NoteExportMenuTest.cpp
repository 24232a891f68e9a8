// Exporting the note of the front window from the menu bar, through the
// note's own export controller, while the note stays open in its editor.

#include "DocumentWindowTestSupport.h"

#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Export/KLPExportDocumentController.h"
#include "Platform/Foundation/Zip.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/PopUpButton.h"
#include "Platform/UI/SavePanel.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Workspace.h"
#include "Vardelle/Editor/KLPAppBarMenuManager.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/MainWindow/VDLMainMenu.h"

#include <QFile>

namespace {

using namespace window_test;

// Runs an export from menu item to finished file, with handlers answering in place of the save
// panel and the workspace. The fixture registers the factories for the main view and export
// controllers, then builds the menu bar and installs it in the application. The test opens a note,
// picks the export item, chooses a format inside the panel handler, edits the text and pumps the
// main queue until the file appears.
class NoteExportMenuTest : public DocumentWindowTest {
protected:
    void SetUp() override {
        DocumentWindowTest::SetUp();
        KLPActions::shared().InitializeActions();
        auto& hooks = KLPDocumentInterfaceHooks::shared();
        hooks.make_main_view_controller = [] { return std::make_shared<KLPMainViewController>(); };
        // The same controller fills both places of the returned pair, so they share one object.
        hooks.make_export_controller = [](const std::shared_ptr<KLPBaseDocumentInfoProtocol>& document) {
            const auto controller = KLPExportDocumentController::make(document);
            return KLPChainedController<KLPExportDocumentController>{controller, controller};
        };
        manager = KLPAppBarMenuManager::create();
        main_menu = VDLMainMenu::make(manager);
        plat::Application::shared().setMainMenu(main_menu);
        manager->manage_app_bar_menu();
        // Reports success without opening anything, so the test starts no other program.
        plat::Workspace::setHandler([](const QString&, const QList<QUrl>&) { return true; });
    }
    void TearDown() override {
        // The panel handler captures the test's local variables by reference, so it must not
        // outlive the test.
        plat::SavePanel::setModalHandler(nullptr);
        plat::Workspace::setHandler(nullptr);
        plat::Application::shared().setMainMenu(nullptr);
        DocumentWindowTest::TearDown();
    }

    // Searches the submenus in menu bar order and returns the first item with this title. `menu`
    // is set only on a match; otherwise the result is null and `menu` keeps its value.
    std::shared_ptr<plat::MenuItem> file_item(const QString& title, std::shared_ptr<plat::Menu>* menu) const {
        for (const auto& top : main_menu->items())
            if (top->submenu())
                if (const auto item = top->submenu()->itemWithTitle(title)) {
                    *menu = top->submenu();
                    return item;
                }
        return nullptr;
    }

    std::shared_ptr<KLPAppBarMenuManager> manager;
    std::shared_ptr<plat::Menu> main_menu;
};

} // namespace

TEST_F(NoteExportMenuTest, FileExportWritesTheFrontNoteInTheChosenFormat) {
    const auto document = open_in_window(write_note(QStringLiteral("Buy milk")));
    ASSERT_TRUE(document);
    document->window()->makeKeyAndOrderFront();

    std::shared_ptr<plat::Menu> file;
    const auto item = file_item(QStringLiteral("Export..."), &file);
    ASSERT_TRUE(item);
    // Updating refreshes the item's enabled state, which is read next.
    file->update();
    ASSERT_TRUE(item->isEnabled());

    const QString target = tmp.filePath("Note.docx");
    plat::SavePanel::setModalHandler([&](plat::SavePanel& panel) {
        for (const auto& view : panel.accessoryView()->subviews())
            if (auto* menu = dynamic_cast<plat::PopUpButton*>(view.get())) {
                EXPECT_TRUE(menu->selectItemWithTitle("Open Docx (.docx)"));
                // The action is performed explicitly after the selection, because it is what
                // brings the panel's file name to the chosen format.
                menu->menu()->performActionForItemAtIndex(menu->indexOfSelectedItem());
            }
        EXPECT_TRUE(panel.nameFieldStringValue().endsWith(".docx"));
        panel.setPaths({target});
        return plat::ModalResponse::OK;
    });
    file->performActionForItemAtIndex(file->indexOfItem(item.get()));
    // The user types on while the export runs.
    const auto storage = document->document_controller()->doc_text_storage();
    // A zero-length range at the end makes this an insertion: after the 8 characters of "Buy milk"
    // it is {8, 0}. It happens before the queue is pumped for the file.
    storage->replaceCharactersInRange({storage->length(), 0}, QStringLiteral(" and eggs"));
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return QFile::exists(target); }));

    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // A .docx file is a zip archive with its body text in word/document.xml, so the check reads
    // that entry.
    const auto parts = plat::unzip_all_entries(written.readAll());
    ASSERT_TRUE(parts);
    EXPECT_TRUE(parts.value().value("word/document.xml").contains("Buy milk"));
    EXPECT_EQ(storage->string(), "Buy milk and eggs");
    // Compares the storage objects themselves, not their text: the export must not swap the one
    // the editor is using.
    EXPECT_EQ(document->document_controller()->doc_text_storage(), storage)
        << "the editor keeps the note's own text";
}
