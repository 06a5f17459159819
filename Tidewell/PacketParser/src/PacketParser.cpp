/*
 * Turns the unpack engine's output into pooled frame blocks and passes each finished frame to the
 * media callback. The engine asks for memory through getBuffer, which lays out a five-entry block
 * and makes it pending, and returns it through onReleaseBuf. That checks the range, writes the
 * video length field, has addAPPDataToExbuf read the frame header and fill the extension entry,
 * then delivers the block and drops the parser's reference. A parser has at most one pending
 * block, and extension_ gathers the extension items for it.
 */
#include "PacketParser.h"

#include <atomic>
#include <cstring>
#include <new>

#include "DataPacket.h"
#include "MediaData.h"
#include "MediaUnpack.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {

constexpr std::uint32_t kTagTextEncoding = 99;
constexpr std::uint32_t kTagAppText = 2;
constexpr std::uint8_t kTagFrameHeader = 1;
// Extension entry overhead: the 4-byte length in front, the frame-header item's tag byte and
// its longest length form (0x84 + 4 bytes).
constexpr std::uint32_t kExtensionEntryOverhead = 4 + 1 + 5;

t_MediaRefTable gMediaRefTable{Tidewell_MediaRef_AddRef, Tidewell_MediaRef_Release};

void writeBE32(std::uint8_t* to, std::uint32_t value) {
    to[0] = static_cast<std::uint8_t>(value >> 24);
    to[1] = static_cast<std::uint8_t>(value >> 16);
    to[2] = static_cast<std::uint8_t>(value >> 8);
    to[3] = static_cast<std::uint8_t>(value);
}

// The TLV length form: one byte below 128, else 0x80 + n and n big-endian bytes.
std::uint32_t encodeTLVLength(std::uint32_t length, std::uint8_t* out) {
    if (length < 0x80) {
        out[0] = static_cast<std::uint8_t>(length);
        return 1;
    }
    // Finds the fewest bytes that hold the length: 300 is 0x12C, so n becomes 2 and the output is
    // 82 01 2C, while 200 gives 81 C8. The test n < 4 also keeps the shift below 32, which would
    // be undefined for a 32-bit value. The output needs room for five bytes.
    std::uint32_t n = 1;
    while (n < 4 && (length >> (8 * n)) != 0) {
        ++n;
    }
    out[0] = static_cast<std::uint8_t>(0x80 + n);
    for (std::uint32_t i = 0; i < n; ++i) {
        out[1 + i] = static_cast<std::uint8_t>(length >> (8 * (n - 1 - i)));
    }
    return 1 + n;
}

struct ExtensionTags {
    bool textEncoding = false;
    bool appText = false;
};

int noteTags(const DataPacket_TLVItem& item, void* context) {
    auto* tags = static_cast<ExtensionTags*>(context);
    if (item.tag == kTagTextEncoding) {
        tags->textEncoding = true;
    } else if (item.tag == kTagAppText) {
        tags->appText = true;
    }
    return 0;
}

// Steps back from entry 1 to entry 0, which works only while the two lie back to back in the
// block. A record copied out of its block has no preamble in front of it and must not be passed
// here.
t_FramePreamble* preambleOf(TMediaDataPacketInfo* info) {
    return reinterpret_cast<t_FramePreamble*>(reinterpret_cast<std::uint8_t*>(info) - kFramePreambleSize);
}

// Engine callbacks bound by createUnpackContext.
std::uint8_t* engineGetBuffer(void* context, std::uint32_t kind, std::uint32_t* capacity, std::uint32_t* offset) {
    return static_cast<PacketParser*>(context)->getBuffer(kind, capacity, offset);
}
void engineRelease(void* context, std::uint32_t length, std::uint8_t* buffer, std::uint32_t lost, std::uint32_t offset,
                   std::uint32_t mode) {
    static_cast<PacketParser*>(context)->onReleaseBuf(length, buffer, lost, offset, mode);
}
void engineIOState(void* context, std::uint32_t mask, std::uint32_t word);
void engineFlag(void* context, std::uint32_t value);
void engineExtension(void*, const std::uint8_t*, std::uint32_t) {}

}  // namespace

