#include "Platform/Cloud/CloudContainer.h"

#include "Platform/Foundation/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace plat {

namespace {

// The exactly-once gate of one operation. Per-item callbacks pass it shared,
// so they may run at once; finishing takes it exclusively, so it waits for
// the callbacks that run and shuts out every later one. A backend must not
// call `finished` from inside a per-item callback of the same operation.
class Gate {
public:
    explicit Gate(std::function<void()> on_timeout) : m_on_timeout(std::move(on_timeout)) {}

    template <class F> auto item(F callback) {
        return [self = shared_self(), callback = std::move(callback)](const auto&... args) {
            std::shared_lock lock(self->m_mutex);
            if (self->m_done)
                return;
            if constexpr (std::is_constructible_v<bool, const F&>) {
                if (!callback)
                    return;
            }
            callback(args...);
        };
    }

    // True for the first caller only.
    bool close() {
        std::unique_lock lock(m_mutex);
        if (m_done)
            return false;
        m_done = true;
        m_on_timeout = nullptr; // releases what the time-out would have answered
        return true;
    }

    void time_out() {
        std::function<void()> answer;
        {
            std::unique_lock lock(m_mutex);
            if (m_done)
                return;
            m_done = true;
            answer = std::move(m_on_timeout);
        }
        if (answer)
            answer();
    }

    void set_self(const std::shared_ptr<Gate>& self) { m_self = self; }

private:
    std::shared_ptr<Gate> shared_self() const { return m_self.lock(); }

    std::shared_mutex m_mutex;
    bool m_done = false;
    std::function<void()> m_on_timeout;
    std::weak_ptr<Gate> m_self;
};

CloudError timeout_error(bool outcome_unknown) {
    return CloudError::make(
        outcome_unknown ? CloudErrorCode::server_response_lost : CloudErrorCode::network_failure,
        outcome_unknown ? QStringLiteral("The request timed out; it may have been carried out.")
                        : QStringLiteral("The request timed out."));
}

// Makes the gate of an operation whose completion is `finished` (taking T):
// the time-out answers `timeout_value`. Returns the gate and the wrapped
// completion that the backend receives.
template <class Arg>
std::pair<std::shared_ptr<Gate>, std::function<void(Arg)>>
make_gate(std::function<void(Arg)> finished, std::function<Arg()> timeout_value, double seconds) {
    auto shared_finished = std::make_shared<std::function<void(Arg)>>(std::move(finished));
    auto gate = std::make_shared<Gate>([shared_finished, timeout_value] {
        if (*shared_finished)
            (*shared_finished)(timeout_value());
    });
    gate->set_self(gate);
    // The time-out holds the gate, so it still answers when the backend drops
    // the operation; closing the gate releases everything but the gate itself.
    DispatchQueue::global(QualityOfService::utility).after_seconds(seconds, [gate] { gate->time_out(); });
    std::function<void(Arg)> wrapped = [gate, shared_finished](Arg arg) {
        if (gate->close() && *shared_finished)
            (*shared_finished)(std::move(arg));
    };
    return {gate, std::move(wrapped)};
}

} // namespace

// The notification handler, called on whatever thread the backend raises
// from. Replacing it is a fence: once replace() returns, the old handler is
// neither running nor called again, so it may borrow what its owner destroys
// right after (a handler capturing `this`, cleared in a destructor). Calls
// from the replacing thread itself are the exception, since waiting for
// them would never end: a handler may replace itself, or drop the last
// reference to its container.
struct CloudContainer::Handlers {
    using Handler = std::function<void(const CloudNotification&)>;

