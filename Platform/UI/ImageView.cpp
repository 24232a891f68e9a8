/*
 * Keeps one image and draws it centred in the view, at a size worked out on each draw from the
 * bounds, the image's size and the scaling rule. The setters store their value and ask for a
 * redraw; drawRect then takes its target from imageRect.
 */
#include "Platform/UI/ImageView.h"

#include "Platform/UI/GraphicsContext.h"

#include <algorithm>

namespace plat {

ImageView::ImageView(Rect frame) : View(frame) {}

std::shared_ptr<ImageView> ImageView::imageViewWithImage(const Image& image) {
    auto view = std::make_shared<ImageView>(Rect{{}, image.size()});
    view->setImage(image);
    return view;
}

void ImageView::setImage(const Image& image) {
    m_image = image;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void ImageView::setImageScaling(Scaling scaling) {
    m_scaling = scaling;
    setNeedsDisplay(true);
}

Rect ImageView::imageRect() const {
    const Rect box = bounds();
    const Size s = m_image.size();
    if (m_image.is_null() || s.empty())
        return {};
    double w = s.width, h = s.height;
    switch (m_scaling) {
    case Scaling::AxesIndependently:
        return box;
    case Scaling::None:
        break;
    case Scaling::ProportionallyDown:
    case Scaling::ProportionallyUpOrDown: {
        // The smaller ratio keeps the whole image inside the box: 200 × 100 in a 100 × 100 box
        // gives min(0.5, 1) = 0.5, so 100 × 50, placed 25 below the top.
        double f = std::min(box.width() / s.width, box.height() / s.height);
        if (m_scaling == Scaling::ProportionallyDown)
            f = std::min(f, 1.0);
        w *= f;
        h *= f;
        break;
    }
    }
    return {box.mid_x() - w / 2, box.mid_y() - h / 2, w, h};
}

Size ImageView::intrinsicContentSize() const {
    if (m_image.is_null())
        return {ViewNoIntrinsicMetric, ViewNoIntrinsicMetric};
    return m_image.size();
}

void ImageView::drawRect(GraphicsContext& context, const Rect&) {
    context.drawImage(m_image, imageRect());
}

} // namespace plat
