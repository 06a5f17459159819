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
    case kTidewellMediaAAC:
        return AV_CODEC_ID_AAC;
    case kTidewellMediaAMRStorage:
        return AV_CODEC_ID_AMR_NB;
    case kTidewellMediaG711MuLaw:
        return AV_CODEC_ID_PCM_MULAW;
    case kTidewellMediaG711ALaw:
        return AV_CODEC_ID_PCM_ALAW;
    default:
        return AV_CODEC_ID_NONE;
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
    case AV_SAMPLE_FMT_S16:
        return samples * channels * sizeof(std::int16_t);
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
        return samples * channels * sizeof(float);
    default:
        return 0;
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

AudioDecoder::AudioDecoder(std::uint32_t mediaType, std::span<const std::uint8_t> aacConfig, std::uint8_t bitPacking,
                           int bitRate)
    : mediaType_(mediaType), bitRate_(bitRate), bitPacking_(bitPacking) {
    open(aacConfig);
}

AudioDecoder::AudioDecoder(std::uint32_t mediaType, std::uint16_t aacConfig, std::uint8_t bitPacking, int bitRate)
    : mediaType_(mediaType), bitRate_(bitRate), bitPacking_(bitPacking) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(aacConfig >> 8),
                                   static_cast<std::uint8_t>(aacConfig & 0xFF)};
    open(bytes);
}

