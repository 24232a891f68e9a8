#pragma once

#include "Platform/UI/ViewController.h"

#include <memory>

namespace plat {

class SplitView;

// A controller whose view is a split view with one pane per child
// controller, in the order they were added.
class SplitViewController : public ViewController {
public:
    SplitViewController();
    ~SplitViewController() override;
    QString class_name() const override { return QStringLiteral("SplitViewController"); }

    // The view, as the split view it is.
    std::shared_ptr<SplitView> splitView();
    void loadView() override;
    // Adds the child and its view as the last pane.
    void addChildViewController(const std::shared_ptr<ViewController>& child) override;
};

} // namespace plat
