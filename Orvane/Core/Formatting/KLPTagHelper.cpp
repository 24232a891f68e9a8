/*
 * Keeps the tags of a text, words with a single leading '#', as dictionaries in the custom_tag
 * attribute of their runs, and tells the document controller of tags that come, change or go.
 * While typing, a line is split into words: check_tag marks the candidates, check_not_tag strips
 * words that no longer qualify. Renaming, removing and lookups go by the marked runs and do not
 * parse the words again. The content controller holds the tag being edited, which the typing pass
 * sets and a later pass reads. Tag objects are built from the dictionaries, so a change to one
 * reaches the text only when its attributes are written.
 */
#include "Orvane/Core/Formatting/KLPTagHelper.h"

#include "Orvane/Core/Formatting/KLPHeadingHelper.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPParseObject.h"
#include "Orvane/Core/Objects/KLPSuggestionObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Themes/VDLStyleSettings.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/TextStorage.h"

#include <algorithm>
#include <functional>

using plat::AttributedString;
using plat::Range;
using plat::ValueMap;

namespace {

using TagRunVisitor = std::function<void(const ValueMap& dict, Range run)>;

// Visits the runs of "custom_tag" holding a dictionary within `range`, in
// text order, each cut to the range. The visitor may change the text of the
// run it is handed.
void for_each_tag_run(const AttributedString& text, Range range, const TagRunVisitor& visit) {
    text.enumerateAttribute(KLPAttributeKey::custom_tag, util_cap_range(text, range), 0,
                            [&](const plat::Value& value, Range run, bool&) {
                                // A value that is no dictionary is passed over, so the visitors
                                // need not check for it.
                                if (const ValueMap* dict = value.dictionary_if())
                                    visit(*dict, run);
                            });
}

// `attributes` with the kind of the line that holds `index`: its paragraph
// style and its list, quote and code marks, as its first character has
// them. A line has one kind; a word of it that gets attributes of its own
// (a tag, or a word that stops being one) keeps it, or the layout and the
// export would take the word for a line apart. `line_start` is where that
// line starts when the caller knows it (NotFound: looked up here, which
// reads the line around `index` out to both its ends).
ValueMap with_tag_line_kind(const AttributedString& text, plat::Index index, ValueMap attributes,
                            plat::Index line_start = plat::NotFound) {
    static const QStringList line_kind_keys{
        plat::AttributeKey::ParagraphStyle,     KLPAttributeKey::custom_list,
        KLPAttributeKey::custom_unordered_list, KLPAttributeKey::custom_ordered_list,
        KLPAttributeKey::custom_checkbox_list,  KLPAttributeKey::custom_blockquote,
        KLPAttributeKey::custom_code_block};
    // An index at the end of the text has no character to read a kind from, so the attributes go
    // back unchanged. This covers an empty text as well.
    if (index < 0 || index >= text.length())
        return attributes;
    if (line_start == plat::NotFound)
        line_start = text.paragraphRange({index, 0}).location;
    // The line start is read from the text as it stands, so callers must ask before they overwrite
    // the word: when the word opens the line, its own first character is the one that carries the
    // kind.
    const ValueMap line_start_attributes = text.attributesAtIndex(line_start);
    for (const QString& key : line_kind_keys) {
        // A mark the line lacks is taken out as well as a present one copied in. Typing attributes
        // picked up in a checkbox line, for example, lose the checkbox mark when they are put on a
        // word of a plain line.
        if (line_start_attributes.contains(key))
            attributes.insert(key, line_start_attributes.value(key));
        else
            attributes.remove(key);
    }
    return attributes;
}

std::shared_ptr<KLPTagObject> tag_from(const ValueMap& dict) {
    // The factory decides the type from the dictionary; the cast gives null for an object that is
    // not a tag, and callers check for that.
    return std::dynamic_pointer_cast<KLPTagObject>(KLPObject::CreateObject(dict));
}

// The tag objects of the runs within `range`, each with its range relative
// to the range's start.
QList<std::shared_ptr<KLPTagObject>> tags_in(const AttributedString& text, Range range, bool first_only) {
    QList<std::shared_ptr<KLPTagObject>> tags;
    const Range capped = util_cap_range(text, range);
    for_each_tag_run(text, capped, [&](const ValueMap& dict, Range run) {
        // The visitor has no way to stop the walk, so with `first_only` the later runs are still
        // visited but ignored.
        if (first_only && !tags.isEmpty())
            return;
        if (std::shared_ptr<KLPTagObject> tag = tag_from(dict)) {
            // For a range of {10, 20}, a tag at {14, 5} gets {4, 5}. The capped start is
            // subtracted, since the runs were cut to that range too.
            tag->setCurrent_range({run.location - capped.location, run.length});
            tags.append(tag);
        }
    });
    return tags;
}

// A heading line holds no tags: its restyling drops them.
bool is_heading_line(const AttributedString& text, Range line_range) {
    return KLPHeadingHelper::is_heading(text, line_range);
}

std::shared_ptr<KLPBaseDocumentControllerProtocol> document_controller_of(KLPTextViewProtocol& view) {
    const std::shared_ptr<KLPContentViewControllerProtocol> controller = view.content_controller();
    // Null when the view has no content controller; callers then leave out the reports or do
    // nothing at all.
    return controller ? controller->document_controller_proxy() : nullptr;
}

QString tag_name(const QString& word) {
    // The '#' stays part of the name: "#Work" becomes "#work". Names are compared and written into
    // the text in this form.
    return util_trim(word).toLower();
}

// Replaces every tag run that `matches` by `replacement` (nothing when it
// answers nothing), in one editing batch of the storage. `allow` and the
// editing brackets come from a text view, when there is one.
void rewrite_tag_runs(plat::TextStorage& storage, KLPTextViewProtocol* view,
                      const std::function<bool(const KLPTagObject& tag)>& matches,
                      const std::function<std::optional<AttributedString>(KLPTagObject& tag)>& replacement) {
    // Held until the walk ends, so the storage handles all the replacements as one edit however
    // many runs match.
    const auto batch = plat::editing_batch(storage);
    for_each_tag_run(storage, util_attr_full_range(storage), [&](const ValueMap& dict, Range run) {
        const std::shared_ptr<KLPTagObject> tag = tag_from(dict);
        if (!tag || !matches(*tag))
            return;
        AttributedString text = replacement(*tag).value_or(AttributedString());
        // The new text takes the attributes of its first character throughout, plus the kind of
        // the line it goes into. The kind is read before the replacement, while the old run still
        // stands. An empty text has no first character to ask and is left as it is, which deletes
        // the run.
        if (text.length() > 0)
            text = AttributedString(text.string(),
                                    with_tag_line_kind(storage, run.location, text.attributesAtIndex(0)));
        if (!view) {
            storage.replaceCharactersInRange(run, text);
            return;
        }
        // The view may refuse a single run; that run keeps its old text and the walk goes on to
        // the next. The view's own editing brackets are opened only after it has agreed, and close
        // around this one replacement.
        if (!view->klp_shouldChangeTextInRange(run, text.string()))
            return;
        const auto view_batch = klp_editing_batch(*view);
        storage.replaceCharactersInRange(run, text);
    });
}

} // namespace

