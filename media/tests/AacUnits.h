// AAC access units for the decoder and stream driver tests: encoded by ffmpeg as ADTS, split
// into the raw units an RTP stream carries, with the AudioSpecificConfig a stream description
// gives for them; and the frame header the library puts in front of a frame of several units,
// listing each unit's size.
#pragma once

#include "CodecTestSupport.h"
#include "MediaQueueEntry.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace aactest {

using Bytes = std::vector<std::uint8_t>;

struct AacStream {
    std::vector<Bytes> units;
    Bytes config;  // 2-byte AudioSpecificConfig read from the ADTS headers
};

// `seconds` of a 1000 Hz tone at `sampleRate` with `channels`, AAC LC at `bitRate` bits/s.
inline AacStream encode(int sampleRate, int channels, int seconds, int bitRate) {
    const std::string name = "aac-" + std::to_string(sampleRate) + "-" + std::to_string(channels) + "-" +
                             std::to_string(seconds) + "-" + std::to_string(bitRate) + ".adts";
    const auto path = codectest::workDir() / name;
    codectest::run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=1000:sample_rate=" + std::to_string(sampleRate) +
                   ":duration=" + std::to_string(seconds) + " -ac " + std::to_string(channels) + " -c:a aac -b:a " +
                   std::to_string(bitRate) + " -f adts " + path.string());
    const Bytes adts = codectest::readFile(path);
    AacStream stream;
    for (std::size_t offset = 0; offset + 7 <= adts.size();) {
        const std::uint8_t* h = adts.data() + offset;
        const std::size_t length = ((h[3] & 3u) << 11) | (std::size_t{h[4]} << 3) | (h[5] >> 5);
        const std::size_t header = (h[1] & 1) ? 7 : 9;
        if (length <= header || offset + length > adts.size()) {
            break;
        }
        if (stream.config.empty()) {
            const unsigned objectType = ((h[2] >> 6) & 3u) + 1;
            const unsigned rateIndex = (h[2] >> 2) & 15u;
            const unsigned channelConfig = ((h[2] & 1u) << 2) | (h[3] >> 6);
            stream.config = {static_cast<std::uint8_t>((objectType << 3) | (rateIndex >> 1)),
                             static_cast<std::uint8_t>(((rateIndex & 1u) << 7) | (channelConfig << 3))};
        }
        stream.units.emplace_back(adts.begin() + long(offset + header), adts.begin() + long(offset + length));
        offset += length;
    }
    EXPECT_GT(stream.units.size(), 10u) << name;
    return stream;
}

// The frame header of an AAC frame of units of `sizes` (the library's layout: total length,
// "aac ", the fixed part to byte 19, then the audio area with its size table and rate block).
// fixed: one size stands for every unit.
inline Bytes frameHeader(const std::vector<std::uint32_t>& sizes, std::uint32_t payloadLength, bool fixed = false,
                         std::uint32_t sampleRate = 16000, std::uint8_t channels = 1) {
    const std::size_t count = sizes.size();
    const std::size_t words = (fixed ? 1 : (2 * count + 5) / 4) + 1;
    Bytes header(20 + 4 * words, 0);
    const std::uint32_t total = static_cast<std::uint32_t>(header.size() - 4) + payloadLength;
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
    }
    header[4] = 'a';
    header[5] = 'a';
    header[6] = 'c';
    header[7] = ' ';
    header[19] = static_cast<std::uint8_t>(words);
    header[20] = static_cast<std::uint8_t>((fixed ? 0x80 : 0) | 0x40);
    header[21] = static_cast<std::uint8_t>(count);
    std::size_t at = 22;
    for (std::size_t i = 0; i < (fixed ? std::min<std::size_t>(count, 1) : count); ++i, at += 2) {
        header[at] = static_cast<std::uint8_t>(sizes[i] >> 8);
        header[at + 1] = static_cast<std::uint8_t>(sizes[i]);
    }
    at = fixed ? 24 : at;
    header[at] = static_cast<std::uint8_t>(sampleRate >> 16);
    header[at + 1] = static_cast<std::uint8_t>(sampleRate >> 8);
    header[at + 2] = static_cast<std::uint8_t>(sampleRate);
    header[at + 3] = channels;
    return header;
}

// A frame of its header and the units back to back.
inline Bytes frameOf(const std::vector<Bytes>& units) {
    std::vector<std::uint32_t> sizes;
    Bytes payload;
    for (const Bytes& unit : units) {
        sizes.push_back(static_cast<std::uint32_t>(unit.size()));
        payload.insert(payload.end(), unit.begin(), unit.end());
    }
    Bytes frame = frameHeader(sizes, static_cast<std::uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// A queue entry as the stream driver makes it: header, then payload, with the given counts.
inline MediaQueueEntry entryOf(const Bytes& header, const Bytes& payload, std::uint32_t frameCount) {
    MediaQueueEntry entry;
    entry.data = header;
    entry.data.insert(entry.data.end(), payload.begin(), payload.end());
    entry.infoLength = static_cast<std::uint32_t>(header.size());
    entry.payloadLength = static_cast<std::uint32_t>(payload.size());
    entry.frameCount = frameCount;
    return entry;
}

// count units from first as one entry with its size table.
inline MediaQueueEntry entryOfUnits(const std::vector<Bytes>& units, std::size_t first, std::size_t count) {
    const std::vector<Bytes> chosen(units.begin() + long(first), units.begin() + long(first + count));
    const Bytes frame = frameOf(chosen);
    std::vector<std::uint32_t> sizes;
    for (const Bytes& unit : chosen)
        sizes.push_back(static_cast<std::uint32_t>(unit.size()));
    std::size_t payload = 0;
    for (auto s : sizes)
        payload += s;
    const std::size_t headerLength = frame.size() - payload;
    return entryOf(Bytes(frame.begin(), frame.begin() + long(headerLength)),
                   Bytes(frame.begin() + long(headerLength), frame.end()), static_cast<std::uint32_t>(count));
}

}  // namespace aactest
