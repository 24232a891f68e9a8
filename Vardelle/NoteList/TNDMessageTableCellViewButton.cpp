/*
 * Adds a hover hint to the toggle button: a second image layer, made on first use, that
 * setup_button() places in the base's layers and set_hover() fills or fades. It shares the
 * button's image, so a new tint reaches it on the next hover.
 */
#include "Vardelle/NoteList/TNDMessageTableCellViewButton.h"

const std::shared_ptr<TNDImageView>& TNDMessageTableCellViewButton::overlay_image_view() {
    if (!m_overlay_image_view) {
        m_overlay_image_view = TNDView::make<TNDImageView>();
        m_overlay_image_view->setOpacity(alpha_overlay_image_view);
        m_overlay_image_view->setContentsScale(2.0);
    }
    return m_overlay_image_view;
}

void TNDMessageTableCellViewButton::setup_button() {
    TNDButtonView::setup_button();
    enable_hover = true;
    use_overlay = false;
    const auto& faint = overlay_image_view();
    faint->nsview = base->nsview;
    faint->propagate_host_view(base->nsview.lock());
    faint->setContentsScale(base->host_backing_scale());
    faint->dark_mode = base->dark_mode;
    // Directly below the image layer, which taking it here creates.
    const auto& image_layer = image_view();
    const auto& below = base->sublayers();
    std::size_t index = 0;
    // Inserting at the image layer's own index pushes that layer up by one: found at 1, the faint
    // star takes 1 and the image 2. If not found, it goes on top.
    while (index < below.size() && below[index] != image_layer)
        ++index;
    base->insertSublayer(faint, index);
    constrain_edges(*faint);
}

void TNDMessageTableCellViewButton::set_hover(bool hover) {
    if (!enable_hover)
        return;
    TNDButtonView::set_hover(hover);
    const auto& faint = overlay_image_view();
    if (status == button_status::off && hover) {
        faint->setOpacity(alpha_overlay_image_view);
        faint->setContents(image);
    } else {
        faint->setOpacity(0);
    }
}
