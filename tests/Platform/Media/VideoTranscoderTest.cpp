/*
 * Makes short synthetic clips, runs them through the facts reader, the transcoder and the
 * thumbnailer, and checks the written files with a probe of their own besides the transcoder's
 * report. The fixture supplies the directory that holds sources and outputs, the clip maker and
 * the encode settings, and each test builds the sources it needs. Failures are told apart by their
 * MediaError code: a file that cannot be opened, one without video, one that breaks off while
 * being read, and a cancelled run.
 */
#include "Platform/Media/VideoTranscoder.h"

#include "tests/Support/SyntheticVideo.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class VideoTranscoderTest : public ::testing::Test {
protected:
    // The platform plugin is picked when the application object is made, so the variable is set
    // first. The 0 leaves a value already in the environment alone.
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QGuiApplication keeps references to argc and argv, so they are static and outlive this
        // function.
        static int argc = 1;
        static char name[] = "test_Platform_Media";
        static char* argv[] = {name, nullptr};
        // A process may hold only one application object, so one that already exists is kept.
        if (!QGuiApplication::instance())
            new QGuiApplication(argc, argv);
    }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    // A clip that cannot be made is recorded as a failure, but the path is still returned: ASSERT
    // needs a void function, so the test goes on.
    QString clip(const QString& name, const media_test::ClipSpec& spec) {
        const QString path = file(name);
        EXPECT_TRUE(media_test::make_clip(path, spec)) << name.toStdString();
        return path;
    }
    // An audio rate of 0 asks for an output without sound.
    static plat::VideoEncodeSettings settings(int w, int h, std::int64_t audio = 48'000) {
        plat::VideoEncodeSettings s;
        s.width = w;
        s.height = h;
        s.video_bits_per_second = 500'000;
        s.audio_bits_per_second = audio;
        return s;
    }

    // A new fixture, and so a new directory, is made for each test; names such as out.mp4 can be
    // used again without meeting an older file.
    QTemporaryDir m_dir;
};

