// Layout of views: autoresizing masks and the equality-constraint solver.

#include "Platform/UI/LayoutConstraint.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"
#include "Platform/UI/Window.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <unordered_map>

namespace plat {

// ------------------------------------------------------------ autoresizing

void View::resizeSubviewsWithOldSize(Size old_size) {
    // The copy keeps the loop valid if a resize alters m_subviews. Views with m_translates off are
    // passed over, because solveSubviewConstraints places those.
    for (auto& sub : std::vector<std::shared_ptr<View>>(m_subviews))
        if (sub->m_translates)
            sub->resizeWithOldSuperviewSize(old_size);
}

namespace {

// Distributes `delta` over the flexible parts of one axis, in proportion to
// their current lengths (evenly when they are all zero).
void distribute(double delta, std::array<double, 3>& parts, const std::array<bool, 3>& flexible) {
    int count = 0;
    double total = 0;
    // Flexible parts are weighed by length, and a negative part weighs nothing. With parts {20,
    // 60, 20}, the last two flexible and delta 40, total is 80: the width gains 40 * 60 / 80 = 30
    // and the far margin 10, giving {20, 90, 30}.
    for (int i = 0; i < 3; ++i)
        if (flexible[i]) {
            ++count;
            total += std::max(parts[i], 0.0);
        }
    if (count == 0 || delta == 0)
        return;
    for (int i = 0; i < 3; ++i) {
        if (!flexible[i])
            continue;
        parts[i] += total > 0 ? delta * std::max(parts[i], 0.0) / total : delta / count;
    }
}

} // namespace

// Splits each axis into near margin, length and far margin, which add up to the old superview
// size, and lets distribute spread the change over the parts the mask names. With old width 200, x
// 20, width 100 and only the width sizable, a superview now 260 wide gives a width of 160 and
// keeps the far margin at 80.
void View::resizeWithOldSuperviewSize(Size old) {
    if (!m_superview || m_autoresizing == ViewNotSizable)
        return;
    const Size now = m_superview->bounds().size;
    std::array<double, 3> x{m_frame.x(), m_frame.width(), old.width - m_frame.x() - m_frame.width()};
    std::array<double, 3> y{m_frame.y(), m_frame.height(), old.height - m_frame.y() - m_frame.height()};
    distribute(now.width - old.width, x,
               {bool(m_autoresizing & ViewMinXMargin), bool(m_autoresizing & ViewWidthSizable),
                bool(m_autoresizing & ViewMaxXMargin)});
    distribute(now.height - old.height, y,
               {bool(m_autoresizing & ViewMinYMargin), bool(m_autoresizing & ViewHeightSizable),
                bool(m_autoresizing & ViewMaxYMargin)});
    // The far margins are not written back, as they follow from origin and length. A shrink can
    // push a length below zero, such as 30 with delta -50, so it stops at 0.
    setFrame({x[0], y[0], std::max(x[1], 0.0), std::max(y[1], 0.0)});
}

void View::setTranslatesAutoresizingMaskIntoConstraints(bool on) {
    if (m_translates == on)
        return;
    m_translates = on;
    if (m_superview)
        m_superview->setNeedsLayout(true);
}

// ------------------------------------------------------------ layout pass

void View::setNeedsLayout(bool needs) {
    m_needs_layout = needs;
    if (needs)
        markSubtreeNeedsLayout();
}

// Leaves a trail of marks from the root towards the dirty view, by which layoutSubtreeIfNeeded
// finds it from the top. The climb stops at an ancestor already marked, since the trail above it
// was laid when it was marked.
void View::markSubtreeNeedsLayout() {
    for (View* v = m_superview; v && !v->m_subtree_needs_layout; v = v->m_superview)
        v->m_subtree_needs_layout = true;
    if (m_window)
        m_window->viewNeedsLayout();
}

void View::layout() {
    solveSubviewConstraints();
}

// Works from the top down: layout sets the frames of the subviews, then each subview lays out its
// own content within its new size. For a clean subtree the loop does not start.
void View::layoutSubtreeIfNeeded() {
    auto self = shared();
    // A pass can dirty the tree again (a solved frame changes a size); a few
    // passes settle any equality system, the cap stops a pathological loop.
    for (int pass = 0; pass < 8 && (m_needs_layout || m_subtree_needs_layout); ++pass) {
        // Both flags are lowered before the work they stand for, so a mark made during that work
        // survives and leads to another pass; lowering them afterwards would lose it.
        m_subtree_needs_layout = false;
        if (m_needs_layout) {
            m_needs_layout = false;
            auto controller = m_controller.lock();
            if (controller)
                controller->viewWillLayout();
            layout();
            if (controller)
                controller->viewDidLayout();
        }
        // The copy allows the list to change during the loop, and the superview check skips a
        // subview that an earlier sibling's layout has taken out.
        for (auto& sub : std::vector<std::shared_ptr<View>>(m_subviews))
            if (sub->m_superview == this)
                sub->layoutSubtreeIfNeeded();
    }
}

// The superview's solver is what reads the intrinsic size, and just for views placed by
// constraints, so a view placed by its mask asks for no layout here.
void View::invalidateIntrinsicContentSize() {
    if (m_superview && !m_translates)
        m_superview->setNeedsLayout(true);
}

// ------------------------------------------------------------ the solver

namespace {

// Indexes into the arrays of Unknowns. Min, Mid and Max are positions along an axis, while Len is
// a length and cannot be equated with them.
enum Slot { Min = 0, Mid = 1, Max = 2, Len = 3 };

struct AttributeSlot {
    int axis; // 0: x, 1: y
    Slot slot;
};

AttributeSlot slot_of(LayoutAttribute a) {
    switch (a) {
    case LayoutAttribute::Left:
    case LayoutAttribute::Leading:
        return {0, Min};
    case LayoutAttribute::Right:
    case LayoutAttribute::Trailing:
        return {0, Max};
    case LayoutAttribute::CenterX:
        return {0, Mid};
    case LayoutAttribute::Width:
        return {0, Len};
    case LayoutAttribute::Top:
        return {1, Min};
    case LayoutAttribute::Bottom:
        return {1, Max};
    case LayoutAttribute::CenterY:
        return {1, Mid};
    case LayoutAttribute::Height:
        return {1, Len};
    }
    return {0, Min};
}

// Position and length of one view along one axis. Two known slots fix the other two, so after
// derive a view has none, one or all four known.
struct Unknowns {
    std::array<double, 4> value{};
    std::array<bool, 4> known{};

