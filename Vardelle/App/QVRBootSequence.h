#pragma once

#include "Platform/Foundation/Error.h"
#include "Vardelle/Shell/QVRConfig.h"

#include <QString>

#include <functional>

// The start-up sequence run once the application has finished launching,
// before any window content or data exists: logging, the configuration and
// application folders, the framework's constants, the preference file, the
// appearance observer, the command catalogue, the themes and the switches
// of the Markdown engine. The note store is opened afterwards by
// QVRBoot::start_store (Vardelle/Store).
class QVRBootSequence {
public:
    // The framework's number of an environment: dev 0, pub 1, prd 2.
    static int environment_number(QVREnvironment environment);

    // Runs the sequence on the main thread. A failure of the configuration
    // or of the framework's constants is logged ("Failed QVRConfig: ..." or
    // "Failed KLPConfig: ...") and returned: the caller stops the program.
    // `appearance_ready` runs right after the appearance observer has read
    // the current appearance (the main window's colour manager hooks in
    // there).
    static plat::Result<void> boot(QVREnvironment environment, const QString& folder_name,
                                   const std::function<void()>& appearance_ready = {});

    // Makes every folder of the profile 0700 and every file 0600, for
    // profiles written before files were kept private (what this run makes
    // is private already: boot restricts new files). The walk visits every
    // note's folder, so it runs on a background queue, once the first
    // screen is up, and only until one walk has mended everything: the
    // settings remember it. `done` runs on the main queue afterwards.
    static void protect_profile_files(std::function<void()> done = {});
};
