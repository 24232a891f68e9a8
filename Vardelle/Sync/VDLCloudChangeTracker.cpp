/*
 * Turns changes in the note store and writes of note documents into delegate calls. Store changes
 * travel from a list monitor through an observer to a callback that start installs, which reduces
 * the record to a snapshot or an identifier; document writes arrive as notifications and are
 * mapped from file path to zguid on the main thread. The callbacks hold the tracker weakly, and
 * the tracker holds its delegate weakly, so either may go away while reports are under way.
 * read_all stands apart from this: it needs no start and reads the whole store in one go.
 */
#include "Vardelle/Sync/VDLCloudChangeTracker.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/AttributeValues.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Sync/VDLCloudConfig.h"

#include <QUrl>

namespace {

const QString kLabelTypex = QStringLiteral("label_typex");

// Tags and colours: the labels that sync.
plat::FetchRequest synced_labels_request() {
    // Used by both start and read_all, so the labels watched live and the labels read in full are
    // picked by the same rule.
    plat::FetchRequest request = VDLLabel::fetch_request();
    request.predicate = plat::Key(kLabelTypex) == int(label_type::generic) ||
                        plat::Key(kLabelTypex) == int(label_type::color);
    return request;
}

// Hands the record on as a T, for the length of the call only. A null object or one of another
// class fails the cast and is passed over, and an unset callback, as before the first start, is
// skipped, since calling an empty std::function throws.
template <class T, class F> void call_with(const plat::ObjectPtr& object, const F& callback) {
    if (!callback)
        return;
    if (const auto* record = dynamic_cast<const T*>(object.get()))
        callback(*record);
}

} // namespace

// Insertion and update share one callback, so the delegate can't tell a new note from an edited
// one and has to treat both alike.
void VDLCloudNoteListObserver::list_inserted(plat::ListMonitor&, const plat::ObjectPtr& object,
                                             plat::IndexPath) {
    call_with<VDLNote>(object, changed);
}

void VDLCloudNoteListObserver::list_updated(plat::ListMonitor&, const plat::ObjectPtr& object,
                                            plat::IndexPath) {
    call_with<VDLNote>(object, changed);
}

void VDLCloudNoteListObserver::list_deleted(plat::ListMonitor&, const plat::ObjectPtr& object,
                                            plat::IndexPath) {
    call_with<VDLNote>(object, deleted);
}

void VDLCloudLabelListObserver::list_inserted(plat::ListMonitor&, const plat::ObjectPtr& object,
                                              plat::IndexPath) {
    call_with<VDLLabel>(object, changed);
}

void VDLCloudLabelListObserver::list_updated(plat::ListMonitor&, const plat::ObjectPtr& object,
                                             plat::IndexPath) {
    call_with<VDLLabel>(object, changed);
}

void VDLCloudLabelListObserver::list_deleted(plat::ListMonitor&, const plat::ObjectPtr& object,
                                             plat::IndexPath) {
    call_with<VDLLabel>(object, deleted);
}

// The constructor is private so that a tracker is always owned by a shared_ptr, which
// weak_from_this in start relies on. std::make_shared can't reach a private constructor, hence the
// plain new.
std::shared_ptr<VDLCloudChangeTracker>
VDLCloudChangeTracker::make(std::shared_ptr<const VDLCloudConfig> config,
                            std::shared_ptr<plat::DataStack> stack) {
    if (!stack)
        stack = plat::DataStack::default_stack();
    return std::shared_ptr<VDLCloudChangeTracker>(
        new VDLCloudChangeTracker(std::move(config), std::move(stack)));
}

// The two observers live as long as the tracker and are used again by each start; the monitors
// they listen to are made by start and dropped by stop.
VDLCloudChangeTracker::VDLCloudChangeTracker(std::shared_ptr<const VDLCloudConfig> config,
                                             std::shared_ptr<plat::DataStack> stack)
    : m_config(std::move(config)), m_stack(std::move(stack)),
      m_note_observer(std::make_shared<VDLCloudNoteListObserver>()),
      m_label_observer(std::make_shared<VDLCloudLabelListObserver>()) {}

// By now the callbacks' weak pointers no longer lock, but the registration with the shared
// notification centre would outlive the tracker unless stop takes it back.
VDLCloudChangeTracker::~VDLCloudChangeTracker() {
    stop();
}

// The returned pointer keeps the delegate alive for the duration of a call; null when none was set
// or it is gone.
std::shared_ptr<VDLCloudChangeTrackerDelegate> VDLCloudChangeTracker::live_delegate() const {
    return delegate.lock();
}

