// Access-unit assembly shared by the H.264 (RFC 6184) and H.265/HEVC (RFC 7798) RTP parsers:
// one delivered frame is one access unit, which ends at the RTP marker bit or, when that packet
// was lost, at the first packet carrying a new RTP timestamp.
//
// Fragmented NAL units: the fragments of a slice are written straight into the open frame block,
// behind its start code (or a 4-byte length filled in at the series' end), so each payload byte
// is copied once, from the receive buffer to the block. Two kinds of series are rebuilt in a
// buffer of their own and handled once whole: NAL units that are not slices (parameter sets,
// SEI), and a slice that would open the frame while the device's frame header may still come
// with a later packet of the access unit (the container path, before the header was seen), or
// whose first fragment is too short to tell whether it starts the picture. In non-interleaved
// mode the fragments of a NAL unit come one after the other: a NAL unit written into the frame
// while a slice's series is still open there would land inside it, and damages the access unit.
//
// Loss handling: a gap in the RTP sequence numbers damages the access unit being received. When
// the gap comes before the first packet of an access unit, the lost packets may have been its
// first ones: it is kept only when its first slice is the picture's first (first_mb_in_slice 0,
// first_slice_segment_in_pic_flag 1). A fragment series without its start, or cut by the gap,
// damages its access unit too. A damaged access unit is dropped whole, so no frame with missing
// slices reaches a decoder.
//
// Frame header: a parser writes its own, unless the RTSP container feeds it (the view's
// fromContainer) and says the packet carried the device's own frame header (the view's extension
// flag, with the device header length the container set). Then the device's header, once it
// reads as a header of this parser's codec, heads the frame; one that does not read is dropped
// and the parser's own header is used. The device header of an access unit may come with any of
// its packets before the frame opens; the first one counts.
//
// Threads: as every parser, fed on its connection's Worker thread.
#pragma once

#include "PacketParser.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace QNTR {

// Seconds above this are NTP time (from 1900); frame headers carry seconds from 1970.
inline constexpr std::uint32_t kH26xNTPUnixOffset = 2'208'988'800u;
// The longest NAL unit a fragment series may rebuild: the largest frame a parser accepts.
inline constexpr std::uint32_t kH26xMaxFragmentedNAL = kPacketParserMaxFrameCapacity;

class PacketParserH26x : public PacketParser {
public:
    ~PacketParserH26x() override = default;

    int getVideoFrameCount(std::int32_t* count) override;
    int getAudioFrameCount(std::int32_t* count) override;

    // Frames dropped whole because a packet of theirs was lost or did not fit (for tests and
    // statistics).
    std::uint32_t droppedAccessUnits() const { return droppedAccessUnits_; }

protected:
    // The RTP view of an input record, its header parsed and checked; nullptr (logged with the
    // parser's tag) when the record has no view or the header is malformed. A view the container
    // filled (fromContainer) is taken as it stands: its payload and payloadLength are the NAL
    // data, and the packet is not decomposed again.
    t_RTPView* readRTP(t_streamermedia_buffer* record, const char* tag);
    // Called for every accepted packet after beginPacket: keeps the device's frame header the
    // container handed with the packet (record->payload, video header length bytes) for the
    // access unit whose frame is not open yet. A header that does not read, or is not of this
    // parser's codec, is logged and left out.
    void noteDeviceHeader(const t_streamermedia_buffer& record, const t_RTPView& view);
    // Starts the frame with the access unit's device header: copied with byte 8 keeping only the
    // digital inputs for a key frame (frame type 0) and also the frame type's lowest bit
    // otherwise. false when there is none; the caller then writes its own header.
    bool writeDeviceHeader(bool key);
    bool hasDeviceHeader() const { return !deviceHeader_.empty(); }
    PacketParserH26x(e_ParserKind kind, const t_PacketParserCreateInfo* info, std::uint32_t mediaType);

    // Packet framing, called for every accepted packet before its NAL units are handled: notes a
    // sequence gap and completes the previous access unit when the timestamp changed.
    void beginPacket(const t_RTPView& view);
    // Called after the packet's NAL units: the marker bit completes the access unit.
    void endPacket(const t_RTPView& view);

    // Opens the frame of the current access unit when none is open (writeFrameStart writes its
    // header and, for a key frame, the parameter sets); firstSlice is the slice NAL unit that
    // opens it. false when the access unit is damaged or no block could be had; it is then
    // dropped.
    bool openFrame(bool key, std::span<const std::uint8_t> firstSlice, const t_RTPView& view);
    bool frameOpen() const { return frame_ != nullptr; }
    // Appends one NAL unit behind a start code (or its 4-byte length in length-prefix mode).
    void appendNAL(std::span<const std::uint8_t> nal);
    // Raw bytes at the frame's end (frame headers). A frame that would overflow is damaged.
    void appendRaw(std::span<const std::uint8_t> bytes);
    void markDamaged() { damaged_ = true; }
    // A malformed payload: its access unit is damaged, and the packet is reported as refused.
    void refusePayload() {
        damaged_ = true;
        payloadRefused_ = true;
    }
    // A payload (or a NAL unit of it) left out without damaging its access unit.
    void notePayloadRefused() { payloadRefused_ = true; }
    // Called at the end of inputPacket: a refused payload is written into the record.
    void notePacketResult(t_streamermedia_buffer* record) {
        if (payloadRefused_ && record != nullptr) {
            record->error = e_PacketError::BadPayload;
        }
        payloadRefused_ = false;
    }
    // Gives later frames room for one of `needed` bytes (up to the largest frame accepted).
    void growCapacity(std::uint64_t needed);

