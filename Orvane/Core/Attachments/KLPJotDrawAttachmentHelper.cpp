/*
 * Unpacks a drawing's strokes into a working folder for an editor, and turns an edited drawing
 * back into an attachment in the text. On the way out, the archive is read completely in memory,
 * the folder is made anew, the files are written, and the content controller is asked to open the
 * editor. On the way back, the picture file and a zip of the stroke folder are read first, and the
 * text is changed last, so a failed step leaves the text as it was. Import and export show their
 * errors to the user as well as returning them; the folder helpers only return theirs.
 */
#include "Orvane/Core/Attachments/KLPJotDrawAttachmentHelper.h"

#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Foundation/Zip.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextStorage.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace {

const QString kFolderName = QStringLiteral("JotDraw");

// Shows the error and hands it back, so that a failing step can present and return in one
// statement.
plat::Error presented(const plat::Error& error) {
    KLPErrorUtilities::KLPPresentError(error);
    return error;
}

plat::Error framework_error(const QString& text) {
    return presented(KLPErrorUtilities::KLPError(3, text));
}

// Where the attachment stands in the text; none when it is not there.
std::optional<plat::Range> range_of(const KLPJotDrawTextAttachment& attachment, plat::TextStorage& storage) {
    std::optional<plat::Range> found;
    storage.enumerateAttribute(plat::AttributeKey::Attachment, {0, storage.length()}, {},
                               [&](const plat::Value& value, plat::Range run, bool& stop) {
                                   // Compares object identity, not content: a copy of the same
                                   // drawing elsewhere in the text is not a match.
                                   if (value.to_object().get() == &attachment) {
                                       // One character is enough, since an attachment occupies a
                                       // single character: a run starting at 12 gives {12, 1},
                                       // however long the run is.
                                       found = plat::Range{run.location, 1};
                                       stop = true;
                                   }
                               });
    return found;
}

} // namespace

// Only composes the path; nothing is created or checked on disk here.
QString KLPJotDrawAttachmentHelper::util_jot_draw_folder() {
    const auto temporary = plat::Folders::temporary_directory();
    return temporary ? QDir(temporary.value()).filePath(kFolderName) : QString();
}

// There is one working folder for all drawings, so each call discards what the previous one left.
// Errors are logged and returned but not presented, because import_jot_draw does that and the user
// would otherwise see them twice.
plat::Result<QString> KLPJotDrawAttachmentHelper::util_create_jot_draw_folder() {
    const QString folder = util_jot_draw_folder();
    if (folder.isEmpty())
        return KLPErrorUtilities::KLPError(3, QStringLiteral("No temporary folder"));
    // Removed first, so that files of an earlier drawing don't remain among the strokes of the new
    // one.
    if (plat::FileManager::exists(folder))
        if (auto removed = plat::FileManager::remove_item(folder); !removed) {
            qWarning() << "Couldn't delete the drawing folder:" << removed.error().description;
            return removed.error();
        }
    if (auto made = plat::FileManager::create_directory(folder); !made) {
        qWarning() << "Couldn't make the drawing folder:" << made.error().description;
        return made.error();
    }
    return folder;
}

// All three bounds apply together: two entries of 200 MiB each pass the 256 MiB entry bound, but
// their 400 MiB exceed the total of 320 MiB.
plat::Result<QMap<QString, QByteArray>>
KLPJotDrawAttachmentHelper::util_read_strokes(const QByteArray& stroke_data) {
    return plat::unzip_all_entries(
        stroke_data,
        {.max_entry_bytes = max_entry_bytes, .max_total_bytes = max_total_bytes, .max_entries = max_entries});
}

