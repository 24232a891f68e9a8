/*
 * Exports notes through the share menu and checks the files that reach the picker: their names,
 * contents, permissions and colours. A pop-up handler chooses the format, the export runs through
 * the main queue, and a replaceable picker receives the file URLs. The fixture's picker just
 * records them, while the last test puts the program's own back. Hooks, handlers and the dark mode
 * setting are shared by the whole process, so what a test or the fixture changes is put back at
 * the end.
 */
#include "Vardelle/MainWindow/VDLNoteShare.h"

#include "Orvane/Core/Export/KLPExportDocumentController.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Themes/KLPDarkMode.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/Workspace.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Editor/KLPDocumentWindowController.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "tests/Vardelle/Store/NoteFilesTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Position of Markdown in the format menu, returned by the pop-up handlers as the chosen entry.
constexpr int kMarkdownIndex = 1;

// Permission bits of the path itself: lstat does not follow a link, so a link would not pass with
// the mode of its target. The zeroed struct makes a failed call come out as 0, which matches
// neither 0600 nor 0700.
mode_t mode_of(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

class VDLNoteShareExportTest : public vardelle_test::NoteFixture {
protected:
    // Prepares an export that needs no user: the pop-up handler picks Markdown and the picker
    // stores the URLs. The variable is set before any test can ask for the share folder and points
    // to a temporary folder that is deleted with the fixture.
    void SetUp() override {
        NoteFixture::SetUp();
        ASSERT_TRUE(home.isValid());
        qputenv("LARKSPAN_HOME", home.path().toUtf8());
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, 400, 300});
        anchor = window->contentView();
        VDLNoteShare::sharing_picker() = [this](const QList<QUrl>& files, plat::View&, plat::Rect,
                                                VDLPickerEdge) { picked = files; };
        plat::Menu::setPopUpHandler([](plat::Menu&, plat::Point) { return kMarkdownIndex; });
    }
    // The picker installed in SetUp holds a pointer to this fixture, so the default one must be
    // back before the object is destroyed. The alert and workspace handlers are cleared here too,
    // since a test may have set them with references to its locals.
    void TearDown() override {
        plat::Menu::setPopUpHandler({});
        plat::Alert::setModalHandler(nullptr);
        plat::Workspace::setHandler(nullptr);
        VDLNoteShare::sharing_picker() = VDLNoteShare::default_picker();
        window->close();
        qunsetenv("LARKSPAN_HOME");
        NoteFixture::TearDown();
    }

    // Pumps the main queue after showing the menu, so that picked is filled by the time this
    // returns and tests can read it directly.
    void share(const QList<std::shared_ptr<VDLNote>>& notes) {
        VDLNoteShare::make(nullptr, notes, anchor, {0, 0, 32, 2}, VDLPickerEdge::max_y)->show_format_menu({});
        plat::MainQueue::shared().pump();
    }
    // Gives an empty string when the file cannot be opened, so a missing file fails the callers'
    // contains() checks.
    QString read(const QUrl& url) {
        QFile file(url.toLocalFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir home;
    std::shared_ptr<plat::Window> window;
    std::shared_ptr<plat::View> anchor;
    QList<QUrl> picked;
};

TEST_F(VDLNoteShareExportTest, NotesWithTheSameTitleBecomeDistinctPrivateFilesInOneFolder) {
    const auto first = stored_note(create_note(QStringLiteral("first body")));
    const auto second = stored_note(create_note(QStringLiteral("second body")));
    const auto empty = stored_note(create_note());
    ASSERT_TRUE(QFile::remove(document_of(empty->zguid()))) << "a note whose file gives no text";
    // The numbering checked below is only put to use when the titles collide, so equal titles are
    // made a precondition.
    ASSERT_EQ(first->title(), second->title());

    // The unreadable note sits in the middle on purpose. It is left out, and the last note becomes
    // "2", not "3", so skipped notes use up no number.
    share({first, empty, second});
    ASSERT_EQ(picked.size(), 2);
    const QString base = VDLNoteShare::share_file_name(first->title());
    EXPECT_EQ(QFileInfo(picked[0].toLocalFile()).fileName(), base + ".md");
    EXPECT_EQ(QFileInfo(picked[1].toLocalFile()).fileName(), base + " 2.md");
    const QString folder = QFileInfo(picked[0].toLocalFile()).absolutePath();
    EXPECT_EQ(QFileInfo(picked[1].toLocalFile()).absolutePath(), folder);
    EXPECT_TRUE(read(picked[0]).contains("first body"));
    EXPECT_TRUE(read(picked[1]).contains("second body"));
    // Owner-only access: 0600 on the file and 0700 on its folder keep other accounts on the
    // machine from reading a shared note.
    EXPECT_EQ(mode_of(picked[0].toLocalFile()), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);
    // A share object must not outlive its export; the count returns to 0 once the picker has been
    // served.
    EXPECT_EQ(VDLNoteShare::live_share_count(), 0u);
}

TEST_F(VDLNoteShareExportTest, NothingToOfferOnlyBeepsAndALinkedShareFolderGetsNothing) {
    const auto note = stored_note(create_note(QStringLiteral("body")));
    ASSERT_TRUE(QFile::remove(document_of(note->zguid())));
    // The counter belongs to the shared application and may already have moved, so the test
    // compares against its value at this point.
    const int beeps = plat::Application::shared().beepCount();
    share({note});
    EXPECT_TRUE(picked.isEmpty());
    EXPECT_EQ(plat::Application::shared().beepCount(), beeps + 1);

    // A link planted where the share folder goes: the export is refused and
    // nothing lands where the link points.
    const auto readable = stored_note(create_note(QStringLiteral("secret")));
    const plat::Result<QString> folder = VDLNoteShare::share_folder();
    ASSERT_TRUE(folder);
    // The real folder has to go first, because QFile::link does not replace something that already
    // has the name.
    ASSERT_TRUE(QDir(folder.value()).removeRecursively());
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder.value()));
    share({readable});
    EXPECT_TRUE(picked.isEmpty());
    EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_EQ(VDLNoteShare::live_share_count(), 0u);
}

