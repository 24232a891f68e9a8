// The export controller of a note: the panel and its format menu, writing
// results, exporting attachments, validation and web-page publishing
// against a local HTTPS service.

#include "ExportFixtures.h"
#include "ExportReaders.h"

#include "Orvane/Core/Actions/KLPActionObject.h"
#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Export/KLPExportDocumentController.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Export/KLPWebPublisher.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/System/Keyring.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/PopUpButton.h"
#include "Platform/UI/PrintOperation.h"
#include "Platform/UI/SavePanel.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Workspace.h"
#include "tests/Support/LoopbackHttpsServer.h"
#include "tests/Support/PrivateKeyring.h"
#include "tests/Support/ResultAssertions.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace export_test;

namespace {

// The note's side of the export: its text, name, attachments, publish name
// and the errors shown on it.
class FakeNote : public KLPBaseDocumentInfoProtocol {
public:
    std::shared_ptr<plat::TextStorage> storage = std::make_shared<plat::TextStorage>();
    QString name = QStringLiteral("Note");
    // Empty means that the note was never published; the publishing tests read the name the
    // controller stored from here.
    QString publish_name;
    // Both kinds of presented error end up here as plain text, in order, so a test can check the
    // wording and the number of messages.
    QStringList errors;
    QList<std::shared_ptr<plat::TextAttachment>> files;

    QString doc_name() const override { return name; }
    std::shared_ptr<KLPTextViewProtocol> doc_text_view() const override { return nullptr; }
    std::shared_ptr<plat::TextStorage> doc_text_storage() const override { return storage; }
    QString doc_publish_web_name() const override { return publish_name; }
    // The parameter hides the member called name, so the note's own title is untouched; only
    // publish_name changes.
    void doc_save_publish_web_name(const QString& name) override { publish_name = name; }
    void doc_preference_color(plat::UserInterfaceItem*) override {}
    std::optional<plat::Color> document_color_preference() const override { return std::nullopt; }
    void doc_preference_theme(plat::UserInterfaceItem*) override {}
    std::shared_ptr<KLPThemeObjectProtocol> document_theme_preference() const override { return nullptr; }
    bool doc_has_exportable_attachments() const override { return !files.isEmpty(); }
    QList<std::shared_ptr<plat::TextAttachment>> doc_exportable_attachments() const override { return files; }
    void doc_present_error(const plat::Error& error) override { errors << error.description; }
    void doc_present_error_string(const QString& message) override { errors << message; }
    std::shared_ptr<plat::Responder> doc_presenting_ui_controller() const override { return nullptr; }
};

// Sets up a note with a heading and a line of text, and a controller for it. The save panel, the
// alerts and the desktop are answered by handlers, so no window opens, and the handlers record in
// shown and alerts what the user would have seen.
class ExportControllerTest : public ::testing::Test {
protected:
    // The commands must exist before a test looks one up or validates a menu item; once per suite
    // is enough because they are shared.
    static void SetUpTestSuite() { KLPActions::shared().InitializeActions(); }

    void SetUp() override {
        // The heading tells the formats apart: as text the note reads "Plan" and "Buy milk", as
        // Markdown the first line becomes "# Plan".
        note->storage->setAttributedString(Doc().add("Plan\n", heading(1)).add("Buy milk").text());
        controller = KLPExportDocumentController::make(note);
        plat::Workspace::setHandler([this](const QString& verb, const QList<QUrl>& urls) {
            shown << verb + u' ' + urls.value(0).toString();
            return desktop_opens;
        });
        plat::Alert::setModalHandler([this](const plat::Alert& alert) {
            alerts << alert.messageText() + " | " + alert.informativeText();
            return alert_answer;
        });
    }
    void TearDown() override {
        // The handlers are shared by the whole program and hold a pointer to this fixture, so they
        // have to go before it does. The remembered format is removed too, or the next test's
        // panel would not start with the first format.
        plat::SavePanel::setModalHandler(nullptr);
        plat::Workspace::setHandler(nullptr);
        plat::Alert::setModalHandler(nullptr);
        (void)plat::UserDefaults::standard().remove(QStringLiteral("export_action_type"));
    }

    // Runs the export panel; `answer` plays the user.
    void export_with(const std::function<int(plat::SavePanel&, plat::PopUpButton&)>& answer) {
        plat::SavePanel::setModalHandler([&answer](plat::SavePanel& panel) {
            plat::PopUpButton* menu = nullptr;
            // Looks for the format menu among the direct subviews of the panel's accessory view.
            // If there is none, the panel is cancelled and the answer is not run, so a test that
            // expects a file then fails on the missing file.
            for (const auto& view : panel.accessoryView() ? panel.accessoryView()->subviews()
                                                          : std::vector<std::shared_ptr<plat::View>>())
                if (auto* button = dynamic_cast<plat::PopUpButton*>(view.get()))
                    menu = button;
            return menu ? answer(panel, *menu) : plat::ModalResponse::Cancel;
        });
        controller->doc_export_mac(nullptr);
        // Runs the work already queued on the main queue. Formats that finish on a later turn
        // still need a run_until in the test.
        plat::MainQueue::shared().pump();
    }