namespace {
// Passes the engine's values straight on. It neither reads nor updates lastIOWord_, so the change
// filter of reportIOState does not apply to this path.
void engineIOState(void* context, std::uint32_t mask, std::uint32_t word) {
    static_cast<PacketParser*>(context)->raiseEvent(eOnDigitalIO, mask, word);
}
// Likewise bypasses lastStateV_, so equal values in a row each raise an event.
void engineFlag(void* context, std::uint32_t value) {
    static_cast<PacketParser*>(context)->raiseEvent(kParserEventStateV, value == 1 ? 1 : 0, 0);
}
}  // namespace

// The address must be that of a record inside a frame block, because the magic is read from the
// bytes before it. With 64-bit pointers the error codes are positive numbers (0x80000003 is
// 2147483651), so a caller has to compare with 0 and not test for a negative result.
std::intptr_t Tidewell_MediaRef_AddRef(TMediaDataPacketInfo* info) {
    if (info == nullptr) {
        return static_cast<std::intptr_t>(0x80000003u);
    }
    t_FramePreamble* preamble = preambleOf(info);
    if (preamble->magic != kFramePreambleMagic) {
        return static_cast<std::intptr_t>(0x80000001u);
    }
    // An exception becomes a result code here, so that none crosses the function table through
    // which receivers call.
    try {
        preamble->block->addRef();
    } catch (...) {
        return static_cast<std::intptr_t>(0x80000002u);
    }
    return 0;
}

std::intptr_t Tidewell_MediaRef_Release(TMediaDataPacketInfo* info) {
    if (info == nullptr) {
        return static_cast<std::intptr_t>(0x80000003u);
    }
    t_FramePreamble* preamble = preambleOf(info);
    if (preamble->magic != kFramePreambleMagic) {
        return static_cast<std::intptr_t>(0x80000001u);
    }
    try {
        preamble->block->release();
    } catch (...) {
        return static_cast<std::intptr_t>(0x80000002u);
    }
    return 0;
}

t_MediaRefTable* MediaRefTable() { return &gMediaRefTable; }

PacketParser::PacketParser() : PacketParser(eParserKind_Video, nullptr) {}

PacketParser::PacketParser(e_ParserKind kind, const t_PacketParserCreateInfo* info) : kind_(kind), createInfo_(info) {
    ByteBuffer_Init(&extension_);
    ByteBuffer_Init(&appText_);
}

namespace {

// Process-wide sums that each parser's destructor adds to. They are atomic because parsers of
// different connections may end on different threads.
std::atomic<std::uint64_t> gFinishedPayloadBytes{0};
std::atomic<std::uint64_t> gFinishedCopiedBytes{0};
std::atomic<std::uint64_t> gFinishedParsers{0};

}  // namespace

const char* PacketError_Name(e_PacketError error) {
    switch (error) {
    case e_PacketError::None:
        return "none";
    case e_PacketError::TooLong:
        return "packet too long";
    case e_PacketError::BadHeader:
        return "malformed RTP header";
    case e_PacketError::UnknownPayloadType:
        return "payload type not in the SDP";
    case e_PacketError::NoParser:
        return "codec no parser takes";
    case e_PacketError::BadPayload:
        return "payload refused";
    }
    return "unknown";
}

t_PacketParserCopyCounters PacketParser::copyTotals() {
    t_PacketParserCopyCounters totals;
    totals.payloadBytes = gFinishedPayloadBytes.load(std::memory_order_acquire);
    totals.copiedBytes = gFinishedCopiedBytes.load(std::memory_order_acquire);
    totals.parsers = gFinishedParsers.load(std::memory_order_acquire);
    return totals;
}

PacketParser::~PacketParser() {
    if (copies_.payloadBytes != 0 || copies_.copiedBytes != 0) {
        gFinishedPayloadBytes.fetch_add(copies_.payloadBytes, std::memory_order_relaxed);
        gFinishedCopiedBytes.fetch_add(copies_.copiedBytes, std::memory_order_relaxed);
        // A parser that copied bytes without taking payload adds to the copied sum but is not
        // counted as a parser.
        if (copies_.payloadBytes != 0) {
            gFinishedParsers.fetch_add(1, std::memory_order_release);
        }
    }
    // The context goes first because its release can call onReleaseBuf, which still uses the
    // pending block and the extension buffer freed below. The derived part of the object is
    // already destroyed at this point, so the virtual call runs this class's onReleaseBuf and not
    // an override.
    if (unpack_ != nullptr) {
        MediaUnpack_Release(unpack_);  // hands a pending buffer back through onReleaseBuf
        unpack_ = nullptr;
    }
    ByteBuffer_Free(&extension_);
    ByteBuffer_Free(&appText_);
    dropPendingBlock();
}