    void call(const CloudNotification& notification) {
        Handler handler;
        const auto me = std::this_thread::get_id();
        {
            std::lock_guard lock(mutex);
            if (!current)
                return;
            handler = current;
            running.push_back({me, generation});
        }
        // Leaves the list once its copy of the handler is gone, which may
        // hold what the owner destroys after replacing it.
        struct Done {
            Handlers& h;
            Handler& handler;
            std::thread::id thread;
            ~Done() {
                handler = nullptr;
                std::lock_guard lock(h.mutex);
                // The innermost call of this thread: a handler may raise again.
                const auto it = std::find_if(h.running.rbegin(), h.running.rend(),
                                             [&](const Call& c) { return c.thread == thread; });
                h.running.erase(std::next(it).base());
                h.idle.notify_all();
            }
        } done{*this, handler, me};
        handler(notification);
    }

    void replace(Handler handler) {
        Handler old;
        {
            std::unique_lock lock(mutex);
            old = std::move(current);
            current = std::move(handler);
            const quint64 replaced = ++generation;
            const auto me = std::this_thread::get_id();
            idle.wait(lock, [&] {
                return std::none_of(running.begin(), running.end(),
                                    [&](const Call& c) { return c.generation < replaced && c.thread != me; });
            });
        }
        // `old` goes outside the lock: what it captured may call back in.
    }

private:
    struct Call {
        std::thread::id thread;
        quint64 generation; // of the handler it runs
    };
    std::mutex mutex;
    std::condition_variable idle;
    Handler current;
    quint64 generation = 0;
    std::vector<Call> running; // calls under way, in any thread
};

std::shared_ptr<CloudContainer> CloudContainer::make(QString identifier,
                                                     std::shared_ptr<CloudBackend> backend) {
    assert(cloud_name_is_valid(identifier) && "container identifier must be a valid name");
    std::shared_ptr<CloudContainer> container(new CloudContainer(std::move(identifier), std::move(backend)));
    container->install_events();
    return container;
}

CloudContainer::CloudContainer(QString identifier, std::shared_ptr<CloudBackend> backend)
    : m_identifier(std::move(identifier)), m_backend(std::move(backend)),
      m_handlers(std::make_shared<Handlers>()) {}

CloudContainer::~CloudContainer() {
    m_backend->set_events({});
    // A backend may still be raising a notification it took before; the
    // handler's owner counts on none arriving once the container is gone.
    m_handlers->replace({});
}

void CloudContainer::install_events() {
    CloudBackendEvents events;
    events.account_changed = [identifier = m_identifier] {
        NotificationCenter::shared().post(CloudAccountChangedNotification, Value(identifier));
    };
    events.notification = [handlers = m_handlers](const ValueMap& payload) {
        if (const auto notification = CloudNotification::from_payload(payload))
            handlers->call(*notification);
    };
    m_backend->set_events(std::move(events));
}

void CloudContainer::set_notification_handler(std::function<void(const CloudNotification&)> handler) {
    m_handlers->replace(std::move(handler));
}

void CloudContainer::account_status(std::function<void(CloudResult<CloudAccountStatus>)> completion) {
    using Arg = CloudResult<CloudAccountStatus>;
    auto [gate, wrapped] = make_gate<Arg>(
        std::move(completion), [] { return Arg(timeout_error(false)); }, 60);
    m_backend->account_status(std::move(wrapped));
}

void CloudContainer::fetch_user_record_name(
    std::function<void(CloudResult<std::optional<QString>>)> completion) {
    using Arg = CloudResult<std::optional<QString>>;
    auto [gate, wrapped] = make_gate<Arg>(
        std::move(completion), [] { return Arg(timeout_error(false)); }, 60);
    m_backend->fetch_user_record_name(std::move(wrapped));
}

namespace {
using OptionalError = std::optional<CloudError>;

std::function<OptionalError()> timeout_of(bool outcome_unknown) {
    return [outcome_unknown] { return OptionalError(timeout_error(outcome_unknown)); };
}
} // namespace

void CloudContainer::add(CloudModifyZonesOperation op) {
    auto [gate, wrapped] =
        make_gate<OptionalError>(std::move(op.finished), timeout_of(true), op.configuration.resource_timeout);
    op.finished = std::move(wrapped);
    m_backend->run(std::move(op));
}

