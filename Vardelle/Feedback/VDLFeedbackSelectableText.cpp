/*
 * Builds text views that can be selected but not edited, and the attributes for the strings they
 * show. make() configures a view once and then fills it through show(), so a first text and a
 * later replacement take the same path.
 */
#include "Vardelle/Feedback/VDLFeedbackSelectableText.h"

#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/TextContainer.h"
#include "Platform/UI/TextView.h"

plat::AttributeDictionary VDLFeedbackSelectableText::attributes(const plat::Font& font,
                                                                const plat::Color& color) {
    plat::AttributeDictionary attributes;
    attributes.insert(plat::AttributeKey::Font, plat::font_value(font));
    attributes.insert(plat::AttributeKey::ForegroundColor, plat::color_value(color));
    return attributes;
}

std::shared_ptr<plat::TextView> VDLFeedbackSelectableText::make(const plat::AttributedString& text) {
    auto view = std::make_shared<plat::TextView>();
    view->setEditable(false);
    view->setSelectable(true);
    view->setRichText(true);
    view->setAllowsUndo(false);
    view->setDrawsBackground(false);
    view->setContinuousSpellCheckingEnabled(false);
    view->setVerticallyResizable(false);
    // Both the container inset and the line fragment padding add space around the text. If either
    // were left above zero, lines would wrap at a narrower width than the one the owner measured.
    view->setTextContainerInset({0, 0});
    view->textContainer()->setLineFragmentPadding(0);
    show(*view, text);
    return view;
}

void VDLFeedbackSelectableText::show(plat::TextView& view, const plat::AttributedString& text) {
    view.textStorage()->setAttributedString(text);
}
