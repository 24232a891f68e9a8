/*
 * Keeps the selected label and notes and passes each accepted change on to the listeners. A setter
 * checks the thread, stores the new value and then calls the listeners before it returns. The
 * label monitor is fetched from the store on demand and also serves to find the label for all
 * notes.
 */
#include "Vardelle/MainWindow/VDLState.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/ListMonitor.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLNote.h"

#include <mutex>

namespace {

std::mutex g_shared_mutex;
std::shared_ptr<VDLState> g_shared;

} // namespace

std::shared_ptr<VDLState> VDLState::shared() {
    // The lock covers the pointer alone; the returned copy keeps the state alive for the caller.
    std::lock_guard lock(g_shared_mutex);
    return g_shared;
}

void VDLState::set_shared(std::shared_ptr<VDLState> state) {
    std::lock_guard lock(g_shared_mutex);
    g_shared = std::move(state);
}

VDLState::VDLState() = default;
VDLState::~VDLState() = default;

void VDLState::select_all_notes_label() {
    const auto monitor = monitor_label();
    if (!monitor)
        return;
    for (const auto& object : monitor->objects()) {
        auto label = std::dynamic_pointer_cast<VDLLabel>(object);
        if (label && label->label_typex() == int(label_type::all)) {
            set_selected_label(label, change_event_type::programmatically);
            return;
        }
    }
}

void VDLState::set_selected_label(const std::shared_ptr<VDLLabel>& label, change_event_type event_type) {
    if (!plat::MainQueue::is_main_thread()) {
        QVRLogger::app_log().error(QStringLiteral("set_selected_label not mainthread"));
        return;
    }
    // Labels are compared by object, not by content. Setting none while none is selected passes
    // this test and tells the listeners again.
    if (m_my_selected_label && m_my_selected_label == label)
        return;
    m_my_selected_label = label;
    tell_listeners(false, event_type);
}

void VDLState::set_selected_notes(const QList<std::shared_ptr<VDLNote>>& notes,
                                  change_event_type event_type) {
    if (!plat::MainQueue::is_main_thread()) {
        QVRLogger::app_log().error(QStringLiteral("set_selected_notes not mainthread"));
        return;
    }
    m_my_selected_notes = notes;
    tell_listeners(true, event_type);
}

std::shared_ptr<plat::ListMonitor> VDLState::monitor_label() {
    if (!m_monitor_label) {
        // Without a store nothing is kept, so a later call tries again.
        if (const auto stack = plat::DataStack::default_stack())
            m_monitor_label = stack->monitor_list(VDLLabelUtility::sidebar_labels_query());
    }
    return m_monitor_label;
}

void VDLState::tell_listeners(bool notes_changed, change_event_type event_type) {
    // Each listener gets the values as they are when it is called: one that
    // changes the selection from inside its call is seen by those after it.
    multi_delegate.for_each([&](VDLStateProtocol& listener) {
        // Local copies stay unchanged for the listener even if it sets a new selection during the
        // call. The flag and event type remain those of the outer change.
        const auto label = m_my_selected_label;
        const auto notes = m_my_selected_notes;
        listener.selection_changed(label, notes, notes_changed, event_type);
    });
}
