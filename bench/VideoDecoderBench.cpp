// Our VideoDecoder on a 1080p H.264 clip, beside FFmpeg decoding the same clip: in process
// through its own calls without our wrapper, with the wrapper's threading (slice threads only, so
// that no picture is held back), and as `ffmpeg -i clip -f null -` with as many threads, which
// decodes with frame threads and holds pictures back. The clip is made with ffmpeg when the
// program starts. Compare the real times per frame: ours over the in-process decode is what the
// wrapper costs; the command's time also holds its start-up, demuxing and single-threaded output
// path, and gains what frame threads give a file read faster than real time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Tidewell.h>

#include "ElementaryStream.h"
#include "UsableCores.h"
#include "VideoDecoder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr int kClipFrames = 250;

struct Clip {
    std::filesystem::path path;
    std::vector<std::vector<std::uint8_t>> frames;

    Clip() {
        av_log_set_level(AV_LOG_FATAL);
        path = std::filesystem::current_path() / ("decoder_bench_" + std::to_string(::getpid()) + ".h264");
        const std::string make = "ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                                 std::to_string(kClipFrames) +
                                 " -c:v libx264 -preset veryfast -crf 23 -g 50 -pix_fmt yuv420p -f h264 " +
                                 path.string();
        if (std::system(make.c_str()) != 0) {
            throw std::runtime_error("ffmpeg could not make the clip");
        }
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        frames = codectest::splitElementaryStream(AV_CODEC_ID_H264, stream);
    }
    ~Clip() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const Clip& clip() {
    static const Clip made;
    return made;
}

// As many as the decoder itself opens: the cores this process may use.
int threads() { return media::usableCores(); }

void BM_VideoDecoderH264_1080p(benchmark::State& state) {
    const Clip& c = clip();
    std::vector<MediaQueueEntry> entries;
    for (const auto& frame : c.frames) {
        entries.push_back(MediaQueueEntry::withPayload(frame));
    }
    FramePtr frame(av_frame_alloc());
    std::int64_t pictures = 0;
    for (auto _ : state) {
        VideoDecoder decoder(kTidewellMediaH264);
        for (const MediaQueueEntry& entry : entries) {
            pictures += decoder.decode(entry, frame.get());
        }
        while (decoder.drain(frame.get())) {
            ++pictures;
        }
    }
    state.SetItemsProcessed(pictures);
    state.counters["ms_per_frame"] = benchmark::Counter(static_cast<double>(pictures) / 1000.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VideoDecoderH264_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// FFmpeg's decode alone, in process: the same decoder and threads fed straight from the parsed
// frames, without our wrapper's copy, checks and conversion.
void BM_AvcodecDirectH264_1080p(benchmark::State& state) {
    const Clip& c = clip();
    std::vector<PacketPtr> packets;
    for (const auto& bytes : c.frames) {
        PacketPtr packet(av_packet_alloc());
        av_new_packet(packet.get(), static_cast<int>(bytes.size()));
        std::memcpy(packet->data, bytes.data(), bytes.size());
        packets.push_back(std::move(packet));
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    FramePtr frame(av_frame_alloc());
    std::int64_t pictures = 0;
    for (auto _ : state) {
        CodecContextPtr context(avcodec_alloc_context3(codec));
        context->thread_count = threads();
        context->thread_type = FF_THREAD_SLICE;
        avcodec_open2(context.get(), codec, nullptr);
        for (const PacketPtr& packet : packets) {
            avcodec_send_packet(context.get(), packet.get());
            while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
                ++pictures;
            }
        }
        avcodec_send_packet(context.get(), nullptr);
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            ++pictures;
        }
    }
    state.SetItemsProcessed(pictures);
    state.counters["ms_per_frame"] = benchmark::Counter(static_cast<double>(pictures) / 1000.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AvcodecDirectH264_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_FfmpegNullDecodeH264_1080p(benchmark::State& state) {
    const Clip& c = clip();
    const std::string command =
        "ffmpeg -loglevel error -threads " + std::to_string(threads()) + " -i " + c.path.string() + " -f null -";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    const double pictures = static_cast<double>(state.iterations()) * static_cast<double>(c.frames.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(pictures));
    state.counters["ms_per_frame"] =
        benchmark::Counter(pictures / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FfmpegNullDecodeH264_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

}  // namespace
