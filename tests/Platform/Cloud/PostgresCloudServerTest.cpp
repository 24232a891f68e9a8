#include "Platform/Cloud/PostgresCloudServer.h"
#include "Platform/Cloud/PostgresSchema.h"

#include "tests/Platform/Cloud/CloudContract.h"
#include "tests/Platform/Cloud/PostgresCluster.h"
#include "tests/Support/ResultAssertions.h"

#include <QDataStream>
#include <QJsonDocument>
#include <QJsonObject>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>

namespace cloud_test {
namespace {

const QString kAda = QStringLiteral("user-ada");
const QString kBen = QStringLiteral("user-ben");
const QString kCy = QStringLiteral("user-cy");

// A fresh database of the process's cluster, with the schema and the users.
class PostgresFixture : public CloudBackendFixture {
public:
    PostgresFixture() {
        bool missing = false;
        cluster = PostgresCluster::shared(&m_why, &missing);
        if (!cluster) {
            // Only a machine without the server may skip; one where it fails
            // to start fails.
            if (!missing)
                ADD_FAILURE() << "the PostgreSQL cluster did not start: " << m_why.toStdString();
            return;
        }
        m_why.clear();
        database = cluster->new_database();
        EXPECT_FALSE(database.isEmpty());
        auto opened = PostgresCloudServer::open(cluster->admin(database));
        EXPECT_OK(opened);
        if (opened)
            server = opened.value();
    }
    ~PostgresFixture() override {
        // The test's clients go first, here: their listeners leave the
        // database instead of being cut off by the drop, and none is still
        // going down on a queue's thread during the next test (or at exit).
        {
            std::lock_guard lock(m_clients_mutex);
            m_clients.clear();
        }
        server.reset();
        if (cluster && !database.isEmpty())
            cluster->drop_database(database);
    }
    std::shared_ptr<CloudBackend> client(const QString& user) override {
        auto client = PostgresCloudClient::make(cluster->user(database, user));
        std::lock_guard lock(m_clients_mutex);
        m_clients.push_back(client);
        return client;
    }
    CloudServerAdmin& admin() override { return *server; }
    QString unavailable() const override { return m_why; }

    PostgresCluster* cluster = nullptr;
    QString database;
    std::shared_ptr<PostgresCloudServer> server;

private:
    QString m_why;
    std::mutex m_clients_mutex; // tests make clients on several threads
    std::vector<std::shared_ptr<PostgresCloudClient>> m_clients;
};

INSTANTIATE_TEST_SUITE_P(PostgreSQL, CloudContract,
                         ::testing::Values(CloudBackendFactory{
                             "PostgreSQL",
                             [] { return std::unique_ptr<CloudBackendFixture>(new PostgresFixture()); }}));

// A connection of its own for hand-written SQL, as any program holding a
// user's login could send it.
class RawConnection {
public:
    explicit RawConnection(const PostgresSettings& s) {
        const QByteArray host = s.host.toUtf8(), port = QByteArray::number(s.port), db = s.database.toUtf8(),
                         user = s.user.toUtf8(), password = s.password.toUtf8();
        const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
        const char* values[] = {host.constData(), port.constData(),     db.constData(),
                                user.constData(), password.constData(), nullptr};
        m_conn = PQconnectdbParams(keys, values, 0);
    }
    ~RawConnection() { PQfinish(m_conn); }
    bool ok() const { return PQstatus(m_conn) == CONNECTION_OK; }
    PGconn* raw() const { return m_conn; }

    // The first cell of the statement's result as text, "" without rows, or
    // "error <SQLSTATE>".
    QString value(const QString& sql) const {
        PGresult* r = PQexec(m_conn, sql.toUtf8().constData());
        QString out;
        const auto status = PQresultStatus(r);
        if (status == PGRES_TUPLES_OK)
            out = PQntuples(r) > 0 ? QString::fromUtf8(PQgetvalue(r, 0, 0)) : QString();
        else if (status != PGRES_COMMAND_OK)
            out = QStringLiteral("error ") + QString::fromLatin1(PQresultErrorField(r, PG_DIAG_SQLSTATE));
        PQclear(r);
        return out;
    }

    // A statement with text parameters (none: NULL) and rows of the shape of
    // the direct zone read: the kind of its gate row (the first, without a
    // name), then the names of the records that follow, sorted; or "error
    // <SQLSTATE>".
    QStringList record_names(const char* sql, const std::vector<std::optional<QByteArray>>& params) const {
        std::vector<const char*> values;
        for (const auto& p : params)
            values.push_back(p ? p->constData() : nullptr);
        PGresult* r =
            PQexecParams(m_conn, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
        QStringList names;
        QString first;
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            first = QStringLiteral("error ") + QString::fromLatin1(PQresultErrorField(r, PG_DIAG_SQLSTATE));
        } else {
            for (int row = 0; row < PQntuples(r); ++row) {
                if (row == 0)
                    first = PQgetisnull(r, row, 0) ? QString::fromUtf8(PQgetvalue(r, row, 1))
                                                   : QStringLiteral("no gate row");
                else
                    names << QString::fromUtf8(PQgetvalue(r, row, 0));
            }
        }
        PQclear(r);
        names.sort();
        return QStringList{first} + names;
    }

