// Baseline (same encode, same settings): FFmpeg's libraries called directly.
//
// The video compressor on a 10 s 1080p recording at 30 frames a second with
// sound and a quarter-turn rotation, against FFmpeg's libraries doing the
// same encode with the same settings directly, in the same run: decode,
// scale to 1280 × 720, H.264 High (x264 "veryfast", 2.5 Mbit/s, key frame
// every 120), AAC mono 44.1 kHz at 48 kbit/s, MP4 with the index first.
// The compressor adds reading the facts, planning, progress, the checks of
// the finished file and the thumbnail; the aim is at most 1.2 times the
// direct encode.

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Vardelle/Feedback/VDLVideoCompressor.h"

#include "tests/Support/SyntheticVideo.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace {

// `dir` is declared before `path` because `path` is built from it. An empty `path` means the
// recording could not be made, and both benchmarks test for that before they start.
struct Clip {
    QTemporaryDir dir;
    QString path = dir.filePath("recording.mov");
    Clip() {
        if (!media_test::make_clip(
                path,
                {.width = 1920, .height = 1080, .fps = 30, .seconds = 10, .rotation = 90, .format = "mov"}))
            path.clear();
    }
};

// Built on the first call and shared by both benchmarks, so they encode the same recording. Each
// calls it ahead of its timed loop, which keeps the making of the clip out of the figures.
const Clip& clip() {
    static const Clip made;
    return made;
}

void BM_VideoCompressor(benchmark::State& state) {
    if (clip().path.isEmpty())
        return state.SkipWithError("the clip could not be made");
    for (auto _ : state) {
        auto compressor = VDLVideoCompressor::make();
        std::optional<VDLVideoCompressor::Result> result;
        compressor->compress(
            QUrl::fromLocalFile(clip().path), VDLVideoCompressor::DefaultBudget, [](double) {},
            [&](const VDLVideoCompressor::Result& r) { result = r; });
        // The callback writes to `result` by reference, so this wait has to end before `result`
        // goes out of scope.
        plat::MainQueue::shared().run_until([&] { return result.has_value(); }, std::chrono::minutes(5));
        // A wait that ran out leaves `result` empty and a failed compression holds another
        // alternative; both give null here and end the benchmark with an error.
        const auto* output = result ? std::get_if<VDLVideoCompressor::Output>(&*result) : nullptr;
        if (!output)
            return state.SkipWithError("the compression failed");
        (void)plat::FileManager::remove_item(output->url.toLocalFile());
    }
}

