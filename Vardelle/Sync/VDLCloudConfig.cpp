/*
 * Answers the sync engine's questions about paths, device identity, container and switches from
 * one VDLCloudSettings value taken at construction. Note paths are worked out in both directions,
 * from zguid to document file and back. Sync folders are made when first asked for, and the
 * container, identifier and switch are read from the user defaults at each call, so a changed
 * default takes effect at once. The device name alone is settled on first use and kept.
 */
#include "Vardelle/Sync/VDLCloudConfig.h"

#include "Platform/Foundation/Uuid.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

namespace {

// The identifier is found again by this key alone: under another key each device would make itself
// a new one.
const QString kDeviceGuidKey = QStringLiteral("ck_device_guid");
const QString kContainerKey = QStringLiteral("LarkspanCloudContainer");
const QString kSyncEnabledKey = QStringLiteral("LarkspanCloudSyncEnabled");
const QString kNoteExtension = QStringLiteral("kelpin");

// Gives the path of `name` inside `base`, making it with any missing parents. The prefix opens the
// log line, so each caller's failure can be told apart.
std::optional<QString> made_folder(const QString& base, const QString& name, const char* log_prefix) {
    if (base.isEmpty())
        return std::nullopt;
    const QString path = QDir(base).filePath(name);
    if (QFileInfo::exists(path))
        return path;
    if (!QDir().mkpath(path)) {
        QVRLogger::app_log().error(QString::fromLatin1(log_prefix) +
                                   QStringLiteral("could not create the folder %1").arg(path));
        return std::nullopt;
    }
    return path;
}

} // namespace

VDLCloudSettings VDLCloudSettings::from_application() {
    const QVRConfig& config = QVRConfig::shared();
    VDLCloudSettings settings;
    settings.app_path = config.app_path;
    settings.app_note_path = config.app_note_path;
    settings.app_custom_temp_path = config.app_custom_temp_path;
    // Only a null name counts as unknown. An empty one is kept and becomes the device name, for
    // which conflict copy titles then put "another device".
    if (!config.host_name.isNull())
        settings.host_name = config.host_name;
    // The standard defaults live for the whole process.
    settings.defaults =
        std::shared_ptr<plat::UserDefaults>(&plat::UserDefaults::standard(), [](plat::UserDefaults*) {});
    // No build of ours declares a cloud capability yet: until it does,
    // nothing is entitled.
    settings.entitlements = [](const QString&) { return QStringList(); };
    return settings;
}

// Settings put together by hand may carry no defaults. The standard ones step in, because the
// other methods dereference the pointer unchecked; the empty deleter keeps the shared_ptr from
// destroying an object it doesn't own.
VDLCloudConfig::VDLCloudConfig(VDLCloudSettings settings) : m_settings(std::move(settings)) {
    if (!m_settings.defaults)
        m_settings.defaults =
            std::shared_ptr<plat::UserDefaults>(&plat::UserDefaults::standard(), [](plat::UserDefaults*) {});
}

std::optional<QString> VDLCloudConfig::note_file_path(const QString& zguid) const {
    if (m_settings.app_note_path.isEmpty() || !plat::is_canonical_uuid(zguid))
        return std::nullopt;
    return QDir(m_settings.app_note_path)
        .filePath(zguid + QLatin1Char('/') + zguid + QLatin1Char('.') + kNoteExtension);
}

// The reverse of note_file_path: a file belongs to a note when its name without extension equals
// its folder's name. <notes>/AB/AB.kelpin gives AB, while <notes>/AB/picture.png gives none.
std::optional<QString> VDLCloudConfig::note_zguid(const QString& path) const {
    if (m_settings.app_note_path.isEmpty())
        return std::nullopt;
    const QString file = QDir::cleanPath(QDir::fromNativeSeparators(path));
    // The closing slash keeps a sibling folder from matching: with notes in /data/notes, the file
    // /data/notes2/AB/AB.kelpin is not inside.
    const QString folder = QDir::cleanPath(m_settings.app_note_path) + QLatin1Char('/');
    if (!file.startsWith(folder))
        return std::nullopt;
    const QFileInfo info(file);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Cut at the last dot, and only when something stands before it: a name such as .kelpin stays
    // whole.
    const QString stem = dot > 0 ? name.left(dot) : name;
    if (stem.isEmpty())
        return std::nullopt;
    if (QFileInfo(info.path()).fileName() != stem)
        return std::nullopt;
    return stem;
}

