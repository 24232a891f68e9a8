#include "Orvane/Orvane.h"

#include "Orvane/Core/Export/KLPMarkdownExportHelper.h"
#include "Orvane/Core/Export/KLPTextExportSupport.h"
#include "Orvane/Core/Formatting/KLPMarkdownHelper.h"
#include "Orvane/Core/Formatting/KLPUndoHelper.h"
#include "Orvane/Core/TextView/KLPThemeHelper.h"
#include "Platform/Text/AttributedString.h"

namespace {

// Lower folders call a few services that higher folders provide; the folders'
// dependencies point one way only, so the library wires those services here,
// once, when it loads.
[[maybe_unused]] const bool kServicesWired = [] {
    KLPUndoHelper::set_theme_restyle(
        [](KLPTextViewProtocol& view) { KLPThemeHelper::util_updated_theme(view); });
    // Copy as Markdown gives text to other programs, which have nothing to
    // show for the characters of the attachments the conversion leaves.
    KLPMarkdownHelper::set_markdown_exporter([](const plat::AttributedString& text) {
        return klp_export::without_attachment_characters(
            KLPMarkdownExportHelper::util_markdown_from_attributed_string(text).string());
    });
    return true;
}();

} // namespace

namespace orvane {

const char* version() {
    return LARKSPAN_VERSION;
}

} // namespace orvane