    // Fragment series. A start begins a new NAL unit (a series still open is damaged) and
    // decides where it is rebuilt (see the file comment); a middle or end without a start
    // damages the access unit and is dropped. At the end a series rebuilt in the buffer is
    // handed to handleNAL; one written into the frame is complete where it stands.
    void fragmentStart(std::span<const std::uint8_t> nalHeader, std::span<const std::uint8_t> data,
                       const t_RTPView& view);
    void fragmentContinue(std::span<const std::uint8_t> data, bool end, const t_RTPView& view);
    // Abandons the open series (its access unit is damaged by the caller where it must be).
    void fragmentReset();

    // One whole NAL unit of the access unit (from a single NAL unit packet, an aggregation
    // packet or a series rebuilt in the buffer).
    virtual void handleNAL(std::span<const std::uint8_t> nal, const t_RTPView& view) = 0;
    // Whether a NAL unit (its header and first bytes) is a slice of the picture.
    virtual bool isSlice(std::span<const std::uint8_t> nalStart) const = 0;
    // Opens the access unit's frame for a slice (openFrame) and writes what must precede the
    // slice; false when the access unit is damaged or no block could be had.
    virtual bool openSlice(std::span<const std::uint8_t> nalStart, const t_RTPView& view) = 0;

    // Header and key-frame parameter sets of a new frame (the frame buffer is empty).
    virtual bool writeFrameStart(bool key, const t_RTPView& view) = 0;
    // Bytes for entry 2 of the frame block (the parameter-set entry).
    virtual std::span<const std::uint8_t> parameterSetEntry() const = 0;
    // Whether a slice NAL unit (from its header) is the first slice of its picture.
    virtual bool startsPicture(std::span<const std::uint8_t> slice) const = 0;
    // Called when an access unit ends (delivered or dropped): NAL units held for its frame go.
    virtual void accessUnitEnded() {}

    // The value of `key` (e.g. "sprop-sps=") in an SDP text: the run of Base64 characters after
    // it. Empty when the key is missing.
    static std::string_view sdpBase64Value(std::string_view sdp, std::string_view key);
    // Decodes a Base64 value (missing padding is supplied). Empty when it decodes to nothing.
    static std::vector<std::uint8_t> decodeBase64(std::string_view value);

    // Unix seconds from the view's (NTP seconds are converted).
    static std::uint32_t unixSeconds(std::uint32_t seconds) {
        return seconds > kH26xNTPUnixOffset ? seconds - kH26xNTPUnixOffset : seconds;
    }

    std::uint8_t* frame_ = nullptr;
    std::uint32_t frameSize_ = 0;  // capacity of frame_
    std::uint32_t used_ = 0;
    bool lengthPrefix_ = false;
    std::uint32_t mediaType_ = 0;  // of the frames this parser builds

private:
    void completeAccessUnit();

    bool auActive_ = false;
    bool damaged_ = false;
    bool payloadRefused_ = false;  // during one packet
    bool startUncertain_ = false;  // packets were lost just before this access unit
    std::uint32_t auTimestamp_ = 0;
    bool sequenceKnown_ = false;
    std::uint16_t lastSequence_ = 0;
    // Where the open fragment series goes.
    enum class FragmentSink : std::uint8_t {
        None,     // no series open
        Buffer,   // rebuilt in fragment_
        Frame,    // written into the frame at fragmentFrameStart_
        Discard,  // its access unit is damaged: only its size is followed
    };
    bool fragmentAppend(std::span<const std::uint8_t> data);
    void fragmentEnd(const t_RTPView& view);
    // Counts bytes written into the frame or the buffer.
    void noteCopied(std::size_t bytes) { copies_.copiedBytes += bytes; }

    std::vector<std::uint8_t> fragment_;
    FragmentSink fragmentSink_ = FragmentSink::None;
    std::uint64_t fragmentSize_ = 0;        // bytes of the NAL unit so far, header included
    std::uint32_t fragmentFrameStart_ = 0;  // frame offset of its start code or length field
    bool fragmentOverflowed_ = false;       // it did not fit the frame
    std::uint32_t droppedAccessUnits_ = 0;
    std::vector<std::uint8_t> deviceHeader_;  // the current access unit's, validated
};

}  // namespace QNTR
