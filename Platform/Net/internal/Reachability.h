#pragma once

// The desktop's network reachability, read through Qt's network information
// in a module of its own (libPlatformNetworkInfo.so, beside libPlatform).
// Linked into libPlatform, Qt Network and the Kerberos, proxy and
// compression libraries it brings were loaded and relocated at every start;
// the module loads with the first system path monitor that starts.

#include <functional>

namespace plat::net {

// Watches reachability while it lives; deleting it, from any thread, stops
// the calls.
class ReachabilityWatch {
public:
    virtual ~ReachabilityWatch() = default;
    // Whether a path may exist now: only a disconnected network says no.
    virtual bool satisfied() const = 0;
};

// The module's one entry point, called on the main thread with an
// application object: a watch that calls `changed` there at every change of
// the state, or null when no backend answers (containers, CI).
using WatchReachability = ReachabilityWatch* (*)(const std::function<void(bool satisfied)>& changed);
constexpr const char* kWatchReachabilitySymbol = "larkspan_watch_reachability";
constexpr const char* kNetworkInfoModuleName = "libPlatformNetworkInfo.so";

} // namespace plat::net
