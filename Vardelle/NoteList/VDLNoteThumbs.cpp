#include "Vardelle/NoteList/VDLNoteThumbs.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/Operation.h"
#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Uuid.h"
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
#include <QImageWriter>

namespace {

const QString kLogPrefix = QStringLiteral("list thumb: ");

// 144 dots per inch, as dots per metre.
constexpr int kDotsPerMeter144 = 5669;

// The note's folder path, or null; looks, never creates.
QString existing_folder(const QString& zguid) {
    const QString notes = QVRConfig::shared().app_note_path;
    if (notes.isEmpty() || !plat::is_canonical_uuid(zguid))
        return {};
    const QString path = QDir(notes).filePath(zguid);
    return QFileInfo(path).isDir() ? path : QString();
}

class ThumbJob : public plat::Operation {
public:
    ThumbJob(std::function<void()> body) : m_body(std::move(body)) {}
    void main() override { m_body(); }

private:
    std::function<void()> m_body;
};

} // namespace

void note_thumb_changed(const QString& zguid) {
    QVRImageManager::shared().simple_image_cache().remove_object(VDLNoteUtility::thumbnail_cache_key(zguid));
    plat::NotificationCenter::shared().post(VDLNoteThumbChanged, plat::Value(zguid));
}

VDLNoteThumbs::VDLNoteThumbs(Builder builder)
    : m_builder(std::move(builder)), m_queue(std::make_unique<plat::OperationQueue>("VDLNoteThumbs")) {
    m_queue->set_max_concurrent_operation_count(1);
}

VDLNoteThumbs::~VDLNoteThumbs() = default;

void VDLNoteThumbs::request_preview(const VDLNote& note, bool force, bool dark) {
    const QString zguid = note.zguid();
    if (zguid.isEmpty() || m_attempted.contains(zguid))
        return;
    const QString folder = existing_folder(zguid);
    if (folder.isEmpty())
        return;
    if (m_queue->operation_count() >= std::size_t(kMaxQueued))
        return;
    m_attempted.insert(zguid);
    const QString document = QDir(folder).filePath(zguid + QStringLiteral(".kelpin"));
    const QString thumb = QDir(folder).filePath(QStringLiteral("thumb.png"));
    Builder builder = m_builder;
    m_queue->add_operation(std::make_shared<ThumbJob>([this, builder, document, thumb, zguid, dark, force] {
        std::optional<Preview> preview;
        if (QFileInfo::exists(document))
            preview = builder(document, dark);
        plat::MainQueue::shared().async(
            [this, preview, zguid, thumb, force] { write_preview(preview, zguid, thumb, force); });
    }));
}

void VDLNoteThumbs::write_preview(const std::optional<Preview>& preview, const QString& zguid,
                                  const QString& thumb_path, bool force) {
    if (!preview || preview->png.isEmpty())
        return;
    if (QFileInfo::exists(thumb_path) && (!force || !is_outdated_thumb_file(thumb_path)))
        return;
    // Written beside and renamed into place: a reader sees the old picture
    // or the new one, never part of one.
    if (auto written = plat::FileManager::write_data_atomically(thumb_path, preview->png); !written) {
        QVRLogger::app_log().error(kLogPrefix + written.error().description);
        return;
    }
    QVRLogger::app_log().verbose(kLogPrefix + QStringLiteral("lazy preview written for ") + zguid);
    note_thumb_changed(zguid);
}

bool VDLNoteThumbs::is_outdated_size(QSize pixels) {
    return pixels.width() > 200 || pixels == QSize(200, 124);
}

bool VDLNoteThumbs::is_outdated_thumb_file(const QString& path) {
    QImageReader reader(path);
    const QSize size = reader.size();
    return size.isValid() && is_outdated_size(size);
}

std::optional<QByteArray> VDLNoteThumbs::image_preview_png(const QByteArray& image_bytes) {
    QBuffer source;
    source.setData(image_bytes);
    QImageReader reader(&source);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    if (image.width() > 200 || image.height() > 200)
        image = image.scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setDotsPerMeterX(kDotsPerMeter144);
    image.setDotsPerMeterY(kDotsPerMeter144);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!QImageWriter(&out, "png").write(image))
        return std::nullopt;
    return png;
}
