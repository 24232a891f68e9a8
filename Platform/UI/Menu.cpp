/*
 * Builds menus of items, matches key presses against them, pops them up and sends the chosen
 * item's action through the application. A menu shares ownership of its items, while items and
 * submenus point back to their menu with raw pointers, so every insertion, removal and destruction
 * here must keep those pointers in step. Enabled states are recomputed from the responder that
 * would receive the action, both when a menu opens and before a key equivalent fires. A pop-up
 * runs in a fixed order: opening, choosing, closing, then performing the action.
 */
#include "Platform/UI/Menu.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/Responder.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/MenuBridge.h"

#include <algorithm>

namespace plat {

namespace {

// One handler serves all menus. It is created on first use and stays empty until setPopUpHandler
// fills it.
Menu::PopUpHandler& popup_handler() {
    static Menu::PopUpHandler handler;
    return handler;
}

// Masks both sides of the key equivalent comparison, so other modifier bits in an event cannot
// prevent a match.
constexpr ModifierFlags kKeyModifiers = Shift | Control | Option | Command;

// The responder that would receive the item's action, or null.
Responder* receiver_of(const MenuItem& item) {
    if (item.action().isEmpty())
        return nullptr;
    // A target that does not respond to the action gives null; the application's search is not
    // tried in its place.
    if (Responder* target = item.target())
        return target->respondsToAction(item.action()) ? target : nullptr;
    return Application::shared().targetForAction(item.action());
}

// With automatic enabling off, the state set by the caller stands. Separators are skipped and so
// stay disabled.
void validate(MenuItem& item, bool autoenables) {
    if (!autoenables || item.isSeparatorItem())
        return;
    // An item that only opens a submenu has no receiver to ask and would otherwise end up
    // disabled.
    if (item.hasSubmenu() && item.action().isEmpty()) {
        item.setEnabled(true);
        return;
    }
    Responder* receiver = receiver_of(item);
    item.setEnabled(receiver && receiver->validateMenuItem(item));
}

} // namespace

// ---------------------------------------------------------------- MenuItem

MenuItem::MenuItem(const QString& title, const QString& action, const QString& key_equivalent)
    : m_title(title), m_action(normalized_action(action)), m_key(key_equivalent) {}

std::shared_ptr<MenuItem> MenuItem::separatorItem() {
    auto item = std::make_shared<MenuItem>();
    item->m_separator = true;
    item->m_enabled = false;
    return item;
}

Responder* MenuItem::target() const {
    return m_has_target ? m_target.lock().get() : nullptr;
}

void MenuItem::setTarget(const std::shared_ptr<Responder>& target) {
    m_target = target;
    m_has_target = target != nullptr;
}

// The old submenu is released before the new one is linked, so setting the same submenu again
// still leaves its back pointer set. The pointer is null while this item is in no menu.
void MenuItem::setSubmenu(const std::shared_ptr<Menu>& submenu) {
    if (m_submenu)
        m_submenu->m_supermenu = nullptr;
    m_submenu = submenu;
    if (m_submenu)
        m_submenu->m_supermenu = m_menu;
}

// Ignores whether the item is enabled; performKeyEquivalent checks that after validating.
bool MenuItem::matchesKeyEquivalent(const Event& e) const {
    if (m_key.isEmpty() || m_separator || m_hidden)
        return false;
    ModifierFlags required = m_key_modifiers & kKeyModifiers;
    // An upper-case letter as key equivalent means Shift with that letter.
    const bool upper = m_key.size() == 1 && m_key.at(0).isLetter() && m_key.at(0).isUpper();
    if (upper)
        required |= Shift;
    // The modifiers must match exactly. Key "S" with Command needs Shift and Command together, and
    // Command alone fails. The character comparison ignores case because Shift has already been
    // settled here.
    if ((e.modifierFlags() & kKeyModifiers) != required)
        return false;
    return e.charactersIgnoringModifiers().compare(m_key, Qt::CaseInsensitive) == 0;
}

// ---------------------------------------------------------------- Menu

Menu::Menu(const QString& title) : m_title(title) {}

// Items and submenus may be shared and outlive the menu, so their raw pointers to it are cleared.
Menu::~Menu() {
    for (auto& item : m_items) {
        item->m_menu = nullptr;
        if (item->m_submenu)
            item->m_submenu->m_supermenu = nullptr;
    }
}

std::shared_ptr<MenuItem> Menu::itemAtIndex(int index) const {
    if (index < 0 || index >= int(m_items.size()))
        return nullptr;
    return m_items[std::size_t(index)];
}

void Menu::addItem(const std::shared_ptr<MenuItem>& item) {
    insertItem(item, int(m_items.size()));
}

std::shared_ptr<MenuItem> Menu::addItemWithTitle(const QString& title, const QString& action,
                                                 const QString& key_equivalent) {
    auto item = std::make_shared<MenuItem>(title, action, key_equivalent);
    addItem(item);
    return item;
}

void Menu::insertItem(const std::shared_ptr<MenuItem>& item, int index) {
    if (!item)
        return;
    // An item belongs to one menu at a time.
    if (item->m_menu)
        item->m_menu->removeItem(item.get());
    // Clamped after the removal above, which shortens the list if the item was already in this
    // menu. Moving the first of three items to index 3 leaves two items, so the index becomes 2,
    // the end.
    index = std::clamp(index, 0, int(m_items.size()));
    m_items.insert(m_items.begin() + index, item);
    item->m_menu = this;
    if (item->m_submenu)
        item->m_submenu->m_supermenu = this;
}

// An item that is not in this menu gives index -1, which removeItemAtIndex ignores.
void Menu::removeItem(const MenuItem* item) {
    removeItemAtIndex(indexOfItem(item));
}

void Menu::removeItemAtIndex(int index) {
    if (index < 0 || index >= int(m_items.size()))
        return;
    // This copy keeps the item alive after the erase, so its pointers can still be cleared.
    auto item = m_items[std::size_t(index)];
    m_items.erase(m_items.begin() + index);
    item->m_menu = nullptr;
    if (item->m_submenu)
        item->m_submenu->m_supermenu = nullptr;
}

void Menu::removeAllItems() {
    while (!m_items.empty())
        removeItemAtIndex(int(m_items.size()) - 1);
}

int Menu::indexOfItem(const MenuItem* item) const {
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == item)
            return int(i);
    return -1;
}

