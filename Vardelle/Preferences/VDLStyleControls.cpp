/*
 * Implements the controls for editing a text style: a font family pop-up, a number field with a
 * stepper, a slider, and a colour well with its palette. User input travels outwards, through an
 * m_on_change callback in the pop-up and the points field and through the control's action in the
 * stepper, slider and well. The points field treats the value last given to set_value as the truth
 * and returns its text and stepper to it after each input. Closures that reach back to an owning
 * control hold it weakly, so that no control keeps itself alive.
 */
#include "Vardelle/Preferences/VDLStyleControls.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/Themes/VDLStyleSettings.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/Font.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/ViewController.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// The pop-up, the stepper and the text fields each register a handler under this name and are
// their own target, so one name serves them all without clashing.
const QString kStyleControlAction = QStringLiteral("styleControlChanged:");

plat::Point local_point(const plat::View& view, const plat::Event& e) {
    return view.convertPoint_fromView(e.locationInWindow(), nullptr);
}

// Writes whole points in the default locale, so 12.6 is shown as 13 while the value itself keeps
// its fraction.
QString points_text(double value) {
    return QLocale().toString(value, 'f', 0);
}

} // namespace

// MARK: - Font family pop-up

VDLFontFamilyPopUp::VDLFontFamilyPopUp() = default;

// The wiring is done here and not in the constructor, because the weak pointer and the target both
// need a shared_ptr that already owns the pop-up.
std::shared_ptr<VDLFontFamilyPopUp> VDLFontFamilyPopUp::make() {
    std::shared_ptr<VDLFontFamilyPopUp> popup(new VDLFontFamilyPopUp());
    auto menu = std::make_shared<plat::Menu>();
    menu->setAutoenablesItems(false);
    menu->addItem(make_family_item(QString::fromLatin1(VDLStyleSystemFamily)));
    menu->addItem(plat::MenuItem::separatorItem());
    for (const QString& family : VDLStyleSettings::font_families())
        menu->addItem(make_family_item(family));
    popup->setMenu(menu);
    const std::weak_ptr<VDLFontFamilyPopUp> weak = popup;
    popup->add_action(kStyleControlAction, [weak](plat::UserInterfaceItem*) {
        if (const auto self = weak.lock())
            self->changed();
    });
    popup->setAction(kStyleControlAction);
    popup->setTarget(popup);
    return popup;
}

std::shared_ptr<plat::MenuItem> VDLFontFamilyPopUp::make_family_item(const QString& family) {
    const bool system = family == QLatin1String(VDLStyleSystemFamily);
    auto item = std::make_shared<plat::MenuItem>(system ? KLPLocalizedString(family) : family);
    // The object holds the plain family name, so selecting and reporting a family do not depend on
    // the title, which is localised for the system entry.
    item->setRepresentedObject(family);
    return item;
}

std::optional<QString> VDLFontFamilyPopUp::family_of(const plat::MenuItem& item) {
    // The pointer form of any_cast gives null instead of throwing when an item, such as the
    // separator, carries no string.
    if (const auto* family = std::any_cast<QString>(&item.representedObject()))
        return *family;
    return std::nullopt;
}

// A family missing from the menu is not refused: it gets an item of its own at the top, so a style
// naming a font that is not installed still shows its name. That item stays in the menu and is
// found by the search the next time.
void VDLFontFamilyPopUp::select_family(const QString& family) {
    if (const auto selected = selectedItem(); selected && family_of(*selected) == family)
        return;
    const int index = indexOfItemWithRepresentedObject([&](const std::any& object) {
        const auto* name = std::any_cast<QString>(&object);
        return name && *name == family;
    });
    if (index >= 0) {
        selectItemAtIndex(index);
        return;
    }
    menu()->insertItem(make_family_item(family), 0);
    selectItemAtIndex(0);
    // The added name may be wider than the others, so the pop-up's size has to be worked out
    // again.
    invalidateIntrinsicContentSize();
}

void VDLFontFamilyPopUp::changed() {
    const auto selected = selectedItem();
    if (!selected)
        return;
    if (const std::optional<QString> family = family_of(*selected); family && m_on_change)
        m_on_change(*family);
}

// MARK: - Stepper