int PacketParser::createUnpackContext() {
    if (unpack_ != nullptr) {
        return -1;
    }
    MediaUnpackCreateOptions options{kMediaUnpackVersion, nullptr, 0};
    if (MediaUnpack_Create(&unpack_, &options) != 0) {
        unpack_ = nullptr;
        return -1;
    }
    // Every callback gets this as its context, so the parser must stay at its address for as long
    // as the context lives.
    MediaUnpack_SetGetBufferCallback(unpack_, engineGetBuffer, this);
    MediaUnpack_SetReleaseBufferCallback(unpack_, engineRelease, this);
    MediaUnpack_SetSizeCallback(unpack_, engineIOState, this);
    MediaUnpack_SetFlagCallback(unpack_, engineFlag, this);
    MediaUnpack_SetExtensionCallback(unpack_, engineExtension, this);
    return 0;
}

int PacketParser::initialize(std::uint32_t /*value*/) {
    if (unpack_ != nullptr) {
        MediaUnpack_SetGetBufferCallback(unpack_, engineGetBuffer, this);
        MediaUnpack_SetReleaseBufferCallback(unpack_, engineRelease, this);
        MediaUnpack_SetSizeCallback(unpack_, engineIOState, this);
        MediaUnpack_SetFlagCallback(unpack_, engineFlag, this);
        MediaUnpack_SetExtensionCallback(unpack_, engineExtension, this);
    }
    return 0;
}

void PacketParser::raiseEvent(std::uint32_t code, std::uintptr_t a, std::uintptr_t b) {
    if (eventCallback_) {
        eventCallback_(static_cast<e_streamer_status>(code), a, b);
    }
}

int PacketParser::setAppData(const char* text, std::uint32_t flags) {
    // The text is stored apart from extension_, which is emptied after each frame; extensionSize
    // can therefore add it again for every later frame.
    ByteBuffer_Reset(&appText_);
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length > 0) {
        ByteBuffer_Append(&appText_, text, static_cast<std::uint32_t>(length));
    }
    // The event is raised for a null or empty text too. It carries the caller's pointer and not
    // the stored copy, so its lifetime is the caller's.
    if ((flags & 1u) != 0 && eventCallback_) {
        raiseEvent(eOnAppData, reinterpret_cast<std::uintptr_t>(text), 0);
    }
    return 0;
}

void PacketParser::setVideoConfig(const std::uint8_t* data, std::uint32_t length) {
    setMetadataConfig(data, length);
    raiseEvent(eOnVideoConfig, reinterpret_cast<std::uintptr_t>(data), length);
}

void PacketParser::setAudioConfig(const std::uint8_t* data, std::uint32_t length) {
    setMetadataConfig(data, length);
    raiseEvent(eOnAudioConfig, reinterpret_cast<std::uintptr_t>(data), length);
}

void PacketParser::setMetadataConfig(const std::uint8_t* data, std::uint32_t length) {
    // Drops whatever items were gathered so far, and null or empty data leaves the buffer empty.
    // If a block is already pending, the new content joins that frame and has to fit the room
    // fixed when the block was made, which addAPPDataToExbuf checks.
    extension_.length = 0;
    if (data != nullptr && length > 0) {
        ByteBuffer_Append(&extension_, data, length);
    }
}

