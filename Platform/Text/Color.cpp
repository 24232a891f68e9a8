/*
 * Builds, converts, compares and prints colour values that carry a space tag saying which of their
 * fields count. Gray and RGB colours hold their numbers directly, while a system colour holds just
 * its name and is looked up in a constant table each time its numbers are needed. Conversion, hue,
 * saturation, brightness and alpha go through `rgba()`, which picks the light or dark column from
 * one process-wide flag. The same system colour can therefore give different numbers before and
 * after `set_dark_appearance()`, while its equality, hash and description stay the same.
 */
#include "Platform/Text/Color.h"

#include "Platform/Foundation/Format.h"

#include <QHashFunctions>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace plat {

namespace {

// Shared by the whole process and atomic, so one thread may set it while others resolve colours.
std::atomic<bool> g_dark{false};

// One row per system colour: `text` is the word that `description()` prints, and `rgba(bool)`
// picks between `light` and `dark`.
struct SystemEntry {
    SystemColor name;
    const char* text;
    Rgba light;
    Rgba dark;
};

// Values chosen to read well on a light and a dark window background.
constexpr SystemEntry kSystemColors[] = {
    {SystemColor::Label, "label", {0, 0, 0, 0.85}, {1, 1, 1, 0.85}},
    {SystemColor::SecondaryLabel, "secondaryLabel", {0, 0, 0, 0.5}, {1, 1, 1, 0.55}},
    {SystemColor::TertiaryLabel, "tertiaryLabel", {0, 0, 0, 0.26}, {1, 1, 1, 0.25}},
    {SystemColor::Text, "text", {0, 0, 0, 1}, {1, 1, 1, 1}},
    {SystemColor::TextBackground, "textBackground", {1, 1, 1, 1}, {0.118, 0.118, 0.118, 1}},
    {SystemColor::WindowBackground, "windowBackground", {0.925, 0.925, 0.925, 1}, {0.196, 0.196, 0.196, 1}},
    {SystemColor::ControlBackground, "controlBackground", {1, 1, 1, 1}, {0.118, 0.118, 0.118, 1}},
    {SystemColor::Separator, "separator", {0, 0, 0, 0.1}, {1, 1, 1, 0.1}},
    {SystemColor::Grid, "grid", {0.9, 0.9, 0.9, 1}, {0.1, 0.1, 0.1, 1}},
    {SystemColor::Link, "link", {0, 0.408, 0.855, 1}, {0.255, 0.612, 1, 1}},
    {SystemColor::Accent, "accent", {0, 0.478, 1, 1}, {0.039, 0.518, 1, 1}},
    {SystemColor::SelectedTextBackground,
     "selectedTextBackground",
     {0.702, 0.843, 1, 1},
     {0.247, 0.388, 0.561, 1}},
    {SystemColor::AlternatingRowBackground,
     "alternatingRowBackground",
     {0.957, 0.957, 0.957, 1},
     {1, 1, 1, 0.05}},
    {SystemColor::SystemRed, "systemRed", {1, 0.231, 0.188, 1}, {1, 0.271, 0.227, 1}},
    {SystemColor::SystemOrange, "systemOrange", {1, 0.584, 0, 1}, {1, 0.624, 0.039, 1}},
    {SystemColor::SystemYellow, "systemYellow", {1, 0.8, 0, 1}, {1, 0.839, 0.039, 1}},
    {SystemColor::SystemGreen, "systemGreen", {0.157, 0.804, 0.255, 1}, {0.196, 0.843, 0.294, 1}},
    {SystemColor::SystemBlue, "systemBlue", {0, 0.478, 1, 1}, {0.039, 0.518, 1, 1}},
    {SystemColor::SystemGray, "systemGray", {0.557, 0.557, 0.576, 1}, {0.596, 0.596, 0.616, 1}},
    {SystemColor::SystemLightGray, "systemLightGray", {0.78, 0.78, 0.8, 1}, {0.35, 0.35, 0.37, 1}},
};

// A linear search. A name without a row falls back to the first one, so Label has to stay at the
// top of the table, and a new `SystemColor` needs its own row.
const SystemEntry& system_entry(SystemColor name) {
    for (const SystemEntry& e : kSystemColors)
        if (e.name == name)
            return e;
    return kSystemColors[0];
}

QString number(double v) {
    return format("%g", {v});
}

} // namespace

