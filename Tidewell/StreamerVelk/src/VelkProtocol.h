// The Velk device protocol as bytes: the 10-byte control messages, the "/main.html" page values,
// the 8-byte media packet header and its packed date, and the TCP media length rule. Pure
// functions over spans, shared by the sockets, the states and the tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace QNTR::Velk {

// Every control message is this long.
inline constexpr std::size_t kMessageSize = 10;
using Message = std::array<std::uint8_t, kMessageSize>;

// Byte 0 of the control messages.
inline constexpr std::uint8_t kConnectRequest = 1;
inline constexpr std::uint8_t kAcceptReply = 2;
inline constexpr std::uint8_t kStartRequest = 6;
inline constexpr std::uint8_t kProbeRequest = 8;
inline constexpr std::uint8_t kKeepAlive = 10;  // also the force-intra request (byte 5 = 9)
inline constexpr std::uint8_t kForceIntraMarker = 9;

// Channel replies (byte 0): anything else ends the negotiation.
inline constexpr std::uint8_t kChannelStart = 3;
inline constexpr std::uint8_t kChannelUseTCP = 4;
inline constexpr std::uint8_t kChannelUseHTTP = 5;

// Protocol letters of the connect request.
inline constexpr std::uint8_t kLetterUDP = 'P';
inline constexpr std::uint8_t kLetterTCP = 'Q';
inline constexpr std::uint8_t kLetterHTTP = 'R';

// Accept reply flags (byte 9).
inline constexpr std::uint8_t kAcceptAudioG7221 = 0x01;
inline constexpr std::uint8_t kAcceptAudioG729A = 0x02;
inline constexpr std::uint8_t kAcceptVideoH263 = 0x10;
inline constexpr std::uint8_t kAcceptVideoMPEG4 = 0x20;
inline constexpr std::uint8_t kAcceptRefused = 0x40;
inline constexpr std::uint8_t kAcceptUseHTTP = 0x80;

// Media channels of the probe request (and the media socket kinds).
inline constexpr std::uint8_t kChannelAudio = 1;
inline constexpr std::uint8_t kChannelVideo = 2;

// Media packets: an 8-byte header in a packet area of 1,608 bytes (1,600 bytes of payload).
inline constexpr std::size_t kMediaHeaderSize = 8;
inline constexpr std::size_t kPacketCapacity = 1608;
inline constexpr std::size_t kPayloadCapacity = kPacketCapacity - kMediaHeaderSize;
// A TCP media length counts its own 2 bytes, the header and the payload.
inline constexpr std::size_t kTcpLengthFieldSize = 2;
inline constexpr std::uint32_t kTcpMinLength = kTcpLengthFieldSize + kMediaHeaderSize;  // 10
inline constexpr std::uint32_t kTcpMaxLength = kTcpLengthFieldSize + kPacketCapacity;   // 1,610

// The remote ID travels as four bytes, exactly as held.
using RemoteId = std::array<std::uint8_t, 4>;

// The page's RemoteID number as the four bytes sent (32-bit little-endian).
RemoteId remoteIdFromNumber(std::uint32_t number);

Message buildConnect(const RemoteId& id, std::uint8_t letter, std::uint8_t connectFlags);
Message buildProbe(const RemoteId& id, std::uint8_t channel);
Message buildStart(const RemoteId& id);
Message buildKeepAlive(const RemoteId& id);
Message buildForceIntra(const RemoteId& id);

// An accept reply read from its 10 bytes (byte 0 is not checked here).
struct AcceptReply {
    RemoteId id{};
    std::uint16_t audioPort = 0;
    std::uint16_t videoPort = 0;
    std::uint8_t flags = 0;
};
AcceptReply parseAccept(const Message& message);

// The value of one "/main.html" entry: after `key`, the marker VALUE=\ ; the value starts 8
// characters after the marker (its 7 characters and the quote behind them) and ends before the
// next \"> behind that start; at most 15 characters are read as a decimal number. An end marker
// that stands before the value (even between the key and its marker) is not taken: the search
// for it starts at the value. Empty when the key, the marker or the end is missing or the value
// would start past the text. Never reads outside `page`.
std::optional<std::uint64_t> pageValue(std::string_view page, std::string_view key);

// The control port and remote ID of a page; empty when either value is missing.
struct PageValues {
    std::uint16_t controlPort = 0;  // the RemotePort number cut to 16 bits
    RemoteId remoteId{};            // the RemoteID number as a 32-bit little-endian value
};
std::optional<PageValues> parsePage(std::string_view page);

// The information block of one media packet, filled from its 8-byte header.
struct PacketInfo {
    std::uint8_t keyFrame = 0;       // 1 for every audio packet, header bit 7 for video
    std::int64_t seconds = -1;       // local calendar time of the packed date, -1 when unusable
    std::uint32_t milliseconds = 0;  // hundredths x 10
    std::array<std::uint8_t, 4> date{};
    std::uint8_t second = 0;      // header byte 1 bits 0-5
    std::uint8_t hundredths = 0;  // header byte 0 bits 0-6
    std::uint16_t value = 0;      // header bytes 6-7, little-endian (the packet number)
};

// Reads the header (the first 8 bytes of `header`, which must hold them) of a packet of the
// media kind (1 audio, 2 video).
PacketInfo parseMediaHeader(std::span<const std::uint8_t, kMediaHeaderSize> header, std::uint8_t kind);

// The packed date (four bytes, most significant bit first: year 12, month 4, day 5, hour 5,
// minute 6) and the second, as local standard time (mktime with the daylight saving flag 0),
// in seconds since the epoch; -1 when the year is below 1900 or the result is 0 or negative.
// Years below 1900 have no sound calendar reading here and are refused rather than guessed.
std::int64_t decodeTime(const std::array<std::uint8_t, 4>& date, std::uint8_t second);

// What to do with a TCP media length (the 16-bit big-endian value, counting itself).
enum class TcpLength {
    kDeliver,  // 10 to 1,610: the packet fits the packet area
    kSkip,     // 2 to 9 or above 1,610: the packet is read and dropped, the framing kept
    kBroken,   // 0 or 1: the length cannot even cover itself; the framing is lost
};
TcpLength classifyTcpLength(std::uint32_t length);

}  // namespace QNTR::Velk
