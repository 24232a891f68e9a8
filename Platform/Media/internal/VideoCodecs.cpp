// The video half of the media module: FFmpeg behind read_video_facts,
// VideoTranscoder and video_thumbnail (VideoTranscoder.h).
#include "Platform/Media/internal/CodecFunctions.h"

#include "Platform/Media/internal/Codecs.h"

#include <QFile>
#include <QImage>
#include <QTransform>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace plat::media {

namespace {

// The demuxers a source may be read with: containers of recordings and
// clips. Playlist and list formats (which open further files or addresses)
// stay out, and only plain files are read.
constexpr const char* AllowedDemuxers =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,flv,ogg,asf,h264,hevc";

QString av_text(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

// The "file:" prefix makes FFmpeg take the rest as a path, so a name with a colon in it is not
// read as a protocol.
QByteArray file_url(const QString& path) {
    return "file:" + QFile::encodeName(path);
}

// FFmpeg's own messages go to the standard error; only its errors are
// worth that.
void quiet_libraries() {
    // The log level is one setting for the whole process, so it is set once even when several
    // threads open files.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// FFmpeg polls this during blocking reads and writes, and a non-zero answer makes them give up.
// The flag is dereferenced unchecked, so callers with nothing to cancel pass a flag that stays
// false.
int interrupt_requested(void* opaque) {
    return static_cast<std::atomic<bool>*>(opaque)->load() ? 1 : 0;
}

struct FormatInput {
    AVFormatContext* fmt = nullptr;
    ~FormatInput() { avformat_close_input(&fmt); }
};
// The file behind pb is opened separately from the context, so it is closed separately, and first.
// avio_closep() nulls pb and accepts null, so this also works after go() has closed the file
// itself.
struct FormatOutput {
    AVFormatContext* fmt = nullptr;
    ~FormatOutput() {
        if (fmt) {
            avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }
};
struct Codec {
    AVCodecContext* ctx = nullptr;
    ~Codec() { avcodec_free_context(&ctx); }
};
struct Frame {
    AVFrame* f = av_frame_alloc();
    ~Frame() { av_frame_free(&f); }
};
struct Packet {
    AVPacket* p = av_packet_alloc();
    ~Packet() { av_packet_free(&p); }
};
struct Scaler {
    SwsContext* ctx = nullptr;
    ~Scaler() { sws_freeContext(ctx); }
};
struct Resampler {
    SwrContext* ctx = nullptr;
    ~Resampler() { swr_free(&ctx); }
};
struct Fifo {
    AVAudioFifo* fifo = nullptr;
    ~Fifo() {
        if (fifo)
            av_audio_fifo_free(fifo);
    }
};

// Opens `path` with the allowed demuxers, stopping when `cancel` is set.
int open_input(const QString& path, std::atomic<bool>* cancel, FormatInput& in) {
    quiet_libraries();
    // Allocated by hand so that the interrupt callback is in place before avformat_open_input()
    // does its first read.
    in.fmt = avformat_alloc_context();
    if (!in.fmt)
        return AVERROR(ENOMEM);
    in.fmt->interrupt_callback.callback = &interrupt_requested;
    in.fmt->interrupt_callback.opaque = cancel;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", AllowedDemuxers, 0);
    int r = avformat_open_input(&in.fmt, file_url(path).constData(), nullptr, &options);
    // The open call leaves the options it did not use in the dictionary, which the caller has to
    // free on success and on failure.
    av_dict_free(&options);
    if (r < 0)
        return r; // avformat_open_input freed the context
    // Reads some packets ahead to fill in stream details the header lacks; they are kept and
    // handed out again by av_read_frame().
    return avformat_find_stream_info(in.fmt, nullptr);
}

// Cover art is listed as a video stream too, so attached pictures are skipped; otherwise a song
// with a cover would count as a video. Answers -1 when there is no such stream.
int first_stream(const AVFormatContext* fmt, AVMediaType type) {
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_type == type && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return int(i);
    }
    return -1;
}

VideoTransform transform_of(const AVStream* st) {
    VideoTransform t;
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The matrix is nine 32-bit numbers, and a shorter block is ignored, leaving the default
    // transform. The four used here are 16.16 fixed point, so 65536 stands for 1.0: m[0], m[1],
    // m[3], m[4] of 0, 65536, -65536, 0 give a = 0, b = 1, c = -1, d = 0, a quarter turn. The
    // translation is not read.
    if (data && size >= 9 * sizeof(int32_t)) {
        int32_t m[9];
        std::memcpy(m, data, sizeof m);
        t.a = m[0] / 65536.0;
        t.b = m[1] / 65536.0;
        t.c = m[3] / 65536.0;
        t.d = m[4] / 65536.0;
    }
    return t;
}

// The container's duration counts in microseconds, so 12500000 gives 12.5 seconds. Failing that,
// the track's own duration is used in its time base, and 0 means that neither is known.
double duration_of(const AVFormatContext* fmt, const AVStream* video) {
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
        return double(fmt->duration) / AV_TIME_BASE;
    if (video->duration != AV_NOPTS_VALUE && video->duration > 0)
        return double(video->duration) * av_q2d(video->time_base);
    return 0;
}

// The presentation start of the file, in seconds: the first sample of any
// track, which every output timestamp is counted from.
double start_of(const AVFormatContext* fmt) {
    return fmt->start_time != AV_NOPTS_VALUE ? double(fmt->start_time) / AV_TIME_BASE : 0.0;
}

int open_decoder(const AVStream* st, Codec& codec) {
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder)
        return AVERROR_DECODER_NOT_FOUND;
    codec.ctx = avcodec_alloc_context3(decoder);
    if (!codec.ctx)
        return AVERROR(ENOMEM);
    int r = avcodec_parameters_to_context(codec.ctx, st->codecpar);
    if (r < 0)
        return r;
    // Tells the decoder the unit of the packet timestamps, which it needs to work out the times of
    // its frames.
    codec.ctx->pkt_timebase = st->time_base;
    // Zero lets FFmpeg choose the number of threads. The decoder may then hold back several
    // frames, which is one reason callers must flush it at the end.
    codec.ctx->thread_count = 0;
    return avcodec_open2(codec.ctx, decoder, nullptr);
}

// The encoding state of one run; every step answers 0 or a negative FFmpeg
// code, and the run stops at the first failure.
class Run {
public:
    // The settings are copied, but the flag and the observer are only referred to and must outlive
    // the Run. An object serves one call of go(), since the contexts and counters are not reset.
    Run(const VideoEncodeSettings& settings, std::atomic<bool>* cancel,
        const VideoTranscoder::FrameObserver& on_frame)
        : m_settings(settings), m_cancel(cancel), m_on_frame(on_frame) {}

    Result<VideoTranscoder::Summary> go(const QString& source, const QString& output);

private:
    // A step interrupted by cancel() fails in its own way; the run reports
    // the cancel.
    Result<VideoTranscoder::Summary> fail(MediaError code, int av = 0) {
        if (cancelled())
            code = MediaError::Cancelled;
        // A code of 0 means FFmpeg gave no reason, and the error then carries no text.
        return media_error(code, av ? av_text(av) : QString());
    }
    bool cancelled() const { return m_cancel->load(); }
    int set_up_audio();
    int write_packets(AVCodecContext* enc, AVStream* st);
    int encode_video(const AVFrame* decoded);
    int encode_audio_from_fifo(bool flush);
    int push_audio(const AVFrame* decoded);
    int drain_video_decoder();
    int drain_audio_decoder();

    VideoEncodeSettings m_settings;
    std::atomic<bool>* m_cancel;
    const VideoTranscoder::FrameObserver& m_on_frame;

    FormatInput m_in;
    FormatOutput m_out;
    int m_video_index = -1;
    int m_audio_index = -1;
    Codec m_video_dec, m_video_enc, m_audio_dec, m_audio_enc;
    AVStream* m_video_out = nullptr;
    AVStream* m_audio_out = nullptr;
    Scaler m_scaler;
    Resampler m_resampler;
    Fifo m_fifo;
    // Both decoders deliver into m_decoded, so each drain loop releases the frame before asking
    // for another.
    Frame m_decoded, m_scaled, m_audio_frame;
    // Holds packets read from the source and also packets coming out of the encoders. The pump
    // must therefore release a source packet before it drains a decoder, because that leads to
    // write_packets(), which reuses this one.
    Packet m_packet;
    double m_start = 0;
    // In ticks of the source video's time base; AV_NOPTS_VALUE until the first frame is accepted.
    std::int64_t m_last_video_pts = AV_NOPTS_VALUE;
    std::int64_t m_audio_pts = AV_NOPTS_VALUE; // next audio sample, in 1/sample_rate
    std::int64_t m_frames = 0;
    // Set when the muxer refuses a packet, so that go() can tell a write error from damaged input
    // even if both give the same FFmpeg code.
    bool m_write_failed = false;
};

// Writes out what the encoder has ready. EAGAIN (it wants more frames) and EOF (it has been
// flushed) are both normal ends and answer 0, so the same loop serves while running and at the
// final flush.
int Run::write_packets(AVCodecContext* enc, AVStream* st) {
    for (;;) {
        int r = avcodec_receive_packet(enc, m_packet.p);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r < 0)
            return r;
        // A frame without a duration would end the track's edit at its own
        // start, and players would drop the last frame.
        if (m_packet.p->duration <= 0 && enc->codec_type == AVMEDIA_TYPE_VIDEO && enc->framerate.num > 0)
            m_packet.p->duration = av_rescale_q(1, av_inv_q(enc->framerate), enc->time_base);
        // avformat_write_header() may have changed the stream's time base, so the encoder's ticks
        // are converted here. Tick 20 at 1/600 becomes 3000 at 1/90000, both a thirtieth of a
        // second.
        av_packet_rescale_ts(m_packet.p, enc->time_base, st->time_base);
        m_packet.p->stream_index = st->index;
        // The muxer takes over the packet's data and may hold it back to put sound and picture in
        // decoding order.
        r = av_interleaved_write_frame(m_out.fmt, m_packet.p);
        av_packet_unref(m_packet.p);
        if (r < 0) {
            m_write_failed = true;
            return r;
        }
    }
}

int Run::encode_video(const AVFrame* decoded) {
    const AVStream* in = m_in.fmt->streams[m_video_index];
    std::int64_t ts = decoded->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE)
        ts = decoded->pts;
    // Moves the timestamps so that the output begins at zero. With a start of 1.4 seconds and a
    // time base of 1/90000, start is 126000, and a frame at 129000 gets pts 3000. A frame without
    // a timestamp is put one tick after the last one, or at 0 if it is the first.
    const std::int64_t start = std::llround(m_start / av_q2d(in->time_base));
    std::int64_t pts =
        ts == AV_NOPTS_VALUE ? (m_last_video_pts == AV_NOPTS_VALUE ? 0 : m_last_video_pts + 1) : ts - start;
    // Frames before the start, or that do not move time on, are not shown.
    if (pts < 0 || (m_last_video_pts != AV_NOPTS_VALUE && pts <= m_last_video_pts))
        return 0;
    // Keeps the timestamps strictly rising, as the encoder needs: after 100, a frame at 90 or 100
    // has been dropped above and one at 101 goes on.
    m_last_video_pts = pts;