std::shared_ptr<MenuItem> Menu::itemWithTag(int tag) const {
    for (auto& item : m_items)
        if (item->tag() == tag)
            return item;
    return nullptr;
}

std::shared_ptr<MenuItem> Menu::itemWithTitle(const QString& title) const {
    for (auto& item : m_items)
        if (item->title() == title)
            return item;
    return nullptr;
}

// Validation calls out to responders, which may change the menu, so the loop runs over a copy.
// Submenus are not entered; their items are validated when they open or a key matches.
void Menu::update() {
    for (auto& item : std::vector<std::shared_ptr<MenuItem>>(m_items))
        validate(*item, m_autoenables);
}

// Searches depth first in item order. A hidden item hides its whole submenu from the search, and
// an item with a submenu is not matched by its own key.
bool Menu::performKeyEquivalent(const Event& e) {
    for (auto& item : std::vector<std::shared_ptr<MenuItem>>(m_items)) {
        if (item->isHidden())
            continue;
        if (auto sub = item->submenu()) {
            if (sub->performKeyEquivalent(e))
                return true;
            continue;
        }
        if (!item->matchesKeyEquivalent(e))
            continue;
        validate(*item, m_autoenables);
        // A disabled match ends the search in this menu, but a supermenu that called here goes on
        // with its next item.
        if (!item->isEnabled())
            return false;
        // The index is looked up again because validation may have moved the item.
        performActionForItemAtIndex(indexOfItem(item.get()));
        return true;
    }
    return false;
}

void Menu::performActionForItemAtIndex(int index) {
    auto item = itemAtIndex(index);
    if (!item || !item->isEnabled() || item->action().isEmpty())
        return;
    Application::shared().sendAction(item->action(), item->target(), item.get());
}

// The delegate goes first so that items it adds or changes are validated by the update that
// follows.
void Menu::willOpen() {
    if (auto* d = delegate()) {
        d->menuNeedsUpdate(*this);
        d->menuWillOpen(*this);
    }
    update();
}

void Menu::didClose() {
    if (auto* d = delegate())
        d->menuDidClose(*this);
}

void Menu::setPopUpHandler(PopUpHandler handler) {
    popup_handler() = std::move(handler);
}

std::shared_ptr<MenuItem> Menu::popUpMenuChoosingItem(const MenuItem* positioned_item, Point location,
                                                      View* view) {
    // Kept alive while it is up when shared; a menu that is not (a caller's
    // local) must not abort the pop-up.
    const std::shared_ptr<Menu> keep = weak_from_this().lock();
    Point screen = location;
    // With a view, the location is taken to window coordinates and then shifted by the origin of
    // the window's content. Without one it is used as a screen position.
    if (view) {
        const Point in_window = view->convertPoint_toView(location, nullptr);
        const Rect frame =
            view->window() ? view->window()->contentRectForFrameRect(view->window()->frame()) : Rect{};
        screen = {frame.x() + in_window.x, frame.y() + in_window.y};
    }
    willOpen();
    std::shared_ptr<MenuItem> chosen;
    // The handler answers an index into this menu, and an index out of range counts as no choice.
    if (popup_handler())
        chosen = itemAtIndex(popup_handler()(*this, screen));
    else
        chosen = exec_system_menu(*this, positioned_item, screen, view);
    didClose();
    return chosen;
}

// Answers whether an item was chosen, not whether an action was sent: a disabled item or one
// without an action still gives true.
bool Menu::popUpMenuPositioningItem(const MenuItem* positioned_item, Point location, View* view) {
    auto chosen = popUpMenuChoosingItem(positioned_item, location, view);
    if (!chosen)
        return false;
    // The chosen item may belong to a submenu, so the action is performed by the menu that holds
    // it.
    if (Menu* owner = chosen->menu())
        owner->performActionForItemAtIndex(owner->indexOfItem(chosen.get()));
    return true;
}

void Menu::popUpContextMenu(const std::shared_ptr<Menu>& menu, const Event& event, View* view) {
    if (!menu)
        return;
    // Converted into the view's coordinates because popUpMenuChoosingItem expects them there and
    // converts back to the screen.
    const Point location =
        view ? view->convertPoint_fromView(event.locationInWindow(), nullptr) : event.locationInWindow();
    menu->popUpMenuPositioningItem(nullptr, location, view);
}

} // namespace plat
