#pragma once

#include "Platform/Text/Font.h"

#include <QString>

#include <memory>

// Fonts by name and size, cached under "<name>_<size>" (13 points: "_13.0").
// A name that no installed font has is cached as the system font under that
// name's key. The start-up sequence limits the cache to 100 fonts.
class QVRFontManager {
public:
    static QVRFontManager& shared();

    class FontCache {
    public:
        FontCache();
        ~FontCache();
        // 0 holds any number (the state at creation).
        void set_count_limit(int limit);
        int count_limit() const;
        int count() const;

    private:
        friend class QVRFontManager;
        struct Impl;
        std::unique_ptr<Impl> d;
    };
    FontCache font_cache;

    plat::Font font(const QString& name, double size);
    // The key a font is cached under.
    static QString cache_key(const QString& name, double size);

private:
    QVRFontManager() = default;
};
