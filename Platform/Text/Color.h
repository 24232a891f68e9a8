#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace plat {

// Components of a colour in an RGB space, each nominally 0–1 (values outside
// are kept, never clamped).
struct Rgba {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

// Named colours with a fixed value.
enum class NamedColor : std::uint8_t {
    Black,
    White,
    Clear,
    Red,
    Green,
    Blue,
    Yellow,
    Orange,
    Purple,
    Brown,
    Cyan,
    Magenta,
    Gray,      // white level 0.5
    LightGray, // white level 2/3
    DarkGray,  // white level 1/3
};

// Colours of the desktop's look. Their value depends on the appearance (light
// or dark) at the moment they are converted or drawn.
enum class SystemColor : std::uint8_t {
    Label,
    SecondaryLabel,
    TertiaryLabel,
    Text,
    TextBackground,
    WindowBackground,
    ControlBackground,
    Separator,
    Grid,
    Link,
    Accent,
    SelectedTextBackground,
    AlternatingRowBackground,
    SystemRed,
    SystemOrange,
    SystemYellow,
    SystemGreen,
    SystemBlue,
    SystemGray,
    SystemLightGray,
};

// An immutable colour value. Cheap to copy; equal when space and components
// (or the system colour) are equal.
//
// Spaces: Gray (white level and alpha), DeviceRGB and SRGB (the same numbers
// here: there is no colour management between them), System (a SystemColor,
// resolved against the appearance when converted) and Pattern (a named tile,
// which has no RGB form). The default colour is Clear.
class Color {
public:
    enum class Space : std::uint8_t { Gray, DeviceRGB, SRGB, System, Pattern };

    Color() : Color(Space::Gray, {0, 0, 0, 0}) {}

    static Color device_rgb(double red, double green, double blue, double alpha = 1) {
        return Color(Space::DeviceRGB, {red, green, blue, alpha});
    }
    static Color srgb(double red, double green, double blue, double alpha = 1) {
        return Color(Space::SRGB, {red, green, blue, alpha});
    }
    static Color white(double level, double alpha = 1) {
        return Color(Space::Gray, {level, level, level, alpha});
    }
    // Hue, saturation and brightness 0–1 (a hue of 1 is red again); device RGB.
    static Color hsb(double hue, double saturation, double brightness, double alpha = 1);
    static Color named(NamedColor name);
    static Color system(SystemColor name);
    static Color pattern(const QString& image_name);

    Space space() const { return m_space; }
    bool is_system() const { return m_space == Space::System; }
    std::optional<SystemColor> system_name() const;

    // The colour's components in device RGB (== sRGB). System colours resolve
    // against the current appearance; a pattern has no RGB form.
    std::optional<Rgba> rgba() const;
    std::optional<Rgba> rgba(bool dark) const;
    // The colour converted into DeviceRGB or SRGB space (nothing for a pattern).
    std::optional<Color> converted_to_device_rgb() const;
    std::optional<Color> converted_to_srgb() const;

    // The components as stored: 2 for Gray (white, alpha), 4 for RGB, the
    // resolved 4 for System, none for Pattern.
    std::size_t component_count() const;
    std::array<double, 4> components() const;

    double alpha() const;
    Color with_alpha(double alpha) const;

    // Hue, saturation and brightness of the RGB form, each 0–1 (0 when the
    // colour has no RGB form).
    double hue() const;
    double saturation() const;
    double brightness() const;

    // A stable text naming the space and the components ("DeviceRGB 1 0 0 1",
    // "Gray 0.5 1", "System label", "Pattern stripes"); used in cache keys.
    QString description() const;

    std::size_t hash() const;
    friend bool operator==(const Color& a, const Color& b);

    // The appearance that system colours resolve against. The UI layer sets
    // it when the desktop's appearance changes; it starts light.
    static bool dark_appearance();
    static void set_dark_appearance(bool dark);

private:
    Color(Space space, Rgba values) : m_space(space), m_values(values) {}

    Space m_space;
    Rgba m_values;                             // Gray keeps its level in red, green and blue
    SystemColor m_system = SystemColor::Label; // System only
    QString m_pattern;                         // Pattern only
};

inline std::size_t qHash(const Color& c, std::size_t seed = 0) {
    return c.hash() ^ seed;
}

} // namespace plat

template <> struct std::hash<plat::Color> {
    std::size_t operator()(const plat::Color& c) const { return c.hash(); }
};
