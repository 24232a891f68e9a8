/*
 * Holds the action, value, font and enabled state that concrete controls build on, and hands
 * actions to the application for delivery. String and number are kept in step: changing either
 * rewrites the other before stringValueDidChange runs, so an override can read both.
 */
#include "Platform/UI/Control.h"

#include "Platform/UI/Application.h"

#include <QLocale>

namespace plat {

Control::Control(Rect frame) : View(frame) {}

bool Control::sendAction(const QString& action, Responder* target) {
    // A stored action was normalized by setAction, so only an explicit one is normalized here.
    const QString name = action.isEmpty() ? m_action : normalized_action(action);
    if (name.isEmpty())
        return false;
    return Application::shared().sendAction(name, target ? target : this->target(), this);
}

void Control::setEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    setNeedsDisplay(true);
}

void Control::setStringValue(const QString& value) {
    if (value == m_string)
        return;
    m_string = value;
    bool ok = false;
    // The text is kept as given while the number ignores outer spaces: " 4.5 " gives 4.5, and
    // "abc" gives 0.
    const double number = value.trimmed().toDouble(&ok);
    m_double = ok ? number : 0;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
    stringValueDidChange();
}

int Control::intValue() const {
    // Truncates towards zero: 2.9 gives 2 and -2.9 gives -2.
    return int(m_double);
}

void Control::setDoubleValue(double value) {
    m_double = value;
    // The shortest text that reads back as the same double, so 0.1 becomes "0.1".
    m_string = QString::number(value, 'g', QLocale::FloatingPointShortest);
    setNeedsDisplay(true);
    stringValueDidChange();
}

Font Control::defaultFont() const {
    switch (m_control_size) {
    case ControlSize::Regular:
        return Font::system(13);
    case ControlSize::Small:
        return Font::system(11);
    case ControlSize::Mini:
        return Font::system(9);
    case ControlSize::Large:
        return Font::system(15);
    }
    return Font::system(13);
}

Font Control::font() const {
    return m_font ? *m_font : defaultFont();
}

void Control::setFont(const Font& font) {
    m_font = font;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void Control::setAlignment(TextAlignment alignment) {
    m_alignment = alignment;
    setNeedsDisplay(true);
}

void Control::setControlSize(ControlSize size) {
    m_control_size = size;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

} // namespace plat