    // The first value stays and a later one is refused. That settles conflicting constraints and
    // lets propagation come to an end.
    bool set(Slot s, double v) {
        if (known[s])
            return false;
        value[s] = v;
        known[s] = true;
        return true;
    }
    // Fills in what two known slots imply. True when something was added.
    bool derive() {
        bool added = false;
        auto& k = known;
        auto& v = value;
        // The single | matters: || would skip the second set once the first succeeded. With Min 10
        // and Len 30 known, Max becomes 40 and Mid 25, and the cases below find nothing left to
        // fill.
        if (k[Min] && k[Len])
            added |= set(Max, v[Min] + v[Len]) | set(Mid, v[Min] + v[Len] / 2);
        if (k[Max] && k[Len])
            added |= set(Min, v[Max] - v[Len]) | set(Mid, v[Max] - v[Len] / 2);
        if (k[Mid] && k[Len])
            added |= set(Min, v[Mid] - v[Len] / 2) | set(Max, v[Mid] + v[Len] / 2);
        if (k[Min] && k[Max])
            added |= set(Len, v[Max] - v[Min]) | set(Mid, (v[Min] + v[Max]) / 2);
        if (k[Min] && k[Mid])
            added |= set(Len, 2 * (v[Mid] - v[Min])) | set(Max, 2 * v[Mid] - v[Min]);
        if (k[Mid] && k[Max])
            added |= set(Len, 2 * (v[Max] - v[Mid])) | set(Min, 2 * v[Mid] - v[Max]);
        return added;
    }
};

double value_of(Rect r, int axis, Slot s) {
    const double min = axis == 0 ? r.x() : r.y();
    const double len = axis == 0 ? r.width() : r.height();
    switch (s) {
    case Min:
        return min;
    case Mid:
        return min + len / 2;
    case Max:
        return min + len;
    case Len:
        return len;
    }
    return 0;
}

// a = b + constant, where each side is an unknown slot of a subview or a
// value known before solving (the superview, subviews placed by their masks,
// views elsewhere). Without b, a = constant.
struct Side {
    Unknowns* unknown = nullptr; // null: `known` holds the value
    Slot slot = Min;
    double known = 0;

