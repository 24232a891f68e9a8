#pragma once

#include "Platform/Text/Font.h"

#include <QString>

#include <memory>

// Turns a font name and size into a font, and never fails while the system
// has any font: a name it can't find gives the system font of that size.
class KLPFontsManager {
public:
    static KLPFontsManager& shared();

    // Creates the cache (at most 100 fonts), replacing an earlier one.
    // Without it every font is made afresh.
    void InitializeFonts();

    plat::Font fontWithName(const QString& name, double size);
    plat::Font fontWithFont(const plat::Font& font, double size);

    // The cache key of a name and size: "Avenir-Light_17", "Avenir-Light_13.5".
    static QString cache_key(const QString& name, double size);

    ~KLPFontsManager();

private:
    KLPFontsManager();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
