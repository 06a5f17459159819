// What the video view adds on the decode thread per picture: copying a 1080p 4:2:0 picture's
// planes out of the decoder's padded rows (line size 1984) into the view's packed buffers. Set
// beside video_decoder_bench's time per decoded frame, this is the view's share of the
// decode-and-draw cost; the upload itself runs on the main thread.
#include "YUVPicture.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

void BM_CopyPicture(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int lineY = (width + 63) / 64 * 64 + 64;
    const int lineC = lineY / 2;
    std::vector<std::uint8_t> y(static_cast<std::size_t>(lineY * height), 100);
    std::vector<std::uint8_t> u(static_cast<std::size_t>(lineC * (height + 1) / 2), 110);
    std::vector<std::uint8_t> v(u.size(), 120);
    media::YUVPicture picture;
    for (auto _ : state) {
        const media::PlaneSource planes[3] = {{y.data(), lineY}, {u.data(), lineC}, {v.data(), lineC}};
        benchmark::DoNotOptimize(picture.assign(width, height, media::pixel_format::kYUV420P, planes));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(width) * height * 3 / 2);
}
BENCHMARK(BM_CopyPicture)->Args({1920, 1080})->Args({1280, 720})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

}  // namespace
