/*
 * Turns H.264 RTP payloads into frames that start with a media data header. inputPacket filters by
 * payload type, and handlePayload unpacks aggregates, rebuilds fragments and gives whole NAL units
 * to handleNAL. Slices open or extend the current frame, while parameter sets, SEI messages and
 * the SVC prefix are kept in members until a key frame or the next slice needs them. A key frame
 * repeats the kept sets and messages in front of its slices, so they must arrive before it. setSDP
 * can supply payload types and the first SPS and PPS ahead of the stream.
 */
#include "PacketParserH264.h"

#include <algorithm>
#include <iterator>
#include <charconv>
#include <cstring>
#include <string_view>

#include "DataPacket.h"
#include "SPSReader.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {

// Values of the low five bits of a NAL unit's first byte. Types 24 to 29 are RTP packet forms that
// wrap NAL units and are not stored in a frame themselves.
constexpr std::uint8_t kNALSlice = 1;
constexpr std::uint8_t kNALIDR = 5;
constexpr std::uint8_t kNALSEI = 6;
constexpr std::uint8_t kNALSPS = 7;
constexpr std::uint8_t kNALPPS = 8;
constexpr std::uint8_t kNALAccessUnitDelimiter = 9;
constexpr std::uint8_t kNALEndOfSequence = 10;
constexpr std::uint8_t kNALEndOfStream = 11;
constexpr std::uint8_t kNALFiller = 12;
constexpr std::uint8_t kNALPrefix = 14;
constexpr std::uint8_t kNALSubsetSPS = 15;
constexpr std::uint8_t kNALSliceExtension = 20;
constexpr std::uint8_t kNALSTAPA = 24;
constexpr std::uint8_t kNALSTAPB = 25;
constexpr std::uint8_t kNALMTAP16 = 26;
constexpr std::uint8_t kNALMTAP24 = 27;
constexpr std::uint8_t kNALFUA = 28;
constexpr std::uint8_t kNALFUB = 29;

constexpr std::uint8_t kSEIUserDataUnregistered = 5;
constexpr std::size_t kStatusTextMarker = 16;  // bytes 0xAA before 0x0A 0x03

// The payload type on the SDP line of `media` ("m=video"): the number after "RTP/AVP ".
std::int32_t mediaPayloadType(std::string_view sdp, std::string_view media) {
    // Returns -1 when the line or a valid number is missing; inputPacket takes a negative type as
    // "do not filter".
    const std::size_t at = sdp.find(media);
    if (at == std::string_view::npos) {
        return -1;
    }
    std::string_view line = sdp.substr(at);
    // Cut at the line's end, so that an "RTP/AVP " of a later media line is not taken for this
    // one.
    line = line.substr(0, line.find_first_of("\r\n"));
    const std::size_t avp = line.find("RTP/AVP ");
    if (avp == std::string_view::npos) {
        return -1;
    }
    const std::string_view number = line.substr(avp + 8);
    std::int32_t value = -1;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Payload types have seven bits. Parsing stops at the first non-digit, so "m=video 0 RTP/AVP
    // 96 97" gives 96.
    if (error != std::errc{} || value < 0 || value > 127) {
        return -1;
    }
    (void)end;
    return value;
}

// One "<letters><n>:<m>" status item.
bool readItem(std::string_view item, std::string_view name, int& first, int& second) {
    // The number must follow the name directly, so "ML1:0" is not read as an "M" item: "L" is no
    // digit. The second number must reach the item's end. "IO2:1" gives first 2 and second 1.
    if (item.substr(0, name.size()) != name) {
        return false;
    }
    const char* p = item.data() + name.size();
    const char* end = item.data() + item.size();
    auto r1 = std::from_chars(p, end, first);
    if (r1.ec != std::errc{} || r1.ptr == end || *r1.ptr != ':') {
        return false;
    }
    auto r2 = std::from_chars(r1.ptr + 1, end, second);
    return r2.ec == std::errc{} && r2.ptr == end;
}

}  // namespace

