/*
 * Turns presses on a kit button into status changes, tints and clicks. The base layer carries the
 * image and the label, and the overlay lies above it so that its tint covers both. A press stores
 * the current status and shows mixed; the release works out the new status from the stored one,
 * draws it and then clicks. Drawing goes through render_status, which lets the owner's block or
 * the images show the status and then tints the overlay. The pop-up variant opens its delegate's
 * menu on the press instead of clicking on the release.
 */
#include "Vardelle/ViewKit/TNDButtonView.h"

#include "Vardelle/Shell/QVRLogger.h"

#include "Platform/Text/Font.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/View.h"

TNDButtonView::TNDButtonView() = default;

void TNDButtonView::finish_init() {
    // Both layers have to exist before setup_button, which dereferences them.
    base = TNDView::make<TNDView>();
    overlay = TNDView::make<TNDView>();
    TNDOverView::finish_init();
    setup_button();
}

void TNDButtonView::setup_button() {
    // The order matters: the overlay is added second and so lies above the base.
    for (const auto& layer : {base, overlay}) {
        layer->setContentsScale(2.0);
        layer->nsview = nsview;
        layer->propagate_host_view(nsview.lock());
        layer->update_scale_and_appearance();
        addSublayer(layer);
        constrain_edges(*layer);
    }
}

const std::shared_ptr<TNDImageView>& TNDButtonView::image_view() {
    if (!m_image_view) {
        // Asking for the image view switches render_status to drawing images, even if the caller
        // never set use_images.
        use_images = true;
        m_image_view = TNDView::make<TNDImageView>();
        m_image_view->setContentsScale(2.0);
        base->attach_kit_layer(m_image_view, 0);
        constrain_edges(*m_image_view);
    }
    return m_image_view;
}

const std::shared_ptr<TNDLabelView>& TNDButtonView::label() {
    if (!m_label) {
        m_label = TNDView::make<TNDLabelView>();
        m_label->setFrame(base->bounds());
        m_label->setContentsScale(2.0);
        m_label->setAutoresizingMask(plat::LayerWidthSizable | plat::LayerHeightSizable);
        m_label->text_layer->setAlignmentMode(plat::TextLayerAlignment::Center);
        const plat::Font font = plat::Font::system(13);
        m_label->text_layer->setFont(font);
        m_label->text_layer->setFontSize(13);
        m_label->text_layer->setTruncationMode(plat::TextLayerTruncation::End);
        auto host = base->nsview.lock();
        m_label->nsview = host;
        m_label->propagate_host_view(host);
        m_label->update_scale_and_appearance();
        base->addSublayer(m_label);
    }
    return m_label;
}

void TNDButtonView::center_label() {
    // Going through label() creates a missing label. In a frame 40 high, text 16 high gets y = (40
    // - 16) / 2 = 12; an empty string gets height 0 at y = 20.
    const auto& shown = label();
    const double height =
        shown->text_layer->string().isEmpty() ? 0 : shown->text_layer->preferredFrameSize().height;
    shown->setFrame({0, (frame().height() - height) / 2, shown->frame().width(), height});
}

void TNDButtonView::setFrame(const plat::Rect& frame) {
    // The frame has to be set first, because center_label reads the new height from frame().
    TNDOverView::setFrame(frame);
    center_label();
}

void TNDButtonView::boundsDidChange(const plat::Rect& old_bounds) {
    TNDOverView::boundsDidChange(old_bounds);
    // Tests m_label rather than calling label(), so a resize does not create a label. A mere move
    // of the bounds origin is ignored.
    if (m_label && bounds().size != old_bounds.size)
        center_label();
}

void TNDButtonView::render_status(button_status shown) {
    if (!enabled)
        return;
    if (render_status_block) {
        // The block replaces the images but not the tint: render_pressed still runs afterwards, so
        // a background the block gives the overlay lasts only when use_overlay is off.
        render_status_block(*this, *overlay, shown);
    } else if (use_images) {
        switch (shown) {
        case button_status::off:
            image_view()->setContents(alternate_image);
            break;
        case button_status::mixed:
            image_view()->setContents(mixed_image);
            break;
        case button_status::on:
            image_view()->setContents(image);
            break;
        }
    }
    render_pressed(shown);
}

void TNDButtonView::render_pressed(button_status shown) {
    if (!enabled || !use_overlay)
        return;
    const plat::Color grey = plat::Color::named(plat::NamedColor::LightGray);
    switch (shown) {
    case button_status::off:
        overlay->setBackgroundColor(plat::Color());
        break;
    case button_status::mixed:
        overlay->setBackgroundColor(grey.with_alpha(0.4));
        break;
    case button_status::on:
        overlay->setBackgroundColor(grey.with_alpha(0.8));
        break;
    }
}

void TNDButtonView::set_hover(bool hover) {
    hovering = hover;
    if (hover_block)
        hover_block(*this, hover);
    // render_pressed leaves a disabled button alone, so a tint left from earlier is removed here
    // directly.
    if (!enabled)
        overlay->setBackgroundColor(plat::Color());
}

void TNDButtonView::mouse_down(const TNDEvent&) {
    if (!enabled)
        return;
    // Must be saved before status becomes mixed; mouse_up needs it to flip a toggle or to undo the
    // press.
    cached_status = status;
    status = button_status::mixed;
    render_status(button_status::mixed);
}

void TNDButtonView::mouse_up(const TNDEvent& e) {
    if (!enabled)
        return;
    const bool inside = containsPoint(e.location_in(*this));
    switch (type) {
    case button_type::toggle:
        // Released outside, the toggle returns to its status before the press and does not click.
        if (!inside) {
            status = cached_status;
            render_status(status);
            return;
        }
        // Flips the stored status, since status itself is mixed by now: on, pressed, released
        // inside gives off. It is set and drawn before click(), so click_block reads the new
        // value.
        status = cached_status == button_status::on ? button_status::off : button_status::on;
        render_status(status);
        click();
        return;
    case button_type::standard:
        status = button_status::off;
        render_status(button_status::off);
        if (inside)
            click();
        return;
    }
}

void TNDButtonView::click() {
    if (enabled && click_block)
        click_block(*this);
}

// ---------------------------------------------------------------- pop-up

void TNDPopUpButtonView::show_menu(const std::shared_ptr<plat::Menu>& menu, const TNDEvent&) {
    auto host = nsview.lock();
    if (!host) {
        QVRLogger::app_log().warn(QStringLiteral("missing nsview"));
        return;
    }
    if (!menu)
        return;
    // With a host 30 high and a delegate offset of (4, -2), the menu opens at (4, 33).
    plat::Point position{0, host->frame().height() + 5};
    if (auto delegate = popupbtn_delegatex.lock()) {
        const plat::Point offset = delegate->popup_menu_offset(*this);
        position = {position.x + offset.x, position.y + offset.y};
    }
    menu->popUpMenuPositioningItem(nullptr, position, host.get());
}

void TNDPopUpButtonView::mouse_down(const TNDEvent& e) {
    status = button_status::mixed;
    render_status(button_status::mixed);
    if (auto delegate = popupbtn_delegatex.lock())
        show_menu(delegate->popup_menu(*this), e);
}

void TNDPopUpButtonView::mouse_up(const TNDEvent&) {
    // No click() here, so a release does not reach click_block. With render_pressed empty in this
    // class, the press shows through the images or render_status_block.
    status = button_status::off;
    render_status(button_status::off);
}
