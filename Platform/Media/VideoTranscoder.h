#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Text/Image.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace plat {

// The matrix a video track asks players to apply for display (the rotation of
// a phone recording), as an affine transform without its translation:
// x' = a·x + c·y, y' = b·x + d·y.
struct VideoTransform {
    double a = 1, b = 0, c = 0, d = 1;

    bool is_identity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
    friend bool operator==(const VideoTransform&, const VideoTransform&) = default;
};

// What a video file holds, as far as re-encoding it needs.
struct VideoFacts {
    double duration_seconds = 0;
    int natural_width = 0; // stored frame size of the first video track
    int natural_height = 0;
    VideoTransform preferred_transform;
    bool has_audio = false;
};

inline constexpr const char* MediaErrorDomain = "plat.Media";

// Why a video could not be read, re-encoded or written; the codes follow the
// steps of a run in order.
enum class MediaError {
    CannotOpen = 1,     // not a file the demuxers read
    NoVideoTrack = 2,   // a readable file without a decodable video track
    CannotCreate = 3,   // the output file or its container could not be made
    DecoderRefused = 4, // no decoder opens the video track
    EncoderRefused = 5, // the H.264 encoder refused the settings
    CannotStart = 6,    // the output's header could not be written
    Cancelled = 7,      // cancel() was called
    ReadFailed = 8,     // the source ended in an error or with a damaged packet
    WriteFailed = 9,    // an encode or write step failed, or the trailer did
};

// Reads the facts of the video at `path`; CannotOpen or NoVideoTrack.
Result<VideoFacts> read_video_facts(const QString& path);

// How the output of a VideoTranscoder is encoded: H.264 High in MP4 with the
// index at the front, and AAC sound when audio_bits_per_second is at least 1.
struct VideoEncodeSettings {
    int width = 0; // encoded frame size, in the stored orientation; even
    int height = 0;
    std::int64_t video_bits_per_second = 0;
    int max_key_frame_interval = 120;
    std::int64_t audio_bits_per_second = 0; // 0: no sound track
    int audio_sample_rate = 44'100;
    int audio_channels = 1;
    // x264's speed preset; slower presets give a better picture for the
    // same rate.
    QString preset = QStringLiteral("veryfast");
};

// One re-encoding of a video file into another: decodes every frame of the
// first video track (and of the first audio track when sound is asked for),
// scales the frames to the encoded size, encodes and muxes them. The output
// keeps the source's display transform. Every decode, encode and write step
// is checked; the first failure ends the run with its MediaError. The run
// happens on the caller's thread; cancel() may come from any other.
class VideoTranscoder {
public:
    struct Summary {
        bool audio_written = false; // false when sound was asked for but could not be set up
        std::int64_t video_frames = 0;
    };
    // Called on the running thread for each video frame handed to the
    // encoder, with its presentation time in seconds from the source's
    // start.
    using FrameObserver = std::function<void(double seconds)>;

    VideoTranscoder();
    ~VideoTranscoder();
    VideoTranscoder(const VideoTranscoder&) = delete;
    VideoTranscoder& operator=(const VideoTranscoder&) = delete;

    // Writes `output` (created or replaced; a new file gets mode 0600). On a
    // failure the partial output is left for the caller to delete.
    Result<Summary> run(const QString& source, const QString& output, const VideoEncodeSettings& settings,
                        const FrameObserver& on_frame = {});
    // Stops a run at its next step, also one blocked reading or writing;
    // a run started after this fails at once.
    void cancel();
    bool is_cancelled() const;

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

// A picture of the video at `path` at `seconds` (the first frame at or after
// it; the last frame when the video ends earlier), with the display
// transform applied and fitted inside max_width × max_height. A null image
// when no frame can be decoded.
Image video_thumbnail(const QString& path, double seconds, int max_width, int max_height);

} // namespace plat
