// Dragging notes out of the list: the guid at once, rich text, Markdown and the
// document file when asked, no network request for the note's links, and
// promised file names the file system accepts.
#include "Vardelle/NoteList/VDLNoteDragSource.h"

#include "Platform/Foundation/Folders.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/UI/Pasteboard.h"
#include "Vardelle/Documents/VDLNoteExportSource.h"
#include "tests/Support/LoopbackHttpServer.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/NoteList/NoteListFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace notelist_test;

namespace {

// Adds to the list fixture a way to link words, a way to start a drag without a real mouse, and a
// local server that notes each request made to it.
class NoteDragTest : public NoteListFixture {
protected:
    // Gives the words `word` of the note's text a link to `url`, as the
    // editor stores links.
    void link(const QString& zguid, const QString& word, const QString& url) {
        auto document = open_document(zguid);
        ASSERT_TRUE(document);
        auto storage = document->document_controller()->doc_text_storage();
        ASSERT_TRUE(storage);
        // indexOf() gives the first match, or -1 when the word is absent; the assertion stops that
        // from being used as a range start.
        const qsizetype at = storage->string().indexOf(word);
        ASSERT_GE(at, 0);
        storage->addAttribute(plat::AttributeKey::Link, plat::url_value(QUrl(url)), {at, word.size()});
        // The attribute was added directly to the storage, so the controller is told about the
        // change before the document is saved.
        document->document_controller()->doc_updated_content();
        plat::Error error;
        ASSERT_TRUE(document->saveDocument(&error)) << error.description.toStdString();
    }

    // Starts the drag through the list's own entry point with a made-up drag event and returns
    // whether it began. The rows come from the argument, not from the event's position.
    bool drag_rows(const TNDIndexSet& rows) {
        const auto press = plat::Event::mouseEvent(plat::EventType::LeftMouseDragged, in_list(60, 50));
        return list->begin_external_drag(*table(), rows, TNDEvent{list->view().get(), press});
    }

