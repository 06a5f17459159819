/*
 * Turns H.265 RTP packets into the base class's frame assembly calls. inputPacket checks the
 * payload header, then handles the packet's NAL units between beginPacket and endPacket, which
 * close access units. Single and aggregated units go to handleNAL directly, while fragments go
 * through the base's series functions. Slices open the frame and are appended to it, parameter
 * sets are stored until a key frame needs them, and prefix SEI waits in leading_ until
 * writeFrameStart runs. The stored sets are shared by the SDP path and the stream path, so
 * whichever arrives last is used.
 */
#include "PacketParserHEVC.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "SPSReader.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {

constexpr std::uint8_t kNALIRAPFirst = 16;  // BLA_W_LP
constexpr std::uint8_t kNALIRAPLast = 23;   // last reserved IRAP type
// Types 0 to 31 are the slice types, so one comparison against this value tells slices from the
// rest.
constexpr std::uint8_t kNALLastVCL = 31;
constexpr std::uint8_t kNALVPS = 32;
constexpr std::uint8_t kNALSPS = 33;
constexpr std::uint8_t kNALPPS = 34;
constexpr std::uint8_t kNALAccessUnitDelimiter = 35;
constexpr std::uint8_t kNALPrefixSEI = 39;
// From here on the values are RTP payload structures that wrap or split NAL units.
constexpr std::uint8_t kNALAggregation = 48;
constexpr std::uint8_t kNALFragmentation = 49;
constexpr std::uint8_t kNALPACI = 50;
constexpr std::uint8_t kNALFirstUnsupported = 51;

constexpr std::size_t kHeaderSize = 24;
// Two header bytes plus one more, so reading payload[2] as the fragment header stays in range.
constexpr std::uint32_t kMinPayload = 3;

// The type is the six bits after the top bit: 0x42 >> 1 is 33, an SPS. The span must hold at least
// one byte.
std::uint8_t nalType(std::span<const std::uint8_t> nal) { return (nal[0] >> 1) & 0x3F; }

}  // namespace

PacketParserHEVC::PacketParserHEVC(const t_PacketParserCreateInfo* info, e_ParserKind kind)
    : PacketParserH26x(kind, info, kTidewellMediaH265) {
    frameCapacity_ = kPacketParserDefaultVideoCapacity;
}

int PacketParserHEVC::initialize(std::uint32_t value) { return PacketParser::initialize(value); }

