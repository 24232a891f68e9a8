#include "Platform/Web/internal/WebPage.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrlQuery>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>

namespace plat::web {

namespace {

// The query items of a document's address that carry its message names
// and its epoch.
constexpr char kNameItem[] = "plat_name";
constexpr char kEpochItem[] = "plat_epoch";

// The script that defines window.messageHandlers and carries their
// messages over the web channel, marked with the document's epoch. It
// also defines window.plat_reuse(epoch), which the host calls on a page a
// view let go: a page that defines window.resetPage, a function that puts
// the page back as just loaded and posts again what the page posts after
// loading, is reset and its messages are marked with the new epoch from
// then on (true); other pages are left as they are (false).
QString message_script() {
    static const QString script = [] {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        const QString channel_js =
            file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        // Messages posted before the channel is up wait in order; the
        // handlers object is frozen so that the page cannot swap a handler.
        // Run twice in one document, the script leaves the first run's
        // handlers as they are.
        return channel_js + QStringLiteral(R"JS(
;(function () {
  if (Object.getOwnPropertyDescriptor(window, "messageHandlers")) return;
  var query = new URLSearchParams(location.search);
  var names = query.getAll("%1"), epoch = Number(query.get("%2")) || 0;
  var queue = [], host = null, started = false;
  function send(name, body) {
    var text;
    try { text = JSON.stringify(body === undefined ? null : body); } catch (e) { return; }
    if (host) host.post(name, text, epoch); else queue.push([name, text, epoch]);
  }
  var handlers = {};
  names.forEach(function (name) {
    handlers[name] = Object.freeze({ postMessage: function (body) { send(name, body); } });
  });
  Object.defineProperty(window, "messageHandlers", { value: Object.freeze(handlers) });
  Object.defineProperty(window, "plat_reuse", { value: function (next) {
    if (typeof window.resetPage !== "function") return false;
    epoch = next;
    window.resetPage();
    return true;
  } });
  function connect() {
    if (started || !window.qt || !qt.webChannelTransport) return;
    started = true;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      host = channel.objects.plat_host;
      queue.forEach(function (m) { host.post(m[0], m[1], m[2]); });
      queue = [];
    });
  }
  connect();
  if (!started) document.addEventListener("DOMContentLoaded", connect);
})();
)JS")
                                .arg(QLatin1String(kNameItem), QLatin1String(kEpochItem));
    }();
    return script;
}

} // namespace

void FolderInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (m_policy.allows(info.requestUrl()))
        return;
    m_policy.countRefusal();
    info.block(true);
}

Page::Page(QWebEngineProfile* profile, FolderPolicy& policy) : QWebEnginePage(profile), m_policy(policy) {}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    // Frames are not part of any page: only the page itself navigates, and
    // only inside its folder.
    if (is_main_frame && m_policy.allows(url) && url.isLocalFile())
        return true;
    m_policy.countRefusal();
    return false;
}

void Bridge::post(const QString& name, const QString& json, int epoch) {
    if (epoch >= min_epoch && on_post)
        on_post(name, json);
}

QWebEngineProfile* shared_profile() {
    static QWebEngineProfile* profile = [] {
        // Off the record: no storage name, so nothing is kept on disk.
        auto* p = new QWebEngineProfile(QCoreApplication::instance());
        p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        p->setSpellCheckEnabled(false);
        QWebEngineSettings* s = p->settings();
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
        s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
        s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
        s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
        // One script for every page, run before the page's own: what a
        // document may post, and the epoch it posts in, come with its
        // address (document_url). Scripts given to single pages are not
        // safe here: the engine's renderer may run those of a page that
        // ended in the documents of a page made after it.
        QWebEngineScript script;
        script.setName(QStringLiteral("plat_message_handlers"));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        script.setSourceCode(message_script());
        p->scripts()->insert(script);
        return p;
    }();
    return profile;
}

QUrl document_url(const QUrl& file, const QStringList& names, int epoch) {
    QUrlQuery query;
    for (const QString& name : names)
        query.addQueryItem(QLatin1String(kNameItem), name);
    query.addQueryItem(QLatin1String(kEpochItem), QString::number(epoch));
    QUrl url = file;
    url.setQuery(query);
    return url;
}

} // namespace plat::web