VDLStepper::VDLStepper(double minimum, double maximum) : m_minimum(minimum), m_maximum(maximum) {}

// The upper half adds one and the lower half takes one away, within the limits. With a maximum of
// 96, a click up at 95.5 gives 96, and a further one changes nothing and sends no action.
void VDLStepper::mouseDown(const plat::Event& e) {
    if (!isEnabled())
        return;
    const bool up = local_point(*this, e).y < bounds().mid_y();
    const double next = std::clamp(doubleValue() + (up ? 1.0 : -1.0), m_minimum, m_maximum);
    if (next == doubleValue())
        return;
    // Stored before the action is sent, since the handler reads the new number from doubleValue.
    setDoubleValue(next);
    sendAction();
}

void VDLStepper::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    const plat::Rect box = bounds().inset(0.5, 0.5);
    context.saveGState();
    if (!isEnabled())
        context.multiplyAlpha(0.5);
    const auto path = plat::BezierPath::roundedRect(box, 4, 4);
    context.setFillColor(plat::Color::system(plat::SystemColor::ControlBackground));
    context.fillPath(path);
    context.setStrokeColor(plat::Color::system(plat::SystemColor::Separator));
    context.strokePath(path);
    const double cx = box.mid_x();
    context.setFillColor(plat::Color::system(plat::SystemColor::SecondaryLabel));
    for (const bool up : {true, false}) {
        const double cy = up ? box.y() + box.height() * 0.3 : box.y() + box.height() * 0.7;
        // The sign flips the triangle: with -2 the base lies at cy + 2 and the tip at cy - 2,
        // pointing up; with 2 it points down.
        const double dy = up ? -2 : 2;
        plat::BezierPath arrow;
        arrow.moveTo({cx - 3.5, cy - dy});
        arrow.lineTo({cx, cy + dy});
        arrow.lineTo({cx + 3.5, cy - dy});
        arrow.closePath();
        context.fillPath(arrow);
    }
    context.restoreGState();
}

// MARK: - Points field

VDLPointsField::VDLPointsField(double minimum, double maximum)
    : m_field(plat::TextField::textFieldWithString({})),
      m_stepper(std::make_shared<VDLStepper>(minimum, maximum)),
      m_unit(plat::TextField::labelWithString(QStringLiteral("pt"))) {}

std::shared_ptr<VDLPointsField> VDLPointsField::make(double minimum, double maximum) {
    std::shared_ptr<VDLPointsField> field(new VDLPointsField(minimum, maximum));
    field->m_field->setAlignment(plat::TextAlignment::Right);
    field->m_unit->setTextColor(plat::Color::system(plat::SystemColor::SecondaryLabel));
    for (const auto& view : {std::static_pointer_cast<plat::View>(field->m_field),
                             std::static_pointer_cast<plat::View>(field->m_stepper),
                             std::static_pointer_cast<plat::View>(field->m_unit)})
        field->addSubview(view);

    // Weak for each closure and for the delegate: they are held by the field's own parts, and a
    // strong pointer would keep the whole field alive.
    const std::weak_ptr<VDLPointsField> weak = field;
    // Return in the field, and leaving it, pass the typed value on.
    field->m_field->add_action(kStyleControlAction, [weak](plat::UserInterfaceItem*) {
        if (const auto self = weak.lock())
            self->commit_text();
    });
    field->m_field->setAction(kStyleControlAction);
    field->m_field->setTarget(field->m_field);
    struct LeaveDelegate final : plat::TextFieldDelegate {
        std::weak_ptr<VDLPointsField> owner;
        void controlTextDidEndEditing(plat::TextField&) override {
            if (const auto self = owner.lock())
                self->commit_text();
        }
    };
    auto delegate = std::make_shared<LeaveDelegate>();
    delegate->owner = weak;
    field->m_field->setDelegate(delegate);
    // Keeps the delegate alive as long as the points field, whatever kind of reference the text
    // field holds.
    field->m_delegate = delegate;

    field->m_stepper->add_action(kStyleControlAction, [weak](plat::UserInterfaceItem*) {
        if (const auto self = weak.lock())
            self->stepped();
    });
    field->m_stepper->setAction(kStyleControlAction);
    field->m_stepper->setTarget(field->m_stepper);
    return field;
}