    // Validation recognises a command by the item's represented object, not by its title, so the
    // object has to be attached here.
    static std::shared_ptr<plat::MenuItem> item_for(const std::shared_ptr<KLPActionObject>& command) {
        auto item = std::make_shared<plat::MenuItem>(command->btnTitle());
        item->setRepresentedObject(command);
        return item;
    }

    QTemporaryDir folder;
    std::shared_ptr<FakeNote> note = std::make_shared<FakeNote>();
    // Made in SetUp from the note above. Tests change the note afterwards, and the controller
    // works with the same object.
    std::shared_ptr<KLPExportDocumentController> controller;
    QStringList shown;
    // Set to false to play a desktop that has nothing to open a folder with.
    bool desktop_opens = true;
    QStringList alerts;
    int alert_answer = plat::ModalResponse::FirstButton; // what the user presses on every alert
};

// Chooses a format as a click on its item does.
void choose(plat::PopUpButton& menu, const QString& title) {
    // Selecting only moves the menu's mark. The action performed next is what tells the
    // controller, which then changes the proposed name and the allowed file types.
    ASSERT_TRUE(menu.selectItemWithTitle(title)) << title.toStdString();
    menu.menu()->performActionForItemAtIndex(menu.indexOfSelectedItem());
}

// A missing file and an empty one both give empty bytes, so tests that care about absence ask
// QFile::exists as well.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST_F(ExportControllerTest, PanelOffersTheWrittenFormatsAndRemembersTheChoice) {
    const QString target = folder.filePath("Note.md");
    export_with([&](plat::SavePanel& panel, plat::PopUpButton& menu) {
        EXPECT_EQ(panel.nameFieldStringValue(), "Note");
        EXPECT_EQ(panel.allowedFileTypes(), QStringList{"txt"});
        EXPECT_EQ(menu.titleOfSelectedItem(), "Text (.txt)") << "the first format shows before any choice";
        EXPECT_EQ(menu.itemTitles(),
                  (QStringList{"Text (.txt)", "Text Bundle Markdown (.textbundle)",
                               "Text Bundle Html (.textbundle)", "RTF (.rtf)", "RTF with Attachments (.rtfd)",
                               "HTML (.html)", "HTML with Attachments (.html)", "Markdown (.md)",
                               "PDF (.pdf)", "Open Doc (.doc)", "Open Docx (.docx)", "Open Odt (.odt)"}));
        choose(menu, "Markdown (.md)");
        // Before the choice the name had no extension; choosing Markdown turns "Note" into
        // "Note.md" while the panel is still open.
        EXPECT_EQ(panel.nameFieldStringValue(), "Note.md");
        EXPECT_EQ(panel.allowedFileTypes(), QStringList{"md"});
        panel.setPaths({target});
        return plat::ModalResponse::OK;
    });
    EXPECT_EQ(read(target), "# Plan\nBuy milk");
    EXPECT_FALSE(controller->exporting());

    // The next export starts with Markdown, also after the defaults are read
    // again from disk.
    plat::UserDefaults::standard().reload();
    export_with([&](plat::SavePanel& panel, plat::PopUpButton& menu) {
        EXPECT_EQ(menu.titleOfSelectedItem(), "Markdown (.md)");
        EXPECT_EQ(panel.nameFieldStringValue(), "Note.md");
        return plat::ModalResponse::Cancel;
    });
    // Cancelling has to end the export as well as finishing it does.
    EXPECT_FALSE(controller->exporting());
}

// A first export where the user only types a name: the format the panel
// shows is the one written, and the file gets that format's extension.
TEST_F(ExportControllerTest, ANameTypedWithoutExtensionGetsTheShownFormatsOne) {
    // The menu is left alone on purpose: the format is then the one shown first, text, and "Plan"
    // must become "Plan.txt".
    export_with([&](plat::SavePanel& panel, plat::PopUpButton&) {
        panel.setPaths({folder.filePath("Plan")});
        return plat::ModalResponse::OK;
    });
    EXPECT_EQ(read(folder.filePath("Plan.txt")), "Plan\nBuy milk");
    // The extension is part of the name before writing, so no second file under the bare name may
    // be left.
    EXPECT_FALSE(QFile::exists(folder.filePath("Plan")));
    // The text format was written without being picked in the menu, so nothing may be stored and
    // the key still reads as 0.
    EXPECT_EQ(plat::UserDefaults::standard().integer(QStringLiteral("export_action_type")), 0)
        << "only a choice of the user is remembered";

    // With Markdown chosen, a name without extension becomes a .md file.
    export_with([&](plat::SavePanel& panel, plat::PopUpButton& menu) {
        choose(menu, "Markdown (.md)");
        panel.setPaths({folder.filePath("Plan")});
        return plat::ModalResponse::OK;
    });
    EXPECT_EQ(read(folder.filePath("Plan.md")), "# Plan\nBuy milk");
    EXPECT_TRUE(note->errors.isEmpty()) << note->errors.join("; ").toStdString();
}