std::uint32_t PacketParser::extensionSize() {
    ExtensionTags tags;
    // Items may already be present, from a configuration blob or from a frame that was dropped
    // before the buffer was emptied. Noting their tags first keeps a repeated call from adding
    // them twice.
    DataPacket_WalkTLV(ByteBuffer_Data(&extension_), ByteBuffer_Length(&extension_), noteTags, &tags);
    if (createInfo_ != nullptr && createInfo_->probedCamera != 0 && !tags.textEncoding) {
        const std::uint8_t item[] = {kTagTextEncoding, 4, 'u', 't', 'f', '8'};
        ByteBuffer_Append(&extension_, item, sizeof(item));
    }
    const std::uint32_t textLength = ByteBuffer_Length(&appText_);
    if (!tags.appText && textLength > 0) {
        // Holds the tag and at most five length bytes. A 200-byte text gives 02 81 C8 and then the
        // text, 203 bytes in all.
        std::uint8_t head[6];
        head[0] = kTagAppText;
        const std::uint32_t lengthBytes = encodeTLVLength(textLength, head + 1);
        ByteBuffer_Append(&extension_, head, 1 + lengthBytes);
        ByteBuffer_Append(&extension_, ByteBuffer_Data(&appText_), textLength);
    }
    const std::uint32_t extension = ByteBuffer_Length(&extension_);
    // The frame header joins the extension block at release time; room is kept for the longest
    // header there can be, so that no frame is dropped for want of it.
    const std::uint32_t deviceHeader = videoHeaderLength_ != 0 ? videoHeaderLength_ : audioHeaderLength_;
    const std::uint32_t headerRoom =
        deviceHeader > kDataPacketMaxHeaderSize ? deviceHeader : static_cast<std::uint32_t>(kDataPacketMaxHeaderSize);
    // The overhead assumes the longest length form, so the sum is an upper bound: a 200-byte
    // header needs 4 + 1 + 2 + 200 = 207 bytes where 210 are reserved for it.
    return extension + kExtensionEntryOverhead + headerRoom;
}

void PacketParser::dropPendingBlock() {
    // Gives up the parser's own reference; a receiver that added one keeps the block.
    // frameContinued_ is left as it is, because onReleaseBuf sets it just before calling this and
    // the next getBuffer has to see it.
    if (pending_ != nullptr) {
        pending_->release();
        pending_ = nullptr;
    }
    current_ = nullptr;
    pendingFrame_ = nullptr;
    pendingFrameCapacity_ = 0;
    pendingInBlock_ = false;
    pendingExtRecordRoom_ = 0;
    pendingExtensionRoom_ = 0;
    pendingIsContinuation_ = false;
}

