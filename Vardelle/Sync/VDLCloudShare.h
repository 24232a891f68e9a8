#pragma once

// The application's face of note sharing, which the main window's "Share
// with People…" item asks: whether a note is shared (its item then reads
// "Manage Shared Note…") or can be shared, and opening the sharing window of
// a note. It keeps no sync state of its own: every answer is read from the
// engine's record meta. One window per note; opening it again brings it to
// the front.
//
// Main thread.

#include <QMap>
#include <QString>

#include <memory>

class VDLCloudSync;
class VDLCloudShareWindow;
class VDLNote;

class VDLCloudShare {
public:
    static VDLCloudShare& shared();

    void set_engine(std::weak_ptr<VDLCloudSync> engine) { m_engine = std::move(engine); }

    // Shared when the note's meta names a share (this user owns it) or the
    // note came from someone else's share.
    bool is_note_shared(const VDLNote& note) const;
    // While sync runs: a note of this user's own, or someone else's whose
    // share is known; never a note filed under "Shared with me" that sync
    // does not know as shared.
    bool can_share_note(const VDLNote& note) const;
    // Opens the note's sharing window, or says why sync cannot share now.
    void share_note(const VDLNote& note);

    // The open window of a note, if any.
    std::shared_ptr<VDLCloudShareWindow> window_of(const QString& zguid) const;

private:
    VDLCloudShare() = default;

    std::weak_ptr<VDLCloudSync> m_engine;
    QMap<QString, std::shared_ptr<VDLCloudShareWindow>> m_windows;
};
