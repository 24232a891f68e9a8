#pragma once

// Shared by the crash test and its child program: the framework's set-up and
// the texts the child saves, so that the test can tell a whole version from
// a broken one.

#include "Orvane/Core/Themes/KLPThemeManager.h"
#include "Orvane/Core/Themes/KLPThemeObject.h"
#include "Orvane/Core/Utils/KLPConst.h"

#include <QString>

namespace crash_test {

// Version 0 is the text the note had before the child started.
inline QString version_text(int version) {
    QString text = QStringLiteral("Version %1\n").arg(version);
    // Large enough that a save takes a while and a kill lands inside one.
    for (int line = 0; line < 200; ++line)
        text += QStringLiteral("line %1 of version %2\n").arg(line).arg(version);
    return text;
}

inline bool set_up_framework(const QString& base_path, plat::Error* error) {
    KLPConstConfig config;
    config.base_path = base_path;
    config.app_name = QStringLiteral("Larkspan");
    config.environment = 1;
    config.versioning = 1;
    if (!KLPConst::shared().InitializeConst(config, error))
        return false;
    KLPThemeManager::shared().InitializeThemes({KLPThemeObject::default_theme()});
    return true;
}

} // namespace crash_test
