/*
 * Tests how the store loads, changes and saves the sync state, with time and disk both under the
 * test's control. A change made through the store is saved by a delayed block on its I/O queue,
 * and that block calls Disk::write, which counts, refuses or holds the write. The clock moves only
 * when a test advances it, so a test makes a change, advances the time, lets the queue settle and
 * then counts the writes. Opening a store in an empty directory already makes one write, which is
 * why many counts start at 1.
 */
#include "Vardelle/Sync/VDLCloudStore.h"

#include "Platform/Foundation/Clock.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Shell/RecordingLogger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>

namespace cloud_store_test {

using plat::Error;
using plat::Result;

const QString kContainer = "iCloud.test.box";

// The fields not passed in keep their defaults, which is enough for the reset tests: they look at
// which records stay.
VDLCloudRecordMeta meta(const QString& name, const VDLCloudZoneRef& zone, VDLCloudScope scope) {
    VDLCloudRecordMeta meta;
    meta.record_name = name;
    meta.zone = zone;
    meta.scope = scope;
    return meta;
}

// Records every write and can refuse them or hold one until released.
struct Disk {
    // Runs on the store's I/O queue, or for flush_and_wait() while the test waits for it. The
    // steps are: wait if held, record the data, then refuse it or really write the file.
    Result<void> write(const QString& path, const QByteArray& data) {
        std::unique_lock lock(mutex);
        // The flag is cleared at once, so just one write is held. Waiting on cv gives up the
        // mutex, which lets the test call count(), last() and release() meanwhile.
        if (hold_next) {
            hold_next = false;
            held = true;
            cv.notify_all();
            cv.wait(lock, [&] { return !held; });
        }
        // Recorded before the refusal below, so count() counts attempts, not successes. The
        // back-off test depends on this.
        writes << data;
        if (failing)
            return Error("test", 28, "No space left on device");
        // What follows touches only the arguments, so the lock need not be kept during the file
        // access.
        lock.unlock();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return Error("test", 1, "write failed");
        return {};
    }
    int count() {
        std::lock_guard lock(mutex);
        return int(writes.size());
    }
    QByteArray last() {
        std::lock_guard lock(mutex);
        // With no writes yet the index is -1, for which value() returns an empty array instead of
        // failing.
        return writes.value(writes.size() - 1);
    }
    // Has no time limit: call it only once hold_next is set and a write is due, or the test hangs.
    void wait_until_held() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return held; });
    }
    // Lets the held write go on but does not wait for it; follow it with settle() before looking
    // at the results.
    void release() {
        std::lock_guard lock(mutex);
        held = false;
        cv.notify_all();
    }

    std::mutex mutex;
    std::condition_variable cv;
    QList<QByteArray> writes;
    // Tests set this and hold_next without the lock, so set them only while the I/O queue has no
    // write to run.
    bool failing = false;
    bool hold_next = false;
    bool held = false;
};

class CloudStoreTest : public ::testing::Test {
protected:
    CloudStoreTest() { QVRLogger::app_log().attach(&log); }
    // The log is a member of this fixture and the application's logger outlives it, so it has to
    // be detached before it is destroyed.
    ~CloudStoreTest() override { QVRLogger::app_log().attach(nullptr); }

