// The packet parser contract as a connection sees it: the creation record, the input record that
// streamers hand in, the operations every parser offers, and the factory. Parsers turn a
// streamer's packets into whole frames in pooled blocks and hand each block to the connection.
//
// Threads: a parser is fed on its connection's Worker thread and raises its callbacks there; its
// setters are called by the connection before the streamer connects, so they need no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "ByteBuffer.h"
#include "IStreamer.h"
#include "MediaBlock.h"
#include "RTPHeader.h"
#include "Tidewell.h"

struct MediaUnpackContext;

namespace QNTR {

// e_PacketParserType: the factory's selector.
enum e_PacketParserType : std::int32_t {
    ePacketParser_MJPG = 0,
    ePacketParser_Velk = 1,
    ePacketParser_Drox = 2,
    ePacketParser_Jask = 3,
    ePacketParser_H264 = 4,
};

// e_ParserKind, fixed at construction.
enum e_ParserKind : std::int32_t {
    eParserKind_Audio = 1,
    eParserKind_Video = 2,
    eParserKind_Container = 3,
    eParserKind_Metadata = 8,
};

// The creation record, filled by the connection and kept by reference for the parser's life.
struct t_PacketParserCreateInfo {
    std::uint8_t probedCamera = 0;  // frames also carry the text-encoding extension item
    std::uint8_t probed = 0;        // stream type 4: local (non-zero) or device time-zone handling
    std::int32_t streamType = 0;    // e_StreamerType, 1 to 6
    char hostName[129] = {};        // for log lines only
    std::uint8_t parserFlag = 0;    // H.264/HEVC frames carry 4-byte NAL lengths
};

// The RTP view of an input record. The receiver sets packet and packetLength;
// PacketParser::parseRTPHeader fills the decoded fields.
struct t_RTPView {
    std::uint8_t marker = 0;
    std::uint32_t timestamp = 0;
    std::uint16_t sequence = 0;
    std::uint8_t extension = 0;
    std::uint32_t seconds = 0;
    std::uint32_t milliseconds = 0;
    std::uint32_t containerOffset = 0;  // set by the container parser

    std::uint8_t* packet = nullptr;  // the whole RTP packet
    std::uint32_t packetLength = 0;
    std::uint8_t version = 0;
    std::uint8_t padding = 0;
    std::uint8_t csrcCount = 0;
    std::uint8_t payloadType = 0;
    std::uint32_t ssrc = 0;
    std::uint8_t* payload = nullptr;        // inside packet
    std::uint32_t payloadLength = 0;        // padding already removed
    std::uint8_t* extensionData = nullptr;  // header extension data; the payload without one
    std::uint16_t extensionProfile = 0;
    std::uint32_t extensionLength = 0;  // bytes of header extension data

    // Set by the caller that has decoded this packet's header and found it sound (the RTSP
    // streamer takes the header its transport decoded on receipt, PacketParser::takeRTPHeader): a
    // parser then takes the decoded fields as they stand instead of decoding the header again. A
    // view reused for another packet must clear it.
    std::uint8_t headerParsed = 0;

