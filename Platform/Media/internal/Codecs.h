#pragma once

// The seam between the media functions of libPlatform and the decoders and
// encoders they call on, in a module of their own (libPlatformMediaCodecs.so)
// that the first video, HEIF picture or PDF page loads. FFmpeg's libraries,
// libheif and Qt PDF bring more than a hundred libraries of their own, whose
// loading and relocation cost more than the rest of the program's start; a
// run that reads none of these never loads them. Private to Platform/Media.

#include "Platform/Foundation/Error.h"
#include "Platform/Media/VideoTranscoder.h"
#include "Platform/Text/Image.h"

#include <QByteArray>
#include <QString>

#include <atomic>

namespace plat::media {

// What the module offers, as plain functions. Each has the contract of the
// public function it stands behind (VideoTranscoder.h, Pictures.h).
struct Codecs {
    Result<VideoFacts> (*read_video_facts)(const QString& path);
    // One run of VideoTranscoder::run; stops at its next step once `cancel`
    // is set.
    Result<VideoTranscoder::Summary> (*transcode)(const QString& source, const QString& output,
                                                  const VideoEncodeSettings& settings,
                                                  std::atomic<bool>* cancel,
                                                  const VideoTranscoder::FrameObserver& on_frame);
    Image (*video_thumbnail)(const QString& path, double seconds, int max_width, int max_height);
    // Null when the data is no HEIF picture libheif reads.
    Image (*decode_heif)(const QByteArray& data);
    // Null when the data is no PDF document with a first page.
    Image (*decode_pdf_first_page)(const QByteArray& data);
};

// The module's one entry point: its table, which lives until exit.
using CodecsEntry = const Codecs* (*)();
constexpr const char* kCodecsSymbol = "larkspan_media_codecs";
constexpr const char* kCodecsModuleName = "libPlatformMediaCodecs.so";

// Loads the module on first use, from the folder libPlatform was loaded
// from; its table, or why it could not be loaded. Any thread.
Result<const Codecs*> codecs();
// Whether the module was loaded in this process.
bool codecs_loaded();

// The error of a failed step, its description from the code; `detail`
// becomes the failure reason.
Error media_error(MediaError code, const QString& detail = {});

} // namespace plat::media
