#include "Platform/Cloud/SqliteCloudServer.h"
#include "Platform/Cloud/SqliteCloudStorage.h"

#include "tests/Platform/Cloud/CloudContract.h"

#include "Platform/Store/SqlDatabase.h"
#include "tests/Support/ResultAssertions.h"

#include <QDataStream>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <future>

namespace cloud_test {
namespace {

class SqliteFixture : public CloudBackendFixture {
public:
    SqliteFixture() {
        auto opened = SqliteCloudServer::open(folder.filePath(QStringLiteral("sync/cloud.db")));
        EXPECT_OK(opened);
        if (opened)
            server = opened.value();
    }
    std::shared_ptr<CloudBackend> client(const QString& user) override { return server->connect(user); }
    CloudServerAdmin& admin() override { return *server; }

    QTemporaryDir folder;
    std::shared_ptr<SqliteCloudServer> server;
};

INSTANTIATE_TEST_SUITE_P(SQLite, CloudContract,
                         ::testing::Values(CloudBackendFactory{
                             "SQLite",
                             [] { return std::unique_ptr<CloudBackendFixture>(new SqliteFixture()); }}));

class SqliteCloudServerTest : public ::testing::Test {
protected:
    QString path() const { return fixture.server->path(); }
    std::unique_ptr<Session> open(const QString& user = QStringLiteral("user-ada")) {
        return std::make_unique<Session>(fixture.client(user));
    }
    // Starts the writer program on the file.
    std::unique_ptr<QProcess> start_writer(const QStringList& args) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(CLOUD_SQLITE_WRITER), QStringList{args.front(), path()} + args.mid(1));
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    SqliteFixture fixture;
};

// Fields as files written before keep them: a data stream of version 6.0
// (per field its key, a type tag and the value; texts in UTF-16).
QByteArray streamed_fields(const QMap<QString, CloudValue>& fields, const QMap<QString, QByteArray>& assets) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << quint32(fields.size());
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        out << it.key();
        if (const auto* text = std::get_if<QString>(&*it))
            out << quint8(0) << *text;
        else if (const auto* number = std::get_if<qint64>(&*it))
            out << quint8(1) << *number;
        else if (const auto* date = std::get_if<Date>(&*it))
            out << quint8(2) << date->seconds_since_1970();
        else if (const auto* list = std::get_if<QStringList>(&*it))
            out << quint8(3) << *list;
        else if (const auto* data = std::get_if<QByteArray>(&*it))
            out << quint8(4) << *data;
        else
            out << quint8(5) << assets.value(it.key());
    }
    return bytes;
}

