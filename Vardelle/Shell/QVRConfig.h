#pragma once

#include "Platform/Foundation/Error.h"

#include <QString>

#include <optional>

enum class QVREnvironment { dev, pub, prd };
QString raw_value(QVREnvironment e); // "DEV", "PUB", "PRD"
std::optional<QVREnvironment> environment_from_raw(const QString& raw);

enum class DeviceType { mac = 0, iphone = 1, ipad = 2 };
std::optional<DeviceType> device_type_from_raw(int raw);

// The application's configuration: facts of the install, the host and the
// device, and the application folders. Filled once at start-up; afterwards
// read from any thread. A text that isn't known is a null string.
class QVRConfig {
public:
    static QVRConfig& shared();
    // The process-wide application name, set before anything reads it.
    static QString app_name;
    // The name shown to the user (the application menu, Quit, alerts):
    // the product's name, "Larkspan", whatever app_name is.
    static const QString display_name;

    bool notification_user_permission_enabled = false;
    std::optional<QVREnvironment> environment;
    std::optional<DeviceType> device_type;
    QString apn_token;
    QString serial_number;
    QString app_version;
    QString app_short_version;
    QString app_id;
    QString host_name;
    QString os_version;
    QString os_system;
    QString device_model;
    QString app_path;
    QString pref_path;
    QString app_data_path;
    QString app_system_temp_path;
    QString app_custom_temp_path;
    QString app_note_path;
    QString app_search_path;

    // Fills the configuration and creates the folders under `folder_name`
    // (the application name when empty); the first folder failure is returned.
    plat::Result<void> load(QVREnvironment environment, const QString& folder_name = {});
    // Creates the application folders under the data folder and renews "tmp".
    plat::Result<void> create_folders(const QString& folder_name = {});

    // The model without its numbers: "MacBookPro18,3" gives "MacBookPro".
    QString device_model_name() const;
    static QString model_name_of(const QString& model);

    static QString platform_model();
    static QString platform_uuid();

private:
    QVRConfig();
};
