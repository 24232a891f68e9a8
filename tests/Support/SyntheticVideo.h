/*
 * Encodes small clips from a ClipSpec and reads finished files back, so that a test can compare
 * what it asked for with what is there. make_clip opens the encoders, creates the streams, writes
 * the header, feeds generated pictures and sound in time order, flushes and writes the trailer;
 * that order is fixed, because each step uses what the one before it set up. probe reports what
 * the container declares, decoded_frames counts what really decodes, and moov_and_mdat_offsets
 * walks the raw bytes without FFmpeg. These readers share no state and take just a path.
 */
#pragma once

// Video files made at run time for the media tests and benchmarks, with
// FFmpeg's libraries: a moving picture (H.264) and a sine tone (AAC) in an
// MP4 or QuickTime file, optionally with a display rotation, without sound,
// or with sound alone. Link FFmpeg's libavformat, libavcodec and libavutil.

#include <QByteArray>
#include <QFile>
#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace media_test {

struct ClipSpec {
    int width = 320;
    int height = 240;
    int fps = 15;
    double seconds = 2;
    bool video = true;
    bool audio = true;
    int audio_rate = 48'000;
    // Clockwise degrees of the display matrix (av_display_rotation_set; a
    // phone's portrait recording is 90); 0 writes none.
    double rotation = 0;
    const char* format = "mp4"; // "mp4" or "mov"
    // The picture is noise that changes every frame: expensive to encode.
    bool noisy = false;
    std::int64_t video_bits_per_second = 0; // 0: x264's own quality-based rate
};

namespace detail {

// Moves every packet the encoder has ready into the file. EAGAIN (it wants more input) and EOF (it
// is flushed) both count as success, so the same loop serves after each frame and after the final
// flush.
inline bool write_all(AVFormatContext* out, AVCodecContext* enc, AVStream* st, AVPacket* pkt) {
    for (;;) {
        const int r = avcodec_receive_packet(enc, pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0)
            return false;
        // A packet without a duration gets one frame's length: at 15 fps, 1/15 s in a time base of
        // 1/15 is 1. No later packet could supply the length of the last frame.
        if (pkt->duration <= 0 && enc->codec_type == AVMEDIA_TYPE_VIDEO)
            pkt->duration = av_rescale_q(1, av_inv_q(enc->framerate), enc->time_base);
        // avformat_write_header may replace the time base a stream asked for, so timestamps are
        // converted here. If 1/15 became 1/15360, frame 1 would get timestamp 1024.
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        // The muxer takes over the packet's reference and leaves pkt blank, so the loop can use it
        // again without an unref.
        if (av_interleaved_write_frame(out, pkt) < 0)
            return false;
    }
}

} // namespace detail