Color Color::hsb(double hue, double saturation, double brightness, double alpha) {
    // `fmod` keeps the sign, so a negative hue is shifted up by one turn: -0.25 becomes 0.75. A
    // hue of 1 becomes 0, which is red.
    double h = std::fmod(hue, 1.0);
    if (h < 0)
        h += 1;
    // With saturation held to 0–1, p, q and t stay between 0 and v. Brightness is passed on
    // unclamped.
    const double s = std::clamp(saturation, 0.0, 1.0);
    const double v = brightness;
    const double sector = h * 6;
    // Adding 1 to a tiny negative hue can round to exactly 1, giving sector 6; the remainder
    // brings it back to 0.
    const int i = static_cast<int>(std::floor(sector)) % 6;
    // `f` is the position inside the sector. Hue 0.25 with full saturation and brightness gives
    // sector 1.5, so i = 1, f = 0.5, p = 0 and q = 0.5, and the result is (0.5, 1, 0).
    const double f = sector - std::floor(sector);
    const double p = v * (1 - s);
    const double q = v * (1 - s * f);
    const double t = v * (1 - s * (1 - f));
    switch (i) {
    case 0:
        return device_rgb(v, t, p, alpha);
    case 1:
        return device_rgb(q, v, p, alpha);
    case 2:
        return device_rgb(p, v, t, alpha);
    case 3:
        return device_rgb(p, q, v, alpha);
    case 4:
        return device_rgb(t, p, v, alpha);
    }
    // Sector 5, from magenta back to red; it stands outside the switch so that every path returns.
    return device_rgb(v, p, q, alpha);
}

// The neutral colours are made in Gray space, so Black does not equal `device_rgb(0, 0, 0)`. Clear
// equals a default-constructed colour.
Color Color::named(NamedColor name) {
    switch (name) {
    case NamedColor::Black:
        return white(0);
    case NamedColor::White:
        return white(1);
    case NamedColor::Clear:
        return white(0, 0);
    case NamedColor::Red:
        return device_rgb(1, 0, 0);
    case NamedColor::Green:
        return device_rgb(0, 1, 0);
    case NamedColor::Blue:
        return device_rgb(0, 0, 1);
    case NamedColor::Yellow:
        return device_rgb(1, 1, 0);
    case NamedColor::Orange:
        return device_rgb(1, 0.5, 0);
    case NamedColor::Purple:
        return device_rgb(0.5, 0, 0.5);
    case NamedColor::Brown:
        return device_rgb(0.6, 0.4, 0.2);
    case NamedColor::Cyan:
        return device_rgb(0, 1, 1);
    case NamedColor::Magenta:
        return device_rgb(1, 0, 1);
    case NamedColor::Gray:
        return white(0.5);
    case NamedColor::LightGray:
        return white(2.0 / 3.0);
    case NamedColor::DarkGray:
        return white(1.0 / 3.0);
    }
    return white(0);
}

Color Color::system(SystemColor name) {
    // The light values only fill `m_values`; `rgba(bool)` reads the table again through
    // `m_system`.
    Color c(Space::System, system_entry(name).light);
    c.m_system = name;
    return c;
}

Color Color::pattern(const QString& image_name) {
    Color c(Space::Pattern, {0, 0, 0, 1});
    c.m_pattern = image_name;
    return c;
}

std::optional<SystemColor> Color::system_name() const {
    if (m_space != Space::System)
        return std::nullopt;
    return m_system;
}

std::optional<Rgba> Color::rgba() const {
    // The flag is read on each call, so two calls around an appearance change may differ.
    return rgba(dark_appearance());
}

