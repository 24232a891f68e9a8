#pragma once

#include "Platform/Foundation/Range.h"

#include <functional>
#include <memory>

namespace plat {
class UserInterfaceItem;
}

class KLPTextViewProtocol;

// What the command dispatch and the editing hooks need of restyling, of the
// live Markdown pass and of the commands that hand the note to the outside
// (copy as Markdown, share). Restyling, the live pass and copy as Markdown
// serve by default; sharing does nothing until the application installs it
// at start-up on the main thread. Tests install recorders of their own
// and put the defaults back after.
class KLPEditingServices {
public:
    struct Services {
        // Re-applies the theme's styles to the whole lines of `range`.
        std::function<void(KLPTextViewProtocol& text_view, plat::Range range)> restyle;
        // After a line break inside a list, quote or code-block line.
        std::function<void(KLPTextViewProtocol& text_view, unsigned list_type)> restyle_new_line;
        // The live Markdown pass over the lines of an edit.
        std::function<void(const std::shared_ptr<KLPTextViewProtocol>& text_view, unsigned edited_mask,
                           plat::Range edited_range, plat::Index delta)>
            markdown;
        // Puts the selection on the general pasteboard as Markdown.
        std::function<void(KLPTextViewProtocol& text_view)> copy_as_markdown;
        // The share picker for the note's file.
        std::function<void(plat::UserInterfaceItem* sender, KLPTextViewProtocol& text_view)> share_os;
    };
    static Services default_services();
    static void set_services(Services services);
    static const Services& services();

    static void util_restyle(KLPTextViewProtocol& text_view, plat::Range range);
    static void util_restyle_new_line(KLPTextViewProtocol& text_view, unsigned list_type);
    static void util_markdown(const std::shared_ptr<KLPTextViewProtocol>& text_view, unsigned edited_mask,
                              plat::Range edited_range, plat::Index delta);
    static void util_copy_as_markdown(KLPTextViewProtocol& text_view);
    static void util_share_os(plat::UserInterfaceItem* sender, KLPTextViewProtocol& text_view);
};
