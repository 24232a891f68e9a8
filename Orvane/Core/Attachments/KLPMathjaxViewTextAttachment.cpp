/*
 * Implements the formula attachment, whose text is shown by an HTML template in a web view and
 * edited in a popover. A page message with the key "doc_menu" opens the popover on the current
 * formula. Saving there comes back through did_change_mathjax_expression, which stores the text,
 * passes it to the page, reports a real edit to the text view and closes the popover. The member
 * holding the open popover is shared by opening, saving, closing and destruction.
 */
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"

#include "Orvane/Core/Attachments/KLPMathjaxPopoverViewController.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/TextView.h"

namespace {

const plat::ClassRegistration<KLPMathjaxViewTextAttachment>
    kMathjax(QStringLiteral("KLPMathjaxViewTextAttachment"));

} // namespace

const QString& KLPMathjaxViewTextAttachment::default_formula() {
    static const QString formula = QStringLiteral(
        "When \\(a \\ne 0\\), there are two solutions to \\(ax^2 + bx + c = 0\\) and they are $$x = {-b \\pm "
        "\\sqrt{b^2-4ac} \\over 2a}.$$");
    return formula;
}

KLPMathjaxViewTextAttachment::KLPMathjaxViewTextAttachment() {
    KLPMathjaxViewTextAttachment::klp_fill_content();
}

KLPMathjaxViewTextAttachment::~KLPMathjaxViewTextAttachment() {
    // The popover must not call back into a formula that is going.
    m_popover_delegate.reset();
    // Moving the popover out first leaves the member empty, while the local reference keeps the
    // popover alive until it is closed.
    if (const auto popover = std::move(m_my_popover_mathjax)) {
        // The controller holds a plain pointer to this formula and may be kept alive elsewhere, so
        // the pointer is cleared before it can dangle.
        if (const auto controller =
                std::dynamic_pointer_cast<KLPMathjaxPopoverViewController>(popover->contentViewController()))
            controller->setMathjax_delegatex(nullptr);
        popover->close();
    }
}

void KLPMathjaxViewTextAttachment::klp_fill_content() {
    KLPWebViewTextAttachment::klp_fill_content();
    m_my_mathjax_experssion = klp_attach_html().value_or(QString());
}

QString klp_mathjax_template(bool dark) {
    return dark ? QStringLiteral("mathjax_dark.html") : QStringLiteral("mathjax.html");
}

QString KLPMathjaxViewTextAttachment::klp_html_file_to_load(KLPTextViewProtocol& text_view) const {
    return klp_mathjax_template(text_view.klp_dark_mode());
}

QString KLPMathjaxViewTextAttachment::klp_wk_default_html() {
    // Asking for the default also replaces the current formula, which keeps the stored text equal
    // to what is returned for the page.
    m_my_mathjax_experssion = default_formula();
    return m_my_mathjax_experssion;
}

std::shared_ptr<KLPAttachmentWebView> KLPMathjaxViewTextAttachment::klp_attach_webview_class() const {
    return std::make_shared<KLPMathjaxAttachmentWebView>();
}

void KLPMathjaxViewTextAttachment::klp_wk_didReceiveScriptMessage(KLPAttachmentWebView& web_view,
                                                                  const plat::ValueMap& body) {
    if (body.contains(QStringLiteral("doc_menu")))
        show_mathjax(nullptr, web_view);
}

void KLPMathjaxViewTextAttachment::show_mathjax(plat::UserInterfaceItem* sender,
                                                KLPAttachmentWebView& web_view) {
    (void)sender;
    KLPTextViewProtocol* text_view = web_view.klp_web_text_view();
    const auto record = klp_attachment_object_webview(web_view);
    const auto view = text_view ? text_view->klp_ns_text_view() : nullptr;
    // The record supplies the rectangle and the text view the place to show the popover; without
    // either, nothing opens.
    if (!record || !view)
        return;
    auto controller = std::make_shared<KLPMathjaxPopoverViewController>();
    controller->setMathjax_delegatex(this);
    controller->setWeb_view(std::static_pointer_cast<KLPAttachmentWebView>(web_view.shared()));
    controller->typing_attributes = text_view->original_typing_attributes();
    controller->setPreferredContentSize({500, 200});
    controller->initial_mathjax_expression = m_my_mathjax_experssion;

    // The local copy keeps the old popover alive during close(), even if its closing callback
    // empties the member.
    if (const auto open = m_my_popover_mathjax)
        open->close();
    m_my_popover_mathjax = klp_show_attachment_popover(
        controller, record->web_rect, *view,
        [this](plat::Popover& closed) {
            // Compares identity so that a late callback from an earlier popover cannot clear the
            // member once it holds a newer one.
            if (m_my_popover_mathjax.get() == &closed)
                m_my_popover_mathjax.reset();
        },
        m_popover_delegate);
}

void KLPMathjaxViewTextAttachment::did_change_mathjax_expression(const QString& formula,
                                                                 KLPAttachmentWebView* web_view) {
    // Compared before the assignment below, which would make both sides equal. Saving an unchanged
    // formula still updates the page and closes the popover, but reports no change.
    const bool edited = m_my_mathjax_experssion != formula;
    m_my_mathjax_experssion = formula;
    if (web_view)
        klp_wk_change_html(formula, *web_view);
    // The page's report of the new formula is an echo: the note's change is
    // counted here, through its text view.
    if (edited && web_view)
        if (KLPTextViewProtocol* text_view = web_view->klp_web_text_view())
            text_view->klp_didChangeText();
    if (const auto open = m_my_popover_mathjax)
        open->close();
}
