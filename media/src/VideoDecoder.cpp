#include "VideoDecoder.h"

#include "AccessUnitShape.h"
#include "TidewellLog.h"
#include "ThreadName.h"
#include "UsableCores.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <thread>
#include <tuple>
#include <utility>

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

// The picture size the parameter sets of a coded picture give; 0 by 0 when they give none.
std::pair<int, int> codedPictureSize(AVCodecID codec, const AVPacket& packet) {
    const std::unique_ptr<AVCodecParserContext, decltype(&av_parser_close)> parser(av_parser_init(codec),
                                                                                   &av_parser_close);
    CodecContextPtr context(avcodec_alloc_context3(nullptr));
    if (!parser || !context) {
        return {0, 0};
    }
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    std::uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser.get(), context.get(), &out, &outSize, packet.data, packet.size, AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    return {std::max(parser->width, 0), std::max(parser->height, 0)};
}

}  // namespace

VideoDecoder::VideoDecoder(std::uint32_t mediaType) : VideoDecoder(mediaType, Options{}) {}

VideoDecoder::VideoDecoder(std::uint32_t mediaType, OpenFunction open)
    : VideoDecoder(mediaType, Options{std::move(open), 0}) {}

VideoDecoder::VideoDecoder(std::uint32_t mediaType, Options options)
    : open_(options.open ? std::move(options.open) : OpenFunction([](AVCodecContext* context, const AVCodec* codec) {
          return avcodec_open2(context, codec, nullptr);
      })) {
    // The cores this process may use, not the machine's: under taskset or a container's CPU
    // limit, threads beyond them only take turns.
    cores_ = options.cores != 0 ? static_cast<int>(options.cores) : media::usableCores();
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
    packet_.reset(av_packet_alloc());
    if (!packet_) {
        return;
    }
    opened_ = open(0);
}

VideoDecoder::~VideoDecoder() {
    std::lock_guard lock(CodecOpenLock());
    context_.reset();
    sws_freeContext(scaler_);
}

bool VideoDecoder::open(int frameThreads) {
    // The codec starts its worker threads as it opens: they carry the decoders' name, not that
    // of the thread that happens to open it (the library's receiving thread).
    const media::ScopedThreadName naming(media::kDecodeThreadName);
    int threadCount = 1;
    int threadType = 0;
    if (frameThreads > 1 && (codec_->capabilities & AV_CODEC_CAP_FRAME_THREADS)) {
        threadCount = frameThreads;
        threadType = FF_THREAD_FRAME | ((codec_->capabilities & AV_CODEC_CAP_SLICE_THREADS) ? FF_THREAD_SLICE : 0);
    } else if (codec_->capabilities & AV_CODEC_CAP_SLICE_THREADS) {
        threadCount = cores_;
        threadType = FF_THREAD_SLICE;
    }
    for (int attempt = 1;; ++attempt) {
        // A failed open may leave the context half set up: every attempt starts from a clean one.
        context_.reset(avcodec_alloc_context3(codec_));
        if (!context_) {
            return false;
        }
        context_->thread_count = threadCount;
        context_->thread_type = threadType;
        if (open_(context_.get(), codec_) == 0) {
            frameThreads_ =
                (context_->thread_type & FF_THREAD_FRAME) && context_->thread_count > 1 ? context_->thread_count : 0;
            return true;
        }
        TidewellLog_Print("media", QNTR::Log::kError, "avcodec_open error!");
        ++openRetries_;
        if (attempt >= kOpenAttempts) {
            return false;
        }
        threadCount = 1;
        std::this_thread::sleep_for(kOpenRetryDelay);
    }
}

void VideoDecoder::reopen(int frameThreads) {
    // What the old codec still holds comes out first, so no picture is lost at the switch; the
    // key frame that follows is the new codec's first.
    if (opened_) {
        avcodec_send_packet(context_.get(), nullptr);
        receiveAll();
    }
    std::lock_guard lock(CodecOpenLock());
    context_.reset();
    opened_ = open(frameThreads);
}

