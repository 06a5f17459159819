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
// Threads follow what the stream needs. A decoder opens with slice threads only, so that a
// picture leaves with the frame that completes it (streams cut into slices, and HEVC with
// wavefronts, still decode on every core). Over its first pictures it measures how long each
// takes to decode against the stream's picture interval (from the frames' own times). A stream
// that one thread decodes with room to spare stays so. One that needs more (a 4K camera that
// sends one slice per picture) is reopened at its next key frame with frame threads, as few as
// keep up with it: ceil(decode time / interval) plus one spare, never more than the cores. Frame
// threads hold back one picture per extra thread, and each picture still carries the stamp of
// its own frame. The decoder stays on frame threads while the stream lasts (pictures the queue
// gave up leave gaps, which change nothing); a new stream (after a reconnect, whose frames the
// driver marks, or whose times step back, or of another size) is measured again from slice
// threads at its first key frame.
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
    // The clock the decode time of a picture is read with: once before and once after each
    // decode of a frame while the stream is measured. Tests give one that charges a set cost.
    using Clock = std::function<std::chrono::nanoseconds()>;

    struct Options {
        OpenFunction open;   // avcodec_open2 when empty
        Clock clock;         // the steady clock when empty
        unsigned cores = 0;  // the machine's when 0
    };

    // A failed open is tried again with one thread, this many opens in all, with a short pause
    // between them, all under CodecOpenLock: other tiles' decoders wait at most this long.
    static constexpr int kOpenAttempts = 3;
    static constexpr std::chrono::milliseconds kOpenRetryDelay{100};
    // Pictures measured before the decoder decides (the first after an open, which sets the
    // decoder up, not counted): about two thirds of a second of a 30 fps camera.
    static constexpr int kMeasuredPictures = 20;
    // The share of the picture interval one thread may spend decoding and still keep the stream:
    // the decode thread also hands each picture to the view, and shares its core with the rest
    // of the program and of the machine. A stream above it gets frame threads.
    static constexpr double kOneThreadShare = 0.6;
    // Frame threads beyond those the measured time needs: room for a heavier stretch.
    static constexpr int kSpareFrameThreads = 1;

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
    // Whether the stream is still being measured.
    bool measuring() const { return measuring_; }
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
    // Before a frame goes in: starts a new measurement for a new stream, and reopens the codec at
    // a key frame when the threads should change.
    void followStream(const MediaQueueEntry& entry);
    void reopen(int frameThreads);
    void startMeasuring();
    // After a frame was decoded in `cost` while measuring.
    void measure(const MediaQueueEntry& entry, std::chrono::nanoseconds cost);

    const AVCodec* codec_ = nullptr;
    CodecContextPtr context_;
    OpenFunction open_;
    Clock clock_;
    int cores_ = 1;
    int openRetries_ = 0;
    bool opened_ = false;
    bool draining_ = false;
    PacketPtr packet_;
    std::deque<FramePtr> ready_;    // pictures out of the codec, oldest first
    std::vector<FramePtr> spares_;  // emptied frames, kept for the next pictures
    SwsContext* scaler_ = nullptr;  // for pictures not in planar 4:2:0, kept between them

    int frameThreads_ = 0;
    int wantedFrameThreads_ = 0;  // what the next key frame reopens with, when it differs
    bool measuring_ = true;
    bool firstSinceOpen_ = true;
    std::chrono::nanoseconds costs_{0};
    int costCount_ = 0;
    std::vector<std::int64_t> intervals_;   // ms between the measured frames' times
    std::optional<std::int64_t> lastTime_;  // ms, the last frame's time
    bool newStreamPending_ = false;         // a new stream was marked; it starts at a key frame
    std::uint32_t width_ = 0;               // the stream's picture size as its frames give it
    std::uint32_t height_ = 0;
};
