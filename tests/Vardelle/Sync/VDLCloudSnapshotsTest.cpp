/*
 * Checks three stages of syncing: store objects become plain snapshots, changes reach a delegate,
 * and snapshots become cloud records that can be read back. A snapshot's signature joins its
 * synced fields into one text, so two states can be compared by comparing strings; the label
 * record tests rely on this after a round trip. The tracker tests commit real transactions and
 * drain the queues before they look at what the delegate recorded. The record tests need no store:
 * they use hand-made snapshots, a document file in a temporary folder and a clock that stands
 * still.
 */
#include "Vardelle/Sync/VDLCloudSnapshots.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Text/AttributeValues.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Sync/VDLCloudChangeTracker.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudRecords.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"
#include "Vardelle/Sync/VDLCloudVClock.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/LabelTestSupport.h"
#include "tests/Vardelle/Sync/SyncTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace cloud_snapshots_test {

using vardelle_test::LabelFixture;

// Separates the fields of a signature. Empty fields keep their separator, so a value cannot slide
// into its neighbour's place unnoticed.
const QChar US(0x1F);
const QString kGuid = "0A1B2C3D-0000-4000-8000-00000000ABCD";

class CloudSnapshotsTest : public LabelFixture {
protected:
    // A note made in one saved transaction, read back on the main context.
    // The note as the main context reads it; found by the zguid it was
    // stamped with, or as the one without zguid when `fill` removed it.
    std::shared_ptr<VDLNote> note_where(const std::function<void(plat::Transaction&, VDLNote&)>& fill) {
        // Taken before `fill` runs, because `fill` may clear the zguid and the stamp would then be
        // lost.
        QString stamped;
        in_transaction([&](plat::Transaction& t) {
            auto note = make_note(t, 0, {});
            stamped = note->zguid();
            fill(t, *note);
        });
        auto notes =
            plat::objects_as<VDLNote>(stack->main_context().fetch_all(VDLNote::fetch_request()).value_or({}));
        // The stamped note is looked for among all notes before the fallback is tried. A test may
        // call this twice: the second note, stripped of its zguid, matches nothing here and is
        // found by the next loop, while the first note is passed over in both.
        for (const auto& note : notes)
            if (note->zguid() == stamped)
                return note;
        for (const auto& note : notes)
            if (note->zguid().isEmpty())
                return note;
        return nullptr;
    }
    // An empty `unique` is allowed and leaves the label without a unique name, which is how the
    // tests reach the fallback to the plain name.
    static std::shared_ptr<VDLLabel> tag(plat::Transaction& t, const QString& name, const QString& unique) {
        auto label = make_label(t, label_type::generic, name);
        label->set_unique_name(unique);
        return label;
    }
};

TEST_F(CloudSnapshotsTest, NoteSnapshotReadsFlagsTagsColourAndSharedLabel) {
    auto note = note_where([](plat::Transaction& t, VDLNote& n) {
        n.set_title("Plan");
        n.set_is_star(2);   // greater than 0: true
        n.set_is_trash(-1); // negative: false
        n.set_to_delete(1);
        auto self = std::static_pointer_cast<VDLNote>(n.shared_from_this());
        tag(t, "Work", QString())->add_note(self); // no unique name: its name lower-cased
        tag(t, "a-b", "a-b")->add_note(self);
        tag(t, QString(), QString())->add_note(self); // neither: left out
        auto color = std::static_pointer_cast<VDLColor>(make_label(t, label_type::color, "Red"));
        color->set_code("red");
        color->add_note(self);
        make_label(t, label_type::shared, "Shared with me")->add_note(self);
    });
    auto snapshot = VDLCloudNoteSnapshot::make(*note);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->title, "Plan");
    EXPECT_EQ(snapshot->snippet, "");
    EXPECT_TRUE(snapshot->is_star);
    EXPECT_FALSE(snapshot->is_trash);
    EXPECT_TRUE(snapshot->to_delete);
    // "a-b" was added after "Work" yet comes first: the order is by key and not by when a tag was
    // added. The colour and shared labels are not among the tags; they end up in color_code and
    // in_shared_label.
    EXPECT_EQ(snapshot->labels, QStringList({"a-b", "work"}));
    EXPECT_EQ(snapshot->color_code, QString("red"));
    EXPECT_TRUE(snapshot->in_shared_label);
    // The order is title, snippet, star, trash, delete, colour, then the tags joined by commas.
    // The empty snippet shows as two separators in a row, and the star value 2 is signed as 1.
    EXPECT_EQ(snapshot->signature(),
              "Plan" + QString(US) + US + "1" + US + "0" + US + "1" + US + "red" + US + "a-b,work");

    // Without a zguid there is no key to sync the note under, so make gives nothing.
    auto nameless = note_where([](plat::Transaction&, VDLNote& n) { n.set_zguid(QString()); });
    EXPECT_FALSE(VDLCloudNoteSnapshot::make(*nameless));
}

