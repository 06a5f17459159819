// One queued frame as the stream driver keeps it for its decoders: a copy of the frame's bytes
// (its info block, then the payload, then spare bytes a decoder may read beyond the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct MediaQueueEntry {
    std::vector<std::uint8_t> data;  // infoLength + payloadLength bytes of the frame, then spare bytes
    std::uint32_t infoLength = 0;
    std::uint32_t payloadLength = 0;
    std::uint32_t frameCount = 0;  // codec frames in an audio payload
    // The frame's time as the library gives it (the device's, or the phone's clock when its first
    // packet came); both 0 when it has none. The video decoder reads the stream's picture interval
    // from it.
    std::uint32_t seconds = 0;
    std::uint32_t milliseconds = 0;
    bool keyFrame = false;  // video: a picture that decodes without those before it
    // video: the first frame queued after the connection (re)connected: the stream may have changed
    bool newStream = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> extension;  // the frame's extension block, empty when it has none

    // The payload; empty when the lengths do not lie within data.
    std::span<const std::uint8_t> payload() const {
        const std::size_t end = std::size_t{infoLength} + payloadLength;
        if (end > data.size()) {
            return {};
        }
        return {data.data() + infoLength, payloadLength};
    }

    // An entry holding the given payload after an empty info block.
    static MediaQueueEntry withPayload(std::span<const std::uint8_t> bytes, std::uint32_t frames = 1) {
        MediaQueueEntry entry;
        entry.data.assign(bytes.begin(), bytes.end());
        entry.data.resize(bytes.size() + kSpareBytes, 0);
        entry.payloadLength = static_cast<std::uint32_t>(bytes.size());
        entry.frameCount = frames;
        return entry;
    }

    static constexpr std::size_t kSpareBytes = 32;
};
