// A second process on a cloud file, for the tests that share one file
// between processes:
//   cloud_sqlite_writer count <file> <user> <modifies>
//     adds one to the "count" field of record "Counter" (zone "Notes")
//     <modifies> times, retrying from the server's record on every conflict;
//     exits 0, or 1 when an error other than a stale change tag came back.
//   cloud_sqlite_writer churn <file> <user>
//     saves records with a payload whose bytes all equal its "fill" field,
//     printing "saved" after each, until killed.
#include "Platform/Cloud/SqliteCloudServer.h"

#include <QCoreApplication>

#include <cstdio>
#include <future>

using namespace plat;

namespace {

const CloudZoneID kZone{QStringLiteral("Notes"), cloud_current_user_owner};

struct Saved {
    std::optional<CloudRecord> record;
    std::optional<CloudError> error;
};

Saved save(SqliteCloudClient& client, const CloudRecord& record) {
    auto result = std::make_shared<Saved>();
    std::promise<void> done;
    CloudModifyRecordsOperation op;
    op.records_to_save = {record};
    op.record_saved = [result](const CloudRecordID&, const CloudResult<CloudRecord>& r) {
        if (r.ok())
            result->record = r.value();
        else
            result->error = r.error();
    };
    op.finished = [&done](std::optional<CloudError>) { done.set_value(); };
    client.run(std::move(op));
    done.get_future().wait();
    return *result;
}

int count(SqliteCloudClient& client, int modifies) {
    CloudRecord current(QStringLiteral("Counter"), CloudRecordID{QStringLiteral("Counter"), kZone});
    current.set(QStringLiteral("count"), qint64(0));
    for (int done = 0; done < modifies;) {
        CloudRecord next = current;
        next.set(QStringLiteral("count"), next.get<qint64>(QStringLiteral("count")).value_or(0) + 1);
        const Saved saved = save(client, next);
        if (saved.record) {
            current = *saved.record;
            ++done;
        } else if (saved.error && saved.error->has_code(CloudErrorCode::server_record_changed) &&
                   saved.error->server_record) {
            current = *saved.error->server_record;
        } else if (saved.error && saved.error->has_code(CloudErrorCode::zone_busy)) {
            continue; // the file stayed locked past the busy time-out: try again
        } else {
            std::fprintf(stderr, "unexpected: %s\n",
                         saved.error ? qPrintable(saved.error->text()) : "no record and no error");
            return 1;
        }
    }
    return 0;
}

int churn(SqliteCloudClient& client) {
    for (qint64 i = 0;; ++i) {
        CloudRecord record(QStringLiteral("Note"), CloudRecordID{QStringLiteral("N%1").arg(i % 7), kZone});
        const char fill = char('a' + i % 26);
        record.set(QStringLiteral("fill"), QString(QChar(fill)));
        record.set(QStringLiteral("payload"), QByteArray(4096 + int(i % 5) * 1000, fill));
        // A stale tag is expected here (the record exists): take the server's
        // version and save over it.
        Saved saved = save(client, record);
        if (saved.error && saved.error->server_record) {
            CloudRecord update = *saved.error->server_record;
            update.fields = record.fields;
            saved = save(client, update);
        }
        if (!saved.record)
            return 1;
        std::printf("saved\n");
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    auto server = SqliteCloudServer::open(args[2]);
    if (!server)
        return 3;
    const auto client = server.value()->connect(args[3]);
    if (args[1] == QLatin1String("count") && args.size() == 5)
        return count(*client, args[4].toInt());
    if (args[1] == QLatin1String("churn"))
        return churn(*client);
    return 2;
}