// Stored fields read back as they were written, whatever their type, in the
// form written now and in the form of files written before; cut-off or
// damaged bytes are refused rather than read past their end.
TEST(SqliteCloudFields, StoredFieldsReadBackExactly) {
    QMap<QString, CloudValue> fields;
    fields.insert("title", QString::fromUtf8("Caf\xc3\xa9 \xf0\x9f\x8c\xb8 notes"));
    fields.insert("empty", QString(""));
    fields.insert("nothing", QString());
    fields.insert("long", QString(300, QChar(0x4e2d)));
    fields.insert("count", qint64(-9'000'000'000));
    fields.insert("when", Date(1'700'000'000.25));
    fields.insert("labels", QStringList{"work", "", QString::fromUtf8("\xc3\xa9t\xc3\xa9")});
    fields.insert("none", QStringList{});
    fields.insert("payload", QByteArray("a\0b", 3));
    fields.insert("missing", QByteArray());
    fields.insert("document", CloudAsset{"/somewhere", 0});
    const QMap<QString, QByteArray> assets{{"document", QByteArray(5000, 'x')}};
    QMap<QString, CloudValue> expected = fields;
    expected.insert("document", CloudAsset{QString(), 5000});

    {
        // The form written now, byte for byte: texts in UTF-8 behind their
        // length plus one (0 for none), lengths and counts as varints.
        const QMap<QString, CloudValue> small{
            {"d", Date(0.5)},  {"f", CloudAsset{}}, {"l", QStringList{QString::fromUtf8("\xc3\xa9"), ""}},
            {"n", qint64(-2)}, {"t", QString()},    {"x", QByteArray("a\0", 2)}};
        const QByteArray form("\x01\x06"
                              "\x02"
                              "d\x02\x3f\xe0\0\0\0\0\0\0"
                              "\x02"
                              "f\x05\x03zz"
                              "\x02l\x03\x02\x03\xc3\xa9\x01"
                              "\x02n\x01\xff\xff\xff\xff\xff\xff\xff\xfe"
                              "\x02t\x00\x00"
                              "\x02x\x04\x03"
                              "a\0",
                              2 + 11 + 6 + 9 + 11 + 4 + 5);
        EXPECT_EQ(sqlite_cloud::encode_fields(small, {{"f", "zz"}}).toHex(' '), form.toHex(' '));
    }

    const QByteArray written = sqlite_cloud::encode_fields(fields, assets);
    const QByteArray before = streamed_fields(fields, assets);
    for (const auto& [form, bytes] : {std::pair{"now", written}, std::pair{"before", before}}) {
        SCOPED_TRACE(form);
        QMap<QString, CloudValue> read;
        QMap<QString, QByteArray> read_assets;
        ASSERT_TRUE(sqlite_cloud::decode_fields(bytes, read, read_assets));
        EXPECT_EQ(read, expected);
        EXPECT_EQ(read_assets, assets);
        // A null text stays null, an empty one empty.
        EXPECT_TRUE(std::get<QString>(read["nothing"]).isNull());
        EXPECT_FALSE(std::get<QString>(read["empty"]).isNull());
        EXPECT_TRUE(std::get<QByteArray>(read["missing"]).isNull());

        for (const qsizetype cut : {qsizetype(1), qsizetype(7), bytes.size() / 2, bytes.size() - 1}) {
            SCOPED_TRACE(cut);
            QMap<QString, CloudValue> partial;
            QMap<QString, QByteArray> partial_assets;
            EXPECT_FALSE(sqlite_cloud::decode_fields(bytes.left(cut), partial, partial_assets));
        }
    }
    // Keys shared between the records of one fetch stay each record's own,
    // also where two keys are of one length, and in either form.
    sqlite_cloud::FieldKeys keys;
    const QMap<QString, CloudValue> other{
        {"about", QString("x")}, {"title", qint64(2)}, {"whenx", qint64(3)}};
    const QByteArray other_bytes = sqlite_cloud::encode_fields(other, {});
    for (int round = 0; round < 2; ++round) {
        for (const QByteArray& bytes : {written, before}) {
            QMap<QString, CloudValue> first, second;
            QMap<QString, QByteArray> first_assets, second_assets;
            ASSERT_TRUE(sqlite_cloud::decode_fields(bytes, first, first_assets, &keys));
            ASSERT_TRUE(sqlite_cloud::decode_fields(other_bytes, second, second_assets, &keys));
            EXPECT_EQ(first, expected);
            EXPECT_EQ(second, other);
        }
    }

    // Sizes that run past the end: the field count, the first key's length.
    const QByteArray huge("\xff\xff\xff\x7f");
    QByteArray before_damaged = before;
    before_damaged[4] = char(0x7f);
    for (const auto& [what, damaged] : {std::pair{"count", QByteArray(written).replace(1, 1, huge)},
                                        std::pair{"key", QByteArray(written).replace(2, 1, huge)},
                                        std::pair{"key before", before_damaged}}) {
        SCOPED_TRACE(what);
        QMap<QString, CloudValue> ignored;
        QMap<QString, QByteArray> ignored_assets;
        EXPECT_FALSE(sqlite_cloud::decode_fields(damaged, ignored, ignored_assets));
    }
}

TEST_F(SqliteCloudServerTest, TheFileAndItsFolderAreTheOwnersOnly) {
    const auto owner_rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QFileInfo file(path());
    EXPECT_EQ(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), owner_rw);
    const QFileInfo folder(file.absolutePath());
    EXPECT_EQ(folder.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
              owner_rw | QFileDevice::ExeOwner);
}

TEST(SqliteCloudServerFile, AFileOfTheFirstVersionGainsShares) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("cloud.db"));
    {
        // The records table as the first version of the file made it.
        SqlDatabase db;
        ASSERT_OK(db.open(path, SqlDatabase::Mode::ReadWriteCreate));
        ASSERT_OK(db.exec("CREATE TABLE records(owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, "
                          "type TEXT NOT NULL, change_tag TEXT NOT NULL, created REAL NOT NULL, "
                          "modified REAL NOT NULL, modified_by TEXT NOT NULL, fields BLOB NOT NULL, "
                          "asset_bytes INTEGER NOT NULL, PRIMARY KEY (owner, zone, name))"));
    }
    auto server = SqliteCloudServer::open(path);
    ASSERT_OK(server);
    Session ada(server.value()->connect(QStringLiteral("user-ada")));
    ASSERT_FALSE(ada.create_zone());
    const auto root = ada.modify({note("N1", "shared")});
    ASSERT_FALSE(root.error) << text(root.error);
    const CloudRecordID id{"N1", kNotes};
    const CloudRecord share = CloudRecord::make_share(root.record(id), "shared", "com.larkspan.note");
    const auto saved = ada.modify({root.record(id), share}, {}, /*atomic*/ true);
    ASSERT_FALSE(saved.error) << text(saved.error);
    EXPECT_EQ(saved.record(id).system.share, std::optional(share.record_id));
    // A file of a newer version than this program knows is refused.
    {
        SqlDatabase db;
        ASSERT_OK(db.open(path, SqlDatabase::Mode::ReadWrite));
        ASSERT_OK(db.exec("PRAGMA user_version = 99"));
    }
    EXPECT_FALSE(SqliteCloudServer::open(path).ok());
}

// The titles of the records a fetch of the whole zone delivers, by name;
// the names of the deleted ones under "deleted".
std::map<QString, QString> fetched_titles(Session& session) {
    const ZoneFetch all = session.fetch_all(kNotes);
    EXPECT_FALSE(all.error) << text(all.error);
    std::map<QString, QString> titles;
    for (const CloudRecord& record : all.changed)
        titles[record.record_id.name] = record.get<QString>("title").value_or(QStringLiteral("?"));
    for (const auto& [id, type] : all.deleted)
        titles[id.name] = QStringLiteral("deleted");
    return titles;
}

// How many entries of the zone's log name the row of their record.
qint64 rows_named(const QString& path) {
    SqlDatabase db;
    EXPECT_OK(db.open(path, SqlDatabase::Mode::ReadOnly));
    const auto named = db.query_value("SELECT count(*) FROM zone_log l JOIN records r ON r.rowid = l.rid "
                                      "AND r.owner = l.owner AND r.zone = l.zone AND r.name = l.name");
    EXPECT_OK(named);
    return named ? named.value().to_integer() : -1;
}

// A file of the previous version (the zone's log without the rows of its
// records) is brought up to date when opened, and fetches read every record
// whole; an entry whose row no longer is its record's (the file was vacuumed)
// still delivers its own record, never another one.
TEST(SqliteCloudServerFile, FetchesFindEveryRecordInOlderAndVacuumedFiles) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("cloud.db"));
    const std::map<QString, QString> expected{
        {"N1", "one"}, {"N2", QString::fromUtf8("zw\xc3\xa9i")}, {"N3", "deleted"}, {"N4", "four"}};
    {
        auto server = SqliteCloudServer::open(path);
        ASSERT_OK(server);
        Session ada(server.value()->connect(QStringLiteral("user-ada")));
        ASSERT_FALSE(ada.create_zone());
        ASSERT_FALSE(ada.modify({note("N1", "one"), note("N2", expected.at("N2")), note("N3", "three"),
                                 note("N4", "four")})
                         .error);
        ASSERT_FALSE(ada.modify({}, {CloudRecordID{"N3", kNotes}}).error);
    }
    {
        // The log as the version before it kept it.
        SqlDatabase db;
        ASSERT_OK(db.open(path, SqlDatabase::Mode::ReadWrite));
        for (const char* sql :
             {"DROP INDEX zone_log_rows", "ALTER TABLE zone_log DROP COLUMN rid", "PRAGMA user_version = 1"})
            ASSERT_OK(db.exec(QString::fromUtf8(sql))) << sql;
    }
    {
        auto server = SqliteCloudServer::open(path);
        ASSERT_OK(server);
        Session ada(server.value()->connect(QStringLiteral("user-ada")));
        EXPECT_EQ(fetched_titles(ada), expected);
        EXPECT_EQ(rows_named(path), 3);
    }
    {
        // Rows that moved: N1's entry names N2's row, N4's a row that is gone.
        SqlDatabase db;
        ASSERT_OK(db.open(path, SqlDatabase::Mode::ReadWrite));
        ASSERT_OK(db.exec("UPDATE zone_log SET rid = CASE name WHEN 'N1' THEN (SELECT rowid FROM records "
                          "WHERE name = 'N2') WHEN 'N4' THEN 1000000 ELSE rid END"));
    }
    auto server = SqliteCloudServer::open(path);
    ASSERT_OK(server);
    Session ada(server.value()->connect(QStringLiteral("user-ada")));
    EXPECT_EQ(fetched_titles(ada), expected);
    // Saves name the records' rows again.
    ASSERT_FALSE(ada.modify({note("N5", "five")}).error);
    const ZoneFetch all = ada.fetch_all(kNotes);
    ASSERT_FALSE(ada.modify(QList<CloudRecord>(all.changed.begin(), all.changed.end())).error);
    EXPECT_EQ(rows_named(path), 4);
}

