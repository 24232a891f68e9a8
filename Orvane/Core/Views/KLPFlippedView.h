#pragma once

#include "Platform/UI/View.h"

#include <cstdint>
#include <functional>

namespace plat {
class TrackingArea;
}

// The framework's general-purpose view: flags for flipping, opacity and
// accepting events, a 64-bit tag, a name for diagnostics, and an optional
// tracking area over its bounds that reports the pointer entering and
// leaving while its window is key.
class KLPFlippedView : public plat::View {
public:
    explicit KLPFlippedView(plat::Rect frame = {});
    ~KLPFlippedView() override;
    QString class_name() const override { return QStringLiteral("KLPFlippedView"); }

    bool use_flipped() const { return m_use_flipped; }
    void setUse_flipped(bool flipped) { m_use_flipped = flipped; }
    bool use_opaque() const { return m_use_opaque; }
    void setUse_opaque(bool opaque) { m_use_opaque = opaque; }
    std::int64_t tagx() const { return m_tagx; }
    // Also the view's tag (cut to the platform's int).
    void setTagx(std::int64_t tag);
    bool accpets_events() const { return m_accpets_events; }
    void setAccpets_events(bool accepts) { m_accpets_events = accepts; }
    bool track_area() const { return m_track_area; }
    // Takes effect at the next updateTrackingAreas.
    void setTrack_area(bool track) { m_track_area = track; }
    QString namex() const { return m_namex; }
    void setNamex(const QString& name) { m_namex = name; }

    bool isFlipped() const override { return m_use_flipped; }
    bool isOpaque() const override { return m_use_opaque; }
    bool acceptsFirstMouse(const plat::Event* e) const override;
    bool acceptsFirstResponder() const override { return m_accpets_events; }
    bool becomeFirstResponder() override { return m_accpets_events; }
    void updateTrackingAreas() override;
    // "<class> <namex>" when it has a name.
    QString description() const override;

    // Replaces the tracking area by a new one over the bounds.
    void create_tracking_area();
    const std::shared_ptr<plat::TrackingArea>& tracking_area() const { return m_tracking_area; }

private:
    bool m_use_flipped = true;
    bool m_use_opaque = false;
    std::int64_t m_tagx = 0;
    bool m_accpets_events = false;
    bool m_track_area = false;
    QString m_namex;
    std::shared_ptr<plat::TrackingArea> m_tracking_area;
};

// A view that draws through a closure, given the view, the context and the
// rectangle to draw; it draws nothing without one. (Our views draw into a
// context handed to them, so the closure receives it.)
class KLPDrawView : public KLPFlippedView {
public:
    using DrawingBlock =
        std::function<void(KLPDrawView& view, plat::GraphicsContext& context, plat::Rect rect)>;

    explicit KLPDrawView(plat::Rect frame = {}) : KLPFlippedView(frame) {}
    QString class_name() const override { return QStringLiteral("KLPDrawView"); }

    const DrawingBlock& drawingBlock() const { return m_drawing_block; }
    void setDrawingBlock(DrawingBlock block) { m_drawing_block = std::move(block); }

    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;

private:
    DrawingBlock m_drawing_block;
};
