#pragma once

// Where one sync engine keeps its files, which container it uses, how this
// device names and identifies itself, and whether sync is switched on. Each
// engine owns one VDLCloudConfig, so two engines in one process (tests, two
// profiles) never share folders or settings.

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The container used when the settings name none.
inline const QString VDLCloudDefaultContainer = QStringLiteral("iCloud.com.tarvisk.memo.qelt");

// What a VDLCloudConfig reads. Empty paths count as unset.
struct VDLCloudSettings {
    QString app_path;             // holds "Cloud"
    QString app_note_path;        // one folder per note, named by its zguid
    QString app_custom_temp_path; // holds "CloudAssets" when set
    std::optional<QString> host_name;
    // The host's own name for people ("Anna's laptop"); empty when unknown.
    QString host_localized_name;
    std::shared_ptr<plat::UserDefaults> defaults;
    // The values of one capability key of the running build, empty when absent.
    std::function<QStringList(const QString& key)> entitlements;

    // The application's configuration and standard user defaults.
    static VDLCloudSettings from_application();
};

class VDLCloudConfig {
public:
    explicit VDLCloudConfig(VDLCloudSettings settings);

    const VDLCloudSettings& settings() const { return m_settings; }
    plat::UserDefaults& defaults() const { return *m_settings.defaults; }

    // <notes>/<zguid>/<zguid>.kelpin; none without a notes folder or when
    // the zguid is not a canonical UUID (a zguid never leaves the notes folder).
    std::optional<QString> note_file_path(const QString& zguid) const;
    // The zguid of the note whose document file `path` is, or none.
    std::optional<QString> note_zguid(const QString& path) const;
    // The file's modification date; the distant past when unreadable.
    plat::Date note_file_modification_date(const QString& zguid) const;

    QString device_name() const;
    // This device's identifier, created and stored on first use.
    QString device_guid() const;

    // The sync folders, created on use; none when there is no base folder
    // or the folder can't be made (logged).
    std::optional<QString> state_directory() const;
    std::optional<QString> asset_directory() const;
    std::optional<QString> incoming_directory() const;

    QString container_identifier() const;
    QStringList entitlement_strings(const QString& key) const;
    bool is_entitled() const;
    bool sync_enabled() const;

private:
    VDLCloudSettings m_settings;
    mutable std::once_flag m_name_once;
    mutable QString m_device_name;
};

// The earliest date there is, for files whose date can't be read.
inline constexpr plat::Date VDLCloudDistantPast{-62135769600.0};

// The one road by which a device identifier is read or created, for every
// caller: creation happens under one process-wide lock, so two callers on a
// first launch never store two different identifiers.
QString cloud_device_guid(plat::UserDefaults& defaults);
