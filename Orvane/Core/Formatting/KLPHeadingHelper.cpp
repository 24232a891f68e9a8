/*
 * Turns whole lines into headings and back by replacing their attributes, and reports those
 * changes to the document controller. The text itself is the store: a heading's outline object
 * sits in it as a dictionary under custom_heading, and get_heading rebuilds the object from there
 * whenever a line is examined. A command runs from action type to outline type to a new outline
 * object to an attribute map, which is then written over the line. The checks made around edits
 * start from the text instead, and restyle, report or strip the heading they find. Helpers
 * elsewhere do the undo, list and tag work, and have to run before the attributes they read are
 * replaced.
 */
#include "Orvane/Core/Formatting/KLPHeadingHelper.h"

#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Formatting/KLPFormattingHooks.h"
#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Formatting/KLPParagraphHelper.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPParseObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/TextStorage.h"

#include <algorithm>
#include <cassert>

using plat::Range;
using plat::ValueMap;

namespace {

// Null when the view has no content controller, so callers test the result before reporting; the
// styling goes ahead without a document.
std::shared_ptr<KLPBaseDocumentControllerProtocol> document_controller_of(KLPTextViewProtocol& view) {
    const std::shared_ptr<KLPContentViewControllerProtocol> controller = view.content_controller();
    return controller ? controller->document_controller_proxy() : nullptr;
}

// Replaces the whole attribute dictionary instead of merging into it, so an earlier font, heading
// or uuid key does not survive. The range is capped here, which lets callers pass one that runs
// past the end of the text.
void set_attributes(plat::TextStorage& storage, const ValueMap& attributes, Range range) {
    const auto batch = plat::editing_batch(storage);
    storage.setAttributes(attributes, util_cap_range(storage, range));
}

} // namespace

void KLPHeadingHelper::util_action_heading(KLPActionType action_type, KLPTextViewProtocol& text_view) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return;
    const Range selected = text_view.klp_selected_line_range();
    if (KLPTextAttachmentHelper::check_has_attachment(text_view, selected))
        return;
    const std::shared_ptr<KLPContentViewControllerProtocol> controller = text_view.content_controller();
    // Set only after the early returns above. No path from here leaves before the matching reset
    // at the end, and a return added in between would have to clear the flag itself.
    if (controller)
        controller->setDuring_action(true);
    // The record says what will stand there: the clean-up drops list symbols.
    const plat::AttributedString cleaned_text =
        KLPListTabHelper::util_list_tab_cleaned_text(text_view, selected);
    // Has to come before the clean-up: `selected` describes the text as it stands now, and
    // dropping list symbols can change its length.
    KLPFormattingHooks::util_undo(text_view, KLPLocalizedString(QStringLiteral("Heading")), action_type,
                                  cleaned_text.length() > 0 ? std::optional(cleaned_text) : std::nullopt,
                                  selected);
    // From here on `range`, not `selected`, describes the lines, since the clean-up may have
    // removed characters.
    const Range range = KLPListTabHelper::util_list_tab_clean(text_view, true, selected);
    const QString& string = storage->string();
    text_view.klp_set_selected_range(util_range_without_new_line(string, range));
    const QString text = string.mid(range.location, range.length);
    // True only when the whole range is one blank line. In "ab\n\ncd" the range {3,1} is "\n" and
    // its line starts at 3, so it counts; {2,1} is also "\n", but its line starts at 0, so it is
    // merely the end of "ab".
    const bool empty_line = util_str_line_range(string, {range.location, 0}).location == range.location &&
                            (text.isEmpty() || text == QStringLiteral("\n"));

    if (range.length == 0) {
        // There is no character here to carry the attributes, so the heading waits in the typing
        // attributes for the next typed text.
        if (empty_line)
            text_view.klp_set_typing_attributes(
                heading_attributes_text_view(*heading_for_klp_action(action_type), text_view));
    } else {
        const std::shared_ptr<KLPBaseDocumentControllerProtocol> document = document_controller_of(text_view);
        // The line ranges are worked out once, before the first pass, so a change of text length
        // inside the loop would misplace the later ones.
        for (const Range line : util_line_ranges(storage->string(), range)) {
            const std::shared_ptr<KLPOutlineObject> heading = heading_for_klp_action(action_type);
            const QString name = util_trim(QStringView(storage->string()).mid(line.location, line.length));
            // A line holding nothing but an attachment keeps its attributes, as replacing them
            // would drop the attachment's own. A line with text beside the attachment does not
            // match and goes on.
            if (name == QString(QChar(plat::AttachmentCharacter)))
                continue;
            heading->setName(name);
            if (!name.isEmpty()) {
                if (const std::shared_ptr<KLPOutlineObject> existing = get_heading(*storage, line)) {
                    // Keeping the uuid makes a change of level, say h1 to h2, an update of the
                    // same heading and not a second one.
                    heading->oSetUuid(existing->ouuid());
                    if (document)
                        document->doc_updated_heading(heading, line);
                } else {
                    // Runs before the heading attributes are written below, so it meets the line's
                    // former formatting and not the new heading.
                    KLPParagraphHelper::util_clean_range(text_view, line);
                    if (document)
                        document->doc_added_heading(heading, line);
                }
                util_upate_heading_attributed_string(*heading, text_view, line);
            } else if (empty_line) {
                text_view.klp_set_typing_attributes(heading_attributes_text_view(*heading, text_view));
            }
        }
    }
    if (controller)
        controller->setDuring_action(false);
}

