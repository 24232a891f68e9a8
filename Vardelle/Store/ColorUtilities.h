#pragma once

#include "Platform/Text/Color.h"

#include <QString>

#include <array>
#include <optional>

// The text forms of a note colour kept by the store.

// "r,g,b,a" with two decimals each ("1.00,0.00,0.00,1.00"); "1,1,1,1" for a
// colour without an RGB form.
QString components_text(const plat::Color& color);
// Three numbers (alpha 1) or four; empty pieces are dropped, a piece that is
// no number reads 0; any other count gives nothing.
std::optional<plat::Color> color_from_components_text(const std::optional<QString>& text);
// Red, green, blue and alpha times 255, truncated toward zero.
std::array<int, 4> rgba_bytes(const plat::Color& color);
// "#RRGGBB".
QString hex_text(const plat::Color& color);
// "#abc", "#aabbcc", "0xaabbcc"; alpha limited to 0…1.
std::optional<plat::Color> color_from_hex_text(const QString& text, double alpha);
