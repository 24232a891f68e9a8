// What a paste or a drop becomes in a note, and what a copy puts on the
// pasteboard. The rules run in a fixed order and the first that applies
// decides (readPasteboard); every insertion is one undoable replacement of
// the selection, restyled in the note's theme.

#include "Orvane/Core/Editor/KLPTextView.h"

#include "Orvane/Core/Attachments/KLPAttachmentClasses.h"
#include "Orvane/Core/Attachments/KLPAttachmentInfo.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Attachments/KLPViewTextAttachment.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Formatting/KLPEmphasisHelper.h"
#include "Orvane/Core/Formatting/KLPHeadingHelper.h"
#include "Orvane/Core/Formatting/KLPListHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/TextView/KLPTextViewHelper.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Utils/FileUtilities.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/Image.h"
#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/RichTextReader.h"
#include "Platform/UI/Dragging.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Pasteboard.h"

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSaveFile>

using plat::AttributedString;
using plat::Index;
using plat::MutableAttributedString;
using plat::Range;
namespace Type = plat::PasteboardType;

namespace {

// Every log line in this file goes through this one accessor, which hands back the shared logger
// by reference, so nothing here creates or keeps a logger of its own.
KLPLogger& logger() {
    return KLPLogger::shared();
}

// With the multiline option `^` matches at every line start, so one block line anywhere in the
// text is enough. A mark counts only when blanks and some text follow it: "- milk", "2. eggs" and
// "# Plan" match, while "-5", "3.14" and "#tag" do not. A line opening with three backticks needs
// nothing after it.
const QRegularExpression& markdown_block_pattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^[ \t]*(?:[-*+][ \t]+\S|\d+\.[ \t]+\S|#{1,6}[ \t]+\S|>[ \t]+\S|```))"),
        QRegularExpression::MultilineOption);
    return pattern;
}

// The look-arounds keep underscores inside words from reading as italics: "snake_case_name" has a
// letter before its first underscore and is refused, while "an _odd_ word" matches. Each
// alternative excludes the newline, so a pair of marks split over two lines never counts.
const QRegularExpression& markdown_inline_pattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"(\*\*[^*\n]+\*\*|(?<![\w])_[^_\n]+_(?![\w])|`[^`\n]+`)"));
    return pattern;
}

// Captures the indent as group 1 and the box's mark as group 2, which klp_normalize_markdown_tasks
// puts back together. Blanks are required after the closing bracket, so "- [x]done" is not taken
// for a task.
const QRegularExpression& markdown_task_pattern() {
    static const QRegularExpression pattern(QStringLiteral(R"(^([ \t]*)[-*+][ \t]+\[([ xX])\][ \t]+)"),
                                            QRegularExpression::MultilineOption);
    return pattern;
}

// Covers bullet characters, a hyphen, "3." or "3)", "a." or "a)", and "(iv)". Blanks must follow
// the marker, so an item that reads "3.5 litres" keeps its number. There is no multiline option:
// only the start of the string is looked at.
const QRegularExpression& list_marker_pattern() {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^[ \t]*(?:[\x{2022}\x{25e6}\x{25aa}\x{25a0}\x{25cf}\x{25cb}\x{2023}\x{2043}\-]|\d+[.)]|[a-zA-Z][.)]|\([a-zA-Z0-9]+\))[ \t]+)"));
    return pattern;
}

// Local file paths of the pasteboard's file URLs, one per item.
QStringList file_paths(const plat::Pasteboard& pasteboard) {
    // One item may carry several URLs on separate lines. Trimming each line also removes the
    // carriage return that "\r\n" leaves after the split at "\n". URLs that are not local files
    // are dropped, so the result may be empty even though the pasteboard offers file URLs.
    QStringList paths;
    for (const auto& item : pasteboard.pasteboardItems()) {
        const auto text = item->stringForType(Type::FileURL);
        if (!text)
            continue;
        for (const QString& line : text->split(u'\n', Qt::SkipEmptyParts)) {
            const QUrl url(line.trimmed());
            if (url.isLocalFile())
                paths << url.toLocalFile();
        }
    }
    return paths;
}

// Where pasted data is written: the private temporary folder.
QString temporary_folder() {
    // A failure comes back as an empty string. Callers have to test for that before using a path
    // built from it, since QDir would resolve an empty folder against the current directory.
    const plat::Result<QString> folder = plat::Folders::temporary_directory();
    return folder ? folder.value() : QString();
}