void KLPHeadingHelper::util_check_heading_single_line(KLPTextViewProtocol& text_view,
                                                      const KLPParseObject& obj, unsigned index) {
    // A missing storage, an index past the end or a null line object means there is nothing to
    // check.
    if (!obj.text_storage || index >= unsigned(obj.line_objects.size()) || !obj.line_objects[index])
        return;
    plat::TextStorage& storage = *obj.text_storage;
    const Range line = util_cap_range(storage, obj.line_objects[index]->line_range);
    const std::shared_ptr<KLPOutlineObject> heading = get_heading(storage, line);
    if (!heading)
        return;
    const std::shared_ptr<KLPContentViewControllerProtocol> controller = text_view.content_controller();
    if (controller) {
        const std::shared_ptr<KLPOutlineObject> editing = controller->current_editing_heading_object();
        // For the heading already noted as being edited the view's own reset is enough: this
        // return skips the tag report, the renaming and the report to the document.
        if (editing && editing->isEqual(heading.get())) {
            text_view.klp_reset_attributes(line);
            return;
        }
    }
    // Must precede both branches below, which replace the line's attributes whole; afterwards the
    // tags could no longer be read from them.
    KLPFormattingHooks::util_remove_attr_line_tags(text_view, line);
    const QString name = util_trim(QStringView(storage.string()).mid(line.location, line.length));
    const std::shared_ptr<KLPBaseDocumentControllerProtocol> document = document_controller_of(text_view);
    // The name is trimmed, so a heading line left with only spaces or its newline counts as
    // emptied.
    if (!name.isEmpty()) {
        heading->setName(name);
        // Noted so that a later check of an equal heading takes the short way out above.
        if (controller)
            controller->setCurrent_editing_heading_object(heading);
        util_upate_heading_attributed_string(*heading, text_view, line);
        if (document)
            document->doc_updated_heading(heading, obj.edited_range);
    } else {
        set_attributes(storage, text_view.klp_typing_attributes(), line);
        if (document)
            document->doc_removed_headings({heading});
    }
}

void KLPHeadingHelper::util_check_delete_heading(KLPTextViewProtocol& text_view,
                                                 const std::vector<Range>& ranges, Range editedRange) {
    // The check rewrites attributes and never characters, so the remaining ranges stay right as
    // the loop goes on.
    for (const Range line : ranges)
        util_check_delete_heading_single_line(text_view, line, editedRange);
}

