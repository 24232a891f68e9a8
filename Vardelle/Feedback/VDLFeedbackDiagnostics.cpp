/*
 * Supplies what the feedback code needs to know about its service, this installation and the
 * computer, and keeps the service awake with a regular ping. A user setting for the endpoint wins
 * over the build's value, and service_url turns it into the address that reports and pings use.
 * Both share one lazily made HTTP session, guarded by a mutex because requests start on different
 * threads. Threads matter elsewhere too: ingest_key must stay off the main thread, while
 * device_context has to run on it.
 */
#include "Vardelle/Feedback/VDLFeedbackDiagnostics.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/Timer.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/MainThread.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Net/URLSession.h"
#include "Platform/System/HostInfo.h"
#include "Platform/System/Keyring.h"
#include "Platform/UI/Screen.h"
#include "Vardelle/Shell/BundleInfo.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <QDir>
#include <QLocale>

#include <cmath>
#include <mutex>

namespace VDLFeedbackDiagnostics {

namespace {

// A setting of nothing but spaces counts as unset, so clearing the field brings the build's value
// back. Both sources are trimmed, since a stray space would spoil the address built from them.
QString setting_or(const QString& key, const char* build_value) {
    const QString set = plat::UserDefaults::standard().string(key).trimmed();
    return set.isEmpty() ? QString::fromUtf8(build_value).trimmed() : set;
}

// Only these three spellings count, and other addresses in the loopback range do not. The name is
// compared without regard to case, while the numeric forms must match exactly.
bool is_loopback_host(const QString& host) {
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
           host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

// The mutex guards both fields together, because the session is built from the roots and must not
// be made while they are being replaced.
struct SessionState {
    std::mutex mutex;
    std::shared_ptr<plat::URLSession> session;
    QByteArray trusted_roots;
};

SessionState& session_state() {
    static SessionState* state = new SessionState; // requests may complete while the process ends
    return *state;
}

std::mutex g_test_run_mutex;
std::optional<bool> g_test_run_override;

} // namespace

QString endpoint() {
    return setting_or(QString::fromLatin1(EndpointKey), LARKSPAN_FEEDBACK_ENDPOINT);
}

bool endpoint_is_usable(const QString& endpoint) {
    // Whether the address is well formed is service_url's to say: a bad
    // one is a misconfiguration, not a missing service.
    const QUrl url(endpoint, QUrl::TolerantMode);
    // An empty endpoint ends here, as it has no host. An address with a user name or password is
    // refused too, so no credentials can travel as part of the address.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
#ifdef LARKSPAN_FEEDBACK_LOOPBACK_HTTP
    // Plain http is accepted only in builds with this switch, and only for this same computer, so
    // a report never crosses a network unencrypted.
    return url.scheme() == QLatin1String("http") && is_loopback_host(url.host());
#else
    (void)is_loopback_host;
    return false;
#endif
}

// Joins base and path as plain text, so a base that ends in "/api" gives "/api/report". The strict
// parse then catches what the tolerant check let through, such as a space in the path. post_report
// relies on this difference to tell a bad address from a missing service.
std::optional<QUrl> service_url(const QString& path) {
    const QString base = endpoint();
    if (!endpoint_is_usable(base))
        return std::nullopt;
    const QUrl url(base + path, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// The key is read anew on each call and not kept here. An empty result means either that none is
// stored or that the keyring failed; only the failure is logged, and callers treat both as a
// missing key.
QString ingest_key() {
    assert(!plat::is_main_thread() && "the keyring may keep its caller waiting");
    const plat::Result<std::optional<QString>> stored =
        plat::Keyring::shared().read(QString::fromLatin1(IngestKeyName));
    if (stored && stored.value() && !stored.value()->trimmed().isEmpty())
        return stored.value()->trimmed();
    if (!stored)
        QVRLogger::app_log().warn(QStringLiteral("The feedback ingest key can't be read from the keyring: ") +
                                  stored.error().description);
    return {};
}

QString app_version() {
    const plat::Value version = main_bundle_info().value(QStringLiteral("CFBundleShortVersionString"));
    return version.is_string() ? version.to_string() : QStringLiteral("unknown");
}

// The third number is shown only when it is 1 or more: "6.8.12" gives "Linux 6.8.12", but "6.8.0"
// gives "Linux 6.8". Missing parts count as zero, so "6" gives "Linux 6.0". A third part that is
// not a plain number is dropped as well.
QString os_text_for_version(const QString& major_minor_patch) {
    const QStringList parts = major_minor_patch.split(u'.');
    const QString major = parts.value(0, QStringLiteral("0"));
    const QString minor = parts.value(1, QStringLiteral("0"));
    QString text = QStringLiteral("Linux ") + major + u'.' + minor;
    if (parts.value(2).toInt() >= 1)
        text += u'.' + parts.value(2);
    return text;
}

QString os_text() {
    return os_text_for_version(plat::HostInfo::os_version());
}

// Anything other than exactly "dev" is reported as a release build, so a mistyped value can't
// introduce a third kind.
QString build_type() {
    return QString::fromLatin1(LARKSPAN_FEEDBACK_BUILD_TYPE) == QLatin1String("dev")
               ? QStringLiteral("dev")
               : QStringLiteral("release");
}

QString device_id() {
    // One writer at a time, so two first calls agree on one identifier.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    plat::UserDefaults& defaults = plat::UserDefaults::standard();
    const QString stored = defaults.string(QString::fromLatin1(DeviceIdKey));
    if (!stored.isEmpty())
        return stored;
    const QString made = plat::new_uuid_string();
    // A failed store is only logged. The new identifier is still returned, so the report at hand
    // can go out.
    if (plat::Result<void> kept = defaults.set(QString::fromLatin1(DeviceIdKey), made); !kept)
        QVRLogger::app_log().warn(QStringLiteral("The device identifier could not be stored: ") +
                                  kept.error().description);
    return made;
}

QString bundle_identifier() {
    const QString identifier = main_bundle_info().value(QStringLiteral("CFBundleIdentifier")).to_string();
    return identifier.isEmpty() ? QString::fromLatin1(FallbackBundleIdentifier) : identifier;
}

QString host_name() {
    const QString name = plat::HostInfo::host_name();
    return name.isEmpty() ? QStringLiteral("unknown") : name;
}

bool is_running_tests() {
    {
        // The override has its own scope so that the lock is released before the environment is
        // looked at.
        std::lock_guard lock(g_test_run_mutex);
        if (g_test_run_override)
            return *g_test_run_override;
    }
    // Read once and then kept, so changing the variable later in the same process has no effect.
    // The override above is checked on each call and can be switched at any time.
    static const bool running = qEnvironmentVariableIsSet(TestRunVariable);
    return running;
}

void set_running_tests_for_testing(std::optional<bool> running) {
    std::lock_guard lock(g_test_run_mutex);
    g_test_run_override = running;
}

// Without a stored or registered value the answer is no. Diagnostics therefore stay off even if
// this is asked before start() has registered the default.
bool send_diagnostic_logs() {
    const plat::Value stored =
        plat::UserDefaults::standard().object(QString::fromLatin1(SendDiagnosticLogsKey));
    if (stored.is_null())
        return false;
    return plat::UserDefaults::standard().boolean(QString::fromLatin1(SendDiagnosticLogsKey));
}

plat::ValueMap device_context() {
    PLAT_ASSERT_MAIN_THREAD("the device context reads the screen on the main thread");
    plat::ValueMap context;
    context.insert(QStringLiteral("version"), app_version());
    const plat::Value build = main_bundle_info().value(QStringLiteral("CFBundleVersion"));
    context.insert(QStringLiteral("build"),
                   build.is_string() ? build.to_string() : QStringLiteral("unknown"));
    context.insert(QStringLiteral("appName"), QStringLiteral("Larkspan"));
    context.insert(QStringLiteral("bundle"), bundle_identifier());
    context.insert(QStringLiteral("repo"), QStringLiteral("larkspan"));
    context.insert(QStringLiteral("platform"), QStringLiteral("linux"));
    context.insert(QStringLiteral("locale"), QLocale::system().name());
    // The desktop gives no portable name of the keyboard's input source:
    // "keyboard" is left out, as it is wherever there is none.
    if (const std::optional<plat::Screen> screen = plat::Screen::mainScreen()) {
        // Fractions are cut off, not rounded. A screen of 2560 by 1440 at factor 2 gives
        // "2560x1440@2x".
        const auto integral = [](double v) { return QString::number(std::int64_t(std::trunc(v))); };
        context.insert(QStringLiteral("screen"), integral(screen->frame().size.width) + u'x' +
                                                     integral(screen->frame().size.height) + u'@' +
                                                     integral(screen->backingScaleFactor()) + u'x');
    }
    return context;
}

// No value is returned only if the system names no data home. The parent is created before the
// private folder inside it, and the path is returned even if either step fails, so having a path
// doesn't prove that the folder exists.
std::optional<QString> data_folder() {
    const QString support = plat::Folders::data_home();
    if (support.isEmpty())
        return std::nullopt;
    (void)plat::FileManager::create_directory(support);
    const QString folder = QDir(support).filePath(QStringLiteral("LarkspanData"));
    // A failure shows at the first write into it.
    (void)plat::Folders::private_folder(folder);
    return folder;
}

// Entries here and in video_mime_types must be in lower case, because server_accepts_attachment
// lowers the type before it looks it up.
const QSet<QString>& image_mime_types() {
    static const QSet<QString> types{QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                     QStringLiteral("image/gif"), QStringLiteral("image/webp"),
                                     QStringLiteral("image/svg+xml")};
    return types;
}

const QSet<QString>& video_mime_types() {
    static const QSet<QString> types{QStringLiteral("video/mp4"), QStringLiteral("video/quicktime")};
    return types;
}

const QSet<QString>& video_extensions() {
    static const QSet<QString> extensions{QStringLiteral("mov"), QStringLiteral("mp4"),
                                          QStringLiteral("m4v")};
    return extensions;
}

// The limits are 5 MiB for images (5 x 1024 x 1024) and 20 MiB for videos, and a file of exactly
// that size still passes. Empty data and types in neither set are refused.
bool server_accepts_attachment(const QString& mime, std::int64_t size) {
    const QString type = mime.toLower();
    if (image_mime_types().contains(type))
        return size >= 1 && size <= 5'242'880;
    if (video_mime_types().contains(type))
        return size >= 1 && size <= 20'971'520;
    return false;
}

std::int64_t now_milliseconds() {
    // Rounds down to whole milliseconds: 1.2345 seconds give 1234.
    return std::int64_t(std::floor(plat::Clock::current().wall_seconds() * 1000.0));
}

// Makes the session at the first call and hands out shared ownership, so a caller's session stays
// valid even if the stored one is dropped meanwhile.
std::shared_ptr<plat::URLSession> http_session() {
    SessionState& state = session_state();
    std::lock_guard lock(state.mutex);
    if (!state.session) {
        plat::URLSessionConfiguration configuration;
        // A redirect comes back as a plain 3xx response instead of being followed, so the key
        // header and the report are not passed on to another address.
        configuration.follow_redirects = false;
        configuration.timeout_interval_for_request = 75;
        configuration.trusted_root_certificates_pem = state.trusted_roots;
        state.session = plat::URLSession::make(configuration);
    }
    return state.session;
}

void set_trusted_roots_for_testing(const QByteArray& pem) {
    SessionState& state = session_state();
    std::lock_guard lock(state.mutex);
    state.trusted_roots = pem;
    // The roots are read only when a session is made, so the current one has to be dropped for the
    // new roots to take effect. The next http_session call builds the replacement.
    state.session.reset();
}

// MARK: keepalive

void ping_health() {
    // The address is worked out again for each ping, so a changed endpoint is picked up at the
    // next one. Without a usable address the ping is skipped without a log line.
    const std::optional<QUrl> url = service_url(QStringLiteral("/health"));
    if (!url)
        return;
    plat::URLRequest request;
    request.url = *url;
    request.http_method = "GET";
    request.timeout_interval = 75;
    // An answer from the local cache would never reach the server, and the ping would then keep
    // nothing awake.
    request.cache_policy = plat::URLRequestCachePolicy::ReloadIgnoringLocalCacheData;
    http_session()
        ->data_task(
            request,
            [](const std::optional<QByteArray>&, const std::optional<plat::URLResponse>& response,
               const std::optional<plat::Error>& error) {
                // Failures are only logged, at the verbose level. There is no retry, since the
                // timer pings again anyway.
                if (error) {
                    QVRLogger::app_log().verbose(QStringLiteral("feedback keepalive /health failed: ") +
                                                 error->description);
                    return;
                }
                if (response && response->status_code != 200)
                    QVRLogger::app_log().verbose(QStringLiteral("feedback keepalive /health non-200: ") +
                                                 QString::number(response->status_code));
            })
        ->resume();
}

// Does nothing in a test run or with an empty endpoint. This is decided once per call, so an
// endpoint set later starts no pings until this is called again.
void start_keepalive() {
    if (is_running_tests() || endpoint().isEmpty())
        return;
    plat::MainQueue::shared().async([] {
        // Only blocks on the main queue touch this pointer, so it needs no lock. A second call
        // finds the timer and returns without a further ping.
        static plat::Timer* timer = nullptr; // lives as long as the process
        if (timer)
            return;
        // The timer first fires after 600 seconds, so this call covers the launch itself.
        ping_health();
        timer = new plat::Timer(plat::Timer::repeating(plat::MainQueue::shared(), std::chrono::seconds(600),
                                                       std::chrono::seconds(600), [] { ping_health(); }));
    });
}

} // namespace VDLFeedbackDiagnostics
