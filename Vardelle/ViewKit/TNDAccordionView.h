#pragma once

#include "Vardelle/ViewKit/TNDScrollView.h"

#include <QString>

#include <memory>
#include <vector>

// One element of an accordion: its layer (placed by the owner in the
// accordion's scroll view document) and its two heights.
class TNDAccordionElementProtocol {
public:
    virtual ~TNDAccordionElementProtocol() = default;
    virtual std::shared_ptr<TNDView> accordion_layer() = 0;
    // Expanded and in place; `flag` is the caller's.
    virtual void accordion_did_expand(bool /*flag*/) {}
    // About to be expanded to `frame` over `duration` seconds.
    virtual void accordion_will_expand(plat::Rect /*frame*/, double /*duration*/, bool /*animated*/,
                                       bool /*flag*/) {}
    virtual double expanded_height() = 0;
    virtual double collapsed_height() = 0;
};

// Declared for the accordion's owners; the accordion never calls it.
class TNDAccordionViewProtocol {
public:
    virtual ~TNDAccordionViewProtocol() = default;
};

class TNDAccordionElementWrapper {
public:
    std::shared_ptr<TNDAccordionElementProtocol> element;
    bool expanded_accorddion = false;
    QString description() const;
};

// Stacks its elements in a scroll view of its own and keeps one expanded:
// the others show their collapsed heights above and below it. When they all
// fit with 200 points to spare, the expanded one takes the height the others
// leave; otherwise every element keeps its own height, the content scrolls
// and the expanded element is scrolled to the top. Expanding animates (0.3 s)
// unless asked to be immediate, as a resize is. The owner assigns
// element_wrappers and places the elements' layers in the document.
class TNDAccordionView : public TNDView, public TNDScrollViewProtocol {
public:
    static constexpr double kSpare = 200;
    static constexpr double kExpandDuration = 0.3;

    bool oversize = false;
    std::weak_ptr<TNDAccordionViewProtocol> accordion_delegatex;
    std::shared_ptr<TNDScrollView> scroll_view;
    std::vector<std::shared_ptr<TNDAccordionElementWrapper>> element_wrappers;
    int expanded_index = -1;
    // Kept for owners; the expansion always takes kExpandDuration.
    double animation_time = kExpandDuration;

    // --- overridable operations
    void setup() override;
    // oversize, and the content size that follows from it.
    virtual void layout_elements();
    // Expands the element at `index`; `flag` is handed on to it.
    virtual void manage_expand(int index, bool immediate, bool flag);

    // --- TNDView: a resize expands the same element again, at once.
    void bounds_changed() override;

    // --- TNDScrollViewProtocol
    void scroll_view_did_scroll(double, double, tnd_scroll, bool) override {}
    void scroll_view_pull_to_refresh() override {}
    void scroll_view_swipe_began(const TNDEvent&) override {}
    void scroll_view_swipe_changed(const TNDEvent&) override {}
    void scroll_view_swipe_ended(const TNDEvent&) override {}

private:
    void animate_expand(TNDView& layer, double y, double width, double height);
};
