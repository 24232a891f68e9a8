// libPlatformNetworkInfo.so: Qt's network information behind the entry point
// declared in Reachability.h.

#include "Platform/Net/internal/Reachability.h"

#include <QNetworkInformation>
#include <QObject>

namespace plat::net {

namespace {

// Disconnected is the only state that says there is no path: Unknown (no
// backend, or one that can't tell) and the local and site states still let
// a request try its luck.
bool is_satisfied(QNetworkInformation::Reachability reachability) {
    return reachability != QNetworkInformation::Reachability::Disconnected;
}

class QtReachabilityWatch final : public ReachabilityWatch {
public:
    QtReachabilityWatch(QNetworkInformation& information, const std::function<void(bool)>& changed)
        : m_information(information) {
        m_connection = QObject::connect(&information, &QNetworkInformation::reachabilityChanged,
                                        [changed](QNetworkInformation::Reachability reachability) {
                                            changed(is_satisfied(reachability));
                                        });
    }
    ~QtReachabilityWatch() override { QObject::disconnect(m_connection); }

    bool satisfied() const override { return is_satisfied(m_information.reachability()); }

private:
    QNetworkInformation& m_information;
    QMetaObject::Connection m_connection;
};

} // namespace

} // namespace plat::net

extern "C" Q_DECL_EXPORT plat::net::ReachabilityWatch*
larkspan_watch_reachability(const std::function<void(bool)>& changed) {
    if (!QNetworkInformation::loadDefaultBackend())
        return nullptr;
    QNetworkInformation* information = QNetworkInformation::instance();
    if (!information)
        return nullptr;
    return new plat::net::QtReachabilityWatch(*information, changed);
}
