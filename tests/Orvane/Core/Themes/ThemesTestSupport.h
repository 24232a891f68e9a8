#pragma once

// Pinned fonts for the style and theme tests: the free families the default
// names resolve to, plus small families that exercise the face rules.

#include "Orvane/Core/Themes/KLPFontsManager.h"
#include "Orvane/Core/Themes/VDLStyleSettings.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Text/FontDatabase.h"
#include "Platform/Text/FontManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace themes_test {

inline plat::FontFace face(const char* postscript, const char* family, const char* style, int weight,
                           plat::FontTraits traits = 0) {
    plat::FontFace f;
    f.postscript_name = QString::fromLatin1(postscript);
    f.family = QString::fromLatin1(family);
    f.face = QString::fromLatin1(style);
    f.weight = weight;
    f.traits = traits;
    return f;
}

inline std::shared_ptr<plat::MemoryFontDatabase> pinned_fonts() {
    constexpr plat::FontTraits I = plat::ItalicTrait;
    constexpr plat::FontTraits B = plat::BoldTrait;
    return std::make_shared<plat::MemoryFontDatabase>(
        std::vector<plat::FontFace>{
            face("Lato-Light", "Lato", "Light", 3),
            face("Lato-Regular", "Lato", "Regular", 5),
            face("Lato-Italic", "Lato", "Italic", 5, I),
            face("Lato-Medium", "Lato", "Medium", 6),
            face("Lato-Semibold", "Lato", "Semibold", 8),
            face("Lato-Bold", "Lato", "Bold", 9, B),
            face("Lato-BoldItalic", "Lato", "Bold Italic", 9, B | I),
            face("Lato-Heavy", "Lato", "Heavy", 10, B),
            face("DejaVuSans", "DejaVu Sans", "Book", 5),
            face("DejaVuSans-Bold", "DejaVu Sans", "Bold", 9, B),
            face("DejaVuSans-Oblique", "DejaVu Sans", "Oblique", 5, I),
            face("LiberationMono", "Liberation Mono", "Regular", 5),
            face("LiberationMono-Bold", "Liberation Mono", "Bold", 9, B),
            face("LiberationSerif", "Liberation Serif", "Regular", 5),
            face("ComicNeue-Light", "Comic Neue", "Light", 3),
            face("ComicNeue-Bold", "Comic Neue", "Bold", 9, B),
            // Face names that only the name rules tell apart.
            face("TestSerif-Roman", "Test Serif", "Roman", 5),
            face("TestSerif-Demi", "Test Serif", "Demi", 8),
            face("TestSerif-Bold", "Test Serif", "Bold", 9, B),
            face("TestSerif-SemiboldItalic", "Test Serif", "Semibold Italic", 8, I),
            // No face with a regular name: the nearest to weight 5 stands in.
            face("Sparse-Light", "Sparse", "Light", 3),
            face("Sparse-Heavy", "Sparse", "Heavy", 10, B),
            // Only slanted faces.
            face("Slanted-Italic", "Slanted", "Italic", 5, I),
            face("Hidden-Regular", ".Hidden", "Regular", 5),
        },
        QStringLiteral("DejaVu Sans"));
}

// Roots the standard user defaults (and every other folder) in a temporary
// folder before any test touches them: the shared style settings write there.
class IsolatedHome : public ::testing::Environment {
public:
    void SetUp() override { qputenv("LARKSPAN_HOME", m_home.path().toUtf8()); }

private:
    QTemporaryDir m_home;
};
// One per test program, whichever files include this.
inline ::testing::Environment* const isolated_home = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

// Tests of the shared style settings and the themes built on them: pinned
// fonts, a manual clock, and settings back to their defaults before and after
// each test.
class SharedStyleSettings : public ::testing::Test {
protected:
    SharedStyleSettings() {
        KLPFontsManager::shared().InitializeFonts(); // drop fonts of other databases
        VDLStyleSettings::shared().reset_all();      // rebuilds the snapshot over the pinned fonts
    }
    ~SharedStyleSettings() override {
        VDLStyleSettings::shared().reset_all();
        plat::MainQueue::shared().cancel_previous_perform_requests(&VDLStyleSettings::shared());
    }

    plat::ManualClock clock;
    plat::ScopedClock clock_scope{clock};
    plat::ScopedFontDatabase fonts{pinned_fonts()};
};

} // namespace themes_test
