#pragma once

#include "Platform/Foundation/Value.h"
#include "Platform/UI/UserInterfaceItem.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace plat {

class Event;
class MenuItem;

using ActionHandler = std::function<void(UserInterfaceItem* sender)>;

// The base of views, view controllers and windows: event handlers that pass
// an event on to the next responder unless overridden, first-responder
// status, and actions by name with their validation. Responders are objects
// that values (notification senders) can hold.
class Responder : public Object, public std::enable_shared_from_this<Responder> {
public:
    Responder();
    ~Responder() override;
    QString class_name() const override { return QStringLiteral("Responder"); }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // The next responder: the one set with setNextResponder() while it lives,
    // otherwise the default of the subclass (a view's controller or
    // superview, a controller's view's superview, none for a window).
    Responder* nextResponder() const;
    // Held weakly; nullptr restores the default.
    void setNextResponder(const std::shared_ptr<Responder>& next);

    virtual bool acceptsFirstResponder() const { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

    // Mouse, key and scroll events. The defaults pass the event on.
    virtual void mouseDown(const Event& e);
    virtual void mouseDragged(const Event& e);
    virtual void mouseUp(const Event& e);
    virtual void rightMouseDown(const Event& e);
    virtual void rightMouseDragged(const Event& e);
    virtual void rightMouseUp(const Event& e);
    virtual void mouseMoved(const Event& e);
    virtual void mouseEntered(const Event& e);
    virtual void mouseExited(const Event& e);
    virtual void scrollWheel(const Event& e);
    virtual void keyDown(const Event& e);
    virtual void keyUp(const Event& e);
    virtual void flagsChanged(const Event& e);
    virtual void swipeWithEvent(const Event& e);
    virtual void cursorUpdate(const Event& e);
    // Answers true when the event was handled as a key equivalent.
    virtual bool performKeyEquivalent(const Event& e);

    // Actions. add_action registers a handler under a name (see
    // normalized_action); respondsToAction and performAction can be
    // overridden to forward actions elsewhere.
    void add_action(const QString& name, ActionHandler handler);
    void remove_action(const QString& name);
    virtual bool respondsToAction(const QString& action) const;
    // Runs the handler; false when there is none.
    virtual bool performAction(const QString& action, UserInterfaceItem* sender);
    // Walks this responder and its next responders; performs the action on
    // the first that responds. False when none does.
    bool tryToPerform(const QString& action, UserInterfaceItem* sender);

    // Validation of a menu item or control that would send an action here.
    // The default of validateMenuItem asks validateUserInterfaceItem, whose
    // default enables the item. Overrides may change the item (title, state,
    // hidden) as well as answering whether it is enabled.
    virtual bool validateMenuItem(MenuItem& item);
    virtual bool validateUserInterfaceItem(UserInterfaceItem& item);

protected:
    virtual Responder* defaultNextResponder() const { return nullptr; }

private:
    std::weak_ptr<Responder> m_next;
    bool m_has_explicit_next = false;
    std::map<QString, ActionHandler> m_actions;
};

} // namespace plat
