#pragma once

#include "Orvane/Core/Utils/KLPActionType.h"

#include "Orvane/Core/Formatting/KLPUndoHelperObject.h"

#include <functional>

// The undo records of changes that formatting commands, attachment
// insertions and text transformations make to a text storage directly.
// The helper registers one record before it changes the text; undoing puts
// the previous text back, redoing the changed text, and each direction
// registers the record of the other, so that the text after any sequence of
// undo and redo is the text that stood there at that point of the history.
// The attachment commands register their records through this helper from
// the moment the framework is loaded. Main thread only.
class KLPUndoHelper {
public:
    // Action types with a replay of their own.
    static constexpr KLPActionType ActionCheckboxToggle = KLPActionType::checkbox_toggle;
    static constexpr KLPActionType ActionMarkdown = KLPActionType::markdown_pass;

    // What a replay needs of the paragraph clean-up and of restyling: by
    // default the paragraph helper's clean-up and the theme restyle below.
    // Tests install their own (on the main thread).
    struct ReplayServices {
        // Drops the heading, tag and attachment-view records of a range that
        // is about to be replaced.
        std::function<void(KLPTextViewProtocol& text_view, plat::Range range)> clean_range;
        // Re-applies the view's current theme to its whole text.
        std::function<void(KLPTextViewProtocol& text_view)> updated_theme;
    };
    static void set_replay_services(ReplayServices services);
    static ReplayServices default_replay_services();

    // The full restyle of a view lives above this folder (the theme helper):
    // the framework installs it when it loads. Without one a replay restyles
    // nothing.
    using ThemeRestyle = std::function<void(KLPTextViewProtocol& text_view)>;
    static void set_theme_restyle(ThemeRestyle restyle);

    // The target every record is registered under with the undo manager
    // (for removeAllActionsWithTarget).
    static const void* undo_target();

    // Registers one record, before the helper changes the text. `range` (capped
    // to the text) is the part about to be replaced, `added_attr` what will
    // stand there afterwards; undoing puts back `prev_attr`, or when it is
    // missing the text now in the range. An empty name sets no action name.
    // The record reaches the view through the view's undo manager, a
    // KLPUndoManager bound to it: a view without one registers nothing.
    static void util_undo_prev_attr(KLPTextViewProtocol& text_view, const QString& name,
                                    KLPActionType action_type,
                                    const std::optional<plat::AttributedString>& prev_attr,
                                    const std::optional<plat::AttributedString>& added_attr, bool has_redo,
                                    plat::Range range);
    // The same with the text now in the range as the previous text.
    static void util_undo(KLPTextViewProtocol& text_view, const QString& name, KLPActionType action_type,
                          const std::optional<plat::AttributedString>& added_attr, plat::Range range);

    // The replays the undo manager calls. A checkbox toggle flips the
    // checkbox back (again) first: the record holds the same attachment
    // object as the text.
    static void util_undo_action(const std::shared_ptr<KLPUndoHelperObject>& record);
    static void util_redo_action(const std::shared_ptr<KLPUndoHelperObject>& record);

    // Flips the checkbox attachment at the start of the range, if there is
    // one, and has the range drawn again.
    static void toggle_check_box(KLPTextViewProtocol& text_view, plat::Range range);

    // The id of the view's current look (its engine configuration's theme and
    // the style settings' generation); empty without a configuration.
    static QString theme_guid(KLPTextViewProtocol& text_view);

private:
    static void register_record(KLPTextViewProtocol& text_view, std::shared_ptr<KLPUndoHelperObject> record,
                                bool redo);
    // Registers the record of the other direction, then replaces `span` by
    // `text`: clean-up first, one editing batch, the cursor after it, the
    // theme again when it changed since the record was made.
    static void replay(const KLPUndoHelperObject& record, const std::shared_ptr<KLPTextViewProtocol>& view,
                       plat::Range span, const plat::AttributedString& text, bool undoing);
};
