// Software video decoding of one stream (JPEG, MPEG-4 Part 2, H.264, H.265) with FFmpeg into
// planar YUV 4:2:0 pictures for the view.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "CodecSupport.h"
#include "MediaQueueEntry.h"

extern "C" {
#include <libswscale/swscale.h>
}

// Decodes the video frames of one stream on the decode thread. Construction and destruction
// hold CodecOpenLock; decode takes no lock and runs on one thread at a time.
//
// A picture handed out is planar YUV 4:2:0 (AV_PIX_FMT_YUV420P, or AV_PIX_FMT_YUVJ420P for
// full-range JPEG), width and height above 0: frame->data[0..2] are the Y, U and V planes and
// frame->linesize[0..2] their line sizes, which may exceed the width. Pictures in any other
// pixel format are converted first. The planes stay valid until the next decode into the same
// frame.
class VideoDecoder {
public:
    // Opens the codec; what this does to a context can be replaced in tests.
    using OpenFunction = std::function<int(AVCodecContext*, const AVCodec*)>;

    // A failed open is tried again with one thread, this many opens in all, with a short pause
    // between them, all under CodecOpenLock: other tiles' decoders wait at most this long.
    static constexpr int kOpenAttempts = 3;
    static constexpr std::chrono::milliseconds kOpenRetryDelay{100};

    explicit VideoDecoder(std::uint32_t mediaType);
    VideoDecoder(std::uint32_t mediaType, OpenFunction open);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Decodes one queued frame. Non-zero when a picture came out into frame (see above); 0 when
    // the decoder holds the frame back, the input is empty or broken, or the decoder never opened.
    // The decoder runs no frame threads, so a frame that completes a picture gives it out at
    // once; only a stream that reorders its pictures (B-frames) makes it wait for the frames the
    // stream says come first. The picture's pts is the stamp given with the frame it was decoded
    // from (AV_NOPTS_VALUE when none was), so a time carried that way belongs to that picture
    // even when it comes out with a later frame.
    int decode(const MediaQueueEntry& entry, AVFrame* frame, std::int64_t stamp = AV_NOPTS_VALUE);

    // Hands out a picture the decoder still holds back, at the end of a stream. Non-zero while
    // pictures come out; afterwards the decoder takes new frames again.
    int drain(AVFrame* frame);

    bool isOpen() const { return opened_; }
    const AVCodecContext* context() const { return context_.get(); }
    int openRetries() const { return openRetries_; }
    // The converter of pictures that are not planar 4:2:0 (null before the first such picture):
    // one for as long as the pictures keep their size and format.
    const SwsContext* converter() const { return scaler_; }

private:
    int receive(AVFrame* frame);
    int toPlanar420(AVFrame* frame);

    const AVCodec* codec_ = nullptr;
    CodecContextPtr context_;
    int openRetries_ = 0;
    bool opened_ = false;
    bool draining_ = false;
    PacketPtr packet_;
    SwsContext* scaler_ = nullptr;  // for pictures not in planar 4:2:0, kept between them
};
