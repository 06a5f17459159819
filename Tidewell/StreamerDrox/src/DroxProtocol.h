// The WXM/1.0 text protocol of Drox devices, as plain functions over spans: the client's request
// texts and their framing, the readers of the device's tunnel header, SETUP reply and reply code,
// and the framing of media packets (both transports) and talk packets.
//
// Every reader takes the bytes it is given and never reads past them; every writer refuses what
// does not fit its area instead of sending something broken.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace QNTR::Network {

// Kinds of a mode.
inline constexpr std::int32_t kDroxKindUDP = 2;
inline constexpr std::int32_t kDroxKindHTTP = 3;
inline constexpr std::int32_t kDroxKindTalk = 4;

// Channel selections.
inline constexpr std::int32_t kDroxChannelAudio = 1;
inline constexpr std::int32_t kDroxChannelVideo = 2;
inline constexpr std::int32_t kDroxChannelBoth = 3;

// The outgoing message area: two length bytes and at most this many Base64 characters.
inline constexpr std::size_t kDroxMessageArea = 1998;
// A message from the device: its two length bytes and the text must fit the control buffer.
inline constexpr std::size_t kDroxControlBuffer = 4000;

// Media packets: 2-byte length (whole packet), 2-byte sequence, kind/position byte, payload.
inline constexpr std::uint32_t kDroxPacketHeader = 5;
inline constexpr std::uint32_t kDroxMaxPacket = 2000;
// Largest first length that lets an unsynchronised HTTP stream start on a chunk.
inline constexpr std::uint32_t kDroxSyncLimit = 1999;
// The HTTP media buffer.
inline constexpr std::size_t kDroxMediaBuffer = 131072;
inline constexpr std::size_t kDroxMediaHeld = 131070;

// Talk packets: 5-byte head (length, sequence, 0x10) and the caller's frame (type byte, 24-bit
// length L, L bytes), all within 2,000 bytes.
inline constexpr std::uint32_t kDroxTalkPacketArea = 2000;
inline constexpr std::uint32_t kDroxTalkMaxFrameData = kDroxTalkPacketArea - 9;
inline constexpr std::uint16_t kDroxTalkLastSequence = 0xFFFE;

// ---- Client requests -----------------------------------------------------------------------

// SETUP of a media mode (kind 2 UDP, else HTTP) for a channel selection.
std::string Drox_MediaSetupText(std::int32_t kind, std::int32_t channel);
// SETUP of the talk mode.
std::string Drox_TalkSetupText();
// START_STREAM with the session line as the device sent it (its carriage return included).
std::string Drox_StartStreamText(std::string_view sessionLine, bool talk);
// SETUP_ACK of the talk mode.
std::string Drox_SetupAckText(std::string_view sessionLine, std::string_view acceptedAudio);
inline constexpr std::string_view kDroxGetLocationText = "GET_LOCATION WXM/1.0 \r\n";
inline constexpr std::string_view kDroxForceIntraText = "FORCE_INTRA WXM/1.0 \r\n";
inline constexpr std::string_view kDroxKeepAliveText = "KEEP_ALIVE WXM/1.0  \r\nRecReport: plf=8\r\n\r\n";

// Frames a request for the tunnel: two length bytes (big-endian) and the Base64 text. Returns
// the framed bytes, or an empty vector when the Base64 form does not fit the message area.
std::vector<std::uint8_t> Drox_FrameMessage(std::string_view text);

// ---- Device replies ------------------------------------------------------------------------

// The audio mode's number: 1 Full Duplex, 2 Half Duplex, 3 Talk Only, 4 Listen Only, 0 other.
std::int32_t Drox_AudioModeValue(std::string_view mode);

// The tunnel's reply header: the SID, the audio mode and the privilege, and the statuses the
// scan raises in the order of the header's lines ((28, mode value), (30, privilege)).
struct DroxTunnelReply {
    std::string sid;
    bool hasAudioMode = false;
    std::string audioMode;
    std::vector<std::pair<std::int32_t, std::int32_t>> statuses;
    bool endedWithoutLineFeed = false;  // the scan ran out of line feeds (the usual end)
};
// Lines end in "\n"; only whole lines are read. "SID : " gives the SID (the whole token after
// it), "Audio Mode" the audio mode (from its 14th character, without the line's last character),
// "Privilege" a number (from its 13th character) and ends the scan.
DroxTunnelReply Drox_ParseTunnelReply(std::string_view text);

