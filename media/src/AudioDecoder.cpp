#include "AudioDecoder.h"

#include <Tidewell.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace {

AVCodecID codecIdFor(std::uint32_t mediaType) {
    switch (mediaType) {
        case kTidewellMediaAAC: return AV_CODEC_ID_AAC;
        case kTidewellMediaAMRStorage: return AV_CODEC_ID_AMR_NB;
        case kTidewellMediaG711MuLaw: return AV_CODEC_ID_PCM_MULAW;
        case kTidewellMediaG711ALaw: return AV_CODEC_ID_PCM_ALAW;
        default: return AV_CODEC_ID_NONE;
    }
}

// Channels of the output: AAC always gives the two its configuration word declares, the others
// what they decode.
int outputChannels(std::uint32_t mediaType, const AVFrame& frame) {
    return mediaType == kTidewellMediaAAC ? 2 : frame.ch_layout.nb_channels;
}

// Bytes one decoded frame takes in the output format of AudioDecoder.h; 0 for a sample format
// that is not handed on.
std::size_t outputBytes(std::uint32_t mediaType, const AVFrame& frame) {
    if (frame.ch_layout.nb_channels <= 0 || frame.nb_samples <= 0) {
        return 0;
    }
    const std::size_t samples = static_cast<std::size_t>(frame.nb_samples);
    const std::size_t channels = static_cast<std::size_t>(outputChannels(mediaType, frame));
    switch (frame.format) {
        case AV_SAMPLE_FMT_S16: return samples * channels * sizeof(std::int16_t);
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP: return samples * channels * sizeof(float);
        default: return 0;
    }
}

// Writes one decoded frame (outputBytes bytes) to out; planar float is interleaved, a missing
// channel repeats the last one the frame has.
void writeFrame(std::uint32_t mediaType, const AVFrame& frame, std::uint8_t* out) {
    if (frame.format != AV_SAMPLE_FMT_FLTP) {
        std::memcpy(out, frame.data[0], outputBytes(mediaType, frame));
        return;
    }
    const int channels = outputChannels(mediaType, frame);
    const int decoded = frame.ch_layout.nb_channels;
    auto* samples = reinterpret_cast<float*>(out);
    for (int c = 0; c < channels; ++c) {
        const auto* plane = reinterpret_cast<const float*>(frame.extended_data[std::min(c, decoded - 1)]);
        for (int k = 0; k < frame.nb_samples; ++k) {
            samples[k * channels + c] = plane[k];
        }
    }
}

}  // namespace

AudioDecoder::AudioDecoder(std::uint32_t mediaType, std::uint16_t aacConfig, std::uint8_t bitPacking, int bitRate)
    : mediaType_(mediaType), bitRate_(bitRate), bitPacking_(bitPacking) {
    std::lock_guard lock(CodecOpenLock());
    if (mediaType == kTidewellMediaG726) {
        g726_.codeSize = G726_CodeSizeForBitRate(bitRate);
        g726_.msbFirst = bitPacking != 0;
        G726_InitState(&g726_);
        opened_ = g726_.codeSize != 0;
        return;
    }
    const AVCodecID id = codecIdFor(mediaType);
    codec_ = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (codec_ == nullptr) {
        return;
    }
    context_.reset(avcodec_alloc_context3(codec_));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!context_ || !frame_ || !packet_) {
        return;
    }
    if (id == AV_CODEC_ID_AAC) {
        auto* extradata = static_cast<std::uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
        if (extradata == nullptr) {
            return;
        }
        extradata[0] = static_cast<std::uint8_t>(aacConfig >> 8);
        extradata[1] = static_cast<std::uint8_t>(aacConfig & 0xFF);
        context_->extradata = extradata;
        context_->extradata_size = 2;
    } else {
        // G.711 and AMR narrow band: 8000 Hz mono. Left unset, the AMR decoder of this FFmpeg
        // takes the stream for two channels and reads each codec frame as half a stereo pair.
        context_->sample_rate = 8000;
        av_channel_layout_default(&context_->ch_layout, 1);
    }
    opened_ = avcodec_open2(context_.get(), codec_, nullptr) == 0;
}

AudioDecoder::~AudioDecoder() {
    std::lock_guard lock(CodecOpenLock());
    context_.reset();
}

int AudioDecoder::decode(const MediaQueueEntry& entry, std::uint8_t* buffer, int* byteCount) {
    const int capacity = *byteCount;
    *byteCount = 0;
    if (entry.frameCount == 0 || !opened_ || capacity < 0) {
        return 0;
    }
    *byteCount = capacity;
    return mediaType_ == kTidewellMediaG726 ? decodeG726(entry, buffer, byteCount)
                                            : decodeWithCodec(entry, buffer, byteCount);
}

int AudioDecoder::decodeG726(const MediaQueueEntry& entry, std::uint8_t* buffer, int* byteCount) {
    const auto payload = entry.payload();
    if (payload.empty()) {
        *byteCount = 0;
        return 0;
    }
    // The output is 16-bit samples; a buffer not aligned for them takes no output.
    if (reinterpret_cast<std::uintptr_t>(buffer) % alignof(std::int16_t) != 0) {
        *byteCount = 0;
        return 0;
    }
    if (G726_Decode(&g726_, reinterpret_cast<std::int16_t*>(buffer), byteCount, payload.data(), payload.size()) != 0) {
        *byteCount = 0;
        return 0;
    }
    return 1;
}

int AudioDecoder::decodeWithCodec(const MediaQueueEntry& entry, std::uint8_t* buffer, int* byteCount) {
    const std::size_t capacity = static_cast<std::size_t>(*byteCount);
    *byteCount = 0;
    const auto payload = entry.payload();
    if (payload.empty() || payload.size() > kMaxPacketBytes) {
        return 0;
    }
    std::size_t written = 0;
    std::size_t consumed = 0;
    for (std::uint32_t k = 0; k < entry.frameCount && consumed < payload.size(); ++k) {
        const std::size_t length = codecFrameLength(payload.subspan(consumed), entry.frameCount - k);
        if (length == 0 || av_new_packet(packet_.get(), static_cast<int>(length)) != 0) {
            break;
        }
        std::memcpy(packet_->data, payload.data() + consumed, length);
        const int sent = avcodec_send_packet(context_.get(), packet_.get());
        av_packet_unref(packet_.get());
        bool decoded = false;
        while (avcodec_receive_frame(context_.get(), frame_.get()) == 0) {
            decoded = true;
            const std::size_t bytes = outputBytes(mediaType_, *frame_);
            if (bytes <= capacity - written) {
                writeFrame(mediaType_, *frame_, buffer + written);
                written += bytes;
            }
            av_frame_unref(frame_.get());
        }
        if (sent < 0 || !decoded) {
            break;
        }
        consumed += length;
    }
    if (written == 0) {
        return 0;
    }
    *byteCount = static_cast<int>(written);
    return static_cast<int>(consumed);
}

std::size_t AudioDecoder::codecFrameLength(std::span<const std::uint8_t> rest, std::uint32_t framesLeft) const {
    if (framesLeft <= 1) {
        return rest.size();
    }
    if (mediaType_ == kTidewellMediaAMRStorage) {
        // Each storage frame announces its mode in its first byte, and the mode its length.
        static constexpr std::size_t kSpeechBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
        return std::min(rest.size(), 1 + kSpeechBytes[(rest[0] >> 3) & 15]);
    }
    // Frames of the other codecs share the payload evenly.
    return rest.size() / framesLeft;
}