// Leaves the text alone while the user is typing, so an update from outside does not wipe out a
// half-typed number. The value and the stepper follow at once.
void VDLPointsField::set_value(double points) {
    m_value = points;
    m_stepper->setDoubleValue(points);
    if (!m_field->isEditing())
        m_field->setStringValue(points_text(points));
}

void VDLPointsField::commit_text() {
    const QString text = m_field->stringValue().trimmed();
    bool ok = false;
    // The user's locale comes first and the C locale second, so under a French locale both "12,5"
    // and "12.5" are read as 12.5.
    double typed = QLocale().toDouble(text, &ok);
    if (!ok)
        typed = QLocale::c().toDouble(text, &ok);
    // The parser also accepts words such as "inf" and "nan", so a successful parse is not enough.
    // Text that gives no finite number is replaced by the current value.
    if (!ok || !std::isfinite(typed)) {
        m_field->setStringValue(points_text(m_value));
        return;
    }
    // Passed on as typed: the receiver rounds and clamps, and shows what it
    // stored through set_value. When it stores nothing (the same value) the
    // field goes back to the value it showed.
    if (m_on_change)
        m_on_change(typed);
    // Needed even when the receiver has called set_value, which skips the text during editing. If
    // 200 is typed and the receiver stores 96, m_value is 96 by now and the field shows that.
    m_field->setStringValue(points_text(m_value));
}

// The stepper has already moved by the time this runs. Putting it back to m_value undoes the step
// if the receiver did not take it, and changes nothing if set_value has stored the same number.
void VDLPointsField::stepped() {
    if (m_on_change)
        m_on_change(m_stepper->doubleValue());
    m_stepper->setDoubleValue(m_value);
    m_field->setStringValue(points_text(m_value));
}

plat::Size VDLPointsField::intrinsicContentSize() const {
    const plat::Size unit = m_unit->intrinsicContentSize();
    return {field_width + spacing + VDLStepper::width + spacing + std::ceil(unit.width), VDLStepper::height};
}

// The field and stepper fill the height, while the unit is centred at its own text height. The
// horizontal offsets follow the same sum as intrinsicContentSize, so a change of spacing or order
// belongs in both.
void VDLPointsField::layout() {
    const double h = bounds().height();
    m_field->setFrame({0, 0, field_width, h});
    m_stepper->setFrame({field_width + spacing, 0, VDLStepper::width, h});
    const plat::Size unit = m_unit->intrinsicContentSize();
    const double unit_h = std::ceil(unit.height);
    m_unit->setFrame(
        {field_width + 2 * spacing + VDLStepper::width, (h - unit_h) / 2, std::ceil(unit.width) + 2, unit_h});
    plat::View::layout();
}

// MARK: - Slider

VDLSlider::VDLSlider(double minimum, double maximum) : m_minimum(minimum), m_maximum(maximum) {
    setDoubleValue(minimum);
}

// Gives the x of the thumb's centre, which stays half a knob away from either end. With a knob of
// 16, a width of 116 and a range of 0 to 100, the value 25 lies at 8 + 100 × 0.25 = 33. An empty
// range puts the thumb at the left instead of dividing by zero.
double VDLSlider::position_of(double value) const {
    const double span = std::max(0.0, bounds().width() - knob);
    const double t = m_maximum > m_minimum ? (value - m_minimum) / (m_maximum - m_minimum) : 0;
    return knob / 2 + span * std::clamp(t, 0.0, 1.0);
}

// The inverse of position_of: in the same example x = 33 gives 25 again. Points beyond the thumb's
// travel give the minimum or maximum, and the span of at least 1 prevents a division by zero in a
// very narrow slider.
double VDLSlider::value_at(double x) const {
    const double span = std::max(1.0, bounds().width() - knob);
    const double t = std::clamp((x - knob / 2) / span, 0.0, 1.0);
    return m_minimum + t * (m_maximum - m_minimum);
}

// Serves the press as well as the drag, so the thumb jumps to the click at once and the action is
// sent for every drag event, not just at the end.
void VDLSlider::track(const plat::Event& e) {
    if (!isEnabled())
        return;
    setDoubleValue(value_at(local_point(*this, e).x));
    setNeedsDisplay(true);
    sendAction();
}

void VDLSlider::mouseDown(const plat::Event& e) {
    track(e);
}

