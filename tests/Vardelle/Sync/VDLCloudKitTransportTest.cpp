/*
 * Runs VDLCloudKitTransport against an in-memory cloud server and checks what its completions
 * report, which staged files it leaves in the incoming folder and what it logs. The fixture moves
 * the app's home to a temporary folder, records the app log and creates one zone. Helpers turn
 * completion-style calls into blocking ones, so a test saves records through the transport,
 * fetches them back and compares. Failures come from the server object (injected errors, dropped
 * completions, failed asset deliveries) or from advancing a manual clock. The error helper tests
 * at the end need neither server nor fixture.
 */
#include "Vardelle/Sync/VDLCloudKitTransport.h"

#include "Platform/Cloud/MemoryCloudServer.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Hash.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/Uuid.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"
#include "tests/Support/PrivateMounts.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Shell/RecordingLogger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

namespace {

using namespace plat;
using vardelle_test::RecordingLogger;

// SetUp creates this zone and note() puts its records there, so a save finds an existing zone.
const CloudZoneID kNotes{QStringLiteral("Notes"), cloud_current_user_owner};

// The 30 seconds are real time, whatever a ScopedClock says. On a time-out there is no T to
// return, so the whole test program is aborted after the failure is recorded.
template <class T> T await(std::future<T> future) {
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the completion never came";
        std::abort();
    }
    return future.get();
}

// Calls `start(completion)` and waits for the completion's value; a second
// call of the completion fails the test (a promise is set once).
template <class T, class Start> T call(Start start) {
    // A promise can only be moved, while a completion may have to be copied. Sharing it makes the
    // lambda copyable and keeps the promise alive for a completion that arrives after this
    // function has returned.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    start([promise](T value) { promise->set_value(std::move(value)); });
    return await(std::move(future));
}

// Two paths with the same inode number on one file system are hard links to the same file. 0
// stands for a failed stat, so two missing paths would compare equal; check that the files exist
// as well.
ino_t inode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Returns the path so that the call can be used inline, or an empty string when opening or writing
// fails. The file is closed as `f` goes out of scope, so the bytes are written out before the
// caller uses the path.
QString write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

// GoogleTest builds a new fixture for each test, so server, folders and recorded log lines are not
// carried over from one test to the next.
class TransportTest : public ::testing::Test {
protected:
    // The environment is changed before the reload so that the shared defaults are read again with
    // the temporary home in place. A fatal failure in here keeps the test body from running.
    void SetUp() override {
        qputenv("LARKSPAN_HOME", home.path().toUtf8());
        UserDefaults::standard().reload();
        QVRLogger::app_log().attach(&log);
        QDir().mkpath(incoming);
        ASSERT_EQ(call<std::optional<CloudError>>([&](auto done) { transport->create_zone(kNotes, done); }),
                  std::nullopt);
    }
    // The app log is shared by the whole process, while `log` dies with the fixture. Without the
    // detach, later log lines would go to a destroyed recorder.
    void TearDown() override {
        QVRLogger::app_log().attach(nullptr);
        qunsetenv("LARKSPAN_HOME");
        UserDefaults::standard().reload();
    }

    // Builds a fresh record on each call, one that knows nothing of a copy already on the server;
    // saving the same name again is therefore a conflict. With an empty `document` the asset field
    // is left out. The asset file is named after the record, so a second note of the same name
    // overwrites the first one's file.
    CloudRecord note(const QString& name, const QString& document = {}) {
        CloudRecord r(QStringLiteral("Note"), CloudRecordID{name, kNotes});
        r.set("title", CloudValue(name));
        if (!document.isEmpty())
            r.set(VDLCloudDocumentField,
                  CloudValue(CloudAsset{write_file(files.filePath(name), document.toUtf8()), 0}));
        return r;
    }
    // Capturing by reference is fine here because call() does not return before the completion has
    // come. By default the save is not atomic, so one record's failure leaves the others to be
    // saved.
    VDLCloudModifyResult save(QList<CloudRecord> records, QList<CloudRecordID> deletes = {},
                              bool atomic = false) {
        return call<VDLCloudModifyResult>([&](auto done) {
            transport->modify_records(CloudScope::private_db, records, deletes, atomic, done);
        });
    }
    // A zone without a token is read from its beginning. Passing the token from an earlier result
    // gives what has changed since then.
    CloudResult<VDLCloudZoneChanges> fetch(QMap<CloudZoneID, std::optional<CloudChangeToken>> tokens = {
                                               {kNotes, std::nullopt}}) {
        return call<CloudResult<VDLCloudZoneChanges>>(
            [&](auto done) { transport->fetch_zone_changes(CloudScope::private_db, tokens, done); });
    }
    QStringList incoming_files() const { return QDir(incoming).entryList(QDir::Files); }

