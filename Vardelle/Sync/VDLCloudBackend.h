#pragma once

// Which cloud database server this profile syncs with. A build without a
// configured server has no sync at all: it counts as not entitled for any
// container, and the engine stays silent.
//
// Settings (user defaults, or launch arguments "-Key value"):
//   "LarkspanCloudServer"  "sqlite:" + the path of a shared database file
//   "LarkspanCloudUser"    this profile's user identity on that server;
//                          signed out when empty.

#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct VDLCloudServerChoice {
    enum class Kind { sqlite };
    Kind kind = Kind::sqlite;
    QString location; // the database file
    QString user;     // empty: signed out
};

// The configured server; none when the setting is absent or names no kind
// this build knows.
std::optional<VDLCloudServerChoice> cloud_configured_server(const plat::UserDefaults& defaults);

// The capabilities of a build that has a server: cloud services for the
// container the defaults name (the built-in one unless overridden). Empty
// lists without a server.
std::function<QStringList(const QString& key)>
cloud_server_entitlements(std::shared_ptr<plat::UserDefaults> defaults);

// A container over the chosen server; none (logged) when the server can't be
// opened. Servers are opened once per file and process.
std::shared_ptr<plat::CloudContainer> cloud_make_container(const VDLCloudServerChoice& choice,
                                                           const QString& container_id);