// The fields of each record a fetch of the whole zone delivers, by name.
std::map<QString, QMap<QString, CloudValue>> fetched_fields(Session& session) {
    const ZoneFetch all = session.fetch_all(kNotes);
    EXPECT_FALSE(all.error) << text(all.error);
    std::map<QString, QMap<QString, CloudValue>> fields;
    for (const CloudRecord& record : all.changed)
        fields[record.record_id.name] = record.fields;
    return fields;
}

// A file of the version before, whose records keep their fields as a data
// stream with texts in UTF-16, reads whole through every road that reads
// records; a record saved again takes the form of today, the others keep
// theirs.
TEST(SqliteCloudServerFile, RecordsWrittenBeforeTextsWereUtf8ReadWhole) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("cloud.db"));
    CloudRecord first = note("N1", QString::fromUtf8("zw\xc3\xa9i \xf0\x9f\x8c\xb8"));
    first.set("labels", CloudValue(QStringList{"work", ""}));
    first.set("version", CloudValue(qint64(7)));
    const CloudRecord second = note("N2", "two");
    const std::map<QString, QMap<QString, CloudValue>> expected{{"N1", first.fields}, {"N2", second.fields}};
    {
        auto server = SqliteCloudServer::open(path);
        ASSERT_OK(server);
        Session ada(server.value()->connect(QStringLiteral("user-ada")));
        ASSERT_FALSE(ada.create_zone());
        ASSERT_FALSE(ada.modify({first, second}).error);
    }
    // How each record's fields begin: 1 for the form of today, 0 before.
    auto forms = [&path] {
        SqlDatabase db;
        EXPECT_OK(db.open(path, SqlDatabase::Mode::ReadOnly));
        auto s =
            db.prepare(QStringLiteral("SELECT name, hex(substr(fields, 1, 1)) FROM records ORDER BY name"));
        EXPECT_OK(s);
        QStringList out;
        while (s && s.value().step().value_or(false))
            out << s.value().column_text(0) + ':' + s.value().column_text(1);
        return out;
    };
    ASSERT_EQ(forms(), (QStringList{"N1:01", "N2:01"}));
    {
        // The fields as the version before wrote them.
        SqlDatabase db;
        ASSERT_OK(db.open(path, SqlDatabase::Mode::ReadWrite));
        std::vector<std::pair<qint64, QByteArray>> rows;
        {
            auto s = db.prepare(QStringLiteral("SELECT rowid, fields FROM records"));
            ASSERT_OK(s);
            while (s.value().step().value_or(false)) {
                QMap<QString, CloudValue> fields;
                QMap<QString, QByteArray> assets;
                ASSERT_TRUE(sqlite_cloud::decode_fields(s.value().column_bytes(1), fields, assets));
                rows.emplace_back(s.value().column_int64(0), streamed_fields(fields, assets));
            }
        }
        for (const auto& [rowid, bytes] : rows) {
            auto u = db.prepare(QStringLiteral("UPDATE records SET fields = ?1 WHERE rowid = ?2"));
            ASSERT_OK(u);
            ASSERT_OK(u.value().bind(1, Value(bytes)));
            u.value().bind_int64(2, rowid);
            ASSERT_OK(u.value().run());
        }
        ASSERT_OK(db.exec(QStringLiteral("PRAGMA user_version = 2")));
    }
    ASSERT_EQ(forms(), (QStringList{"N1:00", "N2:00"}));

    auto server = SqliteCloudServer::open(path);
    ASSERT_OK(server);
    Session ada(server.value()->connect(QStringLiteral("user-ada")));
    EXPECT_EQ(fetched_fields(ada), expected);
    const RecordsFetch fetched = ada.fetch_records({first.record_id});
    ASSERT_EQ(fetched.code(first.record_id), 0) << text(fetched.error);
    EXPECT_EQ(fetched.records.at(first.record_id).value().fields, first.fields);
    const QueryResult found =
        ada.query("Note", {CloudQueryFilter{"version", CloudQueryFilter::Comparison::equals, qint64(7)}});
    ASSERT_FALSE(found.error) << text(found.error);
    EXPECT_EQ(found.names(), QStringList{"N1"});

    CloudRecord changed = fetched.records.at(first.record_id).value();
    changed.set("title", CloudValue(QStringLiteral("drei")));
    ASSERT_FALSE(ada.modify({changed}).error);
    EXPECT_EQ(forms(), (QStringList{"N1:01", "N2:00"}));
    auto now = expected;
    now["N1"].insert("title", QStringLiteral("drei"));
    EXPECT_EQ(fetched_fields(ada), now);
    SqlDatabase db;
    ASSERT_OK(db.open(path, SqlDatabase::Mode::ReadOnly));
    EXPECT_EQ(db.query_value(QStringLiteral("PRAGMA user_version")).value().to_integer(), 3);
}

