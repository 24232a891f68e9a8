#include "Platform/Layers/LayerHostView.h"

#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Layers/LayerTransaction.h"
#include "Platform/UI/GraphicsContext.h"
// The painter behind a graphics context: shared within the platform layer.
#include "Platform/UI/internal/GraphicsContextImpl.h"

namespace plat {

LayerHostView::LayerHostView(Rect frame) : View(frame) {
    setLayer(nullptr);
}

LayerHostView::~LayerHostView() {
    m_root->setDisplayObserver({});
}

void LayerHostView::setLayer(std::shared_ptr<Layer> root) {
    if (m_root)
        m_root->setDisplayObserver({});
    if (!root) {
        root = Layer::layer();
        root->setGeometryFlipped(true);
    }
    m_root = std::move(root);
    // The observer goes with the view (the destructor takes it back), so a
    // root that outlives the view calls nobody.
    m_root->setDisplayObserver([this] { setNeedsDisplay(true); });
    fitRoot();
    setNeedsDisplay(true);
}

void LayerHostView::fitRoot() {
    const Rect target{0, 0, bounds().width(), bounds().height()};
    if (m_root->frame() == target)
        return;
    LayerTransaction::begin();
    LayerTransaction::setDisableActions(true);
    m_root->setFrame(target);
    LayerTransaction::commit();
}

void LayerHostView::resizeSubviewsWithOldSize(Size old_size) {
    View::resizeSubviewsWithOldSize(old_size);
    fitRoot();
}

void LayerHostView::layout() {
    View::layout();
    fitRoot();
}

void LayerHostView::drawRect(GraphicsContext& context, const Rect& dirty) {
    QPainter& painter = *context.impl().painter;
    const Point origin = bounds().origin;
    // The view's coordinates start at its bounds' origin, the root's frame
    // at the view's top-left corner.
    painter.save();
    painter.translate(origin.x, origin.y);
    render_layer(painter, *m_root, dirty.offset(-origin.x, -origin.y));
    painter.restore();
}

void renderInContext(Layer& layer, GraphicsContext& context) {
    const Size size = layer.presentation().frame().size;
    render_layer(*context.impl().painter, layer, {0, 0, size.width, size.height});
}

} // namespace plat