    // Each call makes a new store on the same directory, so a second one loads what is on disk by
    // then. The writer captures this fixture, so a store must not write after the test has ended.
    std::shared_ptr<VDLCloudStore> open() {
        return VDLCloudStore::make(
            dir.path(), kContainer,
            [this](const QString& path, const QByteArray& data) { return disk.write(path, data); });
    }
    // Lets the I/O queue run everything it has been given.
    static void settle(const std::shared_ptr<VDLCloudStore>& store) {
        // The empty block serves as a marker: sync() returns once it has run, after the work
        // queued ahead of it. A delayed save whose time has not come is not waited for.
        store->io_queue()->sync([] {});
    }
    void advance(const std::shared_ptr<VDLCloudStore>& store, double seconds) {
        // The clock moves first, so that saves now due are on the queue before settle() waits for
        // it. Do not use this with a held write: settle() would never return.
        clock.advance_seconds(seconds);
        settle(store);
    }
    QString state_path() const { return dir.filePath(cloud_state_file_name(kContainer)); }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void put_file(const QByteArray& data) {
        QFile file(state_path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }

    // Declared before `scoped`, which refers to it, and so also destroyed after it. The time
    // starts at 1700000000, the number seen in the expected dates and file names below.
    plat::ManualClock clock;
    plat::ScopedClock scoped{clock};
    QTemporaryDir dir;
    Disk disk;
    vardelle_test::RecordingLogger log;
};

TEST_F(CloudStoreTest, TenChangesMakeOneWriteOneSecondLater) {
    auto store = open();
    settle(store);
    ASSERT_EQ(disk.count(), 1); // a new state is written at once
    for (int i = 0; i < 10; ++i)
        store->enqueue_pending(VDLCloudEntity::note, QString("N%1").arg(i), VDLCloudPendingKind::upsert);
    // The changes were all made at one instant. At 0.999 s nothing is written, and 0.001 s later
    // the full second is reached and one write carries all ten.
    advance(store, 0.999);
    EXPECT_EQ(disk.count(), 1);
    advance(store, 0.001);
    ASSERT_EQ(disk.count(), 2);
    const auto written = cloud_decode_state(disk.last());
    ASSERT_OK(written);
    EXPECT_EQ(written.value().pending.size(), 10);
    // No timer is left over from the other nine changes, and a saved state is not written again.
    advance(store, 10);
    EXPECT_EQ(disk.count(), 2);
}

TEST_F(CloudStoreTest, AChangeDuringAWriteMakesExactlyOneMore) {
    auto store = open();
    settle(store);
    store->mutate([](VDLCloudState& state) { state.last_error = "first"; });
    disk.hold_next = true;
    // Moves the clock directly instead of through advance(), whose settle() would wait for the
    // very write being held.
    clock.advance_seconds(1.0);
    disk.wait_until_held();
    // Must return although a write is under way. That write already has its data, so it still ends
    // with "first", and this change needs a save of its own a second later.
    store->mutate([](VDLCloudState& state) { state.last_error = "second"; });
    disk.release();
    settle(store);
    // The write at opening and the one that was held; the second change still waits for its delay.
    EXPECT_EQ(disk.count(), 2);
    EXPECT_TRUE(disk.last().contains("first"));
    advance(store, 1.0);
    EXPECT_EQ(disk.count(), 3);
    EXPECT_TRUE(disk.last().contains("second"));
    advance(store, 5.0);
    EXPECT_EQ(disk.count(), 3);
}

TEST_F(CloudStoreTest, AFailedWriteIsRetriedWithBackOff) {
    auto store = open();
    settle(store);
    disk.failing = true;
    store->mutate([](VDLCloudState& state) { state.last_error = "kept"; });
    advance(store, 1.0);
    EXPECT_EQ(disk.count(), 2);
    EXPECT_TRUE(log.lines().contains("E cloud store save No space left on device"));
    // The wait doubles with each failure: attempts come at 1 s, 3 s (after 2), 7 s (after 4) and
    // 15 s (after 8). The last one succeeds, so the count goes 2, 3, 4, 5 and then stays.
    advance(store, 1.999);
    EXPECT_EQ(disk.count(), 2);
    advance(store, 0.001); // 2 s after the failure
    EXPECT_EQ(disk.count(), 3);
    advance(store, 4.0); // then 4 s
    EXPECT_EQ(disk.count(), 4);
    disk.failing = false;
    advance(store, 8.0);
    EXPECT_EQ(disk.count(), 5);
    // The change made before the first failure is still in the state that finally gets written.
    EXPECT_TRUE(disk.last().contains("kept"));
    advance(store, 100);
    EXPECT_EQ(disk.count(), 5); // written: nothing more to do
}

TEST_F(CloudStoreTest, SynchronousFlushWritesAtOnceAndReportsFailure) {
    auto store = open();
    settle(store);
    store->mutate([](VDLCloudState& state) { state.last_error = "now"; });
    // The clock has not moved, so this write owes nothing to the one-second delay.
    ASSERT_OK(store->flush_and_wait());
    EXPECT_EQ(disk.count(), 2);
    EXPECT_TRUE(disk.last().contains("now"));
    // The delayed save queued by the change finds nothing left to write.
    advance(store, 1.0);
    EXPECT_EQ(disk.count(), 2);

    disk.failing = true;
    store->mutate([](VDLCloudState& state) { state.last_error = "lost?"; });
    const auto flushed = store->flush_and_wait();
    ASSERT_FALSE(flushed.ok());
    // The code set in Disk::write, so the disk's own error reaches the caller unchanged.
    EXPECT_EQ(flushed.error().code, 28);
}

TEST_F(CloudStoreTest, UnreadableFilesAreMovedAsideAndAFreshStateWritten) {
    const char* rows[] = {
        "not json", "[1]", R"({"pending":[{"kind":"maybe"}]})",
        R"({"notes":{"N":{"record_name":"N","zone":{"name":"Z","owner":"o"},"scope":"private","vclock":{}}}})"};
    for (const char* bad : rows) {
        // Also removes the file moved aside for the row before. The clock stands still here, so
        // each row gets the same name for it. The directory goes too and has to be made again.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        put_file(bad);
        log.clear();
        auto store = open();
        settle(store);
        // The suffix is the clock's time in whole seconds.
        const QString aside = dir.filePath("state-iCloud.test.box.corrupt-1700000000.json");
        QFile moved(aside);
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly)) << bad;
        // The unreadable bytes are kept as they were, and only the name changes, so nothing of the
        // user's file is lost.
        EXPECT_EQ(moved.readAll(), QByteArray(bad));
        EXPECT_EQ(store->snapshot().container_id, kContainer);
        EXPECT_TRUE(store->snapshot().pending.isEmpty());
        QFile fresh(state_path());
        ASSERT_TRUE(fresh.open(QIODevice::ReadOnly));
        EXPECT_TRUE(fresh.readAll().contains("\"container_id\":\"iCloud.test.box\"")) << bad;
        // One failure gives one line in the log, whichever way the file was unreadable.
        ASSERT_EQ(log.starting_with("E cloud store load ").size(), 1) << bad;
        EXPECT_TRUE(log.lines().first().endsWith(": starting from an empty state"));
    }
}

