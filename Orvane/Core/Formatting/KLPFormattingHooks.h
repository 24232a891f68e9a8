#pragma once

#include "Orvane/Core/Utils/KLPActionType.h"

#include "Platform/Foundation/Range.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace plat {
class AttributedString;
}

class KLPTextViewProtocol;

// What the formatting commands need of the undo of formatting and of tags.
// By default the undo helper and the tag helper serve; tests install
// recorders of their own. Install before use; read from the main thread.
class KLPFormattingHooks {
public:
    // One undo record, registered before the text changes: `range` is the
    // part about to change and `added_attr` what will stand there afterwards
    // (nothing when it is the same length as the range).
    using UndoRecorder =
        std::function<void(KLPTextViewProtocol& text_view, const QString& name, KLPActionType action_type,
                           const std::optional<plat::AttributedString>& added_attr, plat::Range range)>;
    // The tags of the given lines that an edit of `editedRange` destroys are
    // reported as removed.
    using DeleteTags = std::function<void(KLPTextViewProtocol& text_view,
                                          const std::vector<plat::Range>& ranges, plat::Range editedRange)>;
    // Every tag of the range is reported as removed; no attribute changes.
    using RemoveLineTags = std::function<void(KLPTextViewProtocol& text_view, plat::Range range)>;

    // A character-formatting command as a table's web page takes it when
    // the page has the focus: `trait` is a font trait mask (bold 2, italic 1)
    // or negative for none; the flags ask for the other commands.
    struct WebCommand {
        int trait = -1;
        bool underline = false;
        bool strike = false;
        bool remove_format = false;
    };
    // Answers whether a focused table page took the command; the note's text
    // is then left alone. Without one installed no page takes anything.
    using WebFontTraits = std::function<bool(KLPTextViewProtocol& text_view, const WebCommand& command)>;

    struct Services {
        UndoRecorder undo;
        DeleteTags check_delete_tag;
        RemoveLineTags remove_attr_line_tags;
        WebFontTraits web_font_traits;
    };
    static void set_services(Services services);
    // The undo helper's records, the tag helper's reports and the table page
    // that has the focus (KLPWKCommandHelper).
    static Services default_services();

    static void util_undo(KLPTextViewProtocol& text_view, const QString& name, KLPActionType action_type,
                          const std::optional<plat::AttributedString>& added_attr, plat::Range range);
    static void util_check_delete_tag(KLPTextViewProtocol& text_view, const std::vector<plat::Range>& ranges,
                                      plat::Range editedRange);
    static void util_remove_attr_line_tags(KLPTextViewProtocol& text_view, plat::Range range);

    // The bold, italic, underline, strikethrough and plain-paragraph commands
    // offer themselves to a focused table page first and change the text only
    // when these answer false.
    static bool util_web_font_traits_trait(KLPTextViewProtocol& text_view, int trait);
    static bool util_web_font_traits_underline(KLPTextViewProtocol& text_view, bool underline);
    static bool util_web_font_traits_strike(KLPTextViewProtocol& text_view, bool strike);
    static bool util_web_font_traits_remove_format(KLPTextViewProtocol& text_view, bool remove_format);

    // The engine's guarded change of a view's text: the view is asked with the
    // replacement's plain text and, only on yes, the range (capped) is
    // replaced inside the view's editing batch. Answers whether it changed.
    static bool replace_guarded(KLPTextViewProtocol& text_view, plat::Range range,
                                const plat::AttributedString& replacement);
};