const plat::CharacterSet& KLPTagHelper::tag_character_set() {
    // These characters separate words. The five taken out again may stand inside a tag, so
    // "#a-b_c.d" is one word, while "#home,#work" is split at the comma into two. The typing pass
    // and the import both split by this set, so they find the same words.
    static const plat::CharacterSet set = plat::CharacterSet::control()
                                              .united(plat::CharacterSet::whitespace_and_newline())
                                              .united(plat::CharacterSet::punctuation())
                                              .removing(u"#-_.\\");
    return set;
}

bool KLPTagHelper::is_tag_candidate(const QString& word) {
    // "#a" qualifies; "#" alone, "##a" and "a#b" do not.
    return word.startsWith(u'#') && !word.startsWith(u"##") && word.size() > 1;
}

// MARK: While typing

void KLPTagHelper::util_check_tag_single_line(KLPTextViewProtocol& text_view, const KLPParseObject& obj,
                                              unsigned index) {
    // The line objects come from the parse of the edit; an index past their end or an empty slot
    // means there is no line to look at.
    if (!obj.text_storage || index >= unsigned(obj.line_objects.size()) || !obj.line_objects[index])
        return;
    const plat::TextStorage& storage = *obj.text_storage;
    // Capped because the line was measured at parse time and has to fit the storage before its
    // characters are read.
    const Range line = util_cap_range(storage, obj.line_objects[index]->line_range);
    if (is_heading_line(storage, line))
        return;

    const Range edited = obj.edited_range;
    std::optional<Range> typed;
    QString typed_word;
    const QString line_text = storage.string().mid(line.location, line.length);
    // Every word of the line takes the kind of the same line.
    const plat::Index line_start = storage.paragraphRange({line.location, 0}).location;
    // The passes below change attributes and not characters, so the offsets of the pieces in
    // `line_text` stay valid through the loop.
    for (const Range piece : util_split_by_charset(line_text, tag_character_set())) {
        const Range word_range{line.location + piece.location, piece.length};
        const QString word = line_text.mid(piece.location, piece.length);
        if (!is_tag_candidate(word)) {
            // The word may have been a tag until this edit, for example after its '#' was deleted,
            // so it is checked for leftover marks.
            check_not_tag(word, text_view, word_range);
            continue;
        }
        // Finds the tag the edit touched. The start is excluded and the end included: for a tag at
        // {10, 5}, edit locations 11 to 15 count and 10 does not. Words have a separator between
        // them, so at most one can match.
        if (word_range.location < edited.location && edited.location <= word_range.max()) {
            typed = word_range;
            typed_word = word;
        }
        check_tag(word, text_view, word_range, line_start);
    }
    if (!typed)
        return;

    const std::shared_ptr<KLPContentViewControllerProtocol> controller = text_view.content_controller();
    // Read back from the storage after the loop, because check_tag has just written the dictionary
    // there. For a new tag this is where its stored entries come from.
    const plat::Value dict = storage.attribute(KLPAttributeKey::custom_tag, typed->location);
    const std::shared_ptr<KLPTagObject> tag = dict.is_dictionary() ? tag_from(dict.to_dictionary()) : nullptr;
    if (!tag || !controller)
        return;
    tag->setName(tag_name(typed_word));
    // Remembered for later passes: if this word stops being a tag, check_not_tag recognises it as
    // the one being edited and does not report it removed.
    controller->setCurrent_editing_tag_object(tag);
    controller->setCurrent_tag_suggestion_range(*typed);
    if (const std::shared_ptr<KLPBaseDocumentControllerProtocol> document =
            controller->document_controller_proxy())
        document->doc_updated_tag(tag, *typed);
    // After a deletion the edit point stands one past the cursor.
    const plat::Index cursor = edited.location - (obj.delta < 0 ? 1 : 0);
    // Suggestions show only while the cursor is strictly inside the tag. For a tag at {10, 5},
    // edit location 14 shows them and 15 hides them; after a deletion 15 counts as 14 and shows
    // them, and 11 counts as 10 and hides them. A controller without the popover role shows
    // nothing.
    if (const auto popovers = klp_role<KLPContentPopoversProtocol>(controller)) {
        if (typed->location < cursor && cursor < typed->max())
            popovers->update_suggestion_window(tag, *typed);
        else
            popovers->hide_suggestion_window();
    }
}

