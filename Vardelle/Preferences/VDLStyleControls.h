#pragma once

#include "Platform/Text/Color.h"
#include "Platform/UI/PopUpButton.h"
#include "Platform/UI/View.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plat {
class MenuItem;
class Popover;
class TextField;
class TextFieldDelegate;
} // namespace plat

// The pop-up of the installed font families: "System", a separator, then
// the families of the style settings. Each item carries its family name as
// represented object (a QString). A family that is not in the menu (no
// longer installed) is inserted on top, above "System", when it is to be
// shown, and stays there for the life of the button.
class VDLFontFamilyPopUp final : public plat::PopUpButton {
public:
    static std::shared_ptr<VDLFontFamilyPopUp> make();
    QString class_name() const override { return QStringLiteral("VDLFontFamilyPopUp"); }

    // An item titled by the family ("System" localised), carrying the name.
    static std::shared_ptr<plat::MenuItem> make_family_item(const QString& family);
    // The family an item carries; none for a separator.
    static std::optional<QString> family_of(const plat::MenuItem& item);

    // Shows `family` selected, inserting it on top when the menu lacks it.
    void select_family(const QString& family);
    // Hears the family the user picked; replaced at every redraw of the row.
    void set_on_change(std::function<void(const QString&)> on_change) { m_on_change = std::move(on_change); }

private:
    VDLFontFamilyPopUp();
    void changed();

    std::function<void(const QString&)> m_on_change;
};

// Up and down arrows that move a value by 1 within a range, at each click.
class VDLStepper final : public plat::Control {
public:
    static constexpr double width = 14;
    static constexpr double height = 22;

    VDLStepper(double minimum, double maximum);
    QString class_name() const override { return QStringLiteral("VDLStepper"); }

    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }
    // A click on the upper half steps up, on the lower half down; the
    // action is sent only when the value moved.
    void mouseDown(const plat::Event& e) override;
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;
    plat::Size intrinsicContentSize() const override { return {width, height}; }

private:
    double m_minimum;
    double m_maximum;
};

// A number of whole points: a field (the value in the user's locale,
// without fractions, 44 points wide), a stepper within `range`, and "pt".
// A typed value is passed on as typed when Return is pressed or the field
// is left (the receiver rounds and clamps it, and shows what it stored with
// set_value); afterwards, and after text that is no number, the field shows
// the value set last.
class VDLPointsField final : public plat::View {
public:
    static constexpr double field_width = 44;
    static constexpr double spacing = 4;

    static std::shared_ptr<VDLPointsField> make(double minimum, double maximum);
    QString class_name() const override { return QStringLiteral("VDLPointsField"); }

    // Shows a value (never while the user is typing in the field).
    void set_value(double points);
    double value() const { return m_value; }
    void set_on_change(std::function<void(double)> on_change) { m_on_change = std::move(on_change); }

    const std::shared_ptr<plat::TextField>& field() const { return m_field; }
    const std::shared_ptr<VDLStepper>& stepper() const { return m_stepper; }

    plat::Size intrinsicContentSize() const override;
    void layout() override;

private:
    VDLPointsField(double minimum, double maximum);
    void commit_text();
    void stepped();

    std::shared_ptr<plat::TextField> m_field;
    std::shared_ptr<VDLStepper> m_stepper;
    std::shared_ptr<plat::TextField> m_unit;
    // The field holds its delegate weakly.
    std::shared_ptr<plat::TextFieldDelegate> m_delegate;
    double m_value = 0;
    std::function<void(double)> m_on_change;
};

// A continuous horizontal slider: pressing and dragging the knob (or
// pressing anywhere on the track) sends the action at every movement.
class VDLSlider final : public plat::Control {
public:
    static constexpr double knob = 16;

    VDLSlider(double minimum, double maximum);
    QString class_name() const override { return QStringLiteral("VDLSlider"); }

    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }
    // The x of a value's knob centre in the slider's bounds, and back.
    double position_of(double value) const;
    double value_at(double x) const;

    void mouseDown(const plat::Event& e) override;
    void mouseDragged(const plat::Event& e) override;
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;
    plat::Size intrinsicContentSize() const override { return {plat::ViewNoIntrinsicMetric, 22}; }

private:
    void track(const plat::Event& e);

    double m_minimum;
    double m_maximum;
};

// A colour swatch that opens a palette of colours and a hexadecimal field
// next to itself when clicked (while enabled); picking a colour shows it
// and sends the action. No opacity control.
class VDLColorWell final : public plat::Control {
public:
    static constexpr double width = 44;
    static constexpr double height = 22;

    VDLColorWell();
    ~VDLColorWell() override;
    QString class_name() const override { return QStringLiteral("VDLColorWell"); }

    plat::Color color() const { return m_color; }
    void set_color(const plat::Color& color);

    // The palette while it is open; null otherwise.
    std::shared_ptr<plat::Popover> palette() const;
    // Takes a colour from the palette: shows it, sends the action, closes.
    void pick(const plat::Color& color);

    void mouseDown(const plat::Event& e) override;
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;
    plat::Size intrinsicContentSize() const override { return {width, height}; }

private:
    plat::Color m_color = plat::Color::white(0);
    std::shared_ptr<plat::Popover> m_palette;
};

// The content of a colour well's palette: a grid of swatches (the note
// colours, a spectrum and greys) above a "#RRGGBB" field.
class VDLColorPalette final : public plat::View {
public:
    static constexpr double cell = 20;
    static constexpr int columns = 11;

    explicit VDLColorPalette(std::function<void(const plat::Color&)> picked);
    QString class_name() const override { return QStringLiteral("VDLColorPalette"); }

    static const std::vector<plat::Color>& colors();
    // The swatch of the colour at `index` of colors(), in view coordinates.
    plat::Rect cell_rect(std::size_t index) const;
    const std::shared_ptr<plat::TextField>& hex_field() const { return m_hex; }
    plat::Size fitting_size() const;

    void mouseDown(const plat::Event& e) override;
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;
    void layout() override;
    bool acceptsFirstMouse(const plat::Event*) const override { return true; }

private:
    std::function<void(const plat::Color&)> m_picked;
    std::shared_ptr<plat::TextField> m_hex;
};

// "#RRGGBB" (or without "#") as a colour in sRGB; none for other text.
std::optional<plat::Color> color_from_hex(const QString& text);