void VDLSlider::mouseDragged(const plat::Event& e) {
    track(e);
}

void VDLSlider::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    const plat::Rect box = bounds();
    const double cy = box.mid_y();
    const double x = position_of(doubleValue());
    context.saveGState();
    if (!isEnabled())
        context.multiplyAlpha(0.5);
    const plat::Rect track{knob / 2, cy - 2, std::max(0.0, box.width() - knob), 4};
    context.setFillColor(plat::Color::system(plat::SystemColor::Separator));
    context.fillPath(plat::BezierPath::roundedRect(track, 2, 2));
    context.setFillColor(plat::Color::system(plat::SystemColor::Accent));
    // The filled part ends under the thumb's centre; at the minimum x equals the track's left edge
    // and its width is zero.
    context.fillPath(plat::BezierPath::roundedRect({track.x(), track.y(), x - track.x(), 4}, 2, 2));
    const plat::Rect thumb{x - knob / 2, cy - knob / 2, knob, knob};
    context.setFillColor(plat::Color::white(1));
    context.fillPath(plat::BezierPath::oval(thumb.inset(0.5, 0.5)));
    context.setStrokeColor(plat::Color::system(plat::SystemColor::Separator));
    context.strokePath(plat::BezierPath::oval(thumb.inset(0.5, 0.5)));
    context.restoreGState();
}

// MARK: - Colour well

