#pragma once

#include "Platform/Foundation/UserDefaults.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "tests/Vardelle/Shell/RecordingLogger.h"

#include <QTemporaryDir>

namespace vardelle_test {

// The application logger's lines in this test program. Attached once and
// never detached, since operations may still log from other threads while
// a test ends; tests clear() it first. Everything the program writes lives
// in a temporary home.
inline RecordingLogger& app_log() {
    static RecordingLogger* const log = [] {
        static QTemporaryDir home;
        qputenv("LARKSPAN_HOME", home.path().toUtf8());
        plat::UserDefaults::standard().reload();
        auto* recorder = new RecordingLogger;
        QVRLogger::app_log().attach(recorder);
        return recorder;
    }();
    return *log;
}

} // namespace vardelle_test