TEST(CloudSignatureTest, TheDocumentedExamplesSignExactly) {
    VDLCloudNoteSnapshot plan;
    plan.zguid = kGuid;
    plan.title = "Plan";
    plan.snippet = "Buy milk";
    plan.is_star = true;
    plan.labels = {"home", "work"};
    // The literals are split after each separator on purpose. A hex escape takes in every hex
    // digit that follows, so "\x1FBuy" would swallow the B and "\x1F0" the 0. The two adjacent
    // separators near the end enclose the missing colour.
    EXPECT_EQ(plan.signature(), QString("Plan\x1F"
                                        "Buy milk\x1F"
                                        "1\x1F"
                                        "0\x1F"
                                        "0\x1F\x1F"
                                        "home,work"));
    // Star, trash, delete and colour drop out, leaving title, snippet and tags. A change to one of
    // those four therefore does not alter the shared signature.
    EXPECT_EQ(plan.shared_signature(), QString("Plan\x1F"
                                               "Buy milk\x1F"
                                               "home,work"));

    // Dates and the shared label are not signed.
    VDLCloudNoteSnapshot other = plan;
    other.date = plat::Date(1);
    other.update_date = plat::Date(2);
    other.in_shared_label = true;
    EXPECT_EQ(other.signature(), plan.signature());
    // No tags: the signature ends with the separator.
    other.labels.clear();
    EXPECT_TRUE(other.signature().endsWith(US));

    // Signed are the name, the three numbers and the three optional texts. With all three texts
    // unset, the result ends in three separators: one closes the last number and the other two
    // stand between empty texts.
    VDLCloudLabelSnapshot label{"work", "Work", 0, -1, 0, std::nullopt, false, std::nullopt, std::nullopt};
    EXPECT_EQ(label.signature(), QString("Work\x1F"
                                         "0\x1F"
                                         "-1\x1F"
                                         "0\x1F\x1F\x1F"));
    VDLCloudLabelSnapshot renamed_key = label;
    // The key and is_color identify the label rather than describe its state, so changing both
    // leaves the signature equal.
    renamed_key.unique_name = "other";
    renamed_key.is_color = true;
    EXPECT_EQ(renamed_key.signature(), label.signature());
}

TEST_F(CloudSnapshotsTest, NoteTagsAreSortedByCodePoint) {
    auto note = note_where([](plat::Transaction& t, VDLNote& n) {
        auto self = std::static_pointer_cast<VDLNote>(n.shared_from_this());
        // The four-byte character lies above U+FFFF, so a QString holds it as a surrogate pair
        // starting between 0xD800 and 0xDBFF. Comparing 16-bit units would put it before the
        // three-byte one, whose lead byte EF means 0xF000 or higher; comparing code points puts it
        // last. "B2" precedes "b" because case is not folded.
        for (const QString& name : {QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("\xEF\xBC\xA1"),
                                    QString("b"), QString("B2")})
            tag(t, name, name)->add_note(self);
    });
    auto snapshot = VDLCloudNoteSnapshot::make(*note);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->labels, QStringList({"B2", "b", QString::fromUtf8("\xEF\xBC\xA1"),
                                             QString::fromUtf8("\xF0\x9F\x98\x80")}));
}