PacketParserH264::PacketParserH264(const t_PacketParserCreateInfo* info, e_ParserKind kind)
    : PacketParserH26x(kind, info, kTidewellMediaH264) {
    // A null info leaves the length prefix off.
    lengthPrefix_ = info != nullptr && info->parserFlag != 0;
}

int PacketParserH264::initialize(std::uint32_t value) { return PacketParser::initialize(value); }

int PacketParserH264::inputPacket(t_streamermedia_buffer* record, std::uint8_t* /*extra*/, std::uint32_t /*value*/,
                                  std::uint32_t /*kind*/) {
    t_RTPView* rtp = readRTP(record, "PacketParserH264");
    if (rtp == nullptr) {
        return -1;
    }
    t_RTPView& view = *rtp;
    // The container hands over only its video payload types, and its view need not name one.
    if (view.fromContainer == 0 && videoPayloadType_ >= 0 && view.payloadType != videoPayloadType_) {
        // Packets of another payload type are skipped as a success, not as an error.
        return 0;
    }
    beginPacket(view);
    noteDeviceHeader(*record, view);
    // handlePayload reads byte 0, so it needs at least one byte. An empty packet still passes
    // through beginPacket and endPacket.
    if (view.payloadLength > 0) {
        handlePayload({view.payload, view.payloadLength}, view);
    }
    endPacket(view);
    notePacketResult(record);
    return 0;
}

// Sorts by the type in the first byte: an aggregate is split, a fragment goes to the fragment
// methods, and anything else that is allowed is one whole NAL unit.
void PacketParserH264::handlePayload(std::span<const std::uint8_t> payload, const t_RTPView& view) {
    const std::uint8_t type = payload[0] & 0x1F;
    if (type == kNALSTAPA) {
        // Aggregated NAL units, each behind a 16-bit size; one that runs past the packet ends
        // the packet, and the access unit is incomplete.
        std::size_t at = 1;
        // For 18 00 03 67 AA BB 00 02 68 CC, the first size is 3 and gives the SPS 67 AA BB; at
        // becomes 6, the next size is 2 and gives the PPS 68 CC, and at 10 the loop ends.
        while (at < payload.size()) {
            if (payload.size() - at < 2) {
                refusePayload();
                break;
            }
            const std::size_t size = (std::size_t{payload[at]} << 8) | payload[at + 1];
            at += 2;
            // A zero size is refused because handleNAL reads the unit's first byte. The size is
            // compared with what is left behind the size field, so the subspan stays inside the
            // packet. Units already handled are kept.
            if (size == 0 || size > payload.size() - at) {
                TDWL_LOG(Log::kError, "TDWL2::PacketParserH264 STAP-A size error, IP = %s", hostName());
                refusePayload();
                break;
            }
            handleNAL(payload.subspan(at, size), view);
            at += size;
        }
        return;
    }
    if (type == kNALFUA) {
        // Two header bytes and at least one byte of data.
        if (payload.size() < 3) {
            refusePayload();
            return;
        }
        const std::uint8_t fuHeader = payload[1];
        const bool start = (fuHeader & 0x80) != 0;
        const bool end = (fuHeader & 0x40) != 0;
        const auto data = payload.subspan(2);
        // A NAL unit that fits one packet is not sent as a fragment, so both bits together are
        // invalid. The fragment in progress is dropped too.
        if (start && end) {
            TDWL_LOG(Log::kError, "TDWL2::PacketParserH264 FU-A with start and end bits, IP = %s", hostName());
            fragmentReset();
            refusePayload();
            return;
        }
        if (start) {
            // The NAL header is not sent with a fragment and is rebuilt from the top three bits of
            // the first byte and the type in the second: 7C 85 gives 60 | 05 = 65, an IDR slice.
            const std::uint8_t header[1] = {static_cast<std::uint8_t>((payload[0] & 0xE0) | (fuHeader & 0x1F))};
            fragmentStart(header, data, view);
            return;
        }
        // Without a start bit the data belongs to the fragment already begun; the end bit tells
        // that it is complete.
        fragmentContinue(data, end, view);
        return;
    }
    if (type == kNALSTAPB || type == kNALMTAP16 || type == kNALMTAP24 || type == kNALFUB || type >= 30 || type == 0) {
        // Interleaved-mode packets and reserved types: not part of a non-interleaved stream.
        TDWL_LOG(Log::kError, "TDWL2::PacketParserH264 inputPacket error type: %d, IP = %s \n", type, hostName());
        notePayloadRefused();
        return;
    }
    handleNAL(payload, view);
}

