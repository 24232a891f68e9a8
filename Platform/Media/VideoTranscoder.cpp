/*
 * Passes video work on to a separately loaded module through a table of function pointers. Each
 * public call that needs the module first asks codecs() for the table, which loads it once and
 * then repeats the same answer. A failed load comes back as an error, or as a null image from
 * video_thumbnail(). Cancelling works through an atomic flag that run() hands to the module.
 */
#include "Platform/Media/VideoTranscoder.h"

#include "Platform/Foundation/PlatformModule.h"
#include "Platform/Media/internal/Codecs.h"

#include <QtGlobal>

#include <mutex>

namespace plat {

namespace media {

namespace {

// Atomic because codecs_loaded() reads it outside the call_once that sets it.
std::atomic<bool> g_codecs_loaded{false};

Error not_loaded(const QString& why) {
    return media_error(MediaError::CannotOpen,
                       QStringLiteral("The media module could not be loaded: ") + why);
}

} // namespace

Result<const Codecs*> codecs() {
    static std::once_flag once;
    static Result<const Codecs*> made = not_loaded(QStringLiteral("not tried"));
    // Threads arriving during the first load wait here for its outcome. A failure is kept too:
    // later calls return the same error without trying again.
    std::call_once(once, [] {
        const ModuleSymbol found = resolve_module_symbol(kCodecsModuleName, kCodecsSymbol);
        // The entry is called only when the symbol was found, so a null table covers both a
        // missing symbol and an entry that returned nothing; the message below tells them apart.
        const Codecs* table = found.address ? reinterpret_cast<CodecsEntry>(found.address)() : nullptr;
        if (!table) {
            made = not_loaded(found.address ? QStringLiteral("its entry gave no codecs") : found.failure);
            qWarning("%s", qPrintable(made.error().failure_reason));
            return;
        }
        made = table;
        g_codecs_loaded = true;
    });
    return made;
}

// Asks without loading anything, and stays false after a failed load.
bool codecs_loaded() {
    return g_codecs_loaded;
}

Error media_error(MediaError code, const QString& detail) {
    // The enum's number becomes the error's code, so Cancelled gives 7 in the MediaErrorDomain;
    // renumbering the enum changes what callers see.
    Error e(QString::fromLatin1(MediaErrorDomain), int(code));
    switch (code) {
    case MediaError::CannotOpen:
        e.description = QStringLiteral("The file could not be read as a video.");
        break;
    case MediaError::NoVideoTrack:
        e.description = QStringLiteral("The file has no video track that can be decoded.");
        break;
    case MediaError::CannotCreate:
        e.description = QStringLiteral("The output file could not be created.");
        break;
    case MediaError::DecoderRefused:
        e.description = QStringLiteral("The video could not be decoded.");
        break;
    case MediaError::EncoderRefused:
        e.description = QStringLiteral("The video could not be encoded with these settings.");
        break;
    case MediaError::CannotStart:
        e.description = QStringLiteral("The output could not be started.");
        break;
    case MediaError::Cancelled:
        e.description = QStringLiteral("The re-encoding was cancelled.");
        break;
    case MediaError::ReadFailed:
        e.description = QStringLiteral("The video could not be read to its end.");
        break;
    case MediaError::WriteFailed:
        e.description = QStringLiteral("The output could not be written.");
        break;
    }
    e.failure_reason = detail;
    return e;
}

} // namespace media

Result<VideoFacts> read_video_facts(const QString& path) {
    const Result<const media::Codecs*> codecs = media::codecs();
    if (!codecs)
        return codecs.error();
    return codecs.value()->read_video_facts(path);
}

VideoTranscoder::VideoTranscoder() : m_cancelled(std::make_shared<std::atomic<bool>>(false)) {}
VideoTranscoder::~VideoTranscoder() = default;

// Nothing here sets the flag back, so a cancelled transcoder refuses every later run; another
// attempt needs a new object.
void VideoTranscoder::cancel() {
    m_cancelled->store(true);
}

bool VideoTranscoder::is_cancelled() const {
    return m_cancelled->load();
}

Result<VideoTranscoder::Summary> VideoTranscoder::run(const QString& source, const QString& output,
                                                      const VideoEncodeSettings& settings,
                                                      const FrameObserver& on_frame) {
    // The module gets a bare pointer to the flag; this copy keeps the flag alive until transcode()
    // returns.
    const std::shared_ptr<std::atomic<bool>> cancel = m_cancelled;
    // Checked before codecs(), so a run already cancelled doesn't load the module.
    if (cancel->load())
        return media::media_error(MediaError::Cancelled);
    const Result<const media::Codecs*> codecs = media::codecs();
    if (!codecs)
        return codecs.error();
    return codecs.value()->transcode(source, output, settings, cancel.get(), on_frame);
}

Image video_thumbnail(const QString& path, double seconds, int max_width, int max_height) {
    const Result<const media::Codecs*> codecs = media::codecs();
    return codecs ? codecs.value()->video_thumbnail(path, seconds, max_width, max_height) : Image();
}

} // namespace plat
