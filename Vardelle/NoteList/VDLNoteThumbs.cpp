/*
 * Produces the small picture a note shows in the list, stored as thumb.png in the note's folder.
 * request_preview queues a background job that reads the saved document and passes its result to
 * write_preview on the main queue; refresh_after_save and write_after_save do the whole work at
 * once on the caller's thread and may also remove the picture. Image previews are finished PNG
 * bytes, while table previews stay plain data until preview_png draws them. A picture written or
 * removed here is announced through note_thumb_changed. The set of tried notes is touched only by
 * the requesting side, not by the jobs.
 */
#include "Vardelle/NoteList/VDLNoteThumbs.h"

#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/Operation.h"
#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/Image.h"
#include "Platform/UI/Application.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/QVRImageManager.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

namespace {

const QString kLogPrefix = QStringLiteral("list thumb: ");

// The note's folder path, or null; looks, never creates.
QString existing_folder(const QString& zguid) {
    const QString notes = QVRConfig::shared().app_note_path;
    // The zguid becomes a path component, so it must have the canonical UUID form first. An empty
    // notes path is turned away because QDir would take it as the current directory.
    if (notes.isEmpty() || !plat::is_canonical_uuid(zguid))
        return {};
    const QString path = QDir(notes).filePath(zguid);
    return QFileInfo(path).isDir() ? path : QString();
}

// The files of a note document, read from one complete copy: a zipped note
// is read whole in one go (saves replace the file, so the bytes are either
// the old note or the new one); the folder form is read file by file.
std::optional<QMap<QString, QByteArray>> read_note_files(const QString& path) {
    const QFileInfo info(path);
    std::shared_ptr<plat::FileWrapper> wrapper;
    bool zipped = false;
    if (info.isDir()) {
        auto read = plat::FileWrapper::read(path);
        if (!read) {
            QVRLogger::app_log().warn(kLogPrefix + info.fileName() + QStringLiteral(" not loaded: ") +
                                      read.error().description);
            return std::nullopt;
        }
        wrapper = read.value();
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > KLPNotePackage::MaxPackageBytes) {
            QVRLogger::app_log().warn(kLogPrefix + info.fileName() + QStringLiteral(" not loaded: ") +
                                      file.errorString());
            return std::nullopt;
        }
        wrapper = plat::FileWrapper::regular_file(file.readAll());
        zipped = true;
    }
    auto files = KLPNotePackage::package_files(*wrapper, zipped);
    if (!files) {
        QVRLogger::app_log().warn(kLogPrefix + info.fileName() + QStringLiteral(" not loaded: ") +
                                  files.error().description);
        return std::nullopt;
    }
    return files.value();
}

std::shared_ptr<KLPSimpleTableViewTextAttachment> first_table(const plat::AttributedString& text) {
    std::shared_ptr<KLPSimpleTableViewTextAttachment> table;
    text.enumerateAttribute(plat::AttributeKey::Attachment, {0, text.length()}, 0,
                            [&](const plat::Value& value, plat::Range, bool& stop) {
                                // The assignment runs for each attachment visited and gives null
                                // for other kinds, so the scan has to stop at the first table or a
                                // later attachment would overwrite it.
                                if ((table = value.to_object_as<KLPSimpleTableViewTextAttachment>()))
                                    stop = true;
                            });
    return table;
}

// The foreground colour of the note's theme for the dark flag, as its
// editor would type.
std::optional<plat::Color> theme_text_color(const std::shared_ptr<KLPPreferenceObject>& preference,
                                            bool dark) {
    // Without a preference or a theme the configuration keeps its defaults, and the colour is
    // taken from those.
    KLPOrvaneEngineConfiguration configuration;
    if (preference)
        if (auto theme = preference->theme())
            configuration.update_theme(std::move(theme));
    const plat::Value color =
        configuration.original_typing_attributes(dark).value(plat::AttributeKey::ForegroundColor);
    if (auto object = color.to_object_as<plat::ColorObject>())
        return object->color();
    return std::nullopt;
}

class ThumbJob : public plat::Operation {
public:
    ThumbJob(std::function<void()> body) : m_body(std::move(body)) {}
    void main() override { m_body(); }

private:
    std::function<void()> m_body;
};

} // namespace

std::function<bool()> VDLNoteThumbs::dark_mode_hook;

void note_thumb_changed(const QString& zguid) {
    // The cached picture goes first, because an observer that redraws on the notification could
    // otherwise find the old one again.
    QVRImageManager::shared().simple_image_cache().remove_object(VDLNoteUtility::thumbnail_cache_key(zguid));
    plat::NotificationCenter::shared().post(VDLNoteThumbChanged, plat::Value(zguid));
}

VDLNoteThumbs::VDLNoteThumbs(Builder builder)
    : m_builder(std::move(builder)), m_queue(std::make_unique<plat::OperationQueue>("VDLNoteThumbs")) {
    m_queue->set_max_concurrent_operation_count(1);
}

// Defined here, where OperationQueue is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
VDLNoteThumbs::~VDLNoteThumbs() = default;