    bool has() const { return !unknown || unknown->known[slot]; }
    double value() const { return unknown ? unknown->value[slot] : known; }
    // Sets an unknown slot and what follows from it; true when it was new.
    bool set(double v) const {
        if (!unknown || !unknown->set(slot, v))
            return false;
        unknown->derive();
        return true;
    }
};

struct Equation {
    Side a;
    Side b;
    bool has_b;
    double constant;
};

} // namespace

// Frames are written after both axes are solved, so conversions and fallbacks read the old ones.
// Example, in a container starting at 0: A has Min = container Min + 10 and Len = 100, B has Min =
// A's Max + 8 and an intrinsic length of 40. A then spans 10 to 110 and B 118 to 158.
void View::solveSubviewConstraints() {
    // The unknowns: subviews placed by constraints, one set per axis.
    std::unordered_map<const View*, std::array<Unknowns, 2>> unknowns;
    for (auto& sub : m_subviews)
        if (!sub->m_translates)
            unknowns[sub.get()];
    if (unknowns.empty())
        return;

    auto side_of = [&](View* item, AttributeSlot at) {
        Side side;
        side.slot = at.slot;
        auto it = unknowns.find(item);
        if (it != unknowns.end()) {
            side.unknown = &it->second[at.axis];
        } else {
            const Rect r = item == this ? bounds() : convertRect_fromView(item->bounds(), item);
            side.known = value_of(r, at.axis, at.slot);
        }
        return side;
    };

    std::array<std::vector<Equation>, 2> equations;
    for (auto& sub : m_subviews) {
        // setActive stores a constraint with its subject item, so the lists of the direct subviews
        // hold what this view has to solve.
        for (auto& c : sub->m_constraints) {
            auto first = c->firstItem();
            auto second = c->secondItem();
            // Items are held weakly: a constraint whose view is gone drops out instead of being
            // read as one without a second item.
            if (!first || (c->hasSecondItem() && !second))
                continue;
            const AttributeSlot fa = slot_of(c->firstAttribute());
            Equation eq{side_of(first.get(), fa), {}, c->hasSecondItem(), c->constant()};
            if (c->hasSecondItem()) {
                const AttributeSlot sa = slot_of(c->secondAttribute());
                // Mixed axes or a position against a length mean nothing.
                if (sa.axis != fa.axis || (sa.slot == Len) != (fa.slot == Len))
                    continue;
                // Items of another tree cannot be related.
                if (!second->ancestorSharedWithView(this) || !first->ancestorSharedWithView(this))
                    continue;
                eq.b = side_of(second.get(), sa);
            }
            equations[fa.axis].push_back(eq);
        }
    }

    for (int axis = 0; axis < 2; ++axis) {
        // Each pass settles what follows from the values known so far; a
        // value set derives the rest of its view at once, so a chain written
        // in order settles in one pass.
        auto propagate = [&] {
            bool changed = true;
            while (changed) {
                changed = false;
                for (const Equation& eq : equations[axis]) {
                    if (!eq.has_b) {
                        changed |= eq.a.set(eq.constant);
                        continue;
                    }
                    // Works in either direction: with a = b + 8, b at 110 gives a = 118, and a at
                    // 118 gives b = 110. When both sides are known the equation is passed over, so
                    // it cannot move what earlier ones settled.
                    const bool a_known = eq.a.has();
                    const bool b_known = eq.b.has();
                    if (!a_known && b_known)
                        changed |= eq.a.set(eq.b.value() + eq.constant);
                    else if (a_known && !b_known)
                        changed |= eq.b.set(eq.a.value() - eq.constant);
                }
            }
        };
        propagate();
        // Under-constrained views: an intrinsic length first, then what the
        // view has now (its length, then its position).
        bool fell_back = false;
        // A negative intrinsic length counts as none. Propagation waits until the loop is over, so
        // the order in which the map yields its views has no effect.
        for (auto& [view, u] : unknowns) {
            if (u[axis].known[Len])
                continue;
            const Size intrinsic = view->intrinsicContentSize();
            const double len = axis == 0 ? intrinsic.width : intrinsic.height;
            if (len >= 0 && u[axis].set(Len, len)) {
                u[axis].derive();
                fell_back = true;
            }
        }
        if (fell_back)
            propagate();
        // Stage 0 fills missing lengths, stage 1 missing Min slots. Propagating in between lets a
        // length taken from the frame still fix a position through an equation. Afterwards Min and
        // Len are known for each unknown view, which the frames below rely on.
        for (int stage = 0; stage < 2; ++stage) {
            fell_back = false;
            for (auto& [view, u] : unknowns) {
                const Slot s = stage == 0 ? Len : Min;
                if (!u[axis].known[s] && u[axis].set(s, value_of(view->frame(), axis, s))) {
                    u[axis].derive();
                    fell_back = true;
                }
            }
            if (fell_back)
                propagate();
        }
    }

    // Raised just around the setFrame calls; a return before the reset would leave the view marked
    // as solving.
    m_solving = true;
    for (auto& sub : std::vector<std::shared_ptr<View>>(m_subviews)) {
        auto it = unknowns.find(sub.get());
        if (it == unknowns.end())
            continue;
        const auto& [x, y] = it->second;
        sub->setFrame({x.value[Min], y.value[Min], std::max(x.value[Len], 0.0), std::max(y.value[Len], 0.0)});
    }
    m_solving = false;
}

// ------------------------------------------------------------ constraints

std::shared_ptr<LayoutConstraint> LayoutAnchor::constraintEqualToAnchor(const LayoutAnchor& other,
                                                                        double constant) const {
    assert(slot_of(m_attribute).axis == slot_of(other.m_attribute).axis &&
           (slot_of(m_attribute).slot == Len) == (slot_of(other.m_attribute).slot == Len) &&
           "constraint between anchors of different kinds");
    return std::make_shared<LayoutConstraint>(*this, &other, constant);
}

std::shared_ptr<LayoutConstraint> LayoutAnchor::constraintEqualToConstant(double constant) const {
    assert(slot_of(m_attribute).slot == Len && "a constant constraint needs a width or height anchor");
    return std::make_shared<LayoutConstraint>(*this, nullptr, constant);
}

LayoutConstraint::LayoutConstraint(const LayoutAnchor& first, const LayoutAnchor* second, double constant)
    : m_first(first.view()), m_first_attribute(first.attribute()), m_constant(constant) {
    // m_has_second tells a constraint without a second item from one whose second view has since
    // gone, as m_second locks to null in both cases.
    if (second) {
        m_second = second->view();
        m_second_attribute = second->attribute();
        m_has_second = true;
    }
}

// Picks the view whose superview solves the constraint. That is the first item, unless the second
// lies inside it: for container width = label width + 20 it is the label, so the label's superview
// does the solving.
std::shared_ptr<View> LayoutConstraint::subjectItem() const {
    auto first = m_first.lock();
    auto second = m_second.lock();
    if (first && second && second != first && second->isDescendantOf(first.get()))
        return second;
    return first;
}

namespace {

void mark_container(View* subject) {
    if (!subject)
        return;
    if (View* container = subject->superview())
        container->setNeedsLayout(true);
}

} // namespace

// An inactive constraint just keeps the new value; setActive marks the container once it comes
// into use.
void LayoutConstraint::setConstant(double constant) {
    if (constant == m_constant)
        return;
    m_constant = constant;
    if (m_active)
        mark_container(m_registered_with.lock().get());
}

void LayoutConstraint::setActive(bool active) {
    if (active == m_active)
        return;
    // Deactivation uses the view recorded at activation, because the hierarchy may have changed
    // since and subjectItem could name another one.
    auto subject = active ? subjectItem() : m_registered_with.lock();
    auto first = m_first.lock();
    auto second = m_second.lock();
    if (active) {
        if (!subject)
            return;
        subject->m_constraints.push_back(shared_from_this());
        m_registered_with = subject;
        // Counts the active constraints that name a view on either side; one that names the same
        // view twice counts twice.
        if (first)
            ++first->m_constraint_mentions;
        if (second)
            ++second->m_constraint_mentions;
    } else {
        if (subject)
            std::erase_if(subject->m_constraints, [this](const auto& c) { return c.get() == this; });
        if (first)
            --first->m_constraint_mentions;
        if (second)
            --second->m_constraint_mentions;
        m_registered_with.reset();
    }
    m_active = active;
    mark_container(subject.get());
}

void LayoutConstraint::activateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& list) {
    for (auto& c : list)
        if (c)
            c->setActive(true);
}

void LayoutConstraint::deactivateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& list) {
    for (auto& c : list)
        if (c)
            c->setActive(false);
}

} // namespace plat
