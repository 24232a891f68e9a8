#pragma once

#include <memory>

namespace plat {
class LayoutConstraint;
class View;
} // namespace plat

// Layout constraints made in one call. Each operation turns the view's
// autoresizing mask off for constraints, makes one equality, activates it and
// answers it. Those relative to the superview log "missing superview", change
// nothing and answer null when the view has none.
//
// pin_right and pin_bottom take an inset (a positive constant moves the edge
// inwards); pin_left and pin_top add theirs. Among the operations relative to
// another view, only pin_left_of negates its constant.
using ConstraintPtr = std::shared_ptr<plat::LayoutConstraint>;

ConstraintPtr pin_left(plat::View& view, double constant);
ConstraintPtr pin_right(plat::View& view, double constant);
ConstraintPtr pin_top(plat::View& view, double constant);
ConstraintPtr pin_bottom(plat::View& view, double constant);
ConstraintPtr pin_center_x(plat::View& view);
ConstraintPtr pin_center_y(plat::View& view);
ConstraintPtr pin_equal_height(plat::View& view);
ConstraintPtr pin_equal_width(plat::View& view);
// Same width, height and centre as the superview.
void pin_fill(plat::View& view);

ConstraintPtr pin_height(plat::View& view, double constant);
ConstraintPtr pin_width(plat::View& view, double constant);

// Both views must share an ancestor.
ConstraintPtr pin_below(plat::View& view, plat::View& other, double constant);
ConstraintPtr pin_above(plat::View& view, plat::View& other, double constant);
ConstraintPtr pin_left_of(plat::View& view, plat::View& other, double constant);
ConstraintPtr align_right(plat::View& view, plat::View& other, double constant);
ConstraintPtr pin_right_of(plat::View& view, plat::View& other, double constant);
ConstraintPtr align_left(plat::View& view, plat::View& other, double constant);
ConstraintPtr align_center_x(plat::View& view, plat::View& other, double constant);
ConstraintPtr align_center_y(plat::View& view, plat::View& other, double constant);

// Set the hidden flag only when it differs.
void update_hidden(plat::View& view, bool hidden);
void update_visible(plat::View& view, bool visible);
