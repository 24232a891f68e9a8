/*
 * Shows the conversation model's attachment notice in a tinted strip with a warning symbol and a
 * close button. The model holds the only copy of the notice: measuring reads it directly, while
 * the text view catches up in refresh(), so refresh() has to run after each change. The close
 * button merely clears the notice in the model; hiding the strip is left to the view that contains
 * it.
 */
#include "Vardelle/Feedback/VDLFeedbackNoticeBanner.h"

#include "Platform/Text/Font.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/TextView.h"
#include "Vardelle/Feedback/VDLFeedbackChatVM.h"
#include "Vardelle/Feedback/VDLFeedbackSelectableText.h"
#include "Vardelle/Feedback/VDLFeedbackSymbols.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kBannerSymbol = 10;
constexpr double kBannerGap = 6;
constexpr double kBannerClose = 12;

plat::Font notice_font() {
    return plat::Font::system(10);
}

} // namespace

std::shared_ptr<VDLFeedbackNoticeBanner>
VDLFeedbackNoticeBanner::make(std::shared_ptr<VDLFeedbackChatVM> model) {
    std::shared_ptr<VDLFeedbackNoticeBanner> banner(new VDLFeedbackNoticeBanner(std::move(model)));
    banner->m_close = plat::Button::buttonWithImage(
        VDLFeedbackSymbols::image(QStringLiteral("xmark"), 9,
                                  plat::Color::system(plat::SystemColor::SecondaryLabel)),
        QStringLiteral("close_notice:"));
    banner->m_close->setBordered(false);
    banner->m_close->setRefusesFirstResponder(true);
    // The action holds the model weakly, so the button does not keep it alive, and a click after
    // the model is gone does nothing.
    const std::weak_ptr<VDLFeedbackChatVM> weak = banner->m_model;
    banner->m_close->add_action(QStringLiteral("close_notice:"), [weak](plat::UserInterfaceItem*) {
        if (const auto model = weak.lock())
            model->setAttachNotice(std::nullopt);
    });
    // The action was added to the button itself, so the button has to be its own target.
    banner->m_close->setTarget(banner->m_close);
    banner->addSubview(banner->m_close);
    banner->m_text = VDLFeedbackSelectableText::make(plat::AttributedString());
    banner->addSubview(banner->m_text);
    return banner;
}

VDLFeedbackNoticeBanner::VDLFeedbackNoticeBanner(std::shared_ptr<VDLFeedbackChatVM> model)
    : m_model(std::move(model)) {}

QString VDLFeedbackNoticeBanner::text() const {
    return m_model->attachNotice().value_or(QString());
}

void VDLFeedbackNoticeBanner::refresh() {
    // An unchanged notice leaves the text view, and any selection in it, untouched.
    if (m_text->string() != text())
        VDLFeedbackSelectableText::show(
            *m_text, plat::AttributedString(
                         text(), VDLFeedbackSelectableText::attributes(
                                     notice_font(), plat::Color::system(plat::SystemColor::Label))));
    setNeedsLayout(true);
    setNeedsDisplay(true);
}

// What is left beside both insets, the symbol, two gaps and the close button: a width of 320 gives
// 320 - 12 - 10 - 12 - 12 = 274. Very narrow widths give 1, never zero or less.
double VDLFeedbackNoticeBanner::text_width(double width) {
    return std::max(1.0, width - 2 * Inset - kBannerSymbol - 2 * kBannerGap - kBannerClose);
}

double VDLFeedbackNoticeBanner::height_for_width(double width) const {
    // Measured with the font and width that refresh() and layout() use; if they differed, wrapped
    // text could be cut off. A text 24.2 high gives ceil(24.2 + 12) = 37, and one lower than the
    // close button gives 24.
    const double h = plat::string_size(text(), notice_font(), text_width(width)).height;
    return std::ceil(std::max(h, kBannerClose) + 2 * Inset);
}

void VDLFeedbackNoticeBanner::layout() {
    const plat::Rect b = bounds();
    m_close->setFrame({b.x() + b.width() - Inset - kBannerClose, b.y() + Inset, kBannerClose, kBannerClose});
    m_text->setFrame({b.x() + Inset + kBannerSymbol + kBannerGap, b.y() + Inset, text_width(b.width()),
                      b.height() - 2 * Inset});
    plat::View::layout();
}

void VDLFeedbackNoticeBanner::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    const plat::Rect b = bounds();
    const plat::Color orange = plat::Color::system(plat::SystemColor::SystemOrange);
    context.setFillColor(orange.with_alpha(0.14));
    context.fillPath(plat::BezierPath::roundedRect(b, 6, 6));
    // The extra point centres the 10-point symbol on the 12-point close button.
    VDLFeedbackSymbols::draw(context, QStringLiteral("warning"),
                             {b.x() + Inset, b.y() + Inset + 1, kBannerSymbol, kBannerSymbol}, orange);
}