VDLNoteThumbs& VDLNoteThumbs::shared() {
    // Jobs refer to the instance until they finish: it is never destroyed.
    static VDLNoteThumbs* const instance = new VDLNoteThumbs(&VDLNoteThumbs::build_preview);
    return *instance;
}

void VDLNoteThumbs::request_preview(const VDLNote& note, bool force) {
    // The flag is settled before queueing, so a change of appearance while the job waits does not
    // alter the colours it uses.
    const bool dark = dark_mode_hook
                          ? dark_mode_hook()
                          : plat::Application::shared().effectiveAppearance() == plat::Appearance::Dark;
    request_preview(note, force, dark);
}

std::optional<VDLNoteThumbs::Preview> VDLNoteThumbs::build_preview(const QString& document_path, bool dark) {
    if (!QFileInfo::exists(document_path))
        return std::nullopt;
    const auto files = read_note_files(document_path);
    if (!files || !files->contains(KLPNotePackage::ContentName))
        return std::nullopt;
    auto root = plat::unarchived_value(files->value(KLPNotePackage::ContentName),
                                       KLPNotePackage::content_archive_classes());
    // Two failures end here: the archive cannot be read, or it holds an object that is not
    // attributed text. The log message tells them apart.
    const auto text = root ? root.value().to_object_as<plat::AttributedString>() : nullptr;
    if (!text) {
        QVRLogger::app_log().warn(kLogPrefix + QFileInfo(document_path).fileName() +
                                  QStringLiteral(" not loaded: ") +
                                  (root ? QStringLiteral("no text") : root.error().description));
        return std::nullopt;
    }

    const auto images = KLPTextAttachmentHelper::doc_image_attachments(*text);
    // The first image decides alone: if it has no usable contents or cannot be decoded, the result
    // is no picture, even when the note has further images or a table.
    if (!images.isEmpty()) {
        const auto wrapper = images.first()->klp_file_wrapper();
        if (!wrapper || !wrapper->is_regular_file() || wrapper->regular_file_contents().isEmpty())
            return std::nullopt;
        auto png = image_preview_png(wrapper->regular_file_contents());
        if (!png)
            return std::nullopt;
        return Preview{*png, std::nullopt, nullptr, dark};
    }

    const auto table = first_table(*text);
    if (!table)
        return std::nullopt;
    auto data = VDLTablePreviewData::from_table_attachment(*table);
    if (!data)
        return std::nullopt;
    Preview preview{{}, std::move(data), nullptr, dark};
    // The preference is optional: if it is missing or unreadable the pointer stays null, and the
    // table is still drawn, with the text colour of the default configuration.
    if (files->contains(KLPNotePackage::PreferenceName))
        if (auto preference = plat::unarchived_object<KLPPreferenceObject>(
                files->value(KLPNotePackage::PreferenceName), KLPNotePackage::model_archive_classes()))
            preview.preference = preference.value();
    return preview;
}

std::optional<QByteArray> VDLNoteThumbs::preview_png(const Preview& preview) {
    // Empty bytes count as no picture, so callers do not write an empty file.
    if (!preview.table)
        return preview.png.isEmpty() ? std::nullopt : std::optional<QByteArray>(preview.png);
    const auto palette =
        VDLTablePreviewPalette::make(preview.dark, theme_text_color(preview.preference, preview.dark));
    return render_table_preview_png(preview.table->headers, preview.table->rows, palette);
}

void VDLNoteThumbs::request_preview(const VDLNote& note, bool force, bool dark) {
    const QString zguid = note.zguid();
    if (zguid.isEmpty() || m_attempted.contains(zguid))
        return;
    const QString folder = existing_folder(zguid);
    if (folder.isEmpty())
        return;
    // This return comes before the note is marked as tried, so with 24 operations in the queue a
    // request is dropped but can be repeated.
    if (m_queue->operation_count() >= std::size_t(kMaxQueued))
        return;
    // Marked whatever the job finds later: a note without image or table is not read again each
    // time it is asked about.
    m_attempted.insert(zguid);
    const QString document = VDLNoteUtility::note_document_path(zguid);
    const QString thumb = QDir(folder).filePath(QStringLiteral("thumb.png"));
    // Copied so that the job reads no member in the background; it only passes the instance
    // pointer on to the main queue. The instance therefore has to outlive its queued work.
    Builder builder = m_builder;
    m_queue->add_operation(std::make_shared<ThumbJob>([this, builder, document, thumb, zguid, dark, force] {
        std::optional<Preview> preview;
        // The document may be missing by the time the job runs; the empty result still goes to
        // write_preview, which ignores it.
        if (QFileInfo::exists(document))
            preview = builder(document, dark);
        plat::MainQueue::shared().async(
            [this, preview, zguid, thumb, force] { write_preview(preview, zguid, thumb, force); });
    }));
}

