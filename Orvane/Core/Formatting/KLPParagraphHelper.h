#pragma once

#include "Platform/Foundation/Range.h"

namespace plat {
class UserInterfaceItem;
}

class KLPTextViewProtocol;

// The plain-paragraph command, and the clean-up of the records (headings,
// tags, attachment views) an edit is about to destroy. Main thread only.
class KLPParagraphHelper {
public:
    // The selected content (the selected lines when empty) loses list,
    // heading and character formatting; one undo record. Refused with the
    // failure sound over a view attachment. `sender` is not read.
    static void util_paragraph(plat::UserInterfaceItem* sender, KLPTextViewProtocol& text_view);
    // Before `range` changes: the headings and tags of its lines (widened by
    // one line each side) that the change covers are reported removed, and
    // the attachment views in it dropped.
    static void util_clean_range(KLPTextViewProtocol& text_view, plat::Range range);
};