TEST_F(CloudSnapshotsTest, LabelSnapshotsOfTagsAndColoursOnly) {
    in_transaction([&](plat::Transaction& t) {
        // Name and unique name fill in for each other: "Ideas" without a unique name gets the key
        // "ideas" and keeps its spelling, and the next label, having only a unique name, shows
        // "lonely" as its name.
        tag(t, "Ideas", QString());
        tag(t, QString(), "lonely");
        auto color = std::static_pointer_cast<VDLColor>(make_label(t, label_type::color, "Blue"));
        color->set_code("blue");
        color->set_order(-1);
        make_label(t, label_type::shared, "Shared");
        make_label(t, label_type::trash, "Trash");
    });
    QMap<QString, VDLCloudLabelSnapshot> made;
    int none = 0;
    // Keyed by unique name, so the checks below do not depend on the order in which the store
    // returns labels.
    for (const auto& label : stored_labels()) {
        if (auto s = VDLCloudLabelSnapshot::make(*label))
            made.insert(s->unique_name, *s);
        else
            ++none;
    }
    EXPECT_EQ(none, 2); // shared and trash
    ASSERT_TRUE(made.contains("ideas"));
    EXPECT_EQ(made["ideas"].name, "Ideas");
    EXPECT_FALSE(made["ideas"].is_color);
    ASSERT_TRUE(made.contains("lonely"));
    EXPECT_EQ(made["lonely"].name, "lonely");
    ASSERT_TRUE(made.contains("blue"));
    EXPECT_TRUE(made["blue"].is_color);
    EXPECT_EQ(made["blue"].code, QString("blue"));
    EXPECT_EQ(made["blue"].order, -1);
    // The separators on both sides make this match a whole field, not the tail of some longer
    // text.
    EXPECT_TRUE(made["blue"].signature().contains(QString(US) + "-1" + US));
}

// The tracker on a real store: commits of saved and background transactions
// reach the delegate through the monitors, document writes through the
// notification.
class CloudChangeTrackerTest : public CloudSnapshotsTest {
protected:
    void SetUp() override {
        // The base fixture goes first, because the tracker is built on the stack that comes from
        // it.
        CloudSnapshotsTest::SetUp();
        tracker = VDLCloudChangeTracker::make(config, stack);
        // The fixture holds the owning pointer; resetting it is how a test leaves the tracker
        // without a delegate.
        tracker->delegate = delegate;
    }
    // A transaction run the way background work runs: queued, then drained.
    void in_background(const std::function<void(plat::Transaction&)>& body) {
        // perform only queues the body; drain runs it together with the work it leads to. Bodies
        // may therefore capture a test's locals by reference: they have run by the time this
        // returns, and the delegate's calls can be read straight away.
        stack->perform(
            [body](plat::Transaction& t) -> plat::Result<void> {
                body(t);
                return {};
            },
            [] {}, [](const plat::Error&) { ADD_FAILURE(); });
        queues->drain();
    }
    void post_write(const QString& path) {
        // The notification carries only a file address, so the tracker has to work out the note
        // from the path. The pump lets the main queue deliver what the post led to.
        plat::NotificationCenter::shared().post(
            VDLDocumentDidWriteNotification,
            plat::Value(std::make_shared<plat::UrlObject>(QUrl::fromLocalFile(path))));
        plat::MainQueue::shared().pump();
    }

    QTemporaryDir home;
    // Built from `home`, which must be declared above it so that the folder exists first and is
    // removed last.
    std::shared_ptr<VDLCloudConfig> config = sync_test::make_config(home);
    std::shared_ptr<sync_test::RecordingDelegate> delegate = std::make_shared<sync_test::RecordingDelegate>();
    std::shared_ptr<VDLCloudChangeTracker> tracker;
};

