#pragma once

// What the main window's "Share with People…" item asks of sharing, which
// lives in sync (the main window does not know the sync engine): whether the
// selected note is shared (the item then reads "Manage Shared Note…"),
// whether it can be shared, and opening the sharing window. The application
// installs the three at launch; without them the item stays disabled.
//
// Main thread.

#include <functional>
#include <memory>

class VDLNote;

struct VDLShareWithPeople {
    std::function<bool(const VDLNote&)> is_note_shared;
    std::function<bool(const VDLNote&)> can_share_note;
    std::function<void(const std::shared_ptr<VDLNote>&)> share_note;

    static VDLShareWithPeople& installed() {
        static VDLShareWithPeople hooks;
        return hooks;
    }
};
