#include "Vardelle/ViewKit/ViewPinning.h"

#include "Vardelle/Shell/QVRLogger.h"

#include "Platform/UI/LayoutConstraint.h"
#include "Platform/UI/View.h"

using plat::LayoutAnchor;
using plat::View;

namespace {

ConstraintPtr activate(View& view, const ConstraintPtr& constraint) {
    view.setTranslatesAutoresizingMaskIntoConstraints(false);
    constraint->setActive(true);
    return constraint;
}

ConstraintPtr equal(View& view, LayoutAnchor mine, const LayoutAnchor& theirs, double constant) {
    view.setTranslatesAutoresizingMaskIntoConstraints(false);
    return activate(view, mine.constraintEqualToAnchor(theirs, constant));
}

// The superview, or null after logging the warning.
View* superview_or_warn(View& view) {
    View* super = view.superview();
    if (!super)
        QVRLogger::app_log().warn(QStringLiteral("missing superview"));
    return super;
}

} // namespace

ConstraintPtr pin_left(View& view, double c) {
    View* s = superview_or_warn(view);
    return s ? equal(view, view.leftAnchor(), s->leftAnchor(), c) : nullptr;
}

ConstraintPtr pin_right(View& view, double c) {
    View* s = superview_or_warn(view);
    return s ? equal(view, view.rightAnchor(), s->rightAnchor(), -c) : nullptr;
}

ConstraintPtr pin_top(View& view, double c) {
    View* s = superview_or_warn(view);
    return s ? equal(view, view.topAnchor(), s->topAnchor(), c) : nullptr;
}

ConstraintPtr pin_bottom(View& view, double c) {
    View* s = superview_or_warn(view);
    return s ? equal(view, view.bottomAnchor(), s->bottomAnchor(), -c) : nullptr;
}

ConstraintPtr pin_center_x(View& view) {
    View* s = superview_or_warn(view);
    return s ? equal(view, view.centerXAnchor(), s->centerXAnchor(), 0) : nullptr;
}

ConstraintPtr pin_center_y(View& view) {
    View* s = superview_or_warn(view);
    return s ? equal(view, view.centerYAnchor(), s->centerYAnchor(), 0) : nullptr;
}

ConstraintPtr pin_equal_height(View& view) {
    View* s = superview_or_warn(view);
    return s ? equal(view, view.heightAnchor(), s->heightAnchor(), 0) : nullptr;
}

ConstraintPtr pin_equal_width(View& view) {
    View* s = superview_or_warn(view);
    return s ? equal(view, view.widthAnchor(), s->widthAnchor(), 0) : nullptr;
}

void pin_fill(View& view) {
    View* s = superview_or_warn(view);
    if (!s)
        return;
    equal(view, view.widthAnchor(), s->widthAnchor(), 0);
    equal(view, view.heightAnchor(), s->heightAnchor(), 0);
    equal(view, view.centerXAnchor(), s->centerXAnchor(), 0);
    equal(view, view.centerYAnchor(), s->centerYAnchor(), 0);
}

ConstraintPtr pin_height(View& view, double c) {
    view.setTranslatesAutoresizingMaskIntoConstraints(false);
    return activate(view, view.heightAnchor().constraintEqualToConstant(c));
}

ConstraintPtr pin_width(View& view, double c) {
    view.setTranslatesAutoresizingMaskIntoConstraints(false);
    return activate(view, view.widthAnchor().constraintEqualToConstant(c));
}

ConstraintPtr pin_below(View& view, View& other, double c) {
    return equal(view, view.topAnchor(), other.bottomAnchor(), c);
}

ConstraintPtr pin_above(View& view, View& other, double c) {
    return equal(view, view.bottomAnchor(), other.topAnchor(), c);
}

ConstraintPtr pin_left_of(View& view, View& other, double c) {
    return equal(view, view.rightAnchor(), other.leftAnchor(), -c);
}

ConstraintPtr align_right(View& view, View& other, double c) {
    return equal(view, view.rightAnchor(), other.rightAnchor(), c);
}

ConstraintPtr pin_right_of(View& view, View& other, double c) {
    return equal(view, view.leftAnchor(), other.rightAnchor(), c);
}

ConstraintPtr align_left(View& view, View& other, double c) {
    return equal(view, view.leftAnchor(), other.leftAnchor(), c);
}

ConstraintPtr align_center_x(View& view, View& other, double c) {
    return equal(view, view.centerXAnchor(), other.centerXAnchor(), c);
}

ConstraintPtr align_center_y(View& view, View& other, double c) {
    return equal(view, view.centerYAnchor(), other.centerYAnchor(), c);
}

void update_hidden(View& view, bool hidden) {
    if (view.isHidden() != hidden)
        view.setHidden(hidden);
}

void update_visible(View& view, bool visible) {
    update_hidden(view, !visible);
}