    // The scaler is kept while the decoded size and pixel format stay the same, and built anew if
    // they change in mid-stream. The picture is stretched to the size in the settings, so their
    // proportions decide its shape.
    m_scaler.ctx = sws_getCachedContext(m_scaler.ctx, decoded->width, decoded->height,
                                        AVPixelFormat(decoded->format), m_settings.width, m_settings.height,
                                        AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_scaler.ctx)
        return AVERROR(EINVAL);
    // The encoder may still hold a reference to the last picture's buffer. This gives the frame a
    // buffer of its own in that case, so that scaling does not overwrite a picture waiting to be
    // encoded.
    int r = av_frame_make_writable(m_scaled.f);
    if (r < 0)
        return r;
    r = sws_scale(m_scaler.ctx, decoded->data, decoded->linesize, 0, decoded->height, m_scaled.f->data,
                  m_scaled.f->linesize);
    if (r < 0)
        return r;
    // No conversion is needed, as go() gives the encoder the time base of the source track.
    m_scaled.f->pts = pts;
    r = avcodec_send_frame(m_video_enc.ctx, m_scaled.f);
    if (r < 0)
        return r;
    ++m_frames;
    // The observer is told the time in seconds from the start of the output: pts 3000 at 1/90000
    // is about 0.033. It runs on the thread of the transcode and holds it up while it works.
    if (m_on_frame)
        m_on_frame(double(pts) * av_q2d(in->time_base));
    return write_packets(m_video_enc.ctx, m_video_out);
}

