// Test support for the Velk parser: picture headers written bit by bit, pictures and audio
// packets, and a rig around a real PacketParserVelk that keeps every delivered frame.
#pragma once

#include "BitWriter.h"
#include "PacketParser.h"
#include "PacketParserVelk.h"
#include "VelkUnpack.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velktest {

using Bytes = std::vector<std::uint8_t>;

struct Picture {
    std::uint32_t year = 2010, month = 5, day = 1, hour = 10, minute = 30, second = 15;
    std::uint32_t counter = 0;
    std::uint32_t output = 0, input = 0, triggered = 0, sizeCode = 2, frameType = 0;
    std::string text = "cam";
    struct Window {
        bool present = false;
        std::uint32_t level = 0;
        std::uint32_t coordinates[4] = {};
    } windows[3];
    bool stateV = false;
};

// 00 00, then the header bits from the start code's third byte, then body (byte-aligned).
inline Bytes picture(const Picture& p, const Bytes& body) {
    BitWriter w;
    w.put(0, 16).put(0x20, 6);  // 00 00 and the rest of the start code (100000)
    w.put(p.year, 12).put(p.month, 4).put(p.day, 5).put(p.hour, 5).put(p.minute + 1, 6).put(p.second + 1, 6);
    w.put(p.counter, 8).put(1, 2).put(p.output, 1).put(1, 1).put(p.triggered, 3).put(p.input, 1);
    w.put(1, 5).put(p.sizeCode, 3).put(p.frameType, 1).put(1, 4).put(1, 5).put(1, 2);
    for (char c : p.text) {
        w.put(static_cast<std::uint8_t>(c), 8);
    }
    w.put(0, 8).put(1, 1);
    for (const auto& window : p.windows) {
        if (!window.present) {
            w.put(1, 7);
            continue;
        }
        w.put(window.level + 2, 7);
        for (std::uint32_t c : window.coordinates) {
            w.put(c + 1, 9);
        }
    }
    w.put(2, 7).put(0x155, 10).put(1, 1).put(p.stateV ? 1 : 0, 1).put(0xABCDEF, 24);
    w.align(1);
    Bytes out = w.data();
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Picture data that holds no start code (no two zero bytes in a row).
inline Bytes body(std::size_t size, std::uint8_t seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>((seed + i * 13) | 0x10);
    }
    return out;
}

struct Delivered {
    TMediaDataPacketInfo info;
    Bytes frame;
};

class Rig {
public:
    explicit Rig(std::uint32_t value) {
        createInfo.streamType = 2;
        ok = parser.initialize(value) == 0;
        parser.setMediaCallback([this](QNTR::IBlock* block) {
            auto* info = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
            frames.push_back({*info, Bytes(info->data, info->data + info->headerLength + info->payloadLength)});
        });
        parser.setEventCallback([this](QNTR::e_streamer_status event, std::uintptr_t a, std::uintptr_t) {
            events.push_back(static_cast<std::uint32_t>(event));
            if (event == QNTR::eOnAppData) {
                texts.emplace_back(reinterpret_cast<const char*>(a));
            }
        });
    }
    // A chunk of the HTTP stream (or a media packet's payload with view in frame mode).
    int video(const Bytes& chunk, const QNTR::t_RTPView* view = nullptr) { return input(chunk, view, 2); }
    int audio(const Bytes& payload, std::uint16_t sequence, std::uint32_t seconds = 1'272'709'800) {
        QNTR::t_RTPView view{};
        view.sequence = sequence;
        view.seconds = seconds;
        view.milliseconds = 250;
        return input(payload, &view, 1);
    }
    int input(const Bytes& bytes, const QNTR::t_RTPView* view, std::uint32_t kind) {
        Bytes copy = bytes;
        QNTR::t_RTPView v = view != nullptr ? *view : QNTR::t_RTPView{};
        QNTR::t_streamermedia_buffer record{};
        record.payload = copy.empty() ? nullptr : copy.data();
        record.payloadLength = static_cast<std::uint32_t>(copy.size());
        record.rtp = view != nullptr ? &v : nullptr;
        return parser.inputPacket(&record, nullptr, 0, kind);
    }
    // The picture bytes of a delivered frame (after its frame header).
    static Bytes pictureOf(const Delivered& d) { return Bytes(d.frame.begin() + d.info.headerLength, d.frame.end()); }

    QNTR::t_PacketParserCreateInfo createInfo{};
    QNTR::PacketParserVelk parser{&createInfo};
    bool ok = false;
    std::vector<Delivered> frames;
    std::vector<std::uint32_t> events;
    std::vector<std::string> texts;
};

}  // namespace velktest
