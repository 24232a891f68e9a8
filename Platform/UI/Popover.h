#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/Responder.h"

#include <memory>

namespace plat {

class Popover;
class View;
class ViewController;
class Window;

enum class RectEdge { MinX, MinY, MaxX, MaxY };

class PopoverDelegate {
public:
    virtual ~PopoverDelegate() = default;
    virtual void popoverWillShow(Popover&) {}
    virtual void popoverDidShow(Popover&) {}
    // Asked before a close the popover did not start itself (an outside
    // click, Escape, performClose).
    virtual bool popoverShouldClose(Popover&) { return true; }
    virtual void popoverWillClose(Popover&) {}
    virtual void popoverDidClose(Popover&) {}
};

// A small window of content shown next to a rectangle of a view, as a child
// of that view's window. A transient popover closes when the user clicks
// outside it; every popover closes on Escape. A shown popover stays alive
// until it closes.
class Popover : public Responder {
public:
    enum class Behavior { ApplicationDefined, Transient, Semitransient };

    Popover();
    ~Popover() override;
    QString class_name() const override { return QStringLiteral("Popover"); }

    std::shared_ptr<ViewController> contentViewController() const { return m_content; }
    void setContentViewController(const std::shared_ptr<ViewController>& controller) {
        m_content = controller;
    }
    // The content's preferredContentSize, else its view's size, unless set.
    Size contentSize() const;
    void setContentSize(Size size) { m_size = size; }
    Behavior behavior() const { return m_behavior; }
    void setBehavior(Behavior behavior) { m_behavior = behavior; }
    bool animates() const { return m_animates; }
    void setAnimates(bool animates) { m_animates = animates; }
    PopoverDelegate* delegate() const { return m_delegate.lock().get(); }
    void setDelegate(const std::shared_ptr<PopoverDelegate>& delegate) { m_delegate = delegate; }

    // Shows the content next to `rect` (in `view`'s coordinates), on the
    // preferred edge when it fits on the screen, else on the opposite one.
    // In flipped (our) coordinates MaxY is below the rectangle.
    void showRelativeToRect(Rect rect, View* view, RectEdge preferred_edge);
    bool isShown() const { return m_window != nullptr; }
    Rect positioningRect() const { return m_anchor; }
    // Closes without asking the delegate.
    void close();
    // Closes unless the delegate refuses.
    void performClose(UserInterfaceItem* sender = nullptr);
    // The popover's window while shown.
    std::shared_ptr<Window> window() const { return m_window; }

private:
    std::shared_ptr<ViewController> m_content;
    Size m_size;
    Behavior m_behavior = Behavior::ApplicationDefined;
    bool m_animates = true;
    std::weak_ptr<PopoverDelegate> m_delegate;
    std::shared_ptr<Window> m_window;
    std::shared_ptr<class WindowDelegate> m_window_delegate;
    std::shared_ptr<Popover> m_self; // alive while shown
    Rect m_anchor;
    bool m_closing = false;
};

} // namespace plat
