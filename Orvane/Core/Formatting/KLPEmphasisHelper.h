#pragma once

#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Font.h"

#include <QList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace plat {
class AttributedString;
class MutableAttributedString;
class UserInterfaceItem;
} // namespace plat

class KLPOrvaneEngineConfiguration;
class KLPTextViewProtocol;

// Font conversions remembered over one pass over a bare text: a pass turns
// the same few fonts bold or italic again and again, and each conversion
// asks the font database. Only for as long as the fonts can't change.
class KLPFontConversions {
public:
    // The font with `mask` added (`add`) or taken away; nothing when the
    // font manager cannot convert.
    std::optional<plat::Font> converted(const plat::Font& font, plat::FontTraits mask, bool add);
    // The attribute value of a font: one value shared by every run the pass
    // gives that font (values never change once set), so that those runs'
    // dictionaries compare at once and no object is made per run.
    plat::Value font_value(const plat::Font& font);
    // The same for a colour.
    plat::Value color_value(const plat::Color& color);
    // `attributes` with `key` set to `value`. The pass restyles many runs
    // whose dictionaries are equal (the body text's): equal dictionaries
    // given the same value get one shared result rather than a copy each.
    // Dictionaries holding an attachment are left out: attachments are
    // objects of their own, however alike.
    plat::ValueMap with_attribute(const plat::ValueMap& attributes, const QString& key,
                                  const plat::Value& value);
    // Sets `key` to `value` over `range` as addAttribute does, each run's
    // dictionary changed through with_attribute.
    void add_attribute(plat::MutableAttributedString& text, const QString& key, const plat::Value& value,
                       plat::Range range);
    // Turns `mask` (one trait) off the font over `range` when the font of its
    // first character has it, on otherwise: what
    // KLPEmphasisHelper::util_emphasis_font_traits_font does with that one
    // trait. What a run's dictionary becomes is remembered by the dictionary
    // itself, so that the body text, restyled again and again, costs one
    // look-up rather than reading its font and converting it each time.
    void toggle_trait(plat::MutableAttributedString& text, plat::Range range, plat::FontTraits mask);
    // What toggle_trait makes of a run whose dictionary is `from`: `from`
    // itself where it leaves the run alone.
    plat::ValueMap toggled_attributes(const plat::ValueMap& from, plat::FontTraits mask);

private:
    // A dictionary `from` (held, so that no other dictionary can take its
    // place) with `mask` toggled: the font value set, null when `from` has
    // no font or it cannot be converted, and the whole dictionary made.
    struct Toggled {
        plat::ValueMap from;
        plat::FontTraits mask;
        plat::Value font;
        plat::ValueMap to;
    };
    std::vector<Toggled> m_toggled;
    // The last dictionary toggled that is not remembered.
    Toggled m_unremembered;
    const Toggled& toggled(const plat::ValueMap& from, plat::FontTraits mask);
    struct Done {
        plat::Font font;
        plat::FontTraits mask;
        bool add;
        std::optional<plat::Font> result;
    };
    std::vector<Done> m_done;
    std::vector<std::pair<plat::Font, plat::Value>> m_values;
    std::vector<std::pair<plat::Color, plat::Value>> m_colors;
    struct Changed {
        QString key;
        plat::Value value;
        plat::ValueMap from;
        plat::ValueMap to;
    };
    std::vector<Changed> m_changed;
};

// Character formatting: bold, italic, underline, strikethrough and inline
// code, on an editor's text (with an undo record where the command has one)
// or on a bare text being parsed. Also where the whole engine finds a text
// view's engine configuration. No state; main thread for the text view forms.
// The command objects (`sender`) are not read.
class KLPEmphasisHelper {
public:
    // Trait numbers of the bold and italic commands (font trait masks).
    static constexpr int BoldTrait = 2;
    static constexpr int ItalicTrait = 1;

    // The content controller's configuration; never nothing: without a view
    // or a configuration a default one, after a warning.
    static std::shared_ptr<KLPOrvaneEngineConfiguration> engine_configuration(KLPTextViewProtocol* text_view);
    static plat::ValueMap original_typing_attributes(KLPTextViewProtocol* text_view);

    // MARK: On a text view

    // Toggle bold or italic of the whole range, derived from the font of its
    // first character; one undo record.
    static void util_emphasis_bold_text_view(plat::UserInterfaceItem* sender, KLPTextViewProtocol& text_view,
                                             plat::Range range);
    static void util_emphasis_italic_text_view(plat::UserInterfaceItem* sender,
                                               KLPTextViewProtocol& text_view, plat::Range range);
    // Without undo record.
    static void util_emphasis_strike_text_view(plat::UserInterfaceItem* sender,
                                               KLPTextViewProtocol& text_view, plat::Range range);
    static void util_emphasis_code_word_text_view(plat::UserInterfaceItem* sender,
                                                  KLPTextViewProtocol& text_view, plat::Range range);
    static void util_emphasis_font_traits_text_view(plat::UserInterfaceItem* sender,
                                                    KLPTextViewProtocol& text_view, plat::Range range,
                                                    const QList<int>& traits);

    // The underline and strikethrough commands on the selected content.
    static void util_action_underline(plat::UserInterfaceItem* sender, KLPTextViewProtocol& text_view);
    static void util_action_strikethrough(plat::UserInterfaceItem* sender, KLPTextViewProtocol& text_view);

    // MARK: On a bare text

    static void util_emphasis_bold_range(plat::MutableAttributedString& text, plat::Range range,
                                         KLPFontConversions* conversions = nullptr);
    static void util_emphasis_italic_range(plat::MutableAttributedString& text, plat::Range range,
                                           KLPFontConversions* conversions = nullptr);
    static void util_emphasis_strike_range(plat::MutableAttributedString& text, plat::Range range,
                                           KLPFontConversions* conversions = nullptr);
    // Nothing without a colour.
    static void util_emphasis_code_word_color(plat::MutableAttributedString& text,
                                              const std::optional<plat::Color>& color, plat::Range range,
                                              KLPFontConversions* conversions = nullptr);
    // Each trait is turned off when the range's first font has it, on
    // otherwise; the result is the one font of the whole range. Unchanged
    // when there is no font or the font manager cannot convert.
    static void util_emphasis_font_traits_font(plat::MutableAttributedString& text,
                                               const std::optional<plat::Font>& font, plat::Range range,
                                               const QList<int>& traits,
                                               KLPFontConversions* conversions = nullptr);

    // The font at the range's location; nothing at the end of the text.
    static std::optional<plat::Font> util_get_font(const plat::AttributedString& text, plat::Range range);
    static bool util_emphasis_font_is_bold(const std::optional<plat::Font>& font);
    static bool util_emphasis_font_is_italic(const std::optional<plat::Font>& font);
};
