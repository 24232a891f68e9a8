#pragma once

#include "Orvane/Core/Views/KLPControllerView.h"

#include <optional>

// The bar along the top of a note's own window: flipped, with the arrow
// cursor, and a drag on it moves the window.
class KLPDetachedBarView : public KLPControllerView {
public:
    // The arrow cursor needs the view shared: make bars with make().
    static std::shared_ptr<KLPDetachedBarView> make(plat::Rect frame = {});
    using KLPControllerView::KLPControllerView;
    QString class_name() const override { return QStringLiteral("KLPDetachedBarView"); }

    bool mouseDownCanMoveWindow() const { return true; }

    void mouseDown(const plat::Event& e) override;
    void mouseDragged(const plat::Event& e) override;
    void mouseUp(const plat::Event& e) override;

private:
    // Where the drag started, in screen coordinates, and the window's
    // origin then.
    std::optional<plat::Point> m_drag_start;
    plat::Point m_window_origin;
};
