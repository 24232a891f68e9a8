/*
 * Builds the popover in which a formula's text is edited, fills it with the initial formula
 * whenever it is about to appear, and on Save hands the current text and the web view to the
 * delegate.
 */
#include "Orvane/Core/Attachments/KLPMathjaxPopoverViewController.h"

#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/View.h"

QString KLPMathjaxPopoverViewController::mathjax_expression() const {
    return popover_text_view() ? popover_text_view()->string() : initial_mathjax_expression;
}

void KLPMathjaxPopoverViewController::loadView() {
    auto root = make_root();
    const plat::Rect bounds = root->bounds();
    // In bounds 500 by 200 the button starts at (410, 170), and the text area ends at 160.
    add_save_button(*root, {bounds.width() - 10 - 80, bounds.height() - 10 - 20, 80, 20});
    add_text_area(*root, {0, 0, bounds.width(), bounds.height() - 40}, {40, 10}, typing_attributes);
    setView(root);
}

void KLPMathjaxPopoverViewController::viewWillAppear() {
    if (popover_text_view())
        popover_text_view()->setString(initial_mathjax_expression);
}

void KLPMathjaxPopoverViewController::save(plat::UserInterfaceItem*) {
    if (m_delegate)
        m_delegate->did_change_mathjax_expression(mathjax_expression(), web_view().get());
}