    // Set by a container parser that has decomposed the packet and decided on its extension:
    // the component then takes the view as it stands instead of decomposing the packet again,
    // and `extension` (not the packet's own bit) says whether the record's payload pointer is
    // the device's frame header.
    std::uint8_t fromContainer = 0;
};

// Why a parser refused an RTP packet, or part of it (t_streamermedia_buffer::error). The parser
// returns only the code; the layer that owns the connection logs it with the peer, the stream
// and the packet's RTP sequence (in the record's view).
enum class e_PacketError : std::int32_t {
    None = 0,
    TooLong = 1,             // longer than the parser accepts
    BadHeader = 2,           // not RTP version 2, or its CSRC list, extension or padding runs past its end
    UnknownPayloadType = 3,  // a payload type the session's payload map does not name
    NoParser = 4,            // a codec no parser takes
    BadPayload = 5,          // the codec parser refused the payload, or part of it
};
// A fixed text for log lines.
const char* PacketError_Name(e_PacketError error);

// The input record handed by streamers and RTSP modes with every unit they receive.
struct t_streamermedia_buffer {
    std::uint8_t* payload = nullptr;  // parsers may move it
    std::uint8_t* unit = nullptr;     // the whole received unit
    t_RTPView* rtp = nullptr;
    std::uint32_t receivedLength = 0;
    std::uint32_t payloadLength = 0;
    std::uint32_t payloadOffset = 0;
    std::uint32_t auxOffset = 0;
    // Set by the parser when it refuses the unit or part of it; left None otherwise.
    e_PacketError error = e_PacketError::None;
};

// Sizes and limits of frame assembly.
inline constexpr std::uint32_t kPacketParserDefaultVideoCapacity = 1'024'000;
inline constexpr std::uint32_t kPacketParserAudioCapacity = 10'240;
// Largest frame capacity a parser accepts; a larger request gets no block.
inline constexpr std::uint32_t kPacketParserMaxFrameCapacity = 5'000'000;
// Extension blocks above this size are logged (they are still built).
inline constexpr std::uint32_t kPacketParserExtensionLogLimit = 100'000;
// Parameter-set entry of the H.264 and HEVC parsers.
inline constexpr std::uint32_t kPacketParserParameterSetSize = 2048;

// Frame block layout: entry 0 preamble, 1 frame record (+ copied extension records), 2 parameter
// sets, 3 extension block, 4 the frame (or 8 bytes when the buffer provider lent the frame).
inline constexpr std::int32_t kFrameEntryPreamble = 0;
inline constexpr std::int32_t kFrameEntryRecord = 1;
inline constexpr std::int32_t kFrameEntryParameterSets = 2;
inline constexpr std::int32_t kFrameEntryExtension = 3;
inline constexpr std::int32_t kFrameEntryFrame = 4;
inline constexpr std::uint32_t kFramePreambleSize = 40;
inline constexpr std::uint32_t kFramePreambleMagic = 99999;
inline constexpr std::uint32_t kFrameLentEntrySize = 8;

// The first 40 bytes of every frame block; a receiver holding the frame record finds it
// kFramePreambleSize bytes before the record.
struct t_FramePreamble {
    std::uint32_t magic;  // kFramePreambleMagic
    std::uint32_t reserved0;
    IBlock* block;
    std::uint32_t parameterSetLength;  // bytes used in entry 2
    std::uint32_t reserved1;
    alignas(8) unsigned char mediaData[16];  // a TDWL::MediaData view of the block
};
static_assert(sizeof(t_FramePreamble) == kFramePreambleSize, "the preamble is 40 bytes");

// Release modes of the unpack engine's release callback.
inline constexpr std::uint32_t kReleaseContinued = 0;  // MEDIAUNPACKETRBM_CONTINUED: buffer full, frame goes on
inline constexpr std::uint32_t kReleaseComplete = 1;

// Request kinds of getBuffer.
inline constexpr std::uint32_t kBufferRequestAudio = 1;
inline constexpr std::uint32_t kBufferRequestVideo = 2;

// Parser events that IStreamer.h does not name.
inline constexpr std::uint32_t kParserEventStateV = 20;  // (1 when the new stateV is 1, else 0; 0)
inline constexpr std::uint32_t kParserEventPictureSize0 = 11;

// How many bytes a parser took in as RTP payload and how many it copied on their way to the
// frame block (into the block, into a reassembly buffer, into a joined header); copied /
// payload is the number of copies each received byte costs. Counted on the parser's thread.
struct t_PacketParserCopyCounters {
    std::uint64_t payloadBytes = 0;
    std::uint64_t copiedBytes = 0;
    std::uint64_t parsers = 0;  // in copyTotals: the parsers that took payload and have ended
};

// The parser base, from which every parser derives directly.
//
// Ownership: the parser owns its unpack context, its block pool (created on the first frame) and
// the pending block (one reference, between a frame's first bytes and its delivery or drop).
// Each block handed to the media callback carries the parser's reference, which the parser drops
// right after the callback returns; a receiver that keeps the frame adds its own reference first.
class PacketParser {
public:
    using RawInputCallback = std::function<void(std::uint32_t kind, const std::uint8_t* data, std::uint32_t length)>;
    using MediaCallback = std::function<void(IBlock* block)>;
    using MediaCCallback = void (*)(void* context, IBlock* block);
    using EventCallback = StreamerStatusCallback;
    using BufferProvider = std::function<int(std::uint8_t** buffer, std::uint32_t* size, std::uint32_t mediaType,
                                             std::uint32_t width, std::uint32_t height)>;

    virtual ~PacketParser();

