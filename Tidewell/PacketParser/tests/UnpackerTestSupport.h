// Drives the MPEG-4 and audio unpackers as the RTSP container's component does: a real
// PacketParserJaskComponent (real frame blocks from its pool, so a write past a block is an
// AddressSanitizer report) fed decomposed RTP packets, with every delivered frame copied out.
// Shared by the unpacker tests and their fuzz entries.
#pragma once

#include "JaskPayloadMap.h"
#include "JaskTestSupport.h"
#include "MediaUnpack.h"
#include "PacketParser.h"
#include "PacketParserJask.h"
#include "PacketParserJaskComponent.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace unpacktest {

using jasktest::Bytes;

// One delivered frame: its record (pointers cleared), header and payload bytes.
struct Delivered {
    TMediaDataPacketInfo info{};
    Bytes header;
    Bytes payload;

    // Audio: the size of frame i from the header's size table.
    std::uint32_t frameSize(std::size_t i) const {
        const bool fixed = (header.at(20) & 0x80) != 0;
        const std::size_t at = 22 + 2 * (fixed ? 0 : i);
        return (std::uint32_t{header.at(at)} << 8) | header.at(at + 1);
    }
    // Audio: the payload cut into its frames by the size table.
    std::vector<Bytes> frames() const {
        std::vector<Bytes> out;
        std::size_t at = 0;
        for (std::size_t i = 0; i < header.at(21); ++i) {
            const std::size_t size = frameSize(i);
            if (at + size > payload.size()) {
                break;
            }
            out.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(at),
                             payload.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
        }
        return out;
    }
};

// Options of one packet.
struct Packet {
    Bytes payload;
    std::uint32_t timestamp = 1000;
    bool marker = true;
    std::uint32_t seconds = 0;
    std::uint32_t milliseconds = 0;
    Bytes deviceHeader;  // the device's frame header in front of the payload
};

class Harness {
public:
    explicit Harness(QNTR::e_ParserKind kind) : component_(kind, &info_) {
        info_.streamType = 4;
        info_.probed = 1;
        initialized_ = component_.initialize(0) == 0;
        component_.setMediaCallback([this](QNTR::IBlock* block) {
            auto* record = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
            Delivered d;
            d.info = *record;
            d.header.assign(record->data, record->data + record->headerLength);
            d.payload.assign(record->data + record->headerLength,
                             record->data + record->headerLength + record->payloadLength);
            d.info.data = nullptr;
            d.info.extension = nullptr;
            d.info.windows = nullptr;
            d.info.tlv = nullptr;
            d.info.extRecords = nullptr;
            d.info.refTable = nullptr;
            frames.push_back(std::move(d));
        });
    }

    bool initialized() const { return initialized_; }
    QNTR::PacketParserJaskComponent& component() { return component_; }
    MediaUnpackContext* context() { return component_.unpackContext(); }

    // The audio codec as the container sets it up: rtpmap name, SDP, audio parameter block.
    void audioSetup(const std::string& name, const std::string& sdp = {}, const Bytes& parameters = Bytes(24, 0)) {
        component_.setSDP(QNTR::kJaskOptionAudioCodecName, name.c_str(), static_cast<std::uint32_t>(name.size()));
        if (!sdp.empty()) {
            component_.setSDP(QNTR::kJaskOptionSDP, sdp.c_str(), static_cast<std::uint32_t>(sdp.size()));
        }
        component_.setSDP(QNTR::kJaskOptionAudioParameters, parameters.data(), 24);
    }

    // One packet, decomposed as the container hands it on; the result of inputPacket.
    int feed(const Packet& p) {
        in_.packet = jasktest::build(jasktest::Rtp{
            .timestamp = p.timestamp, .marker = p.marker, .payload = jasktest::cat({p.deviceHeader, p.payload})});
        in_.view = QNTR::t_RTPView{};
        in_.view.packet = in_.packet.data();
        in_.view.packetLength = static_cast<std::uint32_t>(in_.packet.size());
        if (QNTR::PacketParser::parseRTPHeader(&in_.view) != 0) {
            return -100;
        }
        const auto headerLength = static_cast<std::uint32_t>(p.deviceHeader.size());
        in_.view.payload += headerLength;
        in_.view.payloadLength -= headerLength;
        in_.view.fromContainer = 1;
        in_.view.extension = p.deviceHeader.empty() ? 0 : 1;
        in_.view.containerOffset = headerLength;
        in_.view.seconds = p.seconds;
        in_.view.milliseconds = p.milliseconds;
        if (!p.deviceHeader.empty()) {
            if (component_.kind() == QNTR::eParserKind_Video) {
                component_.setDeviceHeaderLengths(headerLength, 0, 0);
            } else {
                component_.setDeviceHeaderLengths(0, headerLength, 0);
            }
        }
        in_.record = QNTR::t_streamermedia_buffer{};
        in_.record.rtp = &in_.view;
        in_.record.unit = in_.packet.data();
        in_.record.payload = in_.view.payload - headerLength;
        in_.record.payloadLength = headerLength + in_.view.payloadLength;
        in_.record.receivedLength = in_.view.packetLength;
        const std::uint32_t kind =
            component_.kind() == QNTR::eParserKind_Video ? QNTR::kJaskComponentVideo : QNTR::kJaskComponentAudio;
        return component_.inputPacket(&in_.record, nullptr, in_.view.packetLength, kind);
    }

    std::vector<Delivered> frames;

private:
    QNTR::t_PacketParserCreateInfo info_{};
    QNTR::PacketParserJaskComponent component_;
    jasktest::Input in_;
    bool initialized_ = false;
};

}  // namespace unpacktest