std::uint8_t* PacketParser::getBuffer(std::uint32_t requestKind, std::uint32_t* size, std::uint32_t* offset) {
    if (size == nullptr || offset == nullptr ||
        (requestKind != kBufferRequestVideo && requestKind != kBufferRequestAudio)) {
        return nullptr;
    }
    std::uint32_t capacity = kPacketParserAudioCapacity;
    std::uint32_t recordRoom = kTidewellMediaPacketInfoSize;
    std::uint32_t extRecordRoom = 0;
    std::uint8_t* lent = nullptr;
    std::uint32_t lentSize = 0;
    if (requestKind == kBufferRequestVideo) {
        // Zero means that no capacity was set. The default is stored, so frameCapacity() reports
        // it from here on.
        if (frameCapacity_ == 0) {
            frameCapacity_ = kPacketParserDefaultVideoCapacity;
        }
        if (frameCapacity_ > kPacketParserMaxFrameCapacity) {
            TDWL_LOG(Log::kError, "TDWL2:PacketParser:MJPEG Current video frame size(%lu) > 5000000.",
                     static_cast<unsigned long>(frameCapacity_));
            *size = frameCapacity_;
            return nullptr;
        }
        capacity = frameCapacity_;
        // The count is set from outside, and this clamp bounds the room reserved behind the
        // record.
        if (extRecordCount_ > kDataPacketMaxExtRecords) {
            extRecordCount_ = kDataPacketMaxExtRecords;
        }
        extRecordRoom = static_cast<std::uint32_t>(kDataPacketExtRecordSize) * extRecordCount_;
        recordRoom += extRecordRoom;
    }
    // Has to run before the allocation: it adds the missing items to extension_ and also gives the
    // size of entry 3, which is fixed once the block exists.
    const std::uint32_t extension = extensionSize();
    if (extension > kPacketParserExtensionLogLimit) {
        TDWL_LOG(Log::kError, "TDWL2:PacketParser:MJPEG Extension size(%lu) > 100000.",
                 static_cast<unsigned long>(extension));
    }
    // The provider's return value is not looked at; the pointer and size it writes decide. A
    // buffer even one byte short of the capacity is passed over.
    if (requestKind == kBufferRequestVideo && bufferProvider_) {
        bufferProvider_(&lent, &lentSize, providerMediaType_, width_, height_);
        if (lent == nullptr || lentSize < capacity) {
            lent = nullptr;  // too small for this frame: the block holds it
        }
    }
    const std::uint32_t parameterSets = requestKind == kBufferRequestVideo ? parameterSetSize_ : 0;
    // With a lent frame, entry 4 shrinks to 8 bytes, so the block does not reserve the frame's
    // capacity a second time.
    const std::uint32_t frameEntry = lent != nullptr ? kFrameLentEntrySize : capacity;
    const std::uint32_t sizes[] = {kFramePreambleSize, recordRoom, parameterSets, extension, frameEntry};
    const std::size_t total = std::size_t{kFramePreambleSize} + recordRoom + parameterSets + extension + frameEntry;

    dropPendingBlock();  // a frame never finished gives way to the new one
    if (!pool_) {
        pool_ = Buffer::create(1);
    }
    Block* block = nullptr;
    try {
        block = pool_->allocate(total, sizes);
    } catch (const std::bad_alloc&) {
        TDWL_LOG(Log::kError, "TDWL2:PacketParser: %s Allocate memory fail!!!", hostName());
        raiseEvent(eOnOutOfFrameMemory, 0, 0);
        return nullptr;
    }
    // One call clears the preamble and the record with its extension records, which relies on
    // entries 0 and 1 being adjacent. It has to come before the magic, the block pointer and the
    // MediaData view are written, or it would wipe them.
    std::memset(block->getAt(kFrameEntryPreamble), 0, kFramePreambleSize + recordRoom);
    auto* preamble = reinterpret_cast<t_FramePreamble*>(block->getAt(kFrameEntryPreamble));
    preamble->magic = kFramePreambleMagic;
    preamble->block = block;
    static_assert(sizeof(TDWL::MediaData) <= sizeof(preamble->mediaData), "the media-data view fits the preamble");
    new (preamble->mediaData) TDWL::MediaData(block);

    pending_ = block;
    current_ = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(kFrameEntryRecord));
    pendingInBlock_ = lent == nullptr;
    pendingFrame_ = lent != nullptr ? lent : block->getAt(kFrameEntryFrame);
    pendingFrameCapacity_ = capacity;
    pendingExtRecordRoom_ = extRecordRoom;
    pendingExtensionRoom_ = extension;
    // Moves the continuation mark onto the new block, after dropPendingBlock has cleared the old
    // one. If the allocation failed, the early return above leaves frameContinued_ set for the
    // next request.
    pendingIsContinuation_ = frameContinued_;
    frameContinued_ = false;
    *size = capacity;
    *offset = 0;
    return pendingFrame_;
}

void PacketParser::deliver(Block* block) {
    // The C callback takes precedence, so a frame reaches one of the two callbacks at most. With
    // neither set, the frame is dropped by the caller.
    if (mediaCCallback_ != nullptr) {
        mediaCCallback_(mediaCContext_, block);
    } else if (mediaCallback_) {
        mediaCallback_(block);
    }
}

