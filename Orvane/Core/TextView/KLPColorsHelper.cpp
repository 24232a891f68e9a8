/*
 * Builds the fixed palette of note colours once, and carries a change of a note's colour through a
 * text view. The palette is made on first request and shared from then on. The colour pass goes
 * from link attributes to tag runs, then hides the suggestion window, has the attachments update
 * and finally marks the view for drawing. Steps whose storage, controller or view is absent are
 * skipped, and the rest still run.
 */
#include "Orvane/Core/TextView/KLPColorsHelper.h"

#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPAttachmentProtocols.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/TextView/KLPTextViewHelper.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/TextView.h"

#include <utility>
#include <vector>

namespace {

// Hues are fractions n/360 computed in single precision.
plat::Color hsb(int degrees, double saturation, double brightness) {
    // The quotient is rounded to float before it is widened, so 50 gives about 0.138889 but not
    // the exact double 50.0 / 360.0. Dividing in double would shift the stored colours slightly.
    return plat::Color::hsb(double(float(degrees) / 360.0f), saturation, brightness);
}

KLPColorNameList make_list() {
    struct Entry {
        const char* code;
        const char* name;
        plat::Color color;
    };
    // The order here is the order callers get. With saturation 0 the hue has no effect, so black
    // is a grey of brightness 0.4 and white one of 0.7.
    const Entry entries[] = {
        {"yellow", "Yellow", hsb(50, 1, 1)},
        {"red", "Red", plat::Color::named(plat::NamedColor::Red)},
        {"orange", "Orange", hsb(35, 1, 1)},
        {"green", "Green", hsb(130, 1, 0.8)},
        {"blue", "Blue", hsb(210, 1, 1)},
        {"cyan", "Cyan", hsb(190, 1, 1)},
        {"magenta", "Magenta", hsb(307, 1, 1)},
        {"purple", "Purple", hsb(270, 1, 1)},
        {"brown", "Brown", hsb(34, 1, 0.5)},
        {"black", "Black", plat::Color::hsb(0.75, 0, 0.4)},
        {"white", "White", plat::Color::hsb(0.75, 0, 0.7)},
    };
    KLPColorNameList list;
    for (const Entry& e : entries)
        list.push_back(std::make_shared<const KLPColorName>(
            QString::fromLatin1(e.code), KLPLocalizedString(QString::fromLatin1(e.name)), e.color));
    return list;
}

} // namespace

const KLPColorNameList& KLPColorsHelper::util_color_objects() {
    // Initialised on the first call only, so the display names keep the localisation in force
    // then, and the same colour objects are handed out each time.
    static const KLPColorNameList list = make_list();
    return list;
}

void KLPColorsHelper::util_updated_doc_color_preference(KLPTextViewProtocol& text_view) {
    KLPTextViewHelper::util_update_link_text_attributes(text_view);
    if (const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage()) {
        const plat::Range full = util_attr_full_range(*storage);
        // Each stored run of a tag is styled again with its own dictionary.
        // Collected first: restyling a run replaces its attributes.
        std::vector<std::pair<plat::Range, plat::ValueMap>> tags;
        // A run may arrive in several pieces, which is harmless here since each piece carries its
        // own dictionary.
        storage->enumerateAttribute(KLPAttributeKey::custom_tag, full,
                                    plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
                                    [&](const plat::Value& value, plat::Range run, bool&) {
                                        if (value.is_dictionary())
                                            tags.emplace_back(run, value.to_dictionary());
                                    });
        // The ranges were measured before the first restyle, so they stay right only while
        // restyling leaves the text's length alone.
        for (const auto& [run, dict] : tags)
            KLPTagHelper::util_upate_tag_attributed_string(dict, text_view, run);
    }
    // The cast gives nullptr both for a missing controller and for one without popovers.
    if (const auto popovers = klp_role<KLPContentPopoversProtocol>(text_view.content_controller()))
        popovers->hide_suggestion_window();
    if (const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage())
        storage->enumerateAttribute(plat::AttributeKey::Attachment, util_attr_full_range(*storage),
                                    plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
                                    [](const plat::Value& value, plat::Range, bool&) {
                                        // Attachments that don't serve this role are passed over.
                                        if (const auto attachment =
                                                value.to_object_as<KLPBaseTextAttachmentProtocol>())
                                            attachment->klp_updated_color();
                                    });
    // Comes last, so that the redraw is asked for once links, tags and attachments are all up to
    // date.
    if (const auto view = text_view.klp_ns_text_view())
        view->setNeedsDisplay(true);
}