// The panel proposes the note's name as one file name, and a format's
// extension replaces only an extension of a format.
TEST_F(ExportControllerTest, TheProposedNameIsTheNotesNameAsOneFileName) {
    // In the second row the slash would split the name into folders, so it becomes a hyphen. In
    // the third, ".5 notes" is no format's extension and stays, with ".md" added behind it. In the
    // last, ".txt" belongs to a format and is replaced, giving "Plan.md" and not "Plan.txt.md".
    const struct {
        const char* note;
        const char* proposed;
        const char* with_markdown;
    } rows[] = {
        {"Groceries", "Groceries", "Groceries.md"},
        {"1/2 cup of rice", "1-2 cup of rice", "1-2 cup of rice.md"},
        {"Release 1.5 notes", "Release 1.5 notes", "Release 1.5 notes.md"},
        {"Plan.txt", "Plan.txt", "Plan.md"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // The controller already exists, so this also shows that the name is read when the panel
        // opens and not when the controller is made.
        note->name = QString::fromUtf8(row.note);
        export_with([&](plat::SavePanel& panel, plat::PopUpButton& menu) {
            EXPECT_EQ(panel.nameFieldStringValue(), QString::fromUtf8(row.proposed));
            choose(menu, "Markdown (.md)");
            EXPECT_EQ(panel.nameFieldStringValue(), QString::fromUtf8(row.with_markdown));
            // Nothing is written; only the proposal matters. The remembered choice is then
            // removed, because with Markdown remembered the next row's panel would open with ".md"
            // already in the name.
            return plat::ModalResponse::Cancel;
        });
        (void)plat::UserDefaults::standard().remove(QStringLiteral("export_action_type"));
    }
}

// A desktop without a file manager or opener: the file is written, and the
// user learns which folder could not be shown instead of nothing happening.
TEST_F(ExportControllerTest, AFolderTheDesktopCannotShowIsNamedToTheUser) {
    desktop_opens = false;
    alert_answer = plat::ModalResponse::SecondButton; // "Show in Folder" on the finished notice
    const QString target = folder.filePath("n.txt");
    export_with([&](plat::SavePanel& panel, plat::PopUpButton& menu) {
        choose(menu, "Text (.txt)");
        panel.setPaths({target});
        return plat::ModalResponse::OK;
    });
    // Two alerts are expected: the finished notice, answered with "Show in Folder", and then the
    // message that the folder could not be shown. Waiting for the second one covers both.
    EXPECT_TRUE(plat::MainQueue::shared().run_until([&] { return alerts.size() == 2; }));
    EXPECT_EQ(read(target), "Plan\nBuy milk");
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_TRUE(alerts[1].startsWith("The folder could not be shown")) << alerts[1].toStdString();
    EXPECT_TRUE(alerts[1].contains(QFileInfo(target).absolutePath())) << alerts[1].toStdString();
    // The export itself succeeded, so the failure to show the folder must not appear as an error
    // of the note.
    EXPECT_TRUE(note->errors.isEmpty());

    // The attachments' folder likewise.
    alerts.clear();
    note->files = {std::make_shared<KLPFileTextAttachment>(plat::FileWrapper::regular_file("x", "x.txt"))};
    // Exporting attachments asks for a folder and is not driven through the format menu, so this
    // sets a handler of its own in place of export_with.
    plat::SavePanel::setModalHandler([&](plat::SavePanel& panel) {
        panel.setPaths({folder.path()});
        return plat::ModalResponse::OK;
    });
    controller->doc_export_attachments_mac(nullptr);
    EXPECT_TRUE(plat::MainQueue::shared().run_until([&] { return alerts.size() == 2; }));
    EXPECT_EQ(read(folder.filePath("x.txt")), "x");
    ASSERT_EQ(alerts.size(), 2);
    // The path is compared with links resolved, since the temporary folder may lie behind one.
    // absolutePath() leaves out the last part, so for a chosen /tmp/abc the text looked for is
    // /tmp.
    EXPECT_TRUE(alerts[1].contains(QFileInfo(QFileInfo(folder.path()).canonicalFilePath()).absolutePath()))
        << alerts[1].toStdString();
}

TEST_F(ExportControllerTest, EachFormatIsWrittenToTheChosenFile) {
    struct Row {
        const char* title;
        const char* file;
        // Says whether the written bytes hold the note's text. Only plain text can be compared
        // whole; the other formats are opened or searched for the words.
        std::function<bool(const QByteArray&)> reads;
    };
    const std::vector<Row> rows = {
        {"Text (.txt)", "n.txt", [](const QByteArray& d) { return d == "Plan\nBuy milk"; }},
        {"Open Docx (.docx)", "n.docx",
         [](const QByteArray& d) { return zip_parts(d).value("word/document.xml").contains("Buy milk"); }},
        {"Open Odt (.odt)", "n.odt",
         [](const QByteArray& d) { return zip_parts(d).value("content.xml").contains("Buy milk"); }},
        // A Word 97 compound file, its text as UTF-16.
        {"Open Doc (.doc)", "n.doc",
         [](const QByteArray& d) {
             // Eight characters of UTF-16 make 16 bytes, hence twice the size. The explicit length
             // also keeps the zero bytes between the letters, where a plain C string would end.
             const QString milk = QStringLiteral("Buy milk");
             return d.startsWith(QByteArray::fromHex("D0CF11E0A1B11AE1")) &&
                    d.contains(QByteArray(reinterpret_cast<const char*>(milk.utf16()), 2 * milk.size()));
         }},
        {"PDF (.pdf)", "n.pdf", [](const QByteArray& d) { return pdf_text(d).contains("PlanBuymilk"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        const QString target = folder.filePath(row.file);
        export_with([&](plat::SavePanel& panel, plat::PopUpButton& menu) {
            choose(menu, row.title);
            panel.setPaths({target});
            return plat::ModalResponse::OK;
        });
        // Some formats are written on a later turn of the main queue, so the file need not exist
        // yet when export_with returns.
        EXPECT_TRUE(plat::MainQueue::shared().run_until([&] { return QFile::exists(target); }));
        EXPECT_TRUE(row.reads(read(target)));
    }
    // Checked once after the loop: the errors add up over all rows, so a failure in any format
    // shows here.
    EXPECT_TRUE(note->errors.isEmpty()) << note->errors.join("; ").toStdString();
}

TEST_F(ExportControllerTest, TypingDuringAnExportIsKeptAndNeverSeesTheCopy) {
    const QString target = folder.filePath("n.pdf");
    // Kept to show that the export leaves the note itself alone: at the end it must be this text
    // plus what was typed, with nothing lost or put back.
    const QString before = note->storage->string();
    export_with([&](plat::SavePanel& panel, plat::PopUpButton& menu) {
        choose(menu, "PDF (.pdf)");
        panel.setPaths({target});
        return plat::ModalResponse::OK;
    });
    // The PDF is drawn on a later turn; the user types before it is.
    note->storage->replaceCharactersInRange({note->storage->length(), 0}, QStringLiteral(" and eggs"));
    EXPECT_TRUE(plat::MainQueue::shared().run_until([&] { return QFile::exists(target); }));
    EXPECT_EQ(note->storage->string(), before + " and eggs");
    const QString pdf = pdf_text(read(target));
    // The words are joined because pdf_text is compared without spaces. This check has to stand
    // beside the next one, which an empty or unreadable PDF would also pass.
    EXPECT_TRUE(pdf.contains("Buymilk"));
    EXPECT_FALSE(pdf.contains("eggs")) << "the export shows the text as it was when it started";
}

TEST_F(ExportControllerTest, WriteFailureIsPresentedAndEndsTheExport) {
    // The parent folders do not exist, so the file cannot be opened for writing.
    const QString target = folder.filePath("missing/folder/n.txt");
    export_with([&](plat::SavePanel& panel, plat::PopUpButton& menu) {
        choose(menu, "Text (.txt)");
        panel.setPaths({target});
        return plat::ModalResponse::OK;
    });
    EXPECT_FALSE(QFile::exists(target));
    // Exactly one message: the failure must be neither swallowed nor reported twice.
    EXPECT_EQ(note->errors.size(), 1);
    EXPECT_FALSE(controller->exporting());
    // With nothing written there is no folder to show.
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(ExportControllerTest, AttachmentsLandInTheFolderUnderSafeNumberedNames) {
    // Takes the name first for easier reading below; regular_file wants the bytes first.
    const auto file = [](const QString& name, const QByteArray& bytes) {
        return std::make_shared<KLPFileTextAttachment>(plat::FileWrapper::regular_file(bytes, name));
    };
    // Two files share a name, so the second needs a number. The other two carry path parts, one
    // relative and one absolute, which must not decide where the file goes.
    note->files = {file("a.txt", "one"), file("a.txt", "two"), file("../../escape.txt", "three"),
                   file("/etc/passwd", "four")};
    // The chosen folder lies one level below the temporary one, so a file that climbs out of it
    // lands where the checks below look.
    QDir(folder.path()).mkdir("out");
    const QString out = folder.filePath("out");
    plat::SavePanel::setModalHandler([&](plat::SavePanel& panel) {
        panel.setPaths({out});
        return plat::ModalResponse::OK;
    });
    controller->doc_export_attachments_mac(nullptr);
    plat::MainQueue::shared().pump();
    EXPECT_EQ(read(out + "/a.txt"), "one");
    EXPECT_EQ(read(out + "/a_1.txt"), "two");
    const QStringList written = QDir(out).entryList(QDir::Files, QDir::Name);
    // Four names for four attachments: the ones with path parts are still written, inside the
    // folder, and none overwrote another.
    EXPECT_EQ(written.size(), 4) << written.join(", ").toStdString();
    // Nothing outside the chosen folder.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 0);
    // From "out", the name "../../escape.txt" would lead to the parent of the temporary folder,
    // which is the place looked at here.
    EXPECT_FALSE(QFile::exists(folder.path() + "/../escape.txt"));
}

// A finished export says so and offers its folder; the folder opens only
// when the user chooses "Show in Folder", for a file and for attachments.
TEST_F(ExportControllerTest, TheFolderOpensOnlyWhenTheUserAsksForIt) {
    const QString target = folder.filePath("n.txt");
    QList<std::vector<QString>> buttons;
    // Replaces the fixture's handler with one that also notes the button titles of each alert;
    // TearDown clears it like the other.
    plat::Alert::setModalHandler([&](const plat::Alert& alert) {
        alerts << alert.messageText() + " | " + alert.informativeText();
        std::vector<QString> titles;
        for (const auto& button : alert.buttons())
            titles.push_back(button->title());
        buttons << titles;
        return alert_answer;
    });
    // Writes to the same target each time, so the second call also exports over an existing file.
    // It returns when an alert has been shown, which is why alerts must be empty before it is
    // called.
    const auto export_text = [&] {
        export_with([&](plat::SavePanel& panel, plat::PopUpButton& menu) {
            choose(menu, "Text (.txt)");
            panel.setPaths({target});
            return plat::ModalResponse::OK;
        });
        plat::MainQueue::shared().run_until([&] { return !alerts.isEmpty(); });
    };
    export_text();
    EXPECT_EQ(read(target), "Plan\nBuy milk");
    ASSERT_EQ(alerts, QStringList{"Export Finished | " + target});
    EXPECT_EQ(buttons.value(0), (std::vector<QString>{"OK", "Show in Folder"}));
    EXPECT_TRUE(shown.isEmpty()) << "OK opens nothing";

    // Without clearing, the wait in the second export would end at once on the first export's
    // notice.
    alerts.clear();
    alert_answer = plat::ModalResponse::SecondButton;
    export_text();
    EXPECT_EQ(shown, QStringList{"select " + QUrl::fromLocalFile(target).toString()});

    // The attachments' folder likewise, shown only when asked.
    shown.clear();
    alerts.clear();
    alert_answer = plat::ModalResponse::FirstButton;
    note->files = {std::make_shared<KLPFileTextAttachment>(plat::FileWrapper::regular_file("x", "x.txt"))};
    QDir(folder.path()).mkdir("out");
    // Resolved only after mkdir, because canonicalFilePath() is empty for a folder that does not
    // exist. The notice and the desktop request are both compared with the resolved path.
    const QString out = QFileInfo(folder.filePath("out")).canonicalFilePath();
    plat::SavePanel::setModalHandler([&](plat::SavePanel& panel) {
        panel.setPaths({out});
        return plat::ModalResponse::OK;
    });
    controller->doc_export_attachments_mac(nullptr);
    plat::MainQueue::shared().run_until([&] { return !alerts.isEmpty(); });
    EXPECT_EQ(alerts, QStringList{"Export Finished | " + out});
    EXPECT_TRUE(shown.isEmpty());
    alert_answer = plat::ModalResponse::SecondButton;
    controller->doc_export_attachments_mac(nullptr);
    // Waits on shown and not on alerts, which still holds the notice of the export before and
    // would end the wait at once.
    plat::MainQueue::shared().run_until([&] { return !shown.isEmpty(); });
    EXPECT_EQ(shown, QStringList{"select " + QUrl::fromLocalFile(out).toString()});
}

TEST_F(ExportControllerTest, MenuValidation) {
    auto& actions = KLPActions::shared();
    // Builds an item for the command with the given number and asks the controller about it.
    // Numbers 2000 and 2001 have functions of their own; the others are looked up in the shared
    // actions.
    const auto enabled = [&](unsigned type) {
        // The panel commands are made apart from the catalogue's table.
        auto item = item_for(type == 2000   ? KLPActions::exportx()
                             : type == 2001 ? KLPActions::exportx_attachments()
                                            : actions.get_action(KLPActionType{type}));
        return controller->validateUserInterfaceItem(*item);
    };
    EXPECT_TRUE(enabled(2000));
    EXPECT_FALSE(enabled(2001)) << "no attachments";
    EXPECT_TRUE(enabled(2008));
    EXPECT_FALSE(enabled(2016)) << "never published";
    EXPECT_FALSE(enabled(2017));
    // One attachment and a publish name are all that changes. The commands refused above must
    // follow the note's present state, with no new controller made.
    note->files = {std::make_shared<KLPFileTextAttachment>(plat::FileWrapper::regular_file("x", "x.txt"))};
    note->publish_name = "0A1B2C3D-0000-4000-8000-00000000ABCD.html";
    EXPECT_TRUE(enabled(2001));
    EXPECT_TRUE(enabled(2016));
    EXPECT_TRUE(enabled(2017));
    // A format this build has no writer for is disabled, never faked.
    if (!KLPExportDocumentController::export_roads().contains(KLPActionType::export_rtf)) {
        EXPECT_FALSE(enabled(2011));
    }
    // This item carries no command at all, so the controller has to refuse it and not rely on a
    // represented object being there.
    plat::MenuItem unknown(QStringLiteral("Other"));
    EXPECT_FALSE(controller->validateUserInterfaceItem(unknown));
}

// MARK: Publishing

namespace {

// Written to the keyring in SetUp and expected back in the header of the upload request.
const char* const kToken = "user-token-42";

// Adds a local HTTPS service to the controller's fixture and points the shared publishing
// configuration at it. Publishing then runs as a POST that asks for an upload address, a PUT of
// the page to that address and the opening of the public page. Tests steer it through the reply
// fields.
class PublishTest : public ExportControllerTest {
protected:
    void SetUp() override {
        ExportControllerTest::SetUp();
        auto& configuration = KLPPublishConfiguration::shared();
        // Copied before the first change, because the configuration is shared by the whole program
        // and has to be put back afterwards.
        saved = configuration;
        configuration.service_url = QUrl(server.url("/svc"));
        // Only this spelling of the host is accepted for uploads. That lets the failure tests use
        // "localhost" as another host although it leads to the same machine.
        configuration.upload_host = QStringLiteral("127.0.0.1");
        configuration.public_base_url = QUrl(server.url("/pages"));
        // The local server's certificate is not known to the system, so it has to be given as a
        // root for the connection to be accepted.
        configuration.trusted_roots_pem = server.certificate_pem();
        // The token is a secret: the keyring holds it.
        if (!PrivateKeyring::shared().error().isEmpty())
            GTEST_SKIP() << PrivateKeyring::shared().error().toStdString();
        ASSERT_OK(plat::Keyring::shared().write(configuration.token_key, QString::fromLatin1(kToken)));
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp. The token is therefore removed only if the
        // private keyring works, the same condition under which it was written.
        if (PrivateKeyring::shared().error().isEmpty())
            (void)plat::Keyring::shared().remove(KLPPublishConfiguration::shared().token_key);
        KLPPublishConfiguration::shared() = saved;
        ExportControllerTest::TearDown();
    }

    // The service: the uploader names an upload address, the upload and the
    // deleter answer with the statuses set here.
    net_test::LoopbackHttpsServer::Reply answer(const net_test::LoopbackHttpsServer::Request& request) {
        // The reply's body is the upload address itself as plain text. Tests set it, since it
        // contains the port of the running server.
        if (request.path == "/svc/web_page_uploader")
            return uploader;
        if (request.path.startsWith("/upload/"))
            return {put_status, {}, {}};
        if (request.path == "/svc/web_page_deleter")
            return {delete_status, {}, {}};
        // A request to an unexpected path fails visibly instead of passing as a success.
        return {404, {}, {}};
    }

    // Publishes and waits for its end: an error shown, or the page opened.
    bool publish() {
        // Earlier errors would end the wait below at once. Opened pages are not cleared but
        // counted, so a second publish waits for one more than before. The result is false if
        // neither event comes in time.
        note->errors.clear();
        shown_before = shown.size();
        controller->doc_create_web_page(nullptr);
        return plat::MainQueue::shared().run_until(
            [&] { return !note->errors.isEmpty() || shown.size() > shown_before; });
    }

    // Gives method and path of each request since the test began, in order of arrival, for example
    // "PUT /upload/page".
    std::vector<QByteArray> paths() {
        std::vector<QByteArray> out;
        for (const auto& request : server.requests())
            out.push_back(request.method + ' ' + request.path);
        return out;
    }

    // The callback reads the fields below at each request, so a test can change the service's
    // behaviour between two publishes without a new server.
    net_test::LoopbackHttpsServer server{[this](const auto& request) { return answer(request); }};
    // Status, body and extra header lines, in that order. The empty body names no upload address,
    // so a test that should get past this step has to fill it in.
    net_test::LoopbackHttpsServer::Reply uploader{200, {}, {}};
    int put_status = 200;
    int delete_status = 200;
    qsizetype shown_before = 0;
    KLPPublishConfiguration saved;
};

} // namespace

TEST_F(PublishTest, UploadsUnderANewNameAndKeepsItForTheNextPublish) {
    uploader.body = server.url("/upload/page").toUtf8();
    ASSERT_TRUE(publish());
    ASSERT_TRUE(note->errors.isEmpty()) << note->errors.join("; ").toStdString();
    EXPECT_TRUE(KLPWebPublisher::is_valid_web_name(note->publish_name)) << note->publish_name.toStdString();

    const auto requests = server.requests();
    // One request for the address and one for the page; the indexes below rely on it.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("auth"), kToken);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    const QJsonObject body = QJsonDocument::fromJson(requests[0].body).object();
    // The name sent to the service and the one stored in the note must agree, or a later publish
    // or deletion would concern another page.
    EXPECT_EQ(body.value("filename").toString(), note->publish_name);
    EXPECT_EQ(body.value("contentType").toString(), "text/html");
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].header("Content-Type"), "text/html");
    // The page is the note's HTML export with its pictures inside.
    EXPECT_TRUE(requests[1].body.startsWith("<!DOCTYPE html>")) << requests[1].body.left(60).toStdString();
    EXPECT_TRUE(requests[1].body.contains("<h1>Plan</h1>"));
    EXPECT_TRUE(requests[1].body.contains("<p>Buy milk</p>"));
    EXPECT_EQ(shown.last(), "open " + server.url("/pages/" + note->publish_name));
    EXPECT_EQ(controller->web_page_url().toString(), server.url("/pages/" + note->publish_name));

    const QString first = note->publish_name;
    ASSERT_TRUE(publish());
    EXPECT_EQ(note->publish_name, first);
    // The third request overall opens the second publish, after the two of the first. It must
    // carry the old name, so that the page keeps its address.
    EXPECT_EQ(QJsonDocument::fromJson(server.requests()[2].body).object().value("filename").toString(),
              first);
}

TEST_F(PublishTest, FailuresOfTheServiceAreReportedAndStoreNoName) {
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::vector<QByteArray> expected_requests;
    };
    const std::vector<Row> rows = {
        {"the upload answers 500",
         [this] {
             // The only row that gets as far as the PUT: the address is good and the upload itself
             // fails.
             uploader.body = server.url("/upload/page").toUtf8();
             put_status = 500;
         },
         {"POST /svc/web_page_uploader", "PUT /upload/page"}},
        {"the uploader answers 500",
         [this] {
             // The body holds a usable address although the status is 500, so the status alone has
             // to stop the upload.
             uploader = {500, server.url("/upload/page").toUtf8(), {}};
         },
         {"POST /svc/web_page_uploader"}},
        {"the uploader redirects to another host",
         [this] {
             // The redirect leads back to this very server under another host name. If it were
             // followed, a second request would appear in the list and the row would fail.
             uploader = {302,
                         {},
                         "Location: https://localhost:" + QByteArray::number(server.port()) +
                             "/svc/web_page_uploader\r\n"};
         },
         {"POST /svc/web_page_uploader"}},
        {"the upload address is on another host",
         [this] {
             uploader.body = "https://localhost:" + QByteArray::number(server.port()) + "/upload/page";
         },
         {"POST /svc/web_page_uploader"}},
        {"the upload address is plain HTTP",
         [this] { uploader.body = server.url("/upload/page").replace("https:", "http:").toUtf8(); },
         {"POST /svc/web_page_uploader"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The server's list grows over all rows, so the row's own requests are those from this
        // position on.
        const auto before = server.requests().size();
        // Undoes the row before, which may have left a status of 500 or another reply, before the
        // new row sets its own.
        uploader = {200, {}, {}};
        put_status = 200;
        row.arrange();
        ASSERT_TRUE(publish());
        ASSERT_EQ(note->errors.size(), 1);
        EXPECT_TRUE(note->errors[0].startsWith("Cannot publish the page: ")) << note->errors[0].toStdString();
        // The name may be stored only once the page is up; otherwise the note would count as
        // published without a page.
        EXPECT_TRUE(note->publish_name.isEmpty());
        const auto all = paths();
        EXPECT_EQ(std::vector<QByteArray>(all.begin() + std::ptrdiff_t(before), all.end()),
                  row.expected_requests);
    }
}

TEST_F(PublishTest, NothingIsSentWithoutATokenOrForAForeignName) {
    ASSERT_OK(plat::Keyring::shared().remove(KLPPublishConfiguration::shared().token_key));
    // A token in the settings is not read: only the keyring holds secrets.
    ASSERT_OK(plat::UserDefaults::standard().set(KLPPublishConfiguration::shared().token_key,
                                                 QString::fromLatin1(kToken)));
    ASSERT_TRUE(publish());
    EXPECT_EQ(note->errors, QStringList{"Cannot publish the page: No publishing token is set."});
    // Puts the normal state back, with the token in the keyring only, so that the next refusal can
    // come from the name alone.
    ASSERT_OK(plat::UserDefaults::standard().remove(KLPPublishConfiguration::shared().token_key));
    ASSERT_OK(plat::Keyring::shared().write(KLPPublishConfiguration::shared().token_key,
                                            QString::fromLatin1(kToken)));
    // Path parts instead of the form the program gives its own names, as a note from elsewhere
    // might hold. It must be refused before the service hears of it.
    note->publish_name = "../../admin.html";
    ASSERT_TRUE(publish());
    EXPECT_EQ(note->errors, QStringList{"Cannot publish the page: The page name is not valid."});
    // Checked at the end so that it covers both attempts: neither may have reached the service at
    // all.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PublishTest, StoppingKeepsTheNameUntilTheServiceDeletedThePage) {
    // Has the form of a name the program makes itself, so the request is not refused for its name
    // and the service's answer decides.
    const QString name = "0A1B2C3D-0000-4000-8000-00000000ABCD.html";
    note->publish_name = name;
    delete_status = 500;
    controller->doc_delete_web_page(nullptr);
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return !note->errors.isEmpty(); }));
    EXPECT_EQ(note->publish_name, name) << "the page is still public: its name stays";
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/svc/web_page_deleter");
    EXPECT_EQ(QJsonDocument::fromJson(server.requests()[0].body).object().value("filename").toString(), name);

    delete_status = 200;
    controller->doc_delete_web_page(nullptr);
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return note->publish_name.isEmpty(); }));
    // Still the one error from the failed attempt: the successful deletion adds none.
    EXPECT_EQ(note->errors.size(), 1);
}

