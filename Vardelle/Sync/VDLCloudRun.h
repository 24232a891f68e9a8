#pragma once

// The engine's run: starting it on the configured server (the state store
// of the container, the transport, the change tracker and the observers),
// the account and identity checks that make it ready for cycles, the
// deletion of an old account's shared notes, the reset at launch, and
// stopping. It holds what a run uses: the store and the transport, and
// whether the run is ready, which any thread may ask.
//
// The engine owns the run and runs every member on its sync queue, except
// where a comment says otherwise.

#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Dispatch/Lock.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Vardelle/Sync/VDLCloudScheduler.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class VDLCloudStore;
class VDLCloudSync;
class VDLCloudTransport;

class VDLCloudRun {
public:
    using Reason = VDLCloudScheduler::Reason;
    using MakeContainer =
        std::function<plat::Result<std::shared_ptr<plat::CloudContainer>>(const QString& container_id)>;

    VDLCloudRun(VDLCloudSync& engine, MakeContainer make_container);
    // Removes the observers: nothing else holds the engine now, so its
    // main-thread fields may be read.
    ~VDLCloudRun();
    VDLCloudRun(const VDLCloudRun&) = delete;
    VDLCloudRun& operator=(const VDLCloudRun&) = delete;

    void run_start();
    void stop();
    // Sync Now: a stopped run whose server couldn't be used tries it again,
    // a ready one queues a pull and a push, another checks its account.
    void sync_now();
    // Before a pull: marks the moment watched and readies the run (its
    // server tried again, its account checked); whether it is ready.
    bool ready_to_pull(Reason reason);
    void check_account(Reason reason);
    // The account can't be told now: cycles wait until it is checked again.
    void account_unknown();

    bool started() const { return m_started; }
    bool ready() const;
    const std::shared_ptr<VDLCloudTransport>& transport() const { return m_transport; }
    // How often the engine stopped so far.
    quint64 stops() const { return m_stops; }
    // Any thread.
    std::shared_ptr<VDLCloudStore> store() const;
    bool available() const;

private:
    void update_available();
    void install_observers();
    void remove_observers();
    // The server can't be used (`why`, for people): shown in the status,
    // the first pull settled without one, and run start tried again when
    // the back-off ends or at Sync Now.
    void server_unusable(const QString& why);
    // An error of the server in a text that names it.
    QString server_error_text(const QString& description) const;
    void account_result(Reason reason, const plat::CloudResult<plat::CloudAccountStatus>& result);
    void verify_identity(Reason reason);
    void user_record_result(Reason reason, const plat::CloudResult<QString>& result,
                            const std::shared_ptr<VDLCloudStore>& store);
    // Deletes the notes shared with an account signed out of, if any are
    // left, then verifies the account; a failure backs off unverified.
    void delete_old_shares(Reason reason, const std::shared_ptr<VDLCloudStore>& store);
    // The signed-in user is the one the state is for: cycles may run.
    void account_verified(Reason reason);
    void account_ready(Reason reason);
    void account_changed();
    void became_active();
    void reset_at_launch_run(Reason reason);
    void fresh_state(Reason reason);

    VDLCloudSync& m_engine;
    const MakeContainer m_make_container;
    std::shared_ptr<VDLCloudTransport> m_transport;
    mutable plat::Lock m_refs_lock; // guards m_store and m_available
    std::shared_ptr<VDLCloudStore> m_store;
    bool m_available = false;
    bool m_started = false;
    // Run start found no usable server; the scheduler runs only to try again.
    bool m_waiting_for_server = false;
    plat::CloudAccountStatus m_account_status = plat::CloudAccountStatus::could_not_determine;
    bool m_identity_verified = false;
    bool m_account_check_in_flight = false;
    // The old account's shared notes are being deleted after the account
    // changed; another change meanwhile is checked once they are gone.
    bool m_old_shares_going = false;
    bool m_account_changed_again = false;
    bool m_caught_up = false;
    // Counts the stops: what a stopped run's catch-up reads may come back
    // during the next run's, whose gate it must leave closed.
    quint64 m_stops = 0;
    // The launch asked to delete the server data before the first cycle.
    bool m_reset_at_launch = false;
    QList<plat::ObserverToken> m_observers;    // main thread
    QMetaObject::Connection m_quit_connection; // main thread
};