    // The order of these members matters: `incoming` is built from `home`, `client` from `server`,
    // and `transport` from `client`. Destruction runs backwards, so the fixture lets go of the
    // transport before the server and the folders.
    QTemporaryDir home, files;
    RecordingLogger log;
    QString incoming = home.filePath("CloudAssets/Incoming");
    std::shared_ptr<MemoryCloudServer> server = MemoryCloudServer::make();
    std::shared_ptr<MemoryCloudClient> client = server->connect("user-ada");
    std::shared_ptr<VDLCloudKitTransport> transport =
        std::make_shared<VDLCloudKitTransport>(CloudContainer::make("com.larkspan.test", client),
                                               [this] { return std::optional<QString>(incoming); });
};

// Covers the cases in which cloud_stage_asset has nothing to stage. They count as normal: the
// result is empty and no error is logged.
TEST_F(TransportTest, StagingGivesNothingWithoutADocumentFileOrFolder) {
    const QString existing = write_file(files.filePath("doc"), "bytes");
    struct Row {
        const char* name;
        std::optional<CloudValue> document;
        bool folder;
    };
    // Each row breaks one condition. The text row names a file that exists on Unix systems, so
    // code that took a plain string for an asset path would be caught. The last row has a real
    // source file, so that only the absent folder can stop it.
    const Row rows[] = {
        {"no document field", std::nullopt, true},
        {"document field is text", CloudValue(QStringLiteral("/etc/passwd")), true},
        {"asset file gone", CloudValue(CloudAsset{files.filePath("gone"), 5}), true},
        {"no incoming folder", CloudValue(CloudAsset{existing, 5}), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CloudRecord r("Note", CloudRecordID{"N1", kNotes});
        r.set(VDLCloudDocumentField, row.document);
        const auto staged = cloud_stage_asset(r, [&]() -> std::optional<QString> {
            return row.folder ? std::optional(incoming) : std::nullopt;
        });
        EXPECT_FALSE(staged);
    }
    // Checked once after the loop, which covers all the rows: none of them may leave a file behind
    // or write a log line.
    EXPECT_TRUE(incoming_files().isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(TransportTest, StagingLinksAndLeavesTheAssetAlone) {
    const QString source = write_file(files.filePath("doc"), "document bytes");
    CloudRecord r("Note", CloudRecordID{"N1", kNotes});
    // 14 is the length of "document bytes": 8 letters, a space and 5 letters.
    r.set(VDLCloudDocumentField, CloudValue(CloudAsset{source, 14}));
    const auto staged = cloud_stage_asset(r, [&] { return std::optional(incoming); });
    ASSERT_TRUE(staged);
    EXPECT_EQ(QFileInfo(*staged).dir().path(), incoming);
    // A staged file gets a new UUID as its name, not the record's or the source's name, so staging
    // the same record again does not collide with an earlier file.
    EXPECT_TRUE(QFileInfo(*staged).fileName().endsWith(".kelpin"));
    EXPECT_TRUE(is_canonical_uuid(QFileInfo(*staged).completeBaseName()));
    EXPECT_EQ(inode(*staged), inode(source)) << "a hard link, not a copy";
    EXPECT_TRUE(QFile::exists(source));
}

TEST_F(TransportTest, StagingCopiesWhereNoLinkCanBeMadeAndLogsWhenNeitherWorks) {
    const QString source = write_file(files.filePath("doc"), "document bytes");
    CloudRecord r("Note", CloudRecordID{"N1", kNotes});
    r.set(VDLCloudDocumentField, CloudValue(CloudAsset{source, 14}));
    struct Row {
        const char* name;
        bool (*mount)(const QString&);
        QByteArray expected;
    };
    // `expected` is only the beginning of the output. In the read-only row the text after "N1: "
    // is left open, as it is the reason for the failure.
    const Row rows[] = {
        // Another file system: the link fails, the copy works.
        {"other file system", [](const QString& p) { return mounts_test::mount_small_disk(p, 1 << 20); },
         "staged copy with bytes document bytes; lines: "},
        {"read-only folder", [](const QString& p) { return mounts_test::make_read_only(p); },
         "none; lines: E cloud stage asset N1: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The body reports its findings as bytes and asserts nothing itself; the expectations are
        // applied to child.output afterwards.
        const mounts_test::ChildResult child = mounts_test::run_with_private_mounts([&] {
            // A mount that fails inside the child gives "no mount", which matches no expected
            // prefix and so fails the test. That differs from `skipped`, which skips it.
            if (!row.mount(incoming))
                return QByteArray("no mount");
            RecordingLogger child_log;
            QVRLogger::app_log().attach(&child_log);
            const auto staged = cloud_stage_asset(r, [&] { return std::optional(incoming); });
            QByteArray out;
            if (staged) {
                QFile f(*staged);
                f.open(QIODevice::ReadOnly);
                // The inode tells the two ways of staging apart, since the bytes are the same for
                // both: a link shares the source's inode, a copy has its own.
                out = (inode(*staged) == inode(source) ? "staged link" : "staged copy") +
                      QByteArray(" with bytes ") + f.readAll();
            } else {
                out = "none";
            }
            // `child_log` is local to this body, so it is detached before it goes out of scope.
            // Its lines can still be read for the return value.
            QVRLogger::app_log().attach(nullptr);
            return out + "; lines: " + child_log.lines().join('|').toUtf8();
        });
        // GTEST_SKIP returns from the test, so the remaining rows are not tried either.
        if (!child.skipped.isEmpty())
            GTEST_SKIP() << child.skipped.toStdString();
        EXPECT_TRUE(child.output.startsWith(row.expected)) << child.output.toStdString();
        // The prefix check would let extra log lines through. This count closes the gap: no
        // staging message when the copy worked, exactly one when neither way did.
        EXPECT_EQ(child.output.count("cloud stage asset"), row.expected.contains("E cloud") ? 1 : 0);
    }
}

TEST_F(TransportTest, ZoneChangesCollectRecordsDeletionsTokensAndStagedFiles) {
    ASSERT_TRUE(save({note("N1", "one"), note("N2"), note("N3", "three")}).record_errors.isEmpty());
    const auto first = fetch();
    ASSERT_OK(first);
    EXPECT_EQ(first.value().changed.size(), 3);
    EXPECT_EQ(first.value().assets.size(), 2) << "N2 has no document";
    for (const QString& path : first.value().assets)
        EXPECT_TRUE(QFile::exists(path)) << "staged files outlive the delivery";
    ASSERT_TRUE(first.value().tokens.contains(kNotes));
    EXPECT_TRUE(first.value().more_coming.isEmpty());

    // Saves nothing and deletes N1. Fetching with the first token must then give that deletion
    // alone, and not N2 and N3 again. The deletion carries the record type because the record
    // itself is gone.
    ASSERT_TRUE(save({}, {{"N1", kNotes}}).record_errors.isEmpty());
    const auto second = fetch({{kNotes, first.value().tokens.value(kNotes)}});
    ASSERT_OK(second);
    EXPECT_TRUE(second.value().changed.isEmpty());
    EXPECT_EQ(second.value().deleted, (QList<VDLCloudDeletedRecord>{{{"N1", kNotes}, "Note"}}));
}

// Both deliveries appear in `changed`, but each one stages a file of its own. The earlier file has
// to be removed, or it would stay in the folder with no entry in `assets` pointing to it.
TEST_F(TransportTest, ARecordDeliveredTwiceKeepsOnlyTheLastStagedFile) {
    ASSERT_TRUE(save({note("N1", "one")}).record_errors.isEmpty());
    server->deliver_twice("N1");
    const auto changes = fetch();
    ASSERT_OK(changes);
    EXPECT_EQ(changes.value().changed.size(), 2);
    ASSERT_EQ(changes.value().assets.size(), 1);
    // Compares the folder itself with the result, so a leftover file that the result does not
    // mention is caught.
    EXPECT_EQ(incoming_files(), QStringList{QFileInfo(changes.value().assets.first()).fileName()});
}

TEST_F(TransportTest, ZoneErrorsAndMoreComingArePerZone) {
    ASSERT_TRUE(save({note("N1"), note("N2"), note("N3")}).record_errors.isEmpty());
    CloudLimits limits;
    // With three notes and a limit of two, the first fetch returns two records and marks the zone
    // as having more. The token from that page then leads to the third.
    limits.max_fetch_records = 2;
    server->set_limits(limits);
    // This zone is never created, so its part of the fetch fails while Notes is still delivered.
    const CloudZoneID missing{"Gone", cloud_current_user_owner};
    const auto changes = fetch({{kNotes, std::nullopt}, {missing, std::nullopt}});
    ASSERT_OK(changes) << "a partial failure still delivers what was collected";
    EXPECT_EQ(changes.value().changed.size(), 2);
    EXPECT_EQ(changes.value().more_coming, QSet<CloudZoneID>{kNotes});
    EXPECT_TRUE(changes.value().tokens.contains(kNotes));
    ASSERT_TRUE(changes.value().zone_errors.contains(missing));
    EXPECT_EQ(changes.value().zone_errors.value(missing).code, int(CloudErrorCode::zone_not_found));

    // Failed deliveries are listed and logged, the others arrive.
    server->fail_asset_delivery("N3", 1);
    // The first page held two of the three notes, so N3 is the one left for this fetch.
    const auto rest = fetch({{kNotes, changes.value().tokens.value(kNotes)}});
    ASSERT_OK(rest);
    EXPECT_EQ(rest.value().failed, (QList<CloudRecordID>{{"N3", kNotes}}));
    EXPECT_TRUE(log.lines().contains("W cloud fetch record N3: The asset could not be delivered."));
}

TEST_F(TransportTest, AFetchThatTimesOutRemovesItsStagedFilesAndAnswersOnce) {
    ASSERT_TRUE(save({note("N1", "one"), note("N2", "two")}).record_errors.isEmpty());
    ManualClock clock;
    // Declared after `clock`, so it is destroyed first and the manual clock is never in use after
    // its end.
    ScopedClock scoped(clock);
    server->drop_completions(CloudOperationKind::fetch_zone_changes);
    // call() would block here, but the test has to look at the folder while the fetch is still
    // open. Counter and promise are shared so that a late answer finds them alive, and a second
    // answer is counted instead of setting the promise twice.
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto promise = std::make_shared<std::promise<CloudResult<VDLCloudZoneChanges>>>();
    transport->fetch_zone_changes(CloudScope::private_db, {{kNotes, std::nullopt}},
                                  [answers, promise](CloudResult<VDLCloudZoneChanges> r) {
                                      if (answers->fetch_add(1) == 0)
                                          promise->set_value(std::move(r));
                                  });
    // The client runs requests in order: once a later one is answered, the
    // server has delivered (and the transport staged) both records, and
    // nothing more comes until the resource time-out.
    ASSERT_OK(call<CloudResult<CloudAccountStatus>>([&](auto done) { transport->account_status(done); }));
    EXPECT_EQ(incoming_files().size(), 2);
    EXPECT_EQ(answers->load(), 0);
    // One second past ten minutes ends the fetch. A modify is still open after 600 seconds, as the
    // next test shows.
    clock.advance_seconds(601);
    const auto result = await(promise->get_future());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, int(CloudErrorCode::network_failure));
    EXPECT_TRUE(cloud_is_transient_error(result.error()));
    // The caller gets an error and no list of assets, so nobody but the transport could know which
    // files to remove.
    EXPECT_TRUE(incoming_files().isEmpty());
    EXPECT_EQ(answers->load(), 1);
}

TEST_F(TransportTest, AModifyWhoseAnswerIsLostEndsWithServerResponseLost) {
    ManualClock clock;
    ScopedClock scoped(clock);
    server->drop_completions(CloudOperationKind::modify_records);
    auto promise = std::make_shared<std::promise<VDLCloudModifyResult>>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    transport->modify_records(CloudScope::private_db, {note("N1")}, {}, false,
                              [answers, promise](VDLCloudModifyResult r) {
                                  if (answers->fetch_add(1) == 0)
                                      promise->set_value(std::move(r));
                              });
    // The future is taken before the clock moves, because it is looked at twice: once to see that
    // no answer has come, and once for the answer itself.
    auto answer = promise->get_future();
    clock.advance_seconds(600); // a modify may take an hour
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // 600 + 3001 = 3601 seconds, one second past the hour.
    clock.advance_seconds(3001);
    const VDLCloudModifyResult result = await(std::move(answer));
    ASSERT_TRUE(result.error);
    // A lost modify has a code of its own, unlike the network_failure of a fetch that timed out:
    // the server may have carried out the change although its answer never arrived.
    EXPECT_EQ(result.error->code, int(CloudErrorCode::server_response_lost));
    EXPECT_EQ(answers->load(), 1);
}

TEST_F(TransportTest, ModifyKeepsPerRecordFailuresApartFromTheOperationsError) {
    const auto created = save({note("N1")});
    ASSERT_EQ(created.saved.size(), 1);
    // Three outcomes in one save: N1 is a fresh record for a name the server already has and
    // conflicts, N2 is saved, and the deletion names a record that does not exist. Only N2 counts
    // as saved.
    const auto mixed = save({note("N1"), note("N2")}, {{"missing", kNotes}});
    EXPECT_FALSE(mixed.error) << "a partial failure is no operation error";
    EXPECT_EQ(mixed.saved.size(), 1);
    EXPECT_EQ(mixed.record_errors.value({"N1", kNotes}).code, int(CloudErrorCode::server_record_changed));
    // The conflict brings the server's copy along, so a caller can compare or merge without
    // another fetch.
    EXPECT_TRUE(mixed.record_errors.value({"N1", kNotes}).server_record);
    EXPECT_EQ(mixed.record_errors.value({"missing", kNotes}).code, int(CloudErrorCode::unknown_item));

    // A partial failure that came without per-record answers: the record
    // entries of its map are taken, the zone entries are not.
    CloudError partial = CloudError::make(CloudErrorCode::partial_failure);
    partial.partial_errors.push_back(
        {CloudRecordID{"N3", kNotes}, CloudError::make(CloudErrorCode::zone_busy)});
    partial.partial_errors.push_back({kNotes, CloudError::make(CloudErrorCode::zone_busy)});
    server->inject_error(CloudOperationKind::modify_records, partial);
    const auto from_map = save({note("N3")});
    EXPECT_FALSE(from_map.error);
    EXPECT_EQ(from_map.record_errors.keys(), (QList<CloudRecordID>{{"N3", kNotes}}));

    // An error that is not a partial failure concerns the whole operation. It ends up in `error`,
    // and no record gets an entry of its own.
    server->inject_error(CloudOperationKind::modify_records,
                         CloudError::make(CloudErrorCode::limit_exceeded));
    const auto whole = save({note("N4")});
    ASSERT_TRUE(whole.error);
    EXPECT_EQ(whole.error->code, int(CloudErrorCode::limit_exceeded));
    EXPECT_TRUE(whole.record_errors.isEmpty());
}

// Each id asked for ends up in one place: N1 under records and assets, N9, which was never saved,
// under missing, and N2, whose asset fails, under errors. The call as a whole still succeeds.
TEST_F(TransportTest, FetchByIdSortsMissingFromFailedRecords) {
    ASSERT_TRUE(save({note("N1", "one"), note("N2", "two")}).record_errors.isEmpty());
    server->fail_asset_delivery("N2", 1);
    const auto fetched = call<CloudResult<VDLCloudFetchedRecords>>([&](auto done) {
        transport->fetch_records(CloudScope::private_db, {{"N1", kNotes}, {"N2", kNotes}, {"N9", kNotes}},
                                 done);
    });
    ASSERT_OK(fetched);
    EXPECT_EQ(fetched.value().records.keys(), (QList<CloudRecordID>{{"N1", kNotes}}));
    EXPECT_EQ(fetched.value().assets.keys(), (QList<CloudRecordID>{{"N1", kNotes}}));
    EXPECT_EQ(fetched.value().missing, (QList<CloudRecordID>{{"N9", kNotes}}));
    EXPECT_EQ(fetched.value().errors.value({"N2", kNotes}).code, int(CloudErrorCode::asset_not_available));

    // When the operation itself fails there is no sorting by record; the caller gets the error
    // instead of a result.
    server->inject_error(CloudOperationKind::fetch_records,
                         CloudError::make(CloudErrorCode::service_unavailable));
    const auto failed = call<CloudResult<VDLCloudFetchedRecords>>([&](auto done) {
        transport->fetch_records(CloudScope::private_db, {{"N1", kNotes}}, done);
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, int(CloudErrorCode::service_unavailable));
}

TEST_F(TransportTest, DatabaseChangesReportDeletedAndPurgedZonesAlike) {
    // Without a token the changes start from the beginning, so the zone made in SetUp is listed as
    // changed.
    const auto first = call<CloudResult<VDLCloudDatabaseChanges>>(
        [&](auto done) { transport->fetch_database_changes(CloudScope::private_db, std::nullopt, done); });
    ASSERT_OK(first);
    EXPECT_EQ(first.value().changed_zones, QList<CloudZoneID>{kNotes});
    ASSERT_TRUE(first.value().token);
    // Created and deleted after the first token was issued, this zone must show up as deleted
    // only, not as changed too.
    const CloudZoneID other{"Other", cloud_current_user_owner};
    ASSERT_FALSE(call<std::optional<CloudError>>([&](auto done) { transport->create_zone(other, done); }));
    ASSERT_FALSE(call<std::optional<CloudError>>([&](auto done) { transport->delete_zone(other, done); }));
    // Notes is removed through the server object and not through the transport. The caller still
    // finds it in the same list as `other`, in the order of deletion.
    server->user_delete_zone("user-ada", "Notes");
    const auto second = call<CloudResult<VDLCloudDatabaseChanges>>([&](auto done) {
        transport->fetch_database_changes(CloudScope::private_db, first.value().token, done);
    });
    ASSERT_OK(second);
    EXPECT_EQ(second.value().deleted_zones, (QList<CloudZoneID>{other, kNotes}));
    EXPECT_TRUE(second.value().changed_zones.isEmpty());
}

TEST_F(TransportTest, AcceptingSharesSucceedsWhenOneShareWasAccepted) {
    const auto root = save({note("N1")});
    CloudRecord share = CloudRecord::make_share(root.saved.first(), "N1", "com.morvell.kelpin.docz");
    share.share->participants.append({"user-ben", CloudParticipantRole::private_user,
                                      CloudSharePermission::read_only, CloudParticipantStatus::pending});
    // The root goes in as the copy returned by the first save, since a fresh note("N1") would
    // conflict. Root and share are saved in one atomic call, so neither is stored without the
    // other.
    const auto shared = save({root.saved.first(), share}, {}, true);
    ASSERT_TRUE(shared.record_errors.isEmpty());
    // The link is read from the share record that the save returned, not from the one built above.
    QString url;
    for (const auto& r : shared.saved)
        if (r.is_share())
            url = r.share->url;

    // A second user needs a client and a transport of his own, but on the same server, or he would
    // not find the share.
    VDLCloudKitTransport ben(CloudContainer::make("com.larkspan.test", server->connect("user-ben")),
                             [this] { return std::optional(incoming); });
    const auto metadata =
        call<CloudResult<CloudShareMetadata>>([&](auto done) { ben.fetch_share_metadata(url, done); });
    ASSERT_OK(metadata);
    // Real metadata with only the share's record name changed, so that accepting it fails for that
    // one share.
    CloudShareMetadata bogus = metadata.value();
    bogus.share_record_id.name = "Share-none";

    const auto only_bogus =
        call<CloudResult<QList<CloudRecord>>>([&](auto done) { ben.accept_shares({bogus}, done); });
    ASSERT_FALSE(only_bogus.ok());
    EXPECT_EQ(only_bogus.error().code, int(CloudErrorCode::partial_failure));
    // The failed share is listed first, which shows that it does not stop the one after it. The
    // result holds just the accepted share; the failure is visible in the log alone.
    const auto one_good = call<CloudResult<QList<CloudRecord>>>([&](auto done) {
        ben.accept_shares({bogus, metadata.value()}, done);
    });
    ASSERT_OK(one_good);
    ASSERT_EQ(one_good.value().size(), 1);
    EXPECT_TRUE(one_good.value().first().is_share());
    // Two lines, one for each accept call that contained the bogus share.
    EXPECT_EQ(log.lines().filter("E cloud accept share Share-none: ").size(), 2);
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(url)) << "share links are secrets";
}

TEST_F(TransportTest, TheUserRecordNameIsNoAccountWhenSignedOut) {
    const auto name = call<CloudResult<QString>>([&](auto done) { transport->fetch_user_record_name(done); });
    ASSERT_OK(name);
    EXPECT_EQ(name.value(), "user-ada");
    // Signing in with a null name signs the client out. The transport then answers with an error
    // from its own domain, so a caller can tell a missing account from an empty name.
    client->sign_in(QString());
    const auto none = call<CloudResult<QString>>([&](auto done) { transport->fetch_user_record_name(done); });
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().domain, VDLCloudSyncErrorDomain);
    EXPECT_EQ(none.error().code, int(cloud_sync_error::no_account));
    EXPECT_EQ(none.error().description, "No account on the sync server is signed in.");
}

TEST(CloudErrorHelpersTest, TransientCodesAndRetryAfter) {
    // Running through all codes from 1 to 36 catches a code wrongly treated as transient as well
    // as one left out. The retry delay does not depend on that: 2.5 comes back for each code.
    const std::set<int> transient{3, 4, 6, 7, 23, 34};
    for (int code = 1; code <= 36; ++code) {
        CloudError e = CloudError::make(CloudErrorCode(code), "x", 2.5);
        EXPECT_EQ(cloud_is_transient_error(e), transient.count(code) == 1) << "code " << code;
        EXPECT_EQ(cloud_retry_after(e), std::optional(2.5));
    }
    // Another layer's error is no cloud error, even with a transient number,
    // unless it wraps one.
    CloudError wrapper = CloudError::other("LarkspanFileError", 4, "wrapped");
    EXPECT_FALSE(cloud_ck_error(wrapper));
    EXPECT_FALSE(cloud_is_transient_error(wrapper));
    EXPECT_FALSE(cloud_retry_after(wrapper));
    // With a cloud error inside, the helpers look through the wrapper: the code is the inner 7,
    // not the outer 4, and the delay is the inner 30 seconds.
    wrapper.underlying =
        std::make_shared<CloudError>(CloudError::make(CloudErrorCode::request_rate_limited, {}, 30));
    ASSERT_TRUE(cloud_ck_error(wrapper));
    EXPECT_EQ(cloud_ck_error(wrapper)->code, 7);
    EXPECT_TRUE(cloud_is_transient_error(wrapper));
    EXPECT_EQ(cloud_retry_after(wrapper), std::optional(30.0));
    EXPECT_FALSE(cloud_retry_after(CloudError::make(CloudErrorCode::zone_busy)));
}

TEST(CloudErrorHelpersTest, HexDigestKeepsLeadingZeros) {
    EXPECT_EQ(cloud_hex_digest(sha256(QByteArray())),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // 32 bytes must give 64 digits. The first byte 0x0a has to appear as "0a"; dropping its zero
    // would shorten the text and shift the digits after it. The last byte 0xff is negative where
    // char is signed, so it also checks that no sign extension adds digits.
    QByteArray digest(32, '\0');
    digest[0] = '\x0a';
    digest[31] = '\xff';
    const QString hex = cloud_hex_digest(digest);
    EXPECT_EQ(hex.size(), 64);
    EXPECT_TRUE(hex.startsWith("0a00"));
    EXPECT_TRUE(hex.endsWith("00ff"));
}

} // namespace
