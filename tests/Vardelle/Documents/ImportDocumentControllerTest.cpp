// A note's import command: the panel's mode decides between the note's own
// text (at the selection) and a new note; errors are shown on the note.

#include "EditorDouble.h"

#include "Orvane/Core/Export/KLPImportDocumentController.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/SavePanel.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the import command against a real document and importer, with the editor double as its
// view. The panel is answered from chosen and mode, while new notes and errors are caught in
// members for the tests to compare.
class ImportDocumentControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hooks are shared by the whole process and are set before the document is created, so
        // that its window controller gets the double from them.
        auto& hooks = KLPDocumentInterfaceHooks::shared();
        hooks.make_import_controller = [](const std::shared_ptr<KLPDocumentControllerProtocol>& controller) {
            const auto importer = KLPImportDocumentController::make(controller);
            return KLPChainedController<KLPImportDocumentController>{importer, importer};
        };
        hooks.make_main_view_controller = [] { return std::make_shared<editor_double::Editor>(); };
        // This callback and the two below capture the fixture, so TearDown has to take them away
        // before its members are destroyed.
        KLPImportDocumentController::set_new_note_import(
            [this](const QStringList& paths, const std::shared_ptr<KLPBaseDocumentInfoProtocol>& from) {
                new_note_paths = paths;
                new_note_from = from;
            });
        KLPErrorUtilities::set_presenter([this](const plat::Error& error, const void*) { shown << error; });
        // Answers the panel without a user: the choices on offer are noted first, then an empty
        // chosen list means Cancel and anything else OK.
        plat::SavePanel::setModalHandler([this](plat::SavePanel& panel) {
            panel_choices = panel.accessoryChoices();
            panel.setPaths(chosen);
            panel.setAccessoryChoice(mode);
            return chosen.isEmpty() ? plat::ModalResponse::Cancel : plat::ModalResponse::OK;
        });

        document = KLPDocument::create();
        document->setFileURL(QUrl::fromLocalFile("/notes/A1B2C3D4-0000-4000-8000-0000000000AA/x.kelpin"));
        controller = document->document_controller();
        controller->doc_assign_text_storage(std::make_shared<plat::TextStorage>("keep OLD end"));
        document->create_window_controller(window);
        editor = std::dynamic_pointer_cast<editor_double::Editor>(document->mvc());
        // A fatal failure here ends SetUp before editor is used and keeps the test body from
        // running.
        ASSERT_TRUE(editor);
        controller->post_interface_initialize_mvc(document->mvc());
        // Selects OLD in "keep OLD end". Set last, since the double drops its selection whenever a
        // whole text is assigned to it.
        editor->content->view->selection = {5, 3};
    }
    void TearDown() override {
        KLPDocumentInterfaceHooks::shared() = KLPDocumentInterfaceHooks();
        KLPImportDocumentController::set_new_note_import(nullptr);
        plat::SavePanel::setModalHandler(nullptr);
        KLPErrorUtilities::set_presenter(nullptr);
        // Runs work that is still ready while the fixture's members exist, and after the presenter
        // has stopped writing to shown.
        plat::MainQueue::shared().pump();
    }

    // The file is closed as the function returns, so the bytes are on disk before an import reads
    // them. EXPECT is used because ASSERT can't stand in a function that returns a value.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QString text() const { return editor->content->view->storage()->string(); }
    // Sends the command up the responder chain from the editor. True means that something handled
    // it, not that a file was imported: a cancelled panel and an unreadable file give true as
    // well.
    bool import() { return editor->tryToPerform(QStringLiteral("doc_import_mac:"), nullptr); }

    // Time moves only when a test advances it. The clock is declared before scoped_clock, and both
    // before the document, so they outlive everything below them.
    plat::ManualClock clock{1'700'000'000};
    plat::ScopedClock scoped_clock{clock};
    QTemporaryDir dir;
    QStringList chosen;
    // Index into the panel's choices: 0 is New Document, 1 is Current Document.
    int mode = 0;
    QStringList panel_choices;
    QStringList new_note_paths;
    std::shared_ptr<KLPBaseDocumentInfoProtocol> new_note_from;
    QList<plat::Error> shown;
    std::shared_ptr<plat::Window> window = std::make_shared<plat::Window>(plat::Rect{0, 0, 900, 600});
    std::shared_ptr<KLPDocument> document;
    std::shared_ptr<KLPMacDocumentController> controller;
    std::shared_ptr<editor_double::Editor> editor;
};

