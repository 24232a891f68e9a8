/*
 * Follows a note through the main window's editor pane: typed or changed, saved after a pause of
 * one second, then described by its record, the search index, its tags and its list picture. Many
 * tests compare the editor, the file and the store with one another, since each can be ahead of
 * the others for a while. Clock and queues are moved by hand, so a test can look between a change
 * and its save. Faults are made with a file size limit, folder permissions or a small mounted file
 * system, and the text that could not be saved is then traced to where it was kept.
 */
#include "Vardelle/MainWindow/QVRDetailViewController.h"

#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Objects/KLPSuggestionObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Vardelle/MainWindow/VDLNoteRecovery.h"
#include "tests/Support/FileSizeLimit.h"

#include "EditorPaneTestSupport.h"
#include "tests/Support/ResultAssertions.h"

#include <QBuffer>
#include <QFileDevice>
#include <QImage>
#include <QImageReader>

#include <sys/mount.h>
#include <unistd.h>

namespace {

using namespace pane_test;

// A small file system mounted over a folder, for the faults that stop the
// superuser too: a full disk and a read-only folder. Mounting needs the
// right to (the test machines run as root); without it nothing is mounted.
class NotesMount {
public:
    // The mount covers whatever the folder held before, so notes meant to feel the faults are made
    // after it. The size of 1 MiB keeps filling it quick.
    explicit NotesMount(const QString& folder) : m_path(QFile::encodeName(folder)) {
        m_mounted =
            ::mount("tmpfs", m_path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") == 0;
    }
    ~NotesMount() {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    NotesMount(const NotesMount&) = delete;
    NotesMount& operator=(const NotesMount&) = delete;

    bool mounted() const { return m_mounted; }
    bool set_read_only(bool read_only) {
        // A remount replaces the flags instead of adding to them, so nosuid and nodev are given
        // again each time. The kernel refuses to go read-only while a file there is open for
        // writing.
        return ::mount("tmpfs", m_path.constData(), "tmpfs",
                       MS_REMOUNT | MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0),
                       "size=1m,mode=0700") == 0;
    }
    // Takes every free byte; true when the file system is full.
    bool fill() {
        QFile filler(QString::fromLocal8Bit(m_path) + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'f');
        // Each block is flushed, because QFile buffers and a write into its buffer succeeds on a
        // full disk too. At most 1048576 / 4096 = 256 blocks fit, fewer by what the notes already
        // take.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        return true;
    }
    void empty() { QFile::remove(QString::fromLocal8Bit(m_path) + QStringLiteral("/filler")); }

private:
    QByteArray m_path;
    bool m_mounted = false;
};

class QVRDetailViewControllerTest : public EditorPaneTest {
protected:
    // Sorted, so that two lists taken at different times can be compared. A failed fetch is
    // reported as a test failure and gives an empty list.
    QStringList all_zguids() {
        QStringList zguids;
        auto found = stack->main_context().fetch_all(VDLNote::fetch_request());
        EXPECT_OK(found);
        if (found)
            for (const auto& note : plat::objects_as<VDLNote>(found.value()))
                zguids << note->zguid();
        zguids.sort();
        return zguids;
    }

    // The names of the note's tag labels in the store, sorted.
    QStringList stored_tags(const QString& zguid) {
        QStringList names;
        for (const auto& label : VDLNoteUtility::note_tag_labels(*stored_note(zguid)))
            names << label->name();
        names.sort();
        return names;
    }