// Whoever can write the file can write bytes into a record that no program
// reads, as a participant the note is shared with might: that record fails
// alone (in a zone fetch, a fetch by ID and a conflict), and every other
// record of the zone still comes and saves, so the zone's owner is never
// stopped. The zone ends past the record; its owner's program sets it aside.
TEST(SqliteCloudServerFile, AnUnreadableRecordFailsAloneAndTheZoneGoesOn) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("cloud.db"));
    auto server = SqliteCloudServer::open(path);
    ASSERT_OK(server);
    Session ada(server.value()->connect(QStringLiteral("user-ada")));
    ASSERT_FALSE(ada.create_zone());
    ASSERT_FALSE(ada.modify({note("N1", "one")}).error);
    const auto n2 = ada.modify({note("N2", "two")});
    ASSERT_FALSE(n2.error);
    ASSERT_FALSE(ada.modify({note("N3", "three")}).error);
    const ZoneFetch before = ada.fetch_all(kNotes);
    ASSERT_FALSE(before.error);
    {
        // The hostile write: new bytes and a new change of N2, straight into
        // the file.
        SqlDatabase db;
        ASSERT_OK(db.open(path, SqlDatabase::Mode::ReadWrite));
        ASSERT_TRUE(db.exec(QStringLiteral("UPDATE counters SET seq = seq + 1, tags = tags + 1; "
                                           "UPDATE records SET fields = x'01ff', change_tag = 'T' || "
                                           "(SELECT tags FROM counters) WHERE name = 'N2'; "
                                           "UPDATE zone_log SET seq = (SELECT seq FROM counters) "
                                           "WHERE name = 'N2'"))
                        .ok());
    }
    const ZoneFetch changes = ada.fetch_all(kNotes, before.token());
    ASSERT_FALSE(changes.error) << text(changes.error);
    ASSERT_EQ(changes.failed.size(), 1u);
    EXPECT_EQ(changes.failed.front().first, (CloudRecordID{"N2", kNotes}));
    EXPECT_EQ(changes.failed.front().second.code, int(CloudErrorCode::internal_error));
    ASSERT_TRUE(changes.end) << "the zone ends past the record";
    ASSERT_OK(*changes.end);

    const ZoneFetch all = ada.fetch_all(kNotes);
    ASSERT_FALSE(all.error) << text(all.error);
    EXPECT_EQ(all.changed_names(), (QStringList{"N1", "N3"}));
    EXPECT_EQ(all.failed.size(), 1u);
    const RecordsFetch by_id = ada.fetch_records({{"N1", kNotes}, {"N2", kNotes}});
    EXPECT_EQ(by_id.code({"N1", kNotes}), 0);
    EXPECT_EQ(by_id.code({"N2", kNotes}), int(CloudErrorCode::internal_error));

    // The owner's next save of N2 conflicts without a record to show; N1
    // saves beside it.
    CloudRecord n1 = all.changed.front();
    n1.set("title", CloudValue(QStringLiteral("one, edited")));
    const auto saved = ada.modify({n1, n2.record({"N2", kNotes})});
    EXPECT_EQ(saved.code({"N1", kNotes}), 0);
    ASSERT_EQ(saved.code({"N2", kNotes}), int(CloudErrorCode::server_record_changed));
    EXPECT_FALSE(saved.saved.at({"N2", kNotes}).error().server_record);
}