// A packet refused before beginPacket returns -1. Damage found after it still returns 0, and
// notePacketResult writes the error into the record.
int PacketParserHEVC::inputPacket(t_streamermedia_buffer* record, std::uint8_t* /*extra*/, std::uint32_t /*value*/,
                                  std::uint32_t /*kind*/) {
    t_RTPView* rtp = readRTP(record, "PacketParserHEVC:");
    if (rtp == nullptr) {
        return -1;
    }
    t_RTPView& view = *rtp;
    // A packet refused here is not entered into the sequence, so its access unit is dropped as
    // one with a lost packet.
    if (view.payloadLength < kMinPayload) {
        TDWL_LOG(Log::kError, "TDWL2::PacketParserHEVC: Too short RTP/HEVC packet, got %d bytes, IP = %s",
                 static_cast<int>(view.payloadLength), hostName());
        record->error = e_PacketError::BadPayload;
        return -1;
    }
    const std::span<const std::uint8_t> payload(view.payload, view.payloadLength);
    // The layer id straddles the two header bytes: the lowest bit of the first counts 32, the top
    // five bits of the second give the rest.
    const std::uint32_t layerId = ((payload[0] & 1u) << 5) | (payload[1] >> 3);
    if (layerId != 0) {
        TDWL_LOG(Log::kError, "TDWL2::PacketParserHEVC: Multi-layer HEVC coding (Not Implement), IP = %s", hostName());
        record->error = e_PacketError::BadPayload;
        return -1;
    }
    // The low three bits hold the temporal id plus one, so the standard forbids 0.
    if ((payload[1] & 0x07) == 0) {
        TDWL_LOG(Log::kError, "TDWL2::PacketParserHEVC: Illegal temporal ID in RTP/HEVC packe, IP = %s", hostName());
        record->error = e_PacketError::BadPayload;
        return -1;
    }
    const std::uint8_t type = nalType(payload);
    if (type >= kNALFirstUnsupported) {
        TDWL_LOG(Log::kError, "TDWL2::PacketParserHEVC: Unsupported (HEVC) NAL type (%d), IP = %s", type, hostName());
        record->error = e_PacketError::BadPayload;
        return -1;
    }

    // beginPacket comes first because a new timestamp completes the previous access unit; a device
    // header noted before that would be taken for the old one.
    beginPacket(view);
    noteDeviceHeader(*record, view);
    if (type == kNALAggregation) {
        // Aggregated NAL units, each behind a 16-bit size (no decoding-order numbers).
        std::size_t at = 2;
        while (at < payload.size()) {
            if (payload.size() - at < 2) {
                refusePayload();
                break;
            }
            const std::size_t size = (std::size_t{payload[at]} << 8) | payload[at + 1];
            at += 2;
            // A unit needs its two header bytes. One that overruns the payload damages the access
            // unit, so units already handled from this packet are dropped with it.
            if (size < 2 || size > payload.size() - at) {
                TDWL_LOG(Log::kError, "TDWL2::PacketParserHEVC: aggregation unit size error, IP = %s", hostName());
                refusePayload();
                break;
            }
            handleNAL(payload.subspan(at, size), view);
            at += size;
        }
    } else if (type == kNALFragmentation) {
        // Bit 7 marks the start, bit 6 the end, and the low six bits are the real type: 0x93
        // starts a series of type 19.
        const std::uint8_t fuHeader = payload[2];
        const bool start = (fuHeader & 0x80) != 0;
        const bool end = (fuHeader & 0x40) != 0;
        const std::uint8_t fuType = fuHeader & 0x3F;
        const auto data = payload.subspan(3);
        if (start && end) {
            TDWL_LOG(Log::kError,
                     "TDWL2::PacketParserHEVC: Illegal combination of S and E bit in RTP/HEVC packet, IP = %s",
                     hostName());
            // The open series is abandoned first, so fragments that follow count as having no
            // start.
            fragmentReset();
            refusePayload();
        } else if (start) {
            // Rebuilds the header the sender split off: the type changes from 49 to the real one,
            // the other bits stay. With payload[0] 0x62 and type 19 the first byte becomes 0x26.
            const std::uint8_t header[2] = {static_cast<std::uint8_t>((payload[0] & 0x81) | (fuType << 1)), payload[1]};
            fragmentStart(header, data, view);
        } else {
            fragmentContinue(data, end, view);
        }
    } else if (type == kNALPACI) {
        TDWL_LOG(Log::kError, "TDWL2::PacketParserHEVC: NAL %u for RTP/HEVC (Not Implement), IP = %s",
                 static_cast<unsigned>(type), hostName());
        // The packet is reported as refused, but its access unit is kept.
        notePayloadRefused();
    } else {
        handleNAL(payload, view);
    }
    // Must follow the NAL units: the marker bit completes the access unit, which would otherwise
    // go out without this packet's slices.
    endPacket(view);
    notePacketResult(record);
    return 0;
}

void PacketParserHEVC::handleNAL(std::span<const std::uint8_t> nal, const t_RTPView& view) {
    const std::uint8_t type = nalType(nal);
    if (type <= kNALLastVCL) {
        if (openSlice(nal, view)) {
            appendNAL(nal);
        }
        return;
    }
    switch (type) {
    case kNALVPS:
        storeParameterSet(vps_, nal);
        return;
    case kNALSPS:
        // An SPS repeated unchanged is not parsed again. If a new one cannot be read, the previous
        // width and height stay, yet the set is stored all the same.
        if (!std::ranges::equal(nal, sps_)) {
            std::int32_t width = 0;
            std::int32_t height = 0;
            if (HEVCSPS_Parse(nal, &width, &height) == kSPSOk && width > 0 && height > 0) {
                width_ = static_cast<std::uint32_t>(width);
                height_ = static_cast<std::uint32_t>(height);
            } else {
                TDWL_LOG(Log::kError, "TDWL2::PacketParserHEVC: size detect fail, IP = %s", hostName());
            }
        }
        storeParameterSet(sps_, nal);
        return;
    case kNALPPS:
        storeParameterSet(pps_, nal);
        return;
    case kNALAccessUnitDelimiter:
        return;  // the frame boundaries come from RTP
    case kNALPrefixSEI:
        // An SEI that comes before the first slice has no frame to go into, so a copy is held for
        // writeFrameStart.
        if (frameOpen()) {
            appendNAL(nal);
        } else {
            leading_.emplace_back(nal.begin(), nal.end());
        }
        return;
    default:
        // Suffix SEI, end of sequence or bitstream, filler, reserved: part of the picture's
        // access unit when it has begun.
        if (frameOpen()) {
            appendNAL(nal);
        }
        return;
    }
}

