#pragma once

// Which cloud database server this profile syncs with. A build without a
// configured server has no sync at all: it counts as not entitled for any
// container, and the engine stays silent.
//
// Settings (user defaults, or launch arguments "-Key value"):
//   "LarkspanCloudServer"  "sqlite:" + the path of a shared database file, or
//                          "postgres:" for a PostgreSQL cloud database
//   "LarkspanCloudUser"    this profile's user identity on that server;
//                          signed out when empty. On PostgreSQL it is the
//                          login role ("LarkspanSyncUser" when this is
//                          empty; signed out when both are).
// A PostgreSQL server is reached as "LarkspanSyncHost", "LarkspanSyncPort",
// "LarkspanSyncDatabase", "LarkspanSyncSSLMode" and "LarkspanSyncCAFile"
// say. Its password is never a setting: it is read from the desktop keyring
// under the connection's key (PostgresSettings::keyring_key), or, for test
// harnesses that run the program without a keyring, from the environment
// variable LARKSPAN_TEST_SYNC_PASSWORD. It is never logged.

#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Cloud/PostgresCloudServer.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct VDLCloudServerChoice {
    enum class Kind { sqlite, postgres };
    Kind kind = Kind::sqlite;
    QString location; // the database file; for PostgreSQL the connection's keyring key
    QString user;     // empty: signed out
    // PostgreSQL only: where to connect; the password is left empty here.
    plat::PostgresSettings postgres;
};

// The environment variable a test harness gives the PostgreSQL password in.
inline constexpr const char* VDLCloudTestPasswordVariable = "LARKSPAN_TEST_SYNC_PASSWORD";

// The configured server; none when the setting is absent or names no kind
// this build knows.
std::optional<VDLCloudServerChoice> cloud_configured_server(const plat::UserDefaults& defaults);

// The capabilities of a build that has a server: cloud services for the
// container the defaults name (the built-in one unless overridden). Empty
// lists without a server.
std::function<QStringList(const QString& key)>
cloud_server_entitlements(std::shared_ptr<plat::UserDefaults> defaults);

// The server as the people who use it know it: the SQLite file's path, or
// the PostgreSQL user and host ("ada@db.example.org", with the port when it
// is not the usual one).
QString cloud_server_name(const VDLCloudServerChoice& choice);
// The configured server's name; empty without one.
QString cloud_configured_server_name(const plat::UserDefaults& defaults);

// A container over the chosen server, or why there can be none (a user name
// the server can't take, a file that can't be opened as a sync server), in
// a text for people that names the server. SQLite servers are opened once
// per file and process; each container has a client of its own. Reads the
// keyring for a PostgreSQL password: call off the main thread.
plat::Result<std::shared_ptr<plat::CloudContainer>> cloud_make_container(const VDLCloudServerChoice& choice,
                                                                         const QString& container_id);
