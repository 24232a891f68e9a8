// The entry point of the media module (libPlatformMediaCodecs.so): its table
// of functions, for libPlatform to call once it has loaded the module.
#include "Platform/Media/internal/CodecFunctions.h"
#include "Platform/Media/internal/Codecs.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT const plat::media::Codecs* larkspan_media_codecs() {
    static const plat::media::Codecs table{
        .read_video_facts = &plat::media::ffmpeg_read_video_facts,
        .transcode = &plat::media::ffmpeg_transcode,
        .video_thumbnail = &plat::media::ffmpeg_video_thumbnail,
        .decode_heif = &plat::media::heif_decode,
        .decode_pdf_first_page = &plat::media::pdf_decode_first_page,
    };
    return &table;
}