    // Waits up to 30 s for a notification; its payload, or none.
    std::optional<QByteArray> next_notification() const {
        for (int round = 0; round < 300; ++round) {
            PQconsumeInput(m_conn);
            if (PGnotify* n = PQnotifies(m_conn)) {
                QByteArray payload(n->extra);
                PQfreemem(n);
                return payload;
            }
            pollfd fd{PQsocket(m_conn), POLLIN, 0};
            poll(&fd, 1, 100);
        }
        return std::nullopt;
    }

private:
    PGconn* m_conn = nullptr;
};

TEST(PostgresSettingsTest, ConnectionsAcrossANetworkUseTls) {
    struct Row {
        const char* what;
        QString host, mode, ca, expected;
    };
    const Row rows[] = {
        {"a socket of this machine", "/run/postgresql", "", "", "prefer"},
        {"a server across the network", "sync.example.org", "", "", "require"},
        {"a CA to check the server against", "sync.example.org", "require", "/etc/ca.pem", "verify-full"},
        {"a mode of the operator's choosing", "sync.example.org", "verify-ca", "", "verify-ca"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PostgresSettings s;
        s.host = row.host;
        s.ssl_mode = row.mode;
        s.ca_file = row.ca;
        s.password = "hunter2";
        EXPECT_EQ(s.effective_ssl_mode(), row.expected);
        EXPECT_FALSE(s.keyring_key().contains("hunter2"));
    }
}

class PostgresCloudServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = fixture.unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }
    std::unique_ptr<Session> open(const QString& user) {
        return std::make_unique<Session>(fixture.client(user));
    }
    RawConnection raw(const QString& user) const {
        return RawConnection(fixture.cluster->user(fixture.database, user));
    }
    // Ada, whose zone exists, shares a new note N1 with ben for reading and
    // writing, and ben accepts.
    static void share_n1_with_ben(Session& ada, Session& ben) {
        const auto notes = ada.modify({note("N1", "shared")});
        CloudRecord share =
            CloudRecord::make_share(notes.record({"N1", kNotes}), "shared", "com.larkspan.note");
        share.share->participants.append({kBen, CloudParticipantRole::private_user,
                                          CloudSharePermission::read_write, CloudParticipantStatus::pending});
        const auto shared = ada.modify({notes.record({"N1", kNotes}), share}, {}, true);
        ASSERT_FALSE(shared.error) << text(shared.error);
        const auto metadata = ben.share_metadata(shared.record(share.record_id).share->url);
        ASSERT_OK(metadata);
        ASSERT_OK(ben.accept(metadata.value()));
    }