void VDLCloudChangeTracker::start() {
    // Without a stack the tracker stays unstarted, so started() keeps returning false.
    if (m_started || !m_stack)
        return;
    m_started = true;
    // The tracker owns the observers that own these callbacks: a strong pointer here would close a
    // cycle, and the destructor would never run.
    const std::weak_ptr<VDLCloudChangeTracker> weak = weak_from_this();
    // Each callback finds out whether tracker and delegate still exist.
    const auto with_delegate = [weak](auto&& call) {
        const auto self = weak.lock();
        if (!self)
            return;
        if (const auto target = self->live_delegate())
            call(*target);
    };
    // The snapshot is taken while the record is at hand, so the delegate never touches a store
    // object. A note that yields no snapshot is not reported.
    m_note_observer->changed = [with_delegate](const VDLNote& note) {
        if (auto snapshot = VDLCloudNoteSnapshot::make(note))
            with_delegate([&](VDLCloudChangeTrackerDelegate& d) { d.note_changed(*snapshot); });
    };
    // A deletion needs nothing but the zguid, so no snapshot is made; a note without one could not
    // be named to the delegate and is dropped.
    m_note_observer->deleted = [with_delegate](const VDLNote& note) {
        const QString zguid = note.zguid();
        if (!zguid.isEmpty())
            with_delegate([&](VDLCloudChangeTrackerDelegate& d) { d.note_deleted(zguid); });
    };
    m_label_observer->changed = [with_delegate](const VDLLabel& label) {
        if (auto snapshot = VDLCloudLabelSnapshot::make(label))
            with_delegate([&](VDLCloudChangeTrackerDelegate& d) { d.label_changed(*snapshot); });
    };
    // No snapshot is made here either, so the label's type is checked directly before its key is
    // reported.
    m_label_observer->deleted = [with_delegate](const VDLLabel& label) {
        if (!cloud_label_type_syncs(label.label_typex()))
            return;
        const QString key = cloud_label_key(label);
        if (!key.isEmpty())
            with_delegate([&](VDLCloudChangeTrackerDelegate& d) { d.label_deleted(key); });
    };

    // The monitors are attached after the callbacks are filled in, as call_with silently drops a
    // report that meets an empty one. The sort order has no effect on what is reported: the
    // observers ignore index paths.
    plat::FetchRequest notes = VDLNote::fetch_request();
    notes.sort = {plat::SortDescriptor::asc(QStringLiteral("zguid"))};
    m_note_monitor = m_stack->monitor_list(notes);
    m_note_monitor->add_observer(m_note_observer);
    plat::FetchRequest labels = synced_labels_request();
    labels.sort = {plat::SortDescriptor::asc(QStringLiteral("unique_name"))};
    m_label_monitor = m_stack->monitor_list(labels);
    m_label_monitor->add_observer(m_label_observer);

    // Documents post on the thread that wrote; the delegate hears it on main.
    m_write_observer = plat::NotificationCenter::shared().add_observer(
        VDLDocumentDidWriteNotification, [weak](const plat::Notification& notification) {
            const auto url = notification.object.to_object_as<plat::UrlObject>();
            if (!url || !url->url().isLocalFile())
                return;
            // The path is copied out because the block below may run after the notification is
            // gone.
            const QString path = url->url().toLocalFile();
            plat::MainQueue::shared().run_on_main([weak, path] {
                // Checked again on the main thread: the tracker may have been stopped or destroyed
                // between the write and this block.
                const auto self = weak.lock();
                if (!self || !self->m_started)
                    return;
                // Files that belong to no note in this configuration's notes folder end here. Only
                // the zguid goes on; the document itself is not read.
                const auto zguid = self->m_config->note_zguid(path);
                if (!zguid)
                    return;
                if (const auto target = self->live_delegate())
                    target->note_content_changed(*zguid);
            });
        });
}

// Undoes start step by step and leaves the observers and their callbacks in place, so the tracker
// can be started again.
void VDLCloudChangeTracker::stop() {
    if (!m_started)
        return;
    m_started = false;
    if (m_note_monitor)
        m_note_monitor->remove_observer(m_note_observer.get());
    if (m_label_monitor)
        m_label_monitor->remove_observer(m_label_observer.get());
    m_note_monitor.reset();
    m_label_monitor.reset();
    // The exchange empties the member as the token is handed over, so no spent token is left
    // behind.
    if (m_write_observer)
        plat::NotificationCenter::shared().remove_observer(*std::exchange(m_write_observer, std::nullopt));
}

void VDLCloudChangeTracker::read_all(
    std::function<void(std::optional<VDLCloudLocalSnapshots>)> completion) const {
    if (!m_stack) {
        // Queued on the main thread rather than called in place, so that the completion runs there
        // whichever thread asked.
        plat::MainQueue::shared().async([completion = std::move(completion)] { completion(std::nullopt); });
        return;
    }
    // Success and failure handlers both need the completion, which is moved in once and shared
    // between them.
    auto done =
        std::make_shared<std::function<void(std::optional<VDLCloudLocalSnapshots>)>>(std::move(completion));
    m_stack->perform(
        [](plat::Transaction& transaction) -> plat::Result<VDLCloudLocalSnapshots> {
            // Snapshots are built inside the transaction, and they alone leave it; the fetched
            // store objects stay behind.
            VDLCloudLocalSnapshots read;
            plat::FetchRequest request = VDLNote::fetch_request();
            request.prefetch_relationships = {QStringLiteral("labels")}; // one query, not one per note
            auto notes = transaction.fetch_all(request);
            // One failed fetch gives up the whole read. A partial result would make notes or
            // labels look missing to the catch-up, which may queue missing ones for deletion.
            if (!notes)
                return notes.error();
            for (const auto& object : notes.value())
                if (const auto* note = dynamic_cast<const VDLNote*>(object.get()))
                    if (auto snapshot = VDLCloudNoteSnapshot::make(*note))
                        read.notes.append(std::move(*snapshot));
            auto labels = transaction.fetch_all(synced_labels_request());
            if (!labels)
                return labels.error();
            for (const auto& object : labels.value())
                if (const auto* label = dynamic_cast<const VDLLabel*>(object.get()))
                    if (auto snapshot = VDLCloudLabelSnapshot::make(*label))
                        read.labels.append(std::move(*snapshot));
            return read;
        },
        [done](VDLCloudLocalSnapshots read) { (*done)(std::move(read)); },
        [done](const plat::Error& error) {
            // None means the read failed; an empty store instead gives a value with two empty
            // lists. Callers must keep the two apart.
            QVRLogger::app_log().error(QStringLiteral("cloud read notes ") + error.description);
            (*done)(std::nullopt);
        });
}
