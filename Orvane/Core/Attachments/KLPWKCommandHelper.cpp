/*
 * Turns formatting commands into script calls on the table page that has the keyboard focus. Each
 * command method fills one field of a KLPWebCommand and passes it to send, which answers false
 * when no table page has the focus, so that the caller can act on the text instead. Nothing is
 * remembered between calls: the first responder is looked up anew each time.
 */
#include "Orvane/Core/Attachments/KLPWKCommandHelper.h"

#include "Orvane/Core/Attachments/KLPSimpleTableAttachmentWebView.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"

plat::Responder* KLPWKCommandHelper::util_first_responder(KLPTextViewProtocol& text_view) {
    const auto view = text_view.klp_ns_text_view();
    plat::Window* window = view ? view->window() : nullptr;
    return window ? window->firstResponder() : nullptr;
}

KLPSimpleTableAttachmentWebView*
KLPWKCommandHelper::util_simple_table_responder(KLPTextViewProtocol& text_view) {
    // A missing view, window or responder arrives here as null, and the cast of null is null, so
    // callers need a single test.
    return dynamic_cast<KLPSimpleTableAttachmentWebView*>(util_first_responder(text_view));
}

bool KLPWKCommandHelper::util_is_simple_table_responder(KLPTextViewProtocol& text_view) {
    return util_simple_table_responder(text_view) != nullptr;
}

namespace {

// True means a table page had the focus, not that it changed: an underline of false runs no script
// and still answers true.
bool send(KLPTextViewProtocol& text_view, const KLPWebCommand& command) {
    if (!KLPWKCommandHelper::util_is_simple_table_responder(text_view))
        return false;
    KLPWKCommandHelper::util_web_font_traits_command(text_view, command);
    return true;
}

} // namespace

bool KLPWKCommandHelper::util_web_font_traits_trait(KLPTextViewProtocol& text_view, std::int64_t trait) {
    KLPWebCommand command;
    command.trait = trait;
    return send(text_view, command);
}

bool KLPWKCommandHelper::util_web_font_traits_underline(KLPTextViewProtocol& text_view, bool underline) {
    KLPWebCommand command;
    command.underline = underline;
    return send(text_view, command);
}

bool KLPWKCommandHelper::util_web_font_traits_strike(KLPTextViewProtocol& text_view, bool strike) {
    KLPWebCommand command;
    command.strike = strike;
    return send(text_view, command);
}

bool KLPWKCommandHelper::util_web_font_traits_remove_format(KLPTextViewProtocol& text_view,
                                                            bool remove_format) {
    KLPWebCommand command;
    command.remove_format = remove_format;
    return send(text_view, command);
}

void KLPWKCommandHelper::util_web_font_traits_command(KLPTextViewProtocol& text_view,
                                                      const KLPWebCommand& command) {
    // Looked up again because this method can also be called directly, without the test in send.
    KLPSimpleTableAttachmentWebView* page = util_simple_table_responder(text_view);
    if (!page)
        return;
    QStringList calls;
    // The sign test is needed because −1, meaning no trait, has every bit set and would otherwise
    // ask for both bold and italic. A trait of 3 runs bold() and then italic().
    if (command.trait >= 0 && (command.trait & 2))
        calls << QStringLiteral("bold()");
    if (command.trait >= 0 && (command.trait & 1))
        calls << QStringLiteral("italic()");
    if (command.strike)
        calls << QStringLiteral("strikethrough()");
    if (command.underline)
        calls << QStringLiteral("underline()");
    if (command.remove_format)
        calls << QStringLiteral("removeformat()");
    // The handler copies the call's text, since it may run after the list is gone.
    for (const QString& call : calls)
        page->evaluateJavaScript(call, [call](const plat::Value&, const std::optional<plat::Error>& error) {
            if (error)
                KLPLogger::shared().WQMLogError("%s [Line %d] %@: %@",
                                                {__func__, __LINE__, call, error->description});
        });
}