// Writes the clip to `path`; false when any step fails.
inline bool make_clip(const QString& path, const ClipSpec& spec) {
    // The log level is global to the process and stays changed after the call.
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* out = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_alloc_output_context2(&out, nullptr, spec.format, name.constData()) < 0)
        return false;
    AVCodecContext* venc = nullptr;
    AVCodecContext* aenc = nullptr;
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool ok = false;
    // The loop runs once; a break in it is the way to the cleanup below, with ok still false.
    do {
        if (spec.video) {
            const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
            venc = avcodec_alloc_context3(codec);
            venc->width = spec.width;
            venc->height = spec.height;
            venc->pix_fmt = AV_PIX_FMT_YUV420P;
            venc->time_base = AVRational{1, spec.fps};
            venc->framerate = AVRational{spec.fps, 1};
            venc->gop_size = spec.fps * 2;
            if (spec.video_bits_per_second > 0)
                venc->bit_rate = spec.video_bits_per_second;
            // Formats with this flag keep the codec's parameter sets in the file header, not in
            // the packets. The encoder has to know before it is opened.
            if (out->oformat->flags & AVFMT_GLOBALHEADER)
                venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            av_opt_set(venc->priv_data, "preset", "ultrafast", 0);
            if (avcodec_open2(venc, codec, nullptr) < 0)
                break;
            // The stream is made after avcodec_open2, since the parameters copied from the encoder
            // include the extradata that opening produces.
            vst = avformat_new_stream(out, nullptr);
            avcodec_parameters_from_context(vst->codecpar, venc);
            vst->time_base = venc->time_base;
            if (spec.rotation != 0) {
                auto* matrix = reinterpret_cast<int32_t*>(
                    av_stream_new_side_data(vst, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
                av_display_rotation_set(matrix, spec.rotation);
            }
        }
        if (spec.audio) {
            const AVCodec* codec = avcodec_find_encoder_by_name("aac");
            aenc = avcodec_alloc_context3(codec);
            aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
            aenc->sample_rate = spec.audio_rate;
            av_channel_layout_default(&aenc->ch_layout, 2);
            aenc->bit_rate = 96'000;
            // With one tick per sample, a sound frame's pts is simply the index of its first
            // sample.
            aenc->time_base = AVRational{1, spec.audio_rate};
            if (out->oformat->flags & AVFMT_GLOBALHEADER)
                aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            if (avcodec_open2(aenc, codec, nullptr) < 0)
                break;
            ast = avformat_new_stream(out, nullptr);
            avcodec_parameters_from_context(ast->codecpar, aenc);
            ast->time_base = aenc->time_base;
        }
        if (avio_open(&out->pb, name.constData(), AVIO_FLAG_WRITE) < 0)
            break;
        if (avformat_write_header(out, nullptr) < 0)
            break;

        // The default spec gives 30 frames (2 * 15) and 96,000 samples (2 * 48,000). A stream that
        // is switched off gets a count of 0 and so never has a turn in the loop.
        const int frames = spec.video ? int(std::lround(spec.seconds * spec.fps)) : 0;
        const std::int64_t samples = spec.audio ? std::int64_t(spec.seconds * spec.audio_rate) : 0;
        int next_frame = 0;
        std::int64_t next_sample = 0;
        // The fixed seed makes noisy clips repeatable; the state carries on from frame to frame,
        // so the pictures differ.
        std::uint32_t noise = 12345;
        // A row starts at an offset of at most 255 and copies width bytes, so width + 256 entries
        // keep each copy inside the ramp.
        std::vector<std::uint8_t> ramp(size_t(spec.width) + 256);
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = std::uint8_t(i);
        bool failed = false;
        while (!failed && (next_frame < frames || next_sample < samples)) {
            // The stream that is behind in time goes next, and a finished one counts as infinitely
            // late. By default frame 0 comes first, then four sound blocks (0, 0.021, 0.043 and
            // 0.064 s), then frame 1 at 0.067 s.
            const double vt = next_frame < frames ? double(next_frame) / spec.fps : 1e300;
            const double at = next_sample < samples ? double(next_sample) / spec.audio_rate : 1e300;
            if (vt <= at) {
                // The encoder may still hold the previous picture, so each frame gets a new
                // buffer. The unref also resets the fields, which is why they are set again each
                // time.
                av_frame_unref(frame);
                frame->format = AV_PIX_FMT_YUV420P;
                frame->width = spec.width;
                frame->height = spec.height;
                if (av_frame_get_buffer(frame, 0) < 0) {
                    failed = true;
                    break;
                }
                // A diagonal ramp moving with time, each row copied from
                // one run of 0..255 repeated; or noise.
                for (int y = 0; y < spec.height; ++y) {
                    // Rows are linesize bytes apart, which can be more than the width because of
                    // padding.
                    std::uint8_t* row = frame->data[0] + y * frame->linesize[0];
                    if (spec.noisy) {
                        for (int x = 0; x < spec.width; ++x) {
                            noise = noise * 1664525u + 1013904223u;
                            // The top byte is taken because the low bits of such a generator
                            // repeat in short cycles; the lowest one merely alternates.
                            row[x] = std::uint8_t(noise >> 24);
                        }
                    } else {
                        // Row 10 of frame 3 starts at 10 + 3 * 4 = 22. The pattern shifts by 4 a
                        // frame and repeats after 64 frames.
                        std::memcpy(row, ramp.data() + ((y + next_frame * 4) & 255), size_t(spec.width));
                    }
                }
                // In 4:2:0 the two colour planes have half the width and half the height of the
                // picture.
                for (int y = 0; y < spec.height / 2; ++y) {
                    std::memset(frame->data[1] + y * frame->linesize[1], (128 + y + next_frame * 2) & 255,
                                size_t(spec.width / 2));
                    std::memcpy(frame->data[2] + y * frame->linesize[2],
                                ramp.data() + ((64 + next_frame * 3) & 255), size_t(spec.width / 2));
                }
                frame->pts = next_frame++;
                // Draining after each frame keeps room in the encoder, so a refused frame can be
                // treated as a real failure.
                failed = avcodec_send_frame(venc, frame) < 0 || !detail::write_all(out, venc, vst, pkt);
            } else {
                av_frame_unref(frame);
                // The last block may be shorter: 96,000 samples in blocks of 1,024 make 93 full
                // ones and one of 768.
                const int n = int(std::min<std::int64_t>(aenc->frame_size, samples - next_sample));
                frame->format = AV_SAMPLE_FMT_FLTP;
                frame->sample_rate = spec.audio_rate;
                frame->nb_samples = n;
                av_channel_layout_copy(&frame->ch_layout, &aenc->ch_layout);
                if (av_frame_get_buffer(frame, 0) < 0) {
                    failed = true;
                    break;
                }
                // The format is planar, with one buffer per channel, and both get the same tone.
                // The phase comes from the sample's index in the whole clip, so the wave has no
                // jump between blocks; next_sample must therefore advance only afterwards.
                for (int c = 0; c < 2; ++c) {
                    auto* samples_out = reinterpret_cast<float*>(frame->data[c]);
                    for (int i = 0; i < n; ++i)
                        samples_out[i] =
                            0.3f *
                            float(std::sin(2 * M_PI * 440.0 * double(next_sample + i) / spec.audio_rate));
                }
                frame->pts = next_sample;
                next_sample += n;
                failed = avcodec_send_frame(aenc, frame) < 0 || !detail::write_all(out, aenc, ast, pkt);
            }
        }
        // A break inside the while loop leaves only that loop, so the failure is passed on here.
        if (failed)
            break;
        // A null frame tells the encoder that the input has ended, and it then gives up the
        // packets it held back. Both encoders must be emptied before the trailer.
        if (venc && (avcodec_send_frame(venc, nullptr) < 0 || !detail::write_all(out, venc, vst, pkt)))
            break;
        if (aenc && (avcodec_send_frame(aenc, nullptr) < 0 || !detail::write_all(out, aenc, ast, pkt)))
            break;
        // The trailer writes the index of an MP4 or QuickTime file, so the clip counts as made
        // only once this succeeds.
        ok = av_write_trailer(out) >= 0;
    } while (false);
    // The free functions accept null pointers, so this cleanup fits each break above. The file is
    // closed before the context that holds its handle is freed.
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

// What FFmpeg's own reader finds in a file.
struct Probe {
    // Set only when the stream information could be read too, not merely the file opened.
    bool opened = false;
    double duration = 0;
    int width = 0, height = 0;
    QString video_codec;
    int video_profile = 0;
    double rotation = 0; // av_display_rotation_get of the video stream's matrix; 0 without one
    bool has_matrix = false;
    bool audio = false;
    QString audio_codec;
    int audio_rate = 0;
    int audio_channels = 0;
    // The count the container states, 0 when it states none; decoded_frames does the actual
    // counting.
    std::int64_t video_frames = 0;
};

inline Probe probe(const QString& path) {
    Probe p;
    AVFormatContext* in = nullptr;
    // On failure avformat_open_input frees the context itself, so there is nothing to close.
    if (avformat_open_input(&in, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return p;
    if (avformat_find_stream_info(in, nullptr) >= 0) {
        p.opened = true;
        // An unknown duration is a negative marker value and is reported as 0.
        p.duration = in->duration > 0 ? double(in->duration) / AV_TIME_BASE : 0;
        for (unsigned i = 0; i < in->nb_streams; ++i) {
            const AVStream* st = in->streams[i];
            const AVCodecParameters* par = st->codecpar;
            // Only the first stream of each kind is reported; a filled codec name marks the video
            // as found.
            if (par->codec_type == AVMEDIA_TYPE_VIDEO && p.video_codec.isEmpty()) {
                p.video_codec = QString::fromLatin1(avcodec_get_name(par->codec_id));
                p.video_profile = par->profile;
                p.width = par->width;
                p.height = par->height;
                p.video_frames = st->nb_frames;
                size_t size = 0;
                if (const uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
                    m && size >= 36) {
                    int32_t matrix[9];
                    std::memcpy(matrix, m, sizeof matrix);
                    p.has_matrix = true;
                    // av_display_rotation_get counts counterclockwise while
                    // av_display_rotation_set counts clockwise, so a matrix set with 90 reads as
                    // -90.
                    p.rotation = av_display_rotation_get(matrix);
                }
            } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && !p.audio) {
                p.audio = true;
                p.audio_codec = QString::fromLatin1(avcodec_get_name(par->codec_id));
                p.audio_rate = par->sample_rate;
                p.audio_channels = par->ch_layout.nb_channels;
            }
        }
    }
    avformat_close_input(&in);
    return p;
}

// How many frames of the first video track a player shows: every frame the
// decoder gives, after the demuxer has applied the track's edits.
inline int decoded_frames(const QString& path) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return -1;
    // Stays -1 unless the decoder opens; 0 means that it opened but gave no frame.
    int count = -1;
    const int index = avformat_find_stream_info(in, nullptr) >= 0
                          ? av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
    const AVCodec* codec =
        index >= 0 ? avcodec_find_decoder(in->streams[index]->codecpar->codec_id) : nullptr;
    AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (dec && avcodec_parameters_to_context(dec, in->streams[index]->codecpar) >= 0) {
        dec->pkt_timebase = in->streams[index]->time_base;
        if (avcodec_open2(dec, codec, nullptr) >= 0) {
            count = 0;
            AVPacket* pkt = av_packet_alloc();
            AVFrame* frame = av_frame_alloc();
            // One packet may yield no frame or several, so frames are taken until the decoder has
            // none ready.
            const auto drain = [&] {
                while (avcodec_receive_frame(dec, frame) >= 0)
                    ++count;
            };
            while (av_read_frame(in, pkt) >= 0) {
                if (pkt->stream_index == index && avcodec_send_packet(dec, pkt) >= 0)
                    drain();
                av_packet_unref(pkt);
            }
            // The null packet makes the decoder release frames it still holds for reordering;
            // without it the count could come out short.
            avcodec_send_packet(dec, nullptr);
            drain();
            av_frame_free(&frame);
            av_packet_free(&pkt);
        }
    }
    avcodec_free_context(&dec);
    avformat_close_input(&in);
    return count;
}

// Offsets of the top-level boxes "moov" and "mdat" of an MP4 file (-1 when
// missing): a file ready for streaming has its index first.
inline std::pair<qint64, qint64> moov_and_mdat_offsets(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {-1, -1};
    qint64 moov = -1, mdat = -1, at = 0;
    while (at + 8 <= file.size()) {
        file.seek(at);
        // Sixteen bytes cover the usual header (4 of size, 4 of type) and the 64-bit size that may
        // follow. A small box at the end of the file may give fewer.
        const QByteArray head = file.read(16);
        if (head.size() < 8)
            break;
        // Sizes are big-endian. The cast to quint8 stops a byte of 0x80 or more from being
        // sign-extended where char is signed.
        quint64 size = (quint64(quint8(head[0])) << 24) | (quint64(quint8(head[1])) << 16) |
                       (quint64(quint8(head[2])) << 8) | quint64(quint8(head[3]));
        const QByteArray type = head.mid(4, 4);
        // A size of 1 means that the real size is in the eight bytes after the type.
        if (size == 1 && head.size() >= 16) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | quint8(head[i]);
        }
        if (type == "moov" && moov < 0)
            moov = at;
        if (type == "mdat" && mdat < 0)
            mdat = at;
        // A size of 0 means that the box runs to the end of the file; other values below 8 are
        // invalid. Stopping here prevents an endless loop, and as the check follows the type
        // tests, such a last mdat is still recorded.
        if (size < 8)
            break;
        // The size includes the header, so a 32-byte box at 0 puts the next one at 32.
        at += qint64(size);
    }
    return {moov, mdat};
}

} // namespace media_test
