#pragma once

// Sharing single notes with other people: the values the engine's sharing
// steps hand to their callers, and the share links people pass around.
//
// A note is shared through a share record whose root is the note's record in
// the owner's zone "Notes"; only people the owner invites reach it (public
// permission none), each with read-only or read-write access, and nobody
// gets more than the server grants. The server's link of a share is a bearer
// secret: it is shown to the owner to copy, never logged.

#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Cloud/CloudTypes.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The share type of a shared note (the note document type).
inline const QString VDLCloudShareType = QStringLiteral("com.morvell.kelpin.docz");

// Posted on the main queue when a pull brings a share record that changed on
// the server (someone accepted, left, or was given other access); the
// object is the share record's name. Open sharing windows show it anew.
inline const QString VDLCloudShareChangedNotification = QStringLiteral("VDLCloudShareChangedNotification");

// A note's share as the server has it, and the container it lives in.
struct VDLCloudPreparedShare {
    plat::CloudRecord share;
    std::shared_ptr<plat::CloudContainer> container;
};
using VDLCloudShareCompletion = std::function<void(plat::CloudResult<VDLCloudPreparedShare>)>;

// The link a person opens to accept a share: "larkspan://share?url=" and the
// server's link of the share, percent-encoded. It goes through the program's
// note-link route like every larkspan:// address.
QUrl cloud_share_link(const QString& server_url);
// Whether `link` is a larkspan:// address of a share ("share" as host, or
// as path in the forms larkspan:share and larkspan:///share).
bool cloud_is_share_link(const QUrl& link);
// The server's link inside a share link; none for any other address, and for
// a server link that is no valid name (empty, too long, NUL).
std::optional<QString> cloud_share_server_url(const QUrl& link);

// Why opening a share link gave the user nothing; texts shown as they are.
QString cloud_share_link_refused_text();
QString cloud_share_link_own_text();
