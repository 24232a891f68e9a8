/*
 * Draws a rounded, tinted card with a bubble symbol, a title and a line of text, and places a
 * close button in its top right corner. The texts are drawn directly; only the button is a
 * subview. Height, layout and drawing work out their positions separately from the same constants
 * and text_width, so a change of spacing in one has to be made in the others.
 */
#include "Vardelle/Feedback/VDLFeedbackIntroCard.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Text/Font.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/GraphicsContext.h"
#include "Vardelle/Feedback/VDLFeedbackSymbols.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kIntroSymbol = 18;
constexpr double kIntroGap = 8;
constexpr double kIntroClose = 14;

plat::Font title_font() {
    return plat::Font::system(12, plat::FontWeight::Semibold);
}
plat::Font line_font() {
    return plat::Font::system(10.5);
}

} // namespace

std::shared_ptr<VDLFeedbackIntroCard> VDLFeedbackIntroCard::make(std::function<void()> dismissed) {
    std::shared_ptr<VDLFeedbackIntroCard> card(new VDLFeedbackIntroCard());
    card->m_close = plat::Button::buttonWithImage(
        VDLFeedbackSymbols::image(QStringLiteral("xmark"), 10,
                                  plat::Color::system(plat::SystemColor::SecondaryLabel)),
        QStringLiteral("dismiss_intro:"));
    // Without a border and without taking the focus, so a click on it does not pull the keyboard
    // away from where the user is typing.
    card->m_close->setBordered(false);
    card->m_close->setToolTip(KLPLocalizedString(QStringLiteral("Dismiss")));
    card->m_close->setRefusesFirstResponder(true);
    // The card does not hide itself; it only calls `dismissed`, which may be empty.
    card->m_close->add_action(QStringLiteral("dismiss_intro:"), [dismissed](plat::UserInterfaceItem*) {
        if (dismissed)
            dismissed();
    });
    card->m_close->setTarget(card->m_close);
    card->addSubview(card->m_close);
    return card;
}

// What is left for the text between symbol and button. At a width of 200 it is 200 - 18 - 18 - 16
// - 14 = 134. The floor of 1 keeps the wrapping width positive on a very narrow card.
double VDLFeedbackIntroCard::text_width(double width) const {
    return std::max(1.0, width - 2 * Inset - kIntroSymbol - 2 * kIntroGap - kIntroClose);
}

double VDLFeedbackIntroCard::height_for_width(double width) const {
    const double tw = text_width(width);
    // The 2 is the gap between title and line that drawRect uses too. With texts 15 and 13 high,
    // the card is 15 + 2 + 13 + 18 = 48 high; the symbol's size is the least the content can have.
    const double h = plat::string_size(KLPLocalizedString(TitleText), title_font(), tw).height + 2 +
                     plat::string_size(KLPLocalizedString(LineText), line_font(), tw).height;
    return std::ceil(std::max(h, kIntroSymbol) + 2 * Inset);
}

void VDLFeedbackIntroCard::layout() {
    const plat::Rect b = bounds();
    // On a card 200 wide the button starts at 177, and the text ends at 169, one gap before it.
    m_close->setFrame({b.x() + b.width() - Inset - kIntroClose, b.y() + Inset, kIntroClose, kIntroClose});
    plat::View::layout();
}

void VDLFeedbackIntroCard::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    const plat::Rect b = bounds();
    const plat::Color accent = plat::Color::system(plat::SystemColor::Accent);
    context.setFillColor(accent.with_alpha(0.09));
    context.fillPath(plat::BezierPath::roundedRect(b, 8, 8));
    VDLFeedbackSymbols::draw(context, QStringLiteral("bubble"),
                             {b.x() + Inset, b.y() + Inset + 1, kIntroSymbol, kIntroSymbol}, accent);
    const double x = b.x() + Inset + kIntroSymbol + kIntroGap;
    const double tw = text_width(b.width());
    const QString title = KLPLocalizedString(TitleText);
    // The title may wrap in a narrow card or a long translation, so its measured height decides
    // where the line below begins.
    const double title_height = plat::string_size(title, title_font(), tw).height;
    context.drawString(title, {x, b.y() + Inset, tw, title_height}, title_font(),
                       plat::Color::system(plat::SystemColor::Label), plat::TextAlignment::Left,
                       plat::LineBreakMode::WordWrapping);
    const QString line = KLPLocalizedString(LineText);
    context.drawString(
        line, {x, b.y() + Inset + title_height + 2, tw, plat::string_size(line, line_font(), tw).height},
        line_font(), plat::Color::system(plat::SystemColor::SecondaryLabel), plat::TextAlignment::Left,
        plat::LineBreakMode::WordWrapping);
}
