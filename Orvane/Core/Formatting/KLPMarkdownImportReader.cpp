// Imported Markdown files come in formatted: the file intake of the
// attachments (below the Markdown engine) reads "md" files through this
// reader, registered when the framework loads.

#include "Orvane/Core/Attachments/KLPAttachmentHooks.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/MutableAttributedString.h"

#include <QStringDecoder>

namespace {

std::optional<plat::AttributedString> read_markdown(const plat::FileWrapper& file,
                                                    const plat::AttributeDictionary& attributes) {
    if (!file.is_regular_file())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.regular_file_contents());
    if (decoder.hasError())
        return std::nullopt;
    return plat::AttributedString(
        KLPMarkdownParserUtilities::attributed_string_integrated_assets(text, nullptr, attributes, nullptr));
}

[[maybe_unused]] const bool markdown_reader_installed = [] {
    KLPAttachmentHooks::set_import_reader(QStringLiteral("md"), read_markdown);
    return true;
}();

} // namespace