TEST_F(VDLNoteShareExportTest, TheOpenDocumentIsSharedWithItsUnsavedEditsUnderItsOwnTitle) {
    const QString zguid = create_note(QStringLiteral("saved body"));
    // A copy of the shared hooks, put back as the last step so that other tests do not get the
    // editor factories installed here.
    const KLPDocumentInterfaceHooks saved_hooks = KLPDocumentInterfaceHooks::shared();
    KLPDocumentInterfaceHooks::shared().make_document_window_controller =
        KLPDocumentWindowController::make_for_document;
    KLPDocumentInterfaceHooks::shared().make_main_view_controller = [] {
        return std::make_shared<KLPMainViewController>();
    };
    const auto document = open_document(zguid);
    ASSERT_TRUE(document);
    ASSERT_TRUE(document->makeWindowControllers());
    document->showWindows();
    const auto controller = document->document_controller();
    ASSERT_TRUE(controller->doc_text_view()) << "the editor is up";
    const auto storage = controller->doc_text_storage();
    // A range of length 0 at the end makes this an insertion. The words exist just in the editor's
    // storage, as nothing here saves the document.
    storage->replaceCharactersInRange({storage->length(), 0}, QStringLiteral(" and unsaved words"));

    // The editor's share button, below the button.
    auto button = std::make_shared<plat::Button>(plat::Rect{10, 10, 24, 24});
    anchor->addSubview(button);
    VDLNoteShare::show_format_menu_for_button(button.get(), controller);
    plat::MainQueue::shared().pump();
    ASSERT_EQ(picked.size(), 1);
    // The expected name is worked out from the live text, not from the stored note, since the edit
    // may have changed what the title is taken from.
    EXPECT_EQ(QFileInfo(picked[0].toLocalFile()).fileName(),
              VDLNoteShare::share_file_name(VDLNoteUtility::note_title_from_text(*storage)) + ".md");
    EXPECT_TRUE(read(picked[0]).contains("saved body and unsaved words"));

    // Without a document the button only beeps.
    const int beeps = plat::Application::shared().beepCount();
    // No pump is needed: the beep comes during the call itself, before anything is queued.
    VDLNoteShare::show_format_menu_for_button(button.get(), nullptr);
    EXPECT_EQ(plat::Application::shared().beepCount(), beeps + 1);

    if (document->window())
        document->window()->close();
    document->force_close();
    plat::MainQueue::shared().pump();
    KLPDocumentInterfaceHooks::shared() = saved_hooks;
}