    // The notes' links point here, so if building any of the drag's forms fetched a link, the
    // request would show up in arrivals().
    net_test::LoopbackHttpServer server;
};

TEST_F(NoteDragTest, ADraggedNoteGivesItsGuidMarkdownAndFileWithoutAnyNetworkRequest) {
    const QString zguid = note(QStringLiteral("Picnic plans"), QStringLiteral("see photo and page"), 100);
    link(zguid, QStringLiteral("photo"), server.url(QStringLiteral("/photo.png")));
    link(zguid, QStringLiteral("page"), server.url(QStringLiteral("/page")));
    show();
    std::vector<QList<std::shared_ptr<VDLNote>>> saved;
    // Records each call with the notes it was given, so the test can check that the hook runs once
    // per drag.
    list->drag_source->will_begin = [&](const QList<std::shared_ptr<VDLNote>>& notes) {
        saved.push_back(notes);
    };

    ASSERT_TRUE(drag_rows({0}));
    ASSERT_EQ(saved.size(), 1u) << "the list may save an edited note first";
    // The drag pasteboard still offers its items once begin_external_drag() has returned, so each
    // form can be asked for one by one below.
    const auto items = plat::Pasteboard::dragPasteboard()->pasteboardItems();
    ASSERT_EQ(items.size(), 1u);
    const auto& item = items.front();
    EXPECT_EQ(item->stringForType(plat::PasteboardType::NoteGuid), zguid);

    // A form that wasn't supplied becomes empty text, so it fails the content checks below with a
    // readable message.
    const QString markdown =
        QString::fromUtf8(item->dataForType(plat::PasteboardType::Markdown).value_or(""));
    EXPECT_TRUE(
        markdown.contains(QStringLiteral("[photo](") + server.url(QStringLiteral("/photo.png")) + u')'))
        << markdown.toStdString();
    EXPECT_TRUE(markdown.contains(QStringLiteral("[page](") + server.url(QStringLiteral("/page")) + u')'));
    EXPECT_TRUE(QString::fromUtf8(item->dataForType(plat::PasteboardType::String).value_or(""))
                    .contains(QStringLiteral("see photo and page")));
    // Rich text for word processors, beside the plain text.
    const QByteArray rtf = item->dataForType(plat::PasteboardType::RTF).value_or("");
    EXPECT_TRUE(rtf.startsWith("{\\rtf1")) << rtf.left(40).toStdString();
    EXPECT_TRUE(rtf.contains("HYPERLINK \"" + server.url(QStringLiteral("/page")).toUtf8() + '"'))
        << rtf.toStdString();

    // The URL arrives as bytes and is trimmed before parsing, since stray whitespace at its end
    // would become part of the file name.
    const QUrl file(
        QString::fromUtf8(item->dataForType(plat::PasteboardType::FileURL).value_or("")).trimmed());
    ASSERT_TRUE(file.isLocalFile()) << file.toString().toStdString();
    // The dragged file carries the note's title, not the name of the stored document.
    EXPECT_EQ(QFileInfo(file.toLocalFile()).fileName(), QStringLiteral("Picnic plans.kelpin"));
    EXPECT_EQ(file_bytes(file.toLocalFile()), file_bytes(document_of(zguid)))
        << "a byte copy of the document";
    // Checked after the Markdown, plain text, RTF and file forms have all been asked for, because
    // making any one of them could have been what triggered a fetch.
    EXPECT_TRUE(server.arrivals().empty()) << "dragging a note fetches none of its links";
    EXPECT_EQ(table()->external_drag, external_drag_state::undecided)
        << "the end of the drag resets the table";
}

TEST_F(NoteDragTest, OnlyNotesStartADragAndEveryNoteGetsItsItem) {
    // A lands in row 0 and B in row 1, the order the item checks below rely on.
    const QString a = note(QStringLiteral("A"), {}, 300);
    const QString b = note(QStringLiteral("B"), {}, 200);
    show();
    // No rows at all, or a row past the two notes, must refuse the drag rather than start one with
    // no items.
    EXPECT_FALSE(drag_rows({}));
    EXPECT_FALSE(drag_rows({7})) << "a row without a note";
    ASSERT_TRUE(drag_rows({0, 1}));
    const auto items = plat::Pasteboard::dragPasteboard()->pasteboardItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->stringForType(plat::PasteboardType::NoteGuid), a);
    EXPECT_EQ(items[1]->stringForType(plat::PasteboardType::NoteGuid), b);
    // The card for several notes takes its title from the first and shows the number of notes on
    // the second line.
    const auto card = VDLNoteDragSource::drag_image({stored_note(a), stored_note(b)}, false);
    EXPECT_EQ(card.title, QStringLiteral("A"));
    EXPECT_EQ(card.second_line, QStringLiteral("2 notes"));
    EXPECT_EQ(card.count, 2);
}

TEST_F(NoteDragTest, TheTextFormsOpenTheDocumentOnceAndAMissingFileFailsAsNoSuchFile) {
    const QString zguid = note(QStringLiteral("Once"), QStringLiteral("body"), 100);
    // The export source is fetched before any form is asked for, so the test can watch the same
    // object become loaded when the Markdown is made.
    auto info = VDLNoteDragSource::drag_info_for(*stored_note(zguid));
    const auto source = info->export_source();
    ASSERT_TRUE(source);
    (void)VDLNoteDragItem::property_list_for_type(*info, plat::PasteboardType::Markdown);
    EXPECT_TRUE(source->loaded);
    // The same pointer after the Markdown was made means a later form reuses the opened document.
    EXPECT_EQ(info->export_source(), source) << "kept for every later form";

    auto missing =
        std::make_shared<VDLNoteDragInfo>(QStringLiteral("X"), QStringLiteral("Gone"),
                                          QUrl::fromLocalFile(dir.filePath(QStringLiteral("none.kelpin"))));
    // With the document gone, Markdown comes back empty instead of failing, while the guid still
    // works because it needs no file.
    EXPECT_TRUE(VDLNoteDragItem::property_list_for_type(*missing, plat::PasteboardType::Markdown).isEmpty());
    EXPECT_EQ(VDLNoteDragItem::property_list_for_type(*missing, plat::PasteboardType::NoteGuid), "X");
    VDLNoteDragSource drag;
    std::optional<plat::Error> error;
    // The copy runs on write_queue and reports through the callback, which writes to a local
    // variable. Waiting for the queue makes the result ready to read and keeps the callback from
    // outliving that variable.
    drag.write_promise(missing, dir.filePath(QStringLiteral("out.kelpin")),
                       [&](std::optional<plat::Error> e) { error = e; });
    drag.write_queue.wait_until_all_operations_are_finished();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 4);
    // A failed copy must not leave an empty or partial file at the promised place.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out.kelpin"))));
}