// Marks one candidate word, new or known. `range` must start inside the storage, as the attribute
// of its first character decides which it is. The document is told before the text is marked;
// without a document the word is marked all the same.
void KLPTagHelper::check_tag(const QString& word, KLPTextViewProtocol& text_view, Range range,
                             plat::Index line_start) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return;
    const std::shared_ptr<KLPBaseDocumentControllerProtocol> document = document_controller_of(text_view);
    const QString name = tag_name(word);
    ValueMap dict;
    const plat::Value present = storage->attribute(KLPAttributeKey::custom_tag, range.location);
    if (present.is_dictionary()) {
        // A known tag keeps the other entries of its dictionary, such as its uuid, and gets just
        // the new name. So "#wor" growing into "#work" stays the same tag for the document instead
        // of being one removed and one added.
        dict = present.to_dictionary();
        dict.insert(QStringLiteral("name"), name);
        const std::shared_ptr<KLPTagObject> tag = tag_from(dict);
        if (document && tag)
            document->doc_updated_tag(tag, range);
    } else {
        auto tag = std::make_shared<KLPTagObject>();
        tag->setName(name);
        dict = tag->okey_value();
        if (document)
            document->doc_added_tag(tag, range);
    }
    util_upate_tag_attributed_string(dict, text_view, range, line_start);
}