void AudioDecoder::open(std::span<const std::uint8_t> aacConfig) {
    std::lock_guard lock(CodecOpenLock());
    if (mediaType_ == kTidewellMediaG726) {
        g726_.codeSize = G726_CodeSizeForBitRate(bitRate_);
        g726_.msbFirst = bitPacking_ != 0;
        G726_InitState(&g726_);
        opened_ = g726_.codeSize != 0;
        return;
    }
    const AVCodecID id = codecIdFor(mediaType_);
    if (id == AV_CODEC_ID_AAC && (aacConfig.empty() || aacConfig.size() > kMaxAACConfigBytes)) {
        return;  // raw AAC units cannot be decoded without their configuration
    }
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
        auto* extradata = static_cast<std::uint8_t*>(av_mallocz(aacConfig.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (extradata == nullptr) {
            return;
        }
        std::memcpy(extradata, aacConfig.data(), aacConfig.size());
        context_->extradata = extradata;
        context_->extradata_size = static_cast<int>(aacConfig.size());
        aacConfig_.assign(aacConfig.begin(), aacConfig.end());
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
    report_ = AudioDecodeReport{entry.frameCount, 0, AudioDecodeError::kNone};
    if (entry.frameCount == 0 || capacity < 0) {
        return 0;
    }
    if (!opened_) {
        report_.error = AudioDecodeError::kNotOpen;
        return 0;
    }
    *byteCount = capacity;
    return mediaType_ == kTidewellMediaG726 ? decodeG726(entry, buffer, byteCount)
                                            : decodeWithCodec(entry, buffer, byteCount);
}

int AudioDecoder::decodeG726(const MediaQueueEntry& entry, std::uint8_t* buffer, int* byteCount) {
    const auto payload = entry.payload();
    // The output is 16-bit samples; a buffer not aligned for them takes no output.
    if (payload.empty() || reinterpret_cast<std::uintptr_t>(buffer) % alignof(std::int16_t) != 0 ||
        G726_Decode(&g726_, reinterpret_cast<std::int16_t*>(buffer), byteCount, payload.data(), payload.size()) != 0) {
        *byteCount = 0;
        report_.error = payload.empty() ? AudioDecodeError::kCodec : AudioDecodeError::kNoRoom;
        return 0;
    }
    report_.decoded = report_.units;
    return 1;
}

int AudioDecoder::decodeWithCodec(const MediaQueueEntry& entry, std::uint8_t* buffer, int* byteCount) {
    const std::size_t capacity = static_cast<std::size_t>(*byteCount);
    *byteCount = 0;
    const auto payload = entry.payload();
    const auto lengths = payload.size() > kMaxPacketBytes ? std::nullopt : codecFrameLengths(entry);
    if (payload.empty() || !lengths) {
        report_.error = AudioDecodeError::kSizeTable;
        return 0;
    }
    std::size_t written = 0;
    std::size_t consumed = 0;
    bool dropped = false;
    for (const std::size_t length : *lengths) {
        const std::uint8_t* unit = payload.data() + consumed;
        consumed += length;
        bool decoded = false;
        if (length != 0 && av_new_packet(packet_.get(), static_cast<int>(length)) == 0) {
            std::memcpy(packet_->data, unit, length);
            avcodec_send_packet(context_.get(), packet_.get());
            av_packet_unref(packet_.get());
            while (avcodec_receive_frame(context_.get(), frame_.get()) == 0) {
                decoded = true;
                const std::size_t bytes = outputBytes(mediaType_, *frame_);
                if (bytes <= capacity - written) {
                    writeFrame(mediaType_, *frame_, buffer + written);
                    written += bytes;
                } else {
                    dropped = true;
                }
                av_frame_unref(frame_.get());
            }
        }
        if (decoded) {
            ++report_.decoded;
        } else {
            // A damaged unit costs only itself: the next one starts where its size says.
            report_.error = AudioDecodeError::kCodec;
        }
    }
    if (report_.error == AudioDecodeError::kNone && report_.decoded < report_.units) {
        report_.error = AudioDecodeError::kCodec;  // AMR frames that ran off the payload
    }
    if (dropped && report_.error == AudioDecodeError::kNone) {
        report_.error = AudioDecodeError::kNoRoom;
    }
    if (written == 0) {
        return 0;
    }
    *byteCount = static_cast<int>(written);
    return static_cast<int>(consumed);
}

std::optional<std::vector<std::uint32_t>> AudioDecoder::frameSizes(const MediaQueueEntry& entry) {
    const std::size_t infoLength = entry.infoLength;
    if (infoLength < 24 || infoLength > entry.data.size() || entry.frameCount == 0) {
        return std::nullopt;
    }
    const std::uint8_t* header = entry.data.data();
    const bool fixed = (header[20] & 0x80) != 0;
    const std::uint32_t count = header[21];
    if (count != entry.frameCount || (!fixed && 22 + 2 * std::size_t{count} > infoLength)) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> sizes(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* size = header + 22 + (fixed ? 0 : 2 * std::size_t{i});
        sizes[i] = (std::uint32_t{size[0]} << 8) | size[1];
    }
    return sizes;
}

std::optional<std::vector<std::size_t>> AudioDecoder::codecFrameLengths(const MediaQueueEntry& entry) const {
    const auto payload = entry.payload();
    const std::uint32_t count = entry.frameCount;
    std::vector<std::size_t> lengths;
    lengths.reserve(count);
    if (mediaType_ == kTidewellMediaAMRStorage) {
        // Each storage frame announces its mode in its first byte, and the mode its length; the
        // last one takes what is left.
        static constexpr std::size_t kSpeechBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
        std::size_t at = 0;
        for (std::uint32_t k = 0; k < count && at < payload.size(); ++k) {
            const std::size_t rest = payload.size() - at;
            const std::size_t length =
                k + 1 == count ? rest : std::min(rest, 1 + kSpeechBytes[(payload[at] >> 3) & 15]);
            lengths.push_back(length);
            at += length;
        }
        return lengths;
    }
    if (const auto sizes = frameSizes(entry)) {
        std::size_t total = 0;
        for (const std::uint32_t size : *sizes) {
            total += size;
            lengths.push_back(size);
        }
        if (total > payload.size()) {
            return std::nullopt;  // the header claims more bytes than the frame carries
        }
        return lengths;
    }
    if (count == 1) {
        lengths.push_back(payload.size());
        return lengths;
    }
    if (mediaType_ == kTidewellMediaAAC) {
        return std::nullopt;  // AAC units differ in size: without the table they cannot be found
    }
    // G.711: one byte a sample, so any split of the payload decodes to the same samples.
    std::size_t at = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::size_t length = (payload.size() - at) / (count - k);
        lengths.push_back(length);
        at += length;
    }
    return lengths;
}
