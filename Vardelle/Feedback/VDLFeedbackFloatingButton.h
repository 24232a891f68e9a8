#pragma once

#include "Platform/UI/Button.h"

#include <memory>

// The round button in the bottom-trailing corner of the main window that
// opens the feedback window. It never takes the keyboard focus, and a click
// on it in an inactive window works at once.
class VDLFeedbackFloatingButton : public plat::Button {
public:
    static constexpr double Side = 36;
    static constexpr double Margin = 16;

    VDLFeedbackFloatingButton();
    QString class_name() const override { return QStringLiteral("VDLFeedbackFloatingButton"); }

    // Adds `button` above the other subviews of `view`, 36 by 36 points, 16
    // points from its trailing and bottom edges, following its size.
    static void install(plat::View& view, const std::shared_ptr<VDLFeedbackFloatingButton>& button);

    bool acceptsFirstResponder() const override { return false; }
    bool acceptsFirstMouse(const plat::Event* e) const override;
    void resetCursorRects() override;
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;
};
