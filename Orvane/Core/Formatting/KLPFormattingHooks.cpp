/*
 * Formatting code reaches undo, tag upkeep and a focused web table through one replaceable set of
 * callbacks held here. Each call looks up the set in use at that moment and skips a callback that
 * is empty. The web calls also report whether a page took the command, and their callers then
 * leave the native text alone. Apart from the callbacks, replace_guarded makes a text replacement
 * that the view may refuse.
 */
#include "Orvane/Core/Formatting/KLPFormattingHooks.h"

#include "Orvane/Core/Attachments/KLPWKCommandHelper.h"
#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Formatting/KLPUndoHelper.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/Text/TextStorage.h"

// The undo of formatting, the tag helper and a focused table page serve by
// default; tests may install recorders of their own.
KLPFormattingHooks::Services KLPFormattingHooks::default_services() {
    KLPFormattingHooks::Services s;
    s.undo = [](KLPTextViewProtocol& view, const QString& name, KLPActionType type,
                const std::optional<plat::AttributedString>& added,
                plat::Range range) { KLPUndoHelper::util_undo(view, name, type, added, range); };
    s.check_delete_tag = [](KLPTextViewProtocol& view, const std::vector<plat::Range>& ranges,
                            plat::Range edited) {
        KLPTagHelper::util_check_delete_tag(view, ranges, edited);
    };
    s.remove_attr_line_tags = [](KLPTextViewProtocol& view, plat::Range range) {
        KLPTagHelper::util_remove_attr_line_tags(view, range);
    };
    s.web_font_traits = [](KLPTextViewProtocol& view, const WebCommand& command) {
        // False sends the caller on to format the view's own text.
        if (!KLPWKCommandHelper::util_is_simple_table_responder(view))
            return false;
        // Copied field by field, so a field added to WebCommand reaches the page only if it is
        // copied here too.
        KLPWebCommand web;
        web.trait = command.trait;
        web.underline = command.underline;
        web.strike = command.strike;
        web.remove_format = command.remove_format;
        KLPWKCommandHelper::util_web_font_traits_command(view, web);
        // Tells that the command was handed over, not that the page carried it out.
        return true;
    };
    return s;
}

namespace {

// One set for the whole program, filled with the defaults on first use. It is returned by
// reference so that set_services can assign to it.
KLPFormattingHooks::Services& services() {
    static KLPFormattingHooks::Services s = KLPFormattingHooks::default_services();
    return s;
}

bool offer_to_web_page(KLPTextViewProtocol& text_view, const KLPFormattingHooks::WebCommand& command) {
    // Without a callback the answer is false, the same as when no page has the focus.
    return services().web_font_traits && services().web_font_traits(text_view, command);
}

} // namespace

// Replaces the whole set. A callback left empty is switched off and doesn't fall back to its
// default, so to change just one, start from default_services().
void KLPFormattingHooks::set_services(Services installed) {
    services() = std::move(installed);
}

void KLPFormattingHooks::util_undo(KLPTextViewProtocol& text_view, const QString& name,
                                   KLPActionType action_type,
                                   const std::optional<plat::AttributedString>& added_attr,
                                   plat::Range range) {
    // The range is capped here, before the callback sees it; the two tag calls below pass theirs
    // on as given.
    if (services().undo)
        services().undo(text_view, name, action_type, added_attr, text_view.klp_cap_range(range));
}

void KLPFormattingHooks::util_check_delete_tag(KLPTextViewProtocol& text_view,
                                               const std::vector<plat::Range>& ranges,
                                               plat::Range editedRange) {
    if (services().check_delete_tag)
        services().check_delete_tag(text_view, ranges, editedRange);
}

void KLPFormattingHooks::util_remove_attr_line_tags(KLPTextViewProtocol& text_view, plat::Range range) {
    if (services().remove_attr_line_tags)
        services().remove_attr_line_tags(text_view, range);
}

// Sets just the one field that names the command and leaves the others as WebCommand starts them;
// the three calls below work alike.
bool KLPFormattingHooks::util_web_font_traits_trait(KLPTextViewProtocol& text_view, int trait) {
    WebCommand command;
    command.trait = trait;
    return offer_to_web_page(text_view, command);
}

bool KLPFormattingHooks::util_web_font_traits_underline(KLPTextViewProtocol& text_view, bool underline) {
    WebCommand command;
    command.underline = underline;
    return offer_to_web_page(text_view, command);
}

bool KLPFormattingHooks::util_web_font_traits_strike(KLPTextViewProtocol& text_view, bool strike) {
    WebCommand command;
    command.strike = strike;
    return offer_to_web_page(text_view, command);
}

bool KLPFormattingHooks::util_web_font_traits_remove_format(KLPTextViewProtocol& text_view,
                                                            bool remove_format) {
    WebCommand command;
    command.remove_format = remove_format;
    return offer_to_web_page(text_view, command);
}

// False means that nothing was changed, because there is no storage or the view refused. No undo
// record is made through the callbacks here.
bool KLPFormattingHooks::replace_guarded(KLPTextViewProtocol& text_view, plat::Range range,
                                         const plat::AttributedString& replacement) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return false;
    // Capped before the view is asked, so that it judges the very range that will be replaced.
    range = text_view.klp_cap_range(range);
    if (!text_view.klp_shouldChangeTextInRange(range, replacement.string()))
        return false;
    // Opened only once the view has agreed, so a refused edit starts no batch; it lasts until the
    // return.
    const auto batch = klp_editing_batch(text_view);
    storage->replaceCharactersInRange(range, replacement);
    return true;
}