// The same encode written straight on FFmpeg's libraries, checking only
// what it must to stay correct.
bool direct_encode(const QString& source, const QString& target) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, QFile::encodeName(source).constData(), nullptr, nullptr) < 0)
        return false;
    avformat_find_stream_info(in, nullptr);
    const int vi = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int ai = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVStream* vin = in->streams[vi];
    AVStream* ain = in->streams[ai];
    const auto open_decoder = [](AVStream* st) {
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(c, st->codecpar);
        // Tells the decoder which unit the packet timestamps are in, so the frames' timestamps
        // come out in the source stream's time base.
        c->pkt_timebase = st->time_base;
        c->thread_count = 0;
        avcodec_open2(c, codec, nullptr);
        return c;
    };
    AVCodecContext* vdec = open_decoder(vin);
    AVCodecContext* adec = open_decoder(ain);

    AVFormatContext* out = nullptr;
    const QByteArray target_name = QFile::encodeName(target);
    avformat_alloc_output_context2(&out, nullptr, "mp4", target_name.constData());
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* venc = avcodec_alloc_context3(x264);
    venc->width = 1280;
    venc->height = 720;
    venc->pix_fmt = AV_PIX_FMT_YUV420P;
    // Sharing the source stream's time base lets a decoded frame's timestamp go to the encoder
    // without conversion.
    venc->time_base = vin->time_base;
    venc->framerate = av_guess_frame_rate(in, vin, nullptr);
    venc->bit_rate = 2'500'000;
    venc->gop_size = 120;
    venc->thread_count = 0;
    // MP4 keeps the codec's parameters in the file header, not in the packets. The flag must be
    // set before the encoder opens, so that they are there to copy into the output stream.
    venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(venc->priv_data, "preset", "veryfast", 0);
    av_opt_set(venc->priv_data, "profile", "high", 0);
    avcodec_open2(venc, x264, nullptr);
    AVStream* vout = avformat_new_stream(out, nullptr);
    avcodec_parameters_from_context(vout->codecpar, venc);
    vout->time_base = venc->time_base;
    // The pixels stay unturned: 1920 × 1080 shrinks by 1.5 to 1280 × 720, and the rotation travels
    // as this matrix, which a player applies. A source without one skips the copy.
    size_t matrix_size = 0;
    if (const uint8_t* matrix = av_stream_get_side_data(vin, AV_PKT_DATA_DISPLAYMATRIX, &matrix_size))
        memcpy(av_stream_new_side_data(vout, AV_PKT_DATA_DISPLAYMATRIX, matrix_size), matrix, matrix_size);

    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    AVCodecContext* aenc = avcodec_alloc_context3(aac);
    aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    aenc->sample_rate = 44'100;
    av_channel_layout_default(&aenc->ch_layout, 1);
    aenc->bit_rate = 48'000;
    aenc->time_base = AVRational{1, 44'100};
    aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    avcodec_open2(aenc, aac, nullptr);
    AVStream* aout = avformat_new_stream(out, nullptr);
    avcodec_parameters_from_context(aout->codecpar, aenc);
    aout->time_base = aenc->time_base;
    SwrContext* swr = nullptr;
    swr_alloc_set_opts2(&swr, &aenc->ch_layout, aenc->sample_fmt, 44'100, &adec->ch_layout, adec->sample_fmt,
                        adec->sample_rate, 0, nullptr);
    swr_init(swr);
    // Resampled audio arrives in blocks that need not match the encoder's frame size, so samples
    // gather here. 4096 is only the starting room; the FIFO grows when a write needs more.
    AVAudioFifo* fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 1, 4096);

    avio_open(&out->pb, target_name.constData(), AVIO_FLAG_WRITE);
    AVDictionary* options = nullptr;
    // The index is written at the end, then moved to the front while the trailer is written, so
    // that second pass is part of the measured time.
    av_dict_set(&options, "movflags", "+faststart", 0);
    bool ok = avformat_write_header(out, &options) >= 0;
    av_dict_free(&options);

    SwsContext* sws = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVFrame* scaled = av_frame_alloc();
    scaled->format = AV_PIX_FMT_YUV420P;
    scaled->width = 1280;
    scaled->height = 720;
    av_frame_get_buffer(scaled, 0);
    AVFrame* samples = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    AVPacket* opkt = av_packet_alloc();
    std::int64_t audio_pts = 0;
    // One frame sent may yield no packet or several, so this takes packets until the encoder has
    // none ready.
    const auto write = [&](AVCodecContext* enc, AVStream* st) {
        while (avcodec_receive_packet(enc, opkt) >= 0) {
            // Gives a video packet without a duration the length of one frame: at 30 frames a
            // second and a time base of 1/15360, that is 512.
            if (opkt->duration <= 0 && enc == venc)
                opkt->duration = av_rescale_q(1, av_inv_q(venc->framerate), venc->time_base);
            // Writing the header may have changed the stream's time base, so the encoder's cannot
            // be assumed to match it.
            av_packet_rescale_ts(opkt, enc->time_base, st->time_base);
            opkt->stream_index = st->index;
            ok = av_interleaved_write_frame(out, opkt) >= 0 && ok;
        }
    };
    // With 2500 samples waiting and a frame size of 1024, a plain call sends two frames and keeps
    // 452. With `flush` those go too, as a short frame, which is allowed only at the end.
    const auto encode_audio = [&](bool flush) {
        while (av_audio_fifo_size(fifo) >= aenc->frame_size || (flush && av_audio_fifo_size(fifo) > 0)) {
            av_frame_unref(samples);
            samples->nb_samples = std::min(aenc->frame_size, av_audio_fifo_size(fifo));
            samples->format = AV_SAMPLE_FMT_FLTP;
            samples->sample_rate = 44'100;
            av_channel_layout_copy(&samples->ch_layout, &aenc->ch_layout);
            av_frame_get_buffer(samples, 0);
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(samples->data), samples->nb_samples);
            samples->pts = audio_pts;
            audio_pts += samples->nb_samples;
            avcodec_send_frame(aenc, samples);
            write(aenc, aout);
        }
    };
    const auto drain = [&](AVCodecContext* dec) {
        while (avcodec_receive_frame(dec, frame) >= 0) {
            if (dec == vdec) {
                sws =
                    sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), 1280,
                                         720, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
                // The encoder may still hold the previous picture's buffer; this gives `scaled` a
                // buffer of its own before it is overwritten.
                av_frame_make_writable(scaled);
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, scaled->data,
                          scaled->linesize);
                scaled->pts = frame->best_effort_timestamp;
                avcodec_send_frame(venc, scaled);
                write(venc, vout);
            } else {
                uint8_t* converted[1] = {nullptr};
                // An upper bound that counts samples held inside the resampler; `n` below is the
                // real number, and only that many enter the FIFO.
                const int room = swr_get_out_samples(swr, frame->nb_samples);
                av_samples_alloc(converted, nullptr, 1, room, AV_SAMPLE_FMT_FLTP, 0);
                const int n =
                    swr_convert(swr, converted, room, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
                av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted), n);
                av_freep(&converted[0]);
                encode_audio(false);
            }
            av_frame_unref(frame);
        }
    };
    while (ok && av_read_frame(in, pkt) >= 0) {
        AVCodecContext* dec = pkt->stream_index == vi ? vdec : pkt->stream_index == ai ? adec : nullptr;
        if (dec && avcodec_send_packet(dec, pkt) >= 0)
            drain(dec);
        av_packet_unref(pkt);
    }
    // A null packet makes the decoder give up the frames it still holds. Decoders are drained
    // before the encoders are flushed, because draining feeds them and an encoder takes no frames
    // after its null one.
    avcodec_send_packet(vdec, nullptr);
    drain(vdec);
    avcodec_send_packet(adec, nullptr);
    drain(adec);
    encode_audio(true);
    avcodec_send_frame(aenc, nullptr);
    write(aenc, aout);
    avcodec_send_frame(venc, nullptr);
    write(venc, vout);
    ok = av_write_trailer(out) >= 0 && ok;

    av_packet_free(&opkt);
    av_packet_free(&pkt);
    av_frame_free(&samples);
    av_frame_free(&scaled);
    av_frame_free(&frame);
    sws_freeContext(sws);
    av_audio_fifo_free(fifo);
    swr_free(&swr);
    avcodec_free_context(&aenc);
    avcodec_free_context(&venc);
    avcodec_free_context(&adec);
    avcodec_free_context(&vdec);
    // Freeing the output context does not close its file, so this comes first.
    avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    return ok;
}

void BM_DirectFFmpeg(benchmark::State& state) {
    if (clip().path.isEmpty())
        return state.SkipWithError("the clip could not be made");
    // Every iteration overwrites this one file, which goes with the clip's temporary directory.
    const QString target = clip().dir.filePath("direct.mp4");
    for (auto _ : state)
        if (!direct_encode(clip().path, target))
            return state.SkipWithError("the direct encode failed");
}

} // namespace

// Wall time is compared because codec threads do much of the work, which the calling thread's
// processor time would miss. If this side takes 1000 ms, the aim allows the compressor 1200 ms.
BENCHMARK(BM_DirectFFmpeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_VideoCompressor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
