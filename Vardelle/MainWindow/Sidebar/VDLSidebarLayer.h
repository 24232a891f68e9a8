#pragma once

// The sidebar's own small layer tree: plain objects that each drive one
// layer of the platform's layer tree and mirror its structure, so that rows
// can be hit-tested, clicked and laid out without the view kit. Main thread
// only.

#include "Platform/Foundation/Geometry.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Layers/TextLayer.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Font.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace plat {
class Event;
}

class VDLSidebarLayer;

// The link from a layer of the platform tree back to the sidebar layer that
// drives it. The sidebar layer clears it when it goes, so a layer that
// outlives its owner (held by an animation or a renderer) lays out nothing.
class VDLSidebarOwned {
public:
    VDLSidebarLayer* owner = nullptr;
};

// A plain layer whose layout pass reaches its owner.
class VDLSidebarCALayer : public plat::Layer, public VDLSidebarOwned {
public:
    void layoutSublayers() override;
};

// A text layer whose layout pass reaches its owner.
class VDLSidebarCATextLayer : public plat::TextLayer, public VDLSidebarOwned {
public:
    void layoutSublayers() override;
};

class VDLSidebarLayer : public std::enable_shared_from_this<VDLSidebarLayer> {
public:
    VDLSidebarLayer();
    virtual ~VDLSidebarLayer();
    VDLSidebarLayer(const VDLSidebarLayer&) = delete;
    VDLSidebarLayer& operator=(const VDLSidebarLayer&) = delete;

    // The layer this object draws into; anchor point (0, 0), so a frame's
    // origin is its position.
    const std::shared_ptr<plat::Layer>& ca_layer() const { return m_ca_layer; }
    VDLSidebarLayer* superlayer() const { return m_superlayer.lock().get(); }
    // Children in insertion order, held strongly.
    const std::vector<std::shared_ptr<VDLSidebarLayer>>& sublayers() const { return m_sublayers; }

    // Whether hit_test may answer this layer. Layers that only draw are
    // false, so that clicks fall through to the row around them.
    bool user_interaction_enabled = true;

    // Takes the child from its old parent first; it goes on top.
    virtual void add_sublayer(const std::shared_ptr<VDLSidebarLayer>& child);
    virtual void remove_from_superlayer();
    // The layout hook; the platform layer's layout pass calls it.
    virtual void layout_sublayers() {}
    // The height the content needs; only the list answers.
    virtual double content_height() const { return 0; }
    // Sets the scale here and on every sublayer, first to last.
    virtual void set_contents_scale(double scale);
    // The topmost interactive layer under `point`, given in `reference`'s
    // coordinates; none when nothing is there. A hidden layer, or one with
    // an opacity of 0.01 or less, answers none with its sublayers.
    virtual VDLSidebarLayer* hit_test(plat::Point point, const plat::Layer* reference);
    // A click that landed here; true when handled. The base asks the parent.
    virtual bool mouse_down(const plat::Event& event, plat::Point point);

protected:
    explicit VDLSidebarLayer(std::shared_ptr<plat::Layer> ca_layer);

private:
    std::shared_ptr<plat::Layer> m_ca_layer;
    std::weak_ptr<VDLSidebarLayer> m_superlayer;
    std::vector<std::shared_ptr<VDLSidebarLayer>> m_sublayers;
};

// One line of text, truncated at the end, not interactive.
class VDLSidebarTextLayer : public VDLSidebarLayer {
public:
    explicit VDLSidebarTextLayer(const plat::Font& font,
                                 std::optional<plat::Color> foreground = std::nullopt);

    plat::Font font;

    plat::TextLayer& text_layer() const { return static_cast<plat::TextLayer&>(*ca_layer()); }
    void set_text(const QString& text) { text_layer().setString(text); }
    std::optional<QString> current_text() const;
    // The width the text needs, rounded up to a whole point, plus 2.
    double text_width() const;
};

// A named symbol rasterised into the layer's contents at the backing scale,
// filled with one colour and scaled to fit the layer's frame.
class VDLSidebarSymbolLayer : public VDLSidebarLayer {
public:
    VDLSidebarSymbolLayer();

    std::optional<QString> symbol_name;
    double point_size = 14.0;
    plat::FontWeight weight = plat::FontWeight::Medium;
    plat::Color tint = plat::Color::white(0);
    // Whether the last render_symbol put a bitmap into the layer.
    bool has_contents = false;

    // Callers set the fields above, then call this.
    void render_symbol();
    // As the base, then render_symbol: the bitmap always matches the scale.
    void set_contents_scale(double scale) override;
};

// The symbol as a bitmap of ceil(size × scale) pixels in `tint`; none (and
// an error line in the log) for an unknown name or a size under a pixel.
std::optional<plat::Image> rasterize_symbol(const QString& name, double point_size, plat::FontWeight weight,
                                            const plat::Color& tint, double scale);