bool PacketParserHEVC::isSlice(std::span<const std::uint8_t> nalStart) const {
    return nalType(nalStart) <= kNALLastVCL;
}

// Only the IRAP range makes a key frame: type 19 does, type 1 does not.
bool PacketParserHEVC::openSlice(std::span<const std::uint8_t> nalStart, const t_RTPView& view) {
    const std::uint8_t type = nalType(nalStart);
    return openFrame(type >= kNALIRAPFirst && type <= kNALIRAPLast, nalStart, view);
}

void PacketParserHEVC::storeParameterSet(std::vector<std::uint8_t>& store, std::span<const std::uint8_t> nal) {
    if (std::ranges::equal(nal, store)) {
        return;
    }
    store.assign(nal.begin(), nal.end());
    rebuildParameterEntry();
}

// Rebuilt from scratch in the fixed order VPS, SPS, PPS; a set not yet received is left out.
void PacketParserHEVC::rebuildParameterEntry() {
    parameterEntry_.clear();
    for (const auto* set : {&vps_, &sps_, &pps_}) {
        if (!set->empty()) {
            parameterEntry_.insert(parameterEntry_.end(), {0, 0, 0, 1});
            parameterEntry_.insert(parameterEntry_.end(), set->begin(), set->end());
        }
    }
}

bool PacketParserHEVC::writeFrameStart(bool key, const t_RTPView& view) {
    // The device's header is preferred; the parser's own is written when there is none.
    if (!writeDeviceHeader(key) && !writeOwnHeader(key, view)) {
        return false;
    }
    if (key) {
        // The sets are taken as stored at this moment, so ones received just before the slice are
        // already included.
        appendNAL(vps_);
        appendNAL(sps_);
        appendNAL(pps_);
    }
    for (const auto& nal : leading_) {
        appendNAL(nal);
    }
    // Emptied once written, so the next frame does not repeat these units.
    leading_.clear();
    return true;
}

// Writes at the very start of the block and sets used_ itself, so the frame must still be empty.
bool PacketParserHEVC::writeOwnHeader(bool key, const t_RTPView& view) {
    if (frameSize_ < kHeaderSize) {
        return false;
    }
    std::uint8_t* header = frame_;
    std::memset(header, 0, kHeaderSize);
    std::memcpy(header + 4, "h265", 4);
    header[8] = key ? 0 : 0x10;
    header[10] = 0x20;  // local time
    const std::uint32_t seconds = unixSeconds(view.seconds);
    // Seconds and milliseconds are stored with the high byte first.
    header[13] = static_cast<std::uint8_t>(seconds >> 24);
    header[14] = static_cast<std::uint8_t>(seconds >> 16);
    header[15] = static_cast<std::uint8_t>(seconds >> 8);
    header[16] = static_cast<std::uint8_t>(seconds);
    header[17] = static_cast<std::uint8_t>(view.milliseconds >> 8);
    header[18] = static_cast<std::uint8_t>(view.milliseconds);
    header[19] = 1;
    used_ = kHeaderSize;
    return true;
}

void PacketParserHEVC::setSDP(std::uint32_t type, const void* text, std::uint32_t length) {
    if (type != 0 || text == nullptr) {
        return;
    }
    const char* chars = static_cast<const char*>(text);
    const std::string_view sdp(chars, length != 0 ? length : std::strlen(chars));
    const std::pair<std::string_view, std::uint8_t> keys[] = {
        {"sprop-vps=", kNALVPS}, {"sprop-sps=", kNALSPS}, {"sprop-pps=", kNALPPS}};
    for (const auto& [key, expected] : keys) {
        const auto nal = decodeBase64(sdpBase64Value(sdp, key));
        // A missing key, an undecodable value or a unit of another type is skipped, and the
        // remaining keys are still tried. The size test also keeps nalType from reading an empty
        // vector.
        if (nal.size() < 2 || nalType(nal) != expected) {
            continue;
        }
        if (expected == kNALSPS) {
            std::int32_t width = 0;
            std::int32_t height = 0;
            if (HEVCSPS_Parse(nal, &width, &height) == kSPSOk && width > 0 && height > 0) {
                width_ = static_cast<std::uint32_t>(width);
                height_ = static_cast<std::uint32_t>(height);
            }
        }
        // Going through storeParameterSet keeps the parameter entry in step. An identical SPS
        // arriving later in the stream is then recognised and not parsed again.
        storeParameterSet(expected == kNALVPS ? vps_ : expected == kNALSPS ? sps_ : pps_, nal);
    }
}

}  // namespace QNTR
