#pragma once

#include <cstdint>

class KLPSimpleTableAttachmentWebView;
class KLPTextViewProtocol;
namespace plat {
class Responder;
}

// One formatting request for a focused table page. trait: −1 none, else a
// font trait mask (2 bold, 1 italic); the others are flags.
struct KLPWebCommand {
    std::int64_t trait = -1;
    std::int64_t strike = 0;
    std::int64_t underline = 0;
    std::int64_t remove_format = 0;
};

// Routes the editor's formatting commands to a table page that has the
// focus: each answers true (and the page is changed, not the note's text)
// when a table page is the first responder of the text view's window.
class KLPWKCommandHelper {
public:
    static plat::Responder* util_first_responder(KLPTextViewProtocol& text_view);
    static KLPSimpleTableAttachmentWebView* util_simple_table_responder(KLPTextViewProtocol& text_view);
    static bool util_is_simple_table_responder(KLPTextViewProtocol& text_view);

    static bool util_web_font_traits_trait(KLPTextViewProtocol& text_view, std::int64_t trait);
    static bool util_web_font_traits_underline(KLPTextViewProtocol& text_view, bool underline);
    static bool util_web_font_traits_strike(KLPTextViewProtocol& text_view, bool strike);
    static bool util_web_font_traits_remove_format(KLPTextViewProtocol& text_view, bool remove_format);
    // Evaluates bold(), italic(), strikethrough(), underline() and
    // removeformat() on the focused table page as the command asks.
    static void util_web_font_traits_command(KLPTextViewProtocol& text_view, const KLPWebCommand& command);
};
