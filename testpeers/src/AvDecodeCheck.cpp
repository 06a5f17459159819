/*
 * Feeds coded frames to a libavcodec decoder and reports whether each decoded without damage.
 * Damage is gathered from three places: return codes, flags on the decoded frames, and error lines
 * that a process-wide log hook counts. decode() and flush() compare that count before and after
 * their work, and noteError() keeps the total and the first message. The hook watches one decoder
 * context at a time, the one constructed last.
 */
#include "testpeers/AvDecodeCheck.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace testpeers {

namespace {

// The decoders report damage (a missing reference, a slice that does not parse) through the
// log rather than a return value, so error lines are counted per decoder context.
std::mutex gLogLock;
// The context whose log lines count, or null for none; read and written under gLogLock.
void* gWatched = nullptr;
std::atomic<int> gLogErrors{0};
std::string gLogFirst;

// Replaces libav's default log output, so nothing is printed while it is installed. Higher levels
// are less severe, so warnings and chatter leave before the lock is taken. Only the first error is
// formatted, cut to 255 characters; later ones just raise the count.
void logHook(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) {
        return;
    }
    std::lock_guard<std::mutex> lock(gLogLock);
    if (avcl == nullptr || avcl != gWatched) {
        return;
    }
    if (gLogErrors.fetch_add(1) == 0) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        gLogFirst = text;
    }
}

AVCodecID codecId(AvDecodeCheck::Codec codec) {
    switch (codec) {
    case AvDecodeCheck::Codec::H264:
        return AV_CODEC_ID_H264;
    case AvDecodeCheck::Codec::HEVC:
        return AV_CODEC_ID_HEVC;
    case AvDecodeCheck::Codec::MPEG4:
        return AV_CODEC_ID_MPEG4;
    case AvDecodeCheck::Codec::MJPEG:
        return AV_CODEC_ID_MJPEG;
    case AvDecodeCheck::Codec::H263:
        return AV_CODEC_ID_H263;
    // The two G.726 entries differ in how the codes are packed into bytes: the plain one takes the
    // most significant bits first, LE the least significant.
    case AvDecodeCheck::Codec::G726:
        return AV_CODEC_ID_ADPCM_G726;
    case AvDecodeCheck::Codec::G726LE:
        return AV_CODEC_ID_ADPCM_G726LE;
    case AvDecodeCheck::Codec::AMRNB:
        return AV_CODEC_ID_AMR_NB;
    case AvDecodeCheck::Codec::AAC:
        return AV_CODEC_ID_AAC;
    case AvDecodeCheck::Codec::PCMU:
        return AV_CODEC_ID_PCM_MULAW;
    case AvDecodeCheck::Codec::PCMA:
        return AV_CODEC_ID_PCM_ALAW;
    }
    return AV_CODEC_ID_NONE;
}

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

struct AvDecodeCheck::Impl {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
};

AvDecodeCheck::AvDecodeCheck(Codec codec) : AvDecodeCheck(codec, Audio{}) {}