void KLPHeadingHelper::util_check_delete_heading_single_line(KLPTextViewProtocol& text_view, Range lineRange,
                                                             Range editedRange) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return;
    // Widened to the full line, because the heading's run is measured from the start of the range
    // given to get_heading.
    const Range line = util_str_line_range(storage->string(), util_cap_range(*storage, lineRange));
    const std::shared_ptr<KLPOutlineObject> heading = get_heading(*storage, line);
    if (!heading)
        return;
    const Range run = heading->current_range();
    const plat::Index start = line.location + run.location;
    // The run's final character, the newline of a full line, need not be covered. With "Title\n"
    // at 10 the run is {0,6}, start is 10 and last is 15: an edit of {10,5} reaches 15 and removes
    // the heading, while {10,4} stops short and {11,5} begins too late, so both keep it. An empty
    // run subtracts nothing, which keeps last from falling below start.
    const plat::Index last = start + run.length - (run.length > 0 ? 1 : 0);
    if (editedRange.location > start || editedRange.location + editedRange.length < last)
        return;
    if (const std::shared_ptr<KLPBaseDocumentControllerProtocol> document = document_controller_of(text_view))
        document->doc_removed_headings({heading});
    // At least one character is covered even for an empty run; at the end of the text the cap in
    // set_attributes takes that back.
    set_attributes(*storage, text_view.original_typing_attributes(),
                   {start, std::max<plat::Index>(run.length, 1)});
}

void KLPHeadingHelper::util_upate_heading_attributed_string(const KLPOutlineObject& heading,
                                                            KLPTextViewProtocol& text_view, Range range) {
    if (const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage())
        set_attributes(*storage, heading_attributes_text_view(heading, text_view), range);
}

ValueMap KLPHeadingHelper::heading_attributes_text_view(const KLPOutlineObject& heading,
                                                        KLPTextViewProtocol& text_view) {
    const std::shared_ptr<KLPContentViewControllerProtocol> controller = text_view.content_controller();
    return heading_attributes_orvane_configuration(heading,
                                                   controller ? controller->orvane_configuration() : nullptr);
}

ValueMap KLPHeadingHelper::heading_attributes_orvane_configuration(
    const KLPOutlineObject& heading, const std::shared_ptr<KLPOrvaneEngineConfiguration>& configuration) {
    return heading_attributes_style(heading, heading_style_attributes(heading.outline_type(), configuration));
}

ValueMap KLPHeadingHelper::heading_style_attributes(
    unsigned type, const std::shared_ptr<KLPOrvaneEngineConfiguration>& configuration) {
    ValueMap attributes;
    // The configuration matters only for these types: without one they give an empty map, while a
    // type outside them gets its font either way.
    if (type >= 10 && type <= 15) {
        if (configuration) {
            switch (type) {
            case 10:
                attributes = configuration->h1_attributes();
                break;
            case 11:
                attributes = configuration->h2_attributes();
                break;
            case 12:
                attributes = configuration->h3_attributes();
                break;
            case 13:
                attributes = configuration->h4_attributes();
                break;
            case 14:
                attributes = configuration->h5_attributes();
                break;
            // Only 15 can arrive here, given the test around the switch.
            default:
                attributes = configuration->h6_attributes();
                break;
            }
        }
    } else {
        attributes.insert(plat::AttributeKey::Font,
                          plat::font_value(plat::FontManager::shared().bold_system_font(50.0)));
    }
    return attributes;
}

// `style` is the caller's copy, so one level's look can serve many headings. The heading's keys go
// in last and win over equal ones in the style. Note that the uuid is the key and the fixed text
// its value.
ValueMap KLPHeadingHelper::heading_attributes_style(const KLPOutlineObject& heading, ValueMap style) {
    style.insert(heading.ouuid(), KLPUuidAttributeValue);
    style.insert(KLPAttributeKey::custom_heading, heading.okey_value());
    return style;
}

// m_form is made from m_outline, so the class must go on declaring m_outline ahead of it: members
// are initialised in declaration order.
KLPHeadingAttributesMaker::KLPHeadingAttributesMaker(unsigned outline_type, ValueMap style)
    : m_outline(KLPHeadingHelper::heading_for_outline_type(outline_type)), m_style(std::move(style)),
      m_form(m_outline->okey_value()) {
    // The form's uuid entry is the one that holds the object's uuid.
    const QString uuid = m_outline->ouuid();
    for (auto it = m_form.cbegin(); it != m_form.cend(); ++it)
        if (const QString* value = it.value().string_if(); value && *value == uuid) {
            m_uuid_key = it.key();
            break;
        }
    assert(!m_uuid_key.isEmpty() && "an outline object's form holds its uuid");
}

