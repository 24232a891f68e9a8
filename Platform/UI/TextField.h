#pragma once

#include "Platform/Text/Color.h"
#include "Platform/UI/Control.h"

#include <memory>
#include <optional>

namespace plat {

class TextField;

// Hears what the user does in an editable field.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual void controlTextDidBeginEditing(TextField&) {}
    virtual void controlTextDidChange(TextField&) {}
    virtual void controlTextDidEndEditing(TextField&) {}
    // A key command ("insertNewline:", "cancelOperation:", "insertTab:",
    // "moveUp:", "moveDown:", ...); true when the delegate handled it.
    virtual bool control_textView_doCommandBySelector(TextField&, const QString&) { return false; }
};

// A one-line text: a read-only label, or an editable field. In a window with
// a system window, editing runs in a native line editor placed over the
// field; without one (tests), typed keys edit the value directly.
class TextField : public Control {
public:
    explicit TextField(Rect frame = {});
    ~TextField() override;
    QString class_name() const override { return QStringLiteral("TextField"); }

    // A label: not editable or selectable, no border or background, the
    // tail truncated; sized to fit its text in the default font, or in
    // `font` (measured once, in the font it shows).
    static std::shared_ptr<TextField> labelWithString(const QString& text);
    static std::shared_ptr<TextField> labelWithString(const QString& text, const Font& font);
    // An editable field with a border.
    static std::shared_ptr<TextField> textFieldWithString(const QString& text);

    bool isEditable() const { return m_editable; }
    void setEditable(bool editable);
    bool isSelectable() const { return m_selectable; }
    void setSelectable(bool selectable) { m_selectable = selectable; }
    bool isBordered() const { return m_bordered; }
    void setBordered(bool bordered);
    bool drawsBackground() const { return m_draws_background; }
    void setDrawsBackground(bool draws);
    // Shows dots instead of the characters.
    bool isSecure() const { return m_secure; }
    void setSecure(bool secure);
    QString placeholderString() const { return m_placeholder; }
    void setPlaceholderString(const QString& text);
    LineBreakMode lineBreakMode() const { return m_line_break; }
    void setLineBreakMode(LineBreakMode mode);
    // Default: the label colour.
    Color textColor() const { return m_text_color; }
    void setTextColor(const Color& color);
    Color backgroundColor() const { return m_background; }
    void setBackgroundColor(const Color& color);
    // The width past which a label wraps when its line break mode wraps,
    // padding included, so that a label given that width shows all its
    // text (0: no preference).
    double preferredMaxLayoutWidth() const { return m_preferred_max_width; }
    void setPreferredMaxLayoutWidth(double width);

    TextFieldDelegate* delegate() const { return m_delegate.lock().get(); }
    void setDelegate(const std::shared_ptr<TextFieldDelegate>& delegate) { m_delegate = delegate; }

    void setStringValue(const QString& value) override;
    Size intrinsicContentSize() const override;

    bool acceptsFirstResponder() const override;
    bool canBecomeKeyView() const override { return acceptsFirstResponder(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isEditing() const { return m_editing; }

    // Editing by keys (without a native editor) and the commands that reach
    // the delegate: Return sends the action, Escape cancels, Tab moves on.
    void keyDown(const Event& e) override;
    void drawRect(GraphicsContext& context, const Rect& dirty) override;
    void viewDidMoveToWindow() override;

    // Runs a key command: the delegate first, then the field's own handling.
    // True when someone handled it.
    bool doCommandBySelector(const QString& selector);
    // Called by the native editor when the user typed.
    void nativeTextChanged(const QString& text);

    struct Native;

private:
    void beginEditingIfNeeded();
    void endEditing();
    // Creates, updates or hides the native editor. A hidden field gets its
    // editor only once it shows and is drawn or takes the focus: a window's
    // hidden fields (a search field) may never be used, and an editor made
    // early costs a widget and the font engines of Qt's default font as well
    // as the field's.
    void updateNative();

    bool m_editable = true;
    bool m_selectable = true;
    bool m_bordered = true;
    bool m_draws_background = true;
    bool m_secure = false;
    bool m_editing = false;
    QString m_placeholder;
    LineBreakMode m_line_break = LineBreakMode::Clipping;
    Color m_text_color = Color::system(SystemColor::Label);
    Color m_background = Color::system(SystemColor::TextBackground);
    double m_preferred_max_width = 0;
    std::weak_ptr<TextFieldDelegate> m_delegate;
    std::unique_ptr<Native> m_native;
};

} // namespace plat
