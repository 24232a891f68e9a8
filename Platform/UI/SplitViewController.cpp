/*
 * Pairs child controllers with panes: loadView supplies the split view, and each added child
 * appends its view and has the length shared out again.
 */
#include "Platform/UI/SplitViewController.h"

#include "Platform/UI/SplitView.h"

namespace plat {

SplitViewController::SplitViewController() = default;
SplitViewController::~SplitViewController() = default;

std::shared_ptr<SplitView> SplitViewController::splitView() {
    return std::dynamic_pointer_cast<SplitView>(view());
}

void SplitViewController::loadView() {
    setView(std::make_shared<SplitView>());
}

void SplitViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
    if (!child)
        return;
    ViewController::addChildViewController(child);
    // Null when the view is of another kind; no pane is added then.
    if (auto split = splitView()) {
        split->addSubview(child->view());
        split->adjustSubviews();
    }
}

} // namespace plat
