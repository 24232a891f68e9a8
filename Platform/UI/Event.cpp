/*
 * Builds Event values for mouse, key and scroll input and translates Qt key and modifier numbers
 * into the library's own. A Qt key passes through keyEventForQtKey, which settles its code, flags
 * and both character strings from two constant tables and hands them to keyEvent. The mouse, key
 * and scroll factories stamp each event with the monotonic clock and the next number from a
 * process-wide counter, the one piece of state kept between calls.
 */
#include "Platform/UI/Event.h"

#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Window.h"

#include <Qt>

#include <atomic>

namespace plat {

namespace {

// Numbering starts at 1, so 0 is left to events no factory has numbered. The counter is atomic, so
// calls from several threads still get distinct numbers.
std::int64_t next_event_number() {
    static std::atomic<std::int64_t> counter{0};
    return ++counter;
}

// Monotonic seconds measure the time between events; they do not tell the time of day.
double now_seconds() {
    return std::chrono::duration<double>(Clock::current().monotonic()).count();
}

// The one translation table from Qt keys to key codes and the characters a
// special key reports. Letters, digits and punctuation keep their text.
struct KeyEntry {
    int qt_key;
    int key_code;
    char16_t character; // 0: use the key's own text
    bool function_key;
};

// Each Qt key has one row, so the order of rows does not matter. Tab and Backtab share a key code
// and differ by character; letters carry 0 because their text depends on the modifiers.
constexpr KeyEntry kKeyTable[] = {
    {Qt::Key_Return, KeyCode::Return, u'\r', false},
    {Qt::Key_Enter, KeyCode::KeypadEnter, 0x0003, false},
    {Qt::Key_Tab, KeyCode::Tab, u'\t', false},
    {Qt::Key_Backtab, KeyCode::Tab, 0x0019, false},
    {Qt::Key_Space, KeyCode::Space, u' ', false},
    {Qt::Key_Backspace, KeyCode::Delete, 0x007f, false},
    {Qt::Key_Escape, KeyCode::Escape, 0x001b, false},
    {Qt::Key_Delete, KeyCode::ForwardDelete, FunctionKey::ForwardDelete, true},
    {Qt::Key_Home, KeyCode::Home, FunctionKey::Home, true},
    {Qt::Key_End, KeyCode::End, FunctionKey::End, true},
    {Qt::Key_PageUp, KeyCode::PageUp, FunctionKey::PageUp, true},
    {Qt::Key_PageDown, KeyCode::PageDown, FunctionKey::PageDown, true},
    {Qt::Key_Left, KeyCode::LeftArrow, FunctionKey::LeftArrow, true},
    {Qt::Key_Right, KeyCode::RightArrow, FunctionKey::RightArrow, true},
    {Qt::Key_Down, KeyCode::DownArrow, FunctionKey::DownArrow, true},
    {Qt::Key_Up, KeyCode::UpArrow, FunctionKey::UpArrow, true},
    {Qt::Key_A, KeyCode::A, 0, false},
    {Qt::Key_B, KeyCode::B, 0, false},
    {Qt::Key_C, KeyCode::C, 0, false},
    {Qt::Key_D, KeyCode::D, 0, false},
    {Qt::Key_E, KeyCode::E, 0, false},
    {Qt::Key_F, KeyCode::F, 0, false},
    {Qt::Key_G, KeyCode::G, 0, false},
    {Qt::Key_H, KeyCode::H, 0, false},
    {Qt::Key_I, KeyCode::I, 0, false},
    {Qt::Key_J, KeyCode::J, 0, false},
    {Qt::Key_K, KeyCode::K, 0, false},
    {Qt::Key_L, KeyCode::L, 0, false},
    {Qt::Key_M, KeyCode::M, 0, false},
    {Qt::Key_N, KeyCode::N, 0, false},
    {Qt::Key_O, KeyCode::O, 0, false},
    {Qt::Key_P, KeyCode::P, 0, false},
    {Qt::Key_Q, KeyCode::Q, 0, false},
    {Qt::Key_R, KeyCode::R, 0, false},
    {Qt::Key_S, KeyCode::S, 0, false},
    {Qt::Key_T, KeyCode::T, 0, false},
    {Qt::Key_U, KeyCode::U, 0, false},
    {Qt::Key_V, KeyCode::V, 0, false},
    {Qt::Key_W, KeyCode::W, 0, false},
    {Qt::Key_X, KeyCode::X, 0, false},
    {Qt::Key_Y, KeyCode::Y, 0, false},
    {Qt::Key_Z, KeyCode::Z, 0, false},
};

// Modifier mapping, Linux keyboard → flags.
struct ModifierEntry {
    std::uint32_t qt_modifier;
    ModifierFlags flag;
};
// The rows pair bits one to one, so both directions can share the table. CapsLock, Help and
// Function have no row and do not survive a trip to Qt and back.
constexpr ModifierEntry kModifierTable[] = {
    {Qt::ShiftModifier, Shift},  {Qt::ControlModifier, Command},   {Qt::AltModifier, Option},
    {Qt::MetaModifier, Control}, {Qt::KeypadModifier, NumericPad},
};

const KeyEntry* find_key(int qt_key) {
    for (const auto& e : kKeyTable)
        if (e.qt_key == qt_key)
            return &e;
    return nullptr;
}

} // namespace

// Bits without a row are dropped. Ctrl+Shift, for example, gives Command | Shift, which is
// 0x120000.
ModifierFlags modifier_flags_from_qt(std::uint32_t qt_modifiers) {
    ModifierFlags flags = 0;
    for (const auto& m : kModifierTable)
        if (qt_modifiers & m.qt_modifier)
            flags |= m.flag;
    return flags;
}

std::uint32_t qt_modifiers_from_flags(ModifierFlags flags) {
    std::uint32_t qt = 0;
    for (const auto& m : kModifierTable)
        if (flags & m.flag)
            qt |= m.qt_modifier;
    return qt;
}

Event Event::mouseEvent(EventType type, Point location, ModifierFlags flags, int click_count,
                        Window* window) {
    Event e;
    e.m_type = type;
    e.m_location = location;
    e.m_flags = flags;
    e.m_click_count = click_count;
    e.m_window = window;
    // A press of either button and a left drag report full pressure; other types, right drags
    // included, report 0 until setPressure changes it.
    e.m_pressure = is_mouse_down(type) || type == EventType::LeftMouseDragged ? 1.0 : 0.0;
    e.m_timestamp = now_seconds();
    e.m_event_number = next_event_number();
    return e;
}

Event Event::keyEvent(EventType type, int key_code, const QString& characters, ModifierFlags flags,
                      const QString& characters_ignoring_modifiers, bool is_repeat, Window* window) {
    Event e;
    e.m_type = type;
    e.m_key_code = key_code;
    e.m_characters = characters;
    // The test is for null, not empty: leaving the argument out falls back to characters, while an
    // empty but non-null string is kept as given.
    e.m_characters_ignoring =
        characters_ignoring_modifiers.isNull() ? characters : characters_ignoring_modifiers;
    e.m_flags = flags;
    e.m_repeat = is_repeat;
    e.m_window = window;
    e.m_timestamp = now_seconds();
    e.m_event_number = next_event_number();
    return e;
}

Event Event::scrollEvent(Point location, double delta_x, double delta_y, bool precise, EventPhase phase,
                         EventPhase momentum_phase, ModifierFlags flags, Window* window) {
    Event e;
    e.m_type = EventType::ScrollWheel;
    e.m_location = location;
    e.m_flags = flags;
    e.m_precise = precise;
    // The caller's deltas are stored unscaled. For a precise delta_y of 25, scrollingDeltaY stays
    // 25 and deltaY becomes 2.5; for a plain wheel both hold the same value.
    e.m_scrolling_delta_x = delta_x;
    e.m_scrolling_delta_y = delta_y;
    // Line deltas: a precise device reports points; about ten points make a line.
    e.m_delta_x = precise ? delta_x / 10.0 : delta_x;
    e.m_delta_y = precise ? delta_y / 10.0 : delta_y;
    e.m_phase = phase;
    e.m_momentum_phase = momentum_phase;
    e.m_window = window;
    e.m_timestamp = now_seconds();
    e.m_event_number = next_event_number();
    return e;
}

// Tries the table first, then F-keys, then printable ASCII. The order matters for letters, whose
// Qt numbers also lie in the ASCII range. A key matching none of these keeps Unknown as its code
// and Qt's text unchanged.
Event Event::keyEventForQtKey(EventType type, int qt_key, std::uint32_t qt_modifiers, const QString& text,
                              bool is_repeat, Window* window) {
    ModifierFlags flags = modifier_flags_from_qt(qt_modifiers);
    int code = KeyCode::Unknown;
    QString chars = text;
    QString ignoring = text;
    if (const KeyEntry* entry = find_key(qt_key)) {
        code = entry->key_code;
        if (entry->function_key)
            flags |= Function;
        // A fixed character replaces whatever text Qt supplied, so Backspace reports 0x7f in both
        // strings under any modifiers.
        if (entry->character) {
            chars = QString(QChar(entry->character));
            ignoring = chars;
        } else if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) {
            // With Ctrl held Qt reports a control character; the key's own
            // letter is what shortcuts and key bindings compare against.
            const QChar letter(char16_t(u'a' + (qt_key - Qt::Key_A)));
            // Shift alone decides the case here: Ctrl+C gives "c" and Ctrl+Shift+C gives "C".
            ignoring = (flags & Shift) ? letter.toUpper() : letter;
            // Only missing or control text is replaced. Text the layout really typed, such as an
            // accented letter, stays in characters while the plain letter goes into the other
            // string.
            if (chars.isEmpty() || chars.at(0).category() == QChar::Other_Control)
                chars = ignoring;
        }
    } else if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F35) {
        flags |= Function;
        // Relies on F-key numbers being consecutive on both sides: F5 becomes 0xF704 + 4 = 0xF708.
        // The key code stays Unknown, so the character is what identifies these keys.
        chars = QString(QChar(char16_t(FunctionKey::F1 + (qt_key - Qt::Key_F1))));
        ignoring = chars;
    } else if (qt_key > Qt::Key_Space && qt_key <= Qt::Key_AsciiTilde) {
        // Digits and punctuation, whose key codes are their characters. With
        // Ctrl held the X keyboard types control characters for some of them
        // (Ctrl+2 a NUL, Ctrl+3 to Ctrl+7 Escape to 0x1F, Ctrl+/ 0x1F); the
        // key's own character is what shortcuts compare against.
        if (chars.isEmpty() || chars.at(0).category() == QChar::Other_Control) {
            chars = QString(QChar(char16_t(qt_key)));
            ignoring = chars;
        }
    }
    return keyEvent(type, code, chars, flags, ignoring, is_repeat, window);
}

// 0 stands for an event without a window. The event holds a plain pointer, so the window must
// still exist when this is called.
int Event::windowNumber() const {
    return m_window ? m_window->windowNumber() : 0;
}

bool is_mouse_down(EventType t) {
    return t == EventType::LeftMouseDown || t == EventType::RightMouseDown;
}
bool is_mouse_up(EventType t) {
    return t == EventType::LeftMouseUp || t == EventType::RightMouseUp;
}

} // namespace plat