// Takes the tag marks off a word that no longer qualifies. A word whose first character holds no
// tag dictionary is left untouched, so ordinary words cost one lookup and cause no edit.
void KLPTagHelper::check_not_tag(const QString& word, KLPTextViewProtocol& text_view, Range range) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (word.isEmpty() || !storage)
        return;
    const Range capped = util_cap_range(*storage, range);
    Range effective;
    const ValueMap attributes =
        storage->attributesAtIndex_longestEffectiveRange(capped.location, &effective, capped);
    const plat::Value dict = attributes.value(KLPAttributeKey::custom_tag);
    if (!dict.is_dictionary())
        return;
    const std::shared_ptr<KLPTagObject> tag = tag_from(dict.to_dictionary());
    const std::shared_ptr<KLPContentViewControllerProtocol> controller = text_view.content_controller();
    const std::shared_ptr<KLPTagObject> editing =
        controller ? controller->current_editing_tag_object() : nullptr;
    // The tag being edited is not reported as removed, though its marks are still taken off the
    // text below.
    if (tag && !(editing && editing->isEqual(tag.get())))
        if (const std::shared_ptr<KLPBaseDocumentControllerProtocol> document =
                document_controller_of(text_view))
            document->doc_removed_tag(tag);

    // Built before the storage is written: if the word opens the line, writing first would wipe
    // the line kind this reads.
    const ValueMap plain =
        with_tag_line_kind(*storage, capped.location, text_view.original_typing_attributes());
    {
        const auto batch = plat::editing_batch(*storage);
        storage->setAttributes(plain, effective);
        // `effective` ends where the attributes first change, so this covers the rest of the word.
        // If only the first two letters of a four-letter word share their attributes, the first
        // call resets those two and this one all four.
        storage->setAttributes(plain, capped);
    }
    text_view.klp_reset_typing_attributes();
}

// MARK: Imported text

void KLPTagHelper::util_mark_tags_text(plat::MutableAttributedString& text,
                                       const std::optional<plat::Color>& color) {
    // Only attributes change: the characters read here stay where they are.
    const QString s = text.string();
    const auto batch = plat::editing_batch(text);
    for (plat::Index start = 0; start < s.size();) {
        plat::Index end = s.indexOf(u'\n', start);
        // The last line may have no newline after it. For "a\n#b" the loop sees {0, 1} and then
        // {2, 2}, and ends with `start` at 5, past the text.
        if (end < 0)
            end = s.size();
        const Range line{start, end - start};
        start = end + 1;
        if (line.length == 0 || is_heading_line(text, line))
            continue;
        const ValueMap line_attributes = text.attributesAtIndex(line.location);
        // In code a '#' is ordinary text. A code line is known by its own mark or by the list type
        // of its paragraph style, and either one is enough.
        if (line_attributes.contains(KLPAttributeKey::custom_code_block) ||
            KLPBaseParagraphStyle::list_type_of(line_attributes.value(plat::AttributeKey::ParagraphStyle)) ==
                KLPListTypeCodeBlock)
            continue;
        const QString line_text = s.mid(line.location, line.length);
        for (const Range piece : util_split_by_charset(line_text, tag_character_set())) {
            const Range word{line.location + piece.location, piece.length};
            if (!is_tag_candidate(line_text.mid(piece.location, piece.length)))
                continue;
            const ValueMap attributes = text.attributesAtIndex(word.location);
            // Words that are highlighted, linked or tagged already are kept as they are, since
            // setAttributes below would replace everything they hold. Running this twice therefore
            // marks no word again. The first character speaks for the whole word.
            if (attributes.contains(plat::AttributeKey::BackgroundColor) ||
                attributes.contains(plat::AttributeKey::Link) ||
                attributes.contains(KLPAttributeKey::custom_tag))
                continue;
            // Each word gets a tag object of its own, even when two words have the same name. No
            // document controller is told here; the marks in the text are the only result.
            KLPTagObject tag;
            tag.setName(tag_name(line_text.mid(piece.location, piece.length)));
            // The word's old attributes are all replaced, so the line kind has to be put back in.
            // The line start is passed along, which saves looking it up for each word.
            text.setAttributes(with_tag_line_kind(text, word.location,
                                                  util_tag_attributes_color(tag, color, nullptr),
                                                  line.location),
                               word);
        }
    }
}

// MARK: Before a change

void KLPTagHelper::util_check_delete_tag(KLPTextViewProtocol& text_view, const std::vector<Range>& ranges,
                                         Range editedRange) {
    for (const Range range : ranges)
        util_check_delete_tag_single_line(text_view, range, editedRange);
}