// PDF, HTML and RTF are made from the note in light colours: a dark editor
// shows the note light for the export and dark again afterwards.
TEST_F(VDLNoteShareExportTest, ADarkEditorSharesRichFormatsInLightColours) {
    const QString zguid = create_note(QStringLiteral("coloured body"));
    const KLPDocumentInterfaceHooks saved_hooks = KLPDocumentInterfaceHooks::shared();
    KLPDocumentInterfaceHooks::shared().make_document_window_controller =
        KLPDocumentWindowController::make_for_document;
    KLPDocumentInterfaceHooks::shared().make_main_view_controller = [] {
        return std::make_shared<KLPMainViewController>();
    };
    KLPDocumentInterfaceHooks::shared().make_export_controller =
        [](const std::shared_ptr<KLPBaseDocumentInfoProtocol>& document) {
            const auto exporter = KLPExportDocumentController::make(document);
            return KLPChainedController<KLPExportDocumentController>{exporter, exporter};
        };
    const auto document = open_document(zguid);
    ASSERT_TRUE(document);
    ASSERT_TRUE(document->makeWindowControllers());
    document->showWindows();
    const auto controller = document->document_controller();
    const auto view = controller->doc_text_view();
    ASSERT_TRUE(view);
    // The content controller is reached through a different interface, so the cast finds out
    // whether it also handles appearance; a null result stops the test.
    auto* appearance = dynamic_cast<KLPContentAppearanceProtocol*>(view->content_controller().get());
    ASSERT_TRUE(appearance);
    const auto storage = controller->doc_text_storage();
    // Reads the colour the editor's storage holds for the first character at the moment of the
    // call, which lets the same lambda sample the light, dark and exporting states.
    const auto colour = [&] {
        return plat::color_of(storage->attribute(plat::AttributeKey::ForegroundColor, 0));
    };
    // Taken while the editor is still light, as the reference for the RTF shared from the dark
    // editor later. It has to come before dark mode is switched on.
    const QByteArray light_rtf =
        KLPExportHelper::util_export_rtf(*storage, view->original_typing_attributes());
    const auto light_colour = colour();

    KLPDarkMode::shared().set_dark_mode(true);
    appearance->refresh_content_controller();
    const auto dark_colour = colour();
    // If both themes gave the same colour, the comparisons below would pass without proving
    // anything.
    ASSERT_NE(dark_colour, light_colour) << "the dark theme draws the text in other colours";

    struct Format {
        int index;
        const char* extension;
    };
    // The numbers are positions in the format menu. A round starts from a dark editor and ends
    // with one, so the next format is tested from the same state.
    for (const Format f : {Format{5, "rtf"}, Format{4, "html"}, Format{2, "pdf"}}) {
        SCOPED_TRACE(f.extension);
        // An empty list is the sign that the export has not finished, so the previous round's file
        // must be cleared.
        picked.clear();
        std::optional<plat::Color> exported_colour;
        // Samples the colour at the moment the files are handed over, which is the proof that the
        // note was still light then; a check after the export could come too late.
        VDLNoteShare::sharing_picker() = [&](const QList<QUrl>& files, plat::View&, plat::Rect,
                                             VDLPickerEdge) {
            picked = files;
            exported_colour = colour();
        };
        plat::Menu::setPopUpHandler([&](plat::Menu&, plat::Point) { return f.index; });
        auto button = std::make_shared<plat::Button>(plat::Rect{10, 10, 24, 24});
        anchor->addSubview(button);
        VDLNoteShare::show_format_menu_for_button(button.get(), controller);
        plat::MainQueue::shared().pump();
        // Pumping alone is not enough: the editor has turned light, but the export is on a timer.
        // Moving the test clock on by 0.6 seconds makes it due, and run_until then works the queue
        // until the picker is called.
        EXPECT_TRUE(picked.isEmpty()) << "the export waits for the light colours to settle";
        EXPECT_FALSE(appearance->content_dark_mode());
        EXPECT_EQ(colour(), light_colour);
        clock.advance_seconds(0.6);
        ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return !picked.isEmpty(); }));
        ASSERT_EQ(picked.size(), 1);
        EXPECT_EQ(QFileInfo(picked[0].toLocalFile()).suffix(), QString::fromUtf8(f.extension));
        EXPECT_EQ(exported_colour, light_colour) << "the note was light while it was exported";
        // The RTF must match the light reference byte for byte. The other two formats are checked
        // by extension and by the colour during the export.
        if (f.index == 5) {
            QFile file(picked[0].toLocalFile());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), light_rtf);
        }
        EXPECT_FALSE(appearance->content_dark_mode()) << "until a moment after the export";
        // The return to dark is delayed as well, so the clock is moved once more before the queue
        // is run. Waiting for it here also keeps it from falling into the next round.
        clock.advance_seconds(0.2);
        ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return appearance->content_dark_mode(); }));
        EXPECT_EQ(colour(), dark_colour) << "dark again after the export";
    }

    // The dark mode setting is shared, so it is switched off again for the tests that follow.
    KLPDarkMode::shared().set_dark_mode(false);
    if (document->window())
        document->window()->close();
    document->force_close();
    plat::MainQueue::shared().pump();
    KLPDocumentInterfaceHooks::shared() = saved_hooks;
}