// Cuts the queued samples into frames of the encoder's size, since a decoded frame rarely has that
// size. With 2500 samples and a frame size of 1024, two frames go out and 452 samples wait for
// more input. Only a flush sends them as a short frame, which the encoder accepts just as its last
// one.
int Run::encode_audio_from_fifo(bool flush) {
    const int frame_size = m_audio_enc.ctx->frame_size > 0 ? m_audio_enc.ctx->frame_size : 1024;
    while (av_audio_fifo_size(m_fifo.fifo) >= frame_size || (flush && av_audio_fifo_size(m_fifo.fifo) > 0)) {
        const int n = std::min(frame_size, av_audio_fifo_size(m_fifo.fifo));
        AVFrame* f = m_audio_frame.f;
        // Drops the previous buffer and resets the fields, so format, rate, layout and sample
        // count must all be set again before a new buffer is requested.
        av_frame_unref(f);
        f->nb_samples = n;
        f->format = m_audio_enc.ctx->sample_fmt;
        f->sample_rate = m_audio_enc.ctx->sample_rate;
        int r = av_channel_layout_copy(&f->ch_layout, &m_audio_enc.ctx->ch_layout);
        if (r < 0)
            return r;
        r = av_frame_get_buffer(f, 0);
        if (r < 0)
            return r;
        if (av_audio_fifo_read(m_fifo.fifo, reinterpret_cast<void**>(f->data), n) != n)
            return AVERROR(EIO);
        // Past the first frame, sound is timed by counting samples: a frame at 2048 with 1024
        // samples is followed by one at 3072.
        f->pts = m_audio_pts;
        m_audio_pts += n;
        r = avcodec_send_frame(m_audio_enc.ctx, f);
        if (r < 0)
            return r;
        r = write_packets(m_audio_enc.ctx, m_audio_out);
        if (r < 0)
            return r;
    }
    return 0;
}