// Must run while the old text and its attributes still stand, as the tags are read from them. It
// only reports to the document and leaves the storage alone.
void KLPTagHelper::util_check_delete_tag_single_line(KLPTextViewProtocol& text_view, Range lineRange,
                                                     Range editedRange) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    const std::shared_ptr<KLPBaseDocumentControllerProtocol> document = document_controller_of(text_view);
    if (!storage || !document)
        return;
    // Widened to whole lines, so a tag is seen in full even when the given range starts or ends
    // inside it.
    const Range lines = util_str_line_range(storage->string(), lineRange);
    const bool heading = is_heading_line(*storage, lines);
    for (const std::shared_ptr<KLPTagObject>& tag : util_tags_for_line_range(text_view, lines)) {
        // Tag ranges count from the start of `lines` and are turned back into text positions here.
        // With lines at {20, 30}, a tag at {4, 5} is the run {24, 5}: an edit of {22, 10} covers
        // it and reports it, one of {22, 4} covers just part and does not.
        const Range run{lines.location + tag->current_range().location, tag->current_range().length};
        // On a heading line the tags are reported whether or not the edit covers them.
        if (heading || editedRange.contains(run))
            document->doc_removed_tag(tag);
    }
}

// MARK: Throughout a text

void KLPTagHelper::util_content_rename_tag(const std::shared_ptr<KLPTagObject>& tag,
                                           KLPTextViewProtocol& text_view, const QString& name) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!tag || !storage)
        return;
    // Runs are matched by name and not by uuid, so all tags that share the name are renamed,
    // whichever of them was passed in. The comparison is exact, unlike the removal below, which
    // ignores case.
    const QString old_name = tag->name();
    rewrite_tag_runs(
        *storage, &text_view, [&](const KLPTagObject& run_tag) { return run_tag.name() == old_name; },
        [&](KLPTagObject& run_tag) -> std::optional<AttributedString> {
            run_tag.setName(name);
            // `name` becomes the visible text as well as the stored name, so it has to bring its
            // own '#'; without it the next typing pass over the line would no longer take the word
            // for a tag.
            return AttributedString(name, util_tag_attributes(run_tag, text_view));
        });
}

void KLPTagHelper::util_content_remove_tag(const std::shared_ptr<KLPTagObject>& tag,
                                           KLPTextViewProtocol& text_view) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!tag || !storage)
        return;
    const QString name = tag->name();
    rewrite_tag_runs(
        *storage, &text_view,
        [&](const KLPTagObject& run_tag) { return run_tag.name().compare(name, Qt::CaseInsensitive) == 0; },
        [](KLPTagObject&) { return std::nullopt; });
}

// The same renaming for a storage with no view: no one is asked for permission, and the colour
// comes from the caller instead of the view's preference.
void KLPTagHelper::util_content_rename_tag_text_storage(
    const std::shared_ptr<KLPTagObject>& tag, plat::TextStorage& text_storage,
    const std::optional<plat::Color>& color,
    const std::shared_ptr<KLPOrvaneEngineConfiguration>& configuration, const QString& name) {
    if (!tag)
        return;
    const QString old_name = tag->name();
    rewrite_tag_runs(
        text_storage, nullptr, [&](const KLPTagObject& run_tag) { return run_tag.name() == old_name; },
        [&](KLPTagObject& run_tag) -> std::optional<AttributedString> {
            run_tag.setName(name);
            return AttributedString(name, util_tag_attributes_color(run_tag, color, configuration));
        });
}

void KLPTagHelper::util_content_remove_tag_text_storage(const std::shared_ptr<KLPTagObject>& tag,
                                                        plat::TextStorage& text_storage) {
    if (!tag)
        return;
    const QString name = tag->name();
    rewrite_tag_runs(
        text_storage, nullptr,
        [&](const KLPTagObject& run_tag) { return run_tag.name().compare(name, Qt::CaseInsensitive) == 0; },
        [](KLPTagObject&) { return std::nullopt; });
}

// MARK: Lookups

bool KLPTagHelper::util_has_tags_range(KLPTextViewProtocol& text_view, Range range) {
    return !util_tags_for_line_range(text_view, range).isEmpty();
}

