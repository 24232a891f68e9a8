/*
 * Moves the window into a new controller, whose document is empty until set.
 */
#include "Platform/Documents/WindowController.h"

#include "Platform/UI/Window.h"

namespace plat {

WindowController::WindowController(std::shared_ptr<Window> window) : m_window(std::move(window)) {}

WindowController::~WindowController() = default;

} // namespace plat