TEST_F(VideoTranscoderTest, FactsOfRotatedSilentAndAudioOnlyFiles) {
    const QString rotated =
        clip("rotated.mov", {.width = 320, .height = 240, .rotation = 90, .format = "mov"});
    const plat::Result<plat::VideoFacts> facts = plat::read_video_facts(rotated);
    ASSERT_TRUE(facts.ok());
    // The natural size is the stored one, before the rotation: 320x240 here, though the clip is
    // shown as 240x320.
    EXPECT_EQ(facts.value().natural_width, 320);
    EXPECT_EQ(facts.value().natural_height, 240);
    EXPECT_NEAR(facts.value().duration_seconds, 2.0, 0.1);
    EXPECT_TRUE(facts.value().has_audio);
    // A quarter turn clockwise, as phones record portrait video.
    EXPECT_EQ(facts.value().preferred_transform, (plat::VideoTransform{0, 1, -1, 0}));

    const plat::Result<plat::VideoFacts> silent =
        plat::read_video_facts(clip("silent.mp4", {.audio = false}));
    ASSERT_TRUE(silent.ok());
    EXPECT_FALSE(silent.value().has_audio);
    EXPECT_TRUE(silent.value().preferred_transform.is_identity());

    // This file opens well but holds only sound, so its code differs from that of the text file
    // below.
    const plat::Result<plat::VideoFacts> sound = plat::read_video_facts(clip("sound.mp4", {.video = false}));
    ASSERT_FALSE(sound.ok());
    EXPECT_EQ(sound.error().code, int(plat::MediaError::NoVideoTrack));

    QFile text(file("notes.mp4"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just some text, not a video\n");
    // Closing flushes the buffered text to disk before the reader opens the file by name.
    text.close();
    const plat::Result<plat::VideoFacts> none = plat::read_video_facts(text.fileName());
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().code, int(plat::MediaError::CannotOpen));
}

TEST_F(VideoTranscoderTest, WritesH264HighAndMonoAacWithTheIndexFirstAndTheRotationKept) {
    const QString source =
        clip("portrait.mov", {.width = 320, .height = 240, .rotation = 90, .format = "mov"});
    const QString output = file("out.mp4");
    plat::VideoTranscoder transcoder;
    std::vector<double> times;
    const auto ran =
        transcoder.run(source, output, settings(160, 120), [&](double seconds) { times.push_back(seconds); });
    ASSERT_TRUE(ran.ok()) << ran.error().description.toStdString()
                          << ran.error().failure_reason.toStdString();
    EXPECT_TRUE(ran.value().audio_written);
    EXPECT_EQ(ran.value().video_frames, 30);
    // The callback runs once for each frame written, so its count must agree with the result's 30
    // and with the probe's below.
    ASSERT_EQ(times.size(), 30u);
    EXPECT_DOUBLE_EQ(times.front(), 0);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));

    const media_test::Probe p = media_test::probe(output);
    ASSERT_TRUE(p.opened);
    EXPECT_EQ(p.video_codec, "h264");
    EXPECT_EQ(p.video_profile, 100); // High
    // The pixels are not turned: the output is stored as 160x120, and the rotation travels in the
    // matrix.
    EXPECT_EQ(p.width, 160);
    EXPECT_EQ(p.height, 120);
    ASSERT_TRUE(p.has_matrix);
    EXPECT_DOUBLE_EQ(p.rotation, -90); // counter-clockwise, as FFmpeg reports it
    ASSERT_TRUE(p.audio);
    EXPECT_EQ(p.audio_codec, "aac");
    // The settings give only a bit rate for sound; nothing in them asks for this sample rate or
    // for one channel.
    EXPECT_EQ(p.audio_rate, 44'100);
    EXPECT_EQ(p.audio_channels, 1);
    EXPECT_NEAR(p.duration, 2.0, 0.15);
    EXPECT_EQ(p.video_frames, 30);
    const auto [moov, mdat] = media_test::moov_and_mdat_offsets(output);
    // Both offsets are checked first, since a negative moov would pass the comparison below
    // without showing any order.
    ASSERT_GE(moov, 0);
    ASSERT_GE(mdat, 0);
    EXPECT_LT(moov, mdat);
    // New files are private.
    EXPECT_EQ(QFile(output).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // The thumbnail is shown upright: the portrait frame is taller than wide.
    const plat::Image thumb = plat::video_thumbnail(output, 0.2, 480, 480);
    ASSERT_FALSE(thumb.is_null());
    // Turning 160x120 by a quarter gives 120x160. It already fits within 480x480 and is not
    // enlarged.
    EXPECT_EQ(thumb.pixel_width(), 120);
    EXPECT_EQ(thumb.pixel_height(), 160);
}

TEST_F(VideoTranscoderTest, NoSoundAskedOrNoneInTheSource) {
    const QString source = clip("clip.mp4", {});
    // The source has sound here; the rate of 0 alone keeps it out.
    ASSERT_TRUE(plat::VideoTranscoder().run(source, file("a.mp4"), settings(160, 120, 0)).ok());
    EXPECT_FALSE(media_test::probe(file("a.mp4")).audio);

    const QString silent = clip("silent.mp4", {.audio = false});
    // Sound is asked for at the default rate, but the source has none: the run still succeeds and
    // reports that no audio was written.
    const auto ran = plat::VideoTranscoder().run(silent, file("b.mp4"), settings(160, 120));
    ASSERT_TRUE(ran.ok());
    EXPECT_FALSE(ran.value().audio_written);
    EXPECT_FALSE(media_test::probe(file("b.mp4")).audio);
}

TEST_F(VideoTranscoderTest, AFileCutShortFailsAsUnreadable) {
    // Index first, so the cut leaves a file whose index promises more.
    const QString whole = file("whole.mp4");
    ASSERT_TRUE(plat::VideoTranscoder().run(clip("src.mp4", {}), whole, settings(320, 240)).ok());
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    QFile cut(file("cut.mp4"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // Multiplying before dividing matters in whole numbers: 1000 bytes give 6000 / 10 = 600, while
    // 6 / 10 taken first would be 0.
    cut.write(bytes.left(bytes.size() * 6 / 10));
    cut.close();

    const auto ran = plat::VideoTranscoder().run(cut.fileName(), file("out.mp4"), settings(160, 120));
    ASSERT_FALSE(ran.ok());
    // The index survives the cut, so the file opens and the failure comes later, when samples are
    // missing.
    EXPECT_EQ(ran.error().code, int(plat::MediaError::ReadFailed));
}

TEST_F(VideoTranscoderTest, CancelFromAnotherThreadStopsTheRun) {
    // Six seconds at 30 frames make 180 frames, enough work for the cancel to land while the run
    // is still going.
    const QString source =
        clip("long.mp4", {.width = 640, .height = 480, .fps = 30, .seconds = 6, .noisy = true});
    plat::VideoTranscoder transcoder;
    std::atomic<int> frames{0};
    std::thread canceller;
    const auto ran = transcoder.run(source, file("out.mp4"), settings(640, 480), [&](double) {
        // Equality, not "at least", starts the thread just once.
        if (++frames == 5)
            canceller = std::thread([&] { transcoder.cancel(); });
    });
    // Joined before the assertions: a failed ASSERT returns at once, and destroying a thread that
    // is still joinable ends the program.
    canceller.join();
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error().code, int(plat::MediaError::Cancelled));
    EXPECT_LT(frames.load(), 180);

    // A transcoder once cancelled stays so.
    const auto again = transcoder.run(source, file("again.mp4"), settings(160, 120));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, int(plat::MediaError::Cancelled));
}

} // namespace