AvDecodeCheck::AvDecodeCheck(Codec codec, const Audio& audio) : impl_(std::make_unique<Impl>()) {
    const AVCodec* decoder = avcodec_find_decoder(codecId(codec));
    if (decoder == nullptr) {
        throw std::runtime_error("libavcodec has no decoder for this codec");
    }
    impl_->context = avcodec_alloc_context3(decoder);
    impl_->packet = av_packet_alloc();
    impl_->frame = av_frame_alloc();
    if (impl_->context == nullptr || impl_->packet == nullptr || impl_->frame == nullptr) {
        throw std::runtime_error("libavcodec allocation failed");
    }
    // One thread: frames come out in the order they went in, and errors belong to the frame fed.
    impl_->context->thread_count = 1;
    // Asks the decoder to check embedded checksums, deviations from the bitstream specification
    // and wrong buffer lengths, which it might otherwise pass over.
    impl_->context->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
    // Raw audio such as PCMU or G.726 has no header stating its format, so the caller supplies it
    // before the decoder is opened. For G.726 the bits per coded sample choose the rate: 4 bits at
    // 8000 Hz is 32 kbit/s. Video codecs ignore the Audio argument.
    if (decoder->type == AVMEDIA_TYPE_AUDIO) {
        impl_->context->sample_rate = audio.sampleRate;
        av_channel_layout_default(&impl_->context->ch_layout, audio.channels);
        impl_->context->bits_per_coded_sample = audio.bitsPerCodedSample;
        if (!audio.extradata.empty()) {
            // Must come from libav's allocator, because avcodec_free_context frees it. The zeroed
            // padding lets bit readers run a little past the data; extradata_size leaves it out.
            impl_->context->extradata =
                static_cast<std::uint8_t*>(av_mallocz(audio.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::copy(audio.extradata.begin(), audio.extradata.end(), impl_->context->extradata);
            impl_->context->extradata_size = static_cast<int>(audio.extradata.size());
        }
    }
    if (avcodec_open2(impl_->context, decoder, nullptr) < 0) {
        throw std::runtime_error("avcodec_open2 failed");
    }
    // Counting starts from zero here, after the open, so errors from an earlier instance or from
    // opening are not charged to the first frame.
    std::lock_guard<std::mutex> lock(gLogLock);
    gWatched = impl_->context;
    gLogErrors = 0;
    gLogFirst.clear();
    av_log_set_callback(logHook);
}

AvDecodeCheck::~AvDecodeCheck() {
    {
        std::lock_guard<std::mutex> lock(gLogLock);
        // Stop watching before the context is freed, so no stale pointer remains. If a newer
        // instance has taken over the watch, it is left alone.
        if (gWatched == impl_->context) {
            gWatched = nullptr;
        }
    }
    av_frame_free(&impl_->frame);
    av_packet_free(&impl_->packet);
    avcodec_free_context(&impl_->context);
}

void AvDecodeCheck::noteError(const std::string& text) {
    if (errors_++ == 0) {
        firstError_ = text;
    }
}

// Takes out everything the decoder has ready, since one packet may yield no frame, one or several.
// EAGAIN (needs more input) and EOF (drained) are the normal ways to end. A corrupt frame still
// counts in pictures_, and draining goes on after it.
bool AvDecodeCheck::receive() {
    bool ok = true;
    for (;;) {
        const int result = avcodec_receive_frame(impl_->context, impl_->frame);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            break;
        }
        if (result < 0) {
            noteError("receive_frame: " + errorText(result));
            ok = false;
            break;
        }
        ++pictures_;
        samples_ += impl_->frame->nb_samples;
        width_ = impl_->frame->width;
        height_ = impl_->frame->height;
        if ((impl_->frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || impl_->frame->decode_error_flags != 0) {
            noteError("picture " + std::to_string(pictures_) + " is corrupt");
            ok = false;
        }
        av_frame_unref(impl_->frame);
    }
    return ok;
}

bool AvDecodeCheck::decode(const std::uint8_t* data, std::size_t length) {
    ++fed_;
    const int logBefore = gLogErrors.load();
    // Drops the previous frame's buffer first, as av_new_packet overwrites the packet's fields
    // without releasing it.
    av_packet_unref(impl_->packet);
    if (av_new_packet(impl_->packet, static_cast<int>(length)) < 0) {
        noteError("av_new_packet failed");
        return false;
    }
    std::copy(data, data + length, impl_->packet->data);
    bool ok = true;
    const int sent = avcodec_send_packet(impl_->context, impl_->packet);
    if (sent < 0) {
        noteError("frame " + std::to_string(fed_) + ": send_packet: " + errorText(sent));
        ok = false;
    }
    // receive() stands on the left so that it runs even when sending failed; the other way round,
    // && would skip it and leave finished frames inside the decoder.
    ok = receive() && ok;
    // Catches damage that no return code showed. One bad frame can raise errors_ more than once,
    // for example by a failed send and a log line.
    if (gLogErrors.load() != logBefore) {
        std::lock_guard<std::mutex> lock(gLogLock);
        noteError("frame " + std::to_string(fed_) + ": " + gLogFirst);
        ok = false;
    }
    return ok;
}

bool AvDecodeCheck::flush() {
    const int logBefore = gLogErrors.load();
    // A null packet tells the decoder that the input has ended, so it hands over the frames it
    // still holds. After that it refuses further packets, so flush() belongs after the last
    // decode().
    avcodec_send_packet(impl_->context, nullptr);
    bool ok = receive();
    if (gLogErrors.load() != logBefore) {
        noteError("flush: " + gLogFirst);
        ok = false;
    }
    return ok;
}

}  // namespace testpeers
