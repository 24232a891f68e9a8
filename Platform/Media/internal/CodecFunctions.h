#pragma once

// The functions of the media module (libPlatformMediaCodecs.so) that its
// table (Codecs.h) hands out; compiled into the module alone.

#include "Platform/Foundation/Error.h"
#include "Platform/Media/VideoTranscoder.h"
#include "Platform/Text/Image.h"

#include <QByteArray>
#include <QString>

#include <atomic>

namespace plat::media {

// FFmpeg (VideoCodecs.cpp).
Result<VideoFacts> ffmpeg_read_video_facts(const QString& path);
Result<VideoTranscoder::Summary> ffmpeg_transcode(const QString& source, const QString& output,
                                                  const VideoEncodeSettings& settings,
                                                  std::atomic<bool>* cancel,
                                                  const VideoTranscoder::FrameObserver& on_frame);
Image ffmpeg_video_thumbnail(const QString& path, double seconds, int max_width, int max_height);

// libheif and Qt PDF (PictureCodecs.cpp).
Image heif_decode(const QByteArray& data);
Image pdf_decode_first_page(const QByteArray& data);

} // namespace plat::media