int VideoDecoder::frameThreadsFor(AVCodecID codec, int width, int height, int parallelParts, int cores) {
    if (width <= 0 || height <= 0 || cores < 2) {
        return 0;
    }
    const std::int64_t perThread = codec == AV_CODEC_ID_H264   ? kPixelsPerThreadH264
                                   : codec == AV_CODEC_ID_HEVC ? kPixelsPerThreadH265
                                                               : kPixelsPerThreadOther;
    const std::int64_t pixelRate = std::int64_t{width} * height * kAssumedFps;
    const int needed = static_cast<int>(std::min<std::int64_t>((pixelRate + perThread - 1) / perThread, 1 << 10));
    // Slice threads keep up where one thread does, or where the picture's parts cover what the
    // stream needs or every core (frame threads could use no more), and hold no picture back.
    if (needed <= 1 || parallelParts >= std::min(needed, cores)) {
        return 0;
    }
    return std::min(needed, cores);
}

std::optional<int> VideoDecoder::chooseFrameThreads(const MediaQueueEntry& entry) {
    if (!(codec_->capabilities & AV_CODEC_CAP_FRAME_THREADS)) {
        return 0;
    }
    int width = static_cast<int>(entry.width);
    int height = static_cast<int>(entry.height);
    if (width <= 0 || height <= 0) {
        std::tie(width, height) = codedPictureSize(codec_->id, *packet_);
    }
    int parts = 1;
    const std::span<const std::uint8_t> unit(packet_->data, static_cast<std::size_t>(packet_->size));
    if (codec_->id == AV_CODEC_ID_H264 || codec_->id == AV_CODEC_ID_HEVC) {
        const bool hevc = codec_->id == AV_CODEC_ID_HEVC;
        const media::AccessUnitShape shape =
            media::shapeOfAccessUnit(hevc ? media::AnnexBCodec::h265 : media::AnnexBCodec::h264, unit);
        if (shape.slices == 0) {
            // Parameter sets sent on their own: the picture that follows tells its slices.
            return std::nullopt;
        }
        // The decoder splits an H.265 picture between its slice threads by wavefront rows only,
        // never by slices or tiles.
        parts = hevc ? (shape.wavefronts ? cores_ : 1) : shape.slices;
    }
    const int threads = frameThreadsFor(codec_->id, width, height, parts, cores_);
    if (threads == 0) {
        TidewellLog_Print("media", QNTR::Log::kInfo, "VideoDecoder: %dx%d, %d parts a picture, %d cores: slice threads",
                          width, height, parts, cores_);
    } else {
        TidewellLog_Print("media", QNTR::Log::kNotice,
                          "VideoDecoder: %dx%d, %d parts a picture, %d cores: %d frame threads", width, height, parts,
                          cores_, threads);
    }
    return threads;
}

void VideoDecoder::followStream(const MediaQueueEntry& entry) {
    std::optional<std::int64_t> time;
    if (entry.seconds != 0 || entry.milliseconds != 0) {
        time = std::int64_t{entry.seconds} * 1000 + entry.milliseconds;
    }
    // A gap in the times is no sign of a new stream: the driver's queue gives pictures up (to the
    // next key frame) when the decoder falls behind.
    newStreamPending_ = newStreamPending_ || entry.newStream || (time && lastTime_ && *time < *lastTime_);
    if (time) {
        lastTime_ = time;
    }
    if (!entry.keyFrame) {
        return;
    }
    if (entry.width != 0 && entry.height != 0) {
        newStreamPending_ = newStreamPending_ || (width_ != 0 && (entry.width != width_ || entry.height != height_));
        width_ = entry.width;
        height_ = entry.height;
    }
    if (judged_ && !std::exchange(newStreamPending_, false)) {
        return;
    }
    newStreamPending_ = false;
    const std::optional<int> threads = chooseFrameThreads(entry);
    if (!threads) {
        // Judged at the next key frame that holds a picture; a codec opened then is given these
        // parameter sets first.
        newStreamPending_ = judged_;
        // Parameter sets are a few hundred bytes: frames that keep coming without a picture are
        // not hoarded.
        if (parameterSets_.size() + static_cast<std::size_t>(packet_->size) > kMostParameterSetBytes) {
            parameterSets_.clear();
        }
        if (static_cast<std::size_t>(packet_->size) <= kMostParameterSetBytes) {
            parameterSets_.insert(parameterSets_.end(), packet_->data, packet_->data + packet_->size);
        }
        return;
    }
    judged_ = true;
    if (*threads != frameThreads_) {
        reopen(*threads);
        if (opened_ && !parameterSets_.empty()) {
            PacketPtr sets(av_packet_alloc());
            if (sets && av_new_packet(sets.get(), static_cast<int>(parameterSets_.size())) == 0) {
                std::memcpy(sets->data, parameterSets_.data(), parameterSets_.size());
                avcodec_send_packet(context_.get(), sets.get());
                receiveAll();
            }
        }
    }
    parameterSets_.clear();
}