TEST_F(CloudStoreTest, AcceptedFilesAndOtherContainers) {
    // `written` tells whether opening alone must save. A file that names this container is left as
    // it is. One that names none keeps its contents and gets the name added, and one of another
    // container is replaced by an empty state, so its user is gone.
    struct Row {
        const char* name;
        QByteArray file;
        bool written;
        QString user; // the user kept from the file
    } rows[] = {
        {"this container", R"({"container_id":"iCloud.test.box","user_record_name":"_ada"})", false, "_ada"},
        {"no container named", R"({"user_record_name":"_ada"})", true, "_ada"},
        {"another container", R"({"container_id":"iCloud.other","user_record_name":"_ada"})", true, {}},
        {"no file", {}, true, {}},
    };
    for (const Row& row : rows) {
        QFile::remove(state_path());
        // Null is not the same as empty here: the "no file" row has a null array and leaves no
        // file, while an empty one would create an empty file, which is unreadable.
        if (!row.file.isNull())
            put_file(row.file);
        // The disk keeps its count across the rows, so each row looks at the difference.
        const int before = disk.count();
        log.clear();
        auto store = open();
        settle(store);
        EXPECT_EQ(disk.count() - before, row.written ? 1 : 0) << row.name;
        const VDLCloudState state = store->snapshot();
        EXPECT_EQ(state.container_id, kContainer) << row.name;
        EXPECT_EQ(state.user_record_name.value_or(QString()), row.user) << row.name;
        const bool warned =
            log.lines().contains("W cloud store: state of iCloud.other, now iCloud.test.box: starting again");
        EXPECT_EQ(warned, QByteArray(row.name) == "another container") << row.name;
    }
    // Without a directory there is no store at all, so callers of make() have to expect a null
    // pointer.
    EXPECT_EQ(VDLCloudStore::make(std::nullopt, kContainer), nullptr);
}