// A file that lost tables fails every operation with the file's own error
// (an internal error with SQLite's message) and reports no item, as if done
// or refused, before the failure: the client retries the whole operation.
TEST(SqliteCloudServerFile, EveryOperationOnADamagedFileFailsWithTheFilesError) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("cloud.db"));
    auto server = SqliteCloudServer::open(path);
    ASSERT_OK(server);
    Session ada(server.value()->connect(QStringLiteral("user-ada")));
    ASSERT_FALSE(ada.create_zone());
    ASSERT_FALSE(ada.subscribe({"zone-sub", CloudSubscription::Kind::zone, kNotes}));
    ASSERT_FALSE(ada.modify({note("N1", "one")}).error);
    const ZoneFetch before = ada.fetch_all(kNotes);
    ASSERT_FALSE(before.error);
    {
        SqlDatabase db;
        ASSERT_OK(db.open(path, SqlDatabase::Mode::ReadWrite));
        ASSERT_OK(
            db.exec(QStringLiteral("DROP TABLE zones; DROP TABLE database_log; DROP TABLE subscriptions")));
    }
    auto error_of = [](const auto& result) {
        return result ? std::optional<CloudError>() : std::optional<CloudError>(result.error());
    };
    CloudShareMetadata share;
    share.share_record_id = CloudRecordID{"S1", CloudZoneID{kNotes.name, "user-ben"}};
    struct Case {
        const char* operation;
        std::function<std::optional<CloudError>()> run;
    };
    const Case cases[] = {
        {"save a record",
         [&] {
             const auto saved = ada.modify({note("N2", "two")}, {{"N1", kNotes}});
             EXPECT_TRUE(saved.saved.empty() && saved.deleted.empty());
             return saved.error;
         }},
        {"fetch changes",
         [&] {
             const auto changes = ada.fetch_all(kNotes, before.token());
             EXPECT_FALSE(changes.end);
             return changes.error;
         }},
        {"fetch by ID",
         [&] {
             const auto fetched = ada.fetch_records({{"N1", kNotes}});
             EXPECT_TRUE(fetched.records.empty());
             return fetched.error;
         }},
        {"query", [&] { return ada.query(QStringLiteral("Note"), {}).error; }},
        {"create a zone",
         [&] {
             return ada.create_zone(CloudZoneID{"Other", kNotes.owner});
         }},
        {"delete a zone", [&] { return ada.delete_zone(); }},
        {"subscribe",
         [&] {
             return ada.subscribe({"sub-2", CloudSubscription::Kind::zone, kNotes});
         }},
        {"unsubscribe", [&] { return ada.unsubscribe(QStringLiteral("zone-sub")); }},
        {"database changes",
         [&] {
             const auto changes = ada.database_changes(CloudScope::private_db);
             EXPECT_TRUE(changes.changed.empty());
             return changes.end ? error_of(*changes.end) : std::nullopt;
         }},
        {"share metadata", [&] { return error_of(ada.share_metadata(QStringLiteral("larkspan-share:x"))); }},
        {"accept a share", [&] { return error_of(ada.accept(share)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        const auto error = c.run();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, int(CloudErrorCode::internal_error)) << text(error);
        EXPECT_TRUE(error->description.contains(QStringLiteral("no such table"))) << text(error);
    }
}

// Columns read as stored: texts as their UTF-8, data as is, nothing for a
// null or a number.
TEST(SqliteCloudServerFile, ColumnBytesAreWhatTheFileKeeps) {
    SqlDatabase db;
    ASSERT_OK(db.open(QStringLiteral(":memory:"), SqlDatabase::Mode::ReadWriteCreate));
    auto s = db.prepare(QStringLiteral("SELECT ?1, ?2, ?3, ?4, ''"));
    ASSERT_OK(s);
    const QString text = QString::fromUtf8("Caf\xc3\xa9 \xf0\x9f\x8c\xb8");
    s.value().bind_text(1, text);
    ASSERT_OK(s.value().bind(2, Value(QByteArray("a\0b", 3))));
    s.value().bind_null(3);
    s.value().bind_int64(4, 42);
    ASSERT_TRUE(s.value().step().value_or(false));
    EXPECT_EQ(s.value().column_bytes(0), text.toUtf8());
    EXPECT_EQ(s.value().column_bytes(1), QByteArray("a\0b", 3));
    EXPECT_TRUE(s.value().column_bytes(2).isEmpty());
    EXPECT_TRUE(s.value().column_bytes(3).isEmpty());
    EXPECT_TRUE(s.value().column_bytes(4).isEmpty());
}

TEST_F(SqliteCloudServerTest, ProfilesOfOneFileSeeEachOthersChangesAndConflicts) {
    // Two servers on one file: two profiles of one user.
    auto second = SqliteCloudServer::open(path());
    ASSERT_OK(second);
    auto ada = open();
    Session other(second.value()->connect(QStringLiteral("user-ada")));
    ASSERT_FALSE(ada->create_zone());
    const auto first = ada->modify({note("N1", "one")});
    ASSERT_FALSE(first.error) << text(first.error);
    const ZoneFetch seen = other.fetch_all(kNotes);
    ASSERT_EQ(seen.changed_names(), QStringList{"N1"});
    CloudRecord update = seen.changed.front();
    update.set("title", QString("two"));
    ASSERT_FALSE(other.modify({update}).error);
    // The first profile's copy is now stale.
    CloudRecord stale = first.record(CloudRecordID{"N1", kNotes});
    stale.set("title", QString("three"));
    const auto conflict = ada->modify({stale});
    EXPECT_EQ(conflict.code(CloudRecordID{"N1", kNotes}), int(CloudErrorCode::server_record_changed));
}

// Reading takes no write lock: while another connection holds the file's
// write lock, a profile (one that wrote before, and one that connects
// afresh) still fetches.
TEST_F(SqliteCloudServerTest, ReadsGoOnWhileAnotherConnectionWrites) {
    auto ada = open();
    ASSERT_FALSE(ada->create_zone());
    ASSERT_FALSE(ada->modify({note("N1", "one")}).error);
    auto second = SqliteCloudServer::open(path());
    ASSERT_OK(second);
    SqlDatabase writer;
    ASSERT_OK(writer.open(path(), SqlDatabase::Mode::ReadWrite));
    ASSERT_OK(writer.exec(QStringLiteral("BEGIN IMMEDIATE")));
    Session other(second.value()->connect(QStringLiteral("user-ada")));
    for (Session* session : {ada.get(), &other}) {
        const ZoneFetch seen = session->fetch_all(kNotes);
        EXPECT_FALSE(seen.error) << text(seen.error);
        EXPECT_EQ(seen.changed_names(), QStringList{"N1"});
        const RecordsFetch fetched = session->fetch_records({CloudRecordID{"N1", kNotes}});
        EXPECT_EQ(fetched.code(CloudRecordID{"N1", kNotes}), 0);
    }
    EXPECT_OK(writer.exec(QStringLiteral("ROLLBACK")));
}

TEST_F(SqliteCloudServerTest, FourProcessesWritingAtOnceLoseNoChange) {
    auto ada = open();
    ASSERT_FALSE(ada->create_zone());
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < 4; ++i)
        writers.push_back(start_writer({"count", "user-ada", "500"}));
    for (const auto& writer : writers) {
        ASSERT_TRUE(writer->waitForFinished(240000));
        EXPECT_EQ(writer->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(writer->exitCode(), 0); // every failure was a stale change tag
    }
    const ZoneFetch all = ada->fetch_all(kNotes);
    ASSERT_EQ(all.changed.size(), 1u);
    EXPECT_EQ(all.changed.front().get<qint64>("count"), std::optional<qint64>(2000));
}

TEST_F(SqliteCloudServerTest, AWriterKilledMidModifyLeavesEveryRecordWholeAndTokensResumable) {
    auto ada = open();
    ASSERT_FALSE(ada->create_zone());
    ASSERT_FALSE(ada->modify({note("Before", "kept")}).error);
    const CloudChangeToken token = ada->fetch_all(kNotes).token();
    for (int round = 0; round < 100; ++round) {
        auto writer = start_writer({"churn", "user-ada"});
        // Kill it after a random number of commits, wherever it then is.
        const int commits = QRandomGenerator::global()->bounded(1, 6);
        int seen = 0;
        while (seen < commits && writer->waitForReadyRead(30000))
            while (writer->canReadLine() && seen < commits)
                seen += writer->readLine().startsWith("saved") ? 1 : 0;
        ASSERT_EQ(seen, commits) << "round " << round;
        writer->kill();
        ASSERT_TRUE(writer->waitForFinished(30000));
    }
    SqlDatabase db;
    ASSERT_OK(db.open(path(), SqlDatabase::Mode::ReadOnly));
    const auto check = db.query_value("PRAGMA integrity_check");
    ASSERT_OK(check);
    EXPECT_EQ(check.value().to_string(), QStringLiteral("ok"));

    const ZoneFetch resumed = ada->fetch_all(kNotes, token);
    ASSERT_FALSE(resumed.error) << text(resumed.error);
    EXPECT_FALSE(resumed.changed.empty());
    const ZoneFetch all = ada->fetch_all(kNotes);
    ASSERT_FALSE(all.error) << text(all.error);
    for (const CloudRecord& record : all.changed) {
        if (record.record_id.name == "Before")
            continue;
        const auto fill = record.get<QString>("fill");
        const auto payload = record.get<QByteArray>("payload");
        ASSERT_TRUE(fill && payload) << record.record_id.name.toStdString();
        EXPECT_EQ(payload->count(fill->toLatin1().at(0)), payload->size())
            << record.record_id.name.toStdString();
    }
}

TEST_F(SqliteCloudServerTest, AClientRaisesOneNotificationOfItsOwnWhenItConnects) {
    // Another profile commits while this client has no connection.
    auto second = SqliteCloudServer::open(path());
    ASSERT_OK(second);
    Session other(second.value()->connect(QStringLiteral("user-ada")));
    ASSERT_FALSE(other.create_zone());
    ASSERT_FALSE(other.modify({note("N1", "one")}).error);
    auto ada = open();
    EXPECT_TRUE(ada->notifications().empty());
    ASSERT_OK(ada->account_status()); // no connection needed
    EXPECT_TRUE(ada->notifications().empty());
    // The first operation connects; the notification comes before its answer.
    ASSERT_FALSE(ada->create_zone());
    const auto seen = ada->notifications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.front().type, CloudNotification::Type::database);
    EXPECT_FALSE(seen.front().subscription_id);
    ASSERT_FALSE(ada->create_zone());
    EXPECT_EQ(ada->notifications().size(), 1u);
}

