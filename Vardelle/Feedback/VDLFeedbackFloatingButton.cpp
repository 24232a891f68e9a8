/*
 * Draws a round feedback button and opens the shared feedback window when it is clicked. The
 * constructor sets up look and action, but the button has no target or place until install gives
 * it both, so creating it alone is not enough. Drawing is done entirely in drawRect, from the
 * current bounds and the highlighted state.
 */
#include "Vardelle/Feedback/VDLFeedbackFloatingButton.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/LayoutConstraint.h"
#include "Vardelle/Feedback/VDLFeedbackChatWindow.h"
#include "Vardelle/Feedback/VDLFeedbackSymbols.h"

VDLFeedbackFloatingButton::VDLFeedbackFloatingButton() : plat::Button({0, 0, Side, Side}) {
    setBezelStyle(BezelStyle::Circular);
    setControlSize(plat::ControlSize::Large);
    setTitle(QString());
    setImage(VDLFeedbackSymbols::image(QStringLiteral("bubble"), 18,
                                       plat::Color::system(plat::SystemColor::Label)));
    setImageIsTemplate(true);
    setImagePosition(ImagePosition::ImageOnly);
    setRefusesFirstResponder(true);
    setToolTip(KLPLocalizedString(QStringLiteral("Send Feedback…")));
    // The handler is registered under this name on the button itself, and setAction below must use
    // the same name for a click to find it.
    add_action(QStringLiteral("open_feedback:"),
               [](plat::UserInterfaceItem*) { VDLFeedbackChatWindow::shared().show_feedback(); });
    setAction(QStringLiteral("open_feedback:"));
    // Leaves position and size to the constraints that install activates, instead of the frame
    // given to the base class.
    setTranslatesAutoresizingMaskIntoConstraints(false);
}

// The target is set here and not in the constructor because it takes the shared pointer, which
// doesn't exist until construction is over.
void VDLFeedbackFloatingButton::install(plat::View& view,
                                        const std::shared_ptr<VDLFeedbackFloatingButton>& button) {
    // Its own target: no responder chain between the click and the window.
    button->setTarget(button);
    view.addSubview(button, plat::WindowOrderingMode::Above, nullptr);
    plat::LayoutConstraint::activateConstraints({
        button->widthAnchor().constraintEqualToConstant(Side),
        button->heightAnchor().constraintEqualToConstant(Side),
        button->trailingAnchor().constraintEqualToAnchor(view.trailingAnchor(), -Margin),
        button->bottomAnchor().constraintEqualToAnchor(view.bottomAnchor(), -Margin),
    });
}

bool VDLFeedbackFloatingButton::acceptsFirstMouse(const plat::Event*) const {
    return true;
}

void VDLFeedbackFloatingButton::resetCursorRects() {
    addCursorRect(bounds(), plat::Cursor::arrowCursor());
}

void VDLFeedbackFloatingButton::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    const plat::Rect b = bounds();
    // A soft shadow under the disc, then the disc and the symbol.
    const plat::Rect disc{b.x() + 2, b.y() + 1, b.width() - 4, b.height() - 4};
    context.setFillColor(plat::Color::white(0, 0.22));
    context.fillPath(plat::BezierPath::oval({disc.x(), disc.y() + 1.5, disc.width(), disc.height()}));
    context.setFillColor(isHighlighted()
                             ? plat::Color::system(plat::SystemColor::ControlBackground).with_alpha(0.8)
                             : plat::Color::system(plat::SystemColor::ControlBackground));
    context.fillPath(plat::BezierPath::oval(disc));
    plat::BezierPath ring = plat::BezierPath::oval(disc);
    ring.setLineWidth(0.5);
    context.setStrokeColor(plat::Color::system(plat::SystemColor::Separator));
    context.strokePath(ring);
    // Half of 18 is taken off the disc's centre, not the button's: (18, 17) puts the symbol at (9,
    // 8).
    VDLFeedbackSymbols::draw(context, QStringLiteral("bubble"), {disc.mid_x() - 9, disc.mid_y() - 9, 18, 18},
                             plat::Color::system(plat::SystemColor::SecondaryLabel));
}