// The picker the program shows, not a stand-in: its menu pops up (held the
// way every menu must be), Copy puts the written file on the clipboard, and
// Show in Folder opens the file's folder or, when the desktop opens nothing,
// says which folder it could not show.
TEST_F(VDLNoteShareExportTest, TheProgramsOwnPickerCopiesOrShowsTheWrittenFile) {
    VDLNoteShare::sharing_picker() = VDLNoteShare::default_picker();
    const auto note = stored_note(create_note(QStringLiteral("shared body")));
    int picker_choice = 0;
    QStringList picker_titles;
    // One handler serves both menus that open during a share. The format menu has no "Copy" entry
    // and gets Markdown; the picker's menu has one, so its titles are recorded and picker_choice
    // is answered.
    plat::Menu::setPopUpHandler([&](plat::Menu& menu, plat::Point) {
        if (!menu.itemWithTitle(QStringLiteral("Copy")))
            return kMarkdownIndex;
        picker_titles.clear();
        for (const auto& item : menu.items())
            picker_titles << item->title();
        return picker_choice;
    });
    QList<QUrl> shown;
    bool desktop_opens = true;
    // Plays the desktop. The URLs are recorded even when the answer is false, so the last step can
    // still tell which folder the alert should name.
    plat::Workspace::setHandler([&](const QString& verb, const QList<QUrl>& urls) {
        if (verb == QLatin1String("select"))
            shown = urls;
        return desktop_opens;
    });
    QStringList alerts;
    plat::Alert::setModalHandler([&](const plat::Alert& alert) {
        alerts << alert.messageText() + " | " + alert.informativeText();
        return plat::ModalResponse::FirstButton;
    });

    share({note});
    EXPECT_EQ(picker_titles, (QStringList{"Copy", "Show in Folder"}));
    const auto copied = plat::Pasteboard::generalPasteboard()->pasteboardItems();
    ASSERT_EQ(copied.size(), 1u);
    const QUrl copied_file(copied[0]->stringForType(plat::PasteboardType::FileURL).value_or(QString()));
    EXPECT_TRUE(copied_file.isLocalFile()) << copied_file.toString().toStdString();
    EXPECT_TRUE(read(copied_file).contains("shared body"));
    // Copy was chosen, so the desktop must not have been asked to show anything.
    EXPECT_TRUE(shown.isEmpty());

    picker_choice = 1;
    share({note});
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(read(shown[0]).contains("shared body"));
    EXPECT_TRUE(alerts.isEmpty());

    desktop_opens = false;
    share({note});
    ASSERT_EQ(shown.size(), 1);
    ASSERT_EQ(alerts.size(), 1) << "a desktop that opens nothing is no silent failure";
    // The alert has to name the folder that holds the file, which is taken from the URL the
    // desktop refused to show.
    EXPECT_TRUE(alerts[0].contains(QFileInfo(shown[0].toLocalFile()).absolutePath()))
        << alerts[0].toStdString();
    // Three shares have run by now, one of them ending in an alert, and none may still be alive.
    EXPECT_EQ(VDLNoteShare::live_share_count(), 0u);
}

} // namespace