KLPHeadingAttributesMaker::~KLPHeadingAttributesMaker() = default;

// Works on copies, leaving m_form and m_style as templates for the next call. The one uuid goes in
// twice, inside the form and as an attribute key; the two must agree, as they do in
// heading_attributes_style.
ValueMap KLPHeadingAttributesMaker::next() const {
    // A new object would draw its uuid the same way on first request.
    const QString uuid = m_outline->oCalculateUuid();
    ValueMap form = m_form;
    form.insert(m_uuid_key, uuid);
    ValueMap attributes = m_style;
    attributes.insert(uuid, KLPUuidAttributeValue);
    attributes.insert(KLPAttributeKey::custom_heading, std::move(form));
    return attributes;
}

bool KLPHeadingHelper::is_heading(const plat::AttributedString& text, Range range) {
    // Most text holds no heading: look for the attribute run by run, before
    // making one.
    // A run holds a heading when its dictionary makes an outline object, as
    // get_heading would find it; nothing is copied on the way.
    range = util_cap_range(text, range);
    for (plat::Index at = range.location; at < range.max();) {
        Range run;
        const plat::Value value = text.attribute(KLPAttributeKey::custom_heading, at, &run);
        if (const plat::ValueMap* dict = value.dictionary_if())
            if (std::dynamic_pointer_cast<KLPOutlineObject>(KLPObject::CreateObject(*dict)))
                return true;
        // Steps over the whole run. For the range {5,10} over runs ending at 8 and 20, the lookups
        // are at 5 and 8, and then 20 lies past 15 and ends the loop.
        at = run.max();
    }
    return false;
}

std::shared_ptr<KLPOutlineObject> KLPHeadingHelper::get_heading(const plat::AttributedString& text,
                                                                Range line_range) {
    // Searching a copy of the line makes run positions count from its start: for a line at 40
    // whose heading begins at 42, current_range starts at 2. Callers add the line's location to
    // get back to the text.
    const plat::AttributedString line = text.attributedSubstringFromRange(util_cap_range(text, line_range));
    std::shared_ptr<KLPOutlineObject> heading;
    line.enumerateAttribute(KLPAttributeKey::custom_heading, util_attr_full_range(line), 0,
                            [&](const plat::Value& value, Range run, bool& stop) {
                                const plat::ValueMap* dict = value.dictionary_if();
                                if (!dict)
                                    return;
                                heading = std::dynamic_pointer_cast<KLPOutlineObject>(
                                    KLPObject::CreateObject(*dict));
                                if (heading)
                                    heading->setCurrent_range(run);
                                // A dictionary that makes some other kind of object leaves
                                // `heading` null, and the search goes on to the next run.
                                stop = heading != nullptr;
                            });
    return heading;
}

std::shared_ptr<KLPOutlineObject> KLPHeadingHelper::heading_for_klp_action(KLPActionType action_type) {
    return heading_for_outline_type(outline_tye_for_klp_action(action_type));
}

// Each call makes a separate object, so callers may set a name or uuid on it without touching
// another heading.
std::shared_ptr<KLPOutlineObject> KLPHeadingHelper::heading_for_outline_type(unsigned outline_type) {
    std::shared_ptr<KLPOutlineObject> heading = KLPOutlineObject::Object();
    heading->setOutline_type(outline_type);
    return heading;
}

unsigned KLPHeadingHelper::outline_tye_for_klp_action(KLPActionType action_type) {
    // Headings 2 to 6 share their numbers with their outline types.
    const unsigned number = klp_action_number(action_type);
    return number >= 11 && number <= 15 ? number : 10;
}

unsigned KLPHeadingHelper::outline_tye_for_number(const plat::Value& number) {
    const std::int64_t value = number.to_integer();
    // Adding 9 turns a level into its outline type: 3 gives 12, which is styled as h3. Level 1
    // needs no case of its own, since it shares the fallback 10 with values such as 0, 7 or -1.
    // The range is tested on the signed value, before the cast could wrap a negative one.
    return value >= 2 && value <= 6 ? unsigned(value + 9) : 10;
}
