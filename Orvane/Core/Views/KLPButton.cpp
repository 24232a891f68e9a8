/*
 * Shows a button's image through its own small layer tree, dimmed at rest and brighter and larger
 * while the pointer is over it. The root layer fills the bounds and the base layer carries the
 * image, placed by base_rect. Layer changes reach the screen through the root's display observer,
 * which requests a redraw, and drawRect then renders the tree. Layout changes apply at once, while
 * hover changes are animated.
 */
#include "Orvane/Core/Views/KLPButton.h"

#include "Platform/Layers/Layer.h"
#include "Platform/Layers/LayerHostView.h"
#include "Platform/Layers/LayerTransaction.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/TrackingArea.h"

namespace {

constexpr double kRestingOpacity = 0.5;
constexpr double kHoverScale = 1.2;
constexpr double kHoverDuration = 0.25;

} // namespace

KLPButton::KLPButton(plat::Rect frame) : plat::Button(frame) {
    setWantsLayer(true);
    setBordered(false);
    m_root_layer = plat::Layer::layer();
    m_root_layer->setGeometryFlipped(true);
    m_base_layer = plat::Layer::layer();
    m_base_layer->setContentsGravity(plat::ContentsGravity::ResizeAspectFill);
    plat::LayerTransaction::begin();
    // Without this the change to the resting opacity could animate by itself when the button first
    // appears.
    plat::LayerTransaction::setDisableActions(true);
    m_base_layer->setOpacity(kRestingOpacity);
    m_root_layer->addSublayer(m_base_layer);
    plat::LayerTransaction::commit();
    // Redraw while the layers change or animate; the observer goes with the
    // button (the destructor takes it back).
    m_root_layer->setDisplayObserver([this] { setNeedsDisplay(true); });
    layout();
}

KLPButton::~KLPButton() {
    // The observer captures a bare this pointer, so it must not outlast the button.
    m_root_layer->setDisplayObserver({});
}

plat::Rect KLPButton::base_rect(double scale) const {
    const plat::Size size = m_base_image.size();
    const double w = size.width * scale;
    const double h = size.height * scale;
    const plat::Rect b = bounds();
    // Half the leftover space goes on each side, so scaling keeps the centre fixed. An image 20
    // wide in bounds 40 wide starts at 10; at scale 1.2 it is 24 wide and starts at 8.
    return {b.x() + (b.width() - w) / 2, b.y() + (b.height() - h) / 2, w, h};
}

void KLPButton::setImage(const plat::Image& image) {
    plat::Button::setImage(image);
    // Must be stored before layout(), because base_rect takes its size from this copy.
    m_base_image = image;
    m_base_layer->setContents(image);
    layout();
}

void KLPButton::layout() {
    plat::Button::layout();
    plat::LayerTransaction::begin();
    plat::LayerTransaction::setDisableActions(true);
    m_root_layer->setFrame({0, 0, bounds().width(), bounds().height()});
    m_base_layer->setFrame(base_rect(1.0));
    plat::LayerTransaction::commit();
}

void KLPButton::updateTrackingAreas() {
    plat::Button::updateTrackingAreas();
    if (m_track_area)
        create_tracking_area();
}

void KLPButton::create_tracking_area() {
    // The old area goes first, so repeated updates leave one area that matches the current bounds.
    if (m_tracking_area)
        removeTrackingArea(m_tracking_area.get());
    m_tracking_area = std::make_shared<plat::TrackingArea>(
        bounds(), plat::TrackingArea::MouseEnteredAndExited | plat::TrackingArea::ActiveInKeyWindow,
        shared());
    addTrackingArea(m_tracking_area);
}

void KLPButton::mouseDown(const plat::Event& e) {
    // Our presses arrive as a down and an up: the tint stays until the up.
    m_base_layer->setBackgroundColor(plat::Color::named(plat::NamedColor::LightGray).with_alpha(0.3));
    plat::Button::mouseDown(e);
}

void KLPButton::mouseUp(const plat::Event& e) {
    plat::Button::mouseUp(e);
    m_base_layer->setBackgroundColor(plat::Color());
}

void KLPButton::animate_base(double opacity, double scale) {
    // Opacity and frame share one transaction, so both run over the same 0.25 seconds.
    plat::LayerTransaction::begin();
    plat::LayerTransaction::setAnimationDuration(kHoverDuration);
    m_base_layer->setOpacity(opacity);
    m_base_layer->setFrame(base_rect(scale));
    plat::LayerTransaction::commit();
}

void KLPButton::mouseEntered(const plat::Event&) {
    animate_base(1.0, kHoverScale);
}

void KLPButton::mouseExited(const plat::Event&) {
    animate_base(kRestingOpacity, 1.0);
}

void KLPButton::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    plat::renderInContext(*m_root_layer, context);
}