// Needs a non-empty unit. Only slices reach the frame from here; the other kept types wait in
// members.
void PacketParserH264::handleNAL(std::span<const std::uint8_t> nal, const t_RTPView& view) {
    const std::uint8_t type = nal[0] & 0x1F;
    switch (type) {
    case kNALSlice:
    case kNALIDR:
    case kNALSliceExtension:
        // When no frame can be opened, the slice is dropped.
        if (openSlice(nal, view)) {
            appendNAL(nal);
        }
        return;
    case kNALSEI:
        handleSEI(nal);  // of any size: what it carries decides whether it is kept
        return;
    case kNALSPS:
    case kNALSubsetSPS:
        // The kept units are copied into frames later, so their size is limited before they are
        // stored. An oversized one leaves the earlier set in place.
        if (nal.size() > kH264MaxParameterNAL) {
            TDWL_LOG(Log::kError, "TDWL2::PacketParserH264 SPS NALU size error, IP = %s \n", hostName());
            return;
        }
        if (type == kNALSubsetSPS) {
            // The enhancement layers' own set, beside the base layer's SPS (not in its place:
            // a key frame needs both, and the picture size is the base layer's).
            subsetSPS_.assign(nal.begin(), nal.end());
            return;
        }
        storeSPS(nal);
        return;
    case kNALPPS:
        if (nal.size() > kH264MaxParameterNAL) {
            TDWL_LOG(Log::kError, "TDWL2::PacketParserH264 PPS NALU size error, IP = %s \n", hostName());
            return;
        }
        storePPS(nal);
        return;
    case kNALPrefix:
        if (nal.size() > kH264MaxParameterNAL) {
            TDWL_LOG(Log::kError, "TDWL2::PacketParserH264 SVC NALU size error, IP = %s \n", hostName());
            return;
        }
        // Held until the next slice opens; a second prefix before that replaces the first.
        prefixNAL_.assign(nal.begin(), nal.end());
        return;
    case kNALAccessUnitDelimiter:
    case kNALEndOfSequence:
    case kNALEndOfStream:
    case kNALFiller:
        return;  // the frame boundaries come from RTP; these carry nothing a decoder needs
    default:
        TDWL_LOG(Log::kError, "TDWL2::PacketParserH264 inputPacket error type: %d, IP = %s \n", type, hostName());
        return;
    }
}

// Names the same three types as the slice cases in handleNAL; the two must stay in step.
bool PacketParserH264::isSlice(std::span<const std::uint8_t> nalStart) const {
    const std::uint8_t type = nalStart[0] & 0x1F;
    return type == kNALSlice || type == kNALIDR || type == kNALSliceExtension;
}

bool PacketParserH264::openSlice(std::span<const std::uint8_t> nalStart, const t_RTPView& view) {
    // The frame is opened before the prefix is appended, because opening may write the header and
    // parameter sets, and the prefix must come after those.
    if (!openFrame((nalStart[0] & 0x1F) == kNALIDR, nalStart, view)) {
        return false;
    }
    if (!prefixNAL_.empty()) {
        appendNAL(prefixNAL_);  // the SVC prefix belongs right before its slice
        prefixNAL_.clear();
    }
    return true;
}