TEST_F(SqliteCloudServerTest, AnotherProcessCommitRingsTheBell) {
    auto ada = open();
    ASSERT_FALSE(ada->create_zone());
    ASSERT_FALSE(ada->subscribe({"larkspan-notes-zone", CloudSubscription::Kind::zone, kNotes}));
    const size_t before = ada->notifications().size();
    auto writer = start_writer({"count", "user-ada", "1"});
    ASSERT_TRUE(writer->waitForFinished(30000));
    ASSERT_EQ(writer->exitCode(), 0);
    ASSERT_TRUE(ada->wait_for_notifications(before + 1));
    EXPECT_EQ(ada->notifications().back().subscription_id, std::optional<QString>("larkspan-notes-zone"));
}

TEST_F(SqliteCloudServerTest, AClientHearsItsOwnCommitOnceRightAfterTheAnswer) {
    auto ada = open();
    ASSERT_FALSE(ada->create_zone());
    ASSERT_FALSE(ada->subscribe({"larkspan-notes-zone", CloudSubscription::Kind::zone, kNotes}));
    // Each commit is heard once, never before its operation answered and
    // without waiting for the bell's watcher; the next commit is heard too.
    for (const QString& name : {QStringLiteral("N1"), QStringLiteral("N2")}) {
        struct Seen {
            std::atomic<bool> answered{false};
            std::atomic<int> heard{0};
            std::promise<bool> first; // whether the answer came before
        };
        auto seen = std::make_shared<Seen>();
        ada->container->set_notification_handler([seen](const CloudNotification& n) {
            if (n.subscription_id != std::optional<QString>("larkspan-notes-zone"))
                return;
            if (seen->heard.fetch_add(1) == 0)
                seen->first.set_value(seen->answered.load());
        });
        CloudModifyRecordsOperation op;
        op.records_to_save = {note(name, "one")};
        op.finished = [seen](std::optional<CloudError>) { seen->answered = true; };
        ada->container->add(std::move(op));
        auto outcome = seen->first.get_future();
        ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << name.toStdString();
        EXPECT_TRUE(outcome.get()) << name.toStdString();
        // A later turn of the client's queue brings no second one.
        ASSERT_OK(ada->account_status());
        EXPECT_EQ(seen->heard.load(), 1) << name.toStdString();
    }
}

} // namespace
} // namespace cloud_test
