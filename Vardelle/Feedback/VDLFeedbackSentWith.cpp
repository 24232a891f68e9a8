/*
 * Lays out a line of text beside a small button that opens an alert describing the report as it
 * would be sent now. make() builds both subviews, height_for_width() tells the owner how much
 * height they need, and layout() places them using the same text width. A click reaches
 * show_all(), which reads the model afresh.
 */
#include "Vardelle/Feedback/VDLFeedbackSentWith.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Text/Font.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Feedback/VDLFeedbackChatVM.h"
#include "Vardelle/Feedback/VDLFeedbackPayload.h"
#include "Vardelle/Feedback/VDLFeedbackSelectableText.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kButtonWidth = 64;
constexpr double kButtonHeight = 16;
constexpr double kGap = 6;

plat::Font line_font() {
    return plat::Font::system(9.5);
}

// What is left for the text beside the button: a view 300 wide gives 300 - 64 - 6 = 230. The floor
// of 1 keeps the width positive in very narrow views. Measuring and layout must both use this
// function, or the text could wrap to more lines than its height allows.
double text_width(double width) {
    return std::max(1.0, width - kButtonWidth - kGap);
}

} // namespace

std::shared_ptr<VDLFeedbackSentWith> VDLFeedbackSentWith::make(std::shared_ptr<VDLFeedbackChatVM> model) {
    // The constructor is private, so std::make_shared cannot reach it. The subviews are added
    // here, not in the constructor, because the weak pointer below needs a view that already has a
    // shared owner.
    std::shared_ptr<VDLFeedbackSentWith> view(new VDLFeedbackSentWith(std::move(model)));
    view->m_text = VDLFeedbackSelectableText::make(
        plat::AttributedString(KLPLocalizedString(VDLFeedbackPayload::SentWithText),
                               VDLFeedbackSelectableText::attributes(
                                   line_font(), plat::Color::system(plat::SystemColor::SecondaryLabel))));
    view->addSubview(view->m_text);
    view->m_show_all =
        plat::Button::buttonWithTitle(KLPLocalizedString(ShowAllTitle), QStringLiteral("show_all:"));
    view->m_show_all->setControlSize(plat::ControlSize::Mini);
    view->m_show_all->setFont(plat::Font::system(9.5));
    view->m_show_all->setRefusesFirstResponder(true);
    // The view owns the button and the button holds this action, so a strong pointer here would
    // form a cycle and neither would be freed.
    const std::weak_ptr<VDLFeedbackSentWith> weak = view;
    view->m_show_all->add_action(QStringLiteral("show_all:"), [weak](plat::UserInterfaceItem*) {
        if (const auto self = weak.lock())
            self->show_all();
    });
    // The action was registered on the button itself, so the button is its own target.
    view->m_show_all->setTarget(view->m_show_all);
    view->addSubview(view->m_show_all);
    return view;
}

VDLFeedbackSentWith::VDLFeedbackSentWith(std::shared_ptr<VDLFeedbackChatVM> model)
    : m_model(std::move(model)) {}

double VDLFeedbackSentWith::height_for_width(double width) const {
    const double text = plat::string_size(KLPLocalizedString(VDLFeedbackPayload::SentWithText), line_font(),
                                          text_width(width))
                            .height;
    // One short line still needs the button's 16 points, while text measuring 23.2 gives 24,
    // rounded up so that its last line is not clipped.
    return std::ceil(std::max(text, kButtonHeight));
}

void VDLFeedbackSentWith::layout() {
    const plat::Rect b = bounds();
    m_text->setFrame({b.x(), b.y(), text_width(b.width()), b.height()});
    m_show_all->setFrame({b.x() + b.width() - kButtonWidth, b.y(), kButtonWidth, kButtonHeight});
    plat::View::layout();
}

void VDLFeedbackSentWith::show_all() {
    const QString draft = m_model->draft().trimmed();
    auto alert = std::make_shared<plat::Alert>();
    alert->setMessageText(KLPLocalizedString(QStringLiteral("What a message sends")));
    // A draft of nothing but spaces was trimmed to empty above and gets the placeholder too.
    alert->setInformativeText(VDLFeedbackPayload::describe(
        draft.isEmpty() ? QStringLiteral("(your message)") : draft, m_model->pending()));
    alert->addButtonWithTitle(KLPLocalizedString(QStringLiteral("OK")));
    // A sheet returns at once, so the handler's copy of the pointer keeps the alert alive after
    // this method ends.
    if (plat::Window* w = window())
        alert->beginSheetModalForWindow(w, [alert](int) {});
    else
        (void)alert->runModal();
}
