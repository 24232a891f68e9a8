#pragma once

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
        std::function<void(KLPTextViewProtocol& text_view, const QString& name, unsigned action_type,
                           const std::optional<plat::AttributedString>& added_attr, plat::Range range)>;
    // The tags of the given lines that an edit of `editedRange` destroys are
    // reported as removed.
    using DeleteTags = std::function<void(KLPTextViewProtocol& text_view, const std::vector<plat::Range>& ranges,
                                          plat::Range editedRange)>;
    // Every tag of the range is reported as removed; no attribute changes.
    using RemoveLineTags = std::function<void(KLPTextViewProtocol& text_view, plat::Range range)>;

    struct Services {
        UndoRecorder undo;
        DeleteTags check_delete_tag;
        RemoveLineTags remove_attr_line_tags;
    };
    static void set_services(Services services);

    static void util_undo(KLPTextViewProtocol& text_view, const QString& name, unsigned action_type,
                          const std::optional<plat::AttributedString>& added_attr, plat::Range range);
    static void util_check_delete_tag(KLPTextViewProtocol& text_view, const std::vector<plat::Range>& ranges,
                                      plat::Range editedRange);
    static void util_remove_attr_line_tags(KLPTextViewProtocol& text_view, plat::Range range);

    // The engine's guarded change of a view's text: the view is asked with the
    // replacement's plain text and, only on yes, the range (capped) is
    // replaced inside the view's editing batch. Answers whether it changed.
    static bool replace_guarded(KLPTextViewProtocol& text_view, plat::Range range,
                                const plat::AttributedString& replacement);
};
