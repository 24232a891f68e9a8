/*
 * Routes restyling, the live Markdown pass, copying and sharing through one replaceable table of
 * functions, so callers needn't know the helpers behind them. Each forwarding call looks up the
 * current table, which starts with the defaults, and does nothing when its entry is empty.
 */
#include "Orvane/Core/TextView/KLPEditingServices.h"

#include "Orvane/Core/Formatting/KLPMarkdownHelper.h"
#include "Orvane/Core/TextView/KLPThemeHelper.h"

namespace {

// Returned by mutable reference because set_services assigns to it; the defaults are built on
// first use, whichever call comes first.
KLPEditingServices::Services& installed() {
    static KLPEditingServices::Services s = KLPEditingServices::default_services();
    return s;
}

} // namespace

KLPEditingServices::Services KLPEditingServices::default_services() {
    Services s;
    s.markdown = [](const std::shared_ptr<KLPTextViewProtocol>& view, unsigned mask, plat::Range range,
                    plat::Index delta) { KLPMarkdownHelper::util_markdown(view, mask, range, delta); };
    s.copy_as_markdown = [](KLPTextViewProtocol& view) { KLPMarkdownHelper::util_copy_as_markdown(view); };
    s.restyle = [](KLPTextViewProtocol& view, plat::Range range) {
        KLPThemeHelper::util_restyle(view, range);
    };
    s.restyle_new_line = [](KLPTextViewProtocol& view, unsigned list_type) {
        KLPThemeHelper::util_restyle_new_line(view, list_type);
    };
    // share_os is still empty here, so util_share_os returns without effect under the defaults.
    return s;
}

// Replaces the whole table without merging: a table with only restyle set turns util_markdown into
// a no-op. To change one entry, start from a copy of services().
void KLPEditingServices::set_services(Services services) {
    installed() = std::move(services);
}

const KLPEditingServices::Services& KLPEditingServices::services() {
    return installed();
}

// Calling an empty std::function throws std::bad_function_call, hence the test here and in the
// forwarders below.
void KLPEditingServices::util_restyle(KLPTextViewProtocol& text_view, plat::Range range) {
    if (installed().restyle)
        installed().restyle(text_view, range);
}

void KLPEditingServices::util_restyle_new_line(KLPTextViewProtocol& text_view, unsigned list_type) {
    if (installed().restyle_new_line)
        installed().restyle_new_line(text_view, list_type);
}

void KLPEditingServices::util_markdown(const std::shared_ptr<KLPTextViewProtocol>& text_view,
                                       unsigned edited_mask, plat::Range edited_range, plat::Index delta) {
    if (installed().markdown)
        installed().markdown(text_view, edited_mask, edited_range, delta);
}

void KLPEditingServices::util_copy_as_markdown(KLPTextViewProtocol& text_view) {
    if (installed().copy_as_markdown)
        installed().copy_as_markdown(text_view);
}

void KLPEditingServices::util_share_os(plat::UserInterfaceItem* sender, KLPTextViewProtocol& text_view) {
    if (installed().share_os)
        installed().share_os(sender, text_view);
}