    // Binds the unpack context's callbacks when the parser has one; returns 0.
    virtual int initialize(std::uint32_t value);
    virtual void setFrameCallback(RawInputCallback callback) { rawInputCallback_ = std::move(callback); }
    virtual void setMediaCallback(MediaCallback callback) { mediaCallback_ = std::move(callback); }
    virtual void setMediaCCallback(void* context, MediaCCallback callback) {
        mediaCContext_ = context;
        mediaCCallback_ = callback;
    }
    virtual void setBufferProvider(BufferProvider provider) { bufferProvider_ = std::move(provider); }
    // (input record, extra buffer, length value, media kind); 0 or -1.
    virtual int inputPacket(t_streamermedia_buffer* /*record*/, std::uint8_t* /*extra*/, std::uint32_t /*value*/,
                            std::uint32_t /*kind*/) {
        return -1;
    }
    virtual void setEventCallback(EventCallback callback) { eventCallback_ = std::move(callback); }
    // Replaces the application text (null counts as empty); with bit 0 of flags raises event 8.
    virtual int setAppData(const char* text, std::uint32_t flags);
    virtual int getVideoFrameCount(std::int32_t* count) = 0;
    virtual int getAudioFrameCount(std::int32_t* count) = 0;
    virtual void setFrameMode(std::uint32_t /*mode*/) {}
    virtual void setSDP(std::uint32_t /*type*/, const void* /*textOrValue*/, std::uint32_t /*length*/) {}

    // Takes a frame block from the pool and makes it the pending block. Request kind 2 (video)
    // gives the frame capacity (the provider's buffer when it lends one at least that large),
    // kind 1 (audio) 10,240 bytes; *size receives the capacity and *offset 0. Returns null for
    // other kinds, for a video capacity above kPacketParserMaxFrameCapacity (then *size holds
    // that capacity) and when the pool has no memory (event 50). A block still pending is dropped.
    virtual std::uint8_t* getBuffer(std::uint32_t requestKind, std::uint32_t* size, std::uint32_t* offset);
    // Ends the pending frame: length 0 drops it; mode 1 completes it (video gets its total-length
    // field) and delivers it when its frame header reads; mode 0 (continued) drops it, and the
    // rest of that frame in the next block is dropped as well. A buffer or range that is not the
    // pending frame's, or a video frame shorter than 4 bytes, drops the frame. Returns 0.
    virtual int onReleaseBuf(std::uint32_t length, std::uint8_t* buffer, std::uint32_t lost, std::uint32_t offset,
                             std::uint32_t mode);

    // Non-zero makes inputPacket hand its input unparsed to the raw-input callback.
    void setUnpackType(std::uint32_t value) { rawPassThrough_ = value != 0 ? 1 : 0; }

    // Reads the frame header at info->data (available bytes) into the record, adds the header
    // and the extension items to the frame's extension block (entry 3 of the pending block) and
    // raises events 20 and 7 as the header's states change. 0, or -1 when the header is refused
    // or the extension block does not fit its entry.
    int addAPPDataToExbuf(TMediaDataPacketInfo* info, std::size_t available);

    // Decodes the RTP packet at view->packet (view->packetLength bytes). Refuses (-1) a packet
    // shorter than 12 or longer than 65,507 bytes, and one whose CSRC list, header extension or
    // padding runs past its end. On success the view's fields are filled; on failure it is
    // unchanged.
    static int parseRTPHeader(t_RTPView* view);
    // Fills the view's decoded fields from a header already decoded and checked (Checked) from
    // view->packet; leaves headerParsed to the caller.
    static void takeRTPHeader(t_RTPView* view, const t_RTPHeader& header);

    // Replace the extension buffer's content; video raises event 42, audio event 43.
    void setVideoConfig(const std::uint8_t* data, std::uint32_t length);
    void setAudioConfig(const std::uint8_t* data, std::uint32_t length);
    void setMetadataConfig(const std::uint8_t* data, std::uint32_t length);

    // Completes the extension buffer (text-encoding and application-text items) and returns the
    // room entry 3 of the next block gets.
    std::uint32_t extensionSize();
    // Raises an event through the event callback, when one is set.
    void raiseEvent(std::uint32_t code, std::uintptr_t a, std::uintptr_t b);
    // Raises event 7 when the I/O word changed or was never reported.
    void reportIOState(std::uint32_t digitalInputs, std::uint32_t digitalOutputs);

    // Set by container parsers on their components.
    void setDeviceHeaderLengths(std::uint32_t video, std::uint32_t audio, std::uint32_t metadata) {
        videoHeaderLength_ = video;
        audioHeaderLength_ = audio;
        metadataHeaderLength_ = metadata;
    }
    void setExtensionRecordCount(std::uint32_t count) { extRecordCount_ = count; }
    void setFrameCapacity(std::uint32_t capacity) { frameCapacity_ = capacity; }
    void setProviderArguments(std::uint32_t mediaType, std::uint32_t width, std::uint32_t height) {
        providerMediaType_ = mediaType;
        width_ = width;
        height_ = height;
    }

