#pragma once

#include "Platform/Foundation/Geometry.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace plat {

class Window;
class TrackingArea;

enum class EventType {
    LeftMouseDown,
    LeftMouseUp,
    LeftMouseDragged,
    RightMouseDown,
    RightMouseUp,
    RightMouseDragged,
    MouseMoved,
    MouseEntered,
    MouseExited,
    ScrollWheel,
    KeyDown,
    KeyUp,
    FlagsChanged,
    Swipe,
    CursorUpdate,
};

// Bits for event-type masks (local monitors): 1 << EventType.
using EventMask = std::uint64_t;
constexpr EventMask event_mask(EventType t) {
    return EventMask(1) << static_cast<int>(t);
}
inline constexpr EventMask AnyEventMask = ~EventMask(0);

// Modifier keys. On Linux the Command flag is the Control key and the Option
// flag is the Alt key (shortcuts written with Command work as Ctrl+key); the
// Control flag is the Super/Meta key. The mapping lives in one table in
// Event.cpp.
enum ModifierFlag : std::uint32_t {
    CapsLock = 1u << 16,
    Shift = 1u << 17,
    Control = 1u << 18,
    Option = 1u << 19,
    Command = 1u << 20,
    NumericPad = 1u << 21,
    Help = 1u << 22,
    Function = 1u << 23, // arrows, Home/End, Page Up/Down, F-keys, forward delete
    DeviceIndependentFlagsMask = 0xffff0000u,
};
using ModifierFlags = std::uint32_t;

// Phases of a scroll gesture; None for wheels that report no phases.
enum class EventPhase { None, Began, Stationary, Changed, Ended, Cancelled, MayBegin };

// Key codes of the physical keys the program tests for (US layout positions).
namespace KeyCode {
inline constexpr int A = 0;
inline constexpr int S = 1;
inline constexpr int D = 2;
inline constexpr int F = 3;
inline constexpr int H = 4;
inline constexpr int G = 5;
inline constexpr int Z = 6;
inline constexpr int X = 7;
inline constexpr int C = 8;
inline constexpr int V = 9;
inline constexpr int B = 11;
inline constexpr int Q = 12;
inline constexpr int W = 13;
inline constexpr int E = 14;
inline constexpr int R = 15;
inline constexpr int Y = 16;
inline constexpr int T = 17;
inline constexpr int O = 31;
inline constexpr int U = 32;
inline constexpr int I = 34;
inline constexpr int P = 35;
inline constexpr int Return = 36;
inline constexpr int L = 37;
inline constexpr int J = 38;
inline constexpr int K = 40;
inline constexpr int N = 45;
inline constexpr int M = 46;
inline constexpr int Tab = 48;
inline constexpr int Space = 49;
inline constexpr int Delete = 51; // backspace
inline constexpr int Escape = 53;
inline constexpr int KeypadEnter = 76;
inline constexpr int Home = 115;
inline constexpr int PageUp = 116;
inline constexpr int ForwardDelete = 117;
inline constexpr int End = 119;
inline constexpr int PageDown = 121;
inline constexpr int LeftArrow = 123;
inline constexpr int RightArrow = 124;
inline constexpr int DownArrow = 125;
inline constexpr int UpArrow = 126;
inline constexpr int Unknown = 0xffff;
} // namespace KeyCode

// Characters that special keys report (private-use code points, as text
// views and key bindings expect them).
namespace FunctionKey {
inline constexpr char16_t UpArrow = 0xF700;
inline constexpr char16_t DownArrow = 0xF701;
inline constexpr char16_t LeftArrow = 0xF702;
inline constexpr char16_t RightArrow = 0xF703;
inline constexpr char16_t F1 = 0xF704;
inline constexpr char16_t ForwardDelete = 0xF728;
inline constexpr char16_t Home = 0xF729;
inline constexpr char16_t End = 0xF72B;
inline constexpr char16_t PageUp = 0xF72C;
inline constexpr char16_t PageDown = 0xF72D;
} // namespace FunctionKey

// One input event, a value. Locations are in the window's content
// coordinates: origin at the top left of the content area, y downwards.
class Event {
public:
    Event() = default;