// Fills scratch with the unescaped messages and returns where the scalability message lies. That
// offset counts in scratch, not in nal, so scratch must stay unchanged while the result is in use.
PacketParserH264::SEIRead PacketParserH264::readSEI(std::span<const std::uint8_t> nal,
                                                    std::vector<std::uint8_t>& scratch) {
    // The messages are read from the payload without its emulation-prevention bytes: a 00 00 03
    // inside a message counts two bytes towards its size, not three.
    scratch.clear();
    int zeros = 0;
    // Starts at 1 to skip the NAL header. The bytes 00 00 03 01 become 00 00 01, and the zero
    // count restarts after a removed 03.
    for (std::size_t i = 1; i < nal.size(); ++i) {
        if (nal[i] == 0x03 && zeros >= 2) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0x00 ? zeros + 1 : 0;
        scratch.push_back(nal[i]);
    }
    const std::span<const std::uint8_t> rbsp(scratch);
    // sei_message()s up to the stop bit (0x80, then only cabac_zero_words may follow).
    auto ended = [&rbsp](std::size_t at) {
        // Running out of bytes counts as an end too, so a unit without a stop bit is still well
        // formed.
        return at == rbsp.size() ||
               (rbsp[at] == 0x80 && std::all_of(rbsp.begin() + static_cast<std::ptrdiff_t>(at) + 1, rbsp.end(),
                                                [](std::uint8_t b) { return b == 0x00; }));
    };
    // A payload type or size: a run of 0xFF bytes, 255 each, plus the first byte that is not.
    auto readValue = [&rbsp](std::size_t& at, std::size_t& value) {
        value = 0;
        // FF 05 gives 255 + 5 = 260. A run of FF that reaches the end has no last byte, and the
        // read fails.
        while (at < rbsp.size() && rbsp[at] == 0xFF) {
            value += 0xFF;
            ++at;
        }
        if (at == rbsp.size()) {
            return false;
        }
        value += rbsp[at++];
        return true;
    };
    SEIRead read;
    std::size_t at = 0;
    // A pass that goes on has used at least two bytes, one for the type and one for the size, so
    // the loop ends on any input.
    while (!ended(at)) {
        std::size_t type = 0;
        std::size_t size = 0;
        if (!readValue(at, type)) {
            read.wellFormed = false;
            break;
        }
        // The status text is found by its marker, not by the size: a user-data message whose
        // size is wrong still carries it.
        read.userData = read.userData || type == kSEIUserDataUnregistered;
        // The size is read first because that moves at; only then is the remainder right. The
        // check also keeps at from passing the end below.
        if (!readValue(at, size) || size > rbsp.size() - at) {
            read.wellFormed = false;
            break;
        }
        // Only the first scalability message of a unit is taken.
        if (type == kH264SEIScalabilityInfo && !read.scalability) {
            read.scalability = true;
            read.scalabilityAt = at;
            read.scalabilitySize = size;
        }
        at += size;
    }
    return read;
}

// Decides which SEI units are kept for key frames. One unit may hold both a scalability message
// and user data, so the two are handled independently.
void PacketParserH264::handleSEI(std::span<const std::uint8_t> nal) {
    // A repeat of a kept unit ends here, so its status text is not marked pending again.
    if (std::ranges::equal(nal, userDataSEI_) || std::ranges::equal(nal, scalabilitySEI_)) {
        return;
    }
    const SEIRead read = readSEI(nal, seiScratch_);
    if (!read.wellFormed && !badSEIReported_) {
        // Said once: a device that sends one such SEI sends it with every picture.
        badSEIReported_ = true;
        TDWL_LOG(Log::kError, "TDWL2::PacketParserH264 SEI message runs past its NAL unit, IP = %s", hostName());
    }
    if (read.scalability) {
        handleScalabilitySEI(nal, read);
    }
    if (!read.userData) {
        return;  // timing, recovery points and the like: the decoder finds them in the stream
    }
    if (nal.size() > kH264MaxParameterNAL) {
        // An encoder's own note (its name and settings, several hundred bytes, once a stream),
        // not a device's status: nothing wrong, and not repeated in front of every key frame.
        return;
    }
    // Replaces the earlier unit. The flag makes the next header written by writeOwnHeader read the
    // text once.
    userDataSEI_.assign(nal.begin(), nal.end());
    statusTextPending_ = true;
}

