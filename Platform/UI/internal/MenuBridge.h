#pragma once

// Menus of the system (QMenu, QMenuBar) built from our menu model.
// Private to Platform/UI.

#include "Platform/Foundation/Geometry.h"

#include <functional>
#include <memory>

class QMenu;
class QMenuBar;
class QWidget;

namespace plat {

class Menu;
class MenuItem;
class View;

// Runs `menu` as a pop-up at a screen point until it closes; answers the
// chosen item (at any depth) or null. Null as well without Qt.
std::shared_ptr<MenuItem> exec_system_menu(Menu& menu, const MenuItem* positioned_item, Point screen,
                                           View* view);
// Fills a menu bar with the main menu's submenus; choosing an item sends
// its action. `activate` runs before a menu of the bar opens and before its
// item's action is sent: the bar's window takes the keys, so that its items
// are validated for, and act on, the window the user chose them in.
void fill_menu_bar(QMenuBar& bar, const std::shared_ptr<Menu>& main_menu,
                   const std::function<void()>& activate = {});

} // namespace plat
