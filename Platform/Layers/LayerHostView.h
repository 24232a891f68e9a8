#pragma once

#include "Platform/Layers/Layer.h"
#include "Platform/UI/View.h"

#include <memory>

namespace plat {

class GraphicsContext;

// A view that shows a tree of layers. It owns a root layer that covers its
// bounds, lays the tree out and draws it whenever something in the tree
// changed, also while animations run; otherwise it does not draw again.
//
// The root layer is placed in the view's base space, whose y axis points up
// from the view's bottom edge; the view's own root layer is geometry-
// flipped, so that the layers below it are top-left based like the views.
// A view point p is (p.x, height − p.y) in that base space, which is where
// the root's hitTest takes its points.
class LayerHostView : public View {
public:
    explicit LayerHostView(Rect frame = {});
    ~LayerHostView() override;

    const std::shared_ptr<Layer>& layer() const { return m_root; }
    // Hosts another root (a layer-hosting view): the view sizes it to its
    // bounds; its geometry flip is the caller's choice. Null puts back a
    // new root of the view's own.
    void setLayer(std::shared_ptr<Layer> root);

    void resizeSubviewsWithOldSize(Size old_size) override;
    void layout() override;
    void drawRect(GraphicsContext& context, const Rect& dirty) override;

private:
    void attach();
    void fitRoot();

    std::shared_ptr<Layer> m_root;
};

// Draws `layer` and its sublayers into `context` as a host that the layer
// covers shows it, the layer's frame at the context's origin (see
// render_layer), laying it out first.
void renderInContext(Layer& layer, GraphicsContext& context);

} // namespace plat
