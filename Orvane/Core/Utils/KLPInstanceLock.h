#pragma once

#include "Platform/Foundation/Error.h"

#include <QString>

#include <memory>

// An advisory lock on a file, held until the object is destroyed or the
// process ends (the system drops it with the process, so a crash never leaves
// it taken). Two holders conflict even inside one process.
class KLPInstanceLock {
public:
    // The lock file of the application `identifier` for this user and
    // profile: in the private runtime folder when the session has one (or
    // under LARKSPAN_HOME), else in the user's state folder. The identifier
    // is lower-cased and reduced to a safe file name.
    static plat::Result<QString> path_for(const QString& identifier);

    // Takes the lock at `path`, creating the file (mode 0600) when missing.
    // Answers null when someone else holds it, an error when the file can't
    // be opened or locked.
    static plat::Result<std::unique_ptr<KLPInstanceLock>> acquire(const QString& path);

    ~KLPInstanceLock();
    KLPInstanceLock(const KLPInstanceLock&) = delete;
    KLPInstanceLock& operator=(const KLPInstanceLock&) = delete;

    const QString& path() const { return m_path; }

private:
    KLPInstanceLock(int fd, QString path);
    int m_fd;
    QString m_path;
};
