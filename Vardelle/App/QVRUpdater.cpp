/*
 * Fetches a signed JSON feed over HTTPS, checks its Ed25519 signature and tells the user in a
 * modal alert whether a newer version exists. The menu item added by install_check_item triggers
 * check_for_updates, which reads the address and key from the user defaults and sends the request
 * through a session made on first use. The session's callback turns the reply into an update or an
 * error, and the main queue passes that to show_outcome. The counter m_check ties an answer to its
 * check, so an overtaken one is not shown.
 */
#include "Vardelle/App/QVRUpdater.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Net/URLSession.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Workspace.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr const char* kDomain = "QVRUpdater";
// A feed is a few kilobytes; anything far larger is not one.
constexpr qsizetype kMaxFeedBytes = 256 * 1024;

// The errors made here share one code, so the text is what tells them apart; show_outcome logs it
// and shows it to the user.
plat::Error update_error(const QString& text) {
    return plat::Error(QString::fromLatin1(kDomain), 1, text);
}

bool ed25519_verifies(const QByteArray& key, const QByteArray& message, const QByteArray& signature) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key.constData()),
                                    size_t(key.size())),
        &EVP_PKEY_free);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest argument is null and the whole message goes
    // to EVP_DigestVerify in a single call.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Compared with 1 because OpenSSL can also return a negative value on an error, which would
    // count as true in a plain test.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
}

// Space around the text is allowed, but an illegal character inside gives nullopt instead of being
// skipped. Empty text, and so a missing JSON field, decodes to an empty array rather than nullopt,
// so callers must check the size themselves.
std::optional<QByteArray> strict_base64(const QString& text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// What the user is told when the feed could not be fetched.
plat::Error fetch_failure(const plat::Error& error, double seconds) {
    // Errors of other domains, and codes not handled below, keep their own text.
    if (error.domain != QLatin1String(plat::URLErrorDomain))
        return error;
    if (error.code == int(plat::URLError::TimedOut))
        return update_error(
            QStringLiteral("The update server did not answer within %1 seconds.").arg(seconds));
    if (error.code == int(plat::URLError::ResourceTooLarge))
        return update_error(QStringLiteral("The update information is too large."));
    if (error.code == int(plat::URLError::UnsupportedURL)) // the address is https: a redirect left it
        return update_error(
            QStringLiteral("The update server sent the check to an address that is not https."));
    return error;
}

// Trimming makes a setting of nothing but spaces count as unset.
QString setting(const QString& key) {
    return plat::UserDefaults::standard().string(key).trimmed();
}

} // namespace

// MARK: The feed

plat::Result<QVRUpdateInfo> QVRUpdateFeed::verified_info(const QByteArray& feed,
                                                         const QString& public_key_base64) {
    const std::optional<QByteArray> key = strict_base64(public_key_base64);
    // An Ed25519 public key is 32 bytes, which is 44 characters of padded base64.
    if (!key || key->size() != 32)
        return update_error(QStringLiteral("The update key in the settings is not an Ed25519 public key."));
    // The session stops at the same limit; this test also covers bytes that a caller passes in
    // directly. A feed of exactly 262144 bytes is still accepted.
    if (feed.size() > kMaxFeedBytes)
        return update_error(QStringLiteral("The update information is too large."));
    const QJsonDocument outer = QJsonDocument::fromJson(feed);
    // The payload is a base64 string holding a second JSON document, so the signature covers its
    // exact bytes and nothing has to be serialised again to check it. If the outer text is not a
    // JSON object, both lookups give empty strings and the isObject() test below rejects the feed.
    const std::optional<QByteArray> payload = strict_base64(outer.object().value(u"payload").toString());
    const std::optional<QByteArray> signature = strict_base64(outer.object().value(u"signature").toString());
    if (!outer.isObject() || !payload || !signature || payload->isEmpty())
        return update_error(QStringLiteral("The update information could not be read."));
    if (!ed25519_verifies(*key, *payload, *signature))
        return update_error(
            QStringLiteral("The update information is not signed with Larkspan's update key."));
    // Only what was signed is read.
    const QJsonObject fields = QJsonDocument::fromJson(*payload).object();
    // A signed payload that is not a JSON object leaves the fields empty and fails at the version
    // test.
    QVRUpdateInfo info;
    info.version = fields.value(u"version").toString().trimmed();
    info.notes = fields.value(u"notes").toString();
    info.download_url = QUrl(fields.value(u"download_url").toString(), QUrl::StrictMode);
    // "1.2.10" matches; "v1.2" and "1.2-beta" don't. compare_versions relies on parts made of
    // digits.
    static const QRegularExpression dotted(QStringLiteral("^\\d+(\\.\\d+)*$"));
    if (!dotted.match(info.version).hasMatch())
        return update_error(QStringLiteral("The update information names no version."));
    // This address is handed to openURL when the user chooses to download, so a relative address
    // or another scheme must not get past here.
    if (!info.download_url.isValid() || info.download_url.scheme() != QLatin1String("https") ||
        info.download_url.host().isEmpty())
        return update_error(QStringLiteral("The update information gives no https download page."));
    return info;
}

