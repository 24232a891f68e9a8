/*
 * Runs the video compressor on small generated clips and checks the finished file, the progress
 * reports and the error texts. A test makes a source with clip() and hands it to run(), which
 * returns the one result, an Output or a VDLAttachError; the progress of that run stays in the
 * fixture. Callbacks arrive while the main queue is being run, so a test that waits has to run
 * that queue. Outputs land in a temporary folder other than m_dir, which is why leftovers() looks
 * there and TearDown() clears it.
 */
#include "Vardelle/Feedback/VDLVideoCompressor.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Vardelle/Feedback/VDLFeedbackTemporaryFiles.h"

#include "tests/Support/SyntheticVideo.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>

namespace {

using Compressor = VDLVideoCompressor;

class VDLVideoCompressorTest : public ::testing::Test {
protected:
    QString clip(const QString& name, const media_test::ClipSpec& spec) {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(media_test::make_clip(path, spec)) << name.toStdString();
        return path;
    }

    // Runs one job to its completion, recording the progress reported.
    std::optional<Compressor::Result> run(const QString& source,
                                          std::int64_t budget = Compressor::DefaultBudget) {
        // The callbacks write to a local and to the fixture, so the compressor is held here until
        // the completion has come. Progress is cleared first, or the reports of an earlier run
        // would mix into this one's.
        auto compressor = Compressor::make();
        std::optional<Compressor::Result> result;
        progress.clear();
        compressor->compress(
            QUrl::fromLocalFile(source), budget, [this](double f) { progress.push_back(f); },
            [&](const Compressor::Result& r) {
                EXPECT_FALSE(result.has_value()) << "completion called twice";
                result = r;
            });
        EXPECT_TRUE(plat::MainQueue::shared().run_until([&] { return result.has_value(); }));
        return result;
    }

    static QStringList leftovers() {
        const plat::Result<QString> folder = VDLFeedbackTemporaryFiles::folder();
        // A folder that can't be had counts as no leftovers. TearDown() relies on this: its loop,
        // which takes the folder's value unchecked, then has nothing to go through.
        return folder ? QDir(folder.value()).entryList({"larkspan-feedback-*"}, QDir::Files) : QStringList();
    }

    static QString failure(const std::optional<Compressor::Result>& r) {
        if (!r || !std::holds_alternative<VDLAttachError>(*r))
            return QStringLiteral("<no failure>");
        return std::get<VDLAttachError>(*r).description;
    }

    void TearDown() override {
        for (const QString& name : leftovers())
            (void)plat::FileManager::remove_item(
                QDir(VDLFeedbackTemporaryFiles::folder().value()).filePath(name));
    }

    QTemporaryDir m_dir;
    std::vector<double> progress;
};

TEST_F(VDLVideoCompressorTest, SizesFromTheDisplayTransform) {
    // 60 s stored as 1920 × 1080 with a quarter-turn matrix (0, 1, -1, 0), so the sides swap and
    // it is shown as 1080 × 1920.
    Compressor::SourceFacts portrait{60, 1920, 1080, 0, 1, -1, 0, true};
    EXPECT_EQ(Compressor::displaySize(portrait), (std::pair<std::int64_t, std::int64_t>(1080, 1920)));
    const auto plan = VDLVideoPlanner::plan(1080, 1920, 60, true, Compressor::DefaultBudget);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->width, 720);
    EXPECT_EQ(plan->height, 1280);
    // The plan gives the upright size, but frames are encoded as they are stored, so 720 × 1280 is
    // turned back to 1280 × 720 and the matrix still does the turning on playback.
    EXPECT_EQ(Compressor::encodedSize(portrait, *plan), (std::pair<int, int>(1280, 720)));
    // A scaled side of 17 is encoded one smaller.
    Compressor::SourceFacts odd{10, 34, 1000, 1, 0, 0, 1, false};
    // 34 × 480 / 1000 is 16.32, so 16 stands. 34 × 500 / 1000 is exactly 17, which the plan holds
    // as 18 and the encoder gets as 16.
    EXPECT_EQ(Compressor::encodedSize(odd, VDLVideoPlan{16, 480, 1, 0, 0}), (std::pair<int, int>(16, 480)));
    EXPECT_EQ(Compressor::encodedSize(odd, VDLVideoPlan{18, 500, 1, 0, 0}), (std::pair<int, int>(16, 500)));
    EXPECT_EQ(Compressor::tooLongText(20'971'520),
              "This video is too long to send (max 20 MB after compression)");
}

