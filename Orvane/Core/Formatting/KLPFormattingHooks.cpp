#include "Orvane/Core/Formatting/KLPFormattingHooks.h"

#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Formatting/KLPTextViewProtocol.h"
#include "Orvane/Core/TextView/KLPUndoHelper.h"
#include "Platform/Text/TextStorage.h"

namespace {

// The undo of formatting and the tag helper serve by default; tests may
// install recorders of their own.
KLPFormattingHooks::Services default_services() {
    KLPFormattingHooks::Services s;
    s.undo = [](KLPTextViewProtocol& view, const QString& name, unsigned type,
                const std::optional<plat::AttributedString>& added, plat::Range range) {
        KLPUndoHelper::util_undo(view, name, type, added, range);
    };
    s.check_delete_tag = [](KLPTextViewProtocol& view, const std::vector<plat::Range>& ranges, plat::Range edited) {
        KLPTagHelper::util_check_delete_tag(view, ranges, edited);
    };
    s.remove_attr_line_tags = [](KLPTextViewProtocol& view, plat::Range range) {
        KLPTagHelper::util_remove_attr_line_tags(view, range);
    };
    return s;
}

KLPFormattingHooks::Services& services() {
    static KLPFormattingHooks::Services s = default_services();
    return s;
}

} // namespace

void KLPFormattingHooks::set_services(Services installed) {
    services() = std::move(installed);
}

void KLPFormattingHooks::util_undo(KLPTextViewProtocol& text_view, const QString& name, unsigned action_type,
                                   const std::optional<plat::AttributedString>& added_attr, plat::Range range) {
    if (services().undo)
        services().undo(text_view, name, action_type, added_attr, text_view.klp_cap_range(range));
}

void KLPFormattingHooks::util_check_delete_tag(KLPTextViewProtocol& text_view,
                                               const std::vector<plat::Range>& ranges, plat::Range editedRange) {
    if (services().check_delete_tag)
        services().check_delete_tag(text_view, ranges, editedRange);
}

void KLPFormattingHooks::util_remove_attr_line_tags(KLPTextViewProtocol& text_view, plat::Range range) {
    if (services().remove_attr_line_tags)
        services().remove_attr_line_tags(text_view, range);
}

bool KLPFormattingHooks::replace_guarded(KLPTextViewProtocol& text_view, plat::Range range,
                                         const plat::AttributedString& replacement) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return false;
    range = text_view.klp_cap_range(range);
    if (!text_view.klp_shouldChangeTextInRange(range, replacement.string()))
        return false;
    text_view.klp_begin_editing();
    storage->replaceCharactersInRange(range, replacement);
    text_view.klp_end_editing();
    return true;
}
