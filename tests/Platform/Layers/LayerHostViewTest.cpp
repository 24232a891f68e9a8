// The view that hosts a layer tree: its root follows the view's size, it
// draws the tree top-left based, and it asks to be drawn again only when
// something in the tree changed or animates.
#include "Platform/Layers/LayerHostView.h"
#include "Platform/UI/GraphicsContext.h"

#include "tests/Platform/Layers/LayerTestSupport.h"

using plat::Color;
using plat::Layer;
using plat::LayerHostView;
using plat::LayerTransaction;
using plat::Rect;

namespace {

const Color kRed = Color::device_rgb(1, 0, 0);
constexpr std::uint32_t kOpaqueRed = 0xFFFF0000;

class LayerHostViewTest : public layers_test::LayerTest {
protected:
    // What the view shows, drawn the way a window draws it.
    static std::unique_ptr<plat::BitmapContext> snapshot(plat::View& view) {
        auto bitmap = view.bitmapImageRepForCachingDisplayInRect(view.bounds(), 1);
        view.cacheDisplayInRect(view.bounds(), *bitmap);
        return bitmap;
    }
    // A red band over the top 10 points of the host's root.
    static std::shared_ptr<Layer> band(LayerHostView& host) {
        LayerTransaction::begin();
        LayerTransaction::setDisableActions(true);
        auto layer = Layer::layer();
        layer->setFrame({0, 0, host.bounds().width(), 10});
        layer->setBackgroundColor(kRed);
        host.layer()->addSublayer(layer);
        LayerTransaction::commit();
        drain();
        return layer;
    }
};

TEST_F(LayerHostViewTest, TheRootCoversTheViewAndDrawsTopLeftBased) {
    auto host = std::make_shared<LayerHostView>(Rect{0, 0, 40, 30});
    EXPECT_EQ(host->layer()->frame(), (Rect{0, 0, 40, 30}));
    EXPECT_TRUE(host->layer()->isGeometryFlipped());
    auto red = band(*host);
    auto bitmap = snapshot(*host);
    EXPECT_EQ(bitmap->pixelAt(5, 5), kOpaqueRed);
    EXPECT_EQ(bitmap->pixelAt(5, 25), 0u);

    // A view point (x, y) is (x, height − y) for the root's hitTest.
    EXPECT_EQ(host->layer()->hitTest({5, 30 - 5.0}), red.get());
    EXPECT_EQ(host->layer()->hitTest({5, 30 - 25.0}), host->layer().get());

    host->setFrame({0, 0, 80, 60});
    EXPECT_EQ(host->layer()->frame(), (Rect{0, 0, 80, 60}));
    EXPECT_TRUE(host->layer()->animationKeys().isEmpty()) << "the root follows the view at once";
}

TEST_F(LayerHostViewTest, DrawsAgainOnlyWhenTheTreeChangesOrAnimates) {
    auto host = std::make_shared<LayerHostView>(Rect{0, 0, 40, 30});
    auto red = band(*host);
    host->setNeedsDisplay(false);
    drain();
    clock.advance_seconds(1);
    drain();
    EXPECT_FALSE(host->needsDisplay()) << "nothing changed";

    LayerTransaction::begin();
    LayerTransaction::setAnimationDuration(0.5);
    red->setOpacity(0);
    LayerTransaction::commit();
    EXPECT_TRUE(host->needsDisplay());
    host->setNeedsDisplay(false);
    advance(0.2);
    EXPECT_TRUE(host->needsDisplay()) << "every frame of the animation";
    EXPECT_GT(snapshot(*host)->pixelAt(5, 5) >> 24, 0u) << "half-faded";
    host->setNeedsDisplay(false);
    advance(0.4); // the animation ends in this frame
    EXPECT_TRUE(host->needsDisplay());
    EXPECT_EQ(snapshot(*host)->pixelAt(5, 5) >> 24, 0u);
    host->setNeedsDisplay(false);
    advance(1);
    drain();
    EXPECT_FALSE(host->needsDisplay()) << "no frames once the animation is over";
}

TEST_F(LayerHostViewTest, HostsARootOfItsCaller) {
    auto host = std::make_shared<LayerHostView>(Rect{0, 0, 40, 30});
    const std::shared_ptr<Layer> own = host->layer();
    auto root = Layer::layer();
    root->setGeometryFlipped(true);
    host->setLayer(root);
    EXPECT_EQ(host->layer(), root);
    EXPECT_EQ(root->frame(), (Rect{0, 0, 40, 30}));

    host->setNeedsDisplay(false);
    own->setNeedsDisplay();
    EXPECT_FALSE(host->needsDisplay()) << "the old root is no longer watched";
    root->setNeedsDisplay();
    EXPECT_TRUE(host->needsDisplay());

    band(*host);
    EXPECT_EQ(snapshot(*host)->pixelAt(5, 5), kOpaqueRed);
    host.reset();
    root->setNeedsDisplay(); // a root that outlives its view calls nobody
}

TEST_F(LayerHostViewTest, RendersALayerIntoAGraphicsContext) {
    auto host = std::make_shared<LayerHostView>(Rect{0, 0, 40, 30});
    band(*host);
    plat::BitmapContext bitmap({40, 30}, 2);
    plat::renderInContext(*host->layer(), bitmap.context());
    bitmap.finish();
    EXPECT_EQ(bitmap.pixelAt(10, 10), kOpaqueRed) << "at two pixels a point";
    EXPECT_EQ(bitmap.pixelAt(10, 30), 0u);
}

} // namespace
