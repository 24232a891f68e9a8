#pragma once

// The folder a page may read, checked by the view before it loads anything
// and by the engine for every request the page makes. QtCore only: part of
// libPlatform, shared with the engine module. Private to Platform/Web.

#include <QString>
#include <QUrl>

#include <atomic>
#include <mutex>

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

} // namespace plat::web
