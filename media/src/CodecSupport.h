// What the FFmpeg-based decoders share: the process-wide lock around codec opens and closes,
// owning pointers with one deleter per FFmpeg type, and error texts.
#pragma once

#include <climits>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

// Serialises every codec open and close of the process (FFmpeg's open is not safe to run
// concurrently for every decoder). Decoding never takes it.
std::mutex& CodecOpenLock();

struct AVCodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct AVFrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AVPacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;

// The largest payload one FFmpeg packet can carry (its size is an int, padding included).
inline constexpr std::size_t kMaxPacketBytes = INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE;

// FFmpeg's text for an error code.
std::string avErrorString(int error);
