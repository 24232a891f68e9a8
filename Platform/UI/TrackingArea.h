#pragma once

#include "Platform/Foundation/Geometry.h"

#include <any>
#include <cstdint>
#include <memory>

namespace plat {

class Responder;

// A rectangle of a view that reports the pointer entering, leaving or moving
// inside it to its owner.
class TrackingArea {
public:
    enum Option : std::uint32_t {
        MouseEnteredAndExited = 0x01,
        MouseMoved = 0x02,
        CursorUpdate = 0x04,
        ActiveWhenFirstResponder = 0x10,
        ActiveInKeyWindow = 0x20,
        ActiveInActiveApp = 0x40,
        ActiveAlways = 0x80,
        AssumeInside = 0x100,
        InVisibleRect = 0x200,
        EnabledDuringMouseDrag = 0x400,
    };
    using Options = std::uint32_t;

    // `rect` is in the view's coordinates (ignored with InVisibleRect, which
    // follows the view's visible rectangle). The owner is held weakly.
    TrackingArea(Rect rect, Options options, const std::shared_ptr<Responder>& owner, std::any user_info = {})
        : m_rect(rect), m_options(options), m_owner(owner), m_user_info(std::move(user_info)) {}

    Rect rect() const { return m_rect; }
    Options options() const { return m_options; }
    std::shared_ptr<Responder> owner() const { return m_owner.lock(); }
    const std::any& userInfo() const { return m_user_info; }

    // Whether the pointer was inside at the last pointer event (set by the window).
    bool pointerInside() const { return m_inside; }
    void setPointerInside(bool inside) { m_inside = inside; }

private:
    Rect m_rect;
    Options m_options;
    std::weak_ptr<Responder> m_owner;
    std::any m_user_info;
    bool m_inside = false;
};

} // namespace plat