// QSaveFile writes to a temporary file and puts it in place only at commit, so a short write or a
// failed commit never leaves a half-written file under `path`. The caller gets the reason in
// `error`, which may be null.
bool write_atomically(const QString& path, const QByteArray& data, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

// MARK: Types

const QStringList& KLPTextView::klp_image_return_types() {
    // The TIFF entry is offered for reading here but is not handled by
    // attributed_string_for_pasteboard_image; rule 5 of readPasteboard takes it through readTiff.
    static const QStringList types{Type::JPEG, Type::PNG, Type::TIFF, Type::PDF};
    return types;
}

QStringList KLPTextView::writablePasteboardTypes() const {
    // Rich text for other programs beside the plain text; RTFD is left out:
    // nothing on this desktop reads it.
    QStringList types = plat::TextView::writablePasteboardTypes();
    // The platform's list is extended rather than replaced, and RTF is added only when it is
    // missing, so it is not listed twice. Each type added here needs its own branch in
    // writeSelectionToPasteboard_type.
    if (!types.contains(Type::RTF))
        types << Type::RTF;
    types << Type::EditorText;
    return types;
}

QStringList KLPTextView::readablePasteboardTypes() const {
    // What a rich-text view reads, richest first, then the editor's own
    // type and the image types.
    QStringList types{Type::RTFD,        Type::RTF, Type::HTML,  Type::FileURL,
                      Type::FilePromise, Type::URL, Type::String};
    types << Type::EditorText;
    // The order of this list is the order of preference, so image types come after text and files.
    // The test for duplicates keeps a type already listed at its earlier, higher place.
    for (const QString& type : klp_image_return_types())
        if (!types.contains(type))
            types << type;
    return types;
}

// MARK: Writing

bool KLPTextView::writeSelectionToPasteboard_type(plat::Pasteboard& pasteboard, const QString& type) {
    const auto storage = textStorage();
    const Range selection = klp_selected_content();
    if (!storage)
        return false;
    // The selection is copied out of the storage once, and all three formats below are made from
    // that copy. It is held by a shared pointer because the archive branch wraps it in a
    // plat::Value.
    const auto selected =
        std::make_shared<MutableAttributedString>(storage->attributedSubstringFromRange(selection));
    if (type == Type::EditorText) {
        // The archive keeps the attributed text itself, which readCustomPasteboard decodes again
        // on paste. If archiving fails, only this type is reported as not written.
        const plat::Result<QByteArray> data = plat::archived_data(plat::Value(selected));
        if (!data) {
            logger().WQMLogError("%s [Line %d] %@ archive selection %@",
                                 {__func__, __LINE__, type, data.error().description});
            return false;
        }
        return pasteboard.setData(data.value(), type);
    }
    if (type == Type::String) {
        // Plain text is an export of the note's formatting, not the raw characters of the storage.
        // The original typing attributes are handed to the exporter, as they are for RTF below.
        const QByteArray text =
            KLPExportHelper::util_export_text(*selected, KLPEmphasisHelper::original_typing_attributes(this));
        return pasteboard.setString(QString::fromUtf8(text), type);
    }
    if (type == Type::RTF)
        return pasteboard.setData(
            KLPExportHelper::util_export_rtf(*selected, KLPEmphasisHelper::original_typing_attributes(this)),
            type);
    // RTFD has no reader on this desktop; no other type is written.
    return false;
}

// MARK: Reading

bool KLPTextView::readSelectionFromPasteboard_type(plat::Pasteboard& pasteboard, const QString& type) {
    // The previous value is restored rather than false, so a read started inside another read does
    // not clear the flag for the outer one. While it is set, klp_is_pasting answers true to
    // whatever the insertion calls.
    const bool was = m_pasting;
    m_pasting = true;
    const bool read = readPasteboard(pasteboard, type);
    m_pasting = was;
    return read;
}

// Every rule of readPasteboard that inserts something ends here. The work is to replace the
// selection and then put the caret after the new text, which takes a comparison of the state
// before and after, because the replacement reports no result.
void KLPTextView::insertPasted(const AttributedString& text, bool own_formatting) {
    const plat::Range range = selectedRange();
    const auto storage = textStorage();
    // Length and replaced text are taken before the edit, as both are gone afterwards.
    const plat::Index length = storage ? storage->length() : 0;
    // Compared only when the length alone cannot tell that the text changed.
    const QString replaced =
        storage && range.length > 0 ? storage->string().mid(range.location, range.length) : QString();
    replace_final_attr(text, range, own_formatting);
    // A selection pasted over stretches over the new text as the storage
    // edit moves its ends; the caret belongs after what was pasted.
    const plat::Range now = selectedRange();
    // With no selection beforehand there is nothing to collapse. If the selection now starts
    // somewhere else, the edit has already placed it and that position is kept.
    if (range.length == 0 || !storage || now.location != range.location)
        return;
    // The length of the new text follows from the change in the storage, so anything added or
    // dropped during the replacement is counted. Example: a storage of 100 characters with 10
    // selected that ends up at 95 gives 95 - 100 + 10 = 5, and the caret goes 5 characters after
    // the start of the old selection.
    const plat::Index inserted = storage->length() - length + range.length;
    if (inserted == range.length && storage->string().mid(range.location, range.length) == replaced)
        return; // nothing was replaced
    setSelectedRange({range.location + std::max<plat::Index>(inserted, 0), 0});
}

// True means the paste is dealt with and no further type should be tried, even if nothing was
// inserted. A rule that finds its type but cannot use the data falls through to the next one, so
// the order below decides the outcome and a moved rule changes what wins.
bool KLPTextView::readPasteboard(plat::Pasteboard& pasteboard, const QString& type) {
    const QStringList types = pasteboard.types();

    // 1. The editor's own text, with fresh identities for its headings and tags.
    if (types.contains(Type::EditorText))
        return readCustomPasteboard(pasteboard);

    // 2. Files by name.
    if (types.contains(Type::FileURL)) {
        // Only an empty result lets the paste go on. If some of several files fail, the others are
        // still inserted and the rule is done.
        const MutableAttributedString files = attachmentsForPaths(
            file_paths(pasteboard), "%s [Line %d] %@ paste textview NSFilenamesPboardType %@");
        if (files.length() > 0) {
            insertPasted(files);
            return true;
        }
    }

    // 3. Promised files, written by the source into a folder we name.
    if (types.contains(Type::FilePromise) && m_dragging_info) {
        // Promised files exist only during a drop, since the drop's information is what can ask
        // the source to write them. The test for m_dragging_info above is what allows
        // promisedFiles to dereference it.
        const MutableAttributedString files = promisedFiles();
        if (files.length() > 0) {
            insertPasted(files);
            return true;
        }
    }

    // 4. Image data of the chosen type.
    if (const auto image = attributed_string_for_pasteboard_image(pasteboard, type)) {
        // An empty attachment text inserts nothing but still ends the paste here, because the
        // image data was of the requested type and had been written out. A missing type, empty
        // data or a failed write gives no value at all, and then the later rules get their turn.
        if (image->length() > 0)
            insertPasted(*image);
        return true;
    }

    // 5. TIFF data.
    if (types.contains(Type::TIFF) && readTiff(pasteboard))
        return true;

    // 6. A URL: a local file becomes an attachment. Web addresses are not
    // fetched: the paste goes on with the address as text.
    if (types.contains(Type::URL)) {
        // Web addresses are left out of `paths`. With no local file the list is empty, nothing is
        // inserted, and the address reaches rule 12 as text, provided the pasteboard also offers a
        // string.
        QStringList paths;
        for (const auto& item : pasteboard.pasteboardItems())
            if (const auto text = item->stringForType(Type::URL))
                if (const QUrl url(text->trimmed()); url.isLocalFile())
                    paths << url.toLocalFile();
        const MutableAttributedString files =
            attachmentsForPaths(paths, "%s [Line %d] %@ Cannot write url tiff %@");
        if (files.length() > 0) {
            insertPasted(files);
            return true;
        }
    }

    // 7. Plain text that reads as Markdown.
    if (const auto markdown = attributed_string_for_markdown_paste(pasteboard)) {
        // Marked as the editor's own formatting so that the backgrounds the parser gave to inline
        // code survive the replacement. Rich text from elsewhere, below, is inserted without that
        // mark and loses its backgrounds.
        insertPasted(*markdown, true);
        return true;
    }

    // 8. URLs, images and files that got this far paste as their text.
    const bool plain_only =
        types.contains(Type::URL) || types.contains(Type::TIFF) || types.contains(Type::FileURL);
    // Example: a web link offered as URL, HTML and string skips both rich branches and is pasted
    // as its plain string.
    if (!plain_only) {
        // 9.–11. Rich text, HTML with its paragraph styles stripped.
        if (types.contains(Type::HTML)) {
            // A missing HTML body is read as empty data. When reading fails, RTFD and RTF are
            // still tried, and after them the plain text.
            const plat::Result<MutableAttributedString> html =
                plat::read_html(pasteboard.dataForType(Type::HTML).value_or(QByteArray()), richTextOptions());
            if (html) {
                insertPasted(klp_convert_rich_paste(html.value(), true));
                return true;
            }
        }
        // RTFD goes first as the richer of the two. An unreadable one is logged and RTF is tried
        // next. Paragraph styles are kept here, unlike for HTML.
        for (const QString& rich : {Type::RTFD, Type::RTF}) {
            if (!types.contains(rich))
                continue;
            const plat::Result<MutableAttributedString> text =
                plat::read_rtf(pasteboard.dataForType(rich).value_or(QByteArray()), richTextOptions());
            if (!text) {
                logger().WQMLogWarn("%s [Line %d] %@ read rich text %@",
                                    {__func__, __LINE__, rich, text.error().description});
                continue;
            }
            insertPasted(klp_convert_rich_paste(text.value(), false));
            return true;
        }
    }

    // 12. Plain text in the typing attributes.
    if (types.contains(Type::String)) {
        // The string takes the attributes in force at the caret, so it continues the style the
        // user is typing in. An empty string still counts as handled, and pasting it over a
        // selection asks for that selection to be replaced by nothing.
        const QString string = pasteboard.stringForType(Type::String).value_or(QString());
        insertPasted(AttributedString(string, typingAttributes()));
        return true;
    }

    // 13. Anything else: the platform's reading.
    return plat::TextView::readSelectionFromPasteboard_type(pasteboard, type);
}

// Rule 1 returns this result directly, so the editor's own type is final: even when the archive
// cannot be decoded, the answer is true and none of the other flavours is tried.
bool KLPTextView::readCustomPasteboard(plat::Pasteboard& pasteboard) {
    const QByteArray data = pasteboard.dataForType(Type::EditorText).value_or(QByteArray());
    const auto decoded =
        plat::unarchived_object<plat::AttributedString>(data, klp_note_text_archive_classes());
    if (!decoded) {
        logger().WQMLogWarn("%s [Line %d] %@ custom_pasteboard %@",
                            {__func__, __LINE__, klp_guid(), decoded.error().description});
        // The replacement logs the missing text and changes nothing.
        KLPTextViewHelper::util_replace_final_attr(std::nullopt, *this, selectedRange());
        return true;
    }
    // A mutable copy is needed because the identifiers are rewritten in place. That has to happen
    // before the insertion, or the pasted objects would enter the note under the identifiers of
    // the ones they were copied from.
    MutableAttributedString text(*decoded.value());
    KLPTextViewHelper::util_replace_objects_uuid_in_attributed_string(text);
    insertPasted(text, true);
    return true;
}

MutableAttributedString KLPTextView::attachmentsForPaths(const QStringList& paths, const char* failure) {
    // Each file is taken in on its own, so that dropping several files
    // inserts each of them.
    MutableAttributedString result;
    // The error is declared inside the loop so that one file's failure is not logged again for the
    // next. A failed file is logged with the caller's `failure` format, which must fit the four
    // arguments given here, and the loop carries on.
    for (const QString& path : paths) {
        plat::Error error;
        const AttributedString one =
            KLPTextAttachmentHelper::attributedString_paths({path}, m_original_typing_attributes, &error);
        if (!error.domain.isEmpty())
            logger().WQMLogError(failure, {__func__, __LINE__, klp_guid(), error.description});
        result.appendAttributedString(one);
    }
    return result;
}

// Runs only with a drop in progress, as m_dragging_info is dereferenced without a test. An empty
// result, also given when no folder can be made, lets readPasteboard go on to its next rule.
MutableAttributedString KLPTextView::promisedFiles() {
    const QString temporary = temporary_folder();
    if (temporary.isEmpty())
        return {};
    // A folder of its own per drop, so that files of two drops never meet.
    const QString folder = QDir(temporary).filePath(utilUUID());
    if (!QDir().mkpath(folder))
        return {};
    // The folder must exist before the source is asked, because that request is what makes it
    // write the files. The paths are then built from the returned names, and a path is kept only
    // if its parent is exactly this folder.
    QStringList paths;
    for (const QString& name : m_dragging_info->namesOfPromisedFilesDroppedAtDestination(folder)) {
        // The names come from the drag's source: each becomes one path
        // component inside the folder, whatever it holds.
        const QString safe = plat::safe_path_component(name);
        const QString path = QDir(folder).filePath(safe);
        if (QFileInfo(path).absolutePath() == QFileInfo(folder).absoluteFilePath())
            paths << path;
    }
    return attachmentsForPaths(paths, "%s [Line %d] %@ paste textview NSFilesPromisePboardType %@");
}

std::optional<AttributedString>
KLPTextView::attributed_string_for_pasteboard_image(plat::Pasteboard& pasteboard, const QString& type) {
    // The type sets the extension of the temporary file. TIFF and every non-image type leave here
    // without a value, so readPasteboard moves on.
    QString extension;
    if (type == Type::JPEG)
        extension = QStringLiteral("jpg");
    else if (type == Type::PNG)
        extension = QStringLiteral("png");
    else if (type == Type::PDF)
        extension = QStringLiteral("pdf");
    else
        return std::nullopt;
    const std::optional<QByteArray> data = pasteboard.dataForType(type);
    if (!data || data->isEmpty())
        return std::nullopt;
    // The unique name gives each pasted image a file of its own, so a later paste does not
    // overwrite an earlier one. The path is built even when the folder is empty, but the test
    // below comes before the write and stops it.
    const QString folder = temporary_folder();
    const QString path = QDir(folder).filePath(QStringLiteral("%1.%2").arg(utilUUID(), extension));
    QString error;
    if (folder.isEmpty() || !write_atomically(path, *data, &error)) {
        logger().WQMLogError("%s [Line %d] %@ Cannot write pasteboard image %@ %@",
                             {__func__, __LINE__, klp_guid(), type, error});
        return std::nullopt;
    }
    // From here on a failure is logged but the result is returned anyway, possibly empty. The
    // caller therefore checks its length before inserting.
    plat::Error failure;
    const AttributedString result =
        KLPTextAttachmentHelper::attributedString_paths({path}, m_original_typing_attributes, &failure);
    if (!failure.domain.isEmpty())
        logger().WQMLogError("%s [Line %d] %@ paste textview image %@ %@",
                             {__func__, __LINE__, klp_guid(), type, failure.description});
    return result;
}

bool KLPTextView::readTiff(plat::Pasteboard& pasteboard) {
    // The data must decode as an image before anything is written. False sends the paste on to the
    // next rules, where the presence of TIFF still rules out Markdown and rich text and leaves the
    // plain string.
    const QByteArray data = pasteboard.dataForType(Type::TIFF).value_or(QByteArray());
    if (data.isEmpty() || !plat::Image::from_data(data))
        return false;
    const QString folder = temporary_folder();
    const QString path = QDir(folder).filePath(QStringLiteral("img.tiff"));
    QString error;
    if (folder.isEmpty() || !write_atomically(path, data, &error)) {
        logger().WQMLogError("%s [Line %d] %@ Cannot write tiff %@", {__func__, __LINE__, klp_guid(), error});
        return false;
    }
    const MutableAttributedString image =
        attachmentsForPaths({path}, "%s [Line %d] %@ paste textview image %@");
    if (image.length() > 0)
        insertPasted(image);
    return true;
}

std::optional<AttributedString>
KLPTextView::attributed_string_for_markdown_paste(plat::Pasteboard& pasteboard) {
    // The method is public and can be called outside readPasteboard, so it checks for richer types
    // itself instead of relying on the earlier rules. RTF and HTML are not in this list, since
    // they are compared with the plain text further down.
    const QStringList types = pasteboard.types();
    for (const QString& richer :
         {Type::EditorText, Type::RTFD, Type::FileURL, Type::FilePromise, Type::TIFF, Type::URL})
        if (types.contains(richer))
            return std::nullopt;
    if (!types.contains(Type::String))
        return std::nullopt;
    const QString string = pasteboard.stringForType(Type::String).value_or(QString());
    if (!klp_looks_like_markdown(string))
        return std::nullopt;
    // A rich flavour whose text differs was already formatted by its source:
    // that one is pasted instead.
    if (types.contains(Type::RTF)) {
        // Example: a browser offers the string "# Plan" with HTML that also reads "# Plan", so the
        // marks are literal and the text is parsed as Markdown. If the HTML reads just "Plan", the
        // source has already turned the mark into formatting and the HTML is left to rule 9. A
        // flavour that cannot be read raises no objection.
        const auto rtf =
            plat::read_rtf(pasteboard.dataForType(Type::RTF).value_or(QByteArray()), richTextOptions());
        if (rtf && !klp_same_plain_text(rtf.value().string(), string))
            return std::nullopt;
    }
    if (types.contains(Type::HTML)) {
        const auto html =
            plat::read_html(pasteboard.dataForType(Type::HTML).value_or(QByteArray()), richTextOptions());
        if (html && !klp_same_plain_text(html.value().string(), string))
            return std::nullopt;
    }
    // The original typing attributes come first so that the parsed text starts from the note's
    // base style and not from, say, a heading at the caret. The current ones serve only while no
    // original ones are set.
    plat::ValueMap attributes = m_original_typing_attributes;
    if (attributes.isEmpty())
        attributes = typingAttributes();
    return KLPMarkdownParserUtilities::attributed_string_integrated_assets(
        klp_normalize_markdown_tasks(string), nullptr, attributes, content_controller());
}

plat::RichTextReadOptions KLPTextView::richTextOptions() const {
    plat::RichTextReadOptions options;
    // The base font is taken from the same attributes in the same order of preference as in the
    // Markdown paste. Without a font there, the reader's own default stays in `options`. Neither
    // callback captures the view, so the options may outlive it.
    plat::ValueMap base = m_original_typing_attributes;
    if (base.isEmpty())
        base = typingAttributes();
    if (const auto font = plat::font_of(base.value(plat::AttributeKey::Font)))
        options.base_font = *font;
    // A table becomes the note's own table, built from its cell texts.
    options.table_attachment = [](const plat::RichTextTable& table) -> std::shared_ptr<plat::TextAttachment> {
        return KLPSimpleTableViewTextAttachment::with_cells(table.headers, table.rows);
    };
    // A picture whose bytes the pasted data holds (RTF picture data, an HTML
    // "data:" address) becomes the note's own picture, as an imported one
    // does. Addresses are never fetched: a picture named by one is left out.
    options.picture_attachment =
        [](const plat::RichTextPicture& picture) -> std::shared_ptr<plat::TextAttachment> {
        // Both tests return null, which leaves the picture out: no bytes means it was only named
        // by an address, and bytes that do not decode cannot be shown.
        if (picture.data.isEmpty())
            return nullptr;
        plat::Result<plat::Image> image = plat::Image::from_data(picture.data);
        if (!image)
            return nullptr;
        // The extension is derived from the bytes, not from anything the source claims, and "png"
        // is used when the detected type has no preferred suffix. The attachment gets the original
        // bytes as its file and the decoded image for display.
        QString extension = QMimeDatabase().mimeTypeForData(picture.data).preferredSuffix();
        if (extension.isEmpty())
            extension = QStringLiteral("png");
        return std::make_shared<KLPImageTextAttachment>(
            plat::FileWrapper::regular_file(picture.data, QStringLiteral("image.") + extension),
            std::move(image).value());
    };
    return options;
}

// MARK: Conversions

bool KLPTextView::klp_looks_like_markdown(const QString& string) {
    // A single match of either pattern is enough, and the cheaper line-start test is not weighed
    // against the rest of the text. Even one "1. " line makes a long plain text read as Markdown.
    if (string.isEmpty())
        return false;
    return markdown_block_pattern().match(string).hasMatch() ||
           markdown_inline_pattern().match(string).hasMatch();
}

QString KLPTextView::klp_normalize_markdown_tasks(const QString& string) {
    QString result = string;
    // Matches are collected on the untouched input, because the replacements change the length: "-
    // [X] milk" has its first 6 characters replaced by the 4 of "[x] ". Other list lines do not
    // match and stay as they are.
    std::vector<QRegularExpressionMatch> matches;
    for (auto it = markdown_task_pattern().globalMatch(string); it.hasNext();)
        matches.push_back(it.next());
    // From the last to the first, so that earlier ranges stay valid.
    for (auto m = matches.rbegin(); m != matches.rend(); ++m)
        result.replace(m->capturedStart(0), m->capturedLength(0),
                       QStringLiteral("%1[%2] ").arg(m->captured(1), m->captured(2).toLower()));
    return result;
}

bool KLPTextView::klp_same_plain_text(const QString& string, const QString& other) {
    // Works on a copy. "\r\n" has to be replaced before the lone "\r", or each Windows line end
    // would turn into two newlines and "a\r\nb" would differ from "a\nb".
    const auto normal = [](QString s) {
        s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        s.replace(u'\r', u'\n').replace(QChar(0x2028), u'\n').replace(QChar(0x2029), u'\n');
        s.replace(QChar(0x00A0), u' ');
        return s.trimmed();
    };
    return normal(string) == normal(other);
}

// Gives 2 for a numbered or lettered format, 3 for a check list and 1 for everything else,
// including no list at all. The test looks for a part of the lowercased name, so "{lower-alpha}"
// gives 2 through "alpha".
unsigned KLPTextView::klp_list_type_for_text_list(const std::optional<plat::TextList>& list) {
    const QString format = list ? list->markerFormat.toLower() : QString();
    for (const char* ordered : {"decimal", "alpha", "roman", "octal", "hexadecimal"})
        if (format.contains(QLatin1String(ordered)))
            return 2;
    if (format.contains(QLatin1String("check")))
        return 3;
    return 1;
}

QString KLPTextView::klp_strip_text_list_marker(const QString& string) {
    // Text that starts with a tab carries its marker between two tabs: "\t1.\tMilk" becomes
    // "Milk". With a single tab there is no marker to drop and only the tab goes. Text without a
    // leading tab is matched against the marker pattern at its very start.
    if (string.startsWith(u'\t')) {
        const qsizetype second = string.indexOf(u'\t', 1);
        return second >= 0 ? string.mid(second + 1) : string.mid(1);
    }
    const QRegularExpressionMatch m = list_marker_pattern().match(
        string, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    return m.hasMatch() ? string.mid(m.capturedEnd(0)) : string;
}

unsigned KLPTextView::klp_heading_type_for_font_size(double point_size) const {
    const auto configuration = KLPEmphasisHelper::engine_configuration(const_cast<KLPTextView*>(this));
    // Reads the size from a theme heading's font. The fallback covers a missing configuration, a
    // missing font and a size of zero, so the limits below always have three positive numbers to
    // work with.
    const auto size_of = [&](const plat::ValueMap& attributes, double fallback) {
        const auto font = plat::font_of(attributes.value(plat::AttributeKey::Font));
        return font && font->point_size() > 0 ? font->point_size() : fallback;
    };
    const double h1 = configuration ? size_of(configuration->h1_attributes(), 30) : 30;
    const double h2 = configuration ? size_of(configuration->h2_attributes(), 22) : 22;
    const double h3 = configuration ? size_of(configuration->h3_attributes(), 18) : 18;
    // The limits lie halfway between neighbouring heading sizes. With 30, 22 and 18 they are 26
    // and 20, and the lowest is min(20, 18) = 18: a 28-point font gives 10, 21 gives 11, 19 gives
    // 12 and 17 gives 0. The cap at 20 keeps a theme with a large third heading from refusing
    // 20-point text.
    if (point_size < std::min(20.0, h3))
        return 0;
    if (point_size >= (h1 + h2) / 2)
        return 10;
    if (point_size >= (h2 + h3) / 2)
        return 11;
    return 12;
}

// Walks the text paragraph by paragraph and appends each one to the output in one of three forms:
// list line, heading, or unchanged. A form that yields nothing falls through to the next, so no
// paragraph with content is lost.
AttributedString KLPTextView::klp_convert_rich_paste(const AttributedString& text,
                                                     bool strip_paragraph_styles) {
    if (text.length() == 0)
        return text;
    plat::ValueMap attributes = m_original_typing_attributes;
    if (attributes.isEmpty())
        attributes = typingAttributes();
    const QString& string = text.string();
    MutableAttributedString output;
    Index at = 0;
    while (at < string.size()) {
        const Range whole = plat::paragraph_range(string, {at, 0});
        const Index end = whole.max();
        // The terminator is split off so that it does not end up in a list item or heading name.
        // For "Plan\r\n" the whole range has 6 characters, the content 4, and `terminated` is
        // true; a last paragraph without a line end gives false and gets no newline added.
        Index content_end = end;
        while (content_end > whole.location &&
               plat::is_paragraph_terminator(string.at(content_end - 1).unicode()))
            --content_end;
        const Range content{whole.location, content_end - whole.location};
        const bool terminated = content_end < end;
        // Moves on before any `continue` below can be reached, and by at least one character, so
        // the loop ends even if a paragraph range came back empty.
        at = end > at ? end : at + 1;

        // The style at the paragraph's first character stands for the whole paragraph.
        const auto style = text.attribute(plat::AttributeKey::ParagraphStyle, content.location)
                               .to_object_as<plat::ParagraphStyle>();
        // List paragraphs: the item's text as a Markdown list line.
        if (!content.empty() && style && !style->textLists().empty()) {
            // The stripped text is always a tail of the content, so its length is enough to cut
            // the same tail out of the attributed text with its formatting. "\t1.\tMilk" has 8
            // characters and "Milk" 4, so the last 4 are kept.
            const QString stripped = klp_strip_text_list_marker(string.mid(content.location, content.length));
            const Index keep = std::min<Index>(stripped.size(), content.length);
            MutableAttributedString item(text.attributedSubstringFromRange({content.max() - keep, keep}));
            item.removeAttribute(plat::AttributeKey::ParagraphStyle, {0, item.length()});
            // The list helper is given the item in place after everything converted so far, with
            // its range in that text. This is a scratch copy: only the returned line is added to
            // the real output, so the earlier paragraphs are not doubled.
            MutableAttributedString appended(output);
            const Range item_range{appended.length(), item.length()};
            appended.appendAttributedString(item);
            // The innermost list sets the kind of marker and the number of nested lists sets the
            // level.
            const MutableAttributedString line = KLPListHelper::util_create_markdown_list(
                appended, klp_list_type_for_text_list(style->textLists().back()),
                int(style->textLists().size()), attributes, false, item_range);
            // An empty line means the helper made no list item. The heading test below refuses
            // list paragraphs, so such a one is then copied as it is.
            if (line.length() > 0) {
                output.appendAttributedString(line);
                if (terminated)
                    output.appendAttributedString(
                        AttributedString(QStringLiteral("\n"), line.attributesAtIndex(line.length() - 1)));
                continue;
            }
        }
        // Large bold paragraphs: headings.
        const QString content_text = string.mid(content.location, content.length);
        if (!content.empty() && !(style && !style->textLists().empty()) &&
            !content_text.contains(QChar(plat::AttachmentCharacter))) {
            // Only the first character's font is examined. A paragraph holding an attachment never
            // gets this far, since rebuilding it from its plain text would drop the attachment.
            const auto font = plat::font_of(text.attribute(plat::AttributeKey::Font, content.location));
            if (KLPEmphasisHelper::util_emphasis_font_is_bold(font)) {
                const unsigned type = klp_heading_type_for_font_size(font->point_size());
                const QString trimmed = content_text.trimmed();
                if (type != 0 && !trimmed.isEmpty()) {
                    // The heading object must have its name before the attributes are made from
                    // it. The output is new text in those attributes alone, so the source's fonts
                    // and colours, and blanks at both ends, are not carried over.
                    const auto heading = KLPHeadingHelper::heading_for_outline_type(type);
                    heading->setName(trimmed);
                    const plat::ValueMap heading_attributes =
                        KLPHeadingHelper::heading_attributes_text_view(*heading, *this);
                    if (!heading_attributes.isEmpty()) {
                        output.appendAttributedString(AttributedString(trimmed, heading_attributes));
                        if (terminated)
                            output.appendAttributedString(
                                AttributedString(QStringLiteral("\n"), heading_attributes));
                        continue;
                    }
                }
            }
        }
        // Any other paragraph as it is.
        MutableAttributedString paragraph(text.attributedSubstringFromRange(whole));
        if (strip_paragraph_styles)
            paragraph.removeAttribute(plat::AttributeKey::ParagraphStyle, {0, paragraph.length()});
        output.appendAttributedString(paragraph);
    }
    return output;
}

// MARK: Drags

bool KLPTextView::prepareForDragOperation(plat::DraggingInfo& info) {
    // Flag and information are set before the platform's handling, so that whatever it calls can
    // already see the drop. The information is copied because `info` is only borrowed from the
    // caller, while rule 3 needs it later in the drop.
    m_dragging = true;
    m_dragging_info = std::make_shared<plat::DraggingInfo>(info);
    return plat::TextView::prepareForDragOperation(info);
}

void KLPTextView::concludeDragOperation(plat::DraggingInfo& info) {
    // The platform finishes first, while the drop is still visible through klp_is_dragging and
    // dragging_info; only then are both cleared.
    plat::TextView::concludeDragOperation(info);
    m_dragging_info.reset();
    m_dragging = false;
}

std::optional<plat::Image> KLPTextView::dragImageForSelectionWithEvent(const plat::Event& event,
                                                                       plat::Point* origin) {
    // Each test can end in no picture: nothing under the pointer, an attachment that is not drawn
    // by a view, or no view for it in this text view.
    const auto info = attachment_info_for_event(event);
    const auto attachment =
        info ? std::dynamic_pointer_cast<KLPViewTextAttachment>(info->attachment()) : nullptr;
    if (!attachment)
        return std::nullopt;
    const auto shown = std::dynamic_pointer_cast<plat::View>(attachment->klp_view(*this));
    if (!shown)
        return std::nullopt;
    const plat::Rect bounds = shown->bounds();
    const std::unique_ptr<plat::BitmapContext> bitmap = shown->bitmapImageRepForCachingDisplayInRect(bounds);
    shown->cacheDisplayInRect(bounds, *bitmap);
    plat::Image image = bitmap->image();
    // The size is set to the view's bounds so that the picture measures the same as the view on
    // screen, whatever number of pixels the bitmap has.
    image.set_size(bounds.size);
    // `origin` is adjusted in place and may be null. A picture of 200 by 100 moves an origin of
    // (50, 80) to (-50, 130).
    if (origin) {
        origin->x -= bounds.size.width / 2;
        origin->y += bounds.size.height / 2;
    }
    return image;
}
