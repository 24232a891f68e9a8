#pragma once

#include "Platform/Foundation/Range.h"
#include "Platform/Text/Font.h"

#include <QHash>
#include <QList>

class KLPTextViewProtocol;

namespace plat {
class MutableAttributedString;
}

// Gives text that is already in a note the current look of its theme and of
// the user's style settings, keeping what the user wrote into it: emphasis,
// tags, inline code, links and the fonts of list lines. Each run is
// recognised as one style element inside its block (paragraph, list, quote,
// code block), and only attributes that differ are set; nothing is removed.
// Main thread only.
class KLPThemeHelper {
public:
    // Per pass: a font to its variants (util_font_variants).
    using FontVariantsCache = QHash<plat::Font, QList<plat::Font>>;

    // The whole view after a theme, style-settings or appearance change;
    // the view is redrawn.
    static void util_updated_theme(KLPTextViewProtocol& text_view);
    // The whole of `text_storage` (the view's storage, or text on its way
    // into the view) in the view's theme: the view's typing and link
    // attributes, every run's style, the heading looks, the attachments and
    // the view's link icons. Answers `text_storage`.
    static plat::MutableAttributedString&
    util_updated_theme_text_view(plat::MutableAttributedString& text_storage, KLPTextViewProtocol& text_view);
    // A range after an edit or a command. Not for a headless view (no
    // editor text view), nor while an input method composes; the typing
    // attributes follow the text when anything changed. Costs one walk over
    // the runs of the range.
    static void util_restyle(KLPTextViewProtocol& text_view, plat::Range range);
    // After a line break in a list, quote or code line: the new line in the
    // font of its kind, and the typing attributes with it.
    static void util_restyle_new_line(KLPTextViewProtocol& text_view, unsigned list_type);
    // The typing attributes take the font (and colour) of the character the
    // cursor stands after (at the start of a line: before), unless it is an
    // attachment, a heading, a tag, or of another kind of list line.
    static void util_follow_typing_attributes(KLPTextViewProtocol& text_view);
    // The styling step over a range of `text_storage`, with the view's
    // configuration; true when attributes were changed.
    static bool util_apply_styles(plat::MutableAttributedString& text_storage, plat::Range range,
                                  KLPTextViewProtocol& text_view);

    // The font with the bold and then the italic trait where asked; a trait
    // the family lacks keeps the font as it was.
    static plat::Font util_font(const plat::Font& font, bool bold, bool italic);
    // The font, its italic, bold and bold italic forms, and for a bold font
    // its non-bold form and that form's italic: the fonts a run may carry and
    // still be in the font's style.
    static const QList<plat::Font>& util_font_variants(const plat::Font& font, FontVariantsCache& cache);
    // Whether a run in `font` is italic (its trait) and bold: heavier than
    // the nearest weight the element has shown in that family, or, for a
    // family the element never showed, the bold trait.
    static void util_emphasis_of(const plat::Font& font, const QList<plat::Font>& known, bool* bold,
                                 bool* italic);
};
