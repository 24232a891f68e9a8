#pragma once

#include "Platform/Foundation/Range.h"

#include <optional>

class QUrl;
class KLPTextViewProtocol;

namespace plat {
class AttributedString;
class Font;
class MutableAttributedString;
} // namespace plat

// Links in the editor and the insertion of finished text into a view.
//
// Every link run carries, on its last character, "custom_link_icon" = 1 and
// a kern that makes room for the icon the layout manager draws there. The
// look of links (colour, font, underline, pointing hand) is not stored in
// the text: it is the view's link text attributes. Main thread only.
class KLPTextViewHelper {
public:
    // Sets the view's link text attributes: its link colour, the font of its
    // configuration's body text (else the system font of 13 points), a single
    // underline and the pointing hand.
    static void util_update_link_text_attributes(KLPTextViewProtocol& text_view);

    // The icon's side for a link in `font`: 0.8 of the point size, rounded
    // (10 without a font); the kern behind the link: that plus 5.
    static double util_link_icon_size(const std::optional<plat::Font>& font);
    static double util_link_icon_kern(const std::optional<plat::Font>& font);

    // The whole link run at `index` (the longest stretch of an equal link
    // value) and its address; {NotFound, 0} when the index is outside the
    // text or carries no link. `url` is left empty for a value that is no
    // address.
    static plat::Range util_link_range_at_index(plat::Index index, KLPTextViewProtocol& text_view,
                                                QUrl* url = nullptr);
    // True when `index` is the last character of a link run.
    static bool is_link_run_end(const plat::AttributedString& text, plat::Index index);

    // Brings the icon marks of the paragraphs touching `range` up to date:
    // marks the last character of every link, moves marks that are no
    // longer there, corrects kerns that are off by more than half a point.
    // One editing batch; true when anything changed.
    static bool util_update_link_icons(KLPTextViewProtocol& text_view, plat::Range range);

    // Puts finished text (a paste, a drop) in place of `range`, as one
    // undoable change: the text loses a final line break, is restyled in the
    // view's theme without background colours, and replaces the range only
    // when the view allows it; the view's text-change processing follows.
    // With `keep_inline_code` (text the editor formatted itself: its own
    // copies, parsed Markdown) a background stays, as it marks inline code.
    // A missing text is logged and changes nothing.
    static void util_replace_final_attr(const std::optional<plat::AttributedString>& attr,
                                        KLPTextViewProtocol& text_view, plat::Range range,
                                        bool keep_inline_code = false);

    // Gives every heading and tag run a new uuid (its uuid key and the
    // "uuid" of its dictionary), so that pasted copies never share the
    // identity of their originals. One uuid per run.
    static void util_replace_objects_uuid_in_attributed_string(plat::MutableAttributedString& attr);
};
