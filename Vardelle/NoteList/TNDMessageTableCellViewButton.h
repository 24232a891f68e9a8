#pragma once

#include "Vardelle/ViewKit/TNDButtonView.h"

#include <memory>

// The star button of a note row: a toggle that shows the star only when on,
// and, while the pointer is over an unstarred row's button, a faint star in
// an overlay below the image layer.
class TNDMessageTableCellViewButton : public TNDButtonView {
public:
    float alpha_overlay_image_view = 0.6f;

    // Created on first use, faint, at scale 2.
    const std::shared_ptr<TNDImageView>& overlay_image_view();

    // Hover on, the base overlay off, the faint-star layer under the image
    // layer (taking the image layer switches the status images on).
    void setup_button() override;
    void set_hover(bool hover) override;

private:
    std::shared_ptr<TNDImageView> m_overlay_image_view;
};
