#pragma once

// The QtWebEngine side of plat::WebView: the page with its navigation
// policy, the request filter that keeps it inside its folder, and the
// channel object that carries script messages. Private to Platform/Web.

#include <QObject>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

#include <atomic>
#include <functional>
#include <mutex>

class QWebEngineProfile;

namespace plat::web {

// Whether `url` names a file inside `folder` (a canonical folder path).
// data: and blob: addresses reach no file and no network: allowed.
bool url_inside_folder(const QUrl& url, const QString& folder);

// The folder one page may read, shared by its policy and its filter.
class FolderPolicy {
public:
    void setFolder(const QString& canonical_folder);
    QString folder() const;
    bool allows(const QUrl& url) const { return url_inside_folder(url, folder()); }
    void countRefusal() { ++m_refused; }
    int refusals() const { return m_refused; }
    void resetRefusals() { m_refused = 0; }

private:
    mutable std::mutex m_mutex;
    QString m_folder;
    std::atomic<int> m_refused{0};
};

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
class Bridge : public QObject {
    Q_OBJECT
public:
    std::function<void(const QString& name, const QString& json)> on_post;

public slots:
    void post(const QString& name, const QString& json);
};

// The profile every web view shares: nothing stored on disk, no cache, no
// plug-ins, no windows; made on first use and owned by the application.
QWebEngineProfile* shared_profile();

// The script that defines window.messageHandlers for `names` and carries
// their messages over the web channel (run before the page's own scripts).
QString message_script(const QStringList& names);

} // namespace plat::web