// Relies on seiScratch_ as readSEI has just left it; nal gives only the header byte for the
// rebuilt unit.
void PacketParserH264::handleScalabilitySEI(std::span<const std::uint8_t> nal, const SEIRead& read) {
    // Compared by the message, not by the NAL unit: an encoder may send it in one NAL unit with
    // messages that change with every picture (timing), and it is still the same description.
    const auto payload = std::span<const std::uint8_t>(seiScratch_).subspan(read.scalabilityAt, read.scalabilitySize);
    if (std::ranges::equal(payload, scalabilityPayload_) || std::ranges::equal(payload, refusedScalabilityPayload_)) {
        return;
    }
    const char* refusal = nullptr;
    H264ScalabilityInfo info;
    // The length is tested before parsing, so a message too long to keep is never parsed.
    if (payload.size() > kH264MaxScalabilitySEI) {
        refusal = "longer than kept";
    } else {
        switch (H264_ParseScalabilityInfo(payload, &info)) {
        case H264ScalabilityStatus::Ok:
            break;
        case H264ScalabilityStatus::Truncated:
            refusal = "ends inside its fields";
            break;
        case H264ScalabilityStatus::Malformed:
            refusal = "holds a value out of range";
            break;
        }
    }
    if (refusal != nullptr) {
        // The layers stay as the last good one said; the same message again is not read or
        // logged again (a stream repeats it with every key frame).
        refusedScalabilityPayload_.assign(payload.begin(), payload.end());
        notePayloadRefused();
        TDWL_LOG(Log::kError, "TDWL2::PacketParserH264 scalability information SEI %s (%zu bytes), IP = %s", refusal,
                 payload.size(), hostName());
        return;
    }
    // Forgets the refused message, so that if it returns after a good one it is examined and
    // logged again.
    refusedScalabilityPayload_.clear();
    scalabilityPayload_.assign(payload.begin(), payload.end());
    // Key frames carry an SEI NAL unit of this message alone, coded as an encoder codes it.
    std::vector<std::uint8_t> rbsp;
    // Type and size are written as runs of FF plus a remainder: 300 becomes FF 2D, and exactly 255
    // becomes FF 00, because the last byte must be below FF.
    for (std::size_t value : {std::size_t{kH264SEIScalabilityInfo}, payload.size()}) {
        for (; value >= 0xFF; value -= 0xFF) {
            rbsp.push_back(0xFF);
        }
        rbsp.push_back(static_cast<std::uint8_t>(value));
    }
    rbsp.insert(rbsp.end(), payload.begin(), payload.end());
    rbsp.push_back(0x80);  // rbsp_trailing_bits
    // The new unit takes over the header byte of the received one.
    scalabilitySEI_.assign(1, nal[0]);
    int zeros = 0;
    for (const std::uint8_t b : rbsp) {
        // The reverse of the removal in readSEI: 00 00 01 is written as 00 00 03 01, since the
        // plain bytes would look like a start code to a decoder.
        if (zeros >= 2 && b <= 0x03) {
            scalabilitySEI_.push_back(0x03);  // emulation prevention
            zeros = 0;
        }
        scalabilitySEI_.push_back(b);
        zeros = b == 0x00 ? zeros + 1 : 0;
    }
    scalability_ = info;
    // The event carries the address of this member, not of a local, and the next accepted message
    // overwrites the values.
    reportedIds_ = {info.highestDependencyId, info.highestQualityId, info.highestTemporalId};
    raiseEvent(eOnScalabilityInfo, reinterpret_cast<std::uintptr_t>(&reportedIds_), 0);
}

// Called for sets from the SDP and from the stream alike. An identical set returns early, so the
// picture size is parsed again only after a change.
void PacketParserH264::storeSPS(std::span<const std::uint8_t> nal) {
    if (std::ranges::equal(nal, sps_)) {
        return;
    }
    sps_.assign(nal.begin(), nal.end());
    spsChanged_ = true;
    rebuildParameterEntry();
}

// Leaves spsChanged_ alone, because the picture size comes from the SPS.
void PacketParserH264::storePPS(std::span<const std::uint8_t> nal) {
    if (std::ranges::equal(nal, pps_)) {
        return;
    }
    pps_.assign(nal.begin(), nal.end());
    rebuildParameterEntry();
}