int Run::push_audio(const AVFrame* decoded) {
    if (m_audio_pts == AV_NOPTS_VALUE) {
        const AVStream* in = m_in.fmt->streams[m_audio_index];
        std::int64_t ts = decoded->best_effort_timestamp;
        const double at = ts == AV_NOPTS_VALUE ? m_start : double(ts) * av_q2d(in->time_base);
        // Places the first sample relative to the start of the file. Sound that begins 0.5 seconds
        // after it, at 44100 samples a second, starts at 22050; sound from before the start is
        // moved to 0.
        m_audio_pts = std::max<std::int64_t>(0, std::llround((at - m_start) * m_settings.audio_sample_rate));
    }
    // An upper bound that includes samples the resampler still holds from earlier calls, so it can
    // exceed the decoded count. The buffer is sized by it, but only the n samples really converted
    // go into the queue.
    const int room = swr_get_out_samples(m_resampler.ctx, decoded ? decoded->nb_samples : 0);
    if (room < 0)
        return room;
    if (room == 0)
        return 0;
    Frame converted;
    converted.f->format = m_audio_enc.ctx->sample_fmt;
    converted.f->sample_rate = m_audio_enc.ctx->sample_rate;
    converted.f->nb_samples = room;
    int r = av_channel_layout_copy(&converted.f->ch_layout, &m_audio_enc.ctx->ch_layout);
    if (r < 0)
        return r;
    r = av_frame_get_buffer(converted.f, 0);
    if (r < 0)
        return r;
    // Null input makes the resampler give out the samples it has kept back.
    const int n = swr_convert(m_resampler.ctx, converted.f->data, room,
                              decoded ? const_cast<const uint8_t**>(decoded->extended_data) : nullptr,
                              decoded ? decoded->nb_samples : 0);
    if (n < 0)
        return n;
    // The queue grows by itself when it is full, so a short write means that memory ran out.
    if (n > 0 && av_audio_fifo_write(m_fifo.fifo, reinterpret_cast<void**>(converted.f->data), n) < n)
        return AVERROR(ENOMEM);
    return encode_audio_from_fifo(false);
}

int Run::drain_video_decoder() {
    for (;;) {
        int r = avcodec_receive_frame(m_video_dec.ctx, m_decoded.f);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r < 0)
            return r;
        // A decoder can hand out a damaged picture as if it had succeeded. Such a frame ends the
        // run with AVERROR_INVALIDDATA, which go() reports as a failed read.
        if (m_decoded.f->decode_error_flags || (m_decoded.f->flags & AV_FRAME_FLAG_CORRUPT)) {
            av_frame_unref(m_decoded.f);
            return AVERROR_INVALIDDATA;
        }
        r = encode_video(m_decoded.f);
        av_frame_unref(m_decoded.f);
        if (r < 0)
            return r;
    }
}

int Run::drain_audio_decoder() {
    for (;;) {
        int r = avcodec_receive_frame(m_audio_dec.ctx, m_decoded.f);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r < 0)
            return r;
        // The samples are copied on into the resampler or the queue during this call, so the frame
        // can be released right after it.
        r = push_audio(m_decoded.f);
        av_frame_unref(m_decoded.f);
        if (r < 0)
            return r;
    }
}

