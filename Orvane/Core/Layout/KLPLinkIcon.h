#pragma once

#include "Platform/Text/Image.h"

#include <QHash>
#include <QString>

#include <mutex>

namespace plat {
class Color;
}

// The link symbol drawn behind links, tinted per colour: one process-wide
// cache keyed "<size rounded to points>|<colour description>". The cache is
// bounded; past its limit it starts again empty (a note shows a handful of
// sizes and colours). Any thread.
class KLPLinkIcon {
public:
    static KLPLinkIcon& shared();

    // The symbol at `size` points, tinted in `color` (source-atop over the
    // symbol's strokes).
    plat::Image image(const plat::Color& color, double size);
    // How many images were drawn (cache misses) since the process started.
    int images_made() const;

    // The cache key of a size and colour.
    static QString cache_key(const plat::Color& color, double size);
    // The untinted symbol: two interlocked links, medium stroke, at `size`
    // points (a null image below one point).
    static plat::Image symbol(double size);

    static constexpr int kCacheLimit = 64;

private:
    KLPLinkIcon() = default;

    mutable std::mutex m_mutex;
    QHash<QString, plat::Image> m_cache;
    int m_made = 0;
};