void VDLNoteThumbs::write_preview(const std::optional<Preview>& preview, const QString& zguid,
                                  const QString& thumb_path, bool force) {
    if (!preview)
        return;
    // Checked when the result arrives, not when it was asked for, so a picture saved meanwhile is
    // respected. With force, an existing file 240 pixels wide is replaced and one of 200 by 150 is
    // kept; without force both stay.
    if (QFileInfo::exists(thumb_path) && (!force || !is_outdated_thumb_file(thumb_path)))
        return;
    // A table is drawn only after that check, so no drawing is spent on a picture that would be
    // dropped.
    const std::optional<QByteArray> png = preview_png(*preview);
    if (!png)
        return;
    // Written beside and renamed into place: a reader sees the old picture
    // or the new one, never part of one.
    if (auto written = plat::FileManager::write_data_atomically(thumb_path, *png); !written) {
        QVRLogger::app_log().error(kLogPrefix + written.error().description);
        return;
    }
    QVRLogger::app_log().verbose(kLogPrefix + QStringLiteral("lazy preview written for ") + zguid);
    note_thumb_changed(zguid);
}

bool VDLNoteThumbs::refresh_after_save(const QString& zguid, bool dark) {
    const QString folder = existing_folder(zguid);
    if (folder.isEmpty())
        return true;
    const QString thumb = QDir(folder).filePath(QStringLiteral("thumb.png"));
    const std::optional<Preview> preview = build_preview(VDLNoteUtility::note_document_path(zguid), dark);
    // An empty result covers a failed build_preview as well as a note without image or table, and
    // each of these leads to removal below. In write_preview the same result leaves the file
    // alone.
    const std::optional<QByteArray> png = preview ? preview_png(*preview) : std::nullopt;
    if (png) {
        if (auto written = plat::FileManager::write_data_atomically(thumb, *png); !written) {
            QVRLogger::app_log().error(kLogPrefix + written.error().description);
            return false;
        }
    } else {
        // Nothing was there and nothing is drawn, so the picture has not changed and no
        // notification is posted.
        if (!QFileInfo::exists(thumb))
            return true;
        if (!QFile::remove(thumb)) {
            QVRLogger::app_log().error(kLogPrefix + QStringLiteral("cannot remove ") + thumb);
            return false;
        }
    }
    note_thumb_changed(zguid);
    return true;
}

bool VDLNoteThumbs::write_after_save(const QString& zguid,
                                     const std::shared_ptr<plat::TextAttachment>& source,
                                     const std::shared_ptr<KLPPreferenceObject>& preference, bool dark) {
    const QString folder = existing_folder(zguid);
    if (folder.isEmpty())
        return true;
    const QString thumb = QDir(folder).filePath(QStringLiteral("thumb.png"));
    // Stays empty for a null source, for another kind of attachment and for contents that cannot
    // be turned into a picture; an old file is then removed.
    std::optional<QByteArray> png;
    if (const auto image = std::dynamic_pointer_cast<KLPImageTextAttachment>(source)) {
        const auto wrapper = image->klp_file_wrapper();
        if (wrapper && wrapper->is_regular_file())
            png = image_preview_png(wrapper->regular_file_contents());
    } else if (const auto table = std::dynamic_pointer_cast<KLPSimpleTableViewTextAttachment>(source)) {
        // Passing a Preview through preview_png gives the table its palette the same way as one
        // read from the saved document.
        if (auto data = VDLTablePreviewData::from_table_attachment(*table))
            png = preview_png(Preview{{}, std::move(data), preference, dark});
    }
    if (png) {
        if (auto written = plat::FileManager::write_data_atomically(thumb, *png); !written) {
            QVRLogger::app_log().error(kLogPrefix + written.error().description);
            return false;
        }
        QVRLogger::app_log().verbose(kLogPrefix + QStringLiteral("drawn from the editor for ") + zguid);
    } else {
        if (!QFileInfo::exists(thumb))
            return true;
        if (!QFile::remove(thumb)) {
            QVRLogger::app_log().error(kLogPrefix + QStringLiteral("cannot remove ") + thumb);
            return false;
        }
    }
    note_thumb_changed(zguid);
    return true;
}

bool VDLNoteThumbs::is_outdated_size(QSize pixels) {
    // A size of 201 by 50 is outdated and so is 200 by 124, but 200 by 125 and 150 by 300 are not:
    // height alone never counts.
    return pixels.width() > 200 || pixels == QSize(200, 124);
}

bool VDLNoteThumbs::is_outdated_thumb_file(const QString& path) {
    // Thumbnails are PNG files of our own; no other reader is asked.
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    return size.isValid() && is_outdated_size(size);
}

std::optional<QByteArray> VDLNoteThumbs::image_preview_png(const QByteArray& image_bytes) {
    const plat::Result<plat::Image> decoded = plat::Image::from_data(image_bytes);
    QImage image = decoded ? decoded.value().qimage() : QImage();
    if (image.isNull())
        return std::nullopt;
    // Only shrinks: 800 by 400 becomes 200 by 100, while 120 by 90 keeps its size.
    if (image.width() > 200 || image.height() > 200)
        image = image.scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return png_at_144_dpi(std::move(image));
}
