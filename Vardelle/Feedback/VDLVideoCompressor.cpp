/*
 * Runs one video re-encode on a private serial queue and hands the outcome to the main queue.
 * compress() marks the job as started and queues a closure; the closure calls encode(), which goes
 * from the source's facts through the refusals, the plan and a fresh output path to the
 * transcoder, then measures the finished file. cancel() may arrive from another thread at any
 * moment, so the flags and the current transcoder are shared under m_lock. waitUntilFinished()
 * sleeps on the condition variable that the closure signals as its last step.
 */
#include "Vardelle/Feedback/VDLVideoCompressor.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Media/VideoTranscoder.h"
#include "Vardelle/Feedback/VDLFeedbackTemporaryFiles.h"

#include <cmath>

namespace {

// Progress is posted only when it has grown by this much since the last post.
constexpr double ProgressStep = 0.02;

// The two sets of names cross here: the platform's CannotOpen concerns the source and becomes
// NotAVideo, while its CannotCreate becomes this class's CannotOpen. Callers cast a raw error code
// to the enum, so the return after the switch gives a value outside the listed cases a text too.
QString describe(plat::MediaError code) {
    switch (code) {
    case plat::MediaError::CannotOpen:
        return VDLVideoCompressor::NotAVideo;
    case plat::MediaError::NoVideoTrack:
        return VDLVideoCompressor::NoVideoTrack;
    case plat::MediaError::CannotCreate:
        return VDLVideoCompressor::CannotOpen;
    case plat::MediaError::DecoderRefused:
        return VDLVideoCompressor::CannotDecode;
    case plat::MediaError::EncoderRefused:
        return VDLVideoCompressor::CannotEncode;
    case plat::MediaError::CannotStart:
        return VDLVideoCompressor::CannotCompress;
    case plat::MediaError::Cancelled:
        return VDLVideoCompressor::Cancelled;
    case plat::MediaError::ReadFailed:
        return VDLVideoCompressor::ReadFailed;
    case plat::MediaError::WriteFailed:
        return VDLVideoCompressor::WriteFailed;
    }
    return VDLVideoCompressor::WriteFailed;
}

std::int64_t round_half_away(double value) {
    return std::int64_t(std::round(value)); // halves away from zero
}

} // namespace

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is required:
// without it weak_from_this() in compress() would be empty and the queued job would end without
// doing anything.
std::shared_ptr<VDLVideoCompressor> VDLVideoCompressor::make() {
    return std::shared_ptr<VDLVideoCompressor>(new VDLVideoCompressor());
}

VDLVideoCompressor::VDLVideoCompressor()
    : m_work(plat::DispatchQueue::make_serial("com.morvell.note.feedback.video",
                                              plat::QualityOfService::utility)) {}

VDLVideoCompressor::~VDLVideoCompressor() = default;

// Whole-number division rounds down: 20'971'520 bytes read as 20 MB, and a budget under 1'048'576
// bytes reads as 0 MB.
QString VDLVideoCompressor::tooLongText(std::int64_t budgetBytes) {
    return QStringLiteral("This video is too long to send (max ") + QString::number(budgetBytes / 1'048'576) +
           QStringLiteral(" MB after compression)");
}

// A rotated source yields negative sums, hence the absolute values. With a quarter turn (a = 0, b
// = 1, c = -1, d = 0), 1920×1080 gives w = -1080 and h = 1920, so 1080×1920 is returned.
std::pair<std::int64_t, std::int64_t> VDLVideoCompressor::displaySize(const SourceFacts& f) {
    const double w = f.a * f.naturalWidth + f.c * f.naturalHeight;
    const double h = f.b * f.naturalWidth + f.d * f.naturalHeight;
    return {round_half_away(std::fabs(w)), round_half_away(std::fabs(h))};
}

