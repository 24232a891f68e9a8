/*
 * Passes events along a chain of responders and runs actions registered by name. By default an
 * event handler just forwards to the next responder, so an event travels until an override keeps
 * it or the chain ends. Actions sit in a map on each responder, and tryToPerform walks the same
 * chain to find one that has the action.
 */
#include "Platform/UI/Responder.h"

#include "Platform/UI/Event.h"
#include "Platform/UI/Menu.h"

namespace plat {

Responder::Responder() = default;
Responder::~Responder() = default;

Responder* Responder::nextResponder() const {
    if (m_has_explicit_next) {
        // The explicit next responder is held weakly; once it is gone the default one takes over
        // again.
        if (auto next = m_next.lock())
            return next.get();
    }
    return defaultNextResponder();
}

void Responder::setNextResponder(const std::shared_ptr<Responder>& next) {
    m_next = next;
    // Passing null restores the default next responder rather than ending the chain.
    m_has_explicit_next = next != nullptr;
}

#define PLAT_PASS_ON(method)                                                                                 \
    void Responder::method(const Event& e) {                                                                 \
        if (Responder* next = nextResponder())                                                               \
            next->method(e);                                                                                 \
    }

PLAT_PASS_ON(mouseDown)
PLAT_PASS_ON(mouseDragged)
PLAT_PASS_ON(mouseUp)
PLAT_PASS_ON(rightMouseDown)
PLAT_PASS_ON(rightMouseDragged)
PLAT_PASS_ON(rightMouseUp)
PLAT_PASS_ON(mouseMoved)
PLAT_PASS_ON(mouseEntered)
PLAT_PASS_ON(mouseExited)
PLAT_PASS_ON(scrollWheel)
PLAT_PASS_ON(keyDown)
PLAT_PASS_ON(keyUp)
PLAT_PASS_ON(flagsChanged)
PLAT_PASS_ON(swipeWithEvent)
PLAT_PASS_ON(cursorUpdate)

#undef PLAT_PASS_ON

bool Responder::performKeyEquivalent(const Event&) {
    return false;
}

void Responder::add_action(const QString& name, ActionHandler handler) {
    // Adding, removing and lookup must all normalize the name the same way, or handlers would not
    // be found. Adding a name again replaces its handler.
    m_actions[normalized_action(name)] = std::move(handler);
}

void Responder::remove_action(const QString& name) {
    m_actions.erase(normalized_action(name));
}

bool Responder::respondsToAction(const QString& action) const {
    return m_actions.count(normalized_action(action)) != 0;
}

bool Responder::performAction(const QString& action, UserInterfaceItem* sender) {
    auto it = m_actions.find(normalized_action(action));
    if (it == m_actions.end())
        return false;
    // A copy: the handler may remove or replace itself while it runs.
    ActionHandler handler = it->second;
    handler(sender);
    return true;
}

bool Responder::tryToPerform(const QString& action, UserInterfaceItem* sender) {
    for (Responder* r = this; r; r = r->nextResponder()) {
        // The first responder that has the action settles it; those further along are not asked.
        if (r->respondsToAction(action))
            return r->performAction(action, sender);
    }
    return false;
}

// Defers to the general check, which accepts every item unless overridden.
bool Responder::validateMenuItem(MenuItem& item) {
    return validateUserInterfaceItem(item);
}

bool Responder::validateUserInterfaceItem(UserInterfaceItem&) {
    return true;
}

} // namespace plat
