#pragma once

#include "Orvane/Core/Views/KLPFlippedView.h"

class KLPViewControllerProtocol;

// The root view of a KLPViewController: it hands appearance and scale
// changes to its controller (held weakly), and while `arrow_cursor` is on it
// keeps the arrow cursor over every part of itself that no text input covers.
class KLPControllerView : public KLPFlippedView {
public:
    explicit KLPControllerView(plat::Rect frame = {});
    ~KLPControllerView() override;
    QString class_name() const override { return QStringLiteral("KLPControllerView"); }

    std::shared_ptr<KLPViewControllerProtocol> view_controller() const { return m_view_controller.lock(); }
    void setView_controller(const std::weak_ptr<KLPViewControllerProtocol>& controller) {
        m_view_controller = controller;
    }

    bool arrow_cursor() const { return m_arrow_cursor; }
    // A change rebuilds the arrow tracking area and has the window collect
    // the cursor rectangles again; the same value does nothing.
    void setArrow_cursor(bool arrow);
    void update_arrow_tracking_area();
    const std::shared_ptr<plat::TrackingArea>& arrow_tracking_area() const { return m_arrow_area; }
    // An entered or exited event of the arrow tracking area.
    bool is_arrow_tracking_event(const plat::Event& event) const;

    void viewDidChangeBackingProperties() override;
    void viewDidChangeEffectiveAppearance() override;
    void updateTrackingAreas() override;
    void resetCursorRects() override;
    void mouseEntered(const plat::Event& e) override;
    void mouseExited(const plat::Event& e) override;
    void mouseMoved(const plat::Event& e) override;

private:
    std::weak_ptr<KLPViewControllerProtocol> m_view_controller;
    bool m_arrow_cursor = false;
    std::shared_ptr<plat::TrackingArea> m_arrow_area;
};
