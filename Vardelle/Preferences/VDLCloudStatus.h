#pragma once

#include "Platform/Cloud/CloudTypes.h"
#include "Vardelle/Preferences/VDLChangeSignal.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// The observable state of sync as the preferences show it. The sync engine
// owns the one status object and changes its values on the main thread;
// every change is announced through `changed`. Main thread only.
class VDLCloudStatus {
public:
    bool entitled() const { return m_entitled; }
    bool enabled() const { return m_enabled; }
    bool running() const { return m_running; }
    bool syncing() const { return m_syncing; }
    // The account's state on the sync server; none while it is being checked.
    std::optional<plat::CloudAccountStatus> account() const { return m_account; }
    std::optional<QDateTime> last_sync() const { return m_last_sync; }
    std::int64_t pending() const { return m_pending; }
    std::optional<QString> last_error() const { return m_last_error; }
    // The sync server as people know it (its file's path, its user and
    // host); empty when none is named.
    const QString& server() const { return m_server; }

    void set_entitled(bool on) { publish(m_entitled, on); }
    void set_enabled(bool on) { publish(m_enabled, on); }
    void set_running(bool on) { publish(m_running, on); }
    void set_syncing(bool on) { publish(m_syncing, on); }
    void set_account(std::optional<plat::CloudAccountStatus> account) { publish(m_account, account); }
    void set_last_sync(std::optional<QDateTime> date) { publish(m_last_sync, std::move(date)); }
    void set_pending(std::int64_t count) { publish(m_pending, count); }
    void set_last_error(std::optional<QString> text) { publish(m_last_error, std::move(text)); }
    void set_server(QString name) { publish(m_server, std::move(name)); }

    // One localised line: why sync does not run (the build has no sync,
    // sync is off) or the state of the account on the sync server, which
    // it names.
    QString account_text() const;

    VDLChangeSignal changed;

private:
    template <class T> void publish(T& field, T value) {
        field = std::move(value);
        changed.notify();
    }

    bool m_entitled = false;
    bool m_enabled = true;
    bool m_running = false;
    bool m_syncing = false;
    std::optional<plat::CloudAccountStatus> m_account;
    std::optional<QDateTime> m_last_sync;
    std::int64_t m_pending = 0;
    std::optional<QString> m_last_error;
    QString m_server;
};

// What the preferences ask of the sync engine: its status, the sync switch
// and a sync now. The engine installs itself at start-up; until one is
// installed, shared() answers a stand-in for a build without sync: a status
// that is not entitled, with the stored switch ("LarkspanCloudSyncEnabled",
// on when absent), whose set_enabled stores and publishes the switch and
// whose sync_now does nothing.
class VDLCloudSyncControl {
public:
    static inline const QString enabled_key = QStringLiteral("LarkspanCloudSyncEnabled");

    virtual ~VDLCloudSyncControl() = default;
    virtual std::shared_ptr<VDLCloudStatus> status() = 0;
    // Stores the switch, publishes it, starts or stops sync; returns at once.
    virtual void set_enabled(bool on) = 0;
    // Queues a pull and a push when sync can run; returns at once.
    virtual void sync_now() = 0;

    static std::shared_ptr<VDLCloudSyncControl> shared();
    // None puts the stand-in back.
    static void install(std::shared_ptr<VDLCloudSyncControl> engine);
};
