#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/UI/Responder.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace plat {
class Menu;
class MenuItem;
class URLSession;
class URLSessionDataTask;
} // namespace plat

// Settings of the update check. Nothing is built in: without a feed address
// the program says that updates come from the package manager.
namespace QVRUpdateSettings {
// The address of the update feed; only https is read, and redirects that
// leave https are refused.
inline const QString feed_url = QStringLiteral("LarkspanUpdateFeedURL");
// The Ed25519 public key that signs the feed: its 32 bytes in Base64.
inline const QString public_key = QStringLiteral("LarkspanUpdatePublicKey");
} // namespace QVRUpdateSettings

// What a verified feed announces.
struct QVRUpdateInfo {
    QString version;   // dotted numbers, "2.1.0"
    QString notes;     // plain text shown to the user
    QUrl download_url; // the page to download it from (https)
};

// The update feed: a JSON object {"payload": Base64 of a JSON object with
// "version", "notes" and "download_url", "signature": Base64 of the
// Ed25519 signature of those payload bytes}. Only a payload whose signature
// the configured key verifies is read.
namespace QVRUpdateFeed {
[[nodiscard]] plat::Result<QVRUpdateInfo> verified_info(const QByteArray& feed,
                                                        const QString& public_key_base64);
// Compares dotted version numbers numerically ("1.10" after "1.9"); a
// missing part counts as 0. Negative, zero or positive.
int compare_versions(const QString& a, const QString& b);
} // namespace QVRUpdateFeed

// The "Check for Updates…" item of the application menu and the check it
// runs: the feed is fetched from the settings' address, verified with the
// settings' key, and the outcome shown in an alert; a newer version's alert
// offers its download page. A check ends within check_seconds, whatever the
// server does (an answer that trickles in byte by byte included), and reads
// no more than a feed's size; choosing the item again while a check is under
// way starts a new one in its place. Main thread only; the fetch runs on the
// network session's thread.
class QVRUpdater : public plat::Responder {
public:
    // The most a whole check may take, the feed's download included.
    static constexpr double check_seconds = 30;

    static std::shared_ptr<QVRUpdater> shared();
    // A separate instance (tests); the program uses shared().
    static std::shared_ptr<QVRUpdater> make();
    QString class_name() const override { return QStringLiteral("QVRUpdater"); }

    // Puts the item into the application menu (the submenu of the menu's
    // first item) right after the About item, or at its top without one.
    // Once only; nothing without a menu.
    void install_check_item(const std::shared_ptr<plat::Menu>& menu);
    const std::shared_ptr<plat::MenuItem>& check_item() const { return m_check_item; }

    // The item's action: fetches, verifies and shows the outcome.
    // `finished` (tests) runs on the main queue once the alert was answered.
    void check_for_updates(std::function<void()> finished = {});
    // The running program's version.
    static QString current_version();

    // Tests: the only roots trusted from now on (a loopback server's own
    // certificate); empty restores the system's. And a shorter time for a
    // whole check.
    void set_trusted_roots_for_testing(const QByteArray& pem);
    void set_check_seconds_for_testing(double seconds);

private:
    QVRUpdater();
    plat::URLSession& session();
    void show_outcome(const plat::Result<QVRUpdateInfo>& outcome);

    std::shared_ptr<plat::MenuItem> m_check_item;
    std::shared_ptr<plat::URLSession> m_session;
    QByteArray m_trusted_roots;
    double m_check_seconds = check_seconds;
    // The check under way, if any, and its number: a check's answer counts
    // only while no later check replaced it.
    std::shared_ptr<plat::URLSessionDataTask> m_task;
    quint64 m_check = 0;
};
