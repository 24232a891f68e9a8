// Importing a file as a new note: one note in the store, made through the
// action queue, whose document holds the file's text and which search finds.

#include "Vardelle/Store/VDLImportNoteDataOperation.h"

#include "Orvane/Core/Export/KLPTextbundleExporter.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "tests/Vardelle/Store/NoteFilesTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace vardelle_test;

// Points the shared search engine at a fresh index for each test, on top of the note fixture's
// store and folders. The shared engine is what the import writes to, so searches here must go
// through it as well.
class ImportNoteTest : public NoteFixture {
protected:
    void SetUp() override {
        NoteFixture::SetUp();
        ASSERT_TRUE(search_dir.isValid());
        VDLSearchEngine::shared().create_search_index(search_dir.path());
    }

    // Operations wait for work on the store's queues and the main queue, and nothing else runs
    // those here, so the loop drains both in turn while operations remain. Blocking on the action
    // queue instead would hang. The deadline turns a stuck operation into a failed check after 30
    // seconds.
    void settle() {
        VDLActionManager& manager = VDLActionManager::shared();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (manager.action_queue.operation_count() > 0 && std::chrono::steady_clock::now() < deadline) {
            queues->drain();
            plat::MainQueue::shared().pump();
            std::this_thread::yield();
        }
        // The last operation may have queued work just before the count fell to 0, so both queues
        // are emptied once more.
        queues->drain();
        plat::MainQueue::shared().pump();
        ASSERT_EQ(manager.action_queue.operation_count(), 0u);
    }

    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    struct Outcome {
        std::shared_ptr<VDLNote> note;
        std::optional<plat::Error> error;
        int calls = 0;
    };
    // The callback writes to a local, so settle() has to run before the return. Counting the calls
    // lets a test see a report that came twice or not at all.
    Outcome import(const QString& path) {
        Outcome outcome;
        VDLImportNoteDataOperation::import_paths(
            {path}, [&](std::shared_ptr<VDLNote> note, std::optional<plat::Error> error) {
                outcome.note = std::move(note);
                outcome.error = std::move(error);
                ++outcome.calls;
            });
        settle();
        return outcome;
    }

    QStringList search(const QString& text) {
        // The starting entry tells a callback that never ran from a search that found nothing,
        // which gives an empty list.
        QStringList found{QStringLiteral("not searched")};
        VDLSearchEngine::shared().search_into_index(
            text, [&](const QStringList& zguids, auto&) { found = zguids; });
        return found;
    }

    int note_count() { return int(stack->main_context().fetch_count(VDLNote::fetch_request()).value()); }

    QTemporaryDir search_dir;
    QTemporaryDir files;
};

} // namespace

TEST_F(ImportNoteTest, EachKindOfFileBecomesOneNewNoteFoundBySearch) {
    const QString bundle = files.filePath(QStringLiteral("Pack.textbundle"));
    plat::Error error;
    // Unlike the other cases, a text bundle is a folder with several files in it, so it is made by
    // the exporter and written through a file wrapper.
    ASSERT_TRUE(
        KLPTextbundleExporter::util_export_textbundle_data("# Bundle\nzebrabundle words", 0, {}, &error)
            ->write(bundle));
    struct Case {
        const char* name;
        QString path;
        QString word;
        QString title;
    };
    // Each word occurs in one file only, so a search hit can come from no other import. The titles
    // are the first line's text without its markup, so "# Heading" gives "Heading" and the HTML
    // heading gives "Page".
    const Case cases[] = {
        {"Markdown", write("a.md", "# Heading\nsome **zebramarkdown** text"), "zebramarkdown", "Heading"},
        {"HTML", write("b.html", "<h1>Page</h1><p>the <b>zebrahtml</b> text<script>x()</script></p>"),
         "zebrahtml", "Page"},
        {"RTF", write("c.rtf", "{\\rtf1\\ansi {\\b Letter}\\par the zebrartf text}"), "zebrartf", "Letter"},
        {"plain text", write("d.txt", "Plain\nthe zebratext text"), "zebratext", "Plain"},
        {"TextBundle", bundle, "zebrabundle", "Bundle"},
    };
    // A running count: the notes of earlier cases stay in the store, and every import must add
    // exactly one to it.
    int notes = note_count();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = import(c.path);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.error);
        ASSERT_TRUE(outcome.note);
        EXPECT_EQ(note_count(), ++notes) << "one new note";
        const QString zguid = outcome.note->zguid();
        EXPECT_TRUE(text_of(zguid).contains(c.word)) << text_of(zguid).toStdString();
        // Only the HTML file contains this script text; it must not end up in the note along with
        // the visible words.
        EXPECT_FALSE(text_of(zguid).contains(QStringLiteral("x()")));
        EXPECT_EQ(stored_note(zguid)->title(), c.title);
        EXPECT_EQ(label_names(zguid).contains(QStringLiteral("Notes")), true);
        // The index keeps its texts, zguids too, in lower case.
        EXPECT_EQ(search(c.word), QStringList{zguid.toLower()});
    }
}

TEST_F(ImportNoteTest, AFileThatCannotBeReadMakesNoNoteAndReportsWhy) {
    const int before = note_count();
    // This path was never written, so reading fails before there is any content to convert.
    const Outcome missing = import(files.filePath(QStringLiteral("gone.md")));
    EXPECT_EQ(missing.calls, 1);
    EXPECT_FALSE(missing.note);
    ASSERT_TRUE(missing.error);
    EXPECT_FALSE(missing.error->description.isEmpty());

    // Here the file can be read but its content is not RTF, which reaches a later way of failing
    // than the missing file does.
    const Outcome broken = import(write("bad.rtf", "not rtf at all"));
    EXPECT_FALSE(broken.note);
    EXPECT_TRUE(broken.error);
    EXPECT_EQ(note_count(), before);
    // A failed import must leave no files either, or the folder would hold a document that no note
    // refers to.
    EXPECT_TRUE(QDir(notes_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(ImportNoteTest, SeveralFilesMakeOneNoteEachAndTheirTagsAreTheNotesTags) {
    const QStringList paths{write("first.md", "# First\nends here #zebratag"),
                            write("second.txt", "Second\nstarts here")};
    // The callback runs once per file, and the reports are collected in the order they arrive. The
    // title checks below show that this is the order of the paths.
    std::vector<Outcome> outcomes;
    const int before = note_count();
    VDLImportNoteDataOperation::import_paths(
        paths, [&](std::shared_ptr<VDLNote> note, std::optional<plat::Error> error) {
            outcomes.push_back({std::move(note), std::move(error), 1});
        });
    settle();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(note_count(), before + 2);
    ASSERT_TRUE(outcomes[0].note && outcomes[1].note);
    EXPECT_EQ(stored_note(outcomes[0].note->zguid())->title(), QStringLiteral("First"));
    EXPECT_EQ(stored_note(outcomes[1].note->zguid())->title(), QStringLiteral("Second"));
    // The word "starts" occurs only in the second file, so finding it in the first note would mean
    // the two texts had been joined.
    EXPECT_FALSE(text_of(outcomes[0].note->zguid()).contains(QStringLiteral("starts")));
    // The tag is in the sidebar's lists at once, as a typed one is after a
    // save.
    EXPECT_TRUE(label_names(outcomes[0].note->zguid()).contains(QStringLiteral("zebratag")))
        << label_names(outcomes[0].note->zguid()).join(u',').toStdString();
    // The tag was written in the first file alone and must not spread to other notes of the same
    // import.
    EXPECT_FALSE(label_names(outcomes[1].note->zguid()).contains(QStringLiteral("zebratag")));
}
