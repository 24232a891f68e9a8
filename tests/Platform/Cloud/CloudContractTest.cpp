/*
 * Puts a cloud backend through scenarios that depend on the visible outcome alone: what a session
 * gets back, which code a refused item carries, and which notifications arrive. Sessions opened
 * for different users share the one server behind the fixture, so what one saves, the next
 * fetches, queries or is refused. The cases that save records create the zone first, then carry
 * change tokens and returned records from one step into the next. Calls that answer with an
 * optional error are asserted false for success, and a per-record code of 0 means the same. The
 * fixture's administrative side sets limits and causes events that a client can't.
 */
#include "tests/Platform/Cloud/CloudContract.h"

#include "Platform/Foundation/Uuid.h"
#include "Platform/Foundation/Value.h"
#include "tests/Support/ResultAssertions.h"

#include <QTemporaryDir>

#include <set>

namespace cloud_test {
namespace {

// The roles are fixed across the sharing cases: `kOwner` holds the zone, `kReader` is the one
// invited, and `kStranger` is not on the share. The owner's name is also part of the zone's ID as
// a participant sees it, so these strings must match what is passed to `open`.
const QString kOwner = QStringLiteral("user-ada");
const QString kReader = QStringLiteral("user-ben");
const QString kStranger = QStringLiteral("user-cy");

// The default zone suits the owner's view only. A participant reaches the same record under
// another ID, with the owner's name in the zone, so those calls must pass the shared zone
// explicitly.
CloudRecordID rid(const QString& name, const CloudZoneID& zone = kNotes) {
    return CloudRecordID{name, zone};
}

// Takes a copy, so the caller's list keeps its order. Duplicates stay in the result: a record
// delivered twice makes the list longer and fails the comparison, which a set would hide.
QStringList sorted(QStringList names) {
    names.sort();
    return names;
}

TEST_P(CloudContract, AccountAndUserRecordNameAreStable) {
    auto ada = open(kOwner);
    auto status = ada->account_status();
    ASSERT_OK(status);
    EXPECT_EQ(status.value(), CloudAccountStatus::available);
    const auto first = ada->user_record_name();
    const auto second = ada->user_record_name();
    ASSERT_OK(first);
    ASSERT_OK(second);
    ASSERT_TRUE(first.value().has_value());
    EXPECT_FALSE(first.value()->isEmpty());
    EXPECT_EQ(first.value(), second.value());

    // A session without a user isn't an error in itself: the status and the name are still
    // answered, as `no_account` and as a successful result holding no name. Work that needs an
    // account is what gets refused, with `not_authenticated`.
    auto nobody = open(QString());
    ASSERT_OK(nobody->account_status());
    EXPECT_EQ(nobody->account_status().value(), CloudAccountStatus::no_account);
    const auto name = nobody->user_record_name();
    ASSERT_OK(name);
    EXPECT_FALSE(name.value().has_value());
    const auto refused = nobody->create_zone();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, int(CloudErrorCode::not_authenticated));
}

TEST_P(CloudContract, PagingDeliversEveryRecordOnceAndResumesFromABatchToken) {
    auto ada = open(kOwner);
    ASSERT_FALSE(ada->create_zone());
    CloudLimits limits;
    // Seven records against a limit of 3 need at least three batches, so the first one has to be
    // full and has to announce more.
    limits.max_fetch_records = 3;
    fixture->admin().set_limits(limits);
    QList<CloudRecord> notes;
    for (int i = 0; i < 7; ++i)
        notes << note(QStringLiteral("N%1").arg(i), QStringLiteral("title %1").arg(i));
    ASSERT_FALSE(ada->modify(notes).error);

    const ZoneFetch first = ada->fetch_changes(kNotes);
    ASSERT_FALSE(first.error) << text(first.error);
    EXPECT_EQ(first.changed.size(), 3u);
    EXPECT_TRUE(first.more_coming());
    // Resuming from the first batch's token twice gives the same next batch:
    // a token covers exactly what was delivered.
    const ZoneFetch second = ada->fetch_changes(kNotes, first.token());
    const ZoneFetch again = ada->fetch_changes(kNotes, first.token());
    EXPECT_EQ(second.changed_names(), again.changed_names());
    const ZoneFetch rest = ada->fetch_all(kNotes, second.token());
    EXPECT_FALSE(rest.more_coming());

    // The three lists are joined before the comparison, so it catches a gap and an overlap between
    // batches alike: a record lost at a token leaves six names, one repeated leaves eight.
    QStringList all = first.changed_names() + second.changed_names() + rest.changed_names();
    EXPECT_EQ(sorted(all), sorted({"N0", "N1", "N2", "N3", "N4", "N5", "N6"}));

    // From the last token: nothing, until something changes.
    const ZoneFetch idle = ada->fetch_changes(kNotes, rest.token());
    EXPECT_TRUE(idle.changed.empty() && idle.deleted.empty());
    ASSERT_FALSE(ada->modify({note("N7", "late")}).error);
    const ZoneFetch late = ada->fetch_changes(kNotes, rest.token());
    EXPECT_EQ(late.changed_names(), QStringList{"N7"});
    EXPECT_EQ(late.changed.front().get<QString>("title"), QStringLiteral("late"));
}

// Batches take changes and deletions in the order they happened, and stop
// at the record limit or once the assets would pass the byte limit (a
// batch always holds at least one record, however large).
TEST_P(CloudContract, BatchesMixChangesAndDeletionsWithinTheLimits) {
    auto ada = open(kOwner);
    ASSERT_FALSE(ada->create_zone());
    QTemporaryDir dir;
    // Returns an unsaved record that refers to a file by its path. The bytes may sit in the
    // `QFile` buffer until `f` is destroyed on return, so the record must be saved after the
    // lambda ends and while `dir` still exists. A failure to open is an EXPECT because ASSERT
    // can't be used where a value is returned.
    auto with_asset = [&](const QString& name, qsizetype size) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
        CloudRecord r = note(name, name);
        r.set("document", CloudValue(CloudAsset{f.fileName(), 0}));
        return r;
    };
    QList<CloudRecord> notes;
    for (int i = 0; i < 6; ++i)
        notes << note(QStringLiteral("N%1").arg(i), "t");
    const auto saved = ada->modify(notes);
    ASSERT_FALSE(saved.error) << text(saved.error);
    // Taken before the limits are lowered, this token marks the point from which the batches below
    // are counted. The six plain saves lie before it, and N2 and N5, which aren't touched again,
    // must not come back.
    const ZoneFetch start = ada->fetch_all(kNotes);
    ASSERT_FALSE(ada->modify({}, {rid("N1"), rid("N3")}).error);
    // The update starts from the record the save returned, as that one carries the change tag. A
    // newly built N4 would be refused as a conflict with the existing record.
    CloudRecord n4 = saved.record(rid("N4"));
    n4.set("title", CloudValue(QStringLiteral("later")));
    ASSERT_FALSE(ada->modify({n4}).error);
    ASSERT_FALSE(ada->modify({}, {rid("N0")}).error);
    // One save each: the order of the records of one request is the server's.
    for (const auto& [name, size] : std::vector<std::pair<QString, int>>{
             {"A1", 1000}, {"A2", 1000}, {"A3", 1000}, {"Big", 4000}, {"A4", 1000}})
        ASSERT_FALSE(ada->modify({with_asset(name, size)}).error);

