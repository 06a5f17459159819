// Software video decoding of one stream (JPEG, MPEG-4 Part 2, H.264, H.265) with FFmpeg into
// planar YUV 4:2:0 pictures for the view.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "CodecSupport.h"
#include "MediaQueueEntry.h"

extern "C" {
#include <libswscale/swscale.h>
}

// Decodes the video frames of one stream on the decode thread. Construction, destruction and a
// reopen hold CodecOpenLock; decode takes no other lock and runs on one thread at a time.
//
// Threads follow what the stream allows and needs, decided before its first key frame is decoded
// from what that frame and the process already say, so the same stream gets the same threads on
// every start, on an idle or a busy machine, and the decoder never starts behind. The decoder
// opens with slice threads, where a picture leaves with the frame that completes it. At the
// first key frame of a stream it reads the picture's size (the frame's, else the coded stream's)
// and the parts a picture decodes in side by side (H.264: the key frame's slices; H.265: every
// row when its picture parameter set turns wavefronts on, else one), and sets the pixel rate a
// camera sends at its usual top rate (kAssumedFps) against what one thread decodes with room to
// spare (kPixelsPerThread...). A stream one thread keeps up with, or whose parts spread over as
// many cores as it needs, stays on slice threads. A heavier one whose pictures do not split (a
// 4K camera sending one slice per picture) is reopened there, before that key frame goes in,
// with as many frame threads as it needs, never more than the cores the process may use (its
// affinity and its cgroup's CPU limit); they hold back one picture per extra thread, and each
// picture still carries the stamp of its own frame. The choice holds while the stream lasts
// (pictures the queue gave up leave gaps, which change nothing); a new stream (after a
// reconnect, whose frames the driver marks, or whose times step back, or of another size) is
// judged again at its first key frame, the pictures the old codec held handed out first.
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

    struct Options {
        OpenFunction open;   // avcodec_open2 when empty
        unsigned cores = 0;  // the cores the process may use (media::usableCores) when 0
    };

    // A failed open is tried again with one thread, this many opens in all, with a short pause
    // between them, all under CodecOpenLock: other tiles' decoders wait at most this long.
    static constexpr int kOpenAttempts = 3;
    static constexpr std::chrono::milliseconds kOpenRetryDelay{100};
    // The picture rate a stream is judged at: the usual top rate of a camera. The frames' times
    // would tell the real one only after the first key frame, too late to choose its threads.
    static constexpr int kAssumedFps = 30;
    // Pixels a second one thread decodes with room to spare on a modest core of today, about
    // half of what it manages flat out: the decode thread also hands each picture to the view
    // and shares its core with the rest of the program and the machine. At 30 fps, H.264 of up
    // to 4 megapixels and H.265 up to 1080p stay on one thread; 4K takes 3 and 4.
    static constexpr std::int64_t kPixelsPerThreadH264 = 120'000'000;
    static constexpr std::int64_t kPixelsPerThreadH265 = 70'000'000;
    static constexpr std::int64_t kPixelsPerThreadOther = 120'000'000;
    // The most bytes of parameter sets sent alone kept for the codec the first picture opens.
    static constexpr std::size_t kMostParameterSetBytes = 64 * 1024;

    // The frame threads a stream is given (0: slice threads), from its codec, its picture size,
    // the parts a picture splits into for slice threads, and the cores the process may use.
    static int frameThreadsFor(AVCodecID codec, int width, int height, int parallelParts, int cores);

    explicit VideoDecoder(std::uint32_t mediaType);
    VideoDecoder(std::uint32_t mediaType, OpenFunction open);
    VideoDecoder(std::uint32_t mediaType, Options options);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Decodes one queued frame. Non-zero when a picture came out into frame (see above); 0 when
    // the decoder holds the frame back, the input is empty or broken, or the decoder never opened.
    // On slice threads a frame that completes a picture gives it out at once; only a stream that
    // reorders its pictures (B-frames) makes it wait for the frames the stream says come first.
    // On frame threads each extra thread holds one picture more. The picture's pts is the stamp
    // given with the frame it was decoded from (AV_NOPTS_VALUE when none was), so a time carried
    // that way belongs to that picture even when it comes out with a later frame. More than one
    // picture may be ready (when the decoder is reopened, those the old one still held): next()
    // gives the others.
    int decode(const MediaQueueEntry& entry, AVFrame* frame, std::int64_t stamp = AV_NOPTS_VALUE);

    // Another picture that is ready without more input, after decode. Non-zero while one comes.
    int next(AVFrame* frame);

    // Hands out a picture the decoder still holds back, at the end of a stream. Non-zero while
    // pictures come out; afterwards the decoder takes new frames again.
    int drain(AVFrame* frame);

    bool isOpen() const { return opened_; }
    const AVCodecContext* context() const { return context_.get(); }
    int openRetries() const { return openRetries_; }
    // Frame threads the decoder runs (0 while on slice threads or one thread).
    int frameThreads() const { return frameThreads_; }
    // The cores the decoder counts (slice threads open with as many).
    int cores() const { return cores_; }
    // The converter of pictures that are not planar 4:2:0 (null before the first such picture):
    // one for as long as the pictures keep their size and format.
    const SwsContext* converter() const { return scaler_; }

private:
    // Opens context_ with `frameThreads` frame threads (0: slice threads), retrying as the
    // constructor says; with CodecOpenLock held.
    bool open(int frameThreads);
    // Takes every picture the codec has ready into ready_.
    void receiveAll();
    int handOut(AVFrame* frame);
    int toPlanar420(AVFrame* frame);
    // Before a frame goes in (already copied into packet_): at the first key frame of a new
    // stream, chooses the threads and reopens the codec when they change.
    void followStream(const MediaQueueEntry& entry);
    void reopen(int frameThreads);
    // The threads for the stream whose key frame is in packet_; none when the frame holds no
    // slice of a picture (parameter sets alone).
    std::optional<int> chooseFrameThreads(const MediaQueueEntry& entry);

    const AVCodec* codec_ = nullptr;
    CodecContextPtr context_;
    OpenFunction open_;
    int cores_ = 1;
    int openRetries_ = 0;
    bool opened_ = false;
    bool draining_ = false;
    PacketPtr packet_;
    std::deque<FramePtr> ready_;    // pictures out of the codec, oldest first
    std::vector<FramePtr> spares_;  // emptied frames, kept for the next pictures
    SwsContext* scaler_ = nullptr;  // for pictures not in planar 4:2:0, kept between them

    int frameThreads_ = 0;
    bool judged_ = false;                      // the threads were chosen for the stream
    std::vector<std::uint8_t> parameterSets_;  // key frames of parameter sets alone, before judging
    std::optional<std::int64_t> lastTime_;     // ms, the last frame's time
    bool newStreamPending_ = false;            // a new stream was marked; it starts at a key frame
    std::uint32_t width_ = 0;                  // the stream's picture size as its frames give it
    std::uint32_t height_ = 0;
};
