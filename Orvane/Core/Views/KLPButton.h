#pragma once

#include "Platform/UI/Button.h"

#include <memory>

namespace plat {
class Layer;
class TrackingArea;
} // namespace plat

// An image button with a hover animation: its image is the contents of a
// layer, `base_layer`, at half opacity and natural size, centred; while the
// pointer is over the button the layer grows to 1.2 times and becomes
// opaque, over 0.25 s both ways. A press tints it light grey until the
// release. The button draws only its layers.
class KLPButton : public plat::Button {
public:
    explicit KLPButton(plat::Rect frame = {});
    ~KLPButton() override;
    QString class_name() const override { return QStringLiteral("KLPButton"); }

    const std::shared_ptr<plat::Layer>& root_layer() const { return m_root_layer; }
    const std::shared_ptr<plat::Layer>& base_layer() const { return m_base_layer; }
    const plat::Image& base_image() const { return m_base_image; }

    bool track_area() const { return m_track_area; }
    void setTrack_area(bool track) { m_track_area = track; }
    void create_tracking_area();

    // The image's size times `scale`, centred in the bounds.
    plat::Rect base_rect(double scale) const;

    void setImage(const plat::Image& image);
    void layout() override;
    void updateTrackingAreas() override;
    void mouseDown(const plat::Event& e) override;
    void mouseUp(const plat::Event& e) override;
    void mouseEntered(const plat::Event& e) override;
    void mouseExited(const plat::Event& e) override;
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;

private:
    void animate_base(double opacity, double scale);

    std::shared_ptr<plat::Layer> m_root_layer;
    std::shared_ptr<plat::Layer> m_base_layer;
    plat::Image m_base_image;
    bool m_track_area = false;
    std::shared_ptr<plat::TrackingArea> m_tracking_area;
};