std::optional<Rgba> Color::rgba(bool dark) const {
    switch (m_space) {
    case Space::Gray:
    case Space::DeviceRGB:
    case Space::SRGB:
        return m_values;
    case Space::System: {
        const SystemEntry& e = system_entry(m_system);
        return dark ? e.dark : e.light;
    }
    case Space::Pattern:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Color> Color::converted_to_device_rgb() const {
    if (m_space == Space::DeviceRGB)
        return *this;
    // A system colour is frozen here: the result keeps the numbers of the current appearance and
    // no longer follows later changes.
    const auto c = rgba();
    if (!c)
        return std::nullopt;
    return device_rgb(c->red, c->green, c->blue, c->alpha);
}

std::optional<Color> Color::converted_to_srgb() const {
    if (m_space == Space::SRGB)
        return *this;
    const auto c = rgba();
    if (!c)
        return std::nullopt;
    // Only the space tag changes, not the numbers, yet the result is unequal to its source because
    // equality compares the space.
    return srgb(c->red, c->green, c->blue, c->alpha);
}

std::size_t Color::component_count() const {
    switch (m_space) {
    case Space::Gray:
        return 2;
    case Space::DeviceRGB:
    case Space::SRGB:
    case Space::System:
        return 4;
    case Space::Pattern:
        return 0;
    }
    return 0;
}

std::array<double, 4> Color::components() const {
    // The level is stored three times, so one copy is enough: `white(0.5)` gives {0.5, 1, 0, 0},
    // of which `component_count()` says the first two count.
    if (m_space == Space::Gray)
        return {m_values.red, m_values.alpha, 0, 0};
    const auto c = rgba();
    if (!c)
        return {0, 0, 0, 0};
    return {c->red, c->green, c->blue, c->alpha};
}

double Color::alpha() const {
    const auto c = rgba();
    return c ? c->alpha : 1;
}

Color Color::with_alpha(double alpha) const {
    Color c = *this;
    // `rgba()` has a value for every system colour, so it can be dereferenced unchecked.
    if (m_space == Space::System) {
        // A system colour with another alpha is a fixed colour of this appearance.
        const Rgba v = *rgba();
        return device_rgb(v.red, v.green, v.blue, alpha);
    }
    c.m_values.alpha = alpha;
    return c;
}

double Color::hue() const {
    const auto c = rgba();
    if (!c)
        return 0;
    const double mx = std::max({c->red, c->green, c->blue});
    const double mn = std::min({c->red, c->green, c->blue});
    const double d = mx - mn;
    // Greys have no hue; returning here also avoids dividing by zero below.
    if (d <= 0)
        return 0;
    double h;
    // The inverse of `hsb()`: the largest component picks the part of the circle. For (0.5, 1, 0),
    // green leads and d = 1, so h = -0.5 + 2 = 1.5, and 1.5 / 6 = 0.25.
    if (mx == c->red)
        h = std::fmod((c->green - c->blue) / d, 6.0);
    else if (mx == c->green)
        h = (c->blue - c->red) / d + 2;
    else
        h = (c->red - c->green) / d + 4;
    h /= 6;
    // Reds leaning to blue come out negative: (1, 0, 0.5) gives -0.5 / 6, about -0.083, which
    // wraps to about 0.917.
    return h < 0 ? h + 1 : h;
}

double Color::saturation() const {
    const auto c = rgba();
    if (!c)
        return 0;
    const double mx = std::max({c->red, c->green, c->blue});
    const double mn = std::min({c->red, c->green, c->blue});
    // Black would divide by zero, so it counts as unsaturated.
    return mx <= 0 ? 0 : (mx - mn) / mx;
}

double Color::brightness() const {
    const auto c = rgba();
    return c ? std::max({c->red, c->green, c->blue}) : 0;
}

QString Color::description() const {
    const Rgba& v = m_values;
    switch (m_space) {
    case Space::Gray:
        return QStringLiteral("Gray ") + number(v.red) + u' ' + number(v.alpha);
    case Space::DeviceRGB:
    case Space::SRGB:
        return (m_space == Space::SRGB ? QStringLiteral("sRGB ") : QStringLiteral("DeviceRGB ")) +
               number(v.red) + u' ' + number(v.green) + u' ' + number(v.blue) + u' ' + number(v.alpha);
    case Space::System:
        return QStringLiteral("System ") + QString::fromLatin1(system_entry(m_system).text);
    case Space::Pattern:
        return QStringLiteral("Pattern ") + m_pattern;
    }
    return {};
}

// Must mix in only fields that `operator==` compares for the same space; otherwise equal colours
// could hash differently and be missed in hashed containers.
std::size_t Color::hash() const {
    std::size_t h = static_cast<std::size_t>(m_space) * 0x9E3779B97F4A7C15ull;
    // Each step depends on the hash so far, so the order of the components matters as well as
    // their values.
    auto mix = [&h](std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
    switch (m_space) {
    case Space::System:
        mix(static_cast<std::size_t>(m_system));
        break;
    case Space::Pattern:
        mix(qHash(m_pattern));
        break;
    case Space::Gray:
    case Space::DeviceRGB:
    case Space::SRGB:
        for (double d : {m_values.red, m_values.green, m_values.blue, m_values.alpha})
            mix(std::hash<double>{}(d));
    }
    return h;
}

bool operator==(const Color& a, const Color& b) {
    // `srgb(1, 0, 0)` and `device_rgb(1, 0, 0)` are unequal although they resolve to the same
    // numbers.
    if (a.m_space != b.m_space)
        return false;
    switch (a.m_space) {
    case Color::Space::System:
        return a.m_system == b.m_system;
    case Color::Space::Pattern:
        return a.m_pattern == b.m_pattern;
    case Color::Space::Gray:
    case Color::Space::DeviceRGB:
    case Color::Space::SRGB:
        return a.m_values == b.m_values;
    }
    return false;
}

bool Color::dark_appearance() {
    // Relaxed order is enough because the flag stands alone and publishes no other data.
    return g_dark.load(std::memory_order_relaxed);
}
// Only stores the flag: colours already converted keep their numbers, and nothing is notified from
// here.
void Color::set_dark_appearance(bool dark) {
    g_dark.store(dark, std::memory_order_relaxed);
}

} // namespace plat
