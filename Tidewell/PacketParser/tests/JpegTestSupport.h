// Test support for the JPEG family: JPEG pictures split into what RTP/JPEG (RFC 2435) carries
// and back into RTP packets, a parser harness that keeps copies of the delivered frames, and the
// captured pictures of tests/data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "DataPacket.h"
#include "Fixture.h"
#include "MediaBlock.h"
#include "PacketParser.h"

namespace jpegtest {

using Bytes = std::vector<std::uint8_t>;

// A picture of tests/data; a missing or empty one fails the test.
inline Bytes readFile(const std::string& name) {
    return testsupport::readFixture(std::string(JPEG_TEST_DATA_DIR) + "/" + name);
}

// What RFC 2435 keeps of a baseline JPEG: type (0 for 4:2:2, 1 for 4:2:0), size, the two
// quantization tables and the scan data (without EOI).
struct Split {
    std::uint8_t type = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    Bytes tables;  // luminance then chrominance, 64 bytes each
    Bytes scan;
};

// Walks the marker segments up to the start of scan and collects what packetize needs. The input
// must be a complete JPEG, since segment contents are read on the strength of their length fields.
// Without a scan segment the result's scan stays empty.
inline Split split(const Bytes& jpeg) {
    Split s;
    std::size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        const std::uint8_t marker = jpeg[i + 1];
        const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
        const std::uint8_t* seg = jpeg.data() + i + 4;
        if (marker == 0xDB) {
            // A DQT segment may hold several tables, each one byte of precision and id followed by
            // 64 values. With length 132 there are 130 bytes of content, so the loop takes tables
            // at 0 and 65 and stops at 130. They are kept in file order.
            for (std::size_t at = 0; at + 65 <= length - 2; at += 65) {
                s.tables.insert(s.tables.end(), seg + at + 1, seg + at + 65);
            }
        } else if (marker == 0xC0) {
            // The frame header starts with the sample precision, then height before width. Byte 7
            // is the first component's sampling, where 0x22 means two by two, hence 4:2:0.
            s.height = static_cast<std::uint16_t>((seg[1] << 8) | seg[2]);
            s.width = static_cast<std::uint16_t>((seg[3] << 8) | seg[4]);
            s.type = seg[7] == 0x22 ? 1 : 0;
        } else if (marker == 0xDA) {
            // The segment length covers only the scan header; the entropy-coded data after it has
            // no length of its own and is taken to the end of the file.
            const std::size_t start = i + 2 + length;
            std::size_t end = jpeg.size();
            if (end >= 2 && jpeg[end - 2] == 0xFF && jpeg[end - 1] == 0xD9) {
                end -= 2;
            }
            s.scan.assign(jpeg.begin() + static_cast<std::ptrdiff_t>(start),
                          jpeg.begin() + static_cast<std::ptrdiff_t>(end));
            // Entropy-coded data is not made of length-prefixed segments, so the walk cannot go on
            // past it.
            break;
        }
        // The length field counts itself but not the two marker bytes, hence the extra 2.
        i += 2 + length;
    }
    return s;
}

struct RtpOptions {
    // From 128 up, packetize adds a quantization header to the first packet; below that the
    // receiver has to derive the tables from Q.
    std::uint8_t q = 255;
    bool tablesInBand = true;  // Q >= 128: tables in the first packet (else length 0)
    // Copied into the quantization header as it is. The table bytes are not widened to match, so
    // 16-bit tables have to come through tablesOverride.
    std::uint8_t precision = 0;
    // Must be above zero, or packetize would never advance through a non-empty scan.
    std::size_t fragment = 400;  // scan bytes per packet
    // Nonzero marks the type and adds a restart header to every packet; the scan itself is not
    // changed.
    std::uint16_t restartInterval = 0;
    std::uint8_t payloadType = 26;
    Bytes tablesOverride;  // sent instead of the picture's own tables when set
};

