#pragma once

#include <memory>

namespace plat {
class Menu;
class Responder;
} // namespace plat

// The application's main menu before the note commands are added
// (KLPAppBarMenuManager): the application menu, File, Edit, View, Window and
// Help, at these positions. Items without a target go along the responder
// chain; `application_target` takes Quit.
namespace VDLMainMenu {

std::shared_ptr<plat::Menu> make(const std::shared_ptr<plat::Responder>& application_target);

} // namespace VDLMainMenu
