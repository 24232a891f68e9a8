#pragma once

#include "Platform/Text/Image.h"
#include "Vardelle/Feedback/VDLFeedbackTypes.h"
#include "Vardelle/Feedback/VDLVideoPlanner.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace plat {
class DispatchQueue;
class VideoTranscoder;
} // namespace plat

// Re-encodes one video the user attaches to a feedback message into a
// temporary MP4 (H.264 High and AAC mono, index first) that fits a byte
// budget: reads the source's facts, asks the planner for a size and rates,
// encodes on its own serial queue, reports progress, can be cancelled at
// once, checks the finished file and hands back the file with its size,
// duration, plan and a thumbnail, or a failure with a short text.
//
// One compressor runs one job. Progress and completion are called on the
// main queue; the completion at most once, and never for a cancelled job,
// whose file is deleted. The receiver of an Output owns its file.
class VDLVideoCompressor : public std::enable_shared_from_this<VDLVideoCompressor> {
public:
    struct SourceFacts {
        double durationSeconds = 0;
        double naturalWidth = 0; // stored frame size
        double naturalHeight = 0;
        // The display transform's 2×2 part: x' = a·x + c·y, y' = b·x + d·y.
        double a = 1, b = 0, c = 0, d = 1;
        bool hasAudio = false;
    };

    struct Output {
        QUrl url; // the temporary MP4
        std::int64_t bytes = 0;
        double durationSeconds = 0;
        VDLVideoPlan plan; // as planned, also when the sound could not be written
        std::optional<plat::Image> thumbnail;
    };

    using Result = std::variant<Output, VDLAttachError>;
    using Progress = std::function<void(double fraction)>;
    using Completion = std::function<void(const Result& result)>;

    static inline const QString NoVideoTrack = QStringLiteral("has no video track we can read");
    static inline const QString NotAVideo = QStringLiteral("could not be read as a video");
    static inline const QString CannotOpen = QStringLiteral("could not be opened for compression");
    static inline const QString CannotDecode = QStringLiteral("could not be decoded for compression");
    static inline const QString CannotEncode = QStringLiteral("could not be re-encoded on this computer");
    static inline const QString CannotCompress = QStringLiteral("could not be compressed");
    static inline const QString Cancelled = QStringLiteral("cancelled");
    static inline const QString ReadFailed = QStringLiteral("could not be read to the end");
    static inline const QString WriteFailed = QStringLiteral("could not be written as an MP4");
    static inline const QString CameOutEmpty = QStringLiteral("came out empty");
    static inline const QString FramesTooLarge =
        QStringLiteral("has frames too large to compress (more than %1 pixels a side)")
            .arg(VDLVideoPlanner::MaxSourceLongSide);
    static constexpr std::int64_t DefaultBudget = 20'971'520;

    static std::shared_ptr<VDLVideoCompressor> make();
    ~VDLVideoCompressor();
    VDLVideoCompressor(const VDLVideoCompressor&) = delete;
    VDLVideoCompressor& operator=(const VDLVideoCompressor&) = delete;

    // Queues the job and returns at once. The queued job holds the
    // compressor weakly: when it is gone by the time the job starts, nothing
    // runs and neither callback is called.
    void compress(const QUrl& source, std::int64_t budgetBytes, Progress progress, Completion completion);
    // Stops the job at its next step (also one blocked reading or writing);
    // no completion follows. Any thread.
    void cancel();
    bool isCancelled() const;
    // Blocks until the job has ended (whatever its outcome, also after a
    // cancel, with its file removed); false when `timeout` passed first or
    // no job was started. Not on the main thread while the job may still
    // post to it and wait.
    bool waitUntilFinished(std::chrono::milliseconds timeout) const;

    // "This video is too long to send (max <budget in MiB> MB after compression)".
    static QString tooLongText(std::int64_t budgetBytes);
    // The frame size encoded, in the stored orientation, for a plan of a
    // source of `facts`: the natural size scaled like the display size,
    // at least 16 and even.
    static std::pair<int, int> encodedSize(const SourceFacts& facts, const VDLVideoPlan& plan);
    // The display size of `facts`: the transform applied to the natural
    // size, each side's absolute value rounded.
    static std::pair<std::int64_t, std::int64_t> displaySize(const SourceFacts& facts);

private:
    VDLVideoCompressor();
    Result encode(const QUrl& source, std::int64_t budgetBytes, const Progress& progress);

    std::shared_ptr<plat::DispatchQueue> m_work;
    mutable std::mutex m_lock; // guards the four below
    mutable std::condition_variable m_ended;
    bool m_started = false;
    bool m_finished = false;
    bool m_cancelled = false;
    std::shared_ptr<plat::VideoTranscoder> m_transcoder; // the running job's reader and writer
};
