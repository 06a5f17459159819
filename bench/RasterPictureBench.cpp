// Drawing a decoded picture without GL: RasterScaler::draw scaling a whole 720p or 1080p picture to
// a view's pixels (halved first where the view is half its size or less, swscale for the rest) and
// converting it to RGB by the view's colour rule, per picture.
// Set beside video_decoder_bench's time per frame: the share a view drawn this way adds.
#include "RasterPicture.h"
#include "YUVPicture.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Gradients rather than flat planes, so that no path of the scaler sees one constant sample.
media::YUVPicture gradientPicture(int width, int height, int format) {
    const bool nv12 = format == media::pixel_format::kNV12;
    const int lineY = (width + 63) / 64 * 64 + 64;
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    const int lineChroma = nv12 ? lineY : lineY / 2;
    std::vector<std::uint8_t> y(static_cast<std::size_t>(lineY) * height);
    std::vector<std::uint8_t> u(static_cast<std::size_t>(lineChroma) * chromaHeight);
    std::vector<std::uint8_t> v(nv12 ? 0 : u.size());
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            y[static_cast<std::size_t>(row) * lineY + column] = static_cast<std::uint8_t>(column + row);
        }
    }
    for (int row = 0; row < chromaHeight; ++row) {
        for (int column = 0; column < chromaWidth; ++column) {
            const auto cb = static_cast<std::uint8_t>(column * 2);
            const auto cr = static_cast<std::uint8_t>(255 - row * 2);
            if (nv12) {
                u[static_cast<std::size_t>(row) * lineChroma + 2 * column] = cb;
                u[static_cast<std::size_t>(row) * lineChroma + 2 * column + 1] = cr;
            } else {
                u[static_cast<std::size_t>(row) * lineChroma + column] = cb;
                v[static_cast<std::size_t>(row) * lineChroma + column] = cr;
            }
        }
    }
    media::YUVPicture picture;
    const media::PlaneSource planes[3] = {{y.data(), lineY}, {u.data(), lineChroma}, {v.data(), lineChroma}};
    if (picture.assign(width, height, format, planes) != media::PictureError::kNone) {
        picture = {};
    }
    return picture;
}

// Arguments: picture width, height, target width, height, pixel format.
void BM_DrawPicture(benchmark::State& state) {
    const int format = static_cast<int>(state.range(4));
    const media::YUVPicture picture =
        gradientPicture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), format);
    const QSize target(static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
    const QRect source(0, 0, picture.width, picture.height);
    media::RasterScaler scaler;
    if (picture.width == 0 || scaler.draw(picture, source, target).isNull()) {
        state.SkipWithError("the picture could not be drawn");
        return;
    }
    for (auto _ : state) {
        QImage image = scaler.draw(picture, source, target);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(format == media::pixel_format::kNV12 ? "NV12" : "YUV420P");
}
BENCHMARK(BM_DrawPicture)
    ->ArgNames({"w", "h", "tw", "th", "fmt"})
    ->Args({1280, 720, 640, 360, media::pixel_format::kYUV420P})
    ->Args({1280, 720, 960, 540, media::pixel_format::kYUV420P})
    ->Args({1920, 1080, 640, 360, media::pixel_format::kYUV420P})
    ->Args({1920, 1080, 960, 540, media::pixel_format::kYUV420P})
    ->Args({1280, 720, 640, 360, media::pixel_format::kNV12})
    ->Unit(benchmark::kMillisecond);

}  // namespace