// The ranges of the tags count from the start of `range`; util_tags_in_text gives positions in the
// text instead. For a range starting at 10, a tag at 14 has location 4 here and 14 there.
QList<std::shared_ptr<KLPTagObject>> KLPTagHelper::util_tags_for_line_range(KLPTextViewProtocol& text_view,
                                                                            Range range) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    return storage ? tags_in(*storage, range, false) : QList<std::shared_ptr<KLPTagObject>>();
}

// Reports the tags of the range as removed and leaves their marks in the text; taking those off is
// up to the caller.
void KLPTagHelper::util_remove_attr_line_tags(KLPTextViewProtocol& text_view, Range range) {
    const std::shared_ptr<KLPBaseDocumentControllerProtocol> document = document_controller_of(text_view);
    if (!document)
        return;
    for (const std::shared_ptr<KLPTagObject>& tag : util_tags_for_line_range(text_view, range))
        document->doc_removed_tag(tag);
}

void KLPTagHelper::util_fill_line_for_tag(const std::shared_ptr<KLPTagObject>& tag,
                                          KLPTextViewProtocol& text_view) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    const std::shared_ptr<KLPBaseDocumentControllerProtocol> document = document_controller_of(text_view);
    if (!tag || !storage || !document)
        return;
    const QString name = tag->name().toLower();
    for_each_tag_run(*storage, util_attr_full_range(*storage), [&](const ValueMap& dict, Range run) {
        if (dict.value(QStringLiteral("name")).to_string().toLower() != name)
            return;
        // Occurrences are picked by name, but each line goes to the document's own object with the
        // uuid of that run. Two "#work" words in different lines so keep their own lines. A uuid
        // the document does not know is skipped.
        if (const std::shared_ptr<KLPTagObject> found =
                document->doc_find_tag(dict.value(QStringLiteral("uuid")).to_string())) {
            const Range line = util_str_line_range(storage->string(), run);
            found->setLine(storage->string().mid(line.location, line.length));
        }
    });
}

QList<std::shared_ptr<KLPTagObject>> KLPTagHelper::util_tags_in_text(const AttributedString& text,
                                                                     Range range) {
    QList<std::shared_ptr<KLPTagObject>> tags = tags_in(text, range, false);
    const Range capped = util_cap_range(text, range);
    // Adds back the start that tags_in subtracted. It has to be the capped start, as that is the
    // one tags_in used.
    for (const std::shared_ptr<KLPTagObject>& tag : tags)
        tag->setCurrent_range({tag->current_range().location + capped.location, tag->current_range().length});
    return tags;
}

bool KLPTagHelper::is_tag(const AttributedString& string, Range range) {
    return get_tag(string, range) != nullptr;
}

// The first tag in text order, or null when there is none; its range counts from the start of
// `line_range`.
std::shared_ptr<KLPTagObject> KLPTagHelper::get_tag(const AttributedString& string, Range line_range) {
    const QList<std::shared_ptr<KLPTagObject>> tags = tags_in(string, line_range, true);
    return tags.isEmpty() ? nullptr : tags.first();
}

// MARK: Attributes

void KLPTagHelper::util_upate_tag_attributed_string(const ValueMap& tag_dict, KLPTextViewProtocol& text_view,
                                                    Range range, plat::Index line_start) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return;
    const Range capped = util_cap_range(*storage, range);
    ValueMap attributes = with_tag_line_kind(
        *storage, capped.location,
        util_tag_attributes_dict(tag_dict, text_view.klp_color_preference(), text_view), line_start);
    if (capped.location < storage->length()) {
        // The paragraph style came from the line start, so the font suits the kind of block the
        // tag stands in. A line without such a style keeps the general tag font.
        const auto style =
            attributes.value(plat::AttributeKey::ParagraphStyle).to_object_as<KLPBaseParagraphStyle>();
        if (style) {
            const VDLStyleSettings& settings = VDLStyleSettings::shared();
            attributes.insert(plat::AttributeKey::Font,
                              plat::font_value(settings.font_inside(
                                  VDLStyleElementTag,
                                  VDLStyleSettings::block_element_for_list_type(int(style->list_type())))));
        }
    }
    // The line pass marks every tag of the line again on each key: a tag
    // that already holds these attributes is left alone, so the storage
    // reports no edit and its line is neither laid out nor drawn again.
    if (!capped.empty()) {
        Range held;
        const ValueMap present =
            storage->attributesAtIndex_longestEffectiveRange(capped.location, &held, capped);
        // Both tests are needed: `held` shows that the whole word shares one set of attributes,
        // `present` that they are the wanted ones. The dictionary is among them, so a changed name
        // is enough to write again.
        if (held == capped && present == attributes)
            return;
    }
    const auto batch = plat::editing_batch(*storage);
    storage->setAttributes(attributes, capped);
}

