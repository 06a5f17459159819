// Feeds the H.264 and HEVC parsers as the RTSP container does (the packet decomposed, the
// extension decided, the device's frame header handed over with the packet that carried it) and
// keeps what they deliver.
#pragma once

#include "H26xRTPBuilder.h"
#include "PacketParser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace h26xtest {

// The time the container's view carries (the parser's own header takes it).
inline constexpr std::uint32_t kViewSeconds = 1'700'000'000;
inline constexpr std::uint32_t kViewMilliseconds = 250;

// One packet as the container hands it over: the NAL payload, and the device header when the
// container found one in the packet's extension.
struct ContainerPacket {
    Bytes payload;
    std::uint32_t timestamp = 0;
    bool marker = false;
    std::optional<Bytes> header;  // the device header item
};

inline std::vector<ContainerPacket> unit(const std::vector<Bytes>& payloads, std::uint32_t timestamp,
                                         std::optional<Bytes> header = std::nullopt) {
    std::vector<ContainerPacket> out;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        out.push_back({payloads[i], timestamp, i + 1 == payloads.size(), i == 0 ? header : std::nullopt});
    }
    return out;
}

// A delivered frame, copied during the callback.
struct Delivered {
    Bytes header;
    Bytes payload;
    TMediaDataPacketInfo record{};
    Bytes extensionBlock;
    std::vector<TMediaExtRecord> extRecords;
    std::uint32_t totalLengthField = 0;
};

class ContainerFeeder {
public:
    explicit ContainerFeeder(QNTR::PacketParser& parser) : parser_(parser) {
        parser_.setMediaCallback([this](QNTR::IBlock* block) {
            const auto* record = reinterpret_cast<const TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
            Delivered d;
            d.record = *record;
            d.header.assign(record->data, record->data + record->headerLength);
            d.payload.assign(record->data + record->headerLength,
                             record->data + record->headerLength + record->payloadLength);
            d.totalLengthField = (std::uint32_t{record->data[0]} << 24) | (std::uint32_t{record->data[1]} << 16) |
                                 (std::uint32_t{record->data[2]} << 8) | record->data[3];
            if (record->extension != nullptr) {
                d.extensionBlock.assign(record->extension, record->extension + record->extensionLength);
            }
            for (std::uint32_t i = 0; i < record->extRecordCount; ++i) {
                TMediaExtRecord r;
                std::memcpy(&r, record->extRecords + i * sizeof(TMediaExtRecord), sizeof(r));
                d.extRecords.push_back(r);
            }
            frames.push_back(std::move(d));
        });
    }

    // The container's view: packet decomposed, the extension decided. packetExtension puts a
    // foreign header extension into the packet itself (its bit set) that the view does not claim.
    int feed(const ContainerPacket& p, bool packetExtension = false) {
        Bytes packet = rtp({p.payload, p.timestamp, p.marker}, sequence_);
        std::size_t payloadAt = 12;
        if (packetExtension) {
            packet[0] |= 0x10;
            const Bytes extension{0x12, 0x34, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF};
            packet.insert(packet.begin() + 12, extension.begin(), extension.end());
            payloadAt += extension.size();
        }
        QNTR::t_RTPView view;
        view.fromContainer = 1;
        view.marker = p.marker ? 1 : 0;
        view.timestamp = p.timestamp;
        view.sequence = sequence_++;
        view.seconds = kViewSeconds;
        view.milliseconds = kViewMilliseconds;
        view.payload = packet.data() + payloadAt;
        view.payloadLength = static_cast<std::uint32_t>(packet.size() - payloadAt);
        if (keepPacket) {
            view.packet = packet.data();
            view.packetLength = static_cast<std::uint32_t>(packet.size());
        }
        QNTR::t_streamermedia_buffer record;
        record.rtp = &view;
        record.payload = view.payload;
        Bytes header;
        if (p.header) {
            // The header item sits in the packet's extension; a copy of its own shows any read
            // past it to the sanitizer.
            header = *p.header;
            view.extension = 1;
            record.payload = header.data();
            parser_.setDeviceHeaderLengths(static_cast<std::uint32_t>(header.size()), 0, 0);
        }
        return parser_.inputPacket(&record, nullptr, 0, QNTR::eParserKind_Video);
    }

    void feedAll(const std::vector<ContainerPacket>& packets) {
        for (const ContainerPacket& p : packets) {
            feed(p);
        }
    }

    std::vector<Delivered> frames;
    bool keepPacket = true;

private:
    QNTR::PacketParser& parser_;
    std::uint16_t sequence_ = 100;
};

}  // namespace h26xtest
