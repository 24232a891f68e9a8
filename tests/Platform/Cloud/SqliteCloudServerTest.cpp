#include "Platform/Cloud/SqliteCloudServer.h"
#include "Platform/Cloud/SqliteCloudStorage.h"

#include "tests/Platform/Cloud/CloudContract.h"

#include "Platform/Store/SqlDatabase.h"

#include <QDataStream>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace cloud_test {
namespace {

class SqliteFixture : public CloudBackendFixture {
public:
    SqliteFixture() {
        auto opened = SqliteCloudServer::open(folder.filePath(QStringLiteral("sync/cloud.db")));
        EXPECT_TRUE(opened.ok());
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

// Stored fields read back as they were written, whatever their type, and
// cut-off or damaged bytes are refused rather than read past their end.
TEST(SqliteCloudFields, StoredFieldsReadBackExactly) {
    QMap<QString, CloudValue> fields;
    fields.insert("title", QString::fromUtf8("Caf\xc3\xa9 \xf0\x9f\x8c\xb8 notes"));
    fields.insert("empty", QString(""));
    fields.insert("count", qint64(-9'000'000'000));
    fields.insert("when", Date(1'700'000'000.25));
    fields.insert("labels", QStringList{"work", "", QString::fromUtf8("\xc3\xa9t\xc3\xa9")});
    fields.insert("none", QStringList{});
    fields.insert("payload", QByteArray("a\0b", 3));
    fields.insert("document", CloudAsset{"/somewhere", 0});
    const QMap<QString, QByteArray> assets{{"document", QByteArray(5000, 'x')}};
    const QByteArray bytes = sqlite_cloud::encode_fields(fields, assets);
    {
        // Byte for byte what files written before hold: a data stream of
        // version 6.0 (per field its key, a type tag and the value).
        QByteArray streamed;
        QDataStream out(&streamed, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << quint32(fields.size());
        const QStringList order{"count", "document", "empty", "labels", "none", "payload", "title", "when"};
        ASSERT_EQ(fields.keys(), order);
        out << QString("count") << quint8(1) << qint64(-9'000'000'000);
        out << QString("document") << quint8(5) << assets.value("document");
        out << QString("empty") << quint8(0) << QString("");
        out << QString("labels") << quint8(3) << *std::get_if<QStringList>(&fields["labels"]);
        out << QString("none") << quint8(3) << QStringList{};
        out << QString("payload") << quint8(4) << QByteArray("a\0b", 3);
        out << QString("title") << quint8(0) << *std::get_if<QString>(&fields["title"]);
        out << QString("when") << quint8(2) << 1'700'000'000.25;
        EXPECT_EQ(bytes, streamed);
        QMap<QString, CloudValue> nulls{{"text", QString()}, {"data", QByteArray()}, {"file", CloudAsset{}}};
        QByteArray streamed_nulls;
        QDataStream nulls_out(&streamed_nulls, QIODevice::WriteOnly);
        nulls_out.setVersion(QDataStream::Qt_6_0);
        nulls_out << quint32(3) << QString("data") << quint8(4) << QByteArray() << QString("file")
                  << quint8(5) << QByteArray() << QString("text") << quint8(0) << QString();
        EXPECT_EQ(sqlite_cloud::encode_fields(nulls, {}), streamed_nulls);
    }

    QMap<QString, CloudValue> read;
    QMap<QString, QByteArray> read_assets;
    ASSERT_TRUE(sqlite_cloud::decode_fields(bytes, read, read_assets));
    QMap<QString, CloudValue> expected = fields;
    expected.insert("document", CloudAsset{QString(), 5000});
    EXPECT_EQ(read, expected);
    EXPECT_EQ(read_assets, assets);

    for (const qsizetype cut : {qsizetype(1), qsizetype(7), bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        QMap<QString, CloudValue> partial;
        QMap<QString, QByteArray> partial_assets;
        EXPECT_FALSE(sqlite_cloud::decode_fields(bytes.left(cut), partial, partial_assets));
    }
    // Keys shared between the records of one fetch stay each record's own,
    // also where two keys are of one length.
    sqlite_cloud::FieldKeys keys;
    const QMap<QString, CloudValue> other{
        {"about", QString("x")}, {"title", qint64(2)}, {"whenx", qint64(3)}};
    const QByteArray other_bytes = sqlite_cloud::encode_fields(other, {});
    for (int round = 0; round < 2; ++round) {
        QMap<QString, CloudValue> first, second;
        QMap<QString, QByteArray> first_assets, second_assets;
        ASSERT_TRUE(sqlite_cloud::decode_fields(bytes, first, first_assets, &keys));
        ASSERT_TRUE(sqlite_cloud::decode_fields(other_bytes, second, second_assets, &keys));
        EXPECT_EQ(first, expected);
        EXPECT_EQ(second, other);
    }

    // A text whose size runs past the end.
    QByteArray damaged = bytes;
    damaged[4] = char(0x7f);
    QMap<QString, CloudValue> ignored;
    QMap<QString, QByteArray> ignored_assets;
    EXPECT_FALSE(sqlite_cloud::decode_fields(damaged, ignored, ignored_assets));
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
        ASSERT_TRUE(db.open(path, SqlDatabase::Mode::ReadWriteCreate).ok());
        ASSERT_TRUE(
            db.exec("CREATE TABLE records(owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, "
                    "type TEXT NOT NULL, change_tag TEXT NOT NULL, created REAL NOT NULL, "
                    "modified REAL NOT NULL, modified_by TEXT NOT NULL, fields BLOB NOT NULL, "
                    "asset_bytes INTEGER NOT NULL, PRIMARY KEY (owner, zone, name))")
                .ok());
    }
    auto server = SqliteCloudServer::open(path);
    ASSERT_TRUE(server.ok()) << server.error().description.toStdString();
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
        ASSERT_TRUE(db.open(path, SqlDatabase::Mode::ReadWrite).ok());
        ASSERT_TRUE(db.exec("PRAGMA user_version = 99").ok());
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
    EXPECT_TRUE(db.open(path, SqlDatabase::Mode::ReadOnly).ok());
    const auto named = db.query_value("SELECT count(*) FROM zone_log l JOIN records r ON r.rowid = l.rid "
                                      "AND r.owner = l.owner AND r.zone = l.zone AND r.name = l.name");
    EXPECT_TRUE(named.ok());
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
        ASSERT_TRUE(server.ok());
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
        ASSERT_TRUE(db.open(path, SqlDatabase::Mode::ReadWrite).ok());
        for (const char* sql :
             {"DROP INDEX zone_log_rows", "ALTER TABLE zone_log DROP COLUMN rid", "PRAGMA user_version = 1"})
            ASSERT_TRUE(db.exec(QString::fromUtf8(sql)).ok()) << sql;
    }
    {
        auto server = SqliteCloudServer::open(path);
        ASSERT_TRUE(server.ok()) << server.error().description.toStdString();
        Session ada(server.value()->connect(QStringLiteral("user-ada")));
        EXPECT_EQ(fetched_titles(ada), expected);
        EXPECT_EQ(rows_named(path), 3);
    }
    {
        // Rows that moved: N1's entry names N2's row, N4's a row that is gone.
        SqlDatabase db;
        ASSERT_TRUE(db.open(path, SqlDatabase::Mode::ReadWrite).ok());
        ASSERT_TRUE(db.exec("UPDATE zone_log SET rid = CASE name WHEN 'N1' THEN (SELECT rowid FROM records "
                            "WHERE name = 'N2') WHEN 'N4' THEN 1000000 ELSE rid END")
                        .ok());
    }
    auto server = SqliteCloudServer::open(path);
    ASSERT_TRUE(server.ok());
    Session ada(server.value()->connect(QStringLiteral("user-ada")));
    EXPECT_EQ(fetched_titles(ada), expected);
    // Saves name the records' rows again.
    ASSERT_FALSE(ada.modify({note("N5", "five")}).error);
    const ZoneFetch all = ada.fetch_all(kNotes);
    ASSERT_FALSE(ada.modify(QList<CloudRecord>(all.changed.begin(), all.changed.end())).error);
    EXPECT_EQ(rows_named(path), 4);
}

// Columns read as stored: texts as their UTF-8, data as is, nothing for a
// null or a number.
TEST(SqliteCloudServerFile, ColumnBytesAreWhatTheFileKeeps) {
    SqlDatabase db;
    ASSERT_TRUE(db.open(QStringLiteral(":memory:"), SqlDatabase::Mode::ReadWriteCreate).ok());
    auto s = db.prepare(QStringLiteral("SELECT ?1, ?2, ?3, ?4, ''"));
    ASSERT_TRUE(s.ok());
    const QString text = QString::fromUtf8("Caf\xc3\xa9 \xf0\x9f\x8c\xb8");
    s.value().bind_text(1, text);
    ASSERT_TRUE(s.value().bind(2, Value(QByteArray("a\0b", 3))).ok());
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
    ASSERT_TRUE(second.ok());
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
    ASSERT_TRUE(second.ok());
    SqlDatabase writer;
    ASSERT_TRUE(writer.open(path(), SqlDatabase::Mode::ReadWrite).ok());
    ASSERT_TRUE(writer.exec(QStringLiteral("BEGIN IMMEDIATE")).ok());
    Session other(second.value()->connect(QStringLiteral("user-ada")));
    for (Session* session : {ada.get(), &other}) {
        const ZoneFetch seen = session->fetch_all(kNotes);
        EXPECT_FALSE(seen.error) << text(seen.error);
        EXPECT_EQ(seen.changed_names(), QStringList{"N1"});
        const RecordsFetch fetched = session->fetch_records({CloudRecordID{"N1", kNotes}});
        EXPECT_EQ(fetched.code(CloudRecordID{"N1", kNotes}), 0);
    }
    EXPECT_TRUE(writer.exec(QStringLiteral("ROLLBACK")).ok());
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
    ASSERT_TRUE(db.open(path(), SqlDatabase::Mode::ReadOnly).ok());
    const auto check = db.query_value("PRAGMA integrity_check");
    ASSERT_TRUE(check.ok());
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
    ASSERT_TRUE(second.ok());
    Session other(second.value()->connect(QStringLiteral("user-ada")));
    ASSERT_FALSE(other.create_zone());
    ASSERT_FALSE(other.modify({note("N1", "one")}).error);
    auto ada = open();
    EXPECT_TRUE(ada->notifications().empty());
    ASSERT_TRUE(ada->account_status().ok()); // no connection needed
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

} // namespace
} // namespace cloud_test