TEST_F(CloudChangeTrackerTest, StoreCommitsBecomeDelegateCalls) {
    tracker->start();
    tracker->start(); // one pair of monitors: every change is reported once
    QString zguid;
    in_background([&](plat::Transaction& t) {
        auto note = make_note(t, 0, {});
        // Set in the same transaction that makes the note, so the commit is told as one call with
        // the final title, not as one for the creation and another for the title.
        note->set_title("First");
        zguid = note->zguid();
        auto nameless = make_note(t, 0, {});
        nameless->set_zguid(QString()); // never reported
        make_label(t, label_type::generic, "Home");
        make_label(t, label_type::shared, "Shared"); // another kind: never reported
    });
    QStringList calls = delegate->take();
    // Sorted because the order between the note's call and the label's is not part of what is
    // checked.
    calls.sort();
    EXPECT_EQ(calls, QStringList({"label_changed home", "note_changed " + zguid + " First"}));

    in_background([&](plat::Transaction& t) {
        auto notes = t.fetch_all(VDLNote::fetch_request());
        for (const auto& n : plat::objects_as<VDLNote>(notes.value_or({})))
            if (n->zguid() == zguid)
                n->set_title("Second");
    });
    // One call only: take had emptied the record, and neither the untouched label nor the note
    // without zguid is mentioned.
    EXPECT_EQ(delegate->take(), QStringList({"note_changed " + zguid + " Second"}));

    // Two notes and two labels go, yet two calls are expected. A deleted object is still told by
    // its key, and those that were never reported while they existed stay silent when deleted.
    in_background([&](plat::Transaction& t) {
        for (const auto& object : t.fetch_all(VDLNote::fetch_request()).value_or({}))
            t.delete_object(object);
        for (const auto& object : t.fetch_all(VDLLabel::fetch_request()).value_or({}))
            t.delete_object(object);
    });
    calls = delegate->take();
    calls.sort();
    EXPECT_EQ(calls, QStringList({"label_deleted home", "note_deleted " + zguid}));

    tracker->stop();
    // Stopping twice has to be as harmless as starting twice; the commit that follows must leave
    // no trace.
    tracker->stop();
    in_background([&](plat::Transaction& t) { make_note(t, 0, {}); });
    EXPECT_EQ(delegate->take(), QStringList());
}

TEST_F(CloudChangeTrackerTest, DocumentWritesInsideTheNotesFolderOnly) {
    tracker->start();
    const QString notes = config->settings().app_note_path;
    // The path comes from the config, so the file lies where the note's document belongs: a folder
    // named by the guid with a file of the same name inside.
    post_write(*config->note_file_path(kGuid));
    EXPECT_EQ(delegate->take(), QStringList({"content " + kGuid}));
    post_write(notes + "/" + kGuid + "/other.kelpin");                         // file and folder differ
    post_write(home.filePath("elsewhere/" + kGuid + "/" + kGuid + ".kelpin")); // outside
    EXPECT_EQ(delegate->take(), QStringList());
    // Without a delegate, and after stop, nothing is told.
    delegate.reset();
    // Nothing can be asserted here, as the recorder is gone; the check is that both posts get
    // through without a crash.
    post_write(*config->note_file_path(kGuid));
    tracker->stop();
    post_write(*config->note_file_path(kGuid));
}

TEST_F(CloudChangeTrackerTest, ReadAllSnapshotsEveryNoteAndSyncedLabel) {
    in_transaction([&](plat::Transaction& t) {
        // The 1 passed to make_note is what puts the note in the trash; the other tests pass 0. A
        // trashed note is still read, with its flag set, so that the trashing itself can be
        // synced.
        make_note(t, 1, {})->set_title("In the Trash");
        make_note(t, 0, {})->set_zguid(QString());
        // Given neither unique name nor code, and expected under the key "red". The label of kind
        // `all` below is not synced and must be missing from the result.
        make_label(t, label_type::color, "Red");
        make_label(t, label_type::all, "Notes");
    });
    std::optional<VDLCloudLocalSnapshots> read;
    // Tells a callback that never came from one that came with nothing; the optional alone would
    // look the same in both cases.
    bool called = false;
    // The tracker has not been started: reading everything does not need the monitors. The
    // callback runs during the drain, while the locals it refers to still exist.
    tracker->read_all([&](std::optional<VDLCloudLocalSnapshots> r) {
        called = true;
        read = std::move(r);
    });
    queues->drain();
    ASSERT_TRUE(called);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->notes.size(), 1);
    EXPECT_EQ(read->notes[0].title, "In the Trash");
    EXPECT_TRUE(read->notes[0].is_trash);
    ASSERT_EQ(read->labels.size(), 1);
    EXPECT_EQ(read->labels[0].unique_name, "red");
}