ValueMap KLPTagHelper::util_tag_attributes(const KLPTagObject& tag, KLPTextViewProtocol& text_view) {
    return util_tag_attributes_dict(tag.okey_value(), text_view.klp_color_preference(), text_view);
}

ValueMap
KLPTagHelper::util_tag_attributes_color(const KLPTagObject& tag, const std::optional<plat::Color>& color,
                                        const std::shared_ptr<KLPOrvaneEngineConfiguration>& configuration) {
    return util_tag_attributes_dict_orvane_configuration(tag.okey_value(), color, configuration);
}

ValueMap KLPTagHelper::util_tag_attributes_dict(const ValueMap& tag_dict,
                                                const std::optional<plat::Color>& color,
                                                KLPTextViewProtocol& text_view) {
    const std::shared_ptr<KLPContentViewControllerProtocol> controller = text_view.content_controller();
    return util_tag_attributes_dict_orvane_configuration(
        tag_dict, color, controller ? controller->orvane_configuration() : nullptr);
}

ValueMap KLPTagHelper::util_tag_attributes_dict_orvane_configuration(
    const ValueMap& tag_dict, const std::optional<plat::Color>& color,
    const std::shared_ptr<KLPOrvaneEngineConfiguration>&) {
    const VDLStyleSettings& settings = VDLStyleSettings::shared();
    // The colour of the style settings wins, then the one passed in, then red.
    const plat::Color foreground = settings.color(VDLStyleElementTag)
                                       .value_or(color.value_or(plat::Color::named(plat::NamedColor::Red)));
    ValueMap attributes{
        {plat::AttributeKey::Font, plat::font_value(settings.font(VDLStyleElementTag))},
        {plat::AttributeKey::ForegroundColor, plat::color_value(foreground)},
        {KLPAttributeKey::custom_tag, tag_dict},
    };
    const QString uuid = tag_dict.value(QStringLiteral("uuid")).to_string();
    // The uuid is also an attribute key of its own, so a run can be looked up by it without
    // opening the dictionary. An empty one is left out, as it would make an empty key.
    if (!uuid.isEmpty())
        attributes.insert(uuid, KLPUuidAttributeValue);
    return attributes;
}

// MARK: Completions

QList<std::shared_ptr<KLPSuggestionObject>>
KLPTagHelper::util_suggestions_for_tag(const std::shared_ptr<KLPTagObject>& tag,
                                       KLPBaseDocumentControllerProtocol& document_controller) {
    QList<std::shared_ptr<KLPSuggestionObject>> suggestions;
    if (!tag)
        return suggestions;
    const std::shared_ptr<KLPTextViewProtocol> view = document_controller.doc_text_view();
    const bool dark = view && view->klp_dark_mode();
    QString typed = tag->name().toLower();
    // Drops the '#' so that the letters may match anywhere in a name: "#wo" searches for "wo" and
    // finds both "#work" and "#two". A lone '#' is kept and matches the names that contain one.
    if (typed.size() > 1)
        typed.remove(0, 1);

    ValueMap title_attributes{{plat::AttributeKey::BackgroundColor,
                               plat::color_value(plat::Color::named(plat::NamedColor::Clear))}};
    if (dark)
        title_attributes.insert(plat::AttributeKey::ForegroundColor,
                                plat::color_value(plat::Color::named(plat::NamedColor::White)));
    for (const std::shared_ptr<KLPTagObject>& other : document_controller.doc_unique_tags()) {
        // The tag being typed is itself among the document's tags and must not be offered as its
        // own completion.
        if (!other || other->isEqual(tag.get()) || !other->name().toLower().contains(typed))
            continue;
        auto suggestion = std::make_shared<KLPSuggestionObject>();
        suggestion->attributed_string = std::make_shared<AttributedString>(other->name(), title_attributes);
        suggestion->tag = other;
        suggestions.append(suggestion);
    }
    // Plain string order, without regard to the language; tags with equal names stay in the order
    // the document gave them.
    std::stable_sort(suggestions.begin(), suggestions.end(),
                     [](const auto& a, const auto& b) { return a->tag->name() < b->tag->name(); });
    return suggestions;
}