    CloudLimits limits;
    limits.max_fetch_records = 3;
    limits.max_fetch_bytes = 2500;
    fixture->admin().set_limits(limits);
    // Since the first fetch: N1 N3 deleted, N4 changed, N0 deleted, then the
    // records with assets: 1000 + 1000 fit, a third would not; the large
    // record comes alone.
    const std::vector<QStringList> expected{
        {"-N1", "-N3", "N4"}, {"-N0", "A1", "A2"}, {"A3"}, {"Big"}, {"A4"}};
    // Traced against the limits of 3 records and 2500 bytes: the second batch is full by count and
    // holds 2000 bytes. A3 comes alone because 1000 + 4000 passes 2500. Big is over the limit by
    // itself and must still be delivered, or a client could not get past it. A4 is left for the
    // end, as 4000 + 1000 would not fit either.
    std::optional<CloudChangeToken> token = start.token();
    for (size_t b = 0; b < expected.size(); ++b) {
        SCOPED_TRACE(b);
        const ZoneFetch batch = ada->fetch_changes(kNotes, token);
        ASSERT_FALSE(batch.error) << text(batch.error);
        // Deletions get a "-" so that they can't be mistaken for changes of the same name. The
        // batch hands the two kinds over in separate lists, which loses their order relative to
        // each other, so the test checks which batch an item falls into and not its place within
        // it.
        QStringList got;
        for (const auto& [id, type] : batch.deleted)
            got << "-" + id.name;
        got += batch.changed_names();
        EXPECT_EQ(sorted(got), sorted(expected[b]));
        EXPECT_EQ(batch.more_coming(), b + 1 < expected.size());
        for (const CloudRecord& r : batch.changed) {
            if (r.record_id.name == "N4") {
                EXPECT_EQ(r.get<QString>("title"), QStringLiteral("later"));
            }
            // The sizes are checked on the bytes that arrived, not on a size field. A missing
            // entry makes `at` throw, so an asset left out of a batch fails the test as well.
            if (r.record_id.name.startsWith('A') || r.record_id.name == "Big") {
                EXPECT_EQ(batch.asset_bytes.at(r.record_id.name).size(),
                          r.record_id.name == "Big" ? 4000 : 1000);
            }
        }
        // Each batch starts from the token of the one before, so a token that covers too much or
        // too little shifts all the later batches away from the expected split.
        token = batch.token();
    }
    const ZoneFetch idle = ada->fetch_changes(kNotes, token);
    EXPECT_TRUE(idle.changed.empty() && idle.deleted.empty());
    EXPECT_FALSE(idle.more_coming());
}

TEST_P(CloudContract, ARecordChangedTwiceComesOnceInItsLatestState) {
    auto ada = open(kOwner);
    ASSERT_FALSE(ada->create_zone());
    const auto saved = ada->modify({note("N1", "first")});
    ASSERT_FALSE(saved.error);
    // Built on the returned record, whose change tag lets the second save pass. The fetch starts
    // without a token after both saves, and must show one entry with "second", not one entry for
    // each save.
    CloudRecord update = saved.record(rid("N1"));
    update.set("title", CloudValue(QStringLiteral("second")));
    ASSERT_FALSE(ada->modify({update}).error);
    const ZoneFetch fetch = ada->fetch_all(kNotes);
    ASSERT_EQ(fetch.changed.size(), 1u);
    EXPECT_EQ(fetch.changed.front().get<QString>("title"), QStringLiteral("second"));
}

TEST_P(CloudContract, DeletionsCarryTheirRecordType) {
    auto ada = open(kOwner);
    ASSERT_FALSE(ada->create_zone());
    CloudRecord label(QStringLiteral("Label"), rid("label:work"));
    label.set("unique_name", CloudValue(QStringLiteral("work")));
    ASSERT_FALSE(ada->modify({note("N1", "a"), label}).error);
    // This fetch brings the client to a state where it knows both records. The later deletions
    // then have to be reported to it, with a type that can no longer be read from the records
    // themselves.
    const ZoneFetch before = ada->fetch_all(kNotes);
    ASSERT_FALSE(ada->modify({}, {rid("N1"), rid("label:work")}).error);

    const ZoneFetch after = ada->fetch_all(kNotes, before.token());
    EXPECT_TRUE(after.changed.empty());
    std::map<QString, QString> types;
    for (const auto& [id, type] : after.deleted)
        types[id.name] = type;
    EXPECT_EQ(types, (std::map<QString, QString>{{"N1", "Note"}, {"label:work", "Label"}}));
}

