#pragma once

#include "Platform/Foundation/Geometry.h"

#include <QString>

#include <memory>
#include <vector>

namespace plat {
class BitmapContext;
class Image;
class LayoutConstraint;
class View;
class ViewController;
} // namespace plat

// Small operations on views and view controllers, as free functions that
// take the view (controller) first. Main thread only, as all views.
//
// Every operation that makes a constraint first stops the view from
// translating its autoresizing mask into constraints, makes one equality
// constraint, activates it and returns it. The superview versions need a
// superview (an inactive constraint would be useless): without one they make
// nothing and return null.

// --- layout constraints
std::shared_ptr<plat::LayoutConstraint> utilCenterXAnchor(plat::View& view);
std::shared_ptr<plat::LayoutConstraint> utilCenterYAnchor(plat::View& view);
std::shared_ptr<plat::LayoutConstraint> utilCenterXAnchor(plat::View& view, plat::View& other);
std::shared_ptr<plat::LayoutConstraint> utilCenterYAnchor(plat::View& view, plat::View& other);
std::shared_ptr<plat::LayoutConstraint> utilFillWidthAnchor(plat::View& view);
std::shared_ptr<plat::LayoutConstraint> utilFillHeightAnchor(plat::View& view);
// top = superview's top + distance
std::shared_ptr<plat::LayoutConstraint> utilAlignTopAnchor(plat::View& view, double distance);
// bottom = superview's bottom − distance
std::shared_ptr<plat::LayoutConstraint> utilAlignBottomAnchor(plat::View& view, double distance);
// left = superview's left + distance
std::shared_ptr<plat::LayoutConstraint> utilAlignLeftAnchor(plat::View& view, double distance);
// right = superview's right − distance
std::shared_ptr<plat::LayoutConstraint> utilAlignRightAnchor(plat::View& view, double distance);
// top = other's bottom + distance
std::shared_ptr<plat::LayoutConstraint> utilAlignTopAnchorToBottomOfView(plat::View& view, plat::View& other,
                                                                         double distance);
// bottom = other's top + distance (added, as callers pass a negative gap)
std::shared_ptr<plat::LayoutConstraint> utilAlignBottomAnchorToTopOfView(plat::View& view, plat::View& other,
                                                                         double distance);
// left = other's right + distance
std::shared_ptr<plat::LayoutConstraint> utilAlignLeftAnchorToRightOfView(plat::View& view, plat::View& other,
                                                                         double distance);
// right = other's left − distance
std::shared_ptr<plat::LayoutConstraint> utilAlignRightAnchorToLeftOfView(plat::View& view, plat::View& other,
                                                                         double distance);
// left = other's left + distance
std::shared_ptr<plat::LayoutConstraint> utilAlignLeftAnchorToLeftOfView(plat::View& view, plat::View& other,
                                                                        double distance);
// right = other's right + distance
std::shared_ptr<plat::LayoutConstraint> utilAlignRightAnchorToRightOfView(plat::View& view, plat::View& other,
                                                                          double distance);
std::shared_ptr<plat::LayoutConstraint> utilWidthAnchor(plat::View& view, double width);
std::shared_ptr<plat::LayoutConstraint> utilHeightAnchor(plat::View& view, double height);
// first baseline = other's first baseline + offset. Our views have no
// baseline of their own: a view's first baseline is its top, so this aligns
// the tops (what single-line labels of one font need).
std::shared_ptr<plat::LayoutConstraint> utilBaseLine(plat::View& view, plat::View& other, double pix);

// Width, height, centre y and centre x equal to the superview's, all
// activated; without a superview nothing is made and a warning is logged.
std::vector<std::shared_ptr<plat::LayoutConstraint>> utilFillSuperview(plat::View& view);
// The first of the view's own constraints with that identifier, or null.
std::shared_ptr<plat::LayoutConstraint> utilFindConstraint(const plat::View& view, const QString& identifier);

// --- subviews
// Removes the subviews one at a time, always the first, until none is left.
void utilRemoveSubviews(plat::View& view);
void utilInsertSubview(plat::View& view, const std::shared_ptr<plat::View>& subview, const plat::View* above);
// Swaps two subviews in the subview order (nothing when an index is out of range).
void utilExchangeSubviewAtIndex(plat::View& view, std::size_t index, std::size_t other_index);
// A picture of the view and its subviews, laid out first, at `scale` pixels
// per point (0: the window's).
plat::Image utilSnapshot(plat::View& view, double scale = 0);

// --- view controllers
// The controller followed, depth first, by all its descendants (each child
// before that child's children).
std::vector<std::shared_ptr<plat::ViewController>>
utilUnrollChildViewControllers(const std::shared_ptr<plat::ViewController>& controller);
// Takes the first child again and again, removes that child's own children
// the same way, then the child from its parent, until none is left.
void utilRemoveChildViewControllers(plat::ViewController& controller);
void utilExchangeViewControllerAtIndex(plat::ViewController& controller, std::size_t index,
                                       std::size_t other_index);

// --- geometry, exported for the application
// Origin raised to at least 0 and size to at least 1.
plat::Rect KLPMakePosRect(double x, double y, double width, double height);
// The same limits, every value rounded down (up) to an integer.
plat::Rect KLPMakePosFloorRect(plat::Rect rect);
plat::Rect KLPMakePosCeilRect(plat::Rect rect);