    // Factories, used by the Qt bridge and by tests that drive windows.
    static Event mouseEvent(EventType type, Point location_in_window, ModifierFlags flags = 0,
                            int click_count = 1, Window* window = nullptr);
    // key_code is one of KeyCode; characters may be empty for pure modifier changes.
    static Event keyEvent(EventType type, int key_code, const QString& characters, ModifierFlags flags = 0,
                          const QString& characters_ignoring_modifiers = {}, bool is_repeat = false,
                          Window* window = nullptr);
    static Event scrollEvent(Point location_in_window, double delta_x, double delta_y, bool precise,
                             EventPhase phase = EventPhase::None,
                             EventPhase momentum_phase = EventPhase::None, ModifierFlags flags = 0,
                             Window* window = nullptr);
    // The event for a key given by the Qt key number and modifiers (the
    // translation table of the bridge), so tests and Qt share one mapping.
    static Event keyEventForQtKey(EventType type, int qt_key, std::uint32_t qt_modifiers, const QString& text,
                                  bool is_repeat = false, Window* window = nullptr);

    EventType type() const { return m_type; }
    Point locationInWindow() const { return m_location; }
    ModifierFlags modifierFlags() const { return m_flags; }
    double timestamp() const { return m_timestamp; }
    Window* window() const { return m_window; }
    int windowNumber() const;
    std::int64_t eventNumber() const { return m_event_number; }

    int clickCount() const { return m_click_count; }
    double pressure() const { return m_pressure; }

    QString characters() const { return m_characters; }
    QString charactersIgnoringModifiers() const { return m_characters_ignoring; }
    int keyCode() const { return m_key_code; }
    bool isARepeat() const { return m_repeat; }

    // Wheel deltas: deltaX/Y in lines (positive y: content moves down, the
    // wheel turned away from the user); scrollingDeltaX/Y in points for
    // precise devices (touchpads), otherwise the same as deltaX/Y.
    double deltaX() const { return m_delta_x; }
    double deltaY() const { return m_delta_y; }
    double scrollingDeltaX() const { return m_scrolling_delta_x; }
    double scrollingDeltaY() const { return m_scrolling_delta_y; }
    bool hasPreciseScrollingDeltas() const { return m_precise; }
    EventPhase phase() const { return m_phase; }
    EventPhase momentumPhase() const { return m_momentum_phase; }
    bool isDirectionInvertedFromDevice() const { return m_inverted; }

    // The tracking area of an entered or exited event, and its user data.
    TrackingArea* trackingArea() const { return m_tracking_area; }

    // Builders for the fields the factories leave at their defaults.
    Event& setTimestamp(double t) {
        m_timestamp = t;
        return *this;
    }
    Event& setWindow(Window* w) {
        m_window = w;
        return *this;
    }
    Event& setLocationInWindow(Point p) {
        m_location = p;
        return *this;
    }
    Event& setPressure(double p) {
        m_pressure = p;
        return *this;
    }
    Event& setDirectionInvertedFromDevice(bool inverted) {
        m_inverted = inverted;
        return *this;
    }
    Event& setDeltaX(double dx) {
        m_delta_x = dx;
        return *this;
    }
    Event& setTrackingArea(TrackingArea* area) {
        m_tracking_area = area;
        return *this;
    }
    Event& setType(EventType t) {
        m_type = t;
        return *this;
    }

private:
    EventType m_type = EventType::MouseMoved;
    Point m_location;
    ModifierFlags m_flags = 0;
    double m_timestamp = 0;
    Window* m_window = nullptr;
    std::int64_t m_event_number = 0;
    int m_click_count = 0;
    double m_pressure = 0;
    QString m_characters;
    QString m_characters_ignoring;
    int m_key_code = KeyCode::Unknown;
    bool m_repeat = false;
    double m_delta_x = 0;
    double m_delta_y = 0;
    double m_scrolling_delta_x = 0;
    double m_scrolling_delta_y = 0;
    bool m_precise = false;
    EventPhase m_phase = EventPhase::None;
    EventPhase m_momentum_phase = EventPhase::None;
    bool m_inverted = false;
    TrackingArea* m_tracking_area = nullptr;
};

// Translates Qt keyboard modifiers (Qt::KeyboardModifiers bits) by the table
// in Event.cpp, and back.
ModifierFlags modifier_flags_from_qt(std::uint32_t qt_modifiers);
std::uint32_t qt_modifiers_from_flags(ModifierFlags flags);

bool is_mouse_down(EventType t);
bool is_mouse_up(EventType t);

} // namespace plat
