#pragma once

#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Text/Color.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace plat {
class AttributedString;
class MutableAttributedString;
class CharacterSet;
class TextStorage;
} // namespace plat

class KLPBaseDocumentControllerProtocol;
class KLPOrvaneEngineConfiguration;
class KLPTagObject;
class KLPTextViewProtocol;
struct KLPParseObject;
struct KLPSuggestionObject;

// #tags in a note's text. A word that begins with one "#" is a tag: its
// characters carry "custom_tag" (the tag object's dictionary form), a key of
// the tag's uuid with the value "uuid", and the tag font and colour. The
// helper marks tags line by line while the user types, tells the document
// controller which tags appeared, changed or vanished, reports the tag being
// typed for completions, renames and removes tags throughout a text, and
// builds the completion list. Main thread only.
class KLPTagHelper {
public:
    // What splits a line into words: control characters, white space, line
    // breaks and punctuation, except "#", "-", "_", "." and "\", which stay
    // inside a tag (as do symbols such as "+", "=" and "$").
    static const plat::CharacterSet& tag_character_set();
    // Begins with "#", not with "##", and is more than the "#".
    static bool is_tag_candidate(const QString& word);

    // MARK: While typing

    // Marks the tags of one line of a line pass and reports them; a heading
    // line holds no tags. The word holding the edit point becomes the
    // content controller's tag being edited, with the completion window
    // shown while the cursor is inside it.
    static void util_check_tag_single_line(KLPTextViewProtocol& text_view, const KLPParseObject& obj,
                                           unsigned index);
    // A candidate word: reported as added (a new tag object) or, when its
    // first character is already a tag, as updated under the new name; its
    // characters get the tag attributes. `line_start`: where the word's
    // line starts, when the caller knows it (see below).
    static void check_tag(const QString& word, KLPTextViewProtocol& text_view, plat::Range range,
                          plat::Index line_start = plat::NotFound);
    // Any other word: when it was a tag, reported as removed (unless it is
    // the tag being edited) and back to plain text.
    static void check_not_tag(const QString& word, KLPTextViewProtocol& text_view, plat::Range range);

    // MARK: Before a change

    // For each line range: the tags of those whole lines that lie wholly
    // inside the range about to change are reported as removed (all of them
    // when the lines are a heading).
    static void util_check_delete_tag(KLPTextViewProtocol& text_view, const std::vector<plat::Range>& ranges,
                                      plat::Range editedRange);
    static void util_check_delete_tag_single_line(KLPTextViewProtocol& text_view, plat::Range lineRange,
                                                  plat::Range editedRange);

    // MARK: Throughout a text

    // Text that comes in whole (an imported file) gets its tags as typed
    // text does, without a view and without telling anyone: every tag word
    // of a line takes the tag attributes in `color`, keeping its line's
    // kind. Heading lines hold no tags; neither does code (code blocks,
    // inline code), where "#include" is code and no tag.
    static void util_mark_tags_text(plat::MutableAttributedString& text,
                                    const std::optional<plat::Color>& color);
    //
    // These walk the tag runs of the whole text in one editing batch and
    // report nothing to the document controller.

    // Every run whose tag name equals the tag's name exactly becomes the new
    // name (the same uuid), where the view allows the change.
    static void util_content_rename_tag(const std::shared_ptr<KLPTagObject>& tag,
                                        KLPTextViewProtocol& text_view, const QString& name);
    // Every run whose tag name equals the tag's name ignoring case is
    // deleted, where the view allows the change.
    static void util_content_remove_tag(const std::shared_ptr<KLPTagObject>& tag,
                                        KLPTextViewProtocol& text_view);
    // The same on a bare text storage, without asking.
    static void util_content_rename_tag_text_storage(
        const std::shared_ptr<KLPTagObject>& tag, plat::TextStorage& text_storage,
        const std::optional<plat::Color>& color,
        const std::shared_ptr<KLPOrvaneEngineConfiguration>& configuration, const QString& name);
    static void util_content_remove_tag_text_storage(const std::shared_ptr<KLPTagObject>& tag,
                                                     plat::TextStorage& text_storage);

    // MARK: Lookups
    //
    // Tag objects come back with `current_range` relative to the range's
    // start. Runs whose "custom_tag" is not a dictionary are skipped.

    static bool util_has_tags_range(KLPTextViewProtocol& text_view, plat::Range range);
    static QList<std::shared_ptr<KLPTagObject>> util_tags_for_line_range(KLPTextViewProtocol& text_view,
                                                                         plat::Range range);
    // Reports every tag of the range as removed; changes no attribute.
    static void util_remove_attr_line_tags(KLPTextViewProtocol& text_view, plat::Range range);
    // Gives the document's tag object of each run of that name (ignoring
    // case) the line that holds the run, line break included.
    static void util_fill_line_for_tag(const std::shared_ptr<KLPTagObject>& tag,
                                       KLPTextViewProtocol& text_view);
    static bool is_tag(const plat::AttributedString& string, plat::Range range);
    // Every tag of the range, in text order (not relative: each
    // `current_range` is where the tag stands in `text`).
    static QList<std::shared_ptr<KLPTagObject>> util_tags_in_text(const plat::AttributedString& text,
                                                                  plat::Range range);
    // The first tag run within the range.
    static std::shared_ptr<KLPTagObject> get_tag(const plat::AttributedString& string,
                                                 plat::Range line_range);

    // MARK: Attributes

    // Replaces every attribute of the range by the tag attributes of the
    // dictionary, in the view's note colour; inside a list, quote or code
    // line in the tag font of that kind of line. A range that already holds
    // exactly those attributes is not touched (the storage reports no edit).
    // `line_start`: where the range's line starts, when the caller knows it;
    // NotFound has it looked up, which reads the whole line around the range.
    static void util_upate_tag_attributed_string(const plat::ValueMap& tag_dict,
                                                 KLPTextViewProtocol& text_view, plat::Range range,
                                                 plat::Index line_start = plat::NotFound);
    // The tag attributes: the style settings' tag font, their tag colour
    // (else `color`, else red), "custom_tag" and the uuid key. The text view
    // forms take the view's note colour. The configuration is not used.
    static plat::ValueMap util_tag_attributes(const KLPTagObject& tag, KLPTextViewProtocol& text_view);
    static plat::ValueMap
    util_tag_attributes_color(const KLPTagObject& tag, const std::optional<plat::Color>& color,
                              const std::shared_ptr<KLPOrvaneEngineConfiguration>& configuration);
    static plat::ValueMap util_tag_attributes_dict(const plat::ValueMap& tag_dict,
                                                   const std::optional<plat::Color>& color,
                                                   KLPTextViewProtocol& text_view);
    static plat::ValueMap util_tag_attributes_dict_orvane_configuration(
        const plat::ValueMap& tag_dict, const std::optional<plat::Color>& color,
        const std::shared_ptr<KLPOrvaneEngineConfiguration>& configuration);

    // MARK: Completions

    // The document's other tags whose name contains what was typed after the
    // "#", sorted by name; titles on a clear background, white when the
    // document's view is dark.
    static QList<std::shared_ptr<KLPSuggestionObject>>
    util_suggestions_for_tag(const std::shared_ptr<KLPTagObject>& tag,
                             KLPBaseDocumentControllerProtocol& document_controller);
};
