#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace plat {

class View;
class LayoutConstraint;

enum class LayoutAttribute { Left, Right, Top, Bottom, Leading, Trailing, Width, Height, CenterX, CenterY };

// One attribute of a view, from which equality constraints are made.
// Leading and trailing are left and right (left-to-right layout).
class LayoutAnchor {
public:
    LayoutAnchor(std::weak_ptr<View> view, LayoutAttribute attribute)
        : m_view(std::move(view)), m_attribute(attribute) {}

    // this = other + constant. Both anchors on the same axis; the new
    // constraint is inactive until setActive(true).
    std::shared_ptr<LayoutConstraint> constraintEqualToAnchor(const LayoutAnchor& other,
                                                              double constant = 0) const;
    // this = constant; for width and height anchors.
    std::shared_ptr<LayoutConstraint> constraintEqualToConstant(double constant) const;

    std::shared_ptr<View> view() const { return m_view.lock(); }
    LayoutAttribute attribute() const { return m_attribute; }

private:
    std::weak_ptr<View> m_view;
    LayoutAttribute m_attribute;
};

// first.attribute = second.attribute + constant (or = constant without a
// second item). Equalities only; the views are held weakly. An active
// constraint is kept by the view it positions and solved by that view's
// superview during layout (see View::layout).
class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
public:
    LayoutConstraint(const LayoutAnchor& first, const LayoutAnchor* second, double constant);

    std::shared_ptr<View> firstItem() const { return m_first.lock(); }
    std::shared_ptr<View> secondItem() const { return m_second.lock(); }
    LayoutAttribute firstAttribute() const { return m_first_attribute; }
    LayoutAttribute secondAttribute() const { return m_second_attribute; }
    bool hasSecondItem() const { return m_has_second; }

    double constant() const { return m_constant; }
    // Changing the constant of an active constraint schedules a layout.
    void setConstant(double constant);

    bool isActive() const { return m_active; }
    void setActive(bool active);

    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& id) { m_identifier = id; }

    // The view this constraint positions (its first item, unless the second
    // item lies inside the first, as with "superview.width = child.width").
    std::shared_ptr<View> subjectItem() const;

    static void activateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& list);
    static void deactivateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& list);

private:
    std::weak_ptr<View> m_first;
    std::weak_ptr<View> m_second;
    LayoutAttribute m_first_attribute;
    LayoutAttribute m_second_attribute = LayoutAttribute::Width;
    bool m_has_second = false;
    double m_constant = 0;
    bool m_active = false;
    QString m_identifier;
    std::weak_ptr<View> m_registered_with;
};

} // namespace plat
