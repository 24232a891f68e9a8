/*
 * Stacks elements in a scrolling document, with one expanded and the others collapsed above and
 * below it. manage_expand marks the chosen wrapper, lets layout_elements decide whether the stack
 * fits, then places the elements from the top down to the expanded one and from the bottom up to
 * it. When the stack fits, the expanded element takes the height left over; otherwise it takes its
 * own expanded height and the document outgrows the view. A change of bounds repeats this without
 * animation for the current index.
 */
#include "Vardelle/ViewKit/TNDAccordionView.h"

#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/ViewKit/TNDTableViewInternal.h"

#include "Platform/Layers/Animation.h"
#include "Platform/Layers/LayerTransaction.h"

using tnd_table_detail::ImmediateTransaction;

QString TNDAccordionElementWrapper::description() const {
    auto layer = element ? element->accordion_layer() : nullptr;
    return QStringLiteral("TNDAccordionElementWrapper ") + (layer ? layer->name() : QStringLiteral("nil"));
}

void TNDAccordionView::setup() {
    TNDView::setup();
    disable_implicit_animations();
    ImmediateTransaction immediate;
    scroll_view = TNDView::make<TNDScrollView>();
    scroll_view->setName(QStringLiteral("accordion_scroll_view"));
    scroll_view->setFrame(bounds());
    scroll_view->knob_visibility = ::knob_visibility::vertical;
    scroll_view->document->setAutoresizingMask(plat::LayerWidthSizable);
    scroll_view->refresh_knobs();
    scroll_view->scroll_delegatex =
        std::weak_ptr<TNDScrollViewProtocol>(std::static_pointer_cast<TNDAccordionView>(shared_view()));
    auto host = nsview.lock();
    scroll_view->nsview = host;
    scroll_view->propagate_host_view(host);
    scroll_view->setContentsScale(host_backing_scale());
    scroll_view->dark_mode = scroll_view->is_dark_appearance();
    // Level 1.0 is a white knob for a dark background and 0.0 a black one for a light background.
    scroll_view->vertical_knob->setBackgroundColor(
        plat::Color::white(scroll_view->dark_mode ? 1.0 : 0.0, 0.35));
    addSublayer(scroll_view);
    constrain_edges(*scroll_view);
    listen_bounds_changes();
}

void TNDAccordionView::layout_elements() {
    ImmediateTransaction immediate;
    double collapsed = 0;
    double content = 0;
    for (const auto& wrapper : element_wrappers) {
        collapsed += wrapper->element->collapsed_height();
        // Reads the wrappers' flags, so manage_expand must set them before calling. With four
        // elements of 30 collapsed and one of them expanded to 200, collapsed is 120 and content
        // is 3 × 30 + 200 = 290.
        content += wrapper->expanded_accorddion ? wrapper->element->expanded_height()
                                                : wrapper->element->collapsed_height();
    }
    oversize = frame().height() < kSpare + collapsed;
    const plat::Size size = oversize ? plat::Size{bounds().width(), content} : bounds().size;
    scroll_view->content_size = size;
    scroll_view->document->setFrame({0, 0, size.width, size.height});
    scroll_view->refresh_knobs();
    // Set again so that the document ends with this frame whatever refreshing the knobs did to it.
    scroll_view->document->setFrame({0, 0, size.width, size.height});
}