plat::Result<QString> KLPJotDrawAttachmentHelper::import_jot_draw(KLPJotDrawTextAttachment& attachment,
                                                                  KLPTextViewProtocol& text_view) {
    // Read and check the whole archive before the folder is touched.
    const auto files = util_read_strokes(attachment.stroke_data());
    if (!files)
        return presented(files.error());
    const auto folder = util_create_jot_draw_folder();
    if (!folder)
        return presented(folder.error());
    const QDir root(folder.value());
    for (auto it = files.value().cbegin(); it != files.value().cend(); ++it) {
        // Names are plain relative paths (no "..", no absolute path), and
        // the folder is new: every file lands inside it.
        const QString target = root.filePath(it.key());
        // An entry named "pages/1" needs "pages" first. The call is also made for top-level names,
        // whose parent is the root itself, so it relies on create_directory accepting a folder
        // that exists.
        if (auto made = plat::FileManager::create_directory(QFileInfo(target).path()); !made)
            return presented(made.error());
        if (auto written = plat::FileManager::write_data_atomically(target, it.value()); !written)
            return presented(written.error());
    }
    // A controller without this role opens no editor, but the strokes are in place and the
    // folder's path is still returned.
    if (const auto commands = klp_role<KLPContentCommandsProtocol>(text_view.content_controller())) {
        const auto storage = text_view.klp_textStorage();
        commands->content_jot_draw(nullptr, storage ? range_of(attachment, *storage) : std::nullopt,
                                   folder.value());
    }
    return folder.value();
}

plat::Result<void> KLPJotDrawAttachmentHelper::export_jot_draw(const QString& image_path,
                                                               const QString& base_dir,
                                                               std::optional<plat::Range> attachment_range,
                                                               plat::Range backup_range,
                                                               KLPTextViewProtocol& text_view) {
    // Read with the size bound before the wrapper is made, so an oversized file stops here. These
    // bytes make the picture; the wrapper is what the attachment keeps.
    const auto bytes = plat::FileManager::read_data(image_path, max_entry_bytes);
    if (!bytes)
        return framework_error(QStringLiteral("Missing image"));
    const auto wrapper = plat::FileWrapper::read(image_path);
    if (!wrapper || !wrapper.value()->is_regular_file()) {
        qWarning() << "The drawing's image can't be read:" << image_path;
        return framework_error(QStringLiteral("Invalid image url"));
    }
    const auto temporary = plat::Folders::temporary_directory();
    if (!temporary)
        return framework_error(QStringLiteral("Cannot zip draw"));
    // Zipped beside the folder, not in it, so that an older archive never
    // ends up inside the new one.
    const QString zip_path =
        QDir(temporary.value()).filePath(QStringLiteral("JotRender-%1.zip").arg(plat::new_uuid_string()));
    const auto zipped = plat::zip_directory(base_dir, zip_path);
    // A zip failure is carried on as the read's result, so the archive is removed on both paths
    // and one test below covers both errors.
    const auto strokes = zipped ? plat::FileManager::read_data(zip_path, max_total_bytes)
                                : plat::Result<QByteArray>(zipped.error());
    (void)plat::FileManager::remove_item(zip_path);
    if (!strokes)
        return framework_error(QStringLiteral("Cannot zip draw"));

    // Bytes that don't decode give a null picture; the file and the strokes are still put into the
    // text.
    auto image = plat::Image::from_data(bytes.value());
    auto attachment = std::make_shared<KLPJotDrawTextAttachment>(
        wrapper.value(), image ? std::move(image).value() : plat::Image(), strokes.value());
    const auto text = plat::AttributedString::attributedStringWithAttachment(
        attachment, text_view.original_typing_attributes());
    // The range is the caller's and may no longer fit the text, hence the cap before it is used.
    const plat::Range range = text_view.klp_cap_range(attachment_range.value_or(backup_range));
    // A refusal by the text view counts as success: nothing has been changed and nothing is
    // presented.
    if (!text_view.klp_shouldChangeTextInRange(range, text.string()))
        return {};
    {
        // The inner block ends the batch before klp_didChangeText is called, so the notice comes
        // after the edit is complete.
        const auto batch = klp_editing_batch(text_view);
        text_view.klp_textStorage()->replaceCharactersInRange(range, text);
    }
    text_view.klp_didChangeText();
    return {};
}