    PostgresFixture fixture;
};

TEST_F(PostgresCloudServerTest, AnotherUserCanNeitherReadNorChangeWhatIsNotShared) {
    auto ada = open(kAda);
    auto ben = open(kBen);
    ASSERT_FALSE(ada->create_zone());
    const CloudZoneID private_zone{"Private", cloud_current_user_owner};
    ASSERT_FALSE(ada->create_zone(private_zone));
    ASSERT_FALSE(ada->subscribe({"larkspan-notes-zone", CloudSubscription::Kind::zone, kNotes}));
    const auto notes = ada->modify({note("N1", "shared"), note("N2", "private")});
    ASSERT_FALSE(ada->modify({note("P1", "diary", private_zone)}).error);
    // N1 shared read-only with ben, who accepts; a second share invites cy only.
    CloudRecord share = CloudRecord::make_share(notes.record({"N1", kNotes}), "shared", "com.larkspan.note");
    share.share->participants.append({kBen, CloudParticipantRole::private_user,
                                      CloudSharePermission::read_only, CloudParticipantStatus::pending});
    const auto shared = ada->modify({notes.record({"N1", kNotes}), share}, {}, true);
    ASSERT_FALSE(shared.error) << text(shared.error);
    ASSERT_OK(ben->accept(ben->share_metadata(shared.record(share.record_id).share->url).value()));
    CloudRecord other = CloudRecord::make_share(notes.record({"N2", kNotes}), "other", "com.larkspan.note");
    other.share->participants.append({kCy, CloudParticipantRole::private_user,
                                      CloudSharePermission::read_write, CloudParticipantStatus::pending});
    ASSERT_FALSE(ada->modify({ada->fetch_records({{"N2", kNotes}}).records.at({"N2", kNotes}).value(), other},
                             {}, true)
                     .error);
    const QString tag = shared.record({"N1", kNotes}).system.change_tag;

    const RawConnection b = raw(kBen);
    ASSERT_TRUE(b.ok());
    struct Row {
        const char* what;
        QString sql;
        QString expected;
    };
    const QString denied = QStringLiteral("error 42501");
    const QString none = QStringLiteral("\\x0100"); // an empty field set, as bytes
    const Row rows[] = {
        // Reading and listing: only what was shared, never the private rest.
        {"records seen", "SELECT string_agg(type, ',' ORDER BY type) FROM larkspan.records",
         "Note,cloud.share"},
        {"the private note", "SELECT count(*) FROM larkspan.records WHERE name IN ('N2', 'P1')", "0"},
        {"the zones", "SELECT string_agg(name, ',') FROM larkspan.zones", "Notes"},
        {"the subscriptions", "SELECT count(*) FROM larkspan.subscriptions", "0"},
        {"the change log", "SELECT count(*) FROM larkspan.zone_log", "0"},
        {"the second share's people",
         "SELECT count(*) FROM larkspan.participants WHERE user_name = 'user-cy'", "0"},
        {"hold up every writer", "SELECT id FROM larkspan.writer FOR UPDATE", denied},
        {"write past the owner's lock",
         "SELECT larkspan.delete_record_unlocked(1, 'user-ada', 'Notes', 'N1')", denied},
        {"read the owner's notification channel",
         "SELECT count(*) FROM larkspan.users WHERE name = 'user-ada'", "0"},
        {"draw change numbers", "SELECT nextval('larkspan.change_seq')", denied},
        // Writing tables directly: never.
        {"update a record", "UPDATE larkspan.records SET type = 'x'", denied},
        {"delete records", "DELETE FROM larkspan.records", denied},
        {"insert a subscription", "INSERT INTO larkspan.subscriptions VALUES ('user-ada', 0, 'x', 1, '')",
         denied},
        {"grant itself access", "UPDATE larkspan.participants SET permission = 3", denied},
        {"become the owner", "SET ROLE \"user-ada\"", denied},
        // The functions with forged arguments.
        {"save into the private zone",
         "SELECT code FROM larkspan.save_record(0, 'user-ada', 'Private', 'X', 'Note', '', '" + none +
             "', '{}', '{}', NULL)",
         "26"},
        {"save over the read-only note",
         "SELECT code FROM larkspan.save_record(1, 'user-ada', 'Notes', 'N1', 'Note', '" + tag + "', '" +
             none + "', '{}', '{}', NULL)",
         "10"},
        {"save over an unshared note",
         "SELECT code FROM larkspan.save_record(1, 'user-ada', 'Notes', 'N2', 'Note', '', '" + none +
             "', '{}', '{}', NULL)",
         "10"},
        {"save a share as participant",
         "SELECT code FROM larkspan.save_record(1, 'user-ada', 'Notes', 'S9', 'cloud.share', '', '" + none +
             "', '{}', '{}', '{\"root\": \"N2\", \"participants\": [{\"user\": \"user-ben\", \"permission\": "
             "3}]}')",
         "10"},
        {"delete as the owner", "SELECT larkspan.delete_record(0, 'user-ada', 'Notes', 'N1')", "26"},
        {"delete the read-only note", "SELECT larkspan.delete_record(1, 'user-ada', 'Notes', 'N1')", "10"},
        {"delete an unshared note", "SELECT larkspan.delete_record(1, 'user-ada', 'Notes', 'N2')", "11"},
        {"fetch an unshared note",
         "SELECT code FROM larkspan.fetch_record(1, 'user-ada', 'Notes', 'N2', true)", "11"},
        {"fetch as the owner", "SELECT code FROM larkspan.fetch_record(0, 'user-ada', 'Notes', 'N1', true)",
         "26"},
        {"fetch the private zone",
         "SELECT code FROM larkspan.zone_changes(1, 'user-ada', 'Private', NULL, NULL)", "26"},
        {"fetch the owner's log",
         "SELECT code FROM larkspan.zone_changes(0, 'user-ada', 'Notes', NULL, NULL)", "26"},
        {"create the owner's zone", "SELECT larkspan.create_zone('user-ada', 'Other')", "12"},
        {"delete the owner's zone", "SELECT larkspan.delete_zone('user-ada', 'Notes')", "26"},
        {"delete the owner's subscription", "SELECT larkspan.delete_subscription(0, 'larkspan-notes-zone')",
         "11"},
        {"subscribe to the owner's zone",
         "SELECT larkspan.save_subscription(0, 'spy', 0, 'user-ada', 'Notes')", "26"},
        {"subscribe to the shared zone's records",
         "SELECT larkspan.save_subscription(1, 'spy', 0, 'user-ada', 'Notes')", "12"},
        {"accept someone else's invitation",
         "SELECT larkspan.accept_share('user-ada', 'Notes', '" + other.record_id.name + "')", "10"},
        {"an administrative call", "SELECT larkspan.admin_user_delete_zone('user-ada', 'Notes')", denied},
        {"lift the limits", "SELECT larkspan.admin_set_limits(1, 1, 1, 1, 1)", denied},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(b.value(row.sql), row.expected);
    }

    // The statement with which clients read their own zones straight from
    // the tables, sent by ben with forged arguments (ada's records, in a zone
    // named as hers): the gate refuses, and the records part, which reads as
    // ben whatever the gate says, sees only what row-level security lets ben
    // see.
    struct ReadRow {
        const char* what;
        QByteArray scope, zone_owner, zone;
        QStringList expected; // the gate's row kind, then the names of the records
    };
    const QStringList shared_names = QStringList{"N1", share.record_id.name};
    const ReadRow reads[] = {
        {"the owner's zone as his own", "0", "_current_user", "Notes", QStringList{"error"} + shared_names},
        {"the owner's zone by its owner", "0", "user-ada", "Notes", QStringList{"error"} + shared_names},
        {"the zone shared with him", "1", "user-ada", "Notes", QStringList{"error"} + shared_names},
        {"the owner's private zone", "0", "user-ada", "Private", QStringList{"error"}},
        {"the private zone as shared", "1", "user-ada", "Private", QStringList{"error"}},
    };
    for (const ReadRow& row : reads) {
        SCOPED_TRACE(row.what);
        QStringList expected = row.expected;
        std::sort(expected.begin() + 1, expected.end());
        EXPECT_EQ(b.record_names(postgres_zone_read_sql,
                                 {row.scope, row.zone_owner, row.zone, std::nullopt, "0", "user-ada"}),
                  expected);
    }
    // The owner, through the same statement, reads every record of her zone.
    QStringList everything{"N1", "N2", share.record_id.name, other.record_id.name};
    everything.sort();
    EXPECT_EQ(raw(kAda).record_names(postgres_zone_read_sql,
                                     {"0", "_current_user", "Notes", std::nullopt, "0", "user-ada"}),
              QStringList{"end"} + everything);

    // Everything of the owner is as it was.
    const ZoneFetch all = ada->fetch_all(kNotes);
    ASSERT_FALSE(all.error) << text(all.error);
    for (const CloudRecord& r : all.changed) {
        if (!r.is_share()) {
            EXPECT_EQ(r.get<QString>("title"), QString(r.record_id.name == "N1" ? "shared" : "private"));
        }
    }
    EXPECT_EQ(ada->fetch_all(private_zone).changed.size(), 1u);
    EXPECT_EQ(raw(kAda).value("SELECT count(*) FROM larkspan.subscriptions"), QStringLiteral("1"));
}

// Clients read tables directly only where row-level security binds their
// login: never as a superuser, a role with BYPASSRLS or one holding the
// rights of the tables' owner. Such a login still reads its own zone, through
// the functions.
TEST_F(PostgresCloudServerTest, DirectReadsOnlyWhereRowSecurityBinds) {
    const QString bypass = QStringLiteral("user-bypass"), heir = QStringLiteral("user-heir");
    const RawConnection admin(fixture.cluster->admin(fixture.database));
    struct Removed {
        PostgresFixture& fixture;
        QStringList users;
        ~Removed() {
            for (const QString& u : users)
                (void)fixture.server->remove_user(u);
        }
    } removed{fixture, {bypass, heir}};
    ASSERT_OK(fixture.server->add_user(bypass, "pw-bypass"));
    ASSERT_OK(fixture.server->add_user(heir, "pw-heir"));
    ASSERT_EQ(admin.value("ALTER ROLE \"user-bypass\" BYPASSRLS"), QString());
    ASSERT_EQ(admin.value("GRANT larkspan_owner TO \"user-heir\""), QString());
    auto login = [&](const QString& user, const QString& password) {
        PostgresSettings s = fixture.cluster->user(fixture.database, user);
        s.password = password;
        return s;
    };
    struct Row {
        const char* what;
        PostgresSettings settings;
        QString expected;
    };
    const Row rows[] = {
        {"a user", fixture.cluster->user(fixture.database, kAda), "t"},
        {"the administrator (a superuser)", fixture.cluster->admin(fixture.database), "f"},
        {"a user with BYPASSRLS", login(bypass, "pw-bypass"), "f"},
        {"a user holding the owner's rights", login(heir, "pw-heir"), "f"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const RawConnection c(row.settings);
        ASSERT_TRUE(c.ok());
        EXPECT_EQ(c.value(postgres_row_security_check_sql), row.expected);
    }

    Session session(PostgresCloudClient::make(login(bypass, "pw-bypass")));
    ASSERT_FALSE(session.create_zone());
    ASSERT_FALSE(session.modify({note("N1", "one"), note("N2", "two")}).error);
    const ZoneFetch all = session.fetch_all(kNotes);
    ASSERT_FALSE(all.error) << text(all.error);
    QStringList names = all.changed_names();
    names.sort();
    EXPECT_EQ(names, (QStringList{"N1", "N2"}));
}

// Every kind of field value comes back as it was saved, through a zone fetch
// (read from the tables) and a record fetch (through a function).
TEST_F(PostgresCloudServerTest, EveryKindOfFieldComesBackAsSaved) {
    auto ada = open(kAda);
    ASSERT_FALSE(ada->create_zone());
    CloudRecord r = note("N1", QString());
    r.set("text", CloudValue(QStringLiteral("Grüße, 世界 \U0001F600")));
    r.set("empty", CloudValue(QString()));
    r.set("number", CloudValue(qint64(-9'000'000'000)));
    r.set("date", CloudValue(Date(1'700'000'000.25)));
    r.set("labels", CloudValue(QStringList{"a", "", "ü"}));
    r.set("none", CloudValue(QStringList{}));
    r.set("bytes", CloudValue(QByteArray("\0\xff\x01", 3)));
    ASSERT_FALSE(ada->modify({r}).error);

    const ZoneFetch fetched = ada->fetch_all(kNotes);
    ASSERT_FALSE(fetched.error) << text(fetched.error);
    ASSERT_EQ(fetched.changed.size(), 1u);
    const auto by_id = ada->fetch_records({r.record_id});
    ASSERT_EQ(by_id.code(r.record_id), 0);
    for (const CloudRecord& back : {fetched.changed.front(), by_id.records.at(r.record_id).value()}) {
        EXPECT_EQ(back.fields.keys(), r.fields.keys());
        for (auto it = r.fields.cbegin(); it != r.fields.cend(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            EXPECT_TRUE(back.fields.value(it.key()) == *it);
        }
    }
}

// Records saved by earlier versions hold their fields in QDataStream's form
// (UTF-16 texts); they read as before, through a zone fetch and a record
// fetch, next to records saved in today's form.
TEST_F(PostgresCloudServerTest, FieldsInTheEarlierFormStayReadable) {
    auto ada = open(kAda);
    ASSERT_FALSE(ada->create_zone());
    ASSERT_FALSE(ada->modify({note("N1", "placeholder"), note("N2", "today")}).error);

    QByteArray earlier;
    {
        QDataStream out(&earlier, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        // Field count, then per field its key, tag (0 text, 1 integer, 2 date,
        // 3 list, 4 bytes) and value, keys in order.
        out << quint32(5);
        out << QStringLiteral("bytes") << quint8(4) << QByteArray("\0\xff", 2);
        out << QStringLiteral("date") << quint8(2) << 1'700'000'000.5;
        out << QStringLiteral("labels") << quint8(3) << QStringList{"ü", ""};
        out << QStringLiteral("number") << quint8(1) << qint64(-42);
        out << QStringLiteral("title") << quint8(0) << QStringLiteral("Grüße \U0001F600");
    }
    const RawConnection admin(fixture.cluster->admin(fixture.database));
    ASSERT_EQ(admin.value("UPDATE larkspan.records SET fields = '\\x" + QString::fromLatin1(earlier.toHex()) +
                          "' WHERE name = 'N1'"),
              QString());

    const ZoneFetch fetched = ada->fetch_all(kNotes);
    ASSERT_FALSE(fetched.error) << text(fetched.error);
    const auto by_id = ada->fetch_records({{"N1", kNotes}, {"N2", kNotes}});
    ASSERT_EQ(fetched.changed.size(), 2u);
    ASSERT_EQ(by_id.code({"N1", kNotes}), 0);
    ASSERT_EQ(by_id.code({"N2", kNotes}), 0);
    std::vector<CloudRecord> read = fetched.changed;
    read.push_back(by_id.records.at({"N1", kNotes}).value());
    read.push_back(by_id.records.at({"N2", kNotes}).value());
    for (const CloudRecord& r : read) {
        SCOPED_TRACE(r.record_id.name.toStdString());
        if (r.record_id.name == "N2") {
            EXPECT_EQ(r.get<QString>("title"), QStringLiteral("today"));
            continue;
        }
        EXPECT_EQ(r.fields.size(), 5);
        EXPECT_EQ(r.get<QString>("title"), QStringLiteral("Grüße \U0001F600"));
        EXPECT_EQ(r.get<qint64>("number"), qint64(-42));
        EXPECT_TRUE(r.get<Date>("date") == Date(1'700'000'000.5));
        EXPECT_EQ(r.get<QStringList>("labels"), (QStringList{"ü", ""}));
        EXPECT_EQ(r.get<QByteArray>("bytes"), QByteArray("\0\xff", 2));
    }
}

// A user's notifications travel on a channel named by a secret only the
// user's own row holds: nobody else reads it, hears it or sends on it. A
// burst of notifications reaches the client as one, and none says more than
// that something changed.
TEST_F(PostgresCloudServerTest, NotificationsReachTheUserAloneOnceABurstAndWithoutContent) {
    auto ada = open(kAda);
    auto other_device = open(kAda);
    ASSERT_FALSE(ada->create_zone());
    ASSERT_FALSE(ada->subscribe({"larkspan-notes-zone", CloudSubscription::Kind::zone, kNotes}));
    ASSERT_TRUE(ada->wait_for_notifications(1)); // listening
    const RawConnection admin(fixture.cluster->admin(fixture.database));
    const QString secret = admin.value("SELECT channel FROM larkspan.users WHERE name = 'user-ada'");
    const QString guessable = PostgresCloudClient::channel_of(kAda);
    EXPECT_NE(secret, guessable);
    const RawConnection ben = raw(kBen);
    EXPECT_EQ(ben.value("SELECT count(*) FROM larkspan.users WHERE name = 'user-ada'"), QStringLiteral("0"));

    // Waits until ada heard the notification of subscription `marker`; how
    // many of subscription `counted` she heard from `from` on, up to it.
    auto heard_before = [&](size_t from, const QString& marker, const QString& counted) -> int {
        for (size_t n = from + 1; ada->wait_for_notifications(n); ++n) {
            const auto all = ada->notifications();
            int count = 0;
            for (size_t i = from; i < all.size(); ++i) {
                if (all[i].subscription_id == std::optional(marker))
                    return count;
                count += all[i].subscription_id == std::optional(counted);
            }
        }
        return -1;
    };
    auto flood = [](const QString& channel) {
        QString sql = "BEGIN;";
        for (int i = 0; i < 500; ++i)
            sql += QStringLiteral("SELECT pg_notify('%1', '{\"type\": 2, \"subscription\": "
                                  "\"larkspan-notes-zone\", \"n\": %2}');")
                       .arg(channel)
                       .arg(i);
        return sql + "COMMIT;";
    };
    auto mark = [&](const QString& channel, const QString& marker) {
        return admin.value(QStringLiteral("SELECT pg_notify('%1', '{\"type\": 4, \"subscription\": \"%2\"}')")
                               .arg(channel, marker));
    };
    // Ben floods the channel a user's name gives away: ada hears none of it.
    size_t before = ada->notifications().size();
    ASSERT_EQ(ben.value(flood(guessable)), QString());
    ASSERT_EQ(mark(secret, "after the forgery"), QString());
    EXPECT_EQ(heard_before(before, "after the forgery", "larkspan-notes-zone"), 0);
    // A flood on her own channel costs her client one notification.
    before = ada->notifications().size();
    ASSERT_EQ(admin.value(flood(secret)), QString());
    ASSERT_EQ(mark(secret, "after the flood"), QString());
    EXPECT_EQ(heard_before(before, "after the flood", "larkspan-notes-zone"), 1);

    // Ben listening to the guessable channel hears nothing of ada's writes;
    // what ada's channel carries is the subscription and kind alone.
    ASSERT_EQ(ben.value("LISTEN " + guessable), QString());
    ASSERT_EQ(admin.value("LISTEN " + secret), QString());
    before = ada->notifications().size();
    ASSERT_FALSE(other_device->modify({note("N1", "secret words")}).error);
    ASSERT_TRUE(ada->wait_for_notifications(before + 1));
    const auto carried = admin.next_notification();
    ASSERT_TRUE(carried);
    EXPECT_EQ(QJsonDocument::fromJson(*carried).object().keys(), (QStringList{"subscription", "type"}));
    EXPECT_FALSE(carried->contains("secret"));
    EXPECT_FALSE(carried->contains("N1"));
    ASSERT_EQ(mark(guessable, "marker"), QString());
    const auto overheard = ben.next_notification();
    ASSERT_TRUE(overheard);
    EXPECT_TRUE(overheard->contains("marker")) << "ben heard ada's write: " << overheard->toStdString();
}

TEST_F(PostgresCloudServerTest, BadLoginsAreRefused) {
    struct Row {
        const char* what;
        QString user;
        QString password;
    };
    const Row rows[] = {
        {"wrong password", kAda, "not-the-password"},
        {"no password", kAda, ""},
        {"unknown user", "user-nobody", "whatever-it-is"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PostgresSettings s = fixture.cluster->user(fixture.database, row.user);
        s.password = row.password;
        Session session(PostgresCloudClient::make(s));
        const auto status = session.account_status();
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().code, int(CloudErrorCode::not_authenticated));
        if (!row.password.isEmpty()) {
            EXPECT_FALSE(status.error().text().contains(row.password));
        }
        const auto refused = session.create_zone();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->code, int(CloudErrorCode::not_authenticated));
    }
}

TEST_F(PostgresCloudServerTest, EightClientsWritingOverlappingRecordsLoseNoChange) {
    auto ada = open(kAda);
    ASSERT_FALSE(ada->create_zone());
    constexpr int kClients = 8, kWrites = 500, kRecords = 4;
    QList<CloudRecord> counters;
    for (int i = 0; i < kRecords; ++i) {
        CloudRecord r = note(QStringLiteral("C%1").arg(i), "counter");
        r.set("count", CloudValue(qint64(0)));
        counters << r;
    }
    ASSERT_FALSE(ada->modify(counters).error);

    std::atomic<int> conflicts = 0, other_failures = 0;
    std::vector<std::thread> writers;
    for (int w = 0; w < kClients; ++w) {
        writers.emplace_back([&, w] {
            Session s(fixture.client(kAda));
            std::map<QString, CloudRecord> known;
            for (int done = 0; done < kWrites;) {
                const CloudRecordID id{QStringLiteral("C%1").arg((w + done) % kRecords), kNotes};
                if (!known.count(id.name)) {
                    const auto fetched = s.fetch_records({id});
                    if (fetched.code(id) != 0) {
                        ++other_failures;
                        return;
                    }
                    known[id.name] = fetched.records.at(id).value();
                }
                CloudRecord r = known[id.name];
                r.set("count", CloudValue(r.get<qint64>("count").value_or(0) + 1));
                const auto outcome = s.modify({r});
                const int code = outcome.code(id);
                if (code == 0) {
                    known[id.name] = outcome.record(id);
                    ++done;
                } else if (code == int(CloudErrorCode::server_record_changed) &&
                           outcome.saved.at(id).error().server_record) {
                    ++conflicts;
                    known[id.name] = *outcome.saved.at(id).error().server_record;
                } else {
                    ++other_failures;
                    return;
                }
            }
        });
    }
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(other_failures.load(), 0);
    qint64 total = 0;
    for (const CloudRecord& r : ada->fetch_all(kNotes).changed)
        total += r.get<qint64>("count").value_or(0);
    EXPECT_EQ(total, qint64(kClients) * kWrites);
    RecordProperty("conflicts", conflicts.load());
}

TEST_F(PostgresCloudServerTest, ADroppedConnectionResumesFromTheLastToken) {
    auto ada = open(kAda);
    ASSERT_FALSE(ada->create_zone());
    ASSERT_TRUE(ada->wait_for_notifications(1)); // the listener is connected
    CloudLimits limits;
    limits.max_fetch_records = 3;
    fixture.server->set_limits(limits);
    QList<CloudRecord> notes;
    for (int i = 0; i < 7; ++i)
        notes << note(QStringLiteral("N%1").arg(i), "t");
    ASSERT_FALSE(ada->modify(notes).error);
    const ZoneFetch first = ada->fetch_changes(kNotes);
    ASSERT_EQ(first.changed.size(), 3u);
    const size_t heard = ada->notifications().size();

    // The server ends every session of the user, the listener's too.
    const RawConnection admin(fixture.cluster->admin(fixture.database));
    EXPECT_EQ(admin.value("SELECT count(pg_terminate_backend(pid)) >= 2 FROM pg_stat_activity "
                          "WHERE usename = 'user-ada' AND datname = '" +
                          fixture.database + "'"),
              QStringLiteral("t"));

    const ZoneFetch rest = ada->fetch_all(kNotes, first.token());
    ASSERT_FALSE(rest.error) << text(rest.error);
    QStringList names = first.changed_names() + rest.changed_names();
    names.sort();
    EXPECT_EQ(names, (QStringList{"N0", "N1", "N2", "N3", "N4", "N5", "N6"}));
    // Back on the channel, the listener raised one notification of its own:
    // whatever was sent while it was away is not lost on the client.
    ASSERT_TRUE(ada->wait_for_notifications(heard + 1));
}

// A zone fetch reads the next batch ahead while its caller takes the one
// before. That read never hides a change the caller may count on seeing: a
// write of the caller's own between the batches, or one of another client
// that the caller heard of before asking for the next batch.
TEST_F(PostgresCloudServerTest, ABatchReadAheadHidesNoLaterChange) {
    auto ada = open(kAda);
    ASSERT_FALSE(ada->create_zone());
    ASSERT_FALSE(ada->subscribe({"larkspan-notes-zone", CloudSubscription::Kind::zone, kNotes}));
    CloudLimits limits;
    limits.max_fetch_records = 2;
    fixture.server->set_limits(limits);
    ASSERT_FALSE(ada->modify({note("N1", "one"), note("N2", "two"), note("N3", "three")}).error);
    auto titles = [](const ZoneFetch& f) {
        QStringList out;
        for (const CloudRecord& r : f.changed)
            out << r.record_id.name + "=" + r.get<QString>("title").value_or(QString());
        out.sort();
        return out;
    };

    // Another client changes N1 after the first batch; once ada heard of it,
    // the rest of her fetch holds it.
    const ZoneFetch first = ada->fetch_changes(kNotes);
    ASSERT_EQ(first.changed.size(), 2u);
    ASSERT_TRUE(first.more_coming());
    const size_t heard = ada->notifications().size();
    Session other(fixture.client(kAda));
    CloudRecord n1 = other.fetch_records({{"N1", kNotes}}).records.at({"N1", kNotes}).value();
    n1.set("title", CloudValue(QStringLiteral("changed elsewhere")));
    ASSERT_FALSE(other.modify({n1}).error);
    ASSERT_TRUE(ada->wait_for_notifications(heard + 1));
    const ZoneFetch rest = ada->fetch_all(kNotes, first.token());
    ASSERT_FALSE(rest.error) << text(rest.error);
    EXPECT_EQ(titles(rest), (QStringList{"N1=changed elsewhere", "N3=three"}));

    // Ada's own write between two batches comes in the next.
    CloudRecord n2 = ada->fetch_records({{"N2", kNotes}}).records.at({"N2", kNotes}).value();
    n2.set("title", CloudValue(QStringLiteral("changed here")));
    const ZoneFetch start = ada->fetch_changes(kNotes);
    ASSERT_TRUE(start.more_coming());
    ASSERT_FALSE(ada->modify({n2}).error);
    const ZoneFetch after = ada->fetch_all(kNotes, start.token());
    ASSERT_FALSE(after.error) << text(after.error);
    EXPECT_TRUE(titles(after).contains("N2=changed here")) << titles(after).join(", ").toStdString();
}

// A read-write participant, with their own login, can't store in the
// owner's note what the owner's programs can't read or would take for
// something else; what they may write still goes through, in either form of
// fields.
TEST_F(PostgresCloudServerTest, AParticipantCannotStoreWhatTheOwnerCannotRead) {
    auto ada = open(kAda);
    auto ben = open(kBen);
    ASSERT_FALSE(ada->create_zone());
    ASSERT_NO_FATAL_FAILURE(share_n1_with_ben(*ada, *ben));

    const RawConnection b = raw(kBen);
    struct Row {
        const char* what;
        QString type, fields, expected;
    };
    const Row rows[] = {
        {"bytes that are no fields", "Note", "\\xdeadbeef", "12"},
        {"no bytes", "Note", "\\x", "12"},
        {"a field announced and missing", "Note", "\\x0105", "12"},
        {"a text past the end", "Note", "\\x0101026b00056162", "12"},
        {"a value of no known kind", "Note", "\\x0101026b0900", "12"},
        {"a list longer than its items", "Note", "\\x0101026b0303020161", "12"},
        {"the earlier form cut short", "Note", "\\x000000", "12"},
        {"a text of half a character in the earlier form", "Note", "\\x00000001000000020074000000000161",
         "12"},
        {"another type", "Label", "\\x0101067469746c6500036869", "10"},
        {"fields in today's form", "Note", "\\x0101067469746c6500036869", "0"},
        // "title" = "hi" as earlier versions wrote it.
        {"fields in the earlier form", "Note", "\\x000000010000000a007400690074006c0065000000000400680069",
         "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(b.value("SELECT code FROM larkspan.save_record(1, 'user-ada', 'Notes', 'N1', '" + row.type +
                          "', (SELECT change_tag FROM larkspan.records WHERE name = 'N1'), '" + row.fields +
                          "', '{}', '{}', NULL)"),
                  row.expected);
    }
    // The owner reads the note as the last good write left it.
    const ZoneFetch all = ada->fetch_all(kNotes);
    ASSERT_FALSE(all.error) << text(all.error);
    EXPECT_TRUE(all.failed.empty());
    const auto n1 = std::find_if(all.changed.cbegin(), all.changed.cend(),
                                 [](const CloudRecord& r) { return r.record_id.name == "N1"; });
    ASSERT_NE(n1, all.changed.cend());
    EXPECT_EQ(n1->record_type, QStringLiteral("Note"));
    EXPECT_EQ(n1->get<QString>("title"), QStringLiteral("hi"));
}

// A record stored unreadable (before the server refused such writes) fails
// alone: in its batch, where the records around it still come and the zone
// ends past it, in a fetch by ID, and in a conflict, which comes without the
// record while the rest of the save goes through.
TEST_F(PostgresCloudServerTest, AnUnreadableStoredRecordFailsAlone) {
    auto ada = open(kAda);
    ASSERT_FALSE(ada->create_zone());
    CloudLimits limits;
    limits.max_fetch_records = 2;
    fixture.server->set_limits(limits);
    ASSERT_FALSE(ada->modify({note("N1", "one")}).error);
    const auto n2 = ada->modify({note("N2", "two")});
    ASSERT_FALSE(ada->modify({note("N3", "three")}).error);
    const RawConnection admin(fixture.cluster->admin(fixture.database));
    // Today's form, five fields announced and none there.
    ASSERT_EQ(
        admin.value("UPDATE larkspan.records SET fields = '\\x0105', change_tag = 'T0' WHERE name = 'N2'"),
        QString());

    const ZoneFetch first = ada->fetch_changes(kNotes);
    ASSERT_FALSE(first.error) << text(first.error);
    EXPECT_EQ(first.changed_names(), QStringList{"N1"});
    ASSERT_EQ(first.failed.size(), 1u);
    EXPECT_EQ(first.failed.front().first.name, QStringLiteral("N2"));
    EXPECT_EQ(first.failed.front().second.code, int(CloudErrorCode::internal_error));
    const ZoneFetch rest = ada->fetch_all(kNotes, first.token());
    ASSERT_FALSE(rest.error) << text(rest.error);
    EXPECT_EQ(rest.changed_names(), QStringList{"N3"});

    const RecordsFetch by_id = ada->fetch_records({{"N1", kNotes}, {"N2", kNotes}});
    EXPECT_EQ(by_id.code({"N1", kNotes}), 0);
    EXPECT_EQ(by_id.code({"N2", kNotes}), int(CloudErrorCode::internal_error));

    CloudRecord n1 = first.changed.front();
    n1.set("title", CloudValue(QStringLiteral("one, edited")));
    const auto saved = ada->modify({n1, n2.record({"N2", kNotes})});
    EXPECT_EQ(saved.code({"N1", kNotes}), 0);
    ASSERT_EQ(saved.code({"N2", kNotes}), int(CloudErrorCode::server_record_changed));
    EXPECT_FALSE(saved.saved.at({"N2", kNotes}).error().server_record);
}

// No session holds up another user's writes: a user's transaction sitting
// on the lock of their own zones keeps nobody else's save waiting, and a
// participant sitting on the lock of the owner's zone, its time-outs turned
// off, is ended once the owner waited the server's limit.
TEST_F(PostgresCloudServerTest, NoSessionHoldsUpAnotherUsersWrites) {
    auto ada = open(kAda);
    auto ben = open(kBen);
    ASSERT_FALSE(ada->create_zone());
    ASSERT_FALSE(ben->create_zone());
    ASSERT_NO_FATAL_FAILURE(share_n1_with_ben(*ada, *ben));
    const RawConnection admin(fixture.cluster->admin(fixture.database));
    EXPECT_EQ(admin.value("UPDATE larkspan.limits SET lock_hold_seconds = 4"), QString());

    struct Row {
        const char* what;
        QString holder;
        QStringList statements; // leave the holder in a transaction holding a lock
        Session* saver;
        CloudRecord record;
        bool holder_ended;
    };
    const QString hold =
        "SELECT code FROM larkspan.save_record(1, 'user-ada', 'Notes', 'N1', 'Note', (SELECT "
        "change_tag FROM larkspan.records WHERE name = 'N1'), '\\x0100', '{}', '{}', NULL)";
    const Row rows[] = {
        {"ada on her own zone's lock, ben saves",
         kAda,
         {"BEGIN", "SELECT larkspan.create_zone('_current_user', 'Held')"},
         ben.get(),
         note("B1", "ben's"),
         false},
        {"ben on the lock of ada's zone, ada saves",
         kBen,
         {"BEGIN", "SET idle_in_transaction_session_timeout = 0", "SET statement_timeout = 0", hold},
         ada.get(),
         note("N2", "ada's"),
         true},
        {"ben taking the lock of ada's zone himself, outside any transaction",
         kBen,
         {"SELECT pg_advisory_lock(19531, hashtext('user-ada') & 2147483647)"},
         ada.get(),
         note("N3", "ada's"),
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto holder = std::make_unique<RawConnection>(fixture.cluster->user(fixture.database, row.holder));
        for (const QString& statement : row.statements)
            ASSERT_FALSE(holder->value(statement).startsWith("error")) << statement.toStdString();
        auto save = std::async(std::launch::async, [&] { return row.saver->modify({row.record}); });
        const bool through = save.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        const bool ended = holder->value("SELECT 1") != QStringLiteral("1");
        holder.reset(); // the transaction ends here at the latest, and the save with it
        EXPECT_TRUE(through) << "the save waited for the other session";
        const auto outcome = save.get();
        EXPECT_FALSE(outcome.error) << text(outcome.error);
        EXPECT_EQ(ended, row.holder_ended);
    }
}

// A database of the second version keeps its records and tokens through the
// upgrade that numbers each record with its latest change.
TEST_F(PostgresCloudServerTest, AnUpgradedDatabaseResumesFromTokensOfBefore) {
    const QString name = fixture.database + QStringLiteral("_up");
    ASSERT_OK(fixture.server->create_database(name));
    struct Dropped {
        PostgresFixture& fixture;
        QString name;
        ~Dropped() { (void)fixture.server->drop_database(name); }
    } dropped{fixture, name};
    auto opened = PostgresCloudServer::open(fixture.cluster->admin(name));
    ASSERT_OK(opened);
    const auto old = opened.value()->migrate(2);
    ASSERT_OK(old);
    ASSERT_EQ(old.value(), 2);

    CloudChangeToken before;
    {
        Session ada(PostgresCloudClient::make(fixture.cluster->user(name, kAda)));
        ASSERT_FALSE(ada.create_zone());
        ASSERT_FALSE(ada.modify({note("N1", "one"), note("N2", "two")}).error);
        before = ada.fetch_all(kNotes).token();
        const auto n3 = ada.modify({note("N3", "three")});
        ASSERT_FALSE(n3.error);
        ASSERT_FALSE(ada.modify({}, {CloudRecordID{"N1", kNotes}}).error);
    }
    const auto upgraded = opened.value()->migrate();
    ASSERT_OK(upgraded);
    EXPECT_EQ(upgraded.value(), postgres_migrations().back().version);

    Session ada(PostgresCloudClient::make(fixture.cluster->user(name, kAda)));
    const ZoneFetch all = ada.fetch_all(kNotes);
    ASSERT_FALSE(all.error) << text(all.error);
    QStringList names = all.changed_names();
    names.sort();
    EXPECT_EQ(names, (QStringList{"N2", "N3"}));
    const ZoneFetch since = ada.fetch_all(kNotes, before);
    ASSERT_FALSE(since.error) << text(since.error);
    EXPECT_EQ(since.changed_names(), QStringList{"N3"});
    ASSERT_EQ(since.deleted.size(), 1u);
    EXPECT_EQ(since.deleted.front().first.name, QStringLiteral("N1"));
    // Changes after the upgrade follow on from the same token.
    ASSERT_FALSE(ada.modify({note("N4", "four")}).error);
    EXPECT_EQ(ada.fetch_all(kNotes, since.token()).changed_names(), QStringList{"N4"});
}

TEST_F(PostgresCloudServerTest, TheAdministratorManagesSchemaAndUsers) {
    // Migrations apply once: running them again changes nothing.
    const auto again = fixture.server->migrate();
    ASSERT_OK(again);
    EXPECT_EQ(again.value(), postgres_migrations().back().version);
    const RawConnection admin(fixture.cluster->admin(fixture.database));
    EXPECT_EQ(admin.value("SELECT count(*) FROM larkspan.schema_version"),
              QString::number(postgres_migrations().size()));

    struct Row {
        const char* what;
        QString name;
    };
    const Row refused[] = {{"empty", ""},
                           {"64 bytes", QString(64, 'u')},
                           {"a system role", "pg_monitor"},
                           {"our own role", "larkspan_users"},
                           {"the placeholder", cloud_current_user_owner}};
    for (const Row& row : refused) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(fixture.server->add_user(row.name, "a-password").ok());
    }
    // Another role of the server is not ours to give a password.
    ASSERT_EQ(admin.value("CREATE ROLE operator LOGIN"), QString());
    EXPECT_FALSE(fixture.server->add_user("operator", "a-password").ok());
    EXPECT_EQ(admin.value("SELECT rolpassword IS NULL FROM pg_authid WHERE rolname = 'operator'"),
              QStringLiteral("t"));
    EXPECT_EQ(admin.value("DROP ROLE operator"), QString());
    // A name that needs quoting is only a name.
    const QString odd = QStringLiteral("o'brien\"; DROP TABLE x; --");
    ASSERT_OK(fixture.server->add_user(odd, "pw-1"));
    PostgresSettings s = fixture.cluster->user(fixture.database, odd);
    s.password = "pw-1";
    {
        Session session(PostgresCloudClient::make(s));
        ASSERT_FALSE(session.create_zone());
        EXPECT_EQ(session.user_record_name().value(), std::optional(odd));
    }
    ASSERT_OK(fixture.server->remove_user(odd));
    Session gone(PostgresCloudClient::make(s));
    const auto status = gone.account_status();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, int(CloudErrorCode::not_authenticated));
    EXPECT_EQ(admin.value("SELECT count(*) FROM larkspan.zones"), QStringLiteral("0"));
}

} // namespace
} // namespace cloud_test
