#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// The size a video attachment must reach decides, before anything is
// encoded, the picture size and bit rates it is written at: plain arithmetic
// on the source's display size, duration, whether it has sound and the byte
// budget. Also the two texts the feedback views show for videos. Pure; any
// thread.

// The plan a video is compressed to.
struct VDLVideoPlan {
    std::int64_t width = 0;  // as displayed (after the source's rotation); even, >= 16
    std::int64_t height = 0; // as displayed; even, >= 16
    std::int64_t videoBitsPerSecond = 0;
    std::int64_t audioBitsPerSecond = 0; // 0: no sound track is written
    std::int64_t estimatedBytes = 0;

    friend bool operator==(const VDLVideoPlan&, const VDLVideoPlan&) = default;
};

namespace VDLVideoPlanner {

struct Rung {
    std::int64_t longSide = 0; // the largest length of the picture's longer side, pixels
    std::int64_t targetBitsPerSecond = 0;
    std::int64_t floorBitsPerSecond = 0; // the lowest video rate accepted at this size

    friend bool operator==(const Rung&, const Rung&) = default;
};

// A rung with the audio bit rate tried with it (0: no sound track).
struct Candidate {
    Rung rung;
    std::int64_t audioBitsPerSecond = 0;

    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The five rungs, largest first.
const std::vector<Rung>& ladder();

// The longest side of a source's frames that is compressed at all: a 4K
// recording (3840 or 4096 pixels wide) still is, although every plan shrinks
// it to the largest rung's 1280; larger frames cost their decoder hundreds
// of megabytes and seconds per frame only to be scaled down.
inline constexpr std::int64_t MaxSourceLongSide = 4096;

// The candidates the plan tries, in order: with sound, the sound is halved
// first, then the picture shrinks, and only at the smallest size is the
// sound given up.
std::vector<Candidate> candidates(bool hasAudio);

// (width, height) fitted so that the longer side is at most `longSide`
// (never enlarged), each side then made even and at least 16.
std::pair<std::int64_t, std::int64_t> scaledSize(std::int64_t width, std::int64_t height,
                                                 std::int64_t longSide);

// The plan for a source of the given display size and duration, or none when
// even the last candidate does not fit the budget. Preconditions: both sides
// >= 1, a finite duration > 0, a budget >= 1.
std::optional<VDLVideoPlan> plan(std::int64_t displayWidth, std::int64_t displayHeight,
                                 double durationSeconds, bool hasAudio, std::int64_t budgetBytes);

// "m:ss" below an hour, "h:mm:ss" from there; "0:00" for a negative,
// infinite or not-a-number value.
QString durationText(double seconds);

// The compressed file's name: the source's base name (without extension,
// else "recording") with ".mp4".
QString outputName(const QUrl& source);

} // namespace VDLVideoPlanner