// The selection {5, 3} is replaced, so "keep " and " end" stay around the nine characters of "bold
// word".
TEST_F(ImportDocumentControllerTest, CurrentDocumentReplacesTheSelectionWithTheFormattedFile) {
    chosen = {write("in.md", "**bold** word")};
    mode = 1;
    ASSERT_TRUE(import());
    EXPECT_EQ(panel_choices, (QStringList{"New Document", "Current Document"}));
    // Formatted as Markdown: the marks are gone.
    EXPECT_EQ(text(), QStringLiteral("keep bold word end"));
    EXPECT_TRUE(new_note_paths.isEmpty());

    // Importing the same file twice works.
    editor->content->view->selection = {0, 0};
    // With a selection of length 0 at the start nothing is replaced, and the same nine characters
    // go in front of the text.
    ASSERT_TRUE(import());
    EXPECT_EQ(text(), QStringLiteral("bold wordkeep bold word end"));
}

TEST_F(ImportDocumentControllerTest, NewDocumentGoesToTheApplicationsNewNoteRoad) {
    chosen = {write("in.html", "<p>x</p>")};
    mode = 0;
    ASSERT_TRUE(import());
    EXPECT_EQ(new_note_paths, chosen);
    EXPECT_EQ(new_note_from, controller);
    EXPECT_EQ(text(), QStringLiteral("keep OLD end")) << "the note the command came from is unchanged";

    // Without a note in front there is no mode menu: always a new note.
    new_note_paths.clear();
    KLPImportDocumentController::doc_import_mac_proxy(nullptr, nullptr);
    // The first import left two choices here, so an empty list shows that the panel ran again and
    // offered none.
    EXPECT_TRUE(panel_choices.isEmpty());
    EXPECT_EQ(new_note_paths, chosen);

    // A cancelled panel does nothing.
    new_note_paths.clear();
    chosen.clear();
    // The command still counts as handled when the panel is cancelled.
    ASSERT_TRUE(import());
    EXPECT_TRUE(new_note_paths.isEmpty());
}

TEST_F(ImportDocumentControllerTest, AFileThatCannotBeReadIsShownOnTheNoteASecondLaterAndNothingChanges) {
    // filePath only builds the name; no such file is created.
    chosen = {dir.filePath("missing.rtf")};
    mode = 1;
    ASSERT_TRUE(import());
    // OLD is still there, so the selection isn't removed before the file has been read.
    EXPECT_EQ(text(), QStringLiteral("keep OLD end"));
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(shown.isEmpty()) << "not before a second has passed";
    // Moves the clock by hand, so the delay is tested without waiting. The second pump below picks
    // up work that the first one queued.
    clock.advance_seconds(1.0);
    plat::MainQueue::shared().pump();
    plat::MainQueue::shared().pump();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.front().description.contains(QStringLiteral("missing.rtf")));
}

TEST_F(ImportDocumentControllerTest, FilesImportedTogetherBeginAParagraphEachAndTheirTagsJoinTheNote) {
    const QStringList paths{write("a.md", "#importtag"), write("b.html", "<p>HTML import</p>")};
    // Called directly with the paths and the controller, so chosen and mode play no part.
    ASSERT_TRUE(KLPImportDocumentController::doc_import_filenames(nullptr, paths, controller));
    // The files go in by list order in place of OLD, with a line break between them but none
    // before the first or after the last.
    EXPECT_EQ(text(), QStringLiteral("keep #importtag\nHTML import end"));
    const auto storage = editor->content->view->storage();
    // Index 5 is the "#" of the tag, right after the five characters of "keep ".
    EXPECT_TRUE(storage->attribute(KLPAttributeKey::custom_tag, 5).is_dictionary()) << "drawn as a tag";
    QStringList names;
    // The main queue isn't pumped between the import and this read, so the tag has to be
    // registered during the import itself.
    for (const auto& tag : controller->doc_unique_tags())
        names << tag->name();
    EXPECT_EQ(names, QStringList{"#importtag"}) << "in the note's tags at once";
}

} // namespace
