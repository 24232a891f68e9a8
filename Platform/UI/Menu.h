#pragma once

#include "Platform/Text/Color.h"
#include "Platform/Text/Font.h"
#include "Platform/Text/Image.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/UserInterfaceItem.h"

#include <QString>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plat {

class Menu;
class Responder;
class View;

enum class ControlStateValue { Off = 0, On = 1, Mixed = -1 };

// A run of an attributed menu title; without a colour or font the menu's own
// are used.
struct MenuTitleRun {
    QString text;
    std::optional<Color> color;
    std::optional<Font> font;
};

// One entry of a menu: a title, an action sent to a target (or along the
// responder chain when the target is null), and the state the validation of
// the receiver gives it.
class MenuItem : public UserInterfaceItem, public std::enable_shared_from_this<MenuItem> {
public:
    MenuItem(const QString& title = {}, const QString& action = {}, const QString& key_equivalent = {});
    static std::shared_ptr<MenuItem> separatorItem();

    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    // Runs shown instead of the title when not empty.
    const std::vector<MenuTitleRun>& attributedTitle() const { return m_attributed; }
    void setAttributedTitle(std::vector<MenuTitleRun> runs) { m_attributed = std::move(runs); }

    QString action() const override { return m_action; }
    void setAction(const QString& action) { m_action = normalized_action(action); }
    // Held weakly; null sends along the responder chain.
    Responder* target() const;
    void setTarget(const std::shared_ptr<Responder>& target);

    int tag() const override { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    ControlStateValue state() const { return m_state; }
    void setState(ControlStateValue state) { m_state = state; }
    const std::any& representedObject() const { return m_represented; }
    void setRepresentedObject(std::any object) { m_represented = std::move(object); }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden) { m_hidden = hidden; }
    bool isSeparatorItem() const { return m_separator; }
    QString toolTip() const { return m_tool_tip; }
    void setToolTip(const QString& tip) { m_tool_tip = tip; }
    const Image& image() const { return m_image; }
    void setImage(const Image& image) { m_image = image; }

    // The key (a lower-case letter means without Shift) and its modifiers
    // (Command by default).
    QString keyEquivalent() const { return m_key; }
    void setKeyEquivalent(const QString& key) { m_key = key; }
    ModifierFlags keyEquivalentModifierMask() const { return m_key_modifiers; }
    void setKeyEquivalentModifierMask(ModifierFlags mask) { m_key_modifiers = mask; }
    bool matchesKeyEquivalent(const Event& e) const;

    std::shared_ptr<Menu> submenu() const { return m_submenu; }
    void setSubmenu(const std::shared_ptr<Menu>& submenu);
    bool hasSubmenu() const { return m_submenu != nullptr; }
    Menu* menu() const { return m_menu; }

private:
    friend class Menu;
    QString m_title;
    std::vector<MenuTitleRun> m_attributed;
    QString m_action;
    std::weak_ptr<Responder> m_target;
    bool m_has_target = false;
    int m_tag = 0;
    ControlStateValue m_state = ControlStateValue::Off;
    std::any m_represented;
    bool m_enabled = true;
    bool m_hidden = false;
    bool m_separator = false;
    QString m_tool_tip;
    Image m_image;
    QString m_key;
    ModifierFlags m_key_modifiers = Command;
    std::shared_ptr<Menu> m_submenu;
    Menu* m_menu = nullptr;
};

// Told before a menu shows.
class MenuDelegate {
public:
    virtual ~MenuDelegate() = default;
    virtual void menuNeedsUpdate(Menu&) {}
    virtual void menuWillOpen(Menu&) {}
    virtual void menuDidClose(Menu&) {}
};

// An ordered list of items. With autoenablesItems (the default) update()
// enables each item whose action someone would handle, asking that
// responder's validateMenuItem.
class Menu : public std::enable_shared_from_this<Menu> {
public:
    explicit Menu(const QString& title = {});
    ~Menu();

    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    bool autoenablesItems() const { return m_autoenables; }
    void setAutoenablesItems(bool on) { m_autoenables = on; }
    MenuDelegate* delegate() const { return m_delegate.lock().get(); }
    void setDelegate(const std::shared_ptr<MenuDelegate>& delegate) { m_delegate = delegate; }

    const std::vector<std::shared_ptr<MenuItem>>& items() const { return m_items; }
    int numberOfItems() const { return int(m_items.size()); }
    std::shared_ptr<MenuItem> itemAtIndex(int index) const;
    void addItem(const std::shared_ptr<MenuItem>& item);
    std::shared_ptr<MenuItem> addItemWithTitle(const QString& title, const QString& action,
                                               const QString& key_equivalent = {});
    void insertItem(const std::shared_ptr<MenuItem>& item, int index);
    void removeItem(const MenuItem* item);
    void removeItemAtIndex(int index);
    void removeAllItems();
    int indexOfItem(const MenuItem* item) const;
    std::shared_ptr<MenuItem> itemWithTag(int tag) const;
    std::shared_ptr<MenuItem> itemWithTitle(const QString& title) const;
    Menu* supermenu() const { return m_supermenu; }

    // Validates the items (see the class comment); submenus are validated
    // when they open.
    void update();
    // Finds an enabled item (after validation) whose key equivalent the
    // event matches, here or in a submenu, and sends its action. True when
    // one was found.
    bool performKeyEquivalent(const Event& e);
    // Sends the item's action as a click would.
    void performActionForItemAtIndex(int index);

    // Shows the menu at a point of a view (view coordinates; a null view
    // means screen coordinates) and returns when it closes, after the chosen
    // item's action ran. `positioned_item`, if given, is placed at the point.
    // False when the menu closed without a choice.
    bool popUpMenuPositioningItem(const MenuItem* positioned_item, Point location, View* view);
    // Shows the menu as popUpMenuPositioningItem does but sends nothing:
    // answers the chosen item (at any depth), or null.
    std::shared_ptr<MenuItem> popUpMenuChoosingItem(const MenuItem* positioned_item, Point location,
                                                    View* view);
    // A context menu for a mouse event in a view.
    static void popUpContextMenu(const std::shared_ptr<Menu>& menu, const Event& event, View* view);

    // Replaces the user while a menu pops up (tests, scripted use): given the
    // menu and the screen point, answers the index of the chosen item or -1.
    using PopUpHandler = std::function<int(Menu& menu, Point screen_location)>;
    static void setPopUpHandler(PopUpHandler handler);

    // Called when a menu of the system (menu bar, pop-up) is about to show.
    void willOpen();
    void didClose();

private:
    friend class MenuItem;
    QString m_title;
    bool m_autoenables = true;
    std::weak_ptr<MenuDelegate> m_delegate;
    std::vector<std::shared_ptr<MenuItem>> m_items;
    Menu* m_supermenu = nullptr;
};

} // namespace plat
