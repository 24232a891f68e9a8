/*
 * Turns a note's attributed text into a TextBundle package and reads such a package back. An
 * export first runs with_snapshot_files, so that web-drawn pictures either have a file or become
 * plain words. The HTML or Markdown branch then makes the text and fills one map from asset name
 * to file, and util_export_textbundle_data packs both with info.json. An import goes the other
 * way: info.json decides which text file and which reader are used, and the reader gets a filtered
 * assets folder along with the text.
 */
#include "Orvane/Core/Export/KLPTextbundleExporter.h"

#include "Orvane/Core/Attachments/KLPChartViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Orvane/Core/Export/KLPHtmlExportHelper.h"
#include "Orvane/Core/Export/KLPImportHelper.h"
#include "Orvane/Core/Export/KLPMarkdownExportHelper.h"
#include "Orvane/Core/Export/KLPTextExportSupport.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Orvane/Core/Utils/CollectionUtilities.h"
#include "Orvane/Core/Utils/FileUtilities.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"

#include <QHash>
#include <QSet>

namespace {

// Used for the folder in the package, the Markdown references and the import's lookup; if these
// differ, references no longer find their files.
const QString kAssets = QStringLiteral("assets");
// Must stay in lower case: the import lowers the type it reads before comparing it with this.
const QString kHtmlType = QStringLiteral("public.html");

// Adds `wrapper`'s contents to `assets` under its asset name, unless that
// name already holds the same file; a different file under the same name
// gets "_1", "_2"… before its extension. Answers the name used.
QString add_asset(QMap<QString, std::shared_ptr<plat::FileWrapper>>& assets,
                  const plat::FileWrapper& wrapper) {
    // The number is put on this base each time, not on the last name tried. With other files
    // stored as "a.png" and "a_1.png", a third "a.png" is tried as "a_1.png", then stored as
    // "a_2.png".
    const QString base = KLPTextbundleExporter::util_asset_name(wrapper);
    QString name = base;
    for (int n = 1; assets.contains(name); ++n) {
        if (assets.value(name)->regular_file_contents() == wrapper.regular_file_contents())
            return name;
        // The last dot counts, so "b.tar.gz" becomes "b.tar_1.gz". With no dot, or just one at the
        // very start as in ".env", the number goes to the end: ".env_1".
        const qsizetype dot = base.lastIndexOf(u'.');
        name = dot > 0 ? base.left(dot) + QStringLiteral("_%1").arg(n) + base.mid(dot)
                       : base + QStringLiteral("_%1").arg(n);
    }
    assets.insert(name, plat::FileWrapper::regular_file(wrapper.regular_file_contents(), name));
    return name;
}

// The file behind an image or file attachment. Null stands for another kind of attachment as well
// as for one without a file, and callers treat both alike. is_image is written only when a kind
// matches, so callers give it a value first.
std::shared_ptr<plat::FileWrapper> attachment_wrapper(const plat::TextAttachment& attachment,
                                                      bool* is_image) {
    if (const auto* image = dynamic_cast<const KLPImageTextAttachment*>(&attachment)) {
        *is_image = true;
        return image->klp_file_wrapper();
    }
    if (const auto* file = dynamic_cast<const KLPFileTextAttachment*>(&attachment)) {
        *is_image = false;
        return file->klp_file_wrapper();
    }
    return nullptr;
}

// The file name a picture of a web-drawn attachment starts from: its kind.
QString snapshot_kind(const KLPSnapshotWebAttachment& snapshot) {
    // May be null; the casts below then all give null and the name falls back to "picture".
    const KLPWebViewTextAttachment* original = snapshot.original_web_attachments().get();
    if (dynamic_cast<const KLPChartViewTextAttachment*>(original))
        return QStringLiteral("chart");
    if (dynamic_cast<const KLPMathjaxViewTextAttachment*>(original))
        return QStringLiteral("formula");
    if (dynamic_cast<const KLPCodeBlockViewTextAttachment*>(original))
        return QStringLiteral("code");
    if (dynamic_cast<const KLPSimpleTableViewTextAttachment*>(original) ||
        dynamic_cast<const KLPTableViewTextAttachment*>(original))
        return QStringLiteral("table");
    return QStringLiteral("picture");
}

// A copy of `attr` in which every picture of a web-drawn attachment (made
// by the export's snapshot pass, which gives it no file) is a picture with a
// PNG file of its own, named by its kind and number ("chart_1.png") and
// never by a name another picture or file of the note already uses. A
// picture that can't be written as PNG gives way to its attachment's text.
plat::MutableAttributedString with_snapshot_files(const plat::AttributedString& attr) {
    plat::MutableAttributedString text(attr);
    // Names are gathered from the whole note before the first picture is named, because a file
    // further on may already be called "chart_1.png".
    QSet<QString> taken;
    for (plat::Index i = 0; i < text.length(); ++i) {
        const auto attachment = klp_export::attachment_at(text, i);
        bool is_image = false;
        if (const auto wrapper = attachment ? attachment_wrapper(*attachment, &is_image) : nullptr)
            taken.insert(KLPTextbundleExporter::util_asset_name(*wrapper));
    }
    QHash<QString, int> numbers;
    for (plat::Index i = 0; i < text.length(); ++i) {
        const auto snapshot =
            std::dynamic_pointer_cast<KLPSnapshotWebAttachment>(klp_export::attachment_at(text, i));
        if (!snapshot || snapshot->klp_file_wrapper())
            continue;
        plat::AttributeDictionary attributes = text.attributesAtIndex(i);
        const std::optional<QByteArray> png = util_data_image(snapshot->klp_image());
        if (!png || png->isEmpty()) {
            attributes.remove(plat::AttributeKey::Attachment);
            const auto& original = snapshot->original_web_attachments();
            const QString words = original ? original->klp_plain_text() : QString();
            text.replaceCharactersInRange({i, 1}, plat::AttributedString(words, attributes));
            // Moves to the last character of the words, and the loop's ++i then steps past them:
            // five characters put in at 10 make i 14, then 15. Empty words make it 9, then 10
            // again, where the next character has moved in.
            i += words.size() - 1;
            continue;
        }
        const QString kind = snapshot_kind(*snapshot);
        QString name;
        // A kind's count starts at 0, so the first try is 1. With "table_1.png" taken, the first
        // table gets "table_2.png" and the next one starts its tries at 3.
        do
            name = QStringLiteral("%1_%2.png").arg(kind).arg(++numbers[kind]);
        while (taken.contains(name));
        taken.insert(name);
        // A new attachment replaces the snapshot in the copy; the snapshot itself is not given a
        // file, so the caller's text keeps it as it was.
        auto picture = std::make_shared<KLPImageTextAttachment>(plat::FileWrapper::regular_file(*png, name),
                                                                snapshot->klp_image());
        attributes.insert(plat::AttributeKey::Attachment,
                          plat::Value(std::shared_ptr<plat::Object>(picture)));
        text.setAttributes(attributes, {i, 1});
    }
    return text;
}

} // namespace