// Builds one block of both sets, SPS first, each behind a four-byte big-endian length: an SPS of
// 300 bytes starts with 00 00 01 2C. A set that has not arrived is a length of zero with no bytes.
void PacketParserH264::rebuildParameterEntry() {
    parameterEntry_.clear();
    for (const auto* set : {&sps_, &pps_}) {
        const auto length = static_cast<std::uint32_t>(set->size());
        const std::uint8_t prefix[4] = {static_cast<std::uint8_t>(length >> 24),
                                        static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                                        static_cast<std::uint8_t>(length)};
        parameterEntry_.insert(parameterEntry_.end(), prefix, prefix + 4);
        parameterEntry_.insert(parameterEntry_.end(), set->begin(), set->end());
    }
}

bool PacketParserH264::writeFrameStart(bool key, const t_RTPView& view) {
    // The device's own header is preferred; one is built here only when there is none to write. A
    // failure of both stops the frame before any NAL unit is added.
    if (!writeDeviceHeader(key) && !writeOwnHeader(key, view)) {
        return false;
    }
    if (key) {
        if (spsChanged_ && !sps_.empty()) {
            std::int32_t width = 0;
            std::int32_t height = 0;
            // If parsing fails, the old width and height stay and spsChanged_ remains set, so the
            // next key frame tries again.
            if (H264SPS_Parse(sps_, &width, &height) == kSPSOk && width > 0 && height > 0) {
                width_ = static_cast<std::uint32_t>(width);
                height_ = static_cast<std::uint32_t>(height);
                spsChanged_ = false;
            } else {
                TDWL_LOG(Log::kError, "TDWL2:PacketParserH264: size detect fail.");
            }
        }
        // Parameter sets go before the slices that refer to them, and the SPS before the PPS that
        // names it. The SEI units follow the sets, still ahead of the first slice.
        appendNAL(sps_);
        appendNAL(subsetSPS_);
        appendNAL(pps_);
        appendNAL(userDataSEI_);
        appendNAL(scalabilitySEI_);
    }
    return true;
}

// Builds the header directly in frame_ from the RTP view's time and the key flag.
bool PacketParserH264::writeOwnHeader(bool key, const t_RTPView& view) {
    TMediaDataPacketInfo record;
    std::memset(&record, 0, sizeof(record));
    record.data = frame_;
    record.mediaType = kTidewellMediaH264;
    record.frameCount = 1;
    record.localTime = 1;
    record.seconds = unixSeconds(view.seconds);
    record.milliseconds = view.milliseconds;
    record.frameType = key ? 0 : 1;
    if (statusTextPending_ && !userDataSEI_.empty()) {
        // The NAL header byte is skipped. The flag is cleared whether or not a text is found, so
        // one SEI unit is read for one header only.
        parseStatusText(std::span<const std::uint8_t>(userDataSEI_).subspan(1), record);
        statusTextPending_ = false;
    }
    // The header is written first, limited by frameSize_; the video bits are written only if that
    // succeeds.
    if (DataPacket_WriteHeader(&record, frameSize_) != kDataPacketOk ||
        DataPacket_WriteVideoBits(&record) != kDataPacketOk) {
        return false;
    }
    if (!key) {
        // Set after both writes, which fill the header and could otherwise overwrite the bit.
        frame_[8] = static_cast<std::uint8_t>(frame_[8] | 0x10);
    }
    // The first NAL unit is appended right behind the header.
    used_ = record.headerLength;
    return true;
}

