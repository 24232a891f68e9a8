#pragma once

#include <functional>
#include <memory>

namespace plat {

class DispatchQueue;

// Whether the machine has a usable network path. A monitor reports the
// path's state on the queue given to start(): once soon after the start and
// then at every change. Before its first report a path counts as satisfied.
class NetworkPathMonitor {
public:
    using UpdateHandler = std::function<void(bool satisfied)>;

    virtual ~NetworkPathMonitor() = default;

    // Set before start(); replaced by a later call.
    void set_update_handler(UpdateHandler handler);
    // Starts reporting on `queue` (kept alive while the monitor runs).
    // A second start does nothing.
    virtual void start(DispatchQueue& queue) = 0;
    // Stops reporting; no handler call starts after it returns.
    virtual void cancel() = 0;

    // The desktop's network state (NetworkManager through Qt's network
    // information). Where no backend answers (containers, CI) the path
    // stays satisfied. Needs an application object to report changes.
    static std::shared_ptr<NetworkPathMonitor> make_system();

protected:
    void report(DispatchQueue& queue, bool satisfied);

private:
    std::shared_ptr<UpdateHandler> m_handler = std::make_shared<UpdateHandler>();
};

// A path whose state is set by its owner: machines without a network
// service and tests that take the network away.
class ManualNetworkPathMonitor final : public NetworkPathMonitor {
public:
    explicit ManualNetworkPathMonitor(bool satisfied = true) : m_satisfied(satisfied) {}

    void start(DispatchQueue& queue) override;
    void cancel() override;
    // Reports `satisfied` when it differs from the last state.
    void set_satisfied(bool satisfied);

private:
    struct State;
    std::shared_ptr<State> m_state;
    bool m_satisfied;
};

} // namespace plat
