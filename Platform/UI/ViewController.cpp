/*
 * Loads a controller's view on first demand, ties the two together, and manages child controllers,
 * appearance callbacks and sheets. Children and presented controllers are held by shared pointers,
 * while their links back to the parent or presenter are raw, so each removal path here must null
 * them. A view refers back to its controller only weakly. Window changes pass through
 * updateAppearance, which turns them into paired will and did calls.
 */
#include "Platform/UI/ViewController.h"

#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include <algorithm>

namespace plat {

ViewController::ViewController() = default;

// Children and presented controllers can outlive this one when others share them, so their raw
// back pointers are cleared here.
ViewController::~ViewController() {
    for (auto& child : m_children)
        child->m_parent = nullptr;
    for (auto& presented : m_presented)
        presented->m_presenting = nullptr;
}

std::shared_ptr<View> ViewController::view() {
    if (!m_view && !m_loading) {
        // loadView may ask for view() itself (to add subviews); the guard
        // makes that answer null instead of recursing.
        m_loading = true;
        loadView();
        m_loading = false;
        if (!m_view)
            setView(std::make_shared<View>());
        // Runs after m_view is set and the guard is lifted, so view() called from viewDidLoad
        // returns the view at once.
        viewDidLoad();
    }
    return m_view;
}

void ViewController::setView(const std::shared_ptr<View>& view) {
    if (m_view == view)
        return;
    // The old view's link is cleared only if it still names this controller; another one may have
    // claimed the view since.
    if (m_view && m_view->m_controller.lock().get() == this)
        m_view->m_controller.reset();
    m_view = view;
    if (m_view)
        m_view->m_controller = shared();
}

void ViewController::loadView() {
    setView(std::make_shared<View>());
}

Responder* ViewController::defaultNextResponder() const {
    if (!m_view)
        return nullptr;
    if (View* super = m_view->superview())
        return super;
    if (Window* window = m_view->window(); window && window->contentView() == m_view)
        return window;
    return nullptr;
}

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
    insertChildViewController(child, m_children.size());
}

void ViewController::insertChildViewController(const std::shared_ptr<ViewController>& child,
                                               std::size_t index) {
    if (!child || child.get() == this)
        return;
    auto keep = child;
    child->removeFromParentViewController();
    // Clamped after the removal, which may have shortened this same list: with three children,
    // moving the first to index 3 leaves two, so it goes in at 2, the end.
    index = std::min(index, m_children.size());
    m_children.insert(m_children.begin() + std::ptrdiff_t(index), child);
    child->m_parent = this;
}

void ViewController::removeChildViewControllerAtIndex(std::size_t index) {
    if (index >= m_children.size())
        return;
    // This copy keeps the child alive past the erase, so its parent pointer can still be cleared.
    auto child = m_children[index];
    m_children.erase(m_children.begin() + std::ptrdiff_t(index));
    child->m_parent = nullptr;
}

void ViewController::removeFromParentViewController() {
    ViewController* parent = m_parent;
    if (!parent)
        return;
    auto& siblings = parent->m_children;
    auto it =
        std::find_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; });
    if (it != siblings.end())
        parent->removeChildViewControllerAtIndex(std::size_t(it - siblings.begin()));
}

void ViewController::viewDidMoveToWindow() {
    Window* window = m_view ? m_view->window() : nullptr;
    updateAppearance(window && window->isVisible());
}

// Acts only on a change of state: visible, visible, hidden gives one appear pair and one disappear
// pair. m_appeared flips between the will and did calls.
void ViewController::updateAppearance(bool visible) {
    if (visible && !m_appeared) {
        viewWillAppear();
        m_appeared = true;
        viewDidAppear();
    } else if (!visible && m_appeared) {
        viewWillDisappear();
        m_appeared = false;
        viewDidDisappear();
    }
}

void ViewController::presentViewControllerAsSheet(const std::shared_ptr<ViewController>& controller) {
    if (!controller || controller->m_presenting)
        return;
    m_presented.push_back(controller);
    controller->m_presenting = this;

    auto content = controller->view();
    Size size = controller->preferredContentSize();
    if (size.empty())
        size = content->frame().size;
    auto sheet = std::make_shared<Window>(Rect{{}, size}, WindowStyleTitled);
    sheet->setContentViewController(controller);
    controller->m_presentation_window = sheet;
    // Reads m_view directly, so presenting does not load this controller's own view; without a
    // window, the new one opens standalone.
    Window* parent = m_view ? m_view->window() : nullptr;
    if (parent)
        parent->beginSheet(sheet, nullptr);
    else
        sheet->makeKeyAndOrderFront();
}

void ViewController::dismissViewController(ViewController* controller) {
    auto it = std::find_if(m_presented.begin(), m_presented.end(),
                           [controller](const auto& c) { return c.get() == controller; });
    if (it == m_presented.end())
        return;
    // Holds the controller through the erase, which may drop the last other reference and
    // invalidates the iterator.
    auto presented = *it;
    m_presented.erase(it);
    presented->m_presenting = nullptr;
    // The window pointer is emptied before closing, so a nested dismissal finds no window to close
    // twice.
    if (auto sheet = std::exchange(presented->m_presentation_window, nullptr)) {
        if (Window* parent = sheet->sheetParent())
            parent->endSheet(sheet.get(), 0);
        else
            sheet->close();
    }
}

void ViewController::dismissController(UserInterfaceItem*) {
    if (m_presenting)
        m_presenting->dismissViewController(this);
}

} // namespace plat
