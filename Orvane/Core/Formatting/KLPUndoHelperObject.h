#pragma once

#include "Orvane/Core/Utils/KLPActionType.h"

#include "Platform/Foundation/Range.h"
#include "Platform/Text/AttributedString.h"

#include <QString>

#include <memory>
#include <optional>

class KLPTextViewProtocol;

// One undo record of a change that a helper made to a text storage directly:
// the text that stood in a range before, and what to put back on redo.
struct KLPUndoHelperObject {
    // Set by the registering helper; a replay does not consult it.
    bool has_redo = true;
    // The view whose text the record changes; a record whose view is gone
    // replays nothing.
    std::weak_ptr<KLPTextViewProtocol> text_view;
    // The text the change put in place of `range`, when the helper said.
    std::optional<plat::AttributedString> add_attr;
    // The text a redo puts back.
    plat::AttributedString redo_attr;
    // The text an undo puts back.
    plat::AttributedString undo_attr;
    // The undo action name shown in the Edit menu.
    QString name;
    // The look of the view when the record was made (KLPUndoHelper::theme_guid).
    QString theme_guid;
    // The part of the text the record is about.
    plat::Range range{0, 0};
    // Where the Markdown pass's unconverted text lies after an undo.
    plat::Range redo_range{0, 0};
    // The command's action type, or the record's own (a checkbox toggle, the
    // Markdown pass).
    KLPActionType action = KLPActionType::none;
};
