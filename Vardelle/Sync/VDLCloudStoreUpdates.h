#pragma once

// Changes sync makes to the note store. None opens a transaction of its own:
// the caller hands its transaction in, and every change lands there, so a
// failure rolls all of them back.

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Error.h"

#include <QString>

#include <memory>

namespace plat {
class Transaction;
}
class VDLLabel;
class VDLNote;
struct VDLCloudRemoteNote;
struct VDLCloudRemoteLabel;

// The "Shared with me" label (kind shared), made when there is none.
plat::Result<std::shared_ptr<VDLLabel>> cloud_shared_with_me_label(plat::Transaction& transaction);
// A stored note for a record that came from the server: in the Notes and
// Recents lists, and in "Shared with me" when it came from another user's zone.
plat::Result<std::shared_ptr<VDLNote>> cloud_create_local_note(const QString& zguid, bool from_shared_zone,
                                                               plat::Transaction& transaction);
// Copies the remote values onto the stored note and returns the update date
// it set. Without `personal` (a note of another user's zone) the note's star,
// Trash and colour stay as this user set them.
plat::Result<plat::Date> cloud_apply_remote_to_note(const VDLCloudRemoteNote& remote,
                                                    const std::shared_ptr<VDLNote>& note, bool personal,
                                                    plat::Transaction& transaction);
// Applies a fetched tag or colour label; labels of other kinds are ignored.
plat::Result<void> cloud_apply_remote_label(const VDLCloudRemoteLabel& remote,
                                            plat::Transaction& transaction);