TEST_F(CloudStoreTest, PendingChangesKeepOnePerRecordLatestLast) {
    auto store = open();
    settle(store);
    store->enqueue_pending(VDLCloudEntity::note, "A", VDLCloudPendingKind::upsert);
    store->enqueue_pending(VDLCloudEntity::label, "A", VDLCloudPendingKind::upsert);
    // Index 0 is the note. The count of 3 shows below that queuing the note again replaces its
    // entry, since the new one starts at 0 attempts.
    store->mutate([](VDLCloudState& state) { state.pending[0].attempts = 3; });
    clock.advance_seconds(5);
    store->enqueue_pending(VDLCloudEntity::note, "A", VDLCloudPendingKind::delete_);
    // An entry is known by its entity and identifier together, so the label "A" stays when the
    // note "A" is queued again. The note moves to the end with its new kind and time, 1700000000 +
    // 5. These expected entries carry no stamp while the stored ones do, so the comparison leaves
    // `sequence` out.
    const QList<VDLCloudPendingChange> expected = {
        {VDLCloudEntity::label, "A", VDLCloudPendingKind::upsert, plat::Date(1700000000), 0},
        {VDLCloudEntity::note, "A", VDLCloudPendingKind::delete_, plat::Date(1700000005), 0},
    };
    EXPECT_EQ(store->snapshot().pending, expected);
    settle(store);
    const int before = disk.count();
    store->remove_pending(VDLCloudEntity::note, "nothing");
    advance(store, 1.0);
    EXPECT_EQ(disk.count(), before + 1); // a write even when nothing was removed
}

// Every change added to the list, however it was added, is stamped after
// all before it, within one clock tick too; loaded ones before any new one.
// The stamps stay in memory.
TEST_F(CloudStoreTest, PendingChangesAreStampedInTheOrderTheyCame) {
    put_file(R"({"pending":[{"entity":"note","identifier":"L","kind":"upsert",)"
             R"("queued_at":"2023-11-14T22:13:20Z","attempts":2}]})");
    auto store = open();
    // Looks the entry up afresh in each snapshot, because its place in the list changes. If it is
    // missing the test fails but goes on with 0, below any stamp given.
    const auto stamp = [&](VDLCloudEntity entity, const QString& id) {
        for (const VDLCloudPendingChange& c : store->snapshot().pending)
            if (c.entity == entity && c.identifier == id)
                return c.sequence;
        ADD_FAILURE() << "no pending change " << id.toStdString();
        return std::uint64_t(0);
    };
    const std::uint64_t loaded = stamp(VDLCloudEntity::note, "L");
    EXPECT_GT(loaded, 0u);
    store->enqueue_pending(VDLCloudEntity::note, "A", VDLCloudPendingKind::upsert);
    const std::uint64_t a = stamp(VDLCloudEntity::note, "A");
    // Appends to the list directly, without enqueue_pending(), so mutate() itself has to notice
    // and stamp the new entry. The clock has not moved, so queued_at could not tell the order.
    store->mutate([](VDLCloudState& state) {
        state.pending.append({VDLCloudEntity::label, "B", VDLCloudPendingKind::upsert, plat::Date::now(), 0});
    });
    const std::uint64_t b = stamp(VDLCloudEntity::label, "B");
    // A change counted as failed keeps its stamp; queued again, it is new.
    store->mutate([](VDLCloudState& state) { ++state.pending[1].attempts; });
    // The list is L, A, B at this point, so the index 1 used above is the note "A".
    EXPECT_EQ(stamp(VDLCloudEntity::note, "A"), a);
    store->enqueue_pending(VDLCloudEntity::note, "A", VDLCloudPendingKind::upsert);
    const std::uint64_t again = stamp(VDLCloudEntity::note, "A");
    EXPECT_LT(loaded, a);
    EXPECT_LT(a, b);
    EXPECT_LT(b, again);
    EXPECT_EQ(store->last_stamp(), again);
    store->remove_pending(VDLCloudEntity::note, "A");
    // If the number went back on removal, a later change could get the stamp of one already dealt
    // with.
    EXPECT_EQ(store->last_stamp(), again) << "a stamp is never given twice";
    ASSERT_OK(store->flush_and_wait());
    EXPECT_FALSE(disk.last().contains("sequence")) << disk.last().toStdString();
}