std::optional<plat::Color> color_from_hex(const QString& text) {
    // Takes six digits with or without a leading "#", so the short form "#F80" gives none.
    // "#FF8000" becomes 0xFF8000, whose bytes 255, 128 and 0 give a red of 1, a green of about 0.5
    // and a blue of 0.
    QString hex = text.trimmed();
    if (hex.startsWith(u'#'))
        hex.remove(0, 1);
    if (hex.size() != 6)
        return std::nullopt;
    bool ok = false;
    const uint value = hex.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return plat::Color::srgb(((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0,
                             (value & 0xFF) / 255.0);
}

VDLColorWell::VDLColorWell() = default;

// A palette left open would outlast its well and have nothing to pick for.
VDLColorWell::~VDLColorWell() {
    if (m_palette)
        m_palette->close();
}

void VDLColorWell::set_color(const plat::Color& color) {
    m_color = color;
    setNeedsDisplay(true);
}

// m_palette can still be set after the popover has closed by itself, so only one that is shown
// counts.
std::shared_ptr<plat::Popover> VDLColorWell::palette() const {
    return m_palette && m_palette->isShown() ? m_palette : nullptr;
}

void VDLColorWell::pick(const plat::Color& color) {
    set_color(color);
    // The palette closes once the click that picked has been handled: its
    // window is still dispatching that event.
    if (m_palette) {
        // The move empties m_palette, so the next click on the well opens a new palette, while the
        // queued closure keeps the old popover alive until it has closed it.
        plat::MainQueue::shared().async([palette = std::move(m_palette)] { palette->close(); });
    }
    sendAction();
}

// Works as a toggle: a click while the palette is shown closes it, any other opens a fresh one.
void VDLColorWell::mouseDown(const plat::Event&) {
    if (!isEnabled())
        return;
    if (palette()) {
        m_palette->close();
        m_palette.reset();
        return;
    }
    // The well owns the popover, which holds the palette and this closure through its controller;
    // a strong pointer would complete a cycle.
    const std::weak_ptr<VDLColorWell> weak = std::static_pointer_cast<VDLColorWell>(shared());
    auto content = std::make_shared<VDLColorPalette>([weak](const plat::Color& color) {
        if (const auto self = weak.lock())
            self->pick(color);
    });
    const plat::Size size = content->fitting_size();
    content->setFrame({0, 0, size.width, size.height});
    auto controller = std::make_shared<plat::ViewController>();
    controller->setView(content);
    m_palette = std::make_shared<plat::Popover>();
    m_palette->setBehavior(plat::Popover::Behavior::Transient);
    m_palette->setAnimates(false);
    m_palette->setContentViewController(controller);
    m_palette->setContentSize(size);
    m_palette->showRelativeToRect(bounds(), this, plat::RectEdge::MaxY);
}

void VDLColorWell::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    const plat::Rect box = bounds().inset(0.5, 0.5);
    context.saveGState();
    if (!isEnabled())
        context.multiplyAlpha(0.45);
    const auto frame = plat::BezierPath::roundedRect(box, 4, 4);
    context.setFillColor(plat::Color::system(plat::SystemColor::ControlBackground));
    context.fillPath(frame);
    context.setStrokeColor(plat::Color::system(plat::SystemColor::Separator));
    context.strokePath(frame);
    context.setFillColor(m_color);
    context.fillPath(plat::BezierPath::roundedRect(box.inset(4, 4), 2, 2));
    context.restoreGState();
}

// MARK: - Palette

namespace {
constexpr double kPaletteInset = 8;
constexpr double kHexHeight = 22;
} // namespace

VDLColorPalette::VDLColorPalette(std::function<void(const plat::Color&)> picked)
    : m_picked(std::move(picked)), m_hex(plat::TextField::textFieldWithString({})) {
    m_hex->setPlaceholderString(QStringLiteral("#RRGGBB"));
    addSubview(m_hex);
    m_hex->add_action(kStyleControlAction, [this](plat::UserInterfaceItem*) {
        // Text that is no colour is ignored and stays in the field for correction.
        if (const auto color = color_from_hex(m_hex->stringValue()); color && m_picked)
            m_picked(*color);
    });
    m_hex->setAction(kStyleControlAction);
    m_hex->setTarget(m_hex);
}

// Built on first use and then shared by every palette. The position in this list is what cell_rect
// turns into a place, so drawing and clicking agree on which colour lies where.
const std::vector<plat::Color>& VDLColorPalette::colors() {
    static const std::vector<plat::Color> all = [] {
        std::vector<plat::Color> made;
        for (const auto& name : KLPColorsHelper::util_color_objects())
            made.push_back(name->color());
        // Two rows of a spectrum, light and full, then greys.
        for (const double saturation : {0.45, 1.0})
            for (int i = 0; i < columns; ++i)
                made.push_back(
                    plat::Color::hsb(double(i) / columns, saturation, saturation < 1 ? 1.0 : 0.85));
        // Dividing by columns - 1 lets the greys run from black to full white. The hues above
        // divide by columns instead, because a hue of 1 would repeat the red of hue 0.
        for (int i = 0; i < columns; ++i)
            made.push_back(plat::Color::white(double(i) / (columns - 1)));
        return made;
    }();
    return all;
}

// Cells fill row by row: with 10 columns, index 23 lies in column 3 of row 2. The one-point margin
// leaves gaps of two points between colours, and a click in a gap picks nothing.
plat::Rect VDLColorPalette::cell_rect(std::size_t index) const {
    const double x = kPaletteInset + double(index % columns) * cell;
    const double y = kPaletteInset + double(index / columns) * cell;
    return {x + 1, y + 1, cell - 2, cell - 2};
}

plat::Size VDLColorPalette::fitting_size() const {
    // Rounds up, so a partly filled last row counts in full: 43 colours in 10 columns need (43 +
    // 9) / 10 = 5 rows.
    const std::size_t rows = (colors().size() + columns - 1) / columns;
    return {2 * kPaletteInset + columns * cell, 2 * kPaletteInset + double(rows) * cell + 8 + kHexHeight};
}

void VDLColorPalette::mouseDown(const plat::Event& e) {
    const plat::Point point = local_point(*this, e);
    const auto& all = colors();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (cell_rect(i).contains(point)) {
            if (m_picked)
                m_picked(all[i]);
            return;
        }
    }
}

void VDLColorPalette::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    context.setFillColor(plat::Color::system(plat::SystemColor::WindowBackground));
    context.fillRect(bounds());
    const auto& all = colors();
    for (std::size_t i = 0; i < all.size(); ++i) {
        context.setFillColor(all[i]);
        context.fillRect(cell_rect(i));
    }
}

// Places the hex field 8 points below the last row with the same row count as fitting_size; the
// two must change together, or the field would overlap the colours or leave the palette.
void VDLColorPalette::layout() {
    const std::size_t rows = (colors().size() + columns - 1) / columns;
    m_hex->setFrame({kPaletteInset, kPaletteInset + double(rows) * cell + 8, 90, kHexHeight});
    plat::View::layout();
}
