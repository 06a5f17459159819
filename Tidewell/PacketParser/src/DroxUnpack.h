// The Drox data unpacker: the media-unpack engine's hook for unpack type 5. It takes one Drox
// media packet at a time. Audio packets are whole frames and are delivered one by one; video
// frames arrive in fragments, which it joins into one frame, filling the place of every lost
// fragment with zero bytes so that the frame keeps its layout. The payload of every packet
// already starts with the media frame header, so no header is written here.
//
// Input contract (what PacketParserDroxComponent hands in through MediaUnpack_InputPacket):
//   record->payload, record->payloadLength: the packet's payload (after its 5-byte header);
//   record->rtp->sequence:    the packet's 16-bit sequence number;
//   record->rtp->payloadType: the packet kind, 1 audio or 2 video;
//   record->rtp->marker:      the video fragment position: 0 whole frame, 1 first, 2 last,
//                             3 middle; 4 and above are ignored.
//
// Sequence numbers: a packet that is not the previous one + 1 (modulo 65,536) counts the
// packets in between as lost. A packet at or behind the previous number (a duplicate or a late
// one; a step of 32,768 or more) is dropped and counts nothing: taking it as a gap of some
// 65,000 packets would pad the frame past any size.
//
// Threads: as the engine, one context on one thread at a time.
#pragma once

#include "MediaUnpack.h"

#include <cstdint>

// Payload of one full Drox video packet: the room a lost fragment takes in its frame.
inline constexpr std::uint32_t kDroxLostFragmentSize = 1455;
// Zero bytes put behind a frame whose last fragment never came.
inline constexpr std::uint32_t kDroxIncompleteTail = 64;

// Fragment positions.
inline constexpr std::uint8_t kDroxWhole = 0;
inline constexpr std::uint8_t kDroxFirst = 1;
inline constexpr std::uint8_t kDroxLast = 2;
inline constexpr std::uint8_t kDroxMiddle = 3;

// Packet kinds.
inline constexpr std::uint8_t kDroxAudio = 1;
inline constexpr std::uint8_t kDroxVideo = 2;

// Puts DroxUnpack_InputPacket into the engine's hook table; 0 (repeats change nothing).
int DroxUnpack_Register();

// The hook. 0; kMediaUnpackNotMine (unpack type not 5); kMediaUnpackBadInput (kind neither 1
// nor 2, no RTP view, or a payload pointer missing); kMediaUnpackNoBuffer; kMediaUnpackTooLarge
// (a frame reaching 5,000,000 bytes, or an audio packet larger than the buffer lent for it);
// or the result of MediaUnpack_AppendFrameData.
std::uint32_t DroxUnpack_InputPacket(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record);

// Joins one video fragment (position, newly lost packets before it) into the frame.
std::uint32_t DroxUnpack_Assemble(MediaUnpackContext* context, const std::uint8_t* payload, std::uint32_t length,
                                  std::uint32_t position, std::uint32_t newlyLost);

// Appends count zero bytes to the video frame being built, moving on to further buffers when
// one fills. 0; kMediaUnpackTooLarge (the frame would reach 5,000,000 bytes: it is released
// empty and cleared); kMediaUnpackNoBuffer (the frame is cleared).
std::uint32_t DroxUnpack_PadLost(MediaUnpackContext* context, std::uint64_t count);