TEST_P(CloudContract, OldTokensExpire) {
    struct Row {
        const char* name;
        // Makes tokens handed out earlier unusable. An ASSERT failing inside one of these
        // functions leaves that function alone, and the row then goes on with its checks.
        std::function<void(CloudBackendFixture&, Session&)> invalidate;
    };
    const Row rows[] = {
        {"zone deleted and created again",
         [](CloudBackendFixture&, Session& s) {
             ASSERT_FALSE(s.delete_zone());
             ASSERT_FALSE(s.create_zone());
         }},
        {"deletions compacted",
         [](CloudBackendFixture& f, Session&) { f.admin().compact_tombstones(kOwner, "Notes"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a server the previous one hasn't touched, so the fixture made in `SetUp`
        // is replaced. The session belongs to the loop body and is destroyed before the next pass
        // replaces the server it talks to.
        fixture = GetParam().make();
        auto ada = open(kOwner);
        ASSERT_FALSE(ada->create_zone());
        ASSERT_FALSE(ada->modify({note("N1", "a"), note("N2", "b")}).error);
        const ZoneFetch first = ada->fetch_all(kNotes);
        // N1 is deleted after `first` was taken, so this deletion is still owed to that token.
        // Once deletions are compacted the server can't tell the client about it, and has to
        // refuse the token: an answer without N1 would leave the client with a record that is
        // gone.
        ASSERT_FALSE(ada->modify({}, {rid("N1")}).error);
        row.invalidate(*fixture, *ada);

        const ZoneFetch stale = ada->fetch_changes(kNotes, first.token());
        // The reason is found on the zone, while the error of the whole fetch says no more than
        // `partial_failure`. Code that looks at the outer error alone can't tell an expired token
        // from another failure in a zone.
        EXPECT_EQ(stale.zone_code(), int(CloudErrorCode::change_token_expired));
        ASSERT_TRUE(stale.error);
        EXPECT_EQ(stale.error->code, int(CloudErrorCode::partial_failure));
        // Recovery is a fetch without a token, which must work at once in both rows.
        const ZoneFetch fresh = ada->fetch_all(kNotes);
        EXPECT_FALSE(fresh.error) << text(fresh.error);
    }
}

TEST_P(CloudContract, FetchByIdReportsUnknownItemsApart) {
    auto ada = open(kOwner);
    ASSERT_FALSE(ada->create_zone());
    ASSERT_FALSE(ada->modify({note("N1", "a")}).error);
    // One missing record doesn't spoil the request: N1 arrives with its fields, the other ID gets
    // its own code, and the overall error is set although part of the fetch succeeded. A caller
    // has to look at each ID before treating the error as a total failure.
    const RecordsFetch fetch = ada->fetch_records({rid("N1"), rid("missing")});
    EXPECT_EQ(fetch.code(rid("N1")), 0);
    EXPECT_EQ(fetch.code(rid("missing")), int(CloudErrorCode::unknown_item));
    ASSERT_TRUE(fetch.error);
    EXPECT_EQ(fetch.error->code, int(CloudErrorCode::partial_failure));
    EXPECT_EQ(fetch.records.at(rid("N1")).value().get<QString>("title"), QStringLiteral("a"));
}

TEST_P(CloudContract, ConflictsCarryTheServerRecord) {
    auto ada = open(kOwner);
    // A second session of the same user stands for another device, so the conflict below comes
    // from change tags and not from permissions.
    auto other_device = open(kOwner);
    ASSERT_FALSE(ada->create_zone());
    const auto created = ada->modify({note("N1", "original")});
    ASSERT_FALSE(created.error);
    const CloudRecord base = created.record(rid("N1"));
    EXPECT_TRUE(base.has_system_fields());

    CloudRecord theirs = base;
    theirs.set("title", CloudValue(QStringLiteral("theirs")));
    const auto their_save = other_device->modify({theirs});
    ASSERT_FALSE(their_save.error);
    const QString server_tag = their_save.record(rid("N1")).system.change_tag;
    EXPECT_NE(server_tag, base.system.change_tag);

    struct Row {
        const char* name;
        CloudRecord record;
    };
    // Copied from `base`, this record still has the tag from before the other device's save. The
    // second row has no tag at all, and must be treated the same way as long as a record of that
    // name exists.
    CloudRecord stale = base;
    stale.set("title", CloudValue(QStringLiteral("mine")));
    const Row rows[] = {{"stale change tag", stale}, {"new record over an existing one", note("N1", "new")}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto outcome = ada->modify({row.record});
        EXPECT_EQ(outcome.code(rid("N1")), int(CloudErrorCode::server_record_changed));
        const CloudError& error = outcome.saved.at(rid("N1")).error();
        ASSERT_TRUE(error.server_record);
        EXPECT_EQ(error.server_record->get<QString>("title"), QStringLiteral("theirs"));
        // The attached record must have the server's current tag, not just its fields, because the
        // tag is what allows a client to save over it afterwards.
        EXPECT_EQ(error.server_record->system.change_tag, server_tag);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, int(CloudErrorCode::partial_failure));
        EXPECT_TRUE(outcome.error->partial_error_for(rid("N1")));
    }
    // Saving over the attached server record settles the conflict.
    const auto settled = ada->modify({[&] {
        // The stale save is sent once more purely to get the conflict and its attached record. As
        // it is refused, the server's state and tag stay as they were, so the copy is still
        // current when the outer `modify` sends it back with the merged title. The copy is made
        // before the temporary outcome is destroyed.
        CloudRecord r = *ada->modify({stale}).saved.at(rid("N1")).error().server_record;
        r.set("title", CloudValue(QStringLiteral("merged")));
        return r;
    }()});
    EXPECT_EQ(settled.code(rid("N1")), 0) << text(settled.error);
}

TEST_P(CloudContract, SavesAndDeletesOfMissingRecordsAreUnknownItems) {
    auto ada = open(kOwner);
    ASSERT_FALSE(ada->create_zone());
    const auto created = ada->modify({note("N1", "a")});
    const CloudRecord saved = created.record(rid("N1"));
    ASSERT_FALSE(ada->modify({}, {rid("N1")}).error);

    // The record still has a tag that was once valid, but there is nothing left to compare it
    // with. The answer is `unknown_item` and not `server_record_changed`, so a client can tell a
    // deleted record from one edited elsewhere, and no server record is there to merge with.
    const auto update = ada->modify({saved});
    EXPECT_EQ(update.code(rid("N1")), int(CloudErrorCode::unknown_item));
    const auto remove = ada->modify({}, {rid("N1")});
    EXPECT_EQ(remove.code(rid("N1")), int(CloudErrorCode::unknown_item));
}

TEST_P(CloudContract, AnAtomicBatchFailsWhole) {
    auto ada = open(kOwner);
    ASSERT_FALSE(ada->create_zone());
    ASSERT_FALSE(ada->modify({note("N1", "a")}).error);
    for (const bool atomic : {true, false}) {
        SCOPED_TRACE(atomic ? "atomic" : "not atomic");
        // Each round uses its own name, so the second isn't affected by what the first left
        // behind. N1 clashes in both, being sent without a change tag. In the atomic round A is
        // answered with `batch_request_failed` and can't be fetched afterwards; in the other round
        // B is saved beside the failing N1.
        const QString fresh = atomic ? "A" : "B";
        const auto outcome = ada->modify({note(fresh, "new"), note("N1", "clash")}, {}, atomic);
        EXPECT_EQ(outcome.code(rid("N1")), int(CloudErrorCode::server_record_changed));
        EXPECT_EQ(outcome.code(rid(fresh)), atomic ? int(CloudErrorCode::batch_request_failed) : 0);
        EXPECT_EQ(ada->fetch_records({rid(fresh)}).code(rid(fresh)),
                  atomic ? int(CloudErrorCode::unknown_item) : 0);
    }
}

TEST_P(CloudContract, LimitsGiveLimitExceeded) {
    auto ada = open(kOwner);
    ASSERT_FALSE(ada->create_zone());
    QTemporaryDir dir;
    const QString big = dir.filePath("big"), small = dir.filePath("small");
    // Each `QFile` is closed at the end of its pass, which puts the bytes on disk before the saves
    // below read them.
    for (const auto& [path, size] : {std::pair{big, 4096}, std::pair{small, 16}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }
    CloudLimits limits;
    limits.max_records_per_modify = 2;
    limits.max_asset_bytes = 1024;
    fixture->admin().set_limits(limits);

    // Three records against a limit of 2 fail the request as a whole: the error is the outer one
    // and no record has an outcome of its own. A client has to split the request, not look for a
    // bad record.
    const auto too_many = ada->modify({note("N1", "a"), note("N2", "b"), note("N3", "c")});
    ASSERT_TRUE(too_many.error);
    EXPECT_EQ(too_many.error->code, int(CloudErrorCode::limit_exceeded));
    EXPECT_TRUE(too_many.saved.empty());

    CloudRecord heavy = note("H", "heavy"), light = note("L", "light");
    heavy.set("document", CloudValue(CloudAsset{big, 0}));
    light.set("document", CloudValue(CloudAsset{small, 0}));
    // Two records are within the count limit, so here the asset limit decides, and it does so for
    // each record: 4096 bytes pass 1024 and H fails, while L with 16 bytes is saved from the same
    // request.
    const auto mixed = ada->modify({heavy, light});
    EXPECT_EQ(mixed.code(rid("H")), int(CloudErrorCode::limit_exceeded));
    EXPECT_EQ(mixed.code(rid("L")), 0);
}

TEST_P(CloudContract, AssetsArriveAsFilesWithTheirBytes) {
    auto ada = open(kOwner);
    ASSERT_FALSE(ada->create_zone());
    QTemporaryDir dir;
    // The length is given because the text holds a zero byte. Built from the pointer alone, the
    // array would end before it, with 14 bytes instead of 27, and the test would no longer show
    // that assets are carried as raw bytes.
    const QByteArray bytes = QByteArray("note document \0 with a zero", 27);
    QFile f(dir.filePath("doc"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // Closed before the save, since buffered bytes would otherwise be missing from the file the
    // backend reads.
    f.close();
    CloudRecord r = note("N1", "a");
    r.set("document", CloudValue(CloudAsset{f.fileName(), 0}));
    const auto saved = ada->modify({r});
    ASSERT_FALSE(saved.error) << text(saved.error);
    // The server read the file whole: changing it afterwards changes nothing.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("changed");
    f.close();

    const ZoneFetch fetch = ada->fetch_all(kNotes);
    ASSERT_EQ(fetch.changed.size(), 1u);
    EXPECT_EQ(fetch.asset_bytes.at("N1"), bytes);
    // The asset was sent with a size of 0, so the 27 that comes back has to be taken from the
    // file's content and not from what the caller claimed.
    EXPECT_EQ(fetch.changed.front().get<CloudAsset>("document")->size, bytes.size());
}

TEST_P(CloudContract, MissingAssetFilesFailTheirRecord) {
    auto ada = open(kOwner);
    ASSERT_FALSE(ada->create_zone());
    CloudRecord r = note("N1", "a");
    r.set("document", CloudValue(CloudAsset{QStringLiteral("/nonexistent/larkspan/asset"), 0}));
    // A path that can't be read is a failure of that one record: N2 travels in the same request
    // and must still be saved.
    const auto outcome = ada->modify({r, note("N2", "b")});
    EXPECT_EQ(outcome.code(rid("N1")), int(CloudErrorCode::asset_file_not_found));
    EXPECT_EQ(outcome.code(rid("N2")), 0);
}

TEST_P(CloudContract, NamesAreBoundedAndAnyUtf8) {
    auto ada = open(kOwner);
    ASSERT_FALSE(ada->create_zone());
    struct Row {
        const char* name;
        QString record_name;
        int code;
    };
    // The bound is in UTF-8 bytes, not characters: 127 × 2 = 254, one ASCII letter makes 255 and
    // passes, two make 256 and fail. The refused name has just 129 characters, so a backend that
    // counted characters would let it through.
    const QString umlaut = QString(127, QChar(0x00E9)); // 254 bytes
    const Row rows[] = {
        {"quote and semicolon", QStringLiteral("label:it's; DROP TABLE records;--"), 0},
        {"255 bytes of two-byte characters", umlaut + "x", 0},
        {"256 bytes", umlaut + "xy", int(CloudErrorCode::invalid_arguments)},
        {"empty", QString(), int(CloudErrorCode::invalid_arguments)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto outcome = ada->modify({note(row.record_name, "t")});
        EXPECT_EQ(outcome.code(rid(row.record_name)), row.code);
        if (row.code == 0) {
            // An accepted name must also find its record again. A backend that cut or altered the
            // name when saving could report success and still fail here.
            const RecordsFetch back = ada->fetch_records({rid(row.record_name)});
            EXPECT_EQ(back.code(rid(row.record_name)), 0);
        }
    }
    // The same byte bound applies to zone names, here with 256 one-byte letters. The contract asks
    // for an error but leaves its code open.
    const auto bad_zone = ada->create_zone(CloudZoneID{QString(256, 'z'), cloud_current_user_owner});
    ASSERT_TRUE(bad_zone);
}

TEST_P(CloudContract, AZoneTheUserDeletedAnswersUntilCreatedAgain) {
    auto ada = open(kOwner);
    ASSERT_FALSE(ada->create_zone());
    ASSERT_FALSE(ada->modify({note("N1", "a")}).error);
    // The database token is taken while the zone exists, so the disappearance has to show up as a
    // change after it.
    const DatabaseFetch before = ada->database_changes(CloudScope::private_db);
    ASSERT_TRUE(before.end);
    ASSERT_OK(*before.end);
    // Done through the administrative side because it stands for the user removing the zone
    // outside the client. The zone then answers `user_deleted_zone` to fetches and saves, unlike
    // one deleted with `delete_zone`, which is plainly missing.
    fixture->admin().user_delete_zone(kOwner, "Notes");

    EXPECT_EQ(ada->fetch_changes(kNotes).zone_code(), int(CloudErrorCode::user_deleted_zone));
    EXPECT_EQ(ada->modify({note("N2", "b")}).code(rid("N2")), int(CloudErrorCode::user_deleted_zone));
    const DatabaseFetch gone = ada->database_changes(CloudScope::private_db, before.end->value());
    // A backend may report the loss as a deletion or as a purge, but it has to report it exactly
    // once.
    EXPECT_EQ(gone.deleted.size() + gone.purged.size(), 1u);

    // Creating the zone again ends the special answer and starts from nothing: N1 must not come
    // back, and saves work again.
    ASSERT_FALSE(ada->create_zone());
    const ZoneFetch fresh = ada->fetch_all(kNotes);
    EXPECT_FALSE(fresh.error);
    EXPECT_TRUE(fresh.changed.empty());
    EXPECT_EQ(ada->modify({note("N2", "b")}).code(rid("N2")), 0);
    // An ordinary delete is a missing zone.
    ASSERT_FALSE(ada->delete_zone());
    EXPECT_EQ(ada->fetch_changes(kNotes).zone_code(), int(CloudErrorCode::zone_not_found));
}

// The owner shares note N1 with `reader`; returns the share's link.
QString share_note(Session& owner, const QString& reader, CloudSharePermission permission) {
    // Failures are EXPECTs here, as ASSERT can't be used in a function that returns a value. The
    // zone is created here too, so callers must not expect to do it themselves. N2 is saved along
    // with N1 but not shared, which gives the callers a record that must stay hidden.
    EXPECT_FALSE(owner.create_zone());
    const auto root = owner.modify({note("N1", "shared"), note("N2", "private")});
    CloudRecord share = CloudRecord::make_share(root.record(rid("N1")), "shared", "com.larkspan.note");
    share.share->participants.append(
        {reader, CloudParticipantRole::private_user, permission, CloudParticipantStatus::pending});
    // The root goes with the share in one atomic request, so there can't be a share without its
    // note or the other way round. The root is unchanged apart from this, yet its returned copy
    // must now name the share: callers later find the share's ID through that field.
    const auto saved = owner.modify({root.record(rid("N1")), share}, {}, /*atomic*/ true);
    EXPECT_FALSE(saved.error) << text(saved.error);
    const CloudRecord& stored = saved.record(share.record_id);
    EXPECT_EQ(saved.record(rid("N1")).system.share, std::optional(share.record_id));
    EXPECT_FALSE(stored.share->url.isEmpty());
    return stored.share->url;
}

TEST_P(CloudContract, SharesReachOnlyAcceptedParticipantsWithTheirPermission) {
    auto ada = open(kOwner);
    auto ben = open(kReader);
    auto cy = open(kStranger);
    const QString url = share_note(*ada, kReader, CloudSharePermission::read_only);
    // The zone as Ben has to name it: the same "Notes", but with the owner's name. `kNotes` in his
    // session would mean a zone of his own.
    const CloudZoneID shared_zone{"Notes", kOwner};

    // A stranger learns nothing from the link and can't accept.
    const auto stranger = cy->share_metadata(url);
    ASSERT_FALSE(stranger.ok());
    EXPECT_EQ(stranger.error().code, int(CloudErrorCode::unknown_item));

    // Invited but not accepted: nothing in the shared database.
    EXPECT_TRUE(ben->database_changes(CloudScope::shared_db).changed.empty());
    EXPECT_EQ(
        ben->fetch_records({rid("N1", shared_zone)}, CloudScope::shared_db).code(rid("N1", shared_zone)),
        int(CloudErrorCode::zone_not_found));

    const auto metadata = ben->share_metadata(url);
    ASSERT_OK(metadata);
    EXPECT_EQ(metadata.value().container_id, QStringLiteral("com.larkspan.test"));
    EXPECT_EQ(metadata.value().root_record_id, rid("N1", shared_zone));
    EXPECT_EQ(metadata.value().participant_permission, CloudSharePermission::read_only);
    // Cy presents the very metadata Ben received. Accepting must depend on who asks and not on
    // holding the metadata, which is why this is tried before Ben accepts.
    auto stolen = metadata.value();
    const auto refused = cy->accept(stolen);
    ASSERT_FALSE(refused.ok());
    ASSERT_OK(ben->accept(metadata.value()));

    const DatabaseFetch zones = ben->database_changes(CloudScope::shared_db);
    ASSERT_EQ(zones.changed.size(), 1u);
    EXPECT_EQ(zones.changed.front(), shared_zone);
    const ZoneFetch view = ben->fetch_all(shared_zone, std::nullopt, CloudScope::shared_db);
    ASSERT_FALSE(view.error) << text(view.error);
    QStringList types;
    for (const auto& r : view.changed)
        types << r.record_type;
    EXPECT_EQ(sorted(types), sorted({"Note", cloud_share_record_type})); // never the private N2
    for (const auto& r : view.changed)
        EXPECT_EQ(r.record_id.zone, shared_zone);

    // Read-only: the participant may read, not write.
    CloudRecord root = ben->fetch_records({rid("N1", shared_zone)}, CloudScope::shared_db)
                           .records.at(rid("N1", shared_zone))
                           .value();
    // The record was just fetched and so has the current tag. The refusal can therefore come from
    // the permission alone, not from a conflict.
    root.set("title", CloudValue(QStringLiteral("edited by ben")));
    const auto write = ben->modify({root}, {}, false, CloudScope::shared_db);
    EXPECT_EQ(write.code(root.record_id), int(CloudErrorCode::permission_failure));
    EXPECT_EQ(ben->modify({}, {root.record_id}, false, CloudScope::shared_db).code(root.record_id),
              int(CloudErrorCode::permission_failure));
    // N2 exists, but the answer is the one for a record that doesn't. `permission_failure` would
    // tell Ben that the owner has a note of that name.
    EXPECT_EQ(
        ben->fetch_records({rid("N2", shared_zone)}, CloudScope::shared_db).code(rid("N2", shared_zone)),
        int(CloudErrorCode::unknown_item));
}

TEST_P(CloudContract, AReadWriteParticipantSavesAndTheOwnerSeesIt) {
    auto ada = open(kOwner);
    auto ben = open(kReader);
    const QString url = share_note(*ada, kReader, CloudSharePermission::read_write);
    const CloudZoneID shared_zone{"Notes", kOwner};
    ASSERT_OK(ben->accept(ben->share_metadata(url).value()));
    // Marks the owner's position before Ben writes, so that the last fetch shows exactly what his
    // requests changed.
    const ZoneFetch owner_before = ada->fetch_all(kNotes);

    CloudRecord root = ben->fetch_records({rid("N1", shared_zone)}, CloudScope::shared_db)
                           .records.at(rid("N1", shared_zone))
                           .value();
    root.set("title", CloudValue(QStringLiteral("edited by ben")));
    const auto write = ben->modify({root}, {}, false, CloudScope::shared_db);
    EXPECT_EQ(write.code(root.record_id), 0) << text(write.error);
    // The record stays what it is: the owner's programs would take a record
    // of another type for something else, or for nothing.
    CloudRecord retyped = write.record(root.record_id);
    // Taken from the record Ben's save returned, so its tag is current and the type is the one
    // thing left to object to.
    retyped.record_type = QStringLiteral("Label");
    EXPECT_EQ(ben->modify({retyped}, {}, false, CloudScope::shared_db).code(root.record_id),
              int(CloudErrorCode::permission_failure));
    // New records in someone else's zone stay refused.
    const auto create = ben->modify({note("N9", "mine", shared_zone)}, {}, false, CloudScope::shared_db);
    EXPECT_EQ(create.code(rid("N9", shared_zone)), int(CloudErrorCode::permission_failure));

    // One accepted save and two refused ones have to leave a single change for the owner. N9 or a
    // changed type showing up here would mean that a refused request was carried out after all.
    const ZoneFetch owner_after = ada->fetch_all(kNotes, owner_before.token());
    ASSERT_EQ(owner_after.changed_names(), QStringList{"N1"});
    EXPECT_EQ(owner_after.changed.front().get<QString>("title"), QStringLiteral("edited by ben"));
    EXPECT_EQ(owner_after.changed.front().record_type, QStringLiteral("Note"));
}

TEST_P(CloudContract, AnEndedShareBecomesDeletionsForTheParticipant) {
    auto ada = open(kOwner);
    auto ben = open(kReader);
    const QString url = share_note(*ada, kReader, CloudSharePermission::read_only);
    const CloudZoneID shared_zone{"Notes", kOwner};
    ASSERT_OK(ben->accept(ben->share_metadata(url).value()));
    const DatabaseFetch zones = ben->database_changes(CloudScope::shared_db);
    const ZoneFetch view = ben->fetch_all(shared_zone, std::nullopt, CloudScope::shared_db);
    // The shared note and the share record itself, which a participant sees as well.
    ASSERT_EQ(view.changed.size(), 2u);

    const CloudRecordID share_id =
        ada->fetch_records({rid("N1")}).records.at(rid("N1")).value().system.share.value();
    // The owner ends the sharing by deleting the share record and leaves the note alone. As
    // nothing else in the zone is shared with Ben, the whole zone has to disappear from his shared
    // database, which he learns from the token taken before.
    ASSERT_FALSE(ada->modify({}, {share_id}).error);

    const DatabaseFetch gone = ben->database_changes(CloudScope::shared_db, zones.end->value());
    EXPECT_EQ(gone.deleted, std::vector<CloudZoneID>{shared_zone});
    // The owner's note stays, without its share.
    const auto root = ada->fetch_records({rid("N1")}).records.at(rid("N1"));
    ASSERT_OK(root);
    EXPECT_FALSE(root.value().system.share);
}

TEST_P(CloudContract, TheOwnerManagesParticipantsBySavingTheShare) {
    auto ada = open(kOwner);
    auto ben = open(kReader);
    const QString url = share_note(*ada, kReader, CloudSharePermission::read_only);
    const CloudZoneID shared_zone{"Notes", kOwner};
    ASSERT_OK(ben->accept(ben->share_metadata(url).value()));
    const DatabaseFetch zones = ben->database_changes(CloudScope::shared_db);
    const CloudRecordID share_id =
        ada->fetch_records({rid("N1")}).records.at(rid("N1")).value().system.share.value();
    CloudRecord share = ada->fetch_records({share_id}).records.at(share_id).value();

    // Write access granted: the participant's save goes through.
    for (auto& p : share.share->participants)
        if (p.user_record_name == kReader)
            p.permission = CloudSharePermission::read_write;
    // Saving the share changes the rights of a participant who has already accepted. Ben's write
    // below goes through without his accepting again.
    const auto granted = ada->modify({share});
    ASSERT_FALSE(granted.error) << text(granted.error);
    CloudRecord root = ben->fetch_records({rid("N1", shared_zone)}, CloudScope::shared_db)
                           .records.at(rid("N1", shared_zone))
                           .value();
    root.set("title", CloudValue(QStringLiteral("by ben")));
    EXPECT_EQ(ben->modify({root}, {}, false, CloudScope::shared_db).code(root.record_id), 0);

    // Left out of the share: the zone is gone for the participant.
    share = granted.record(share_id);
    // This edit starts from the share as the previous save returned it. The copy fetched earlier
    // would carry an outdated tag and be refused as a conflict.
    share.share->participants.clear();
    ASSERT_FALSE(ada->modify({share}).error);
    const DatabaseFetch gone = ben->database_changes(CloudScope::shared_db, zones.end->value());
    EXPECT_EQ(gone.deleted, std::vector<CloudZoneID>{shared_zone});
    EXPECT_EQ(
        ben->fetch_records({rid("N1", shared_zone)}, CloudScope::shared_db).code(rid("N1", shared_zone)),
        int(CloudErrorCode::zone_not_found));
}

TEST_P(CloudContract, LeavingAShareRemovesItFromTheParticipantOnly) {
    auto ada = open(kOwner);
    auto ben = open(kReader);
    // Two shares in one zone: leaving one deletes its records from the view.
    const QString url = share_note(*ada, kReader, CloudSharePermission::read_only);
    const CloudZoneID shared_zone{"Notes", kOwner};
    const auto n2 = ada->fetch_records({rid("N2")}).records.at(rid("N2")).value();
    CloudRecord share2 = CloudRecord::make_share(n2, "second", "com.larkspan.note");
    share2.share->participants.append({kReader, CloudParticipantRole::private_user,
                                       CloudSharePermission::read_only, CloudParticipantStatus::pending});
    const auto saved2 = ada->modify({n2, share2}, {}, true);
    ASSERT_FALSE(saved2.error) << text(saved2.error);
    ASSERT_OK(ben->accept(ben->share_metadata(url).value()));
    ASSERT_OK(ben->accept(ben->share_metadata(saved2.record(share2.record_id).share->url).value()));
    const ZoneFetch view = ben->fetch_all(shared_zone, std::nullopt, CloudScope::shared_db);
    // Two notes and two share records. The second share keeps the zone visible to Ben after he
    // leaves the first, so the loss shows up as deleted records inside the zone and not as a
    // deleted zone.
    ASSERT_EQ(view.changed.size(), 4u);

    const CloudRecordID first_share{ben->share_metadata(url).value().share_record_id};
    // For a participant, deleting the share record means leaving it, and read-only access is
    // enough. Deleting the shared note itself with the same access is refused.
    ASSERT_FALSE(ben->modify({}, {first_share}, false, CloudScope::shared_db).error);

    const ZoneFetch after = ben->fetch_all(shared_zone, view.token(), CloudScope::shared_db);
    std::map<QString, QString> deleted;
    for (const auto& [id, type] : after.deleted)
        deleted[id.name] = type;
    // The comparison is exact: the second share and N2 must not be among the deletions, since Ben
    // is still part of that share.
    EXPECT_EQ(deleted,
              (std::map<QString, QString>{{"N1", "Note"}, {first_share.name, cloud_share_record_type}}));
    // The owner keeps the share, with the participant marked as gone.
    const auto share = ada->fetch_records({rid(first_share.name)}).records.at(rid(first_share.name));
    ASSERT_OK(share);
    // The owner looks the share up under her own zone, which is why the ID was rebuilt from its
    // name. Ben's entry has to remain in the list with a changed status, so a search for a missing
    // entry would not notice that he left.
    bool removed = false;
    for (const auto& p : share.value().share->participants)
        removed = removed || (p.user_record_name == kReader && p.status == CloudParticipantStatus::removed);
    EXPECT_TRUE(removed);
}

TEST_P(CloudContract, ParticipantsHearChangesOfWhatIsSharedWithThem) {
    auto ada = open(kOwner);
    auto ben = open(kReader);
    const QString url = share_note(*ada, kReader, CloudSharePermission::read_only);
    ASSERT_OK(ben->accept(ben->share_metadata(url).value()));
    ASSERT_FALSE(ben->subscribe({"larkspan-shared-database", CloudSubscription::Kind::database, {}},
                                CloudScope::shared_db));
    // Counts from one: the number of the next notification to wait for, which is found at index
    // `next - 1`. Whatever Ben received before this point is skipped.
    size_t next = ben->notifications().size() + 1;

    // A listener that connects after a change never hears of it: the
    // backend raises one of its own on connecting instead, which is not the
    // subscription's. Ben's may still be connecting, so Ada changes the note
    // again until he hears one; a backend that never tells him still fails.
    CloudRecord root = ada->fetch_records({rid("N1")}).records.at(rid("N1")).value();
    bool heard = false;
    // Up to four changes are made, each from the record returned by the last save so that its tag
    // stays current. A backend that raises nothing at all costs 4 × 8 = 32 seconds before the test
    // fails.
    for (int change = 1; !heard && change <= 4; ++change) {
        root.set("title", CloudValue(QStringLiteral("changed by ada %1").arg(change)));
        const auto saved = ada->modify({root});
        ASSERT_FALSE(saved.error) << text(saved.error);
        root = saved.record(rid("N1"));
        // Goes through the notifications as they arrive and steps past those that aren't the
        // subscription's. If number 1 is the one raised on connecting, `next` moves to 2 and the
        // wait goes on without a new change. Eight seconds without another arrival end the loop
        // and lead to the next change.
        for (; !heard && ben->wait_for_notifications(next, std::chrono::seconds(8)); ++next) {
            const CloudNotification got = ben->notifications()[next - 1];
            heard = got.subscription_id == std::optional<QString>("larkspan-shared-database") &&
                    got.type == CloudNotification::Type::database;
        }
    }
    EXPECT_TRUE(heard);
}

TEST_P(CloudContract, QueriesMatchStructuredFiltersOnly) {
    auto ada = open(kOwner);
    ASSERT_FALSE(ada->create_zone());
    // Dates follow the counts, so 1, 5 and 9 give N1, N2 and N3 the dates 1000, 5000 and 9000. The
    // "date before" row compares with 5000, which has to leave out N2 itself.
    auto make = [](const QString& name, const QString& title, qint64 count, QStringList labels) {
        CloudRecord r = note(name, title);
        r.set("count", CloudValue(count));
        r.set("labels", CloudValue(labels));
        r.set("date", CloudValue(Date(1000.0 * count)));
        return r;
    };
    // Shares the title "alpha" with N1 but has another type. It turns up in the results if a
    // backend applies the filters without looking at the type.
    CloudRecord label(QStringLiteral("Label"), rid("L1"));
    label.set("title", CloudValue(QStringLiteral("alpha")));
    // N3 is saved first, so a backend that returns records in the order they came can't pass for
    // one that sorts them by name.
    ASSERT_FALSE(ada->modify({make("N3", "gamma", 9, {"work", "home"}), make("N1", "alpha", 1, {"work"}),
                              make("N2", "beta", 5, {"home"}), label})
                     .error);
    using C = CloudQueryFilter::Comparison;
    const struct {
        const char* name;
        QList<CloudQueryFilter> filters;
        QStringList expected;
    } rows[] = {
        {"no filter: every record of the type, by name", {}, {"N1", "N2", "N3"}},
        {"text equals", {{"title", C::equals, QString("beta")}}, {"N2"}},
        {"text differs", {{"title", C::not_equals, QString("beta")}}, {"N1", "N3"}},
        {"text orders", {{"title", C::greater_or_equal, QString("beta")}}, {"N2", "N3"}},
        {"integer greater", {{"count", C::greater, qint64(1)}}, {"N2", "N3"}},
        {"integer at most", {{"count", C::less_or_equal, qint64(5)}}, {"N1", "N2"}},
        {"nothing below", {{"count", C::less, qint64(1)}}, {}},
        {"date before", {{"date", C::less, Date(5000.0)}}, {"N1"}},
        {"list contains", {{"labels", C::contains, QString("work")}}, {"N1", "N3"}},
        {"all filters hold",
         {{"labels", C::contains, QString("work")}, {"count", C::greater_or_equal, qint64(5)}},
         {"N3"}},
        {"a value of another type matches nothing", {{"title", C::equals, qint64(1)}}, {}},
        {"a missing field matches nothing", {{"colour", C::equals, QString("red")}}, {}},
        {"a value that reads like a query is only a value",
         {{"title", C::equals, QString("beta' OR '1'='1")}},
         {}},
    };
    for (const auto& row : rows) {
        const QueryResult result = ada->query("Note", row.filters);
        EXPECT_FALSE(result.error) << row.name << ": " << text(result.error);
        // Compared without sorting, unlike the change fetches: the order by name is part of what a
        // query promises, and a limit relies on it to decide which records are the first.
        EXPECT_EQ(result.names(), row.expected) << row.name;
    }
    // Only the first results come.
    EXPECT_EQ(ada->query("Note", {}, kNotes, 2).names(), (QStringList{"N1", "N2"}));
    // The result has to be the full record, with fields the filter didn't mention and a change
    // tag, so that it can serve as the base of an update.
    const QueryResult one = ada->query("Note", {{"title", C::equals, QString("alpha")}});
    ASSERT_EQ(one.records.size(), 1u);
    EXPECT_EQ(one.records.front().get<qint64>("count"), std::optional<qint64>(1));
    EXPECT_FALSE(one.records.front().system.change_tag.isEmpty());

    // Filters that can't be compared, and zones that aren't there, fail whole.
    const QueryResult bytes = ada->query("Note", {{"title", C::equals, QByteArray("x")}});
    // A filter the backend can't evaluate has to be told apart from one that matches nothing. An
    // integer compared with a text field gives an empty result without an error in the rows above;
    // bytes, a field without a name, or an integer in `contains` give `invalid_arguments`.
    EXPECT_TRUE(bytes.records.empty());
    ASSERT_TRUE(bytes.error);
    EXPECT_EQ(bytes.error->code, int(CloudErrorCode::invalid_arguments));
    // `value_or` keeps the check defined when no error came back: the comparison then uses a
    // default `CloudError` instead of reading an empty optional.
    EXPECT_EQ(ada->query("Note", {{"", C::equals, QString("x")}}).error.value_or(CloudError()).code,
              int(CloudErrorCode::invalid_arguments));
    EXPECT_EQ(ada->query("Note", {{"labels", C::contains, qint64(1)}}).error.value_or(CloudError()).code,
              int(CloudErrorCode::invalid_arguments));
    EXPECT_EQ(ada->query("Note", {}, CloudZoneID{"Elsewhere", cloud_current_user_owner})
                  .error.value_or(CloudError())
                  .code,
              int(CloudErrorCode::zone_not_found));
}

TEST_P(CloudContract, AParticipantsQueryFindsOnlyWhatIsSharedWithThem) {
    auto ada = open(kOwner);
    auto ben = open(kReader);
    const QString url = share_note(*ada, kReader, CloudSharePermission::read_only);
    const CloudZoneID shared_zone{"Notes", kOwner};
    // Before accepting, the zone isn't there for the participant.
    EXPECT_EQ(ben->query("Note", {}, shared_zone, 0, CloudScope::shared_db).error.value_or(CloudError()).code,
              int(CloudErrorCode::zone_not_found));
    ASSERT_OK(ben->accept(ben->share_metadata(url).value()));
    // The limit of 0 doesn't mean "no results": N1 is still expected.
    const QueryResult found = ben->query("Note", {}, shared_zone, 0, CloudScope::shared_db);
    ASSERT_FALSE(found.error) << text(found.error);
    ASSERT_EQ(found.names(), QStringList{"N1"}); // never the private N2
    EXPECT_EQ(found.records.front().record_id.zone, shared_zone);
}

TEST_P(CloudContract, SubscriptionsAreIdempotent) {
    auto ada = open(kOwner);
    ASSERT_FALSE(ada->create_zone());
    const CloudSubscription sub{"larkspan-notes-zone", CloudSubscription::Kind::zone, kNotes};
    EXPECT_FALSE(ada->subscribe(sub));
    // Subscribing again under the same ID must succeed without adding a second entry. That shows
    // below, where one `unsubscribe` removes it and the next finds nothing. The missing ID is
    // reported inside the error's partial errors, so the outer error alone doesn't say what was
    // wrong.
    EXPECT_FALSE(ada->subscribe(sub));
    EXPECT_FALSE(ada->subscribe({"larkspan-shared-database", CloudSubscription::Kind::database, {}},
                                CloudScope::shared_db));
    EXPECT_FALSE(ada->unsubscribe(sub.id));
    const auto again = ada->unsubscribe(sub.id);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->partial_errors.size(), 1u);
    EXPECT_EQ(again->partial_errors.front().error.code, int(CloudErrorCode::unknown_item));
}

TEST_P(CloudContract, EveryCommitRaisesANotificationWithoutContent) {
    auto ada = open(kOwner);
    auto other_device = open(kOwner);
    ASSERT_FALSE(ada->create_zone());
    ASSERT_FALSE(ada->subscribe({"larkspan-notes-zone", CloudSubscription::Kind::zone, kNotes}));
    // Notifications may have arrived already, for instance on connecting, so the waits count from
    // here and not from zero.
    const size_t before = ada->notifications().size();

    ASSERT_FALSE(other_device->modify({note("N1", "secret words")}).error);
    // Waiting before the deletion is made keeps the two commits apart. Sent back to back, they
    // would leave open which of them a notification belongs to.
    ASSERT_TRUE(ada->wait_for_notifications(before + 1));
    ASSERT_FALSE(other_device->modify({}, {rid("N1")}).error);
    ASSERT_TRUE(ada->wait_for_notifications(before + 2));

    const CloudNotification n = ada->notifications().back();
    EXPECT_EQ(n.type, CloudNotification::Type::record_zone);
    EXPECT_EQ(n.subscription_id, std::optional<QString>("larkspan-notes-zone"));
    // payload() builds a new map each time: iterate one that stays alive.
    const ValueMap payload = n.payload();
    for (auto it = payload.cbegin(); it != payload.cend(); ++it)
        EXPECT_FALSE((*it).to_string().contains("secret"));
}

TEST_P(CloudContract, SystemFieldsRoundTripIntoAnUpdate) {
    auto ada = open(kOwner);
    ASSERT_FALSE(ada->create_zone());
    const auto saved = ada->modify({note("N1", "a")});
    const auto restored =
        cloud_record_from_system_fields(cloud_encode_system_fields(saved.record(rid("N1"))));
    // The encoded form holds what the server manages, not the note's title, so the title is set
    // anew. The save passes only if the change tag survived the round trip: without it, N1 would
    // be refused like a new record over an existing one.
    ASSERT_TRUE(restored);
    CloudRecord update = *restored;
    update.set("title", CloudValue(QStringLiteral("b")));
    EXPECT_EQ(ada->modify({update}).code(rid("N1")), 0);
}

} // namespace
} // namespace cloud_test