void TNDAccordionView::manage_expand(int index, bool immediate, bool flag) {
    const int count = int(element_wrappers.size());
    if (index < 0 || index >= count) {
        QVRLogger::app_log().warn(
            QStringLiteral("manage_expand accordion out of index %1 elements %2").arg(index).arg(count));
        return;
    }
    const auto expanded = element_wrappers[std::size_t(index)];
    // A repeated request for the open element does not restart its animation, but an immediate one
    // goes on, because bounds_changed needs the same element laid out again.
    if (expanded->expanded_accorddion && !immediate)
        return;
    expanded_index = index;
    double others = 0;
    for (int i = 0; i < count; ++i) {
        const auto& wrapper = element_wrappers[std::size_t(i)];
        wrapper->expanded_accorddion = i == index;
        if (i != index)
            others += wrapper->element->collapsed_height();
    }
    // Comes after the flags are set and before the heights are used, as it also works out
    // oversize, on which the rest depends.
    layout_elements();

    const double width = frame().width();
    plat::LayerTransaction::begin();
    if (immediate)
        plat::LayerTransaction::setDisableActions(true);
    // Set before any animation is added, so that it covers those added below. By the time it runs
    // another element may have been expanded, and the flag check then drops the call.
    plat::LayerTransaction::setCompletionBlock([weak = std::weak_ptr(expanded), flag] {
        auto wrapper = weak.lock();
        if (wrapper && wrapper->expanded_accorddion)
            wrapper->element->accordion_did_expand(flag);
    });

    double y = 0;
    for (int i = 0; i < index; ++i) {
        auto& element = *element_wrappers[std::size_t(i)]->element;
        // A nested transaction without actions makes the collapsed elements jump to their places
        // while the outer one can still animate the expanded element.
        ImmediateTransaction place;
        const double height = element.collapsed_height();
        element.accordion_layer()->setFrame({0, y, width, height});
        y += height;
    }

    auto& element = *expanded->element;
    // For four elements of 30 in a frame of 400, with index 1 expanded, y is 30 and others is 90,
    // so the height is 310 and the element ends at 340.
    const double height = oversize ? element.expanded_height() : frame().height() - others;
    if (oversize)
        if (const auto top = scroll_view->clamped_offset(0, y)) {
            ImmediateTransaction scroll;
            // The offset aims at y, the top of the expanded element, as far as clamping allows.
            scroll_view->set_scroll_offset(tnd_scroll::programmatic, false, top->x, top->y);
            scroll_view->knobs_did_scroll();
        }
    element.accordion_will_expand({0, y, width, height}, kExpandDuration, !immediate, flag);
    auto layer = element.accordion_layer();
    if (immediate) {
        {
            ImmediateTransaction place;
            layer->setFrame({0, y, width, height});
        }
        element.accordion_did_expand(flag);
    } else {
        animate_expand(*layer, y, width, height);
    }

    // The elements after it stand at the bottom of the document.
    double bottom = dynamic_cast<TNDView*>(layer->superlayer()) ? layer->superlayer()->bounds().height() : 0;
    // Goes backwards from the document's bottom. In a document of 400, the last two elements of 30
    // get tops of 370 and 340, the latter meeting the end of the expanded element in the example
    // above.
    for (int i = count - 1; i > index; --i) {
        auto& after = *element_wrappers[std::size_t(i)]->element;
        ImmediateTransaction place;
        const double top = bottom - after.collapsed_height();
        after.accordion_layer()->setFrame({0, top, width, after.collapsed_height()});
        bottom = top;
    }
    plat::LayerTransaction::commit();
}

void TNDAccordionView::animate_expand(TNDView& layer, double y, double width, double height) {
    // The position is the layer's centre, so a top of 30 and a height of 310 give 185.
    const double target_y = y + height / 2;
    const plat::Rect target_bounds{0, 0, width, height};
    auto move = plat::BasicAnimation::animationWithKeyPath(QStringLiteral("position.y"));
    // The starting values must be read before the model is changed below, or the animation would
    // begin where it ends.
    move->setFromValue(layer.position().y);
    move->setToValue(target_y);
    auto size = plat::BasicAnimation::animationWithKeyPath(QStringLiteral("bounds"));
    size->setFromValue(layer.bounds());
    size->setToValue(target_bounds);
    auto group = plat::AnimationGroup::animation();
    group->setAnimations({move, size});
    group->setDuration(kExpandDuration);
    group->setTimingFunction(
        plat::TimingFunction::functionWithName(plat::TimingFunction::Name::EaseInEaseOut));
    layer.addAnimation(*group, QStringLiteral("expand_group"));
    // An animation does not change the layer's own values. They are set to the target here,
    // without actions, so that the layer stays there when the group is removed.
    ImmediateTransaction model;
    layer.setPosition({layer.position().x, target_y});
    layer.setBounds(target_bounds);
}

void TNDAccordionView::bounds_changed() {
    if (!scroll_view)
        return; // still building
    ImmediateTransaction immediate;
    // With no elements yet, the index is out of range and the call only logs a warning.
    manage_expand(expanded_index, true, true);
}