// Records built for upload read back through the readers.
class CloudRecordWriterTest : public ::testing::Test {
protected:
    // A note record carries its document as a file, so one has to be on disk before anything is
    // built. The file object closes at the end of SetUp, which writes out its contents before a
    // test copies them.
    void SetUp() override {
        const QString path = *config->note_file_path(kGuid);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("note body");
    }
    // Has a value for each field that the round trip compares, with two different dates, so that
    // mixing up the note's date and its update date would show.
    static VDLCloudNoteSnapshot plan() {
        VDLCloudNoteSnapshot s;
        s.zguid = kGuid;
        s.title = "Plan";
        s.snippet = "Buy milk";
        s.date = plat::Date(1'000);
        s.update_date = plat::Date(2'000);
        s.is_star = true;
        s.labels = {"home", "work"};
        return s;
    }

    // Stands still at this value, so a date taken at the moment of building can be compared
    // exactly. It is declared before the scope that installs it and is thus destroyed after it.
    plat::ManualClock clock{1'800'000'000.0};
    plat::ScopedClock scoped{clock};
    QTemporaryDir home;
    std::shared_ptr<VDLCloudConfig> config = sync_test::make_config(home);
    const plat::CloudZoneID zone{"Notes"};
};

TEST_F(CloudRecordWriterTest, NoteRecordsRoundTripPrivateAndShared) {
    const VDLCloudVClock clock_in{{"X", 2}, {"Y", 1}};
    // No saved meta means a new record in the zone passed. The last argument tells whether the
    // zone is another user's, which decides the fields that are written.
    auto built = cloud_note_record(*config, plan(), nullptr, zone, clock_in, false);
    ASSERT_OK(built);
    const plat::CloudRecord record = built.value();
    EXPECT_EQ(record.record_id, (plat::CloudRecordID{kGuid, zone}));
    EXPECT_EQ(record.get<QByteArray>("vclock"), QByteArray(R"({"X":2,"Y":1})"));
    EXPECT_EQ(record.get<QString>("color"), QString("")); // written empty, read as an empty code
    EXPECT_EQ(record.get<QStringList>("labels"), QStringList({"home", "work"}));
    const auto staged = record.get<plat::CloudAsset>("document");
    ASSERT_TRUE(staged);
    // The record points to a staged copy in the asset directory and not to the note's own file, so
    // the document can be written to while an upload is pending.
    EXPECT_TRUE(QFileInfo(staged->file_path).fileName().startsWith(kGuid + "-"));
    EXPECT_EQ(QFileInfo(staged->file_path).path(), *config->asset_directory());

    auto note = VDLCloudRemoteNote::read(record);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->guid, kGuid);
    EXPECT_EQ(note->title, "Plan");
    EXPECT_EQ(note->snippet, "Buy milk");
    EXPECT_EQ(note->date, plat::Date(1'000));
    EXPECT_TRUE(note->is_star);
    EXPECT_FALSE(note->is_trash);
    // An empty text, not an unset value: the colour was unset in the snapshot and comes back as
    // "". Signatures are unaffected, since unset and empty both sign as nothing.
    EXPECT_EQ(note->color_code, QString(""));
    EXPECT_EQ(note->labels, QStringList({"home", "work"}));
    EXPECT_EQ(note->modified, plat::Date(2'000));
    // Device id and name are not in the snapshot; the builder adds them from the config.
    EXPECT_EQ(note->device_id, config->device_guid());
    EXPECT_EQ(note->device_name, "Device A");
    EXPECT_EQ(note->vclock, clock_in);
    EXPECT_EQ(note->asset_path, staged->file_path);

    // Another user's zone: star, trash and colour stay as the owner wrote them.
    VDLCloudNoteSnapshot untagged = plan();
    untagged.labels.clear();
    // With no date in the snapshot the builder falls back to the current time, here the value of
    // the fixture's clock.
    untagged.date.reset();
    auto shared = cloud_note_record(*config, untagged, nullptr, zone, {}, true);
    ASSERT_OK(shared);
    for (const char* key : {"is_star", "is_trash", "color", "labels"})
        EXPECT_FALSE(shared.value().fields.contains(key)) << key;
    EXPECT_EQ(shared.value().get<plat::Date>("date"), plat::Date(1'800'000'000.0)); // the moment of building
    EXPECT_EQ(shared.value().get<QByteArray>("vclock"), QByteArray("{}"));
    // Every build stages a copy of its own.
    EXPECT_NE(shared.value().get<plat::CloudAsset>("document")->file_path, staged->file_path);
}

TEST_F(CloudRecordWriterTest, SavedSystemFieldsMakeAnUpdate) {
    // Owner and change tag differ from anything passed to the builder, so finding them in the
    // result proves that they came from the saved fields. The change tag is what lets a server see
    // that an update was based on an older version.
    plat::CloudRecord server("Note", plat::CloudRecordID{kGuid, plat::CloudZoneID{"Notes", "owner-b"}});
    server.system.change_tag = "tag-7";
    VDLCloudRecordMeta meta;
    meta.record_name = kGuid;
    meta.system_fields = plat::cloud_encode_system_fields(server);
    auto built = cloud_note_record(*config, plan(), &meta, zone, {}, true);
    ASSERT_OK(built);
    EXPECT_EQ(built.value().record_id.zone.owner, "owner-b"); // the server's zone, not the one passed
    EXPECT_EQ(built.value().system.change_tag, "tag-7");
    // Unreadable fields: a new record in the zone passed.
    meta.system_fields = QByteArray("garbage");
    built = cloud_note_record(*config, plan(), &meta, zone, {}, false);
    ASSERT_OK(built);
    EXPECT_EQ(built.value().record_id.zone, zone);
    // Without system fields the record counts as new, so bytes that cannot be decoded cost the
    // link to the server's version but do not make the build fail.
    EXPECT_FALSE(built.value().has_system_fields());
}

TEST_F(CloudRecordWriterTest, NoteWithoutFileOrStagingFolderIsMissingFile) {
    VDLCloudNoteSnapshot absent = plan();
    // SetUp wrote a document for kGuid only, so this note has a snapshot but no file.
    absent.zguid = "0A1B2C3D-0000-4000-8000-000000000000";
    auto built = cloud_note_record(*config, absent, nullptr, zone, {}, false);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().domain, VDLCloudSyncErrorDomain);
    EXPECT_EQ(built.error().code, int(cloud_sync_error::missing_file));

    // A file where the staging folder should be: nothing can be staged.
    VDLCloudSettings settings = config->settings();
    // Only the temp path differs from the working config. The note's file is still found, which
    // leaves staging as the sole cause of the error, and it is reported with the same code as a
    // missing document.
    settings.app_custom_temp_path = home.filePath("blocked");
    QFile blocker(home.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const VDLCloudConfig blocked(settings);
    built = cloud_note_record(blocked, plan(), nullptr, zone, {}, false);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().code, int(cloud_sync_error::missing_file));
}

TEST_F(CloudRecordWriterTest, LabelRecordsRoundTripWithEqualSignatures) {
    const VDLCloudLabelSnapshot bare{"work", "Work",       0,           3, 1, std::nullopt,
                                     false,  std::nullopt, std::nullopt};
    const plat::CloudRecord record = cloud_label_record(*config, bare, nullptr, zone);
    // The prefix keeps label records apart from note records, which are named by the bare guid and
    // may lie in the same zone.
    EXPECT_EQ(record.record_id.name, "label:work");
    // Unset texts are written as empty ones. Reading back therefore cannot always tell unset from
    // empty, and the signatures agree only because both sign alike.
    EXPECT_EQ(record.get<QString>("image_name"), QString(""));
    EXPECT_EQ(record.get<QString>("code"), QString(""));
    EXPECT_FALSE(record.fields.contains("vclock"));
    auto label = VDLCloudRemoteLabel::read(record);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->image_name, std::nullopt); // an empty image name reads as none
    EXPECT_EQ(label->code, QString(""));        // code and colour stay empty texts
    EXPECT_EQ(label->color, QString(""));
    EXPECT_EQ(label->signature(), bare.signature());

    // The counterpart with every optional text filled and a negative order, so a field that was
    // dropped or swapped on the way would change the signature.
    const VDLCloudLabelSnapshot color{
        "#color#_red", "Red", 1, -2, 0, QString("dot"), true, QString("red"), QString("#ff0000")};
    label = VDLCloudRemoteLabel::read(cloud_label_record(*config, color, nullptr, zone));
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->is_color);
    EXPECT_EQ(label->order, -2);
    EXPECT_EQ(label->signature(), color.signature());
}

} // namespace cloud_snapshots_test
