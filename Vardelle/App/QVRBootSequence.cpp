#include "Vardelle/App/QVRBootSequence.h"

#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Themes/KLPDarkMode.h"
#include "Orvane/Core/Themes/KLPOrvaneEngine.h"
#include "Orvane/Core/Themes/KLPSettings.h"
#include "Orvane/Core/Themes/KLPThemeManager.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/System/Keyring.h"
#include "Platform/UI/DesktopAppearance.h"
#include "Platform/UI/Window.h"
#include "Vardelle/App/QVRDarkMode.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Shell/QVRPreferenceData.h"
#include "Vardelle/Shell/QVRProfilePrivacy.h"
#include "Vardelle/ViewKit/QVRFontManager.h"

#include <mutex>
#include <optional>

namespace {

// Set once a walk has made every folder and file of the profile private.
const QString profile_modes_mended_key = QStringLiteral("ProfileModesMended");

plat::Error failed(const char* prefix, const plat::Error& error) {
    QVRLogger::app_log().error(QString::fromLatin1(prefix) + error.description + u'.');
    return error;
}

// Moves secrets found in the settings file to the keyring, one move at a
// time, off the main thread: the keyring may wait for the user to unlock it.
void move_secrets() {
    // Never destroyed: a move may still run while the program exits.
    static const auto& queue = *new std::shared_ptr<plat::DispatchQueue>(
        plat::DispatchQueue::make_serial("secrets", plat::QualityOfService::utility));
    queue->async([] {
        (void)QVRProfilePrivacy::move_secrets_to_keyring(plat::UserDefaults::standard(),
                                                         plat::Keyring::shared());
    });
}

bool holds_secret(const plat::ValueMap& settings) {
    for (const QString& key : QVRProfilePrivacy::secret_keys())
        if (settings.contains(key))
            return true;
    return false;
}

// Secrets in the settings file, left there by an older version or written
// by the user (at any time: the file is watched), move to the keyring. The
// modes of older profiles are mended later, by protect_profile_files.
void protect_secrets() {
    if (holds_secret(plat::UserDefaults::standard().persistent_domain()))
        move_secrets();
    static std::once_flag observing;
    std::call_once(observing, [] {
        plat::NotificationCenter::shared().add_observer(
            QString::fromLatin1(plat::UserDefaults::DidChangeNotification),
            [](const plat::Notification& note) {
                const QString key = note.user_info.value(QStringLiteral("key")).to_string();
                if (QVRProfilePrivacy::secret_keys().contains(key) &&
                    plat::UserDefaults::standard().persistent_domain().contains(key))
                    move_secrets();
            });
    });
}

} // namespace

void QVRBootSequence::protect_profile_files(std::function<void()> done) {
    // What this program writes is private from the start (boot restricts new
    // files), so one walk that mended everything is enough for a profile:
    // the walk stats every note's folder, and a large library would pay for
    // it on every start.
    if (plat::UserDefaults::standard().boolean(profile_modes_mended_key)) {
        if (done)
            plat::MainQueue::shared().async(std::move(done));
        return;
    }
    // The folders are read here, on the caller's thread, from the loaded
    // configuration; the walk itself touches the file system only.
    const QStringList folders = QVRProfilePrivacy::profile_folders();
    // Never destroyed: a walk may still run while the program exits.
    static const auto& queue = *new std::shared_ptr<plat::DispatchQueue>(
        plat::DispatchQueue::make_serial("profile-modes", plat::QualityOfService::utility));
    queue->async([folders, done = std::move(done)] {
        const QStringList failed = QVRProfilePrivacy::make_private(folders);
        for (const QString& path : failed)
            QVRLogger::app_log().warn(QStringLiteral("Could not make private: ") + path);
        plat::MainQueue::shared().async([done, mended = failed.isEmpty()] {
            // A walk that left something readable runs again next time.
            if (mended) {
                if (auto stored = plat::UserDefaults::standard().set(profile_modes_mended_key, true); !stored)
                    QVRLogger::app_log().warn(QStringLiteral("Could not note the profile private: ") +
                                              stored.error().description);
            }
            if (done)
                done();
        });
    });
}

int QVRBootSequence::environment_number(QVREnvironment environment) {
    switch (environment) {
    case QVREnvironment::dev:
        return 0;
    case QVREnvironment::pub:
        return 1;
    case QVREnvironment::prd:
        return 2;
    }
    return 1;
}

plat::Result<void> QVRBootSequence::boot(QVREnvironment environment, const QString& folder_name,
                                         const std::function<void()>& appearance_ready) {
    const int number = environment_number(environment);

    // Before the first log line or folder: nothing of the profile is ever
    // readable by others.
    QVRProfilePrivacy::restrict_new_files();
    KLPLogger::shared().ConfigLogger(number);
    KLPLogger::shared().register_standard_loggers();
    QVRLogger::app_log().attach(&KLPLogger::shared());
    QVRLogger::app_log().info(QStringLiteral("Starting ") + QVRConfig::app_name);

    QVRConfig& config = QVRConfig::shared();
    if (plat::Result<void> loaded = config.load(environment, folder_name); !loaded)
        return failed("Failed QVRConfig: ", loaded.error());
    protect_secrets();

    KLPConstConfig constants;
    constants.base_path = config.app_path;
    constants.app_name = QVRConfig::app_name;
    constants.environment = std::uint64_t(number);
    constants.versioning = 1;
    plat::Error const_error;
    if (!KLPConst::shared().InitializeConst(constants, &const_error))
        return failed("Failed KLPConfig: ", const_error);

    QVRPreferenceData::shared().load(config.pref_path.isEmpty() ? std::nullopt
                                                                : std::optional<QString>(config.pref_path));

    // The desktop's light or dark preference, followed from now on.
    plat::DesktopAppearance::shared().start();
    QVRDarkMode& dark_mode = QVRDarkMode::shared();
    dark_mode.darkmode = dark_mode.is_dark_appearance(dark_mode.window().contentView().get());
    if (appearance_ready)
        appearance_ready();

    // The view kit's fonts are kept, at most a hundred of them, for the
    // whole run.
    QVRFontManager::shared().font_cache.set_count_limit(100);

    KLPActions::shared().InitializeActions();
    // The themes come before any note is opened: a note's preferences look
    // their theme up here.
    KLPThemeManager::shared().InitializeThemes(KLPSettings::create_themes());

    KLPOrvaneEngine::shared().setAutomatic_link_detection(true);
    (void)KLPDarkMode::shared();
    KLPOrvaneEngine::shared().setUse_tags(true);
    return {};
}