    // This parser's counters; a container adds its components'.
    virtual t_PacketParserCopyCounters copyCounters() const { return copies_; }
    // The counters of every parser that took payload and has been destroyed since the process
    // started (each adds its own once, when it ends), for measuring a live stream from outside.
    static t_PacketParserCopyCounters copyTotals();

    e_ParserKind kind() const { return kind_; }
    MediaUnpackContext* unpackContext() const { return unpack_; }
    IBlock* pendingBlock() const { return pending_; }
    std::uint32_t frameCapacity() const { return frameCapacity_; }
    const ByteBuffer& extensionBuffer() const { return extension_; }

protected:
    // A video parser without a creation record.
    PacketParser();
    // info is kept by reference for the parser's life and may be null.
    PacketParser(e_ParserKind kind, const t_PacketParserCreateInfo* info);
    PacketParser(const PacketParser&) = delete;
    PacketParser& operator=(const PacketParser&) = delete;

    // Creates the unpack context (version 0x2000007) and binds its callbacks to this parser.
    // Returns 0, or -1 on a second call or when the engine refuses.
    int createUnpackContext();
    void dropPendingBlock();
    const char* hostName() const { return createInfo_ != nullptr ? createInfo_->hostName : ""; }

    MediaUnpackContext* unpack_ = nullptr;
    e_ParserKind kind_ = eParserKind_Video;
    TMediaDataPacketInfo* current_ = nullptr;
    std::uint8_t rawPassThrough_ = 0;
    RawInputCallback rawInputCallback_;
    MediaCallback mediaCallback_;
    EventCallback eventCallback_;
    BufferProvider bufferProvider_;
    MediaCCallback mediaCCallback_ = nullptr;
    void* mediaCContext_ = nullptr;
    std::uint32_t videoHeaderLength_ = 0;
    std::uint32_t audioHeaderLength_ = 0;
    std::uint32_t metadataHeaderLength_ = 0;
    std::uint32_t extRecordCount_ = 0;
    std::shared_ptr<Buffer> pool_;
    Block* pending_ = nullptr;
    std::uint32_t frameCapacity_ = 0;
    ByteBuffer extension_{};
    ByteBuffer appText_{};
    const t_PacketParserCreateInfo* createInfo_ = nullptr;
    std::uint8_t lastStateV_ = 0;
    std::uint32_t lastIOWord_ = 0;
    std::uint8_t ioReported_ = 0;
    std::int32_t videoFrameCount_ = -1;
    std::int32_t audioFrameCount_ = -1;
    std::uint32_t providerMediaType_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint8_t audioParameters_[24] = {};
    std::uint32_t parameterSetSize_ = 0;  // kPacketParserParameterSetSize for H.264 and HEVC
    t_PacketParserCopyCounters copies_{};

private:
    void deliver(Block* block);

    // The pending frame's buffer (entry 4 or the provider's) and its capacity, the room of
    // entries 1 and 3, and whether the pending block continues a frame whose start was dropped.
    std::uint8_t* pendingFrame_ = nullptr;
    std::uint32_t pendingFrameCapacity_ = 0;
    bool pendingInBlock_ = false;
    std::uint32_t pendingExtRecordRoom_ = 0;
    std::uint32_t pendingExtensionRoom_ = 0;
    bool pendingIsContinuation_ = false;
    bool frameContinued_ = false;
};

// The frame-reference entries: each takes a delivered frame record's address. 0 on success,
// 0x80000003 for null, 0x80000001 when the preamble's magic is missing, 0x80000002 when the
// block's operation throws.
std::intptr_t Tidewell_MediaRef_AddRef(TMediaDataPacketInfo* info);
std::intptr_t Tidewell_MediaRef_Release(TMediaDataPacketInfo* info);
// The process-wide table of the two entries that every delivered record points at.
t_MediaRefTable* MediaRefTable();

// Builds the parser of a family, initialises it with `value` and writes it to *out. An unknown
// family gives 0 and a null parser; a construction or initialisation failure gives -1 (or 0
// with a null parser when initialisation refused). A builder registered for a family (tests)
// is used instead of the built-in one.
int PacketParserFactory_create(std::int32_t type, std::uint32_t value, const t_PacketParserCreateInfo& info,
                               PacketParser** out);

using PacketParserBuilder = std::function<PacketParser*(const t_PacketParserCreateInfo& info)>;
// Registers (or, with an empty builder, removes) the builder of one family, 0 to 4.
// Returns 0, or -1 for a family outside 0 to 4.
int PacketParserFactory_register(std::int32_t type, PacketParserBuilder builder);

}  // namespace QNTR
