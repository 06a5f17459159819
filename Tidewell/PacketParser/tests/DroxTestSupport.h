// Test support for the Drox unpacker and parser: an engine context with recording callbacks, and
// Drox packets built around frames made by the frame-header writer.
#pragma once

#include "DroxUnpack.h"
#include "Fixture.h"
#include "TempDir.h"
#include "FrameHeaderBuilder.h"
#include "MediaUnpack.h"
#include "PacketParser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace droxtest {

using Bytes = std::vector<std::uint8_t>;

// An engine context of unpack type 5 whose buffers are plain vectors; every release is kept.
struct Release {
    Bytes data;
    std::uint32_t lost;
    std::uint32_t mode;
};

class RecordingEngine {
public:
    explicit RecordingEngine(std::uint32_t capacity = 1'024'000) : capacity_(capacity) {
        DroxUnpack_Register();
        MediaUnpackCreateOptions options{kMediaUnpackVersion, nullptr, 0};
        MediaUnpack_Create(&context_, &options);
        MediaUnpack_SetGetBufferCallback(context_, getBuffer, this);
        MediaUnpack_SetReleaseBufferCallback(context_, release, this);
        MediaUnpack_Reset(context_, eMediaUnpack_Drox);
    }
    ~RecordingEngine() { MediaUnpack_Release(context_); }
    RecordingEngine(const RecordingEngine&) = delete;
    RecordingEngine& operator=(const RecordingEngine&) = delete;

    std::uint32_t feed(std::uint8_t kind, std::uint16_t sequence, std::uint8_t position, const Bytes& payload) {
        QNTR::t_RTPView view{};
        view.sequence = sequence;
        view.payloadType = kind;
        view.marker = position;
        Bytes copy = payload;  // exact size: a read past it is caught
        QNTR::t_streamermedia_buffer record{};
        record.payload = copy.empty() ? nullptr : copy.data();
        record.payloadLength = static_cast<std::uint32_t>(copy.size());
        record.rtp = &view;
        return MediaUnpack_InputPacket(context_, &record);
    }

    MediaUnpackContext* context() { return context_; }
    std::vector<Release> releases;
    int buffersOut = 0;
    bool refuse = false;

private:
    static std::uint8_t* getBuffer(void* self, std::uint32_t, std::uint32_t* capacity, std::uint32_t* offset) {
        auto* e = static_cast<RecordingEngine*>(self);
        if (e->refuse) {
            return nullptr;
        }
        e->buffers_.emplace_back(e->capacity_);
        ++e->buffersOut;
        *capacity = e->capacity_;
        *offset = 0;
        return e->buffers_.back().data();
    }
    static void release(void* self, std::uint32_t length, std::uint8_t* buffer, std::uint32_t lost, std::uint32_t,
                        std::uint32_t mode) {
        auto* e = static_cast<RecordingEngine*>(self);
        --e->buffersOut;
        e->releases.push_back({Bytes(buffer, buffer + length), lost, mode});
    }

    std::uint32_t capacity_;
    std::vector<Bytes> buffers_;
    MediaUnpackContext* context_ = nullptr;
};

inline Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(seed + i * 7 + 1) | 1;  // never zero
    }
    return out;
}

// A Drox media packet: 2-byte length, 2-byte sequence, kind/position byte, payload.
inline Bytes packet(std::uint8_t kind, std::uint16_t sequence, std::uint8_t position, const Bytes& payload) {
    const std::size_t length = payload.size() + 5;
    Bytes out{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
              static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
              static_cast<std::uint8_t>((kind << 4) | position)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Cuts a frame into Drox video packets of at most 1,455 payload bytes.
inline std::vector<Bytes> fragments(const Bytes& frame, std::uint16_t* sequence) {
    std::vector<Bytes> out;
    const std::size_t count = (frame.size() + kDroxLostFragmentSize - 1) / kDroxLostFragmentSize;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = i * kDroxLostFragmentSize;
        const std::size_t to = std::min(frame.size(), from + kDroxLostFragmentSize);
        const std::uint8_t position = count == 1       ? kDroxWhole
                                      : i == 0         ? kDroxFirst
                                      : i + 1 == count ? kDroxLast
                                                       : kDroxMiddle;
        out.push_back(packet(kDroxVideo, (*sequence)++, position,
                             Bytes(frame.begin() + static_cast<long>(from), frame.begin() + static_cast<long>(to))));
    }
    return out;
}

// Media made by ffmpeg for one test run, in a temporary directory removed afterwards.
class FfmpegMedia {
public:
    FfmpegMedia() : dir_("tidewell-media") {}

    // ffmpeg -f lavfi testsrc ... with the given output options; the file's bytes, empty on failure.
    Bytes make(const std::string& name, const std::string& size, int frames, const std::string& options) {
        const std::string path = dir_.file(name);
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=" + size +
                                    ":rate=25 -frames:v " + std::to_string(frames) + " " + options + " '" + path + "'";
        if (std::system(command.c_str()) != 0) {
            return {};
        }
        return testsupport::readFixture(path);
    }

private:
    testsupport::TempDir dir_;
};

// JPEG pictures of an MJPEG file, cut at the start-of-image markers.
inline std::vector<Bytes> splitJpeg(const Bytes& stream) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 2 < stream.size(); ++i) {
        if (stream[i] == 0xFF && stream[i + 1] == 0xD8 && stream[i + 2] == 0xFF) {
            starts.push_back(i);
        }
    }
    std::vector<Bytes> out;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        out.emplace_back(stream.begin() + static_cast<long>(starts[k]), stream.begin() + static_cast<long>(end));
    }
    return out;
}

}  // namespace droxtest
