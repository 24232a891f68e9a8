/*
 * Builds layout constraints, rearranges subviews and child controllers, takes snapshots and
 * normalises rectangles, keeping no state between calls. The relations between two views all go
 * through one internal helper, which prepares the view, creates the constraint and activates it;
 * the superview variants look up the superview first and then use the same path. Fixed widths and
 * heights repeat those steps with a constant. The controller functions walk the child tree
 * recursively or edit one controller's child list by index.
 */
#include "Orvane/Core/Views/KLPViewUtilities.h"

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Text/Image.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/LayoutConstraint.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"

#include <algorithm>
#include <cmath>

using plat::LayoutConstraint;
using plat::View;

namespace {

using ConstraintPtr = std::shared_ptr<LayoutConstraint>;

ConstraintPtr activate(View& view, ConstraintPtr constraint) {
    constraint->setActive(true);
    (void)view;
    return constraint;
}

// view.anchor = other.anchor + constant.
ConstraintPtr equal(View& view, plat::LayoutAnchor (View::*anchor)(), View& other,
                    plat::LayoutAnchor (View::*other_anchor)(), double constant) {
    // Constraints derived from the autoresizing mask would fix the view's frame and conflict with
    // the explicit one made next.
    view.setTranslatesAutoresizingMaskIntoConstraints(false);
    return activate(view, (view.*anchor)().constraintEqualToAnchor((other.*other_anchor)(), constant));
}

// The same against the superview; null without one.
ConstraintPtr to_superview(View& view, plat::LayoutAnchor (View::*anchor)(), double constant) {
    // Returning before equal() also leaves the view's autoresizing setting as it was.
    View* superview = view.superview();
    if (!superview)
        return nullptr;
    return equal(view, anchor, *superview, anchor, constant);
}

} // namespace

ConstraintPtr utilCenterXAnchor(View& view) {
    return to_superview(view, &View::centerXAnchor, 0);
}

ConstraintPtr utilCenterYAnchor(View& view) {
    return to_superview(view, &View::centerYAnchor, 0);
}

ConstraintPtr utilCenterXAnchor(View& view, View& other) {
    return equal(view, &View::centerXAnchor, other, &View::centerXAnchor, 0);
}

ConstraintPtr utilCenterYAnchor(View& view, View& other) {
    return equal(view, &View::centerYAnchor, other, &View::centerYAnchor, 0);
}

ConstraintPtr utilFillWidthAnchor(View& view) {
    return to_superview(view, &View::widthAnchor, 0);
}

ConstraintPtr utilFillHeightAnchor(View& view) {
    return to_superview(view, &View::heightAnchor, 0);
}

ConstraintPtr utilAlignTopAnchor(View& view, double distance) {
    return to_superview(view, &View::topAnchor, distance);
}

ConstraintPtr utilAlignBottomAnchor(View& view, double distance) {
    // Negated so that a positive distance moves inwards: with the superview's bottom at 100 and a
    // distance of 8, the view's bottom lies at 92.
    return to_superview(view, &View::bottomAnchor, -distance);
}

ConstraintPtr utilAlignLeftAnchor(View& view, double distance) {
    return to_superview(view, &View::leftAnchor, distance);
}

ConstraintPtr utilAlignRightAnchor(View& view, double distance) {
    return to_superview(view, &View::rightAnchor, -distance);
}

ConstraintPtr utilAlignTopAnchorToBottomOfView(View& view, View& other, double distance) {
    return equal(view, &View::topAnchor, other, &View::bottomAnchor, distance);
}

ConstraintPtr utilAlignBottomAnchorToTopOfView(View& view, View& other, double distance) {
    // The sign is kept here, unlike in utilAlignRightAnchorToLeftOfView: with the other view's top
    // at 50, a gap of 8 needs a distance of -8, giving 42.
    return equal(view, &View::bottomAnchor, other, &View::topAnchor, distance);
}

ConstraintPtr utilAlignLeftAnchorToRightOfView(View& view, View& other, double distance) {
    return equal(view, &View::leftAnchor, other, &View::rightAnchor, distance);
}

ConstraintPtr utilAlignRightAnchorToLeftOfView(View& view, View& other, double distance) {
    // Subtracted, so a gap is passed as a positive number: with the other view's left at 50 and a
    // distance of 8, the right edge lies at 42.
    return equal(view, &View::rightAnchor, other, &View::leftAnchor, -distance);
}

ConstraintPtr utilAlignLeftAnchorToLeftOfView(View& view, View& other, double distance) {
    return equal(view, &View::leftAnchor, other, &View::leftAnchor, distance);
}

ConstraintPtr utilAlignRightAnchorToRightOfView(View& view, View& other, double distance) {
    return equal(view, &View::rightAnchor, other, &View::rightAnchor, distance);
}

ConstraintPtr utilWidthAnchor(View& view, double width) {
    view.setTranslatesAutoresizingMaskIntoConstraints(false);
    return activate(view, view.widthAnchor().constraintEqualToConstant(width));
}

ConstraintPtr utilHeightAnchor(View& view, double height) {
    view.setTranslatesAutoresizingMaskIntoConstraints(false);
    return activate(view, view.heightAnchor().constraintEqualToConstant(height));
}