// Takes only type 0. A missing or bad parameter set is logged and leaves the stored one unchanged,
// so the stream can still supply it.
void PacketParserH264::setSDP(std::uint32_t type, const void* text, std::uint32_t length) {
    if (type != 0 || text == nullptr) {
        return;
    }
    const char* chars = static_cast<const char*>(text);
    // A length of 0 means that the text ends with a null byte.
    const std::string_view sdp(chars, length != 0 ? length : std::strlen(chars));
    // Payload types are stored before the parameter sets are looked for, so filtering works even
    // if the SDP has none.
    videoPayloadType_ = mediaPayloadType(sdp, "m=video");
    audioPayloadType_ = mediaPayloadType(sdp, "m=audio");

    constexpr std::string_view kKey = "sprop-parameter-sets=";
    const std::size_t at = sdp.find(kKey);
    if (at == std::string_view::npos) {
        TDWL_LOG(Log::kError, "TDWL2::PacketParserH264 can not find sprop-parameter-sets=, IP = %s", hostName());
        return;
    }
    std::string_view value = sdp.substr(at + kKey.size());
    // "=" is not among the stop characters, because it may be base64 padding.
    value = value.substr(0, value.find_first_of("; \t\r\n"));
    const std::size_t comma = value.find(',');
    // The part before the comma is the SPS and the part after it the PPS: "Z0IA,aM4=" decodes to
    // 67 42 00 and 68 CE. Without a comma the whole value is tried as the SPS.
    const auto sps = decodeBase64(sdpBase64Value(value.substr(0, comma), ""));
    if (sps.empty() || (sps[0] & 0x1F) != kNALSPS || sps.size() > kH264MaxParameterNAL) {
        TDWL_LOG(Log::kError, "TDWL2::PacketParserH264 can not find SPS, IP = %s", hostName());
    } else {
        storeSPS(sps);
    }
    const auto pps = comma == std::string_view::npos ? std::vector<std::uint8_t>{}
                                                     : decodeBase64(sdpBase64Value(value.substr(comma + 1), ""));
    // Judged apart from the SPS, so one bad set does not stop the other from being stored.
    if (pps.empty() || (pps[0] & 0x1F) != kNALPPS || pps.size() > kH264MaxParameterNAL) {
        TDWL_LOG(Log::kError, "TDWL2::PacketParserH264 can not find PPS, IP = %s", hostName());
    } else {
        storePPS(pps);
    }
}

// Expects the SEI unit without its NAL header byte. The record is changed only once the marker has
// been found.
bool PacketParserH264::parseStatusText(std::span<const std::uint8_t> sei, TMediaDataPacketInfo& record) {
    if (sei.size() <= 16) {
        return false;
    }
    const std::uint8_t marker[kStatusTextMarker + 2] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                                                        0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x0A, 0x03};
    const auto found = std::search(sei.begin(), sei.end(), std::begin(marker), std::end(marker));
    if (found == sei.end()) {
        return false;
    }
    // The text starts behind the whole 18-byte marker.
    const auto textOffset = static_cast<std::size_t>(found - sei.begin()) + sizeof marker;
    std::string_view text(reinterpret_cast<const char*>(sei.data()) + textOffset, sei.size() - textOffset);
    // Cleared because the "IO" items below add their bits with OR.
    record.digitalInputs = 0;
    // Items end with ';'; what follows the last ';' is not an item.
    for (std::size_t end = text.find(';'); end != std::string_view::npos; end = text.find(';')) {
        const std::string_view item = text.substr(0, end);
        // Removing the prefix moves only the view, so item still points at its own characters.
        text.remove_prefix(end + 1);
        int first = 0;
        int second = 0;
        if (readItem(item, "A", first, second)) {
            record.stateA = second != 0 ? 1 : 0;
        } else if (readItem(item, "IO", first, second)) {
            if (first >= 0 && first < 32 && second >= 0) {
                // The first number is the bit position: "IO0:1;IO3:1;" gives 1 | 8 = 9. Positions
                // outside 0 to 31 are ignored, as such a shift is undefined.
                record.digitalInputs |= static_cast<std::uint32_t>(second) << first;
            }
        } else if (readItem(item, "ML", first, second) || readItem(item, "T", first, second)) {
            // read, no effect
        } else if (readItem(item, "M", first, second)) {
            // Keeps the index inside the three windows. "M1:1" marks window 1 as present and
            // triggered and sets its coordinates to zero, since the item carries none.
            if (first >= 0 && first < 3) {
                record.motionWindows[first].present = second != 0 ? 1 : 0;
                record.motionWindows[first].triggered = second != 0 ? 1 : 0;
                std::fill(std::begin(record.windowCoordinates[first]), std::end(record.windowCoordinates[first]), 0);
            }
        } else if (readItem(item, "V", first, second)) {
            record.stateV = second != 0 ? 1 : 0;
        }
    }
    return true;
}

}  // namespace QNTR