void CloudContainer::add(CloudModifySubscriptionsOperation op) {
    auto [gate, wrapped] =
        make_gate<OptionalError>(std::move(op.finished), timeout_of(true), op.configuration.resource_timeout);
    op.finished = std::move(wrapped);
    m_backend->run(std::move(op));
}

void CloudContainer::add(CloudFetchDatabaseChangesOperation op) {
    using Arg = CloudResult<CloudChangeToken>;
    auto [gate, wrapped] = make_gate<Arg>(
        std::move(op.finished), [] { return Arg(timeout_error(false)); }, op.configuration.resource_timeout);
    op.zone_changed = gate->item(std::move(op.zone_changed));
    op.zone_deleted = gate->item(std::move(op.zone_deleted));
    op.zone_purged = gate->item(std::move(op.zone_purged));
    op.token_updated = gate->item(std::move(op.token_updated));
    op.finished = std::move(wrapped);
    m_backend->run(std::move(op));
}

void CloudContainer::add(CloudFetchZoneChangesOperation op) {
    auto [gate, wrapped] = make_gate<OptionalError>(std::move(op.finished), timeout_of(false),
                                                    op.configuration.resource_timeout);
    op.record_changed = gate->item(std::move(op.record_changed));
    op.record_deleted = gate->item(std::move(op.record_deleted));
    op.token_updated = gate->item(std::move(op.token_updated));
    op.zone_finished = gate->item(std::move(op.zone_finished));
    op.finished = std::move(wrapped);
    m_backend->run(std::move(op));
}

void CloudContainer::add(CloudFetchRecordsOperation op) {
    auto [gate, wrapped] = make_gate<OptionalError>(std::move(op.finished), timeout_of(false),
                                                    op.configuration.resource_timeout);
    op.record_fetched = gate->item(std::move(op.record_fetched));
    op.finished = std::move(wrapped);
    m_backend->run(std::move(op));
}

void CloudContainer::add(CloudModifyRecordsOperation op) {
    auto [gate, wrapped] =
        make_gate<OptionalError>(std::move(op.finished), timeout_of(true), op.configuration.resource_timeout);
    op.record_saved = gate->item(std::move(op.record_saved));
    op.record_deleted = gate->item(std::move(op.record_deleted));
    op.finished = std::move(wrapped);
    m_backend->run(std::move(op));
}

void CloudContainer::add(CloudAcceptSharesOperation op) {
    auto [gate, wrapped] =
        make_gate<OptionalError>(std::move(op.finished), timeout_of(true), op.configuration.resource_timeout);
    op.share_accepted = gate->item(std::move(op.share_accepted));
    op.finished = std::move(wrapped);
    m_backend->run(std::move(op));
}

void CloudContainer::add(CloudFetchShareMetadataOperation op) {
    auto [gate, wrapped] = make_gate<OptionalError>(std::move(op.finished), timeout_of(false),
                                                    op.configuration.resource_timeout);
    // Backends don't know which container they serve: the metadata names it.
    op.metadata_fetched = gate->item([identifier = m_identifier, callback = std::move(op.metadata_fetched)](
                                         const QString& url, const CloudResult<CloudShareMetadata>& result) {
        if (!callback)
            return;
        if (!result.ok()) {
            callback(url, result);
            return;
        }
        CloudShareMetadata metadata = result.value();
        metadata.container_id = identifier;
        callback(url, CloudResult<CloudShareMetadata>(std::move(metadata)));
    });
    op.finished = std::move(wrapped);
    m_backend->run(std::move(op));
}

void CloudContainer::add(CloudQueryOperation op) {
    auto [gate, wrapped] = make_gate<OptionalError>(std::move(op.finished), timeout_of(false),
                                                    op.configuration.resource_timeout);
    op.record_matched = gate->item(std::move(op.record_matched));
    op.finished = std::move(wrapped);
    m_backend->run(std::move(op));
}

} // namespace plat