    // The note's record as the list shows it.
    std::pair<QString, QString> listed(const QString& zguid) {
        // Title and snippet are the two texts a save derives from the note, so comparing the pair
        // shows whether a record was updated.
        const auto note = stored_note(zguid);
        return {note->title(), note->snippet()};
    }
};

TEST_F(QVRDetailViewControllerTest, OneSaveASecondAfterTheLastChange) {
    const QString a = note_with(QStringLiteral("Plan"));
    const QString other = note_with(QStringLiteral("other"));
    select(a);
    vardelle_test::DocumentWrites writes;
    // The words come at 0, 0.5 and 1.0 seconds and the loop ends at 1.5. A pause counted from the
    // first change would have saved at 1.0; counted from the last one, the save is due at 2.0,
    // which the next advance reaches.
    for (const QString& word : {QStringLiteral(" x"), QStringLiteral(" y"), QStringLiteral(" z")}) {
        type_at_end(word);
        advance(0.5);
    }
    EXPECT_TRUE(writes.paths.isEmpty()) << "each change pushes the save back";
    advance(0.5);
    EXPECT_EQ(writes.paths.size(), 1);
    EXPECT_EQ(text_of(a), "Plan x y z");
    EXPECT_FALSE(pane()->document_has_unsaved_changes());

    // Nothing edited: leaving the note writes nothing and changes no record.
    const auto before = stored_note(a)->date();
    select(other);
    EXPECT_EQ(writes.paths.size(), 1);
    EXPECT_EQ(stored_note(a)->date(), before);
}

// Changes that are not typing (a click on a checkbox, its undo, a colour
// chosen for the note) take the same road: saved a second after the last
// change, with the record and the index following.
TEST_F(QVRDetailViewControllerTest, ChangesBesideTypingAreSavedLikeTyping) {
    const QString a = note_with(QStringLiteral("Shopping"));
    select(a);
    type_at_end(QStringLiteral("\n- milk"));
    advance(1.0);
    // The line break after the 8 letters of "Shopping" is at index 8, so the checkbox is the
    // character at 9.
    const plat::Index box_at = editor_text().indexOf(u'\n') + 1;
    const auto box = view()
                         .textStorage()
                         ->attribute(plat::AttributeKey::Attachment, box_at)
                         .to_object_as<KLPCheckboxTextAttachment>();
    ASSERT_TRUE(box) << "typed \"- \" makes a checkbox";
    ASSERT_FALSE(pane()->document_has_unsaved_changes());
    // Reads the file through a second document, not the editor's own state. A note that does not
    // open or has no checkbox there gives nullopt, which equals neither true nor false and so
    // fails the check.
    const auto saved_box = [&]() -> std::optional<bool> {
        const auto document = open_document(a);
        const auto storage = document ? document->document_controller()->doc_text_storage() : nullptr;
        const auto saved = storage ? storage->attribute(plat::AttributeKey::Attachment, box_at)
                                         .to_object_as<KLPCheckboxTextAttachment>()
                                   : nullptr;
        return saved ? std::optional<bool>(saved->check_status()) : std::nullopt;
    };
    const auto colour = KLPColorsHelper::util_color_objects().at(2);

    struct Change {
        const char* name;
        std::function<void()> make;
        std::function<void()> check;
    };
    // The order matters: the undo needs the click before it, and the redo needs the undo. Each row
    // leaves the note saved, which is where the next one starts.
    const std::vector<Change> changes = {
        {"click on the checkbox", [&] { click_character(box_at); },
         [&] { EXPECT_EQ(saved_box(), std::optional<bool>(true)); }},
        {"undo of the click", [&] { view().undoManager()->undo(); },
         [&] { EXPECT_EQ(saved_box(), std::optional<bool>(false)); }},
        {"redo of the click", [&] { view().undoManager()->redo(); },
         [&] { EXPECT_EQ(saved_box(), std::optional<bool>(true)); }},
        {"colour chosen in the editor", [&] { pane()->document_controller()->doc_preference_color(colour); },
         [&] { EXPECT_EQ(open_document(a)->document_controller()->doc_color_code(), colour->code()); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // Made anew in each row, so it holds only the writes of that row's change.
        vardelle_test::DocumentWrites writes;
        change.make();
        plat::MainQueue::shared().pump();
        EXPECT_TRUE(pane()->document_has_unsaved_changes());
        advance(0.5);
        EXPECT_TRUE(writes.paths.isEmpty()) << "saved after the pause, as typing is";
        // Together 1.1 seconds, a little past the pause of one second.
        advance(0.6);
        EXPECT_EQ(writes.paths, QStringList{document_of(a)});
        EXPECT_FALSE(pane()->document_has_unsaved_changes());
        change.check();
    }
}

// A save that cannot be written keeps everything the user has, and nothing
// that describes the note claims a text that is not on disk.
TEST_F(QVRDetailViewControllerTest, AFailedSaveKeepsTheTypingAndUpdatesNothing) {
    // Large enough for the store's files and small enough for one paste to go past it.
    static constexpr rlim_t kLimit = 160 * 1024;
    // A fault lasts either until end() is called or for as long as the object returned by begin()
    // lives. Each row uses one of the two ways: the folder row returns a null pointer, and the
    // disk row has an empty end().
    struct Fault {
        const char* name;
        std::function<std::unique_ptr<FileSizeLimit>(const QString& folder)> begin;
        std::function<void(const QString& folder)> end;
    };
    const auto read_only = [](const QString& folder) {
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        return std::unique_ptr<FileSizeLimit>();
    };
    const auto writable = [](const QString& folder) {
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    const std::vector<Fault> faults = {
        {"read-only note folder", read_only, writable},
        // Small files (the store, its journal) still grow: only the note's
        // large file hits the limit, so the store could take a record update.
        {"disk full", [](const QString&) { return std::make_unique<FileSizeLimit>(kLimit); },
         [](const QString&) {}},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        if (std::string(fault.name) == "read-only note folder" && ::geteuid() == 0)
            continue; // permissions do not stop the superuser; the disk-full row covers it
        alerts.clear();
        const QString a = note_with(QStringLiteral("Budget\nrent"));
        select(a);
        const QByteArray good = file_bytes(document_of(a));
        const auto record = listed(a);
        {
            std::unique_ptr<FileSizeLimit> limit = fault.begin(folder_of(a));
            type_at_end(QStringLiteral("\nsavings "));
            // 163840 / 40 + 100 gives 4196 lines of about 40 characters, which takes the text past
            // the limit.
            view().insertText(QStringLiteral("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\n")
                                  .repeated(kLimit / 40 + 100)); // a paste
            advance(1.0);
            ASSERT_TRUE(pane()->save_notice());
            EXPECT_FALSE(pane()->save_notice()->isHidden());
            EXPECT_TRUE(pane()->save_notice()->stringValue().contains(QStringLiteral("1 attempt")));
            // Another change is needed for the second attempt: it starts a new pause, at whose end
            // the save is tried again.
            type_at_end(QStringLiteral(" more"));
            advance(1.0);
            EXPECT_TRUE(pane()->save_notice()->stringValue().contains(QStringLiteral("2 attempts")))
                << "every failed attempt shows";
            // Both ways of ending a fault are used for every row; resetting a null pointer does
            // nothing.
            limit.reset();
            fault.end(folder_of(a));
        }
        EXPECT_EQ(file_bytes(document_of(a)), good) << "the file keeps what it had";
        // The paste ended with a line break, so the words typed after it begin the last line.
        EXPECT_TRUE(editor_text().endsWith(QStringLiteral("\n more"))) << "the typing stays in the editor";
        EXPECT_TRUE(pane()->document_has_unsaved_changes());
        EXPECT_EQ(listed(a), record) << "the record does not claim the unsaved text";
        EXPECT_TRUE(indexed(QStringLiteral("savings")).isEmpty()) << "nor does the index";
        EXPECT_EQ(alerts.size(), 1) << "told once, not at every pause";

        // With the fault gone, the next pause saves all of it and the rest follows.
        type_at_end(QStringLiteral("!"));
        // The fault ending does not save by itself here; the typed character starts the pause that
        // leads to the save.
        advance(1.0);
        EXPECT_TRUE(text_of(a).endsWith(QStringLiteral("\n more!")));
        // The first line is the title, and the snippet joins the following lines with spaces:
        // "rent" and "savings" become "rent savings".
        EXPECT_TRUE(stored_note(a)->snippet().startsWith(QStringLiteral("rent savings")));
        EXPECT_EQ(indexed(QStringLiteral("savings")), QStringList{a});
        EXPECT_FALSE(pane()->document_has_unsaved_changes());
        EXPECT_TRUE(pane()->save_notice()->isHidden()) << "saved: the notice goes";
    }
}

// Text that cannot be written when its note closes or the program quits is
// kept in a copy beside the notes, which the next start offers back.
TEST_F(QVRDetailViewControllerTest, UnsavedTextIsKeptWhenTheNoteClosesOrTheProgramQuitsAndOfferedBack) {
    struct Fault {
        const char* name;
        std::function<bool(NotesMount&)> begin;
        std::function<void(NotesMount&)> end;
        // Leaving the note and quitting are two different ways out of the editor, and the text
        // must survive both. Each is paired with one of the faults.
        bool quit; // the program quits with the note open, else another note is selected
        QString word;
    };
    const std::vector<Fault> faults = {
        {"read-only notes folder", [](NotesMount& m) { return m.set_read_only(true); },
         [](NotesMount& m) { m.set_read_only(false); }, false, QStringLiteral("savings")},
        {"full disk", [](NotesMount& m) { return m.fill(); }, [](NotesMount& m) { m.empty(); }, true,
         QStringLiteral("pension")},
    };
    // Mounted before any note is made, so the notes' files lie inside it. The recovery folder is a
    // neighbour of the notes folder and stays outside, which is why a copy can still be written
    // while the notes folder takes nothing.
    NotesMount mount(notes_folder);
    if (!mount.mounted())
        GTEST_SKIP() << "a small file system cannot be mounted here; the file-size row of the next test runs";
    // The handler refers to this variable, so changing it later changes the answer to the alerts
    // that follow: the first button restores a copy, the second discards it.
    int answer = plat::ModalResponse::FirstButton;
    plat::Alert::setModalHandler([&](const plat::Alert& alert) {
        alerts << alert.messageText();
        return answer;
    });
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        alerts.clear();
        const QString a = note_with(QStringLiteral("Budget\nrent"));
        const QString b = note_with(QStringLiteral("Other"));
        select(a);
        const QByteArray good = file_bytes(document_of(a));
        ASSERT_TRUE(fault.begin(mount));
        type_at_end(u'\n' + fault.word);
        advance(1.0);
        type_at_end(QStringLiteral(" more"));
        advance(1.0);
        // Two pauses ended with the fault in force, so two saves failed; yet they raised only one
        // of the two alerts counted below.
        EXPECT_EQ(pane()->failed_saves(), 2);
        EXPECT_TRUE(editor_text().endsWith(fault.word + QStringLiteral(" more")));
        if (fault.quit)
            QVRDetailViewController::settle_all_before_quit();
        else
            select(b);
        // The fault ends only after the note was left, so the copy checked below was made while
        // the note's own file could not be written.
        fault.end(mount);
        EXPECT_EQ(file_bytes(document_of(a)), good) << "the note's file keeps what it had";
        EXPECT_EQ(alerts.size(), 2) << "the failure, then where the text went: "
                                    << alerts.join(" / ").toStdString();

        const QList<VDLNoteRecovery::Copy> copies = VDLNoteRecovery::copies();
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(copies.front().zguid, a);
        EXPECT_EQ(copies.front().title, QStringLiteral("Budget"));
        EXPECT_TRUE(copies.front().path.startsWith(dir.filePath(QStringLiteral("Recovery"))));
        EXPECT_TRUE(copies.front().reason.isEmpty() == false);

        // The next start: the copy comes back as a note of its own.
        const QStringList before = all_zguids();
        // Plays the next start, with the handler answering that the copy is to be restored.
        VDLNoteRecovery::offer_copies();
        settle();
        EXPECT_TRUE(VDLNoteRecovery::copies().isEmpty()) << "a restored copy goes";
        // What is left after taking away the notes known before is the restored one. It has a new
        // zguid, so the original note is not overwritten by its copy.
        QStringList added = all_zguids();
        for (const QString& zguid : before)
            added.removeAll(zguid);
        ASSERT_EQ(added.size(), 1);
        EXPECT_TRUE(text_of(added.front()).endsWith(u'\n' + fault.word + QStringLiteral(" more")));
        EXPECT_EQ(indexed(fault.word), added) << "and is found by its text";
        // Puts the editor away before the next row makes its own notes; in the quitting row the
        // old note is still open.
        container->close_current_pane();
    }

    // Discarding takes the copy away and makes no note.
    const QString c = note_with(QStringLiteral("Scratch"));
    select(c);
    ASSERT_TRUE(mount.set_read_only(true));
    type_at_end(QStringLiteral(" pad"));
    // No pause has passed since the typing, so quitting has to deal with text whose save was never
    // tried.
    QVRDetailViewController::settle_all_before_quit();
    mount.set_read_only(false);
    ASSERT_EQ(VDLNoteRecovery::copies().size(), 1);
    const QStringList before = all_zguids();
    answer = plat::ModalResponse::SecondButton;
    VDLNoteRecovery::offer_copies();
    settle();
    EXPECT_TRUE(VDLNoteRecovery::copies().isEmpty());
    EXPECT_EQ(all_zguids(), before);
}

// Without room even for a copy, the text stays in memory: the note opened
// again shows it, and it is saved once it can be.
TEST_F(QVRDetailViewControllerTest, TextThatCanBeNeitherSavedNorCopiedComesBackWithItsNote) {
    const QString a = note_with(QStringLiteral("Keep"));
    const QString b = note_with(QStringLiteral("Other"));
    select(a);
    const QByteArray good = file_bytes(document_of(a));
    const QString title = stored_note(a)->title();
    // The limit holds for each file the process writes, so the 2000 letters pasted below fit
    // neither into the note nor into a recovery copy.
    auto limit = std::make_unique<FileSizeLimit>(1024);
    type_at_end(QStringLiteral(" "));
    view().insertText(QString(2000, u'q'));
    // Leaving the note is what tries the save, then the copy, and at last holds the text in
    // memory.
    select(b);
    EXPECT_EQ(file_bytes(document_of(a)), good);
    EXPECT_EQ(stored_note(a)->title(), title);
    EXPECT_EQ(alerts.size(), 2) << "the failure, then that the text is only in memory";
    EXPECT_TRUE(VDLNoteRecovery::copies().isEmpty());
    EXPECT_EQ(VDLNoteRecovery::held_count(), 1u);

    // The held text goes back into an editor, which owns it from then on: the count below falls to
    // 0 and the note is unsaved again. The limit is still in force, so the words cannot have come
    // from the file.
    select(a);
    EXPECT_TRUE(editor_text().endsWith(QString(2000, u'q'))) << "the note comes back with its unsaved text";
    EXPECT_TRUE(pane()->document_has_unsaved_changes());
    EXPECT_EQ(VDLNoteRecovery::held_count(), 0u);

    limit.reset();
    type_at_end(QStringLiteral("!"));
    // From here on the text is saved like any other change, one pause after the last key.
    advance(1.0);
    EXPECT_TRUE(text_of(a).endsWith(QString(2000, u'q') + u'!'));
    EXPECT_FALSE(pane()->document_has_unsaved_changes());
}

// The list picture after a save comes from what the editor holds, and is
// drawn again only when its source changed or it went missing.
TEST_F(QVRDetailViewControllerTest, TheListPictureIsDrawnFromTheEditorOnlyWhenItsSourceChanges) {
    const QString a = note_with(QStringLiteral("Pictures"));
    {
        QImage picture(800, 400, QImage::Format_ARGB32);
        picture.fill(Qt::darkCyan);
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        picture.save(&png, "PNG");
        // The image is put into the file before the note is selected, so the pane opens a note
        // that has a picture but no list picture yet.
        auto document = open_document(a);
        plat::MutableAttributedString text(QStringLiteral("Pictures\n"));
        text.appendAttributedString(
            plat::AttributedString::attributedStringWithAttachment(std::make_shared<KLPImageTextAttachment>(
                plat::FileWrapper::regular_file(png.data(), "picture.png"))));
        const auto& controller = document->document_controller();
        controller->doc_assign_text_storage(std::make_shared<plat::TextStorage>(text));
        controller->rebuild_datasets(controller->doc_text_storage());
        plat::Error error;
        ASSERT_TRUE(document->saveDocument(&error)) << error.description.toStdString();
    }
    QStringList changed;
    // Collects the zguid of each note whose list picture is announced as changed; the counts below
    // thus tell drawing from leaving alone.
    const auto token = plat::NotificationCenter::shared().add_observer(
        VDLNoteThumbChanged, [&](const plat::Notification& n) { changed << n.object.to_string(); });
    const QString thumb = QDir(folder_of(a)).filePath(QStringLiteral("thumb.png"));
    select(a);

    type_at_end(QStringLiteral(" one"));
    advance(1.0);
    EXPECT_EQ(changed, QStringList{a});
    // 800 by 400 comes out as 200 by 100, a quarter of each side.
    EXPECT_EQ(QImageReader(thumb).size(), QSize(200, 100)) << "the first image, scaled down";
    const QByteArray drawn = file_bytes(thumb);

    type_at_end(QStringLiteral(" two"));
    advance(1.0);
    EXPECT_EQ(text_of(a).count(QStringLiteral("two")), 1) << "saved";
    EXPECT_EQ(changed.size(), 1) << "the same image: the picture is not drawn again";
    EXPECT_EQ(file_bytes(thumb), drawn);

    // The image in the note is still the same, so only a look at the file itself can tell that the
    // picture must be drawn again.
    ASSERT_TRUE(QFile::remove(thumb));
    type_at_end(QStringLiteral(" three"));
    advance(1.0);
    EXPECT_EQ(changed.size(), 2) << "a missing picture is drawn again";
    EXPECT_TRUE(QFileInfo::exists(thumb));

    // The image goes: so does the picture.
    view().setSelectedRange({0, editor_text().size()});
    type(QStringLiteral("Words"));
    advance(1.0);
    // Taking the picture away is announced like drawing one, so that the list does not go on
    // showing it.
    EXPECT_EQ(changed.size(), 3);
    EXPECT_FALSE(QFileInfo::exists(thumb));
    type_at_end(QStringLiteral(" more"));
    advance(1.0);
    EXPECT_EQ(changed.size(), 3) << "nothing to remove, nothing announced";
    // The observer refers to a local list, so it must be gone before the test returns.
    plat::NotificationCenter::shared().remove_observer(token);
}

TEST_F(QVRDetailViewControllerTest, ARemoteApplyOfTheShownNoteSavesItsEditsFirst) {
    const QString a = note_with(QStringLiteral("Shared"));
    select(a);
    type_at_end(QStringLiteral(" local"));
    // The notification carries the zguid of the note about to be overwritten; the pane has to
    // compare it with its own.
    plat::NotificationCenter::shared().post(VDLCloudWillApplyRemoteNoteNotification,
                                            plat::Value(note_with(QStringLiteral("unrelated"))));
    EXPECT_EQ(text_of(a), "Shared") << "another note's apply changes nothing here";
    // Neither the clock nor the queues move after this, so the file can hold the typing only if
    // the observer saved it during the post. A remote version written next would otherwise meet an
    // editor with unsaved text.
    plat::NotificationCenter::shared().post(VDLCloudWillApplyRemoteNoteNotification, plat::Value(a));
    EXPECT_EQ(text_of(a), "Shared local") << "saved before the post returned";
}

// Another writer's version of the note reaches this editor, whether or not
// the same store change also names a new editor.
TEST_F(QVRDetailViewControllerTest, AnotherWritersVersionIsReloadedUnsavedTypingIsKept) {
    const QString a = note_with(QStringLiteral("Version one"));
    select(a);
    // Plays another writer: the file first, then the note's record, naming a different editor and
    // the last-edit id found in the file. The order matters, because the record's change is what
    // sends the pane to the file, and the new text must be there by then.
    auto write_elsewhere = [&](const QString& text) {
        write_tagged_text(a, text);
        const auto other = open_document(a);
        auto op = std::make_shared<VDLCRUDNoteDataOperation>();
        op->crud_typex = crud_type::updatex;
        op->note_zguid = a;
        op->note_title = text;
        op->editor = QStringLiteral("another editor");
        op->doc_last_edit_guid = other->document_controller()->doc_preference()->last_edited_guid();
        VDLActionManager::shared().action_queue.add_operation(op);
        settle();
    };
    // The id before the other writer starts; the record must still have it after that writer's
    // file was saved, and change only with the operation.
    const QString recorded = stored_note(a)->doc_last_edit_guid();
    write_tagged_text(a, QStringLiteral("Version two"));
    {
        // write_tagged_text keeps the last-edit id; a real editor changes it.
        auto other = open_document(a);
        other->document_controller()->document_update_last_edit();
        plat::Error error;
        ASSERT_TRUE(other->saveDocument(&error));
    }
    settle();
    EXPECT_EQ(stored_note(a)->doc_last_edit_guid(), recorded)
        << "another document's save is not taken for this pane's: its record stays the writer's to update";
    // The file already has the new text and a new last-edit id. This call writes the same text
    // again, keeps the id, and adds the change of the record that the pane answers to.
    write_elsewhere(QStringLiteral("Version two"));
    EXPECT_EQ(editor_text(), "Version two");
    EXPECT_FALSE(pane()->document_has_unsaved_changes());

    type_at_end(QStringLiteral(" mine"));
    {
        auto other = open_document(a);
        other->document_controller()->doc_assign_text_storage(
            std::make_shared<plat::TextStorage>(QStringLiteral("Version three")));
        other->document_controller()->document_update_last_edit();
        plat::Error error;
        ASSERT_TRUE(other->saveDocument(&error));
    }
    // The same change as before, but now the pane has typing that was not saved, so it keeps its
    // own text instead of reloading.
    write_elsewhere(QStringLiteral("Version three"));
    EXPECT_EQ(editor_text(), "Version two mine") << "typing not yet saved is never thrown away";
}

TEST_F(QVRDetailViewControllerTest, TagsSuggestedClickedAndColourChosenReachTheStore) {
    in_transaction([](plat::Transaction& t) {
        make_label(t, label_type::generic, QStringLiteral("Work"));
        make_label(t, label_type::generic, QStringLiteral("homework"));
    });
    queues->drain();
    const QString a = note_with(QStringLiteral("Tagged #work"));
    select(a);
    const auto suggestions = pane()->alternative_suggestion_objects(QStringLiteral("#wo"));
    ASSERT_TRUE(suggestions);
    QStringList names;
    for (const auto& suggestion : *suggestions)
        names << suggestion->tag->name();
    EXPECT_TRUE(names.contains(QStringLiteral("#work")) && names.contains(QStringLiteral("#homework")))
        << names.join(u' ').toStdString() << ": matches anywhere in the name, not only at its start";
    for (const QString& name : names)
        EXPECT_TRUE(name.contains(QStringLiteral("wo")));
    // The sign alone names no tag yet, so there is nothing to suggest.
    EXPECT_FALSE(pane()->alternative_suggestion_objects(QStringLiteral("#")));

    // Case, the sign and the space at the end do not count: this finds the label stored as "Work".
    pane()->content_tag_clicked(QStringLiteral("#WORK "));
    ASSERT_TRUE(state->my_selected_label());
    EXPECT_EQ(state->my_selected_label()->name(), "Work");

    // A tag the store does not have yet: the note's tags are stored, then
    // the label is selected at a retry.
    write_tagged_text(a, QStringLiteral("Tagged #fresh"));
    // Closing the pane first makes the selection read the file that was just rewritten.
    container->close_current_pane();
    select(a);
    pane()->content_tag_clicked(QStringLiteral("#fresh"));
    settle();
    advance(QVRDetailViewController::tag_retry_seconds);
    ASSERT_TRUE(state->my_selected_label());
    EXPECT_EQ(state->my_selected_label()->name(), "fresh");

    app_log().clear();
    // The note does not contain this tag, so no write will bring its label and each retry finds
    // nothing.
    pane()->content_tag_clicked(QStringLiteral("#never"));
    // Runs one step more than there are attempts, so that the last attempt is over and its outcome
    // logged.
    for (int i = 0; i <= QVRDetailViewController::tag_retry_attempts; ++i)
        advance(QVRDetailViewController::tag_retry_seconds);
    // The first "never" is the label's name, the second belongs to the message.
    EXPECT_TRUE(app_log().lines().contains(QStringLiteral("W tag click: label never never appeared")));
}

// Each note opened refreshes its tags in the store. A note whose stored
// tags are the document's needs no write; one whose file gained a tag does,
// and so does a change back while the write of another is on its way: the
// store must end with the document's last tags, not the ones in between.
TEST_F(QVRDetailViewControllerTest, OpeningANoteWritesItsTagsOnlyWhenTheStoreDiffers) {
    const QString a = note_with(QStringLiteral("Tagged #work #home"));
    // Opens the note in a new pane, after the work of the one before has finished. It runs the
    // main queue but does not settle the store afterwards, so that a caller can still see in the
    // pane's queue whether a write of tags is waiting.
    const auto open = [&] {
        container->close_current_pane();
        settle();
        state->set_selected_notes({stored_note(a)}, change_event_type::user);
        plat::MainQueue::shared().pump();
        ASSERT_TRUE(pane());
    };
    open();
    EXPECT_EQ(pane()->detail_queue().operation_count(), 1) << "the file's tags are not stored yet";
    settle();
    EXPECT_EQ(stored_tags(a), (QStringList{"home", "work"}));

    open();
    EXPECT_EQ(pane()->detail_queue().operation_count(), 0) << "the same tags again: no write";
    settle();
    EXPECT_EQ(stored_tags(a), (QStringList{"home", "work"}));

    // Changes the file without touching the stored tags: one tag goes and one comes, so the store
    // has to lose "home" as well as gain "travel".
    write_tagged_text(a, QStringLiteral("Tagged #work #travel"));
    open();
    settle();
    EXPECT_EQ(stored_tags(a), (QStringList{"travel", "work"}));

    // The roll that brings the note in has to end before the editor is given the focus and typed
    // into.
    advance(VDLRollDetailViewController::roll_seconds);
    focus_editor();
    type_at_end(QStringLiteral(" #extra "));
    ASSERT_GT(pane()->detail_queue().operation_count(), 0) << "a write of the new tag is on its way";
    ASSERT_EQ(stored_tags(a), (QStringList{"travel", "work"})) << "and has not landed";
    // The 8 characters are the space, the sign, the five letters and the space after them. One
    // space replaces them, so the document has its former two tags again.
    view().setSelectedRange({editor_text().indexOf(QStringLiteral(" #extra")), 8});
    type(QStringLiteral(" "));
    ASSERT_EQ(editor_text(), QStringLiteral("Tagged #work #travel "));
    settle();
    // The store still held these two tags when the change back was made. A comparison with the
    // store alone would have found nothing to write, and the waiting write would then have landed
    // last and left "extra" behind.
    EXPECT_EQ(stored_tags(a), (QStringList{"travel", "work"}));
}

} // namespace
