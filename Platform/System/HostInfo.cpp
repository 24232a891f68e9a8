/*
 * Gathers facts about the machine, partly from small system files under a replaceable root and
 * partly from QSysInfo, which ignores that root. The root is shared between threads and guarded by
 * g_mutex.
 */
#include "Platform/System/HostInfo.h"

#include "Platform/Foundation/FileManager.h"

#include <QStringList>
#include <QSysInfo>

#include <mutex>

namespace plat {

namespace {

std::mutex g_mutex;
QString g_root = QStringLiteral("/");

// The first line of a small system file, trimmed; null when unreadable or empty.
QString read_fact(const QString& relative) {
    QString root;
    {
        // Copies the root so that the lock isn't held during the file read.
        std::lock_guard lock(g_mutex);
        root = g_root;
    }
    const auto data = FileManager::read_data(root + relative, 4096);
    if (!data)
        return {};
    const QString text = QString::fromUtf8(data.value()).section(u'\n', 0, 0).trimmed();
    return text.isEmpty() ? QString() : text;
}

} // namespace

void HostInfo::set_root_for_testing(const QString& root) {
    std::lock_guard lock(g_mutex);
    // read_fact joins paths by plain concatenation, so the root must end in a slash.
    g_root = root.endsWith(u'/') ? root : root + u'/';
}

QString HostInfo::model() {
    return read_fact(QStringLiteral("sys/class/dmi/id/product_name"));
}

QString HostInfo::platform_uuid() {
    const QString id = read_fact(QStringLiteral("etc/machine-id"));
    if (id.size() != 32)
        return {};
    // Shown in the usual 8-4-4-4-12 form, upper case.
    const QString u = id.toUpper();
    return u.mid(0, 8) + u'-' + u.mid(8, 4) + u'-' + u.mid(12, 4) + u'-' + u.mid(16, 4) + u'-' + u.mid(20);
}

QString HostInfo::host_name() {
    return QSysInfo::machineHostName();
}

QString HostInfo::os_version() {
    QStringList parts = QSysInfo::productVersion().split(u'.');
    // Without a product version the kernel's stands in, cut at the first hyphen:
    // "6.8.0-45-generic" gives 6.8.0.
    if (parts.size() == 1 && parts.first() == QLatin1String("unknown"))
        parts = QSysInfo::kernelVersion().section(u'-', 0, 0).split(u'.');
    // Pads to three parts, so "22.04" becomes "22.04.0"; further parts are cut below.
    while (parts.size() < 3)
        parts << QStringLiteral("0");
    return parts.mid(0, 3).join(u'.');
}

QString HostInfo::os_version_string() {
    return QSysInfo::prettyProductName();
}

} // namespace plat
