#pragma once

#include "Platform/Foundation/Value.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Font.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace plat {
class UserDefaults;
struct FontMember;
} // namespace plat

// The style elements whose fonts (and, from the code block on, colours) the
// user chooses. Numbers outside 0–11 read and write the paragraph's keys.
enum VDLStyleElement : int {
    VDLStyleElementTitle = 0,
    VDLStyleElementHeading2 = 1,
    VDLStyleElementHeading3 = 2,
    VDLStyleElementParagraph = 3,
    VDLStyleElementBulletList = 4,
    VDLStyleElementNumberedList = 5,
    VDLStyleElementCheckboxList = 6,
    VDLStyleElementQuote = 7,
    VDLStyleElementCodeBlock = 8,
    VDLStyleElementInlineCode = 9,
    VDLStyleElementLink = 10,
    VDLStyleElementTag = 11,
};
inline constexpr int VDLStyleElementCount = 12;

// As a family name: the desktop's user-interface font.
inline constexpr const char* VDLStyleSystemFamily = "System";
// Posted on the main queue 0.05 s after the last of a burst of changes;
// object: the settings object.
inline constexpr const char* VDLStyleSettingsDidChangeNotification = "VDLStyleSettingsDidChangeNotification";

// One state of the style settings, never changed once made: readers on any
// thread keep it as long as they like.
struct VDLStyleSnapshot {
    // 1 for the first snapshot of a run, one more for each later one.
    std::uint64_t generation = 0;
    std::array<QString, VDLStyleElementCount> families;
    std::array<QString, VDLStyleElementCount> weights;
    std::array<double, VDLStyleElementCount> sizes{};
    // Only for elements with a valid stored colour.
    std::array<std::optional<plat::Color>, VDLStyleElementCount> colors;
    // Elements with at least one stored property.
    std::array<bool, VDLStyleElementCount> customized{};
    // By font key: "3" for an element, "9@4" for an inline element inside a
    // block element (inline first). Every element and all 15 pairs.
    QHash<QString, plat::Font> fonts;
    // By font key: up to 8 fonts the key resolved to during this run, most
    // recent first.
    QHash<QString, QList<plat::Font>> known;
    double line_spacing = 1;
    double paragraph_spacing = 9;
};

// The user's choices of fonts, colours and spacings, kept in the user
// defaults under "LarkspanStyle.*" and handed out as immutable snapshots.
// Readers take the current snapshot without a lock; writers (the styles pane)
// store the value, build a new snapshot under the object's lock and announce
// the change once per burst.
class VDLStyleSettings final : public plat::Object, public std::enable_shared_from_this<VDLStyleSettings> {
public:
    // The settings of the standard user defaults; created on first use, never
    // destroyed.
    static VDLStyleSettings& shared();
    // Settings over another defaults store, which must outlive them.
    static std::shared_ptr<VDLStyleSettings> make(plat::UserDefaults& defaults);
    ~VDLStyleSettings() override;

    QString class_name() const override { return QStringLiteral("VDLStyleSettings"); }

    // --- Elements ---
    // "title", "heading2", ... "tag"; "paragraph" for a number outside 0–11.
    static QString identifier(int element);
    // "LarkspanStyle.<identifier>.<property>".
    static QString defaults_key(int element, const QString& property);
    static bool supports_color(int element); // 8–11
    static bool is_inline(int element);      // 9–11
    // The element itself for 0–2 (and below 0), else the paragraph.
    static int parent(int element);
    // List types 1–5 (unordered, ordered, checkbox, quote, code block) to
    // elements 4–8; any other to the paragraph.
    static int block_element_for_list_type(int list_type);
    static std::span<const int> block_elements();
    static std::span<const int> inline_elements();

    // --- Fonts ---
    // Installed families without those beginning with ".", sorted ignoring
    // case; computed once per run.
    static QStringList font_families();
    // The face names a user may pick for a family.
    static QStringList weights_for_family(const QString& family);
    // The face that counts as the family's regular one ("Regular", "Book", ...).
    static QString regular_weight_for_family(const QString& family);
    // The upright faces of a family, lightest first (stable).
    static std::vector<plat::FontMember> faces_for_family(const QString& family);
    // The font of a family and face name; never null while any font is
    // installed.
    static plat::Font font_family(const QString& family, const QString& weight, double size);
    // The family's face named `weight`, else its face nearest the weight the
    // name stands for; nothing when the family has no upright face.
    static std::optional<plat::Font> resolve_family(const QString& family, const QString& weight,
                                                    double size);

    // --- Readers (each reads the current snapshot once) ---
    QString family(int element) const;
    QString weight(int element) const;
    double size(int element) const;
    std::optional<plat::Color> color(int element) const;
    bool is_customized(int element) const;
    bool has_customizations() const;
    plat::Font font(int element) const;
    // The font of an element inside a container element (inline code inside
    // a bullet list).
    plat::Font font_inside(int element, int container) const;
    // The fonts the element may have shown inside the container during this
    // run, newest first, then the built-in default fonts: how restyling
    // recognises text that still carries an older style.
    QList<plat::Font> known_fonts(int element, int container) const;
    std::uint64_t generation() const;
    double line_spacing() const;
    double paragraph_spacing() const;
    std::shared_ptr<const VDLStyleSnapshot> snapshot() const;

    // --- Writers (store, then announce) ---
    // Nothing at all for an empty family; an empty weight stores the
    // family's regular face.
    void set_family(const QString& family, const QString& weight, int element);
    // 0 or less removes the size; else clamped to 6–144 and rounded.
    void set_size(double size, int element);
    // Only for elements 8–11. Nothing, or a colour without an sRGB form,
    // removes it; else "#RRGGBB", or "#RRGGBBAA" below full opacity.
    void set_color(const std::optional<plat::Color>& color, int element);
    // Capped at 2, rounded to hundredths; 1 or less removes it.
    void set_line_spacing(double value);
    // Clamped to 0–40 and rounded; 9 removes it.
    void set_paragraph_spacing(double value);
    void reset_element(int element);
    // Removes every "LarkspanStyle." key and nothing else.
    void reset_all();

private:
    explicit VDLStyleSettings(plat::UserDefaults& defaults);
    std::shared_ptr<const VDLStyleSnapshot> build_snapshot(std::uint64_t generation);
    void changed();
    void post_change();
    void store(const QString& key, const plat::Value& value);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