// Builds the path from sound decoder through resampler and queue to the AAC encoder. A negative
// answer need not end the run: go() carries on without sound as long as no output stream has been
// added.
int Run::set_up_audio() {
    const AVStream* in = m_in.fmt->streams[m_audio_index];
    int r = open_decoder(in, m_audio_dec);
    if (r < 0)
        return r;
    const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
    if (!encoder)
        return AVERROR_ENCODER_NOT_FOUND;
    m_audio_enc.ctx = avcodec_alloc_context3(encoder);
    if (!m_audio_enc.ctx)
        return AVERROR(ENOMEM);
    AVCodecContext* enc = m_audio_enc.ctx;
    // FFmpeg's own AAC encoder takes planar float samples only, so the resampler below has to
    // convert to that.
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = m_settings.audio_sample_rate;
    av_channel_layout_default(&enc->ch_layout, m_settings.audio_channels);
    enc->bit_rate = m_settings.audio_bits_per_second;
    // One tick is one sample, which lets m_audio_pts serve as the timestamp unchanged.
    enc->time_base = AVRational{1, m_settings.audio_sample_rate};
    // Containers such as MP4 keep the codec's setup data in the file header. The flag has to be
    // set before the encoder is opened.
    if (m_out.fmt->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = avcodec_open2(enc, encoder, nullptr);
    if (r < 0)
        return r;

    AVChannelLayout in_layout{};
    // Some sources give only a number of channels. The usual layout for that number is assumed,
    // stereo for 2, as the resampler needs a known layout to mix from.
    if (m_audio_dec.ctx->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in_layout, std::max(1, m_audio_dec.ctx->ch_layout.nb_channels));
    else if ((r = av_channel_layout_copy(&in_layout, &m_audio_dec.ctx->ch_layout)) < 0)
        return r;
    r = swr_alloc_set_opts2(&m_resampler.ctx, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &in_layout,
                            m_audio_dec.ctx->sample_fmt, m_audio_dec.ctx->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    if (r < 0)
        return r;
    if ((r = swr_init(m_resampler.ctx)) < 0)
        return r;
    m_fifo.fifo = av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 4096);
    if (!m_fifo.fifo)
        return AVERROR(ENOMEM);
    // Added last, because a stream cannot be removed again: a failure in an earlier step still
    // allows an output without sound.
    m_audio_out = avformat_new_stream(m_out.fmt, nullptr);
    if (!m_audio_out)
        return AVERROR(ENOMEM);
    m_audio_out->time_base = enc->time_base;
    return avcodec_parameters_from_context(m_audio_out->codecpar, enc);
}

// Runs the whole transcode on the calling thread: open the source, create the output, set up video
// and sound, write the header, pump packets, flush, write the trailer. The header needs all
// streams and their opened encoders, and the trailer needs all packets, so the steps can't trade
// places. A return at any step leaves the clean-up to the members' destructors.
Result<VideoTranscoder::Summary> Run::go(const QString& source, const QString& output) {
    if (cancelled())
        return fail(MediaError::Cancelled);
    int r = open_input(source, m_cancel, m_in);
    if (r < 0)
        return fail(MediaError::CannotOpen, r);
    m_video_index = first_stream(m_in.fmt, AVMEDIA_TYPE_VIDEO);
    if (m_video_index < 0)
        return fail(MediaError::NoVideoTrack);
    // An audio bit rate below 1 asks for no sound, and is treated like a source that has none.
    m_audio_index = m_settings.audio_bits_per_second >= 1 ? first_stream(m_in.fmt, AVMEDIA_TYPE_AUDIO) : -1;
    m_start = start_of(m_in.fmt);
    // YUV 4:2:0 stores colour at half the width and height, so both must be even; 1279 by 720 is
    // refused. The check comes before the output file is created.
    if (m_settings.width < 16 || m_settings.height < 16 || m_settings.width % 2 || m_settings.height % 2)
        return fail(MediaError::EncoderRefused);

    // The output container.
    const QByteArray out_url = file_url(output);
    // The format is named outright, so the extension of the output path has no say in it.
    if (avformat_alloc_output_context2(&m_out.fmt, nullptr, "mp4", out_url.constData()) < 0 || !m_out.fmt)
        return fail(MediaError::CannotCreate);
    m_out.fmt->interrupt_callback.callback = &interrupt_requested;
    m_out.fmt->interrupt_callback.opaque = m_cancel;
    {
        // A new file is private to this user; an existing one keeps its mode.
        const int fd = ::open(QFile::encodeName(output).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return fail(MediaError::CannotCreate, AVERROR(errno));
        ::close(fd);
    }
    // The file exists by now, so opening it again leaves its mode as it is.
    r = avio_open2(&m_out.fmt->pb, out_url.constData(), AVIO_FLAG_WRITE, &m_out.fmt->interrupt_callback,
                   nullptr);
    if (r < 0)
        return fail(MediaError::CannotCreate, r);

    // Video: decoder, then H.264 encoder.
    const AVStream* video_in = m_in.fmt->streams[m_video_index];
    r = open_decoder(video_in, m_video_dec);
    if (r < 0)
        return fail(MediaError::DecoderRefused, r);
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder)
        return fail(MediaError::EncoderRefused);
    m_video_enc.ctx = avcodec_alloc_context3(encoder);
    if (!m_video_enc.ctx)
        return fail(MediaError::EncoderRefused);
    AVCodecContext* enc = m_video_enc.ctx;
    enc->width = m_settings.width;
    enc->height = m_settings.height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->sample_aspect_ratio = AVRational{1, 1};
    // The rate guides the encoder's bit rate control and supplies missing packet durations. It
    // does not time the frames, which keep their source timestamps, so a variable frame rate
    // survives. 30 is used when no rate is known.
    AVRational rate = av_guess_frame_rate(m_in.fmt, const_cast<AVStream*>(video_in), nullptr);
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{30, 1};
    enc->framerate = rate;
    enc->time_base = video_in->time_base;
    enc->bit_rate = m_settings.video_bits_per_second;
    enc->gop_size = m_settings.max_key_frame_interval;
    enc->thread_count = 0;
    if (m_out.fmt->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Preset and profile are options of the encoder itself and have to be set before it is opened.
    av_opt_set(enc->priv_data, "preset", m_settings.preset.toLatin1().constData(), 0);
    av_opt_set(enc->priv_data, "profile", "high", 0);
    r = avcodec_open2(enc, encoder, nullptr);
    if (r < 0)
        return fail(MediaError::EncoderRefused, r);
    m_video_out = avformat_new_stream(m_out.fmt, nullptr);
    if (!m_video_out || avcodec_parameters_from_context(m_video_out->codecpar, enc) < 0)
        return fail(MediaError::EncoderRefused);
    m_video_out->time_base = enc->time_base;
    {
        size_t size = 0;
        // The pixels are encoded unturned and the display matrix is passed on for the player to
        // apply. The width and height in the settings are therefore those of the picture before it
        // is turned.
        const uint8_t* matrix = av_stream_get_side_data(video_in, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (matrix && size >= 9 * sizeof(int32_t)) {
            uint8_t* copy = av_stream_new_side_data(m_video_out, AV_PKT_DATA_DISPLAYMATRIX, size);
            if (!copy)
                return fail(MediaError::EncoderRefused, AVERROR(ENOMEM));
            std::memcpy(copy, matrix, size);
        }
    }
    // av_frame_get_buffer() works out the size of the planes from these three fields. The frame is
    // then reused for every picture that encode_video() scales.
    m_scaled.f->format = AV_PIX_FMT_YUV420P;
    m_scaled.f->width = m_settings.width;
    m_scaled.f->height = m_settings.height;
    if (av_frame_get_buffer(m_scaled.f, 0) < 0)
        return fail(MediaError::EncoderRefused, AVERROR(ENOMEM));

    // Sound: a path that cannot be set up leaves the output without it.
    bool audio = false;
    if (m_audio_index >= 0) {
        audio = set_up_audio() >= 0;
        if (!audio) {
            m_audio_dec = Codec();
            m_audio_enc = Codec();
            // A stream already added for it cannot be taken back out.
            if (m_audio_out)
                return fail(MediaError::EncoderRefused);
        }
    }

    AVDictionary* mux_options = nullptr;
    // Moves the index to the front of the file once the trailer is written, so that playback can
    // begin before the whole file has arrived.
    av_dict_set(&mux_options, "movflags", "+faststart", 0);
    r = avformat_write_header(m_out.fmt, &mux_options);
    av_dict_free(&mux_options);
    if (r < 0)
        return fail(MediaError::CannotStart, r);

    // The pump.
    std::int64_t video_packets = 0;
    for (;;) {
        if (cancelled())
            return fail(MediaError::Cancelled);
        r = av_read_frame(m_in.fmt, m_packet.p);
        if (r == AVERROR_EOF)
            break;
        if (r < 0)
            return fail(MediaError::ReadFailed, r);
        const int index = m_packet.p->stream_index;
        if (m_packet.p->flags & AV_PKT_FLAG_CORRUPT) {
            av_packet_unref(m_packet.p);
            return fail(MediaError::ReadFailed, AVERROR_INVALIDDATA);
        }
        if (index == m_video_index) {
            // Counted for the check after the loop: a track that declares 300 samples but yields
            // 250 packets was cut short. A declared count of 0 means unknown and skips that check.
            ++video_packets;
            // The decoder was drained after the packet before, so it has room for this one and
            // does not answer EAGAIN.
            r = avcodec_send_packet(m_video_dec.ctx, m_packet.p);
            av_packet_unref(m_packet.p);
            if (r < 0)
                return fail(MediaError::ReadFailed, r);
            r = drain_video_decoder();
        } else if (audio && index == m_audio_index) {
            r = avcodec_send_packet(m_audio_dec.ctx, m_packet.p);
            av_packet_unref(m_packet.p);
            if (r < 0)
                return fail(MediaError::ReadFailed, r);
            r = drain_audio_decoder();
        } else {
            av_packet_unref(m_packet.p);
            continue;
        }
        // Invalid data at this point comes from decoding, so the source is to blame, unless the
        // muxer has set m_write_failed.
        if (r == AVERROR_INVALIDDATA && !m_write_failed)
            return fail(MediaError::ReadFailed, r);
        if (r < 0)
            return fail(MediaError::WriteFailed, r);
    }
    // A file cut short ends early without an error from the demuxer: the
    // track's own count of samples tells.
    if (video_in->nb_frames > 0 && video_packets < video_in->nb_frames)
        return fail(MediaError::ReadFailed, AVERROR_EOF);

    // Flush decoders, then encoders.
    if ((r = avcodec_send_packet(m_video_dec.ctx, nullptr)) < 0 || (r = drain_video_decoder()) < 0)
        return fail(r == AVERROR_INVALIDDATA ? MediaError::ReadFailed : MediaError::WriteFailed, r);
    // Sound is flushed in the order it flows: decoder, resampler, queue, encoder. Each stage can
    // still receive samples from the one before, so flushing one too early would lose the end of
    // the track.
    if (audio) {
        if ((r = avcodec_send_packet(m_audio_dec.ctx, nullptr)) < 0 || (r = drain_audio_decoder()) < 0 ||
            (r = push_audio(nullptr)) < 0 || (r = encode_audio_from_fifo(true)) < 0)
            return fail(MediaError::WriteFailed, r);
        if ((r = avcodec_send_frame(m_audio_enc.ctx, nullptr)) < 0 ||
            (r = write_packets(m_audio_enc.ctx, m_audio_out)) < 0)
            return fail(MediaError::WriteFailed, r);
    }
    // The encoder holds frames back to look ahead and reorder them. A null frame makes it give
    // them all out; without it the end of the video would be missing.
    if ((r = avcodec_send_frame(m_video_enc.ctx, nullptr)) < 0 ||
        (r = write_packets(m_video_enc.ctx, m_video_out)) < 0)
        return fail(MediaError::WriteFailed, r);
    // A track from which no frame reached the encoder counts as a failed read, not as an empty
    // success.
    if (m_frames == 0)
        return fail(MediaError::ReadFailed);
    if (cancelled())
        return fail(MediaError::Cancelled);
    // Writes the index of the MP4 file, without which players can't find the samples.
    r = av_write_trailer(m_out.fmt);
    if (r < 0)
        return fail(MediaError::WriteFailed, r);
    // Closing writes out what is still buffered, so an error such as a full disk may only show
    // here. That is why it is done now and checked, and not left to the destructor.
    r = avio_closep(&m_out.fmt->pb);
    if (r < 0)
        return fail(MediaError::WriteFailed, r);
    // The first value is false also when the source has sound whose path could not be set up.
    return VideoTranscoder::Summary{audio, m_frames};
}

} // namespace

Result<VideoFacts> ffmpeg_read_video_facts(const QString& path) {
    std::atomic<bool> never{false};
    FormatInput in;
    if (open_input(path, &never, in) < 0)
        return media_error(MediaError::CannotOpen);
    const int video = first_stream(in.fmt, AVMEDIA_TYPE_VIDEO);
    // A track whose width could not be found out is treated as no video.
    if (video < 0 || in.fmt->streams[video]->codecpar->width < 1)
        return media_error(MediaError::NoVideoTrack);
    const AVStream* st = in.fmt->streams[video];
    VideoFacts facts;
    facts.duration_seconds = duration_of(in.fmt, st);
    // The size before the transform: a clip filmed upright may read 1920 by 1080 with a quarter
    // turn beside it.
    facts.natural_width = st->codecpar->width;
    facts.natural_height = st->codecpar->height;
    facts.preferred_transform = transform_of(st);
    facts.has_audio = first_stream(in.fmt, AVMEDIA_TYPE_AUDIO) >= 0;
    return facts;
}

Result<VideoTranscoder::Summary> ffmpeg_transcode(const QString& source, const QString& output,
                                                  const VideoEncodeSettings& settings,
                                                  std::atomic<bool>* cancel,
                                                  const VideoTranscoder::FrameObserver& on_frame) {
    Run run(settings, cancel, on_frame);
    return run.go(source, output);
}

Image ffmpeg_video_thumbnail(const QString& path, double seconds, int max_width, int max_height) {
    std::atomic<bool> never{false};
    FormatInput in;
    if (open_input(path, &never, in) < 0)
        return {};
    const int index = first_stream(in.fmt, AVMEDIA_TYPE_VIDEO);
    if (index < 0)
        return {};
    const AVStream* st = in.fmt->streams[index];
    Codec dec;
    if (open_decoder(st, dec) < 0)
        return {};
    const double tb = av_q2d(st->time_base);
    // The wanted time in ticks of the track, counted from the file's start: 2 seconds into a file
    // that starts at 1.4, at 1/90000, is 306000. Negative times count as 0.
    const std::int64_t target = std::llround((start_of(in.fmt) + std::max(0.0, seconds)) / tb);
    // Goes to a key frame at or before the target, as decoding can only begin there. The frames
    // between the two are decoded and passed over.
    av_seek_frame(in.fmt, index, target, AVSEEK_FLAG_BACKWARD); // from the start when it fails
    Packet packet;
    Frame frame;
    Frame kept; // the last frame decoded, for a time past the end
    bool found = false;
    // Takes frames until one reaches the target; one without a timestamp is accepted at once. The
    // old frame is released before the move, because av_frame_move_ref() does not free what its
    // destination holds.
    auto take = [&]() {
        while (avcodec_receive_frame(dec.ctx, frame.f) >= 0) {
            av_frame_unref(kept.f);
            av_frame_move_ref(kept.f, frame.f);
            const std::int64_t ts = kept.f->best_effort_timestamp;
            if (ts == AV_NOPTS_VALUE || ts >= target) {
                found = true;
                return;
            }
        }
    };
    while (!found && av_read_frame(in.fmt, packet.p) >= 0) {
        // A packet the decoder refuses is skipped, so one bad packet does not end the search.
        if (packet.p->stream_index == index && avcodec_send_packet(dec.ctx, packet.p) >= 0)
            take();
        av_packet_unref(packet.p);
    }
    // The file has ended, but the decoder may still hold frames. If none of them reaches the
    // target either, kept is left with the last one.
    if (!found) {
        avcodec_send_packet(dec.ctx, nullptr);
        take();
    }
    if (!kept.f->data[0] || kept.f->width < 1 || kept.f->height < 1)
        return {};

    // On little-endian machines RGB32 lies in memory as blue, green, red, alpha, which is the BGRA
    // the scaler writes, so it can fill the image directly.
    QImage image(kept.f->width, kept.f->height, QImage::Format_RGB32);
    Scaler scaler;
    scaler.ctx = sws_getContext(kept.f->width, kept.f->height, AVPixelFormat(kept.f->format), kept.f->width,
                                kept.f->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler.ctx)
        return {};
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(scaler.ctx, kept.f->data, kept.f->linesize, 0, kept.f->height, planes, strides) < 0)
        return {};
    // The picture is turned before it is limited, so the limits apply to what is seen. 1920 by
    // 1080 with a quarter turn becomes 1080 by 1920, and limits of 320 by 320 then give 180 by
    // 320. Smaller pictures are not enlarged.
    const VideoTransform t = transform_of(st);
    if (!t.is_identity())
        image = image.transformed(QTransform(t.a, t.b, t.c, t.d, 0, 0), Qt::SmoothTransformation);
    if (image.width() > max_width || image.height() > max_height)
        image = image.scaled(max_width, max_height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return Image::from_qimage(image);
}

} // namespace plat::media
