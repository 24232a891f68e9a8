#pragma once

#include "Platform/Text/Image.h"
#include "Platform/UI/Control.h"

namespace plat {

// A push button, a toggle, a check box or an image button: tracks the mouse
// while pressed, changes its state when it is a toggling kind, and sends its
// action on release inside. A key equivalent (Return, Escape or a letter
// with modifiers) clicks it too.
class Button : public Control {
public:
    enum class Type { MomentaryPushIn, PushOnPushOff, Toggle, Switch, Radio };
    enum class BezelStyle { Rounded, TexturedRounded, Inline, Circular, Borderless };
    enum class ImagePosition { NoImage, ImageOnly, ImageLeft, ImageRight, ImageAbove, ImageBelow };

    explicit Button(Rect frame = {});
    QString class_name() const override { return QStringLiteral("Button"); }

    static std::shared_ptr<Button> buttonWithTitle(const QString& title, const QString& action,
                                                   const std::shared_ptr<Responder>& target = nullptr);
    static std::shared_ptr<Button> buttonWithImage(const Image& image, const QString& action,
                                                   const std::shared_ptr<Responder>& target = nullptr);
    static std::shared_ptr<Button> checkboxWithTitle(const QString& title, const QString& action,
                                                     const std::shared_ptr<Responder>& target = nullptr);

    Type buttonType() const { return m_type; }
    void setButtonType(Type type) { m_type = type; }
    BezelStyle bezelStyle() const { return m_bezel; }
    void setBezelStyle(BezelStyle style);
    bool isBordered() const { return m_bezel != BezelStyle::Borderless; }
    void setBordered(bool bordered) {
        setBezelStyle(bordered ? BezelStyle::Rounded : BezelStyle::Borderless);
    }

    QString title() const { return stringValue(); }
    void setTitle(const QString& title) { setStringValue(title); }
    QString alternateTitle() const { return m_alternate_title; }
    void setAlternateTitle(const QString& title);
    const Image& image() const { return m_image; }
    void setImage(const Image& image);
    // Shown while the state is on (toggles) or while pressed.
    const Image& alternateImage() const { return m_alternate_image; }
    void setAlternateImage(const Image& image);
    ImagePosition imagePosition() const { return m_image_position; }
    void setImagePosition(ImagePosition position);
    // Tints a template image with the label colour of the appearance.
    bool imageIsTemplate() const { return m_template; }
    void setImageIsTemplate(bool on);
    std::optional<Color> contentTintColor() const { return m_tint; }
    void setContentTintColor(std::optional<Color> color);

    ControlStateValue state() const { return m_state; }
    void setState(ControlStateValue state);
    bool allowsMixedState() const { return m_allows_mixed; }
    void setAllowsMixedState(bool on) { m_allows_mixed = on; }
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool on);

    // "\r" is Return, "\x1b" Escape; other keys need the modifiers
    // (none by default).
    QString keyEquivalent() const { return m_key; }
    void setKeyEquivalent(const QString& key) { m_key = key; }
    ModifierFlags keyEquivalentModifierMask() const { return m_key_modifiers; }
    void setKeyEquivalentModifierMask(ModifierFlags mask) { m_key_modifiers = mask; }

    // As if clicked: flips the state of toggling kinds, sends the action.
    void performClick(UserInterfaceItem* sender = nullptr);

    bool acceptsFirstResponder() const override;
    Size intrinsicContentSize() const override;
    void mouseDown(const Event& e) override;
    void mouseDragged(const Event& e) override;
    void mouseUp(const Event& e) override;
    bool performKeyEquivalent(const Event& e) override;
    void drawRect(GraphicsContext& context, const Rect& dirty) override;

private:
    bool isToggling() const;
    void nextState();
    const Image& shownImage() const;

    Type m_type = Type::MomentaryPushIn;
    BezelStyle m_bezel = BezelStyle::Rounded;
    QString m_alternate_title;
    Image m_image;
    Image m_alternate_image;
    ImagePosition m_image_position = ImagePosition::NoImage;
    bool m_template = false;
    std::optional<Color> m_tint;
    ControlStateValue m_state = ControlStateValue::Off;
    bool m_allows_mixed = false;
    bool m_highlighted = false;
    bool m_tracking = false;
    QString m_key;
    ModifierFlags m_key_modifiers = 0;
};

} // namespace plat
