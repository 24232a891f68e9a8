#pragma once

// Watches the note store's notes and tag/colour labels and the writing of
// note documents, and reports each change to its delegate, the sync engine.
// It keeps no sync state and decides nothing: it only passes over records
// that cannot sync (no zguid, another kind of label). Commits of any
// transaction, background ones and sync's own included, reach it through the
// store's list monitors; the engine filters its own echoes. Main thread only,
// except read_all's fetch, which runs on the store queue.

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Store/ListMonitor.h"
#include "Vardelle/Sync/VDLCloudSnapshots.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace plat {
class DataStack;
}
class VDLCloudConfig;

class VDLCloudChangeTrackerDelegate {
public:
    virtual ~VDLCloudChangeTrackerDelegate() = default;
    // Each is called on the main thread and returns at once.
    virtual void note_changed(const VDLCloudNoteSnapshot& snapshot) = 0;
    virtual void note_deleted(const QString& zguid) = 0;
    virtual void note_content_changed(const QString& zguid) = 0;
    virtual void label_changed(const VDLCloudLabelSnapshot& snapshot) = 0;
    virtual void label_deleted(const QString& unique_name) = 0;
};

// The object observer of one list monitor: insertions and updates call
// `changed`, deletions `deleted`; moves and list-wide reports do nothing.
class VDLCloudNoteListObserver final : public plat::ListObserver {
public:
    std::function<void(const VDLNote&)> changed;
    std::function<void(const VDLNote&)> deleted;

    void list_inserted(plat::ListMonitor&, const plat::ObjectPtr& object, plat::IndexPath) override;
    void list_updated(plat::ListMonitor&, const plat::ObjectPtr& object, plat::IndexPath) override;
    void list_deleted(plat::ListMonitor&, const plat::ObjectPtr& object, plat::IndexPath) override;
};

class VDLCloudLabelListObserver final : public plat::ListObserver {
public:
    std::function<void(const VDLLabel&)> changed;
    std::function<void(const VDLLabel&)> deleted;

    void list_inserted(plat::ListMonitor&, const plat::ObjectPtr& object, plat::IndexPath) override;
    void list_updated(plat::ListMonitor&, const plat::ObjectPtr& object, plat::IndexPath) override;
    void list_deleted(plat::ListMonitor&, const plat::ObjectPtr& object, plat::IndexPath) override;
};

struct VDLCloudLocalSnapshots {
    QList<VDLCloudNoteSnapshot> notes;
    QList<VDLCloudLabelSnapshot> labels;
};

class VDLCloudChangeTracker final : public std::enable_shared_from_this<VDLCloudChangeTracker> {
public:
    // Watches `stack` (the default stack when none) and maps written files
    // to notes through `config`'s notes folder.
    static std::shared_ptr<VDLCloudChangeTracker> make(std::shared_ptr<const VDLCloudConfig> config,
                                                       std::shared_ptr<plat::DataStack> stack = {});
    ~VDLCloudChangeTracker();

    std::weak_ptr<VDLCloudChangeTrackerDelegate> delegate;

    // Installs one pair of monitors and one write registration; a second
    // start changes nothing, as does a stop while stopped.
    void start();
    void stop();
    bool started() const { return m_started; }

    // Every note (Trash and marked ones included) and every tag and colour
    // label, read in one store transaction; the completion runs on the main
    // thread, with none when a fetch failed (logged "cloud read notes ").
    void read_all(std::function<void(std::optional<VDLCloudLocalSnapshots>)> completion) const;

private:
    VDLCloudChangeTracker(std::shared_ptr<const VDLCloudConfig> config,
                          std::shared_ptr<plat::DataStack> stack);
    std::shared_ptr<VDLCloudChangeTrackerDelegate> live_delegate() const;

    const std::shared_ptr<const VDLCloudConfig> m_config;
    const std::shared_ptr<plat::DataStack> m_stack;
    std::shared_ptr<plat::ListMonitor> m_note_monitor;
    std::shared_ptr<plat::ListMonitor> m_label_monitor;
    const std::shared_ptr<VDLCloudNoteListObserver> m_note_observer;
    const std::shared_ptr<VDLCloudLabelListObserver> m_label_observer;
    std::optional<plat::ObserverToken> m_write_observer;
    bool m_started = false;
};