TEST_F(ExportControllerTest, PrintingPrintsACopyAndEndsWhenTheRunEnds) {
    std::shared_ptr<plat::PrintOperation> operation;
    // Kept instead of being called, so the test decides when the print run ends and can look at
    // the controller before and after.
    std::function<void()> completion;
    KLPExportHelper::util_doc_print(
        note->storage, controller, [&](std::shared_ptr<plat::PrintOperation> made) { operation = made; },
        [&](std::function<void()> done) { completion = done; });
    // The export begins at once; the operation comes on a later turn.
    EXPECT_TRUE(controller->exporting());
    // Both parts are needed below: the operation to print with and the completion to end the
    // export.
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return operation && completion; }));
    EXPECT_TRUE(controller->exporting());
    EXPECT_EQ(operation->printInfo().left_margin, 10);

    // The dialog is open; the user types in the note meanwhile.
    note->storage->replaceCharactersInRange({note->storage->length(), 0}, QStringLiteral(" and eggs"));
    const QString target = folder.filePath("printed.pdf");
    // Plays the print dialog: it directs the output to a PDF file that can be read back, and
    // accepts.
    plat::PrintOperation::setModalHandler([&](plat::PrintOperation& op) {
        op.setOutputFileName(target);
        return true;
    });
    bool printed = false;
    operation->runModalForWindow(nullptr, [&](bool ok) { printed = ok; });
    // The fixture's TearDown does not clear this handler, and it refers to variables of this test.
    plat::PrintOperation::setModalHandler(nullptr);
    EXPECT_TRUE(printed);
    const QString text = pdf_text(read(target));
    EXPECT_TRUE(text.contains("Buymilk"));
    // The copy was taken before the typing, so the new words are in the note but not on paper.
    EXPECT_FALSE(text.contains("eggs"));
    EXPECT_EQ(note->storage->string(), "Plan\nBuy milk and eggs");

    // Printing being done is not enough; the controller is free again only when the completion is
    // called.
    completion();
    EXPECT_FALSE(controller->exporting());
}