TEST(NoteDragNames, PromisedFileNamesAreCleanAndFitTheFileSystem) {
    // Characters that file systems refuse are dropped, not replaced, so "1/2" becomes "12". Runs
    // of spaces and line breaks shrink to one space and the ends are trimmed. A title with nothing
    // left falls back to "Note".
    const struct {
        QString title;
        QString name;
    } cases[] = {
        {QStringLiteral("Trip: day 1/2"), QStringLiteral("Trip day 12.kelpin")},
        {QStringLiteral("  two \n  lines  "), QStringLiteral("two lines.kelpin")},
        {QStringLiteral("/:*?\"<>|"), QStringLiteral("Note.kelpin")},
        {QString(), QStringLiteral("Note.kelpin")},
    };
    for (const auto& c : cases) {
        VDLNoteDragInfo info(QStringLiteral("Z"), c.title, std::nullopt);
        EXPECT_EQ(VDLNoteDragSource::promise_file_name(&info), c.name) << c.title.toStdString();
    }
    // A missing info object gets the same fallback name as an empty title.
    EXPECT_EQ(VDLNoteDragSource::promise_file_name(nullptr), QStringLiteral("Note.kelpin"));

    // A long title of two-byte letters and emoji is cut between characters.
    VDLNoteDragInfo long_title(QStringLiteral("Z"),
                               QString(200, QChar(0xe9)) + QStringLiteral("\U0001F600").repeated(40),
                               std::nullopt);
    // The title alone takes 200 x 2 + 40 x 4 = 560 bytes in UTF-8, far over the usual limit of 255
    // for one file name. The extension needs 7 of those, which leaves room for at most 124 of the
    // two-byte letters.
    const QString name = VDLNoteDragSource::promise_file_name(&long_title);
    EXPECT_LE(name.toUtf8().size(), 255);
    EXPECT_TRUE(name.endsWith(QStringLiteral(".kelpin")));
    // 100 letters are 200 bytes, so this catches a cut that is much shorter than it has to be.
    EXPECT_TRUE(name.startsWith(QString(100, QChar(0xe9))));
    // Half of a surrogate pair can't be written as UTF-8 and would come back as a replacement
    // character, making the two strings differ.
    EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name) << "no half character";
}

} // namespace

TEST(NoteDragFolder, TheLaunchCleanRemovesEarlierDragsAndNeverFollowsALink) {
    // A home of its own: other test processes drag through the shared one.
    QTemporaryDir home;
    qputenv("LARKSPAN_HOME", QFile::encodeName(home.path()));
    // Removes the variable even when an assertion returns early. It is declared after the
    // temporary home, so it is destroyed first and the variable doesn't outlast the folder it
    // names.
    struct Unset {
        ~Unset() { qunsetenv("LARKSPAN_HOME"); }
    } unset;
    // Asked for after the variable is set, so that the folder belongs to this test's own home.
    const auto temporary = plat::Folders::temporary_directory();
    ASSERT_OK(temporary);
    const QString drag = QDir(temporary.value()).filePath(QStringLiteral("drag"));
    // A subfolder with a file in it, so the clean has to remove a whole tree and not just an empty
    // folder.
    ASSERT_TRUE(QDir().mkpath(drag + QStringLiteral("/earlier")));
    QFile left(drag + QStringLiteral("/earlier/Plan.kelpin"));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.close();
    QTemporaryDir outside;
    QFile kept(outside.filePath(QStringLiteral("keep.txt")));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    // A link to a folder outside the drag folder. A removal that walked through it would delete
    // keep.txt, so the clean has to take away the link itself.
    ASSERT_TRUE(QFile::link(outside.path(), drag + QStringLiteral("/link")));

    VDLNoteDragSource::clean_drag_folder();
    EXPECT_FALSE(QFileInfo::exists(drag));
    EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("keep.txt"))))
        << "the link was not followed";

    VDLNoteDragSource::clean_drag_folder(); // nothing there: nothing to do
    EXPECT_FALSE(QFileInfo::exists(drag));
}