// Compares part by part as numbers: for "1.10" and "1.9" the first parts are equal and 10 is more
// than 9, so the result is 1, where comparing text would say the opposite. Missing parts count as
// 0, which makes "2" equal to "2.0". A part that is no number, or doesn't fit in 64 bits, also
// counts as 0.
int QVRUpdateFeed::compare_versions(const QString& a, const QString& b) {
    const QStringList left = a.split(u'.');
    const QStringList right = b.split(u'.');
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qulonglong x = i < left.size() ? left[i].toULongLong() : 0;
        const qulonglong y = i < right.size() ? right[i].toULongLong() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// MARK: The item

std::shared_ptr<QVRUpdater> QVRUpdater::shared() {
    static const std::shared_ptr<QVRUpdater> updater = make();
    return updater;
}

std::shared_ptr<QVRUpdater> QVRUpdater::make() {
    // The object must be owned by a shared_ptr, since the menu item's target and the weak pointer
    // in check_for_updates come from shared_from_this().
    return std::shared_ptr<QVRUpdater>(new QVRUpdater());
}

QVRUpdater::QVRUpdater() {
    // The name must match the action given to the menu item in install_check_item, or choosing the
    // item would not lead here.
    add_action(QStringLiteral("check_for_updates:"),
               [this](plat::UserInterfaceItem*) { check_for_updates(); });
}

QString QVRUpdater::current_version() {
    return QVRConfig::shared().app_short_version;
}

void QVRUpdater::install_check_item(const std::shared_ptr<plat::Menu>& menu) {
    // Once the item is installed, further calls do nothing. A call that finds no usable menu
    // leaves m_check_item empty, so it can be repeated later.
    if (m_check_item || !menu || menu->numberOfItems() == 0)
        return;
    const std::shared_ptr<plat::Menu> app_menu = menu->itemAtIndex(0)->submenu();
    if (!app_menu)
        return;
    auto item =
        std::make_shared<plat::MenuItem>(KLPLocalizedString(QStringLiteral("Check for Updates\u2026")),
                                         QStringLiteral("check_for_updates:"), QString());
    item->setTarget(shared_from_this());
    // The item goes right below the About item: with About at index 0 it is inserted at 1. Without
    // an About item it goes to the top.
    int at = 0;
    const QString about = plat::normalized_action(QStringLiteral("orderFrontStandardAboutPanel:"));
    for (int i = 0; i < app_menu->numberOfItems(); ++i)
        if (app_menu->itemAtIndex(i)->action() == about) {
            at = i + 1;
            break;
        }
    app_menu->insertItem(item, at);
    m_check_item = item;
}

void QVRUpdater::check_for_updates(std::function<void()> finished) {
    // Lets the caller omit the callback. The early returns below call it too, so a caller waiting
    // for the end hears of a check that sent nothing.
    const auto done = [finished] {
        if (finished)
            finished();
    };
    const QString address = setting(QVRUpdateSettings::feed_url);
    if (address.isEmpty()) {
        plat::Alert alert;
        alert.setMessageText(KLPLocalizedString(QStringLiteral("Updates come from your package manager")));
        alert.setInformativeText(KLPLocalizedString(
            QStringLiteral("This build of Larkspan has no update address of its own: new versions are "
                           "installed by the package manager or the installer it came with.")));
        alert.addButtonWithTitle(KLPLocalizedString(QStringLiteral("OK")));
        alert.runModal();
        done();
        return;
    }
    // A check still under way (a server that never finishes) gives way to
    // this one: its answer, should it still come, is dropped.
    const quint64 check = ++m_check;
    // m_task is emptied here because the early returns below would otherwise leave the cancelled
    // task in it.
    if (const auto stuck = std::exchange(m_task, nullptr))
        stuck->cancel();
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        show_outcome(update_error(QStringLiteral("The update address in the settings is not an address.")));
        done();
        return;
    }
    if (url.scheme() != QLatin1String("https")) {
        show_outcome(
            update_error(QStringLiteral("The update address in the settings must begin with https://.")));
        done();
        return;
    }
    // Read before the request and copied into the callback, so changing the setting during the
    // download doesn't affect this check.
    const QString key = setting(QVRUpdateSettings::public_key);
    plat::URLRequest request;
    request.url = url;
    // A cached feed could hide a newer version.
    request.cache_policy = plat::URLRequestCachePolicy::ReloadIgnoringLocalCacheData;
    request.timeout_interval = m_check_seconds;
    // The callback holds a weak pointer, so a running request doesn't keep the updater alive, and
    // it gets the time limit as a copy instead of reading the member.
    const std::weak_ptr<QVRUpdater> weak = std::static_pointer_cast<QVRUpdater>(shared_from_this());
    m_task = session().data_task(request, [key, done, weak, check, seconds = m_check_seconds](
                                              const std::optional<QByteArray>& data,
                                              const std::optional<plat::URLResponse>& response,
                                              const std::optional<plat::Error>& error) {
        // A placeholder that one of the three branches replaces.
        plat::Result<QVRUpdateInfo> outcome = update_error(QString());
        // A transport error is looked at before the status. A 404 reply is reported with its
        // number, a missing response with status 0.
        if (error)
            outcome = fetch_failure(*error, seconds);
        else if (!response || response->status_code != 200 || !data)
            outcome = update_error(QStringLiteral("The update server answered with status %1.")
                                       .arg(response ? response->status_code : 0));
        else
            outcome = QVRUpdateFeed::verified_info(*data, key);
        plat::MainQueue::shared().async([outcome = std::move(outcome), done, weak, check] {
            // If check 1 answers after m_check has become 2, the numbers differ: no alert appears,
            // and m_task, which may now belong to check 2, is left alone. done() still runs.
            if (const auto self = weak.lock(); self && self->m_check == check) {
                // Cleared before the modal alert: a check started while it is open stores its own
                // task here, and clearing afterwards would drop that one.
                self->m_task.reset();
                self->show_outcome(outcome);
            }
            done();
        });
    });
    m_task->resume();
}

