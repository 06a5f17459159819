/*
 * Collects metadata packets in accumulated_ until one carries the marker bit, then sends the
 * result out as one frame. inputPacket decides per frame, through deviceHeader_, whether the bytes
 * go out as they are or as text behind a header built by writeHeader. deliver copies the finished
 * frame into a buffer of the base class, and reset clears the per-frame state after a frame is
 * delivered or dropped.
 */
#include "PacketParserMetaData.h"

#include <algorithm>
#include <cstring>

#include "DataPacket.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {
constexpr std::uint32_t kNTPUnixOffset = 2'208'988'800u;

void writeBE(std::uint8_t* p, std::size_t n, std::uint32_t value) {
    for (std::size_t i = n; i > 0; --i) {
        // Fills from the last byte backwards, so with n = 2 the value 500 becomes 01 F4 and higher
        // bits are cut off.
        p[i - 1] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}
}  // namespace

PacketParserMetaData::PacketParserMetaData(const t_PacketParserCreateInfo* info)
    : PacketParser(eParserKind_Metadata, info) {
    providerMediaType_ = kMetaDataMediaType;
}

PacketParserMetaData::~PacketParserMetaData() = default;

int PacketParserMetaData::initialize(std::uint32_t value) { return PacketParser::initialize(value); }

int PacketParserMetaData::getVideoFrameCount(std::int32_t* /*count*/) { return static_cast<int>(0x80000001u); }
int PacketParserMetaData::getAudioFrameCount(std::int32_t* /*count*/) { return static_cast<int>(0x80000001u); }

void PacketParserMetaData::writeHeader(std::uint8_t* header, std::uint32_t textLength, std::uint32_t seconds,
                                       std::uint32_t milliseconds, std::uint8_t digitalInputs) {
    std::memset(header, 0, kMetaDataHeaderSize);
    // The length leaves out its own four bytes: 16 fixed bytes, one word and the text, so a text
    // of 10 bytes gives 30 in a frame of 34.
    writeBE(header, 4, textLength + 4u * 1u + 16u);
    std::memcpy(header + 4, "metx", 4);
    header[8] = static_cast<std::uint8_t>(digitalInputs & 0x0F);
    header[10] = 0x20;  // local time
    header[11] = 0x10;  // time zone present, index 0
    header[12] = 0x00;
    writeBE(header + 13, 4, seconds);
    writeBE(header + 17, 2, milliseconds);
    header[19] = 1;  // one all-zero word
}

void PacketParserMetaData::reset() {
    accumulated_.clear();
    deviceHeader_ = false;
    overflow_ = false;
    extension_.length = 0;
}

int PacketParserMetaData::deliver(std::span<const std::uint8_t> frame) {
    const auto length = static_cast<std::uint32_t>(frame.size());
    // An empty frame still asks for a capacity of one byte, so the request is never for zero.
    setFrameCapacity(std::max<std::uint32_t>(length, 1));
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    std::uint8_t* buffer = getBuffer(kBufferRequestVideo, &size, &offset);
    // offset is compared with size first, because size - offset would wrap if it were larger.
    if (buffer == nullptr || offset > size || size - offset < length) {
        TDWL_LOG(Log::kError, "TDWL2:PacketParserMetaData: %s Allocate memory fail!!!", hostName());
        dropPendingBlock();
        return -1;
    }
    std::memcpy(buffer + offset, frame.data(), length);
    onReleaseBuf(length, buffer + offset, 0, 0, kReleaseComplete);
    return 0;
}

int PacketParserMetaData::inputPacket(t_streamermedia_buffer* record, std::uint8_t* /*extra*/, std::uint32_t /*value*/,
                                      std::uint32_t /*kind*/) {
    if (record == nullptr || record->rtp == nullptr) {
        return -1;
    }
    t_RTPView* view = record->rtp;
    // Only packets that did not come through the container are parsed here; their record is then
    // pointed at the RTP payload, so the code below reads both kinds the same way.
    if (view->fromContainer == 0) {
        if (view->packet == nullptr) {
            view->packet = record->unit;
            view->packetLength = record->receivedLength;
        }
        if (view->headerParsed == 0 && parseRTPHeader(view) != 0) {
            TDWL_LOG(Log::kError, "TDWL2:PacketParserMetaData: Decompose RTP packet fail.");
            return -1;
        }
        record->payload = view->payload;
        record->payloadLength = view->payloadLength;
    }
    // One such packet is enough to mark the whole frame; the flag holds until reset.
    if (!deviceHeader_ && view->extension != 0 && view->fromContainer != 0) {
        deviceHeader_ = true;
    }
    if (record->payload == nullptr && record->payloadLength != 0) {
        return -1;
    }
    int result = 0;
    if (!overflow_) {
        if (record->payloadLength > kMetaDataMaxFrame - accumulated_.size()) {
            TDWL_LOG(Log::kError, "TDWL2:PacketParserMetaData: frame larger than %u bytes dropped, IP = %s",
                     kMetaDataMaxFrame, hostName());
            accumulated_.clear();
            // Later packets of this frame are skipped and return 0, until the marker packet
            // returns -1 and clears the flag.
            overflow_ = true;
            result = -1;
        } else if (view->fromContainer != 0 && view->extension != 0 && metadataHeaderLength_ != 0 &&
                   metadataHeaderLength_ <= view->containerOffset && view->payload != nullptr) {
            // The device's header and the RTP payload, without the extension's padding that
            // lies between them in the packet.
            accumulated_.insert(accumulated_.end(), record->payload, record->payload + metadataHeaderLength_);
            accumulated_.insert(accumulated_.end(), view->payload, view->payload + view->payloadLength);
        } else if (record->payloadLength != 0) {
            // Plain packets end up here, and so do container packets whose header length is zero
            // or does not fit; their payload is taken whole.
            accumulated_.insert(accumulated_.end(), record->payload, record->payload + record->payloadLength);
        }
    }
    if (view->marker == 0) {
        return result;
    }
    if (overflow_) {
        reset();
        return -1;
    }
    if (deviceHeader_) {
        // The accumulated bytes are the frame: the device's header and its payload.
        result = deliver(accumulated_);
    } else {
        // The text stops at the first zero byte, which cuts off padding: 'a', 'b', 0, 0 gives
        // textLength 2 and an output of 26 bytes. Without a zero everything is text.
        const auto end = std::find(accumulated_.begin(), accumulated_.end(), std::uint8_t{0});
        const auto textLength = static_cast<std::uint32_t>(end - accumulated_.begin());
        output_.resize(kMetaDataHeaderSize + textLength);
        // Seconds beyond the 1970 point are moved to Unix time, so 2,208,988,801 becomes 1;
        // smaller values pass unchanged.
        const std::uint32_t seconds = view->seconds > kNTPUnixOffset ? view->seconds - kNTPUnixOffset : view->seconds;
        writeHeader(output_.data(), textLength, seconds, view->milliseconds,
                    static_cast<std::uint8_t>(lastIOWord_ & 0x0F));
        std::copy(accumulated_.begin(), end, output_.begin() + kMetaDataHeaderSize);
        result = deliver(output_);
    }
    // Runs even if deliver failed, so the next packet starts an empty frame.
    reset();
    return result;
}

}  // namespace QNTR