// A missing file or unreadable date gives the distant past instead of an error, so in comparisons
// such a file never counts as recently changed.
plat::Date VDLCloudConfig::note_file_modification_date(const QString& zguid) const {
    const auto path = note_file_path(zguid);
    if (!path)
        return VDLCloudDistantPast;
    const QFileInfo info(*path);
    if (!info.exists())
        return VDLCloudDistantPast;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        return VDLCloudDistantPast;
    return plat::Date::from_qdatetime(modified);
}

QString VDLCloudConfig::device_name() const {
    // Runs once even when several threads ask together; later calls return the kept name. The
    // localized name comes first, then the host name, then the fixed word. from_application leaves
    // the localized name empty, so there the host name is used.
    std::call_once(m_name_once, [this] {
        if (!m_settings.host_localized_name.isEmpty())
            m_device_name = m_settings.host_localized_name;
        else if (m_settings.host_name)
            m_device_name = *m_settings.host_name;
        else
            m_device_name = QStringLiteral("mac");
    });
    return m_device_name;
}

QString VDLCloudConfig::device_guid() const {
    return cloud_device_guid(*m_settings.defaults);
}

// Reading, creating and storing happen under one lock, since a second caller between the read and
// the write would make its own identifier. If storing fails, the new one is still returned, but it
// is not kept here: the next call asks the defaults again. Conflict handling compares this value
// with a record's device_id to recognise this device's own saves.
QString cloud_device_guid(plat::UserDefaults& defaults) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    const QString stored = defaults.string(kDeviceGuidKey);
    if (!stored.isEmpty())
        return stored;
    const QString made = plat::new_uuid_string();
    if (auto written = defaults.set(kDeviceGuidKey, made); !written.ok())
        QVRLogger::app_log().error(QStringLiteral("cloud device id not stored: ") +
                                   written.error().description);
    return made;
}

std::optional<QString> VDLCloudConfig::state_directory() const {
    return made_folder(m_settings.app_path, QStringLiteral("Cloud"), "cloud state_directory ");
}

std::optional<QString> VDLCloudConfig::asset_directory() const {
    // Without a custom temporary folder the assets go beside the "Cloud" folder in the
    // application's own.
    const QString base =
        m_settings.app_custom_temp_path.isEmpty() ? m_settings.app_path : m_settings.app_custom_temp_path;
    return made_folder(base, QStringLiteral("CloudAssets"), "cloud asset_directory ");
}

std::optional<QString> VDLCloudConfig::incoming_directory() const {
    // Lies inside the asset folder, so it is none whenever that one can't be had.
    const auto assets = asset_directory();
    if (!assets)
        return std::nullopt;
    return made_folder(*assets, QStringLiteral("Incoming"), "cloud incoming_directory ");
}

QString VDLCloudConfig::container_identifier() const {
    // A value of nothing but spaces counts as unset and gives the default container.
    const QString chosen = m_settings.defaults->string(kContainerKey).trimmed();
    return chosen.isEmpty() ? VDLCloudDefaultContainer : chosen;
}

QStringList VDLCloudConfig::entitlement_strings(const QString& key) const {
    return m_settings.entitlements ? m_settings.entitlements(key) : QStringList();
}

// Needs both a CloudKit service and the very container in use: a container chosen in the defaults
// that the build doesn't list makes this false.
bool VDLCloudConfig::is_entitled() const {
    const QStringList services = entitlement_strings(QStringLiteral("com.apple.developer.icloud-services"));
    if (!services.contains(QStringLiteral("CloudKit")) &&
        !services.contains(QStringLiteral("CloudKit-Anonymous")))
        return false;
    return entitlement_strings(QStringLiteral("com.apple.developer.icloud-container-identifiers"))
        .contains(container_identifier());
}

bool VDLCloudConfig::sync_enabled() const {
    // A switch that was never set means on, so its presence is checked before its value is read.
    if (m_settings.defaults->object(kSyncEnabledKey).is_null())
        return true;
    return m_settings.defaults->boolean(kSyncEnabledKey);
}