int PacketParser::onReleaseBuf(std::uint32_t length, std::uint8_t* buffer, std::uint32_t /*lost*/, std::uint32_t offset,
                               std::uint32_t mode) {
    // Counts release calls and not deliveries, so empty and refused frames count too. Both
    // counters start at -1, which makes the first release give 0. The else branch also takes the
    // container and metadata kinds.
    if (kind_ == eParserKind_Video) {
        videoFrameCount_ = videoFrameCount_ < 0 ? 0 : videoFrameCount_ + 1;
    } else {
        ++audioFrameCount_;
    }
    // An empty release also ends a continued frame, so the next buffer starts without the mark.
    if (length == 0) {
        frameContinued_ = false;
        dropPendingBlock();
        return 0;
    }
    if (pending_ == nullptr) {
        return 0;
    }
    // Only the pending frame's own buffer, and only bytes inside it.
    if (buffer != pendingFrame_ || offset > pendingFrameCapacity_ || length > pendingFrameCapacity_ - offset) {
        // The condition checks the offset before subtracting it, so the difference cannot wrap:
        // with a capacity of 10,240 and an offset of 240, a length up to 10,000 passes.
        TDWL_LOG(Log::kError, "TDWL2: PacketParser::onReleaseBuf, buffer out of range, IP = %s", hostName());
        dropPendingBlock();
        return 0;
    }
    // Applies to a frame stored in the block itself. For a lent buffer, entry 4 is an 8-byte
    // placeholder and offset + length says nothing about its size.
    if (pendingInBlock_) {
        pending_->trim(std::size_t{offset} + length);
    }
    TMediaDataPacketInfo* info = current_;
    if (kind_ == eParserKind_Video) {
        // A frame that overflows its buffer is dropped whole. Over three buffers, the first two
        // releases each set the mark again, the third arrives as complete but is dropped by the
        // continuation check below, and the fourth buffer starts unmarked.
        if (mode == kReleaseContinued) {
            frameContinued_ = true;
            dropPendingBlock();
            TDWL_LOG(Log::kNotice, "TDWL2: PacketParser::onReleaseBuf, MEDIAUNPACKETRBM_CONTINUED");
            return 0;
        }
        if (pendingIsContinuation_ || length < 4) {
            // The rest of a frame whose start was dropped, or too short for a total length.
            dropPendingBlock();
            return 0;
        }
        // Overwrites the first four bytes of the frame with the count of the bytes after them: a
        // length of 1000 stores 996, as 00 00 03 E4. The check above keeps the subtraction from
        // wrapping.
        writeBE32(buffer + offset, length - 4);
        info->width = width_;
        info->height = height_;
    }
    info->recordSize = kTidewellMediaPacketInfoSize;
    info->data = buffer + offset;
    Block* block = pending_;
    if (addAPPDataToExbuf(info, length) == 0) {
        deliver(block);
    }
    // This runs after a refusal as well, since addAPPDataToExbuf may already have appended the
    // header item, and the next frame would then carry two. It also means that a configuration
    // blob goes out with one frame at most.
    extension_.length = 0;  // emptied, keeping its memory for the next frame
    dropPendingBlock();
    return 0;
}

void PacketParser::reportIOState(std::uint32_t digitalInputs, std::uint32_t digitalOutputs) {
    // Inputs take the low half of the word and outputs the high half, so input bits above 15 would
    // run into the outputs.
    const std::uint32_t word = digitalInputs | (digitalOutputs << 16);
    if (ioReported_ != 0 && word == lastIOWord_) {
        return;
    }
    // The mask marks the changed bits: going from 0x00010001 to 0x00010003 gives 0x2. The first
    // report has nothing to compare with and marks the low four bits of each half.
    const std::uint32_t mask = ioReported_ == 0 ? 0xF000Fu : (lastIOWord_ ^ word);
    ioReported_ = 1;
    lastIOWord_ = word;
    raiseEvent(eOnDigitalIO, mask, word);
}

