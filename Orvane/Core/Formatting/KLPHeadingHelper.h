#pragma once

#include "Orvane/Core/Utils/KLPActionType.h"

#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"

#include <memory>
#include <vector>

namespace plat {
class AttributedString;
}

class KLPOrvaneEngineConfiguration;
class KLPOutlineObject;
class KLPTextViewProtocol;
struct KLPParseObject;

// Headings: lines whose characters carry a heading level's attributes, the
// heading's outline object in its dictionary form ("custom_heading") and a
// key of its uuid with the value "uuid". Reports headings typed, changed and
// deleted to the document controller. No state; main thread only.
class KLPHeadingHelper {
public:
    // The heading commands h1 to h6 (action types 10 to 15) over the selected
    // lines; one undo record. Refused with the failure sound over a view
    // attachment. On an empty line the typing attributes become the heading's.
    static void util_action_heading(KLPActionType action_type, KLPTextViewProtocol& text_view);
    // One line of a line pass over an edit: a heading line is restyled and
    // reported updated, or, emptied, made plain and reported removed.
    static void util_check_heading_single_line(KLPTextViewProtocol& text_view, const KLPParseObject& obj,
                                               unsigned index);
    // Before an edit of `editedRange`: the headings of those lines the edit
    // covers wholly are reported removed and their runs made plain.
    static void util_check_delete_heading(KLPTextViewProtocol& text_view,
                                          const std::vector<plat::Range>& ranges, plat::Range editedRange);
    static void util_check_delete_heading_single_line(KLPTextViewProtocol& text_view, plat::Range lineRange,
                                                      plat::Range editedRange);
    // Every attribute of the range replaced by the heading attributes.
    static void util_upate_heading_attributed_string(const KLPOutlineObject& heading,
                                                     KLPTextViewProtocol& text_view, plat::Range range);
    // With the configuration of the view's content controller.
    static plat::ValueMap heading_attributes_text_view(const KLPOutlineObject& heading,
                                                       KLPTextViewProtocol& text_view);
    // The level's attributes of the configuration (outline types 10 to 15;
    // a bold system font of 50 otherwise), then the uuid key and
    // "custom_heading". Without a configuration only the last two.
    static plat::ValueMap heading_attributes_orvane_configuration(
        const KLPOutlineObject& heading, const std::shared_ptr<KLPOrvaneEngineConfiguration>& configuration);
    // The two parts of those: the level's look, the same for every heading
    // of the level, and the heading's own keys added to it.
    static plat::ValueMap
    heading_style_attributes(unsigned outline_type,
                             const std::shared_ptr<KLPOrvaneEngineConfiguration>& configuration);
    static plat::ValueMap heading_attributes_style(const KLPOutlineObject& heading, plat::ValueMap style);
    static bool is_heading(const plat::AttributedString& text, plat::Range range);
    // The first heading run of the line, its current_range relative to the
    // line's start.
    static std::shared_ptr<KLPOutlineObject> get_heading(const plat::AttributedString& text,
                                                         plat::Range line_range);
    static std::shared_ptr<KLPOutlineObject> heading_for_klp_action(KLPActionType action_type);
    static std::shared_ptr<KLPOutlineObject> heading_for_outline_type(unsigned outline_type);
    // 11 to 15 map to themselves, anything else to 10.
    static unsigned outline_tye_for_klp_action(KLPActionType action_type);
    // 2 to 6 map to 11 to 15, anything else to 10.
    static unsigned outline_tye_for_number(const plat::Value& number);
};

// The attributes of many new headings of one outline type and look: each
// call answers what heading_attributes_style gives for a new outline object
// of that type, with a uuid of its own, without making that object. The
// object's dictionary form is made once and each heading takes a copy with
// its uuid put in. Not for several threads at once.
class KLPHeadingAttributesMaker {
public:
    KLPHeadingAttributesMaker(unsigned outline_type, plat::ValueMap style);
    ~KLPHeadingAttributesMaker();

    plat::ValueMap next() const;

private:
    std::shared_ptr<KLPOutlineObject> m_outline;
    plat::ValueMap m_style;
    plat::ValueMap m_form;
    QString m_uuid_key;
};
