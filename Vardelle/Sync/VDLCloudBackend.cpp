#include "Vardelle/Sync/VDLCloudBackend.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Cloud/SqliteCloudServer.h"
#include "Platform/System/Keyring.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Sync/VDLCloudConfig.h"

#include <QDir>

#include <map>
#include <mutex>

namespace {

const QString kServerNameKey = QStringLiteral("LarkspanCloudServer");
const QString kServerUserKey = QStringLiteral("LarkspanCloudUser");
const QString kServerContainerKey = QStringLiteral("LarkspanCloudContainer");
const QString kSqlitePrefix = QStringLiteral("sqlite:");
const QString kPostgresKind = QStringLiteral("postgres:");

// "postgres:" names the kind only: the connection comes from its own keys.
std::optional<VDLCloudServerChoice> postgres_choice(const plat::UserDefaults& defaults) {
    plat::PostgresSettings settings = plat::PostgresSettings::from_defaults(defaults);
    const QString user = defaults.string(kServerUserKey).trimmed();
    settings.user = user.isEmpty() ? settings.user.trimmed() : user;
    if (settings.database.trimmed().isEmpty())
        return std::nullopt;
    settings.password.clear();
    return VDLCloudServerChoice{VDLCloudServerChoice::Kind::postgres, settings.keyring_key(), settings.user,
                                settings};
}

// The password of a PostgreSQL connection: the test harness's variable when
// set, else the keyring's entry; empty leaves it to libpq's own sources.
QString postgres_password(const plat::PostgresSettings& settings) {
    const QString given = qEnvironmentVariable(VDLCloudTestPasswordVariable);
    if (!given.isEmpty())
        return given;
    const auto stored = plat::Keyring::shared().read(settings.keyring_key());
    if (!stored) {
        QVRLogger::app_log().error(QStringLiteral("cloud server ") + settings.keyring_key() +
                                   QStringLiteral(": the keyring gave no password: ") +
                                   stored.error().description);
        return {};
    }
    return stored.value().value_or(QString());
}

// Every container gets a client of its own, as every container of an SQLite
// server does: a client delivers its notifications to the one container
// that installed its events last.
std::shared_ptr<plat::CloudContainer> postgres_container(const VDLCloudServerChoice& choice,
                                                         const QString& container_id) {
    plat::PostgresSettings settings = choice.postgres;
    if (!settings.user.isEmpty())
        settings.password = postgres_password(settings);
    return plat::CloudContainer::make(container_id, plat::PostgresCloudClient::make(std::move(settings)));
}

} // namespace

std::optional<VDLCloudServerChoice> cloud_configured_server(const plat::UserDefaults& defaults) {
    const QString server = defaults.string(kServerNameKey).trimmed();
    if (server == kPostgresKind)
        return postgres_choice(defaults);
    if (!server.startsWith(kSqlitePrefix))
        return std::nullopt;
    const QString path = server.mid(kSqlitePrefix.size());
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
    return VDLCloudServerChoice{VDLCloudServerChoice::Kind::sqlite,
                                QDir::cleanPath(path),
                                defaults.string(kServerUserKey).trimmed(),
                                {}};
}

std::function<QStringList(const QString& key)>
cloud_server_entitlements(std::shared_ptr<plat::UserDefaults> defaults) {
    return [defaults](const QString& key) -> QStringList {
        if (!defaults || !cloud_configured_server(*defaults))
            return {};
        if (key == QLatin1String("com.apple.developer.icloud-services"))
            return {QStringLiteral("CloudKit")};
        if (key == QLatin1String("com.apple.developer.icloud-container-identifiers")) {
            const QString chosen = defaults->string(kServerContainerKey).trimmed();
            return {chosen.isEmpty() ? VDLCloudDefaultContainer : chosen};
        }
        return {};
    };
}

QString cloud_server_name(const VDLCloudServerChoice& choice) {
    if (choice.kind == VDLCloudServerChoice::Kind::sqlite)
        return choice.location;
    const plat::PostgresSettings& where = choice.postgres;
    QString name = where.host.isEmpty() ? QStringLiteral("localhost") : where.host;
    if (where.port != 5432)
        name += u':' + QString::number(where.port);
    return choice.user.isEmpty() ? name : choice.user + u'@' + name;
}

QString cloud_configured_server_name(const plat::UserDefaults& defaults) {
    const auto choice = cloud_configured_server(defaults);
    return choice ? cloud_server_name(*choice) : QString();
}

plat::Result<std::shared_ptr<plat::CloudContainer>> cloud_make_container(const VDLCloudServerChoice& choice,
                                                                         const QString& container_id) {
    const auto refused = [&](const QString& text) {
        const QString why = KLPLocalizedString(QStringLiteral("The sync server %1 can't be used: %2"))
                                .arg(cloud_server_name(choice), text);
        QVRLogger::app_log().error(QStringLiteral("cloud server: ") + why);
        return plat::Error(QStringLiteral("VDLCloudBackend"), 1, why);
    };
    if (!plat::cloud_name_is_valid(container_id))
        return refused(
            KLPLocalizedString(QStringLiteral("“%1” is not a valid container name.")).arg(container_id));
    if (!choice.user.isEmpty() && !plat::cloud_name_is_valid(choice.user))
        return refused(KLPLocalizedString(QStringLiteral("“%1” is not a valid user name.")).arg(choice.user));
    if (choice.kind == VDLCloudServerChoice::Kind::postgres)
        return postgres_container(choice, container_id);
    static std::mutex lock;
    static std::map<QString, std::shared_ptr<plat::SqliteCloudServer>> servers;
    std::shared_ptr<plat::SqliteCloudServer> server;
    {
        std::lock_guard guard(lock);
        auto& open = servers[choice.location];
        if (!open) {
            auto opened = plat::SqliteCloudServer::open(choice.location);
            if (!opened) {
                servers.erase(choice.location);
                return refused(opened.error().description);
            }
            open = opened.value();
        }
        server = open;
    }
    return plat::CloudContainer::make(container_id, server->connect(choice.user));
}