const QString& KLPTextbundleExporter::markdown_type() {
    static const QString type = QStringLiteral("net.daringfireball.markdown");
    return type;
}

QString KLPTextbundleExporter::util_asset_name(const plat::FileWrapper& wrapper) {
    QString name = util_name(wrapper);
    // A Markdown link target without angle brackets can't contain a space, so a file such as "my
    // photo.png" would break its own reference.
    name.replace(u' ', u'_');
    return plat::safe_path_component(name);
}

std::shared_ptr<plat::FileWrapper>
KLPTextbundleExporter::util_export_textbundle_attr(const plat::AttributedString& attr, const QString& title,
                                                   const std::optional<plat::Color>& color,
                                                   int text_bundle_export, plat::Error* error) {
    const plat::MutableAttributedString text = with_snapshot_files(attr);
    QMap<QString, std::shared_ptr<plat::FileWrapper>> assets;
    QByteArray data;
    if (text_bundle_export == 1) {
        KLPHtmlExportInfo info;
        info.attr = text;
        info.title = title;
        info.color = color;
        info.html_attachment_embed = 2;
        const std::optional<QByteArray> page = KLPHtmlExportHelper::util_generate_html(info, error);
        if (!page)
            return nullptr;
        data = *page;
        // Walks the same text the page was made from, so the PNG files made for snapshots are
        // collected too.
        for (plat::Index i = 0; i < text.length(); ++i) {
            const auto attachment = klp_export::attachment_at(text, i);
            bool is_image = false;
            if (const auto wrapper = attachment ? attachment_wrapper(*attachment, &is_image) : nullptr)
                assets.insert(util_asset_name(*wrapper),
                              plat::FileWrapper::regular_file(wrapper->regular_file_contents(),
                                                              util_asset_name(*wrapper)));
        }
    } else if (text_bundle_export == 0) {
        plat::MutableAttributedString markdown(
            KLPMarkdownExportHelper::util_markdown_from_attributed_string(text));
        // Runs from the end because a reference is longer than the one character it replaces:
        // putting the 17 characters of "![](assets/a.png)" at 10 leaves an attachment at 3 where
        // it was. It also decides who gets a number: of two different files named "a.png", the
        // later one in the note keeps the name and the earlier one becomes "a_1.png".
        for (plat::Index i = markdown.length() - 1; i >= 0; --i) {
            const auto attachment = klp_export::attachment_at(markdown, i);
            bool is_image = false;
            const auto wrapper = attachment ? attachment_wrapper(*attachment, &is_image) : nullptr;
            if (!wrapper)
                continue;
            const QString name = add_asset(assets, *wrapper);
            // Both values go in with one arg call, which replaces them in a single pass, so a file
            // name that contains "%2" is left as it is.
            const QString reference =
                QString(is_image ? QStringLiteral("![](%1/%2)") : QStringLiteral("[](%1/%2)"))
                    .arg(kAssets, name);
            markdown.replaceCharactersInRange({i, 1}, reference);
        }
        data = klp_export::without_attachment_characters(markdown.string()).toUtf8();
    }
    // A text_bundle_export other than 0 or 1 arrives here with empty data and no assets.
    return util_export_textbundle_data(data, text_bundle_export, assets, error);
}

