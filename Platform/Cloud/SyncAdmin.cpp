// larkspan-sync-admin: stands up and maintains a PostgreSQL cloud database.
//
//   larkspan-sync-admin [options] setup             create the database and schema, or upgrade it
//   larkspan-sync-admin [options] add-user NAME     add a user (or set a new password)
//   larkspan-sync-admin [options] remove-user NAME  remove a user and all of their data
//   larkspan-sync-admin [options] version           print the schema version
//
// Options: --host H (a host, or a socket folder), --port P, --database D
// (default "larkspan"), --user U (the administrator's role), --sslmode M,
// --ca FILE (verify-full). The administrator's password comes from
// LARKSPAN_SYNC_ADMIN_PASSWORD, or from libpq's own sources (password file,
// peer login); a new user's password from LARKSPAN_SYNC_NEW_PASSWORD or the
// first line of standard input. Passwords are never taken from the command
// line, where other users of the machine could read them.

#include "Platform/Cloud/PostgresCloudServer.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

using namespace plat;

namespace {

int usage() {
    std::fprintf(stderr, "usage: larkspan-sync-admin [--host H] [--port P] [--database D] [--user U]\n"
                         "                           [--sslmode M] [--ca FILE]\n"
                         "                           setup | version | add-user NAME | remove-user NAME\n");
    return 2;
}

int failed(const Error& error) {
    std::fprintf(stderr, "larkspan-sync-admin: %s\n", qUtf8Printable(error.description));
    return 1;
}

QString read_new_password() {
    QString password = qEnvironmentVariable("LARKSPAN_SYNC_NEW_PASSWORD");
    if (!password.isEmpty())
        return password;
    std::string line;
    std::getline(std::cin, line);
    return QString::fromStdString(line);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    PostgresSettings settings;
    settings.database = QStringLiteral("larkspan");
    settings.password = qEnvironmentVariable("LARKSPAN_SYNC_ADMIN_PASSWORD");
    while (!args.isEmpty() && args.front().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (args.isEmpty())
            return usage();
        const QString value = args.takeFirst();
        if (option == QLatin1String("--host"))
            settings.host = value;
        else if (option == QLatin1String("--port"))
            settings.port = value.toInt();
        else if (option == QLatin1String("--database"))
            settings.database = value;
        else if (option == QLatin1String("--user"))
            settings.user = value;
        else if (option == QLatin1String("--sslmode"))
            settings.ssl_mode = value;
        else if (option == QLatin1String("--ca"))
            settings.ca_file = value;
        else
            return usage();
    }
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    const bool known =
        ((command == QLatin1String("setup") || command == QLatin1String("version")) && args.isEmpty()) ||
        ((command == QLatin1String("add-user") || command == QLatin1String("remove-user")) &&
         args.size() == 1);
    if (!known)
        return usage();

    if (command == QLatin1String("setup")) {
        // The database first, from the maintenance database, when missing.
        PostgresSettings maintenance = settings;
        maintenance.database = QStringLiteral("postgres");
        auto server = PostgresCloudServer::open(maintenance);
        if (!server)
            return failed(server.error());
        if (auto created = server.value()->create_database(settings.database); !created)
            return failed(created.error());
    }
    auto opened = PostgresCloudServer::open(settings);
    if (!opened)
        return failed(opened.error());
    PostgresCloudServer& server = *opened.value();

    if (command == QLatin1String("setup")) {
        const auto version = server.migrate();
        if (!version)
            return failed(version.error());
        std::printf("Schema version %d is in place.\n", version.value());
        return 0;
    }
    if (command == QLatin1String("version") && args.isEmpty()) {
        const auto version = server.schema_version();
        if (!version)
            return failed(version.error());
        std::printf("%d\n", version.value());
        return 0;
    }
    if (command == QLatin1String("add-user") && args.size() == 1) {
        if (auto added = server.add_user(args.front(), read_new_password()); !added)
            return failed(added.error());
        std::printf("User %s can sign in.\n", qUtf8Printable(args.front()));
        return 0;
    }
    if (command == QLatin1String("remove-user") && args.size() == 1) {
        if (auto removed = server.remove_user(args.front()); !removed)
            return failed(removed.error());
        std::printf("User %s and their data are gone.\n", qUtf8Printable(args.front()));
        return 0;
    }
    return usage();
}