// The plan's sides are as displayed, but the frames are stored unrotated, so only the ratio of the
// longer sides is taken from it. Stored 1920×1080 shown as 1080×1920 with a 720×1280 plan scales
// by 1280/1920 and gives 1280×720. The display size must not be zero, which encode() checks first.
std::pair<int, int> VDLVideoCompressor::encodedSize(const SourceFacts& facts, const VDLVideoPlan& plan) {
    const auto [dw, dh] = displaySize(facts);
    const double scale = double(std::max(plan.width, plan.height)) / double(std::max(dw, dh));
    const auto side = [scale](double natural) {
        std::int64_t s = round_half_away(natural * scale);
        if (s < 16)
            s = 16;
        // Clearing the lowest bit rounds down to even, 405 to 404; the minimum of 16 is already
        // even and stays.
        return int(s & ~std::int64_t(1));
    };
    return {side(facts.naturalWidth), side(facts.naturalHeight)};
}

void VDLVideoCompressor::compress(const QUrl& source, std::int64_t budgetBytes, Progress progress,
                                  Completion completion) {
    {
        // Testing and setting under one lock keeps two simultaneous calls from both queuing a job.
        // The later call's callbacks are dropped unused.
        std::lock_guard lock(m_lock);
        if (m_started)
            return; // one job per compressor
        m_started = true;
    }
    const std::weak_ptr<VDLVideoCompressor> weak = weak_from_this();
    // The work item holds the queue, not the compressor: a compressor
    // released before its job starts ends nothing but its own life.
    std::shared_ptr<plat::DispatchQueue> work = m_work;
    work->async(
        [weak, source, budgetBytes, progress = std::move(progress), completion = std::move(completion)] {
            // This strong reference lasts for the whole job, so the compressor outlives encode()
            // and the final notification even when its owner lets go meanwhile.
            const std::shared_ptr<VDLVideoCompressor> self = weak.lock();
            if (!self)
                return;
            Result result = self->encode(source, budgetBytes, progress);
            // Read again here because a cancel can arrive after encode() made its own check and
            // returned a good Output. Nobody will receive that file, so it is deleted below.
            bool cancelled;
            {
                std::lock_guard lock(self->m_lock);
                cancelled = self->m_cancelled;
            }
            if (cancelled) {
                if (const auto* output = std::get_if<Output>(&result))
                    (void)plat::FileManager::remove_item(output->url.toLocalFile());
            } else if (completion) {
                plat::MainQueue::shared().async([completion, result] { completion(result); });
            }
            {
                // Set after the file removal, so a waiter that gets true finds a cancelled job's
                // file already dealt with. Changing the flag under the lock keeps a waiter from
                // missing the signal between its test and its sleep.
                std::lock_guard lock(self->m_lock);
                self->m_finished = true;
            }
            self->m_ended.notify_all();
        });
}

void VDLVideoCompressor::cancel() {
    std::shared_ptr<plat::VideoTranscoder> transcoder;
    {
        std::lock_guard lock(m_lock);
        m_cancelled = true;
        // The copy keeps the transcoder alive after the lock is released, so its cancel() runs
        // without m_lock held. Before a transcoder exists, m_cancelled alone records the request.
        transcoder = m_transcoder;
    }
    if (transcoder)
        transcoder->cancel();
}

bool VDLVideoCompressor::isCancelled() const {
    std::lock_guard lock(m_lock);
    return m_cancelled;
}

bool VDLVideoCompressor::waitUntilFinished(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_lock);
    if (!m_started)
        return false;
    // The wait releases m_lock while sleeping, which lets the job take it to finish. A job that
    // has already ended returns true at once.
    return m_ended.wait_for(lock, timeout, [this] { return m_finished; });
}

