#include "Orvane/Core/Export/KLPExportHelper.h"

#include "Orvane/Core/Attachments/KLPLineTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Export/KLPMarkdownExportHelper.h"
#include "Orvane/Core/Export/KLPTextExportSupport.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPAttachmentProtocols.h"
#include "Platform/Text/AttributeKeys.h"

#include <QStringList>

namespace {

using plat::AttributeKey::Attachment;

// Replaces every attachment of type T, from the start, by what `replacement`
// makes of it.
template <class T, class Make>
void replace_attachments(plat::MutableAttributedString& text, Make replacement) {
    for (plat::Index i = 0; i < text.length(); ++i) {
        auto attachment = std::dynamic_pointer_cast<T>(klp_export::attachment_at(text, i));
        if (!attachment)
            continue;
        const plat::AttributedString written = replacement(*attachment);
        text.replaceCharactersInRange({i, 1}, written);
        i += written.length() - 1;
    }
}

} // namespace

QByteArray KLPExportHelper::util_export_text(const plat::AttributedString& text,
                                             const plat::AttributeDictionary& typing_attributes) {
    plat::MutableAttributedString prepared = util_doc_prepare_text_export_attr(text, typing_attributes);
    util_unroll_text_tables(prepared, typing_attributes);
    return prepared.string().toUtf8();
}

QByteArray KLPExportHelper::util_export_markdown(const plat::AttributedString& text) {
    return KLPMarkdownExportHelper::util_markdown_from_attributed_string(text).string().toUtf8();
}

plat::MutableAttributedString
KLPExportHelper::util_doc_prepare_text_export_attr(const plat::AttributedString& text,
                                                   const plat::AttributeDictionary& typing_attributes) {
    plat::MutableAttributedString copy(text);
    for (plat::Index i = 0; i < copy.length(); ++i) {
        const auto attachment = klp_export::attachment_at(copy, i);
        if (!attachment)
            continue;
        if (const auto* symbol = dynamic_cast<const KLPListSymbolTextAttachmentProtocol*>(attachment.get())) {
            if (i + 1 < copy.length() && copy.string().at(i + 1) == u'\t')
                copy.replaceCharactersInRange({i + 1, 1}, QStringLiteral(" "));
            // The symbol keeps the rest of its character's attributes, so it
            // reads in the line's own font wherever fonts are written.
            plat::AttributeDictionary attributes = copy.attributesAtIndex(i);
            attributes.remove(Attachment);
            const QString exported = symbol->export_symbol();
            copy.replaceCharactersInRange({i, 1}, plat::AttributedString(exported, attributes));
            i += exported.size() - 1;
        } else if (dynamic_cast<const KLPLineTextAttachment*>(attachment.get())) {
            copy.replaceCharactersInRange({i, 1},
                                          plat::AttributedString(QString(40, u'-'), typing_attributes));
            i += 39;
        }
    }

    util_unroll_note(copy, typing_attributes);

    // Quote and code lines begin with the tab the editor indents them by.
    copy.enumerateAttribute(plat::AttributeKey::ParagraphStyle, {0, copy.length()}, 0,
                            [&copy](const plat::Value& style, plat::Range range, bool&) {
                                const unsigned type = KLPBaseParagraphStyle::list_type_of(style);
                                if (type != KLPListTypeQuote && type != KLPListTypeCodeBlock)
                                    return;
                                for (plat::Index i = range.location; i < range.location + range.length; ++i) {
                                    const QString& s = copy.string();
                                    const bool line_start = i == 0 || klp_export::is_line_end(s.at(i - 1));
                                    if (line_start && s.at(i) == u'\t')
                                        copy.replaceCharactersInRange({i, 1}, QStringLiteral(" "));
                                }
                            });
    return copy;
}

void KLPExportHelper::util_unroll_note(plat::MutableAttributedString& text,
                                       const plat::AttributeDictionary& typing_attributes) {
    replace_attachments<KLPNoteTextAttachment>(text, [&](const KLPNoteTextAttachment& note) {
        plat::MutableAttributedString written(QStringLiteral("["), typing_attributes);
        written.appendAttributedString(plat::AttributedString(klp_export::note_plain_text(note)));
        written.appendAttributedString(plat::AttributedString(QStringLiteral("]"), typing_attributes));
        return plat::AttributedString(written);
    });
}

void KLPExportHelper::util_unroll_text_tables(plat::MutableAttributedString& text,
                                              const plat::AttributeDictionary& typing_attributes) {
    replace_attachments<KLPSimpleTableViewTextAttachment>(
        text, [&](const KLPSimpleTableViewTextAttachment& table) {
            return plat::AttributedString(util_text_table(table), typing_attributes);
        });
}

