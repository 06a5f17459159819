// Splits an elementary video stream (as ffmpeg's raw muxers write it) into coded frames with
// FFmpeg's parser for the codec. Shared by the decoder tests and the decoder benchmark.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace codectest {

// The coded frames of the stream, in order; empty when the codec has no parser.
inline std::vector<std::vector<std::uint8_t>> splitElementaryStream(AVCodecID codec,
                                                                    const std::vector<std::uint8_t>& stream) {
    std::vector<std::vector<std::uint8_t>> frames;
    AVCodecParserContext* parser = av_parser_init(codec);
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    if (parser == nullptr || context == nullptr) {
        av_parser_close(parser);
        avcodec_free_context(&context);
        return frames;
    }
    std::vector<std::uint8_t> padded(stream);
    padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const std::uint8_t* data = padded.data();
    int left = static_cast<int>(stream.size());
    for (;;) {
        std::uint8_t* out = nullptr;
        int outSize = 0;
        const int used =
            av_parser_parse2(parser, context, &out, &outSize, data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (outSize > 0) {
            frames.emplace_back(out, out + outSize);
        }
        if (left == 0 && outSize == 0) {
            break;
        }
        data += used;
        left -= used;
    }
    av_parser_close(parser);
    avcodec_free_context(&context);
    return frames;
}

}  // namespace codectest
