#include "VideoDecoder.h"

#include "TidewellLog.h"
#include "ThreadName.h"

#include <cstdio>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

AVCodecID codecIdFor(std::uint32_t mediaType) {
    switch (mediaType) {
    case 1:
        return AV_CODEC_ID_MJPEG;
    case 4:
        return AV_CODEC_ID_MPEG4;
    case 8:
        return AV_CODEC_ID_H264;
    case 16:
        return AV_CODEC_ID_HEVC;
    default:
        return AV_CODEC_ID_NONE;
    }
}

bool isPlanar420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

// The layout of a full-range (JPEG) format: swscale takes the range as a setting of its own and
// warns about the formats that carry it in their name. AV_PIX_FMT_NONE for any other format.
AVPixelFormat layoutOfFullRange(AVPixelFormat format) {
    switch (format) {
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    default:
        return AV_PIX_FMT_NONE;
    }
}

}  // namespace

VideoDecoder::VideoDecoder(std::uint32_t mediaType)
    : VideoDecoder(mediaType, [](AVCodecContext* context, const AVCodec* codec) {
          return avcodec_open2(context, codec, nullptr);
      }) {}

VideoDecoder::VideoDecoder(std::uint32_t mediaType, OpenFunction open) {
    std::lock_guard lock(CodecOpenLock());
    const AVCodecID id = codecIdFor(mediaType);
    if (id == AV_CODEC_ID_NONE) {
        TidewellLog_Print("media", QNTR::Log::kError, "Video codec not support !");
        return;
    }
    codec_ = avcodec_find_decoder(id);
    if (codec_ == nullptr) {
        TidewellLog_Print("media", QNTR::Log::kError, "Unsupported video codec!");
        return;
    }
    context_.reset(avcodec_alloc_context3(codec_));
    packet_.reset(av_packet_alloc());
    if (!context_ || !packet_) {
        return;
    }
    // Slice threads only: frame threads hold back one picture per extra thread (seven on an
    // eight-core machine), a quarter second of live video, and at the key-frame-only playback
    // speeds, where each picture stands for a second or more of the recording, several seconds.
    // A picture leaves the decoder with the packet that completes it. Streams cut into several
    // slices (and HEVC with wavefronts) still decode on every core; single-slice ones decode on
    // the decode thread alone, which keeps up with far more than a camera stream.
    if (codec_->capabilities & AV_CODEC_CAP_SLICE_THREADS) {
        const unsigned processors = std::thread::hardware_concurrency();
        context_->thread_count = processors == 0 ? 1 : static_cast<int>(processors);
        context_->thread_type = FF_THREAD_SLICE;
    } else {
        context_->thread_count = 1;
    }
    // The codec starts its worker threads as it opens: they carry the decoders' name, not that
    // of the thread that happens to open it (the library's receiving thread).
    const media::ScopedThreadName naming(media::kDecodeThreadName);
    for (int attempt = 1;; ++attempt) {
        if (open(context_.get(), codec_) == 0) {
            opened_ = true;
            return;
        }
        TidewellLog_Print("media", QNTR::Log::kError, "avcodec_open error!");
        ++openRetries_;
        if (attempt >= kOpenAttempts) {
            return;
        }
        // A failed open may leave the context half set up: start again from a clean one.
        const int threadType = context_->thread_type;
        context_.reset(avcodec_alloc_context3(codec_));
        if (!context_) {
            return;
        }
        context_->thread_count = 1;
        context_->thread_type = threadType;
        std::this_thread::sleep_for(kOpenRetryDelay);
    }
}

VideoDecoder::~VideoDecoder() {
    std::lock_guard lock(CodecOpenLock());
    context_.reset();
    sws_freeContext(scaler_);
}

int VideoDecoder::decode(const MediaQueueEntry& entry, AVFrame* frame, std::int64_t stamp) {
    av_frame_unref(frame);
    const auto payload = entry.payload();
    // An empty packet would start draining the decoder: nothing to do for it.
    if (!opened_ || payload.empty() || payload.size() > kMaxPacketBytes || draining_) {
        return 0;
    }
    // FFmpeg may read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the input: decode from a
    // padded copy rather than trust the spare bytes of the queue entry.
    if (av_new_packet(packet_.get(), static_cast<int>(payload.size())) != 0) {
        return 0;
    }
    std::memcpy(packet_->data, payload.data(), payload.size());
    // The codec hands the stamp on to the picture this packet becomes, whenever that comes out.
    packet_->pts = stamp;
    int result = avcodec_send_packet(context_.get(), packet_.get());
    if (result == AVERROR(EAGAIN)) {
        // A picture is waiting: take it, then the decoder takes the packet.
        const int got = receive(frame);
        avcodec_send_packet(context_.get(), packet_.get());
        av_packet_unref(packet_.get());
        return got;
    }
    av_packet_unref(packet_.get());
    // A broken frame (result < 0) is skipped; a picture of an earlier frame may still be ready.
    return receive(frame);
}

int VideoDecoder::drain(AVFrame* frame) {
    av_frame_unref(frame);
    if (!opened_) {
        return 0;
    }
    if (!draining_) {
        draining_ = true;
        avcodec_send_packet(context_.get(), nullptr);
    }
    const int got = receive(frame);
    if (!got) {
        avcodec_flush_buffers(context_.get());
        draining_ = false;
    }
    return got;
}

int VideoDecoder::receive(AVFrame* frame) {
    for (;;) {
        const int result = avcodec_receive_frame(context_.get(), frame);
        if (result < 0) {
            return 0;
        }
        if (frame->width > 0 && frame->height > 0 && toPlanar420(frame)) {
            return 1;
        }
        // A picture without size or in a format that cannot be converted is dropped.
        av_frame_unref(frame);
    }
}

int VideoDecoder::toPlanar420(AVFrame* frame) {
    if (isPlanar420(frame->format)) {
        return 1;
    }
    const auto source = static_cast<AVPixelFormat>(frame->format);
    // Full-range sources keep their range (converting them to the limited range would squeeze
    // every sample value) and come out as AV_PIX_FMT_YUVJ420P, which says so; swscale is given
    // the plain layouts and the range apart. The converter is kept while the pictures keep their
    // size and format: one set up per picture costs as much as the conversion.
    const AVPixelFormat fullRangeLayout = layoutOfFullRange(source);
    const bool fullRange = fullRangeLayout != AV_PIX_FMT_NONE || frame->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat layout = fullRangeLayout != AV_PIX_FMT_NONE ? fullRangeLayout : source;
    const AVPixelFormat target = fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    scaler_ = sws_getCachedContext(scaler_, frame->width, frame->height, layout, frame->width, frame->height,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr) {
        TidewellLog_Print("media", QNTR::Log::kError, "Unsupported pixel format %s", av_get_pix_fmt_name(source));
        return 0;
    }
    // Both sides in the picture's range: the samples are resampled, never remapped. (Nothing is
    // set up again while the range stays; the result only says that no colour space changes.)
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(scaler_, coefficients, fullRange ? 1 : 0, coefficients, fullRange ? 1 : 0, 0, 1 << 16,
                             1 << 16);
    FramePtr converted(av_frame_alloc());
    if (!converted) {
        return 0;
    }
    converted->format = target;
    converted->width = frame->width;
    converted->height = frame->height;
    if (av_frame_get_buffer(converted.get(), 0) != 0 || av_frame_copy_props(converted.get(), frame) != 0) {
        return 0;
    }
    sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, converted->data, converted->linesize);
    av_frame_unref(frame);
    av_frame_move_ref(frame, converted.get());
    return 1;
}