// Runs on the work queue, cheapest checks first. Every return before the output path is made
// leaves no file to clean up; later failures go through `fail`, which deletes it.
VDLVideoCompressor::Result VDLVideoCompressor::encode(const QUrl& source, std::int64_t budgetBytes,
                                                      const Progress& progress) {
    const QString path = source.toLocalFile();
    const plat::Result<plat::VideoFacts> read = plat::read_video_facts(path);
    if (!read)
        return VDLAttachError{describe(plat::MediaError(read.error().code))};
    const plat::VideoFacts& v = read.value();
    SourceFacts facts;
    facts.durationSeconds = v.duration_seconds;
    facts.naturalWidth = v.natural_width;
    facts.naturalHeight = v.natural_height;
    facts.a = v.preferred_transform.a;
    facts.b = v.preferred_transform.b;
    facts.c = v.preferred_transform.c;
    facts.d = v.preferred_transform.d;
    facts.hasAudio = v.has_audio;

    // Refused from the facts alone, before a single frame is decoded.
    if (std::max(v.natural_width, v.natural_height) > VDLVideoPlanner::MaxSourceLongSide)
        return VDLAttachError{FramesTooLarge};
    const auto [displayWidth, displayHeight] = displaySize(facts);
    // NaN compares false with everything, so `<= 0` alone would let it through. These checks also
    // establish the preconditions of VDLVideoPlanner::plan().
    if (!std::isfinite(facts.durationSeconds) || facts.durationSeconds <= 0 || displayWidth < 1 ||
        displayHeight < 1 || budgetBytes < 1)
        return VDLAttachError{NotAVideo};
    const std::optional<VDLVideoPlan> plan = VDLVideoPlanner::plan(
        displayWidth, displayHeight, facts.durationSeconds, facts.hasAudio, budgetBytes);
    if (!plan)
        return VDLAttachError{tooLongText(budgetBytes)};
    const auto [encodedWidth, encodedHeight] = encodedSize(facts, *plan);

    const plat::Result<QString> output = VDLFeedbackTemporaryFiles::newVideoOutput();
    if (!output)
        return VDLAttachError{CannotOpen};
    const QString outputPath = output.value();
    const auto fail = [&outputPath](const QString& text) {
        (void)plat::FileManager::remove_item(outputPath);
        return VDLAttachError{text};
    };

    auto transcoder = std::make_shared<plat::VideoTranscoder>();
    {
        // Storing the transcoder and reading m_cancelled in one locked section leaves no gap: an
        // earlier cancel() is seen in the flag, a later one finds the pointer.
        std::lock_guard lock(m_lock);
        m_transcoder = transcoder;
        if (m_cancelled)
            transcoder->cancel(); // a cancel that came before the transcoder
    }

    plat::VideoEncodeSettings settings;
    settings.width = encodedWidth;
    settings.height = encodedHeight;
    settings.video_bits_per_second = plan->videoBitsPerSecond;
    settings.max_key_frame_interval = 120;
    settings.audio_bits_per_second = facts.hasAudio ? plan->audioBitsPerSecond : 0;
    settings.audio_sample_rate = 44'100;
    settings.audio_channels = 1;

    // Starting at -1 lets the first frame post even at fraction 0, since 0 - (-1) exceeds the
    // step.
    double lastReported = -1.0; // the transcoder calls back on this thread only
    const double duration = facts.durationSeconds;
    const auto on_frame = [&](double seconds) {
        double fraction = seconds / duration;
        if (std::isnan(fraction) || fraction < 0)
            fraction = 0;
        if (fraction > 1)
            fraction = 1;
        if (fraction - lastReported < ProgressStep)
            return;
        lastReported = fraction;
        if (progress)
            plat::MainQueue::shared().async([progress, fraction] { progress(fraction); });
    };
    const plat::Result<plat::VideoTranscoder::Summary> ran =
        transcoder->run(path, outputPath, settings, on_frame);

    // Asked before looking at `ran`, so a cancelled job reports Cancelled whatever the transcoder
    // returned.
    if (isCancelled())
        return fail(Cancelled);
    if (!ran)
        return fail(describe(plat::MediaError(ran.error().code)));

    const plat::Result<qint64> size = plat::FileManager::file_size(outputPath);
    if (!size || size.value() < 1)
        return fail(CameOutEmpty);
    // The planned rates are only targets, so the measured size decides; a file of exactly the
    // budget passes.
    if (size.value() > budgetBytes)
        return fail(tooLongText(budgetBytes));

    // Posted regardless of the step: after a last report of 0.99 the remaining 0.01 would be held
    // back. It is queued before the completion.
    if (progress)
        plat::MainQueue::shared().async([progress] { progress(1.0); });
    Output result;
    result.url = QUrl::fromLocalFile(outputPath);
    result.bytes = size.value();
    result.durationSeconds = facts.durationSeconds;
    result.plan = *plan;
    // Taken from the compressed file, a tenth of the way in: 6 s for a 60 s video. A missing
    // picture does not fail the job.
    const plat::Image thumbnail = plat::video_thumbnail(outputPath, std::max(0.0, duration / 10.0), 480, 480);
    if (!thumbnail.is_null())
        result.thumbnail = thumbnail;
    return result;
}
