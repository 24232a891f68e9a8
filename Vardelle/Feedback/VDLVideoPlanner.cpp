/*
 * Picks picture size and bit rates by arithmetic alone. plan() turns budget and duration into a
 * total bit rate, walks candidates() in order and takes the first whose remaining video rate
 * reaches its rung's floor, then sizes the picture with scaledSize(). The order of the lists is
 * therefore the order of preference.
 */
#include "Vardelle/Feedback/VDLVideoPlanner.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace VDLVideoPlanner {

// candidates() uses the first and last entries directly, so the list must stay non-empty and
// sorted from largest to smallest.
const std::vector<Rung>& ladder() {
    static const std::vector<Rung> rungs = {
        {1280, 2'500'000, 900'000}, {960, 1'600'000, 600'000}, {854, 1'200'000, 450'000},
        {640, 800'000, 300'000},    {480, 500'000, 200'000},
    };
    return rungs;
}

std::vector<Candidate> candidates(bool hasAudio) {
    const std::vector<Rung>& rungs = ladder();
    std::vector<Candidate> list;
    if (!hasAudio) {
        for (const Rung& rung : rungs)
            list.push_back({rung, 0});
        return list;
    }
    list.push_back({rungs[0], 48'000});
    for (const Rung& rung : rungs)
        list.push_back({rung, 24'000});
    list.push_back({rungs.back(), 0});
    return list;
}

std::pair<std::int64_t, std::int64_t> scaledSize(std::int64_t width, std::int64_t height,
                                                 std::int64_t longSide) {
    const std::int64_t m = std::max(width, height);
    std::int64_t w = width;
    std::int64_t h = height;
    if (longSide >= 1 && longSide < m) {
        // Fitting 1920×1080 to 854 gives s ≈ 0.4448 and a height of 480.375, so 854×480.
        const double s = double(longSide) / double(m);
        // std::round rounds halves away from zero.
        w = std::int64_t(std::round(s * double(width)));
        h = std::int64_t(std::round(s * double(height)));
    }
    const auto even_at_least_16 = [](std::int64_t side) {
        side -= side % 2;
        return side < 16 ? std::int64_t(16) : side;
    };
    return {even_at_least_16(w), even_at_least_16(h)};
}

std::optional<VDLVideoPlan> plan(std::int64_t displayWidth, std::int64_t displayHeight,
                                 double durationSeconds, bool hasAudio, std::int64_t budgetBytes) {
    // A tenth of the budget is held back. 20'971'520 bytes over 60 s leave about 2'516'582 bits
    // per second; less 48'000 for sound, the first rung gets 2'468'582 for video. Over 600 s the
    // total is about 251'658, and only the 480 rung with 24'000 sound passes its floor.
    const double total = double(budgetBytes) * 8.0 * 0.9 / durationSeconds;
    const std::int64_t maxSide = std::max(displayWidth, displayHeight);
    for (const Candidate& candidate : candidates(hasAudio)) {
        const double available = total - double(candidate.audioBitsPerSecond);
        if (available < double(candidate.rung.floorBitsPerSecond))
            continue;
        VDLVideoPlan result;
        result.videoBitsPerSecond =
            std::int64_t(std::trunc(std::min(available, double(candidate.rung.targetBitsPerSecond))));
        // A source smaller than the rung keeps its own size but still gets that rung's rates.
        const std::int64_t longSide = std::min(maxSide, candidate.rung.longSide);
        std::tie(result.width, result.height) = scaledSize(displayWidth, displayHeight, longSide);
        result.audioBitsPerSecond = candidate.audioBitsPerSecond;
        result.estimatedBytes = std::int64_t(std::trunc(
            durationSeconds * double(result.videoBitsPerSecond + result.audioBitsPerSecond) * 0.125));
        return result;
    }
    return std::nullopt;
}

QString durationText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("0:00");
    // Rounding comes before the split, so 59.6 gives "1:00" rather than "0:60", and 3599.5 gives
    // "1:00:00".
    const auto n = std::int64_t(std::round(seconds));
    if (n < 3600)
        return QString::asprintf("%d:%02d", int(n / 60), int(n % 60));
    return QString::asprintf("%lld:%02d:%02d", static_cast<long long>(n / 3600), int((n / 60) % 60),
                             int(n % 60));
}

QString outputName(const QUrl& source) {
    const QString last = QFileInfo(source.path()).fileName();
    // The name up to its last dot: "clip.mov" → "clip", ".mov" → "".
    // A leading dot starts a hidden name, not an extension.
    const qsizetype dot = last.lastIndexOf(u'.');
    QString base = dot > 0 ? last.left(dot) : last;
    if (base.isEmpty())
        base = QStringLiteral("recording");
    return base + QStringLiteral(".mp4");
}

} // namespace VDLVideoPlanner
