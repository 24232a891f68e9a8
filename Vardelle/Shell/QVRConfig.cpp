/*
 * Collects facts of the install and the host into one shared object and lays out the application
 * folders on disk. load records the environment, has create_folders build the tree, and only then
 * reads the device, host and bundle fields, so a folder failure leaves those at their earlier
 * values. The fields carry no lock, so load has to finish before other threads read them.
 */
#include "Vardelle/Shell/QVRConfig.h"

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/System/HostInfo.h"
#include "Vardelle/Shell/BundleInfo.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <QDir>
#include <QRegularExpression>

// create_folders falls back on this name when it is given none, so a change after load no longer
// matches the folders in use.
QString QVRConfig::app_name = QStringLiteral("Vardelle");
const QString QVRConfig::display_name = QStringLiteral("Larkspan");

QString raw_value(QVREnvironment e) {
    switch (e) {
    case QVREnvironment::dev:
        return QStringLiteral("DEV");
    case QVREnvironment::pub:
        return QStringLiteral("PUB");
    case QVREnvironment::prd:
        return QStringLiteral("PRD");
    }
    return {};
}

namespace {
QString case_name(QVREnvironment e) {
    return raw_value(e).toLower();
}
} // namespace

std::optional<QVREnvironment> environment_from_raw(const QString& raw) {
    // Compares with raw_value itself, so both directions agree. The match is case-sensitive: "PUB"
    // gives pub, "pub" gives nothing.
    for (QVREnvironment e : {QVREnvironment::dev, QVREnvironment::pub, QVREnvironment::prd})
        if (raw_value(e) == raw)
            return e;
    return std::nullopt;
}

std::optional<DeviceType> device_type_from_raw(int raw) {
    // Checked first because the cast would accept other numbers too: 2 gives ipad, but 3 would
    // become a DeviceType without an enumerator.
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return static_cast<DeviceType>(raw);
}

QVRConfig& QVRConfig::shared() {
    static QVRConfig config;
    return config;
}

QVRConfig::QVRConfig() : app_system_temp_path(QDir::tempPath()) {}

plat::Result<void> QVRConfig::load(QVREnvironment env, const QString& folder_name) {
    environment = env;
    QVRLogger::app_log().info(app_name + u' ' + case_name(env));
    if (auto created = create_folders(folder_name); !created)
        return created;

    device_type = DeviceType::mac;
    device_model = platform_model();
    serial_number = platform_uuid();
    host_name = plat::HostInfo::host_name();
    os_version = plat::HostInfo::os_version();
    os_system = plat::HostInfo::os_version_string();

    const plat::ValueMap info = main_bundle_info();
    app_version = info.value(QStringLiteral("CFBundleVersion")).to_string();
    app_short_version = info.value(QStringLiteral("CFBundleShortVersionString")).to_string();
    app_id = info.value(QStringLiteral("CFBundleIdentifier")).to_string();

    QVRLogger::app_log().verbose(raw_value(env) + QStringLiteral(" - ") + app_id + u':' + app_version + u' ' +
                                 os_system + u':' + os_version + u' ' + serial_number + u' ' + device_model +
                                 u' ' + host_name);
    return {};
}

plat::Result<void> QVRConfig::create_folders(const QString& folder_name) {
    const QString root =
        QDir(plat::Folders::data_home()).filePath(folder_name.isEmpty() ? app_name : folder_name);
    QVRLogger::app_log().info(QStringLiteral("path ") + root);

    // The field is set only once its folder exists, so after a failure the fields not reached keep
    // their earlier values.
    auto make = [](const QString& path, QString& field) -> plat::Result<void> {
        if (auto r = plat::FileManager::create_directory(path); !r)
            return r;
        field = path;
        return {};
    };
    if (auto r = make(root, app_path); !r)
        return r;
    const QDir dir(root);
    if (auto r = make(dir.filePath(QStringLiteral("Database")), app_data_path); !r)
        return r;
    if (auto r = make(dir.filePath(QStringLiteral("Notes")), app_note_path); !r)
        return r;
    if (auto r = make(dir.filePath(QStringLiteral("Preferences")), pref_path); !r)
        return r;
    if (auto r = make(dir.filePath(QStringLiteral("Search")), app_search_path); !r)
        return r;

    // Leftovers go with the old folder, so tmp is empty after a successful call; don't repeat the
    // call while temporary files are in use.
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    if (plat::FileManager::exists(tmp))
        if (auto r = plat::FileManager::remove_item(tmp); !r)
            return r;
    return make(tmp, app_custom_temp_path);
}

QString QVRConfig::model_name_of(const QString& model) {
    if (model.isNull())
        return {};
    // For "MacBookPro18,3" the part before the comma is "MacBookPro18", and dropping the digits
    // leaves "MacBookPro". Digits go wherever they stand, not just at the end.
    QString name = model.section(u',', 0, 0);
    name.remove(QRegularExpression(QStringLiteral("[0-9]")));
    return name;
}

QString QVRConfig::device_model_name() const {
    return model_name_of(device_model);
}

QString QVRConfig::platform_model() {
    return plat::HostInfo::model();
}
QString QVRConfig::platform_uuid() {
    return plat::HostInfo::platform_uuid();
}