ConstraintPtr utilBaseLine(View& view, View& other, double pix) {
    return equal(view, &View::topAnchor, other, &View::topAnchor, pix);
}

std::vector<ConstraintPtr> utilFillSuperview(View& view) {
    // Checked once up front, so the caller gets an empty list and a single warning instead of four
    // null entries.
    if (!view.superview()) {
        KLPLogger::shared().WQMLogWarn("%s [Line %d] utilFillSuperview nil superview", {__func__, __LINE__});
        return {};
    }
    return {utilFillWidthAnchor(view), utilFillHeightAnchor(view), utilCenterYAnchor(view),
            utilCenterXAnchor(view)};
}

ConstraintPtr utilFindConstraint(const View& view, const QString& identifier) {
    // QString compares null and empty as equal, so searching for an empty identifier finds the
    // first constraint whose identifier is null or empty.
    for (const auto& constraint : view.constraints())
        if (constraint->identifier() == identifier)
            return constraint;
    return nullptr;
}

void utilRemoveSubviews(View& view) {
    // The list is read anew on each pass because every removal changes it, which a running
    // iteration over it might not survive.
    while (!view.subviews().empty())
        view.subviews().front()->removeFromSuperview();
}

void utilInsertSubview(View& view, const std::shared_ptr<View>& subview, const View* above) {
    view.addSubview(subview, plat::WindowOrderingMode::Above, above);
}

void utilExchangeSubviewAtIndex(View& view, std::size_t index, std::size_t other_index) {
    view.exchangeSubviews(index, other_index);
}

plat::Image utilSnapshot(View& view, double scale) {
    const plat::Rect bounds = view.bounds();
    // A view without area yields a default image before any bitmap is requested.
    if (bounds.width() <= 0 || bounds.height() <= 0)
        return {};
    auto bitmap = view.bitmapImageRepForCachingDisplayInRect(bounds, scale);
    view.cacheDisplayInRect(bounds, *bitmap);
    bitmap->finish();
    return bitmap->image();
}

std::vector<std::shared_ptr<plat::ViewController>>
utilUnrollChildViewControllers(const std::shared_ptr<plat::ViewController>& controller) {
    std::vector<std::shared_ptr<plat::ViewController>> list;
    if (!controller)
        return list;
    list.push_back(controller);
    // Each child's whole subtree is appended before the next sibling: a root with children A and
    // B, where A has a child A1, gives root, A, A1, B.
    for (const auto& child : controller->childViewControllers()) {
        auto below = utilUnrollChildViewControllers(child);
        list.insert(list.end(), below.begin(), below.end());
    }
    return list;
}

void utilRemoveChildViewControllers(plat::ViewController& controller) {
    while (!controller.childViewControllers().empty()) {
        // Copying the shared pointer keeps the child alive while its own children are removed and
        // it leaves its parent's list.
        const auto child = controller.childViewControllers().front();
        utilRemoveChildViewControllers(*child);
        child->removeFromParentViewController();
    }
}

void utilExchangeViewControllerAtIndex(plat::ViewController& controller, std::size_t index,
                                       std::size_t other_index) {
    const auto& children = controller.childViewControllers();
    // An index out of range, or two equal ones, leaves the children untouched.
    if (index >= children.size() || other_index >= children.size() || index == other_index)
        return;
    const std::size_t low = std::min(index, other_index);
    const std::size_t high = std::max(index, other_index);
    // Both controllers are held by copies, since the removals below take them out of the list that
    // children refers to.
    const auto first = children[low];
    const auto second = children[high];
    // Removing the higher index first keeps the lower one valid, and inserting the lower one first
    // makes the higher one right again. Swapping 1 and 3 in A, B, C, D leaves A, C after the
    // removals, then A, D, C, then A, D, C, B.
    controller.removeChildViewControllerAtIndex(high);
    controller.removeChildViewControllerAtIndex(low);
    controller.insertChildViewController(second, low);
    controller.insertChildViewController(first, high);
}

plat::Rect KLPMakePosRect(double x, double y, double width, double height) {
    // Each value is limited on its own, so raising the origin does not shrink the size: x -5 with
    // width 10 becomes x 0 with width 10, moving the right edge from 5 to 10.
    return {std::max(0.0, x), std::max(0.0, y), std::max(1.0, width), std::max(1.0, height)};
}

plat::Rect KLPMakePosFloorRect(plat::Rect rect) {
    // Rounding comes before the limits, so a width of 0.4 drops to 0 and is then raised to 1.
    return KLPMakePosRect(std::floor(rect.x()), std::floor(rect.y()), std::floor(rect.width()),
                          std::floor(rect.height()));
}

plat::Rect KLPMakePosCeilRect(plat::Rect rect) {
    // Origin and size are rounded separately, so the far edge can move by more than one: x 1.2
    // with width 2.2 becomes 2 with 3, taking the right edge from 3.4 to 5.
    return KLPMakePosRect(std::ceil(rect.x()), std::ceil(rect.y()), std::ceil(rect.width()),
                          std::ceil(rect.height()));
}