std::shared_ptr<plat::FileWrapper> KLPTextbundleExporter::util_export_textbundle_data(
    const QByteArray& data, int text_bundle_export,
    const QMap<QString, std::shared_ptr<plat::FileWrapper>>& assets_wrappers, plat::Error* error) {
    const QString type = text_bundle_export == 0   ? markdown_type()
                         : text_bundle_export == 1 ? kHtmlType
                                                   : QString();
    const plat::ValueMap info{{QStringLiteral("version"), 2},
                              {QStringLiteral("type"), type},
                              {QStringLiteral("creatorIdentifier"), QStringLiteral("com.morvell.note")}};
    plat::JsonWriteOptions options;
    options.pretty = true;
    options.escape_slash = false;
    const plat::Result<QByteArray> json = plat::json_data(plat::Value(info), options);
    if (!json) {
        if (error)
            *error = json.error();
        return nullptr;
    }
    auto package = plat::FileWrapper::directory();
    package->add_regular_file(json.value(), QStringLiteral("info.json"));
    const QString text_name = text_bundle_export == 0   ? QStringLiteral("text.md")
                              : text_bundle_export == 1 ? QStringLiteral("text.html")
                                                        : QStringLiteral("text");
    package->add_regular_file(data, text_name);
    auto assets = plat::FileWrapper::directory();
    // Files are stored under the map's key, the name chosen for the text's references, whatever
    // name the wrapper itself carries.
    for (auto it = assets_wrappers.cbegin(); it != assets_wrappers.cend(); ++it)
        assets->add_regular_file(it.value()->regular_file_contents(), it.key());
    assets->set_preferred_filename(kAssets);
    package->add_file_wrapper(assets);
    return package;
}

std::optional<plat::MutableAttributedString>
KLPTextbundleExporter::util_import_textbundle(const plat::FileWrapper& package,
                                              const plat::ValueMap& typing_attributes, plat::Error* error) {
    const QMap<QString, std::shared_ptr<plat::FileWrapper>> children = package.file_wrappers();
    const std::shared_ptr<plat::FileWrapper> info_file = children.value(QStringLiteral("info.json"));
    // A missing info.json is read as empty data, which is not valid JSON, so the import ends with
    // the reader's error.
    const plat::Result<plat::Value> info =
        plat::json_value(info_file ? info_file->regular_file_contents() : QByteArray());
    if (!info) {
        if (error)
            *error = info.error();
        return std::nullopt;
    }
    // Any type but the HTML one is read as Markdown, so an unfamiliar or oddly written type does
    // not stop the import.
    const bool html =
        info.value().to_dictionary().value(QStringLiteral("type")).to_string().toLower() == kHtmlType;
    std::shared_ptr<plat::FileWrapper> text_file =
        children.value(html ? QStringLiteral("text.html") : QStringLiteral("text.md"));
    if (!text_file)
        text_file = children.value(html ? QStringLiteral("text.htm") : QStringLiteral("text.markdown"));
    // A folder under the text file's name counts as a missing text.
    const QByteArray text =
        text_file && text_file->is_regular_file() ? text_file->regular_file_contents() : QByteArray();
    // Only regular files whose names are one safe path component: a text
    // that names "assets/../x" finds nothing, whatever the package holds.
    std::shared_ptr<plat::FileWrapper> assets;
    // Without an assets folder the pointer stays null, and the readers are called with that.
    if (const auto folder = children.value(kAssets); folder && folder->is_directory()) {
        QMap<QString, std::shared_ptr<plat::FileWrapper>> safe;
        const auto files = folder->file_wrappers();
        // A file whose name safe_path_component would alter is dropped, not renamed: the text
        // refers to it by its old name and would not find it under a new one.
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            if (it.value()->is_regular_file() && plat::safe_path_component(it.key()) == it.key())
                safe.insert(it.key(), it.value());
        assets = plat::FileWrapper::directory(safe);
    }
    if (!html)
        return KLPImportHelper::util_import_markdown(QString::fromUtf8(text), assets, typing_attributes);
    plat::Result<plat::MutableAttributedString> read =
        KLPImportHelper::util_import_html(text, assets.get(), typing_attributes);
    if (!read) {
        if (error)
            *error = read.error();
        return std::nullopt;
    }
    return std::move(read).value();
}