plat::URLSession& QVRUpdater::session() {
    // The configuration is read just once, when the session is made. The setters below therefore
    // discard the session, so that the next check builds one with their values.
    if (!m_session) {
        plat::URLSessionConfiguration configuration;
        // The whole check, not only each pause: a server that sends a byte
        // now and then never pauses for long.
        configuration.timeout_interval_for_request = m_check_seconds;
        configuration.timeout_interval_for_resource = m_check_seconds;
        // The download stops at a feed's size instead of reading on.
        configuration.maximum_response_bytes = kMaxFeedBytes;
        // check_for_updates tests only the address it starts from; this setting covers redirects
        // as well, and fetch_failure words the resulting error.
        configuration.https_only = true;
        configuration.trusted_root_certificates_pem = m_trusted_roots;
        m_session = plat::URLSession::make(configuration);
    }
    return *m_session;
}

void QVRUpdater::set_trusted_roots_for_testing(const QByteArray& pem) {
    m_trusted_roots = pem;
    m_session.reset();
}

void QVRUpdater::set_check_seconds_for_testing(double seconds) {
    m_check_seconds = seconds;
    m_session.reset();
}

void QVRUpdater::show_outcome(const plat::Result<QVRUpdateInfo>& outcome) {
    plat::Alert alert;
    if (!outcome) {
        QVRLogger::app_log().warn(QStringLiteral("update check: ") + outcome.error().description);
        alert.setAlertStyle(plat::Alert::Style::Warning);
        alert.setMessageText(KLPLocalizedString(QStringLiteral("Larkspan couldn't check for updates")));
        alert.setInformativeText(outcome.error().description);
        alert.addButtonWithTitle(KLPLocalizedString(QStringLiteral("OK")));
        alert.runModal();
        return;
    }
    const QVRUpdateInfo& info = outcome.value();
    const QString current = current_version();
    // An older version in the feed counts as up to date too: with 2.1 running and 2.0 in the feed
    // the comparison gives -1, and no downgrade is offered.
    if (QVRUpdateFeed::compare_versions(info.version, current) <= 0) {
        alert.setMessageText(KLPLocalizedString(QStringLiteral("Larkspan is up to date")));
        alert.setInformativeText(
            KLPLocalizedString(QStringLiteral("%1 is the newest version.")).arg(current));
        alert.addButtonWithTitle(KLPLocalizedString(QStringLiteral("OK")));
        alert.runModal();
        return;
    }
    alert.setMessageText(KLPLocalizedString(QStringLiteral("Larkspan %1 is available")).arg(info.version));
    // The version is filled in before the notes are appended, so a "%1" inside the notes stays as
    // written.
    alert.setInformativeText(
        KLPLocalizedString(QStringLiteral("You have %1.")).arg(current) +
        (info.notes.trimmed().isEmpty() ? QString() : QStringLiteral("\n\n") + info.notes.trimmed()));
    // Download must be added first, because FirstButton below refers to the order of adding.
    alert.addButtonWithTitle(KLPLocalizedString(QStringLiteral("Download\u2026")));
    alert.addButtonWithTitle(KLPLocalizedString(QStringLiteral("Later")));
    if (alert.runModal() == plat::ModalResponse::FirstButton)
        plat::Workspace::shared().openURL(info.download_url);
}