TEST_F(CloudStoreTest, ResettingTheServerStateKeepsSharedRecords) {
    auto store = open();
    // Each zone goes with its own scope below: the private records must be forgotten and the
    // shared ones kept.
    const VDLCloudZoneRef priv{"Notes", "me"}, shared{"Shared", "_bob"};
    store->mutate([&](VDLCloudState& state) {
        state.private_zone_created = state.private_subscription_created = state.shared_subscription_created =
            true;
        state.private_zone_token = QByteArray("p");
        state.shared_database_token = QByteArray("s");
        state.initial_upload_done = true;
        state.user_record_name = "_ada";
        state.notes["P"] = meta("P", priv, VDLCloudScope::private_db);
        state.notes["S"] = meta("S", shared, VDLCloudScope::shared_db);
        state.labels["t"] = meta("label:t", priv, VDLCloudScope::private_db);
        state.refetch["p"] = {"P2", priv, VDLCloudScope::private_db, 1};
        state.refetch["s"] = {"S2", shared, VDLCloudScope::shared_db, 1};
        state.tombstones["T"] = plat::Date(5);
    });
    store->enqueue_pending(VDLCloudEntity::note, "P", VDLCloudPendingKind::upsert);
    store->reset_server_state();
    const VDLCloudState state = store->snapshot();
    // Only the private side is forgotten, with its zone, token and subscription. Pending changes
    // go as well, while tombstones and the user stay.
    EXPECT_FALSE(state.private_zone_created || state.private_subscription_created ||
                 state.initial_upload_done);
    EXPECT_TRUE(state.shared_subscription_created);
    EXPECT_FALSE(state.private_zone_token);
    EXPECT_EQ(state.shared_database_token, QByteArray("s"));
    EXPECT_EQ(state.notes.size(), 1u);
    EXPECT_TRUE(state.notes.count("S"));
    EXPECT_TRUE(state.labels.empty());
    EXPECT_EQ(state.refetch.size(), 1u);
    EXPECT_TRUE(state.refetch.count("s"));
    EXPECT_TRUE(state.pending.isEmpty());
    EXPECT_EQ(state.tombstones.size(), 1u);
    EXPECT_EQ(state.user_record_name, QString("_ada"));

    store->reset_for_account(QString("_bea"));
    // Built from an empty state, so a field left over from the old account, such as the tombstone
    // or the shared token, makes the comparison fail.
    VDLCloudState expected;
    expected.container_id = kContainer;
    expected.user_record_name = "_bea";
    EXPECT_EQ(store->snapshot(), expected);

    // Leaving an account lists its shared notes for deletion, after those
    // still listed; a later reset keeps the list.
    store->mutate([&](VDLCloudState& state) {
        state.old_shares_to_delete = {"S"};
        state.notes["S2"] = meta("S2", shared, VDLCloudScope::shared_db);
        state.notes["P"] = meta("P", priv, VDLCloudScope::private_db);
    });
    // "S" was listed already and "S2" is added from the shared notes; the private "P" is not
    // listed. The same list is returned and kept in the state, so the deletion can be taken up
    // again later.
    EXPECT_EQ(store->leave_account("_cy"), (QStringList{"S", "S2"}));
    expected.user_record_name = "_cy";
    expected.old_shares_to_delete = {"S", "S2"};
    EXPECT_EQ(store->snapshot(), expected);
    store->reset_for_account(QString("_cy"));
    // The list outlives a reset for the same account; otherwise notes still waiting for deletion
    // would be forgotten.
    EXPECT_EQ(store->snapshot(), expected);
}

} // namespace cloud_store_test
