/*
 * Sizes, draws and tracks a clickable control that can be a push button, a toggle, a check box, a
 * radio button or an image. A press starts tracking, dragging updates the highlight, and a release
 * inside the bounds calls performClick; a matching key equivalent ends there too, so one path
 * advances the state and sends the action. intrinsicContentSize reserves the room that drawRect
 * later fills, and both work from the same constants, so a layout change in one has to be matched
 * in the other.
 */
#include "Platform/UI/Button.h"

#include "Platform/Text/Color.h"
#include "Platform/UI/Event.h"

#include <algorithm>
#include <cmath>

namespace plat {

namespace {

constexpr double kPushPaddingX = 12;
constexpr double kPushHeight = 22;
constexpr double kSmallPushHeight = 19;
constexpr double kCheckBox = 14;
constexpr double kCheckGap = 4;
constexpr double kImageGap = 4;

} // namespace

Button::Button(Rect frame) : Control(frame) {
    setAlignment(TextAlignment::Center);
}

std::shared_ptr<Button> Button::buttonWithTitle(const QString& title, const QString& action,
                                                const std::shared_ptr<Responder>& target) {
    auto button = std::make_shared<Button>();
    button->setTitle(title);
    button->setAction(action);
    button->setTarget(target);
    button->setAlignment(TextAlignment::Center);
    // Sized last, because the intrinsic size is measured from the title set above.
    button->setFrameSize(button->intrinsicContentSize());
    return button;
}

std::shared_ptr<Button> Button::buttonWithImage(const Image& image, const QString& action,
                                                const std::shared_ptr<Responder>& target) {
    auto button = std::make_shared<Button>();
    button->setImage(image);
    // setImage already picks ImageOnly for a non-null image on an untitled button; setting it here
    // covers a null image too.
    button->setImagePosition(ImagePosition::ImageOnly);
    button->setAction(action);
    button->setTarget(target);
    button->setFrameSize(button->intrinsicContentSize());
    return button;
}

std::shared_ptr<Button> Button::checkboxWithTitle(const QString& title, const QString& action,
                                                  const std::shared_ptr<Responder>& target) {
    auto button = std::make_shared<Button>();
    // The type has to be set before measuring, since check boxes have their own size formula.
    button->setButtonType(Type::Switch);
    button->setBezelStyle(BezelStyle::Borderless);
    button->setTitle(title);
    button->setAction(action);
    button->setTarget(target);
    button->setFrameSize(button->intrinsicContentSize());
    return button;
}

void Button::setBezelStyle(BezelStyle style) {
    m_bezel = style;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void Button::setAlternateTitle(const QString& title) {
    m_alternate_title = title;
    setNeedsDisplay(true);
}

void Button::setImage(const Image& image) {
    m_image = image;
    // Only NoImage is replaced, so a position chosen earlier survives a new image. The title is
    // looked at now: with a title set first the image goes to its left, while an image set first
    // gives ImageOnly, which hides a title added later.
    if (m_image_position == ImagePosition::NoImage && !image.is_null())
        m_image_position = title().isEmpty() ? ImagePosition::ImageOnly : ImagePosition::ImageLeft;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void Button::setAlternateImage(const Image& image) {
    m_alternate_image = image;
    setNeedsDisplay(true);
}

void Button::setImagePosition(ImagePosition position) {
    m_image_position = position;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void Button::setImageIsTemplate(bool on) {
    m_template = on;
    setNeedsDisplay(true);
}

void Button::setContentTintColor(std::optional<Color> color) {
    m_tint = color;
    setNeedsDisplay(true);
}

void Button::setState(ControlStateValue state) {
    // Resolved before the comparison below, so asking for Mixed on a button that is On and does
    // not allow it causes no redraw.
    if (state == ControlStateValue::Mixed && !m_allows_mixed)
        state = ControlStateValue::On;
    if (state == m_state)
        return;
    m_state = state;
    setNeedsDisplay(true);
}

void Button::setHighlighted(bool on) {
    if (on == m_highlighted)
        return;
    m_highlighted = on;
    setNeedsDisplay(true);
}

bool Button::isToggling() const {
    return m_type != Type::MomentaryPushIn;
}

// Cycles Off, On, Mixed, Off when mixed is allowed, otherwise Off, On, Off. A button left in Mixed
// after mixed was disallowed still moves on to Off.
void Button::nextState() {
    switch (m_state) {
    case ControlStateValue::Off:
        setState(ControlStateValue::On);
        break;
    case ControlStateValue::On:
        setState(m_allows_mixed ? ControlStateValue::Mixed : ControlStateValue::Off);
        break;
    case ControlStateValue::Mixed:
        setState(ControlStateValue::Off);
        break;
    }
}

void Button::performClick(UserInterfaceItem*) {
    if (!isEnabled())
        return;
    // Not read again: it holds the button through sendAction, whose handler may release the
    // button's other owners.
    auto keep = shared();
    // The state advances before the action goes out, so the handler reads the new value.
    if (isToggling())
        nextState();
    sendAction();
}

bool Button::acceptsFirstResponder() const {
    return false;
}

Size Button::intrinsicContentSize() const {
    const Size text = title().isEmpty() ? Size{} : string_size(title(), font());
    const Size image =
        m_image.is_null() || m_image_position == ImagePosition::NoImage ? Size{} : m_image.size();
    // Image and bezel do not count here. A 50 by 16 title gives 14 + 4 + 50 + 2 = 70 wide and 16
    // high; the extra 2 covers the 1 unit by which drawRect indents the box and leaves 1 at the
    // right.
    if (m_type == Type::Switch || m_type == Type::Radio)
        return {std::ceil(kCheckBox + kCheckGap + text.width + 2),
                std::ceil(std::max(kCheckBox + 2, text.height))};
    double w = 0, h = 0;
    switch (m_image_position) {
    case ImagePosition::ImageOnly:
        w = image.width;
        h = image.height;
        break;
    case ImagePosition::NoImage:
        w = text.width;
        h = text.height;
        break;
    case ImagePosition::ImageLeft:
    case ImagePosition::ImageRight:
        // The gap counts only beside a title: a 16 wide image with a 40 wide title needs 16 + 4 +
        // 40 = 60, without one just 16.
        w = image.width + (text.width > 0 ? kImageGap + text.width : 0);
        h = std::max(image.height, text.height);
        break;
    case ImagePosition::ImageAbove:
    case ImagePosition::ImageBelow:
        w = std::max(image.width, text.width);
        h = image.height + (text.height > 0 ? kImageGap + text.height : 0);
        break;
    }
    if (m_bezel == BezelStyle::Borderless)
        return {std::ceil(w), std::ceil(h)};
    const double min_height = controlSize() == ControlSize::Small ? kSmallPushHeight : kPushHeight;
    // The height is a minimum, not fixed: a 40 by 16 title gives 64 by 22, and a 20 high one grows
    // the button to 26.
    return {std::ceil(w + 2 * kPushPaddingX), std::max(min_height, std::ceil(h + 6))};
}

void Button::mouseDown(const Event&) {
    if (!isEnabled())
        return;
    // Drags and releases are ignored unless this flag is set, so a press on a disabled button has
    // no later effect.
    m_tracking = true;
    setHighlighted(true);
}

void Button::mouseDragged(const Event& e) {
    if (!m_tracking)
        return;
    // Leaving the bounds only drops the highlight; tracking goes on, so moving back in presses the
    // button again.
    setHighlighted(bounds().contains(convertPoint_fromView(e.locationInWindow(), nullptr)));
}

void Button::mouseUp(const Event& e) {
    if (!m_tracking)
        return;
    // Both flags are cleared before performClick, so the action handler finds the button already
    // released.
    m_tracking = false;
    setHighlighted(false);
    if (bounds().contains(convertPoint_fromView(e.locationInWindow(), nullptr)))
        performClick(this);
}

bool Button::performKeyEquivalent(const Event& e) {
    if (m_key.isEmpty() || !isEnabled() || isHiddenOrHasHiddenAncestor())
        return Control::performKeyEquivalent(e);
    // Just these four modifiers are compared, and they must match exactly: with the default mask
    // of 0, Command+Return does not trigger a Return button. Other modifier bits are ignored.
    constexpr ModifierFlags kMask = Shift | ModifierFlag::Control | Option | Command;
    if ((e.modifierFlags() & kMask) != (m_key_modifiers & kMask))
        return false;
    bool match = false;
    // Return and Escape are matched by key code, which lets the keypad's Enter count as Return.
    // Other keys are matched by character without regard to case, since Shift has already been
    // checked above.
    if (m_key == QLatin1String("\r"))
        match = e.keyCode() == KeyCode::Return || e.keyCode() == KeyCode::KeypadEnter;
    else if (m_key == QLatin1String("\x1b"))
        match = e.keyCode() == KeyCode::Escape;
    else
        match = e.charactersIgnoringModifiers().compare(m_key, Qt::CaseInsensitive) == 0;
    if (!match)
        return false;
    performClick(this);
    return true;
}

const Image& Button::shownImage() const {
    // Mixed keeps the normal image; a pressed button of any type shows the alternate one, if it
    // has one.
    const bool alternate = (m_state == ControlStateValue::On && isToggling()) || m_highlighted;
    return alternate && !m_alternate_image.is_null() ? m_alternate_image : m_image;
}

void Button::drawRect(GraphicsContext& context, const Rect&) {
    const Rect box = bounds();
    context.saveGState();
    if (!isEnabled())
        context.multiplyAlpha(0.5);
    // Check boxes and radio buttons are left out because their box shows the state; they therefore
    // keep their normal title and text colour. Mixed counts as on here, unlike in shownImage.
    const bool on =
        isToggling() && m_state != ControlStateValue::Off && m_type != Type::Switch && m_type != Type::Radio;
    Color text_color = Color::system(SystemColor::Label);

    Rect content = box;
    if (m_type == Type::Switch || m_type == Type::Radio) {
        const Rect check{box.x() + 1, box.mid_y() - kCheckBox / 2, kCheckBox, kCheckBox};
        const bool filled = m_state != ControlStateValue::Off;
        const auto path =
            m_type == Type::Radio ? BezierPath::oval(check) : BezierPath::roundedRect(check, 3, 3);
        context.setFillColor(filled ? Color::system(SystemColor::Accent)
                                    : Color::system(SystemColor::ControlBackground));
        context.fillPath(path);
        context.setStrokeColor(Color::system(SystemColor::Separator));
        context.strokePath(path);
        if (m_state == ControlStateValue::On) {
            // With y growing downwards the stroke goes down, then up: for a box at (1, 4) it runs
            // (4, 11), (7, 14.5), (12, 7.5).
            BezierPath tick;
            tick.moveTo({check.x() + 3, check.mid_y()});
            tick.lineTo({check.x() + 6, check.max_y() - 3.5});
            tick.lineTo({check.max_x() - 3, check.y() + 3.5});
            tick.setLineWidth(2);
            context.setStrokeColor(Color::named(NamedColor::White));
            context.strokePath(tick);
        } else if (m_state == ControlStateValue::Mixed) {
            context.setFillColor(Color::named(NamedColor::White));
            context.fillRect({check.x() + 3, check.mid_y() - 1, kCheckBox - 6, 2});
        }
        content = {check.max_x() + kCheckGap, box.y(), box.max_x() - check.max_x() - kCheckGap, box.height()};
    } else if (m_bezel != BezelStyle::Borderless) {
        const double radius = m_bezel == BezelStyle::Circular ? box.height() / 2 : 5;
        // Half a unit of inset keeps the 1 unit wide outline inside the bounds, as a stroke
        // centred on 0.5 covers 0 to 1.
        const auto path = BezierPath::roundedRect(box.inset(0.5, 0.5), radius, radius);
        const bool accent = on || m_highlighted;
        context.setFillColor(accent ? Color::system(SystemColor::Accent)
                                    : Color::system(SystemColor::ControlBackground));
        context.fillPath(path);
        context.setStrokeColor(Color::system(SystemColor::Separator));
        context.strokePath(path);
        if (accent)
            text_color = Color::named(NamedColor::White);
        // Takes only half of the padding that intrinsicContentSize reserves: a 64 wide button with
        // a 40 wide title has 52 to draw in.
        content = box.inset(kPushPaddingX / 2, 0);
    } else if (m_highlighted) {
        context.multiplyAlpha(0.6);
    }

    // Image and title within the content area.
    const Image& image = shownImage();
    const bool has_image = !image.is_null() && m_image_position != ImagePosition::NoImage;
    const QString text = on && !m_alternate_title.isEmpty() ? m_alternate_title : title();
    const bool has_text = !text.isEmpty() && m_image_position != ImagePosition::ImageOnly;
    const Size text_size = has_text ? string_size(text, font()) : Size{};
    Rect text_rect = content;
    if (has_image) {
        const Size is = image.size();
        // Centred on both axes, which is final for an image without a title; the cases below move
        // it along one axis only.
        Rect image_rect{content.mid_x() - is.width / 2, content.mid_y() - is.height / 2, is.width, is.height};
        if (has_text && m_image_position == ImagePosition::ImageLeft) {
            const double total = is.width + kImageGap + text_size.width;
            // A check box keeps the image next to its box; other types centre image and title as a
            // pair. In a content area from 0 to 100, a 16 wide image and a 40 wide title total 60,
            // so the image starts at 20 and the title area at 40.
            const double x = m_type == Type::Switch ? content.x() : content.mid_x() - total / 2;
            image_rect.origin.x = x;
            text_rect = {x + is.width + kImageGap, content.y(), content.max_x() - x - is.width - kImageGap,
                         content.height()};
        } else if (has_text && m_image_position == ImagePosition::ImageRight) {
            const double total = is.width + kImageGap + text_size.width;
            const double x = content.mid_x() - total / 2;
            // With the same sizes the title takes 20 to 60 and the image starts at 64.
            image_rect.origin.x = x + text_size.width + kImageGap;
            text_rect = {x, content.y(), text_size.width, content.height()};
        } else if (has_text && m_image_position == ImagePosition::ImageAbove) {
            image_rect.origin.y = content.y();
            text_rect = {content.x(), image_rect.max_y() + kImageGap, content.width(),
                         content.max_y() - image_rect.max_y() - kImageGap};
        } else if (has_text && m_image_position == ImagePosition::ImageBelow) {
            image_rect.origin.y = content.max_y() - is.height;
            text_rect = {content.x(), content.y(), content.width(), image_rect.y() - kImageGap - content.y()};
        }
        // Tinting goes to a local copy, so the stored image keeps its colours. An explicit tint
        // wins over the template colour, which follows the title and so turns white on an accent
        // bezel.
        Image drawn = image;
        if (m_tint)
            drawn = image.tinted(*m_tint);
        else if (m_template)
            drawn = image.tinted(text_color);
        context.drawImage(drawn, image_rect);
    }
    if (has_text) {
        const double y = text_rect.mid_y() - text_size.height / 2;
        const TextAlignment align =
            m_type == Type::Switch || m_type == Type::Radio ? TextAlignment::Left : alignment();
        context.drawString(text, {text_rect.x(), y, text_rect.width(), text_size.height}, font(), text_color,
                           align);
    }
    context.restoreGState();
}

} // namespace plat