// A SETUP reply: the session line, the audio mode, the codec names and the transport ports, and
// the port statuses in order (15 found, 16 missing; audio first).
struct DroxSetupReply {
    std::string sessionLine;  // the whole line with its carriage return
    bool hasAudioMode = false;
    std::string audioMode;
    std::string audioCodecName;  // "aac" of "audio/aac"
    std::string videoCodecName;  // "mp4v" of "video/mp4v"
    bool hasTransport = false;
    std::string audioPort;
    std::string videoPort;
    std::vector<std::int32_t> portStatuses;
    bool transportUnreadable = false;  // a Transport line without a carriage return or a comma
};
DroxSetupReply Drox_ParseSetupReply(std::string_view text);

// The Accept line of a talk SETUP reply: the line's value (from its 9th character) without its
// last two characters (the comma and the carriage return). Empty without such a line.
std::string Drox_AcceptedAudio(std::string_view text);

// The reply code: the token that follows the first "WXM/1.0" and the blanks after it (so
// "WXM/1.0 411" and "WXM/1.0  411" both give "411"). Without "WXM/1.0", the characters at
// offsets 8 to 10 of the text (fewer when the text is shorter). The text counts up to its first
// zero byte.
std::string Drox_ReplyCode(std::string_view text);
// A device refusal of the talk channel: "411" or "412".
bool Drox_IsRefusal(std::string_view code);

// Codec numbers of the names in a SETUP reply.
std::int32_t Drox_VideoCodec(std::string_view name);  // jpeg 1, h263 2, mp4v 4, else 0
std::int32_t Drox_AudioCodec(std::string_view name);  // g7221 256, g729 512, aac 1024, else 0

// The SID as a UDP datagram: the decimal number, 4 bytes big-endian (0 when it is no number).
std::array<std::uint8_t, 4> Drox_SidDatagram(std::string_view sid);

// ---- Media packets -------------------------------------------------------------------------

inline std::uint32_t Drox_Be16(const std::uint8_t* p) { return (static_cast<std::uint32_t>(p[0]) << 8) | p[1]; }

// The media kind of a packet's byte 4 (bits 5-4): 1 audio, 2 video, 3 other.
inline std::uint32_t Drox_PacketKind(const std::uint8_t* packet) { return (packet[4] >> 4) & 0x3; }

// A UDP datagram of `received` bytes: its length field must lie between 5 and `received`.
// Returns that length, or 0 when the datagram is refused.
std::uint32_t Drox_DatagramLength(std::span<const std::uint8_t> datagram);

// The HTTP media stream cut into packets. Chunks of any size are taken; each whole packet is
// handed to the sink in place (valid during the call). A chunk is appended only as far as the
// buffer has room; the packets walked out make room for the rest.
//
// Synchronisation: after a start or a length error, a chunk begins a packet only if its first
// length field lies between 5 and 1,999; other chunks are dropped. A held packet whose length is
// below 5 or above 2,000 empties the buffer and drops the rest of its chunk.
class DroxMediaBuffer {
public:
    using Sink = std::function<void(std::uint8_t* packet, std::uint32_t length)>;

    DroxMediaBuffer();

    // Returns false when the chunk caused a length error (the buffer was emptied).
    bool feed(std::span<const std::uint8_t> chunk, const Sink& sink);
    void reset();

    bool synchronised() const { return synchronised_; }
    std::size_t held() const { return held_; }

private:
    // Hands out the whole packets held; false on a length error.
    bool walk(const Sink& sink);

    std::vector<std::uint8_t> buffer_;
    std::size_t held_ = 0;
    bool synchronised_ = false;
};

// Packet-loss statistic of the media modes: the low sequence byte of every video packet.
class DroxLossCounter {
public:
    void add(std::uint8_t sequence);
    // Missed x 256 / expected since the last call, rounded, in 8 bits; 8 when nothing was
    // expected. Restarts the count.
    std::uint8_t take();

private:
    bool first_ = true;
    std::uint8_t last_ = 0;
    std::uint32_t expected_ = 0;
    std::uint32_t missed_ = 0;
};

// ---- Talk packets --------------------------------------------------------------------------

// Builds the talk packet of one frame (type byte, 24-bit length L, L bytes) with the sequence
// number. Returns an empty vector when the frame is shorter than its own length field says or
// its data does not fit the packet area (L above 1,991).
std::vector<std::uint8_t> Drox_TalkPacket(std::span<const std::uint8_t> frame, std::uint16_t sequence);
// The sequence number after this one: 0xFFFE is followed by 0.
inline std::uint16_t Drox_NextTalkSequence(std::uint16_t sequence) {
    return sequence >= kDroxTalkLastSequence ? 0 : static_cast<std::uint16_t>(sequence + 1);
}

}  // namespace QNTR::Network
