#pragma once

// The QtWebEngine side of plat::WebView: the page with its navigation
// policy, the request filter that keeps it inside its folder, and the
// channel object that carries script messages. Part of the engine module;
// private to Platform/Web.

#include "Platform/Web/internal/FolderPolicy.h"

#include <QObject>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

#include <functional>

class QWebEngineProfile;

namespace plat::web {

// Blocks every request of the page that leaves its folder, before it is
// made: network addresses, other files, other schemes.
class FolderInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    explicit FolderInterceptor(FolderPolicy& policy) : m_policy(policy) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    FolderPolicy& m_policy;
};

class Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, FolderPolicy& policy);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    // No page opens windows.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}

private:
    FolderPolicy& m_policy;
};

// The object the page's message script calls through QtWebChannel.
// Each message carries the epoch of the document that posted it: those of
// an epoch before `min_epoch` (a document gone, or put back for reuse) are
// dropped.
class Bridge : public QObject {
    Q_OBJECT
public:
    std::function<void(const QString& name, const QString& json)> on_post;
    int min_epoch = 0;

public slots:
    void post(const QString& name, const QString& json, int epoch);
};

// The profile every web view shares: nothing stored on disk, no cache, no
// plug-ins, no windows; made on first use and owned by the application.
QWebEngineProfile* shared_profile();

// `file` as a page loads it: a document with the message names `names`
// whose messages carry `epoch` (the profile's message script reads both).
QUrl document_url(const QUrl& file, const QStringList& names, int epoch);

} // namespace plat::web