int PacketParser::addAPPDataToExbuf(TMediaDataPacketInfo* info, std::size_t available) {
    if (info == nullptr || pending_ == nullptr) {
        return -1;
    }
    // Device time-zone handling needs all three conditions; a parser without a creation record
    // uses Local.
    const DataPacketTimeZoneMode mode =
        createInfo_ != nullptr && createInfo_->streamType == static_cast<std::int32_t>(eStreamer_QNTRRTSP) &&
                createInfo_->probed == 0
            ? DataPacketTimeZoneMode::Device
            : DataPacketTimeZoneMode::Local;
    // Fills the record from the frame header. The lengths, state and I/O values used below come
    // from this call, so it has to succeed first.
    if (DataPacket_ParseExtension(info, available, mode) != 0) {
        TDWL_LOG(Log::kError, "TDWL2: PacketParser::addAPPDataToExbuf, parser error, IP = %s", hostName());
        return -1;
    }
    // The header's own length and payload must lie within the frame: a receiver reads
    // headerLength + payloadLength bytes from data.
    if (std::uint64_t{info->headerLength} + info->payloadLength > available) {
        TDWL_LOG(Log::kError, "TDWL2: PacketParser::addAPPDataToExbuf, header claims %u bytes past the frame, IP = %s",
                 static_cast<unsigned>(std::uint64_t{info->headerLength} + info->payloadLength - available),
                 hostName());
        return -1;
    }
    DataPacket_SetCheckByte(info, available);
    if (pendingExtRecordRoom_ != 0) {
        // Only as many records as entry 1 has room for behind the record.
        DataPacket_GetExtRecords(info, reinterpret_cast<std::uint8_t*>(info) + kTidewellMediaPacketInfoSize,
                                 pendingExtRecordRoom_);
    }
    // The raw value is compared but the event carries 1 or 0, so a change from 2 to 3 raises
    // another event with 0. This event and the I/O event go out even if the extension check below
    // then refuses the frame.
    if (info->stateV != lastStateV_) {
        raiseEvent(kParserEventStateV, info->stateV == 1 ? 1 : 0, 0);
        lastStateV_ = info->stateV;
    }
    if (info->mediaType < 256) {
        reportIOState(info->digitalInputs, info->digitalOutputs);
    }
    // The frame header as item 1 of the extension block.
    std::uint8_t head[6];
    head[0] = kTagFrameHeader;
    // A 48-byte header becomes 01 30 and the 48 header bytes, a 50-byte item.
    const std::uint32_t lengthBytes = encodeTLVLength(info->headerLength, head + 1);
    if (ByteBuffer_Append(&extension_, head, 1 + lengthBytes) != kByteBufferOk ||
        ByteBuffer_Append(&extension_, info->data, info->headerLength) != kByteBufferOk) {
        return -1;
    }
    // Sized now, against the room the block was given: the extension buffer may have grown
    // since (a configuration blob set while the frame was assembled).
    const std::uint32_t extensionLength = ByteBuffer_Length(&extension_);
    // The 4 is the length field in front of the items. The sum is formed in 64 bits so that it
    // cannot wrap and slip past the check that guards the copy below.
    if (std::uint64_t{extensionLength} + 4 > pendingExtensionRoom_) {
        TDWL_LOG(Log::kError, "TDWL2: PacketParser::addAPPDataToExbuf, extension too large (%u), IP = %s",
                 extensionLength, hostName());
        return -1;
    }
    std::uint8_t* entry = pending_->getAt(kFrameEntryExtension);
    // The stored length leaves out its own four bytes while extensionLength counts them: 50 bytes
    // of items give 00 00 00 32 here and 54 in the record.
    writeBE32(entry, extensionLength);
    std::memcpy(entry + 4, ByteBuffer_Data(&extension_), extensionLength);
    info->extension = entry;
    info->extensionLength = extensionLength + 4;
    // Lets a receiver add and release references with nothing but the record's address.
    info->refTable = &gMediaRefTable;
    return 0;
}

int PacketParser::parseRTPHeader(t_RTPView* view) {
    if (view == nullptr || view->packet == nullptr) {
        return -1;
    }
    // Decoding into a local leaves the view untouched when the packet is refused. Any state other
    // than Checked counts as a refusal.
    t_RTPHeader header;
    if (RTPHeader_Decode(std::span<const std::uint8_t>(view->packet, view->packetLength), &header) !=
        e_RTPHeaderState::Checked) {
        return -1;
    }
    takeRTPHeader(view, header);
    return 0;
}

// The header's offsets count from view->packet, so it must have been decoded from those same
// bytes. The pointers set here lead into the caller's packet and last no longer than it does.
// Fields outside the header, such as seconds and containerOffset, keep their values.
void PacketParser::takeRTPHeader(t_RTPView* view, const t_RTPHeader& header) {
    view->version = header.version;
    view->padding = header.padding;
    view->extension = header.extension;
    view->csrcCount = header.csrcCount;
    view->marker = header.marker;
    view->payloadType = header.payloadType;
    view->sequence = header.sequence;
    view->timestamp = header.timestamp;
    view->ssrc = header.ssrc;
    view->payload = view->packet + header.payloadOffset;
    view->payloadLength = header.payloadLength;
    // Must follow the payload assignment, because without a header extension this pointer falls
    // back to the payload.
    view->extensionData = header.extension != 0 ? view->packet + header.extensionOffset : view->payload;
    view->extensionProfile = header.extensionProfile;
    view->extensionLength = header.extensionLength;
}

}  // namespace QNTR