// 10 s of 1080p at a low frame rate (5 frames a second), so the test stays
// quick; the benchmark compresses it at 30.
TEST_F(VDLVideoCompressorTest, TenSecondRotated1080pClipBecomesAValidMp4) {
    const QString source =
        clip("portrait.mov",
             {.width = 1920, .height = 1080, .fps = 5, .seconds = 10, .rotation = 90, .format = "mov"});
    const auto result = run(source);
    ASSERT_TRUE(result && std::holds_alternative<Compressor::Output>(*result))
        << failure(result).toStdString();
    const auto& output = std::get<Compressor::Output>(*result);

    // So short a clip gets the full target rates: (2,500,000 + 48,000) × 10 s / 8 = 3,185,000
    // bytes.
    EXPECT_EQ(output.plan, (VDLVideoPlan{720, 1280, 2'500'000, 48'000, 3'185'000}));
    EXPECT_NEAR(output.durationSeconds, 10, 0.2);
    const QString path = output.url.toLocalFile();
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("larkspan-feedback-"));
    EXPECT_TRUE(path.endsWith(".mp4"));
    EXPECT_EQ(output.bytes, QFileInfo(path).size());
    EXPECT_GE(output.bytes, 1);
    EXPECT_LE(output.bytes, Compressor::DefaultBudget);
    EXPECT_EQ(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());

    const media_test::Probe p = media_test::probe(path);
    ASSERT_TRUE(p.opened);
    EXPECT_EQ(p.video_codec, "h264");
    EXPECT_EQ(p.video_profile, 100);
    EXPECT_EQ(p.width, 1280); // stored frames stay landscape
    EXPECT_EQ(p.height, 720);
    EXPECT_TRUE(p.has_matrix);
    EXPECT_DOUBLE_EQ(p.rotation, -90);
    EXPECT_TRUE(p.audio);
    EXPECT_EQ(p.audio_codec, "aac");
    EXPECT_EQ(p.audio_channels, 1);
    EXPECT_EQ(p.audio_rate, 44'100);
    EXPECT_EQ(p.video_frames, 50);
    // Every frame is shown, the last one too (it needs a duration).
    EXPECT_EQ(media_test::decoded_frames(path), 50);
    const auto [moov, mdat] = media_test::moov_and_mdat_offsets(path);
    // With the index (moov) ahead of the data (mdat), playback can begin before the whole file has
    // arrived. A negative offset would pass as the smaller one, hence the first check.
    EXPECT_TRUE(moov >= 0 && moov < mdat);

    ASSERT_TRUE(output.thumbnail);
    // 720 × 1280 scaled by 480 / 1280 = 0.375 gives 270 × 480.
    EXPECT_EQ(output.thumbnail->pixel_width(), 270); // upright, inside 480 × 480
    EXPECT_EQ(output.thumbnail->pixel_height(), 480);

    // Progress: the first frame (0), rising in steps of at least 0.02, then
    // exactly 1.0.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_DOUBLE_EQ(progress.front(), 0);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    // The final step is left out, as the closing 1.0 may follow the report before it by less than
    // 0.02.
    for (size_t i = 1; i + 1 < progress.size(); ++i)
        EXPECT_GE(progress[i] - progress[i - 1], 0.02) << i;
    EXPECT_GT(progress[progress.size() - 2], 0.8);
    (void)plat::FileManager::remove_item(path);
}

// How soon a cancel takes effect is a matter for the benchmarks: here it
// ends the run with no completion and no file left behind.
TEST_F(VDLVideoCompressorTest, CancelStopsTheRunWithoutCompletionOrFile) {
    const QString source =
        clip("noise.mp4", {.width = 1280, .height = 720, .fps = 30, .seconds = 8, .noisy = true});
    auto compressor = Compressor::make();
    bool completed = false;
    int reports = 0;
    compressor->compress(
        QUrl::fromLocalFile(source), Compressor::DefaultBudget, [&](double) { ++reports; },
        [&](const Compressor::Result&) { completed = true; });
    // Two reports show that frames are being worked on, and the single file that output has begun.
    // Without both, the cancel would have nothing to stop or remove.
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return reports >= 2; }));
    ASSERT_EQ(leftovers().size(), 1);

    compressor->cancel();
    // The order matters: the wait lets the work end, so the file count is final, and the pump then
    // runs what was already queued, so that a late completion would be noticed by the check.
    ASSERT_TRUE(compressor->waitUntilFinished(std::chrono::seconds(120)));
    plat::MainQueue::shared().pump();
    EXPECT_FALSE(completed);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(VDLVideoCompressorTest, FailuresEndWithTheirTextAndLeaveNoFile) {
    // Index first, cut in the middle of the data.
    const QString whole = clip("whole.mp4", {.width = 320, .height = 240, .seconds = 2});
    // The generator writes its index last; move it first by compressing.
    const auto first = run(whole);
    ASSERT_TRUE(first && std::holds_alternative<Compressor::Output>(*first));
    const QString compressed = std::get<Compressor::Output>(*first).url.toLocalFile();
    QFile full(compressed);
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    const QByteArray bytes = full.readAll();
    full.close();
    (void)plat::FileManager::remove_item(compressed);
    QFile cut(m_dir.filePath("cut.mp4"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // The half that is kept has the index, so the file can still be opened and fails only when its
    // data runs out.
    cut.write(bytes.left(bytes.size() / 2));
    cut.close();

    QFile text(m_dir.filePath("text.mov"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a video at all");
    text.close();

    struct Row {
        const char* name;
        QString source;
        std::int64_t budget;
        QString expected;
    };
    // A budget of 0 is answered with NotAVideo, while a small positive one gets the text naming
    // the limit. In the last row, 6000 bytes over 0.2 s is 240,000 bits a second; 90 % of that,
    // 216,000, is above the smallest rung's floor of 200,000, so planning succeeds and the
    // finished size is what fails.
    const Row rows[] = {
        {"truncated", cut.fileName(), Compressor::DefaultBudget, Compressor::ReadFailed},
        {"sound only", clip("sound.mp4", {.video = false}), Compressor::DefaultBudget,
         Compressor::NoVideoTrack},
        {"not a video", text.fileName(), Compressor::DefaultBudget, Compressor::NotAVideo},
        {"no budget", whole, 0, Compressor::NotAVideo},
        {"too long for any plan", whole, 1000, Compressor::tooLongText(1000)},
        // An 8K recording's frames: refused before any of them is decoded.
        {"frames larger than any plan uses",
         clip("8k.mp4", {.width = 7680, .height = 32, .seconds = 0.4, .audio = false}),
         Compressor::DefaultBudget, Compressor::FramesTooLarge},
        // The plan fits (rung 5), but three frames of noise come out larger.
        {"larger than planned", clip("noise.mp4", {.fps = 15, .seconds = 0.2, .audio = false, .noisy = true}),
         6000, Compressor::tooLongText(6000)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = run(row.source, row.budget);
        EXPECT_EQ(failure(result), row.expected);
        if (row.expected == Compressor::FramesTooLarge) {
            EXPECT_TRUE(progress.empty()) << "no frame was decoded";
        }
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    }
}

} // namespace