QString KLPExportHelper::util_text_table(const KLPSimpleTableViewTextAttachment& table) {
    const plat::ValueMap json = table.json_table().value_or(plat::ValueMap{});
    const auto cells = [](const plat::Value& list) {
        QStringList texts;
        for (const plat::Value& cell : list.to_array())
            texts << cell.to_string();
        return texts;
    };
    const QStringList headers = cells(json.value(QStringLiteral("headers")));
    const bool framed = !headers.isEmpty();
    const auto line = [framed](const QStringList& texts) {
        return (framed ? QStringLiteral("| ") : QString()) + texts.join(QStringLiteral(" | ")) +
               (framed ? QStringLiteral(" |") : QString()) + u'\n';
    };

    QString written = line(headers);
    written += line(QStringList(headers.size(), QStringLiteral("---")));
    for (const plat::Value& row : json.value(QStringLiteral("rows")).to_array())
        written += line(cells(row));
    return written;
}

// MARK: RTF, RTFD, HTML and TextBundle

#include "Orvane/Core/Export/KLPExportProtocol.h"
#include "Orvane/Core/Export/KLPHtmlExportHelper.h"
#include "Orvane/Core/Export/KLPRTFExporter.h"
#include "Orvane/Core/Export/KLPTextbundleExporter.h"
#include "Platform/Foundation/FileWrapper.h"

namespace {

plat::MutableAttributedString prepared_with_tables(const plat::AttributedString& text,
                                                   const plat::AttributeDictionary& typing_attributes) {
    plat::MutableAttributedString prepared =
        KLPExportHelper::util_doc_prepare_text_export_attr(text, typing_attributes);
    KLPExportHelper::util_unroll_text_tables(prepared, typing_attributes);
    return prepared;
}

void hand_back(KLPExportProtocol& exporter, std::optional<KLPExportResult> result, const plat::Error& error) {
    if (result)
        exporter.export_interface(result, std::nullopt);
    else
        exporter.export_interface(std::nullopt, error);
}

} // namespace

QByteArray KLPExportHelper::util_export_rtf(const plat::AttributedString& text,
                                            const plat::AttributeDictionary& typing_attributes) {
    return KLPRTFExporter::util_export_advanced_rtf(prepared_with_tables(text, typing_attributes)).toUtf8();
}

std::shared_ptr<plat::FileWrapper> KLPExportHelper::util_export_rtfd(const plat::AttributedString& text,
                                                                     const plat::AttributeDictionary& typing_attributes) {
    return KLPRTFExporter::util_export_advanced_rtfd(prepared_with_tables(text, typing_attributes));
}

std::optional<QByteArray> KLPExportHelper::util_export_html(const KLPHtmlExportInfo& info, plat::Error* error) {
    return KLPHtmlExportHelper::util_generate_html(info, error);
}

std::shared_ptr<plat::FileWrapper> KLPExportHelper::util_export_textbundle(const plat::AttributedString& text,
                                                                           const QString& title,
                                                                           const std::optional<plat::Color>& color,
                                                                           int text_bundle_export, plat::Error* error) {
    return KLPTextbundleExporter::util_export_textbundle_attr(text, title, color, text_bundle_export, error);
}

void KLPExportHelper::util_doc_export_rtf(const plat::AttributedString& text_storage, KLPExportProtocol& exporter) {
    exporter.export_interface(KLPExportResult{util_export_rtf(text_storage, exporter.typing_attributes()), nullptr},
                              std::nullopt);
}

void KLPExportHelper::util_doc_export_rtfd(const plat::AttributedString& text_storage, KLPExportProtocol& exporter) {
    exporter.export_interface(KLPExportResult{{}, util_export_rtfd(text_storage, exporter.typing_attributes())},
                              std::nullopt);
}

void KLPExportHelper::util_doc_export_html(const plat::AttributedString& text_storage, KLPExportProtocol& exporter,
                                           int html_attachment_embed) {
    KLPHtmlExportInfo info;
    info.attr = text_storage;
    info.title = exporter.title();
    info.color = exporter.color();
    info.html_attachment_embed = html_attachment_embed;
    plat::Error error;
    const std::optional<QByteArray> page = util_export_html(info, &error);
    hand_back(exporter, page ? std::optional<KLPExportResult>(KLPExportResult{*page, nullptr}) : std::nullopt, error);
}

void KLPExportHelper::util_doc_export_textbundle(const plat::AttributedString& text_storage, int text_bundle_export,
                                                 KLPExportProtocol& exporter) {
    plat::Error error;
    auto package = util_export_textbundle(text_storage, exporter.title(), exporter.color(), text_bundle_export, &error);
    if (package) {
        package->set_preferred_filename(QStringLiteral("file.textbundle"));
        package->set_filename(QStringLiteral("file.textbundle"));
    }
    hand_back(exporter, package ? std::optional<KLPExportResult>(KLPExportResult{{}, package}) : std::nullopt, error);
}
