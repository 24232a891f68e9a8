#include "Platform/Web/internal/WebPage.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>

namespace plat::web {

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
        return p;
    }();
    return profile;
}

QString message_script(const QStringList& names, int epoch) {
    static const QString channel_js = [] {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    const QString list =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact));
    // Messages posted before the channel is up wait in order; the handlers
    // object is frozen so that the page cannot swap a handler.
    return channel_js + QStringLiteral(R"JS(
;(function () {
  var names = %1, queue = [], host = null, started = false, epoch = %2;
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
                            .arg(list, QString::number(epoch));
}

} // namespace plat::web
