#pragma once

#include "Platform/Dispatch/WeakMulticast.h"
#include "Vardelle/Store/VDLSelectionStateProtocol.h"

#include <QList>

#include <cstdint>
#include <memory>

namespace plat {
class ListMonitor;
}

class VDLLabel;
class VDLNote;

// Where a selection change came from.
enum class change_event_type : std::uint8_t {
    programmatically = 0, // start-up, a refetch, a note link, a script, a new note
    user = 1,             // a click on a row, a note or a tag
};

// A pane that follows the selection. Called on the main thread, inside the
// setter that made the change.
class VDLStateProtocol {
public:
    virtual ~VDLStateProtocol() = default;
    // `notes_changed` is false when the label was set, true when the notes
    // were. Label and notes are the state's values at the time of the call.
    virtual void selection_changed(const std::shared_ptr<VDLLabel>& label,
                                   const QList<std::shared_ptr<VDLNote>>& notes, bool notes_changed,
                                   change_event_type event_type) = 0;
};

// What the main window has selected: one sidebar label and the notes of the
// note list. Panes listen here instead of talking to each other. Only the
// two setters change the values, each telling every listener once per
// change. Main thread only: the setters refuse to work anywhere else.
class VDLState : public VDLSelectionStateProtocol {
public:
    // The application's state, installed by the application delegate when it
    // is created; none before (callers then skip their use of it).
    static std::shared_ptr<VDLState> shared();
    static void set_shared(std::shared_ptr<VDLState> state);

    VDLState();
    ~VDLState() override;

    // The listeners, held weakly; panes add themselves and drop out when freed.
    plat::WeakMulticast<VDLStateProtocol> multi_delegate;

    std::shared_ptr<VDLLabel> my_selected_label() const override { return m_my_selected_label; }
    // In the order the setter received them.
    const QList<std::shared_ptr<VDLNote>>& my_selected_notes() const { return m_my_selected_notes; }

    // The first label of kind 100 (the Notes list) in monitor_label's order,
    // selected as a programmatic change; nothing when there is none yet.
    void select_all_notes_label() override;
    // Selecting the label object that is already selected tells nobody.
    void set_selected_label(const std::shared_ptr<VDLLabel>& label, change_event_type event_type);
    // Always tells the listeners, even when the notes are the same.
    void set_selected_notes(const QList<std::shared_ptr<VDLNote>>& notes, change_event_type event_type);
    // The sidebar's visible labels, kept current by the store; made on first
    // use. None while no store is set up.
    std::shared_ptr<plat::ListMonitor> monitor_label();

private:
    void tell_listeners(bool notes_changed, change_event_type event_type);

    std::shared_ptr<VDLLabel> m_my_selected_label;
    QList<std::shared_ptr<VDLNote>> m_my_selected_notes;
    std::shared_ptr<plat::ListMonitor> m_monitor_label;
};