int VideoDecoder::decode(const MediaQueueEntry& entry, AVFrame* frame, std::int64_t stamp) {
    av_frame_unref(frame);
    const auto payload = entry.payload();
    // An empty packet would start draining the decoder: nothing to do for it.
    if (!opened_ || payload.empty() || payload.size() > kMaxPacketBytes || draining_) {
        return handOut(frame);
    }
    // FFmpeg may read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the input: decode from a
    // padded copy rather than trust the spare bytes of the queue entry.
    if (av_new_packet(packet_.get(), static_cast<int>(payload.size())) != 0) {
        return handOut(frame);
    }
    std::memcpy(packet_->data, payload.data(), payload.size());
    followStream(entry);
    if (!opened_) {
        av_packet_unref(packet_.get());
        return handOut(frame);
    }
    // The codec hands the stamp on to the picture this packet becomes, whenever that comes out.
    packet_->pts = stamp;
    int result = avcodec_send_packet(context_.get(), packet_.get());
    if (result == AVERROR(EAGAIN)) {
        // Pictures are waiting: take them, then the decoder takes the packet.
        receiveAll();
        result = avcodec_send_packet(context_.get(), packet_.get());
    }
    av_packet_unref(packet_.get());
    // A broken frame (result < 0) is skipped; a picture of an earlier frame may still be ready.
    receiveAll();
    return handOut(frame);
}

int VideoDecoder::next(AVFrame* frame) {
    av_frame_unref(frame);
    return handOut(frame);
}

int VideoDecoder::drain(AVFrame* frame) {
    av_frame_unref(frame);
    if (!ready_.empty()) {
        return handOut(frame);
    }
    if (!opened_) {
        return 0;
    }
    if (!draining_) {
        draining_ = true;
        avcodec_send_packet(context_.get(), nullptr);
    }
    receiveAll();
    if (handOut(frame)) {
        return 1;
    }
    avcodec_flush_buffers(context_.get());
    draining_ = false;
    return 0;
}

void VideoDecoder::receiveAll() {
    for (;;) {
        FramePtr picture;
        if (!spares_.empty()) {
            picture = std::move(spares_.back());
            spares_.pop_back();
        } else {
            picture.reset(av_frame_alloc());
            if (!picture) {
                return;
            }
        }
        const int result = avcodec_receive_frame(context_.get(), picture.get());
        if (result < 0) {
            spares_.push_back(std::move(picture));
            return;
        }
        if (picture->width > 0 && picture->height > 0 && toPlanar420(picture.get())) {
            ready_.push_back(std::move(picture));
        } else {
            // A picture without size or in a format that cannot be converted is dropped.
            av_frame_unref(picture.get());
            spares_.push_back(std::move(picture));
        }
    }
}

int VideoDecoder::handOut(AVFrame* frame) {
    if (ready_.empty()) {
        return 0;
    }
    av_frame_move_ref(frame, ready_.front().get());
    spares_.push_back(std::move(ready_.front()));
    ready_.pop_front();
    return 1;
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