inline Bytes rtpPacket(std::uint16_t sequence, std::uint32_t timestamp, bool marker, std::uint8_t payloadType,
                       const Bytes& payload) {
    // Version 2 without padding, extension or CSRC entries, so the payload starts at byte 12. The
    // fixed SSRC makes all packets one stream. The payload type shares its byte with the marker
    // bit and must stay below 128: 26 with the marker gives 0x9A.
    Bytes p = {0x80,
               static_cast<std::uint8_t>((marker ? 0x80 : 0) | payloadType),
               static_cast<std::uint8_t>(sequence >> 8),
               static_cast<std::uint8_t>(sequence),
               static_cast<std::uint8_t>(timestamp >> 24),
               static_cast<std::uint8_t>(timestamp >> 16),
               static_cast<std::uint8_t>(timestamp >> 8),
               static_cast<std::uint8_t>(timestamp),
               0x12,
               0x34,
               0x56,
               0x78};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// The RTP packets of one picture.
inline std::vector<Bytes> packetize(const Split& s, const RtpOptions& o, std::uint16_t firstSequence,
                                    std::uint32_t timestamp) {
    std::vector<Bytes> packets;
    std::size_t offset = 0;
    std::uint16_t sequence = firstSequence;
    // The body runs at least once, so an empty scan still gives one packet, with the marker set.
    do {
        // A scan of 1000 bytes with fragment 400 gives pieces of 400, 400 and 200 bytes at offsets
        // 0, 400 and 800.
        const std::size_t n = std::min(o.fragment, s.scan.size() - offset);
        const std::uint8_t type = static_cast<std::uint8_t>(s.type | (o.restartInterval != 0 ? 0x40 : 0));
        // The main JPEG header holds a 24-bit fragment offset and sizes in units of 8 pixels: 640
        // becomes 80. One byte per size limits pictures to 2040 pixels a side, and 2048 would wrap
        // to 0.
        Bytes payload = {0,
                         static_cast<std::uint8_t>(offset >> 16),
                         static_cast<std::uint8_t>(offset >> 8),
                         static_cast<std::uint8_t>(offset),
                         type,
                         o.q,
                         static_cast<std::uint8_t>(s.width / 8),
                         static_cast<std::uint8_t>(s.height / 8)};
        if (o.restartInterval != 0) {
            // The interval is followed by the first and last bits and a count of 0x3FFF, all set,
            // which tells the receiver to reassemble the whole frame before decoding.
            payload.insert(payload.end(), {static_cast<std::uint8_t>(o.restartInterval >> 8),
                                           static_cast<std::uint8_t>(o.restartInterval), 0xFF, 0xFF});
        }
        if (offset == 0 && o.q >= 128) {
            const Bytes& tables = o.tablesOverride.empty() ? s.tables : o.tablesOverride;
            // Without in-band tables the header is still sent, with length 0, which refers the
            // receiver to tables it already has for this Q. Two 8-bit tables give 128.
            const std::size_t length = o.tablesInBand ? tables.size() : 0;
            payload.insert(payload.end(),
                           {0, o.precision, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
            if (o.tablesInBand) {
                payload.insert(payload.end(), tables.begin(), tables.end());
            }
        }
        payload.insert(payload.end(), s.scan.begin() + static_cast<std::ptrdiff_t>(offset),
                       s.scan.begin() + static_cast<std::ptrdiff_t>(offset + n));
        offset += n;
        // The offset has already moved past this piece, so the marker falls on the last packet
        // only. The sequence number wraps from 65535 to 0.
        packets.push_back(rtpPacket(sequence++, timestamp, offset == s.scan.size(), o.payloadType, payload));
    } while (offset < s.scan.size());
    return packets;
}

struct Frame {
    std::uint32_t mediaType = 0;
    std::uint32_t seconds = 0;
    std::uint32_t milliseconds = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t digitalInputs = 0;
    Bytes header;
    Bytes payload;
};

// A parser's delivered frames and events, copied during the callbacks.
struct Recorder {
    std::vector<Frame> frames;
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> events;
    std::vector<std::string> texts;

    // Both callbacks capture this recorder's address, so it must not be moved or destroyed while
    // the parser can still call them.
    void attach(QNTR::PacketParser& parser) {
        parser.setMediaCallback([this](QNTR::IBlock* block) {
            auto* info = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
            Frame f;
            f.mediaType = info->mediaType;
            f.seconds = info->seconds;
            f.milliseconds = info->milliseconds;
            f.width = info->width;
            f.height = info->height;
            f.digitalInputs = info->digitalInputs;
            // Header and payload lie back to back from data, so the payload begins headerLength
            // bytes in.
            f.header.assign(info->data, info->data + info->headerLength);
            f.payload.assign(info->data + info->headerLength, info->data + info->headerLength + info->payloadLength);
            frames.push_back(std::move(f));
        });
        parser.setEventCallback([this](QNTR::e_streamer_status code, std::uintptr_t a, std::uintptr_t) {
            events.emplace_back(code, a);
            if (code == QNTR::eOnAppData) {
                // The text is copied here because events keeps only the raw pointer value. A null
                // pointer adds an empty string, which keeps one entry per eOnAppData event.
                texts.emplace_back(a != 0 ? reinterpret_cast<const char*>(a) : "");
            }
        });
    }
    std::size_t count(std::uint32_t code) const {
        std::size_t n = 0;
        for (const auto& e : events) {
            n += e.first == code ? 1 : 0;
        }
        return n;
    }
};

// Feeds one RTP packet (an exact-size copy, as a streamer hands it) to a parser.
inline int feedRtp(QNTR::PacketParser& parser, const Bytes& packet, std::uint32_t kind = 2) {
    Bytes copy = packet;
    QNTR::t_RTPView view{};
    view.packet = copy.data();
    view.packetLength = static_cast<std::uint32_t>(copy.size());
    QNTR::t_streamermedia_buffer record{};
    // Unit and payload both point at the RTP header, and both lengths cover the whole packet. The
    // copy and the view are local, so these pointers are valid only until this function returns.
    record.unit = copy.data();
    record.payload = copy.data();
    record.receivedLength = view.packetLength;
    record.payloadLength = view.packetLength;
    record.rtp = &view;
    return parser.inputPacket(&record, nullptr, view.packetLength, kind);
}

}  // namespace jpegtest
