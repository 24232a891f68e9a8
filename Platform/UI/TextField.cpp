/*
 * Draws a label or field and, while it is editable and in a window, hands typing to a native line
 * editor laid over it. Text from that editor and keys that reach keyDown both end in
 * nativeTextChanged, which stores the value through setStringValue and tells the delegate;
 * setStringValue in turn pushes a value set by code into the editor. updateNative keeps the editor
 * in step with the window, editability, placeholder and secrecy. m_editing pairs the begin and end
 * notices to the delegate.
 */
#include "Platform/UI/TextField.h"

#include "Platform/Text/QtConversions.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/NativeWidgets.h"

#include <QPointer>

#include <algorithm>

namespace plat {

namespace {

// Room around the text: a label's and a bordered field's.
constexpr double kLabelPadding = 2;
constexpr double kFieldPaddingX = 4;
constexpr double kFieldPaddingY = 3;

} // namespace

// The editor is a child of the window's canvas, so Qt may delete it before the field goes.
// QPointer turns null then, which is why the code tests it before use.
struct TextField::Native {
    QPointer<FieldEditor> editor;
    Window* window = nullptr; // the window whose canvas holds the editor
};

TextField::TextField(Rect frame) : Control(frame), m_native(std::make_unique<Native>()) {}

TextField::~TextField() {
    if (m_native->editor)
        delete m_native->editor.data();
}

std::shared_ptr<TextField> TextField::labelWithString(const QString& text) {
    return labelWithString(text, Font());
}

std::shared_ptr<TextField> TextField::labelWithString(const QString& text, const Font& font) {
    auto label = std::make_shared<TextField>();
    if (!font.is_null())
        label->setFont(font);
    label->setEditable(false);
    label->setSelectable(false);
    label->setBordered(false);
    label->setDrawsBackground(false);
    label->setLineBreakMode(LineBreakMode::TruncatingTail);
    label->setStringValue(text);
    // Measured last, because the size depends on the font, border, editability and text set above;
    // while editable, the field would report no width of its own.
    label->setFrameSize(label->intrinsicContentSize());
    return label;
}

std::shared_ptr<TextField> TextField::textFieldWithString(const QString& text) {
    auto field = std::make_shared<TextField>();
    field->setStringValue(text);
    const Size size = field->intrinsicContentSize();
    // An editable field reports ViewNoIntrinsicMetric as its width, so the height alone is taken
    // from the measurement and the width is a fixed start value.
    field->setFrameSize({96, size.height});
    return field;
}

void TextField::setEditable(bool editable) {
    m_editable = editable;
    // Turning editing off in the middle of an edit closes it, so the delegate hears the end;
    // updateNative then hides the editor but keeps it for later.
    if (!editable)
        endEditing();
    updateNative();
    setNeedsDisplay(true);
}

void TextField::setBordered(bool bordered) {
    m_bordered = bordered;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void TextField::setDrawsBackground(bool draws) {
    m_draws_background = draws;
    setNeedsDisplay(true);
}

void TextField::setSecure(bool secure) {
    m_secure = secure;
    updateNative();
    setNeedsDisplay(true);
}

void TextField::setPlaceholderString(const QString& text) {
    m_placeholder = text;
    updateNative();
    setNeedsDisplay(true);
}

void TextField::setLineBreakMode(LineBreakMode mode) {
    m_line_break = mode;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void TextField::setTextColor(const Color& color) {
    m_text_color = color;
    setNeedsDisplay(true);
}

void TextField::setBackgroundColor(const Color& color) {
    m_background = color;
    setNeedsDisplay(true);
}

void TextField::setPreferredMaxLayoutWidth(double width) {
    m_preferred_max_width = width;
    invalidateIntrinsicContentSize();
}

void TextField::setStringValue(const QString& value) {
    Control::setStringValue(value);
    // When the text came from the editor, the two are already equal and setText is skipped;
    // setting it again would move the user's cursor to the end.
    if (m_native->editor && m_native->editor->text() != value)
        m_native->editor->setText(value);
}

Size TextField::intrinsicContentSize() const {
    // Wrapping needs both the mode and a width; otherwise 0 is passed as the width. For a bordered
    // field with a preferred width of 200, the text is measured at 200 - 2 * 4 = 192.
    const bool wraps = m_line_break == LineBreakMode::WordWrapping && m_preferred_max_width > 0;
    // The text wraps where drawRect wraps it: inside the padding. Measured
    // at the whole width it could need a line more than it gets.
    const double padding = 2 * (m_bordered ? kFieldPaddingX : kLabelPadding);
    const Size text = string_size(stringValue().isEmpty() ? m_placeholder : stringValue(), font(),
                                  wraps ? std::max(1.0, m_preferred_max_width - padding) : 0);
    // Rounded up so that a fraction does not cut the text: a text 17.2 high gives 18 + 2 * 3 = 24
    // in a field and 18 in a label.
    if (m_bordered || m_editable)
        return {m_editable ? ViewNoIntrinsicMetric : std::ceil(text.width) + 2 * kFieldPaddingX,
                std::ceil(text.height) + 2 * kFieldPaddingY};
    return {std::ceil(text.width) + 2 * kLabelPadding, std::ceil(text.height)};
}

bool TextField::acceptsFirstResponder() const {
    return m_editable && isEnabled() && !refusesFirstResponder() && !isHiddenOrHasHiddenAncestor();
}

bool TextField::becomeFirstResponder() {
    // Shown and focused before its first paint (a search bar opening).
    if (!m_native->editor)
        updateNative();
    beginEditingIfNeeded();
    if (m_native->editor)
        m_native->editor->setFocus(Qt::OtherFocusReason);
    return true;
}

bool TextField::resignFirstResponder() {
    endEditing();
    // If the editor has the focus, it goes back to the canvas, so that later keys no longer land
    // in this editor. Focus that has already moved elsewhere is left there.
    if (m_native->editor && m_native->editor->hasFocus())
        if (QWidget* canvas = m_native->editor->parentWidget())
            canvas->setFocus(Qt::OtherFocusReason);
    return true;
}

void TextField::beginEditingIfNeeded() {
    if (m_editing || !m_editable)
        return;
    m_editing = true;
    if (auto* d = delegate())
        d->controlTextDidBeginEditing(*this);
}

void TextField::endEditing() {
    if (!m_editing)
        return;
    m_editing = false;
    if (auto* d = delegate())
        d->controlTextDidEndEditing(*this);
}

// Typing passes through here from the editor and from keyDown. The value is stored before the
// delegate is told, so the delegate reads the new text from the field.
void TextField::nativeTextChanged(const QString& text) {
    beginEditingIfNeeded();
    setStringValue(text);
    if (auto* d = delegate())
        d->controlTextDidChange(*this);
}

bool TextField::doCommandBySelector(const QString& selector) {
    // The delegate or the action may drop the last outside reference to the field; this one keeps
    // it alive until the command is done.
    auto keep = shared();
    if (auto* d = delegate(); d && d->control_textView_doCommandBySelector(*this, selector))
        return true;
    const QString command = normalized_action(selector);
    if (command == QLatin1String("insertNewline")) {
        // The edit ends before the action is sent, so the action's receiver sees isEditing()
        // false. The next typed character begins a new edit.
        endEditing();
        sendAction();
        return true;
    }
    if (command == QLatin1String("insertTab") || command == QLatin1String("insertBacktab")) {
        Window* w = window();
        if (!w)
            return false;
        if (command == QLatin1String("insertTab"))
            w->selectNextKeyView(this);
        else
            w->selectPreviousKeyView(this);
        return true;
    }
    if (command == QLatin1String("cancelOperation")) {
        if (Responder* next = nextResponder())
            return next->tryToPerform(QStringLiteral("cancelOperation"), this);
        return false;
    }
    // Reached from keys the view itself received (a native editor deletes by
    // itself).
    if (command == QLatin1String("deleteBackward")) {
        QString text = stringValue();
        text.chop(1);
        nativeTextChanged(text);
        return true;
    }
    return false;
}

// Serves keys that reach the view itself. Combinations with Command or Control go to the base
// class; a key mapped to a command stops here whatever the command returns, and other printable
// input is appended at the end of the value, as no caret is kept here.
void TextField::keyDown(const Event& e) {
    if (!m_editable || (e.modifierFlags() & (Command | ModifierFlag::Control))) {
        Control::keyDown(e);
        return;
    }
    QString command;
    switch (e.keyCode()) {
    case KeyCode::Return:
    case KeyCode::KeypadEnter:
        command = QStringLiteral("insertNewline:");
        break;
    case KeyCode::Escape:
        command = QStringLiteral("cancelOperation:");
        break;
    case KeyCode::Tab:
        command =
            (e.modifierFlags() & Shift) ? QStringLiteral("insertBacktab:") : QStringLiteral("insertTab:");
        break;
    case KeyCode::Delete:
        command = QStringLiteral("deleteBackward:");
        break;
    case KeyCode::UpArrow:
        command = QStringLiteral("moveUp:");
        break;
    case KeyCode::DownArrow:
        command = QStringLiteral("moveDown:");
        break;
    case KeyCode::LeftArrow:
        command = QStringLiteral("moveLeft:");
        break;
    case KeyCode::RightArrow:
        command = QStringLiteral("moveRight:");
        break;
    default:
        break;
    }
    if (!command.isEmpty()) {
        doCommandBySelector(command);
        return;
    }
    const QString typed = e.characters();
    if (!typed.isEmpty() && typed.at(0).isPrint())
        nativeTextChanged(stringValue() + typed);
}

void TextField::drawRect(GraphicsContext& context, const Rect&) {
    const Rect box = bounds();
    if (m_draws_background) {
        context.setFillColor(m_background);
        context.fillRect(box);
    }
    if (m_bordered) {
        context.setStrokeColor(Color::system(SystemColor::Separator));
        context.setLineWidth(1);
        context.strokeRect(box.inset(0.5, 0.5));
    }
    // A field shown for the first time since it was hidden: its editor joins
    // after this paint and draws the text from the next one.
    if (!m_native->editor)
        updateNative();
    // The native editor draws the text while it exists.
    if (m_native->editor && m_native->editor->isVisible())
        return;
    const double px = m_bordered ? kFieldPaddingX : kLabelPadding;
    const double py = m_bordered ? kFieldPaddingY : 0;
    const Rect text_rect = box.inset(EdgeInsets{py, px, py, px});
    QString shown = stringValue();
    Color color = m_text_color;
    // The empty case is tested first, so a secure field still shows its placeholder in readable
    // form; dots replace a real value, one per UTF-16 unit.
    if (shown.isEmpty()) {
        shown = m_placeholder;
        color = Color::system(SystemColor::TertiaryLabel);
    } else if (m_secure) {
        shown = QString(shown.size(), QChar(0x2022));
    }
    if (!isEnabled())
        color = color.with_alpha(color.alpha() * 0.5);
    context.drawString(shown, text_rect, font(), color, alignment(), m_line_break);
}

void TextField::viewDidMoveToWindow() {
    Control::viewDidMoveToWindow();
    updateNative();
}

void TextField::updateNative() {
    Window* w = window();
    if (!m_editable || !w) {
        if (m_native->editor)
            m_native->editor->hide();
        return;
    }
    // An editor lives in one window's canvas and is not carried over. Deleting it turns the
    // QPointer null, so the block below makes a new one for the new window.
    if (m_native->editor && m_native->window != w)
        delete m_native->editor.data();
    if (!m_native->editor) {
        if (isHiddenOrHasHiddenAncestor())
            return;
        m_native->window = w;
        auto* editor = new FieldEditor(*this, nullptr);
        // The result may be null; the field then works without an editor, drawing its text in
        // drawRect and taking keys in keyDown.
        m_native->editor = static_cast<FieldEditor*>(attach_native_widget(*w, *this, editor));
        if (!m_native->editor)
            return;
    }
    FieldEditor* editor = m_native->editor;
    editor->setText(stringValue());
    editor->setFont(to_qfont(font()));
    editor->setPlaceholderText(m_placeholder);
    editor->setEchoMode(m_secure ? QLineEdit::Password : QLineEdit::Normal);
    editor->setTextMargins(int(kFieldPaddingX) - 2, 0, int(kFieldPaddingX) - 2, 0);
    place_native_widgets(*w);
}

} // namespace plat
