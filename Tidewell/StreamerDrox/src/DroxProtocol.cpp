/*
 * Composes and reads the WXM/1.0 control texts, and packs and unpacks the binary media and talk
 * packets, without doing any sending itself. The composers return plain text, which
 * Drox_FrameMessage then encodes and prefixes with its length. The reply readers share
 * forEachLine, which cuts at the line feed but leaves the carriage return on the line, so each
 * field has to shed it. A field that is absent or malformed comes back empty, as 0 or as a flag,
 * not as an error. DroxMediaBuffer and DroxLossCounter keep state between calls and take no lock,
 * so one object must not be used by two threads at once.
 */
#include "DroxProtocol.h"

#include "Base64.h"

#include <algorithm>
#include <charconv>

namespace QNTR::Network {

namespace {

// The part of a line from a 0-based offset, without its last `dropLast` characters; empty when
// the offset lies beyond what is left.
std::string_view slice(std::string_view line, std::size_t from, std::size_t dropLast) {
    // The first test keeps the unsigned subtraction from wrapping on a line shorter than dropLast.
    // Example: "Audio Mode : Talk Only\r" with from 13 and dropLast 1 gives "Talk Only".
    if (line.size() < dropLast || from >= line.size() - dropLast) {
        return {};
    }
    return line.substr(from, line.size() - dropLast - from);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Calls f(line) for each line that ends in "\n" (without the "\n"); stops when f returns
// false. Returns true when the text ran out of line feeds.
template <typename F>
bool forEachLine(std::string_view text, F&& f) {
    for (;;) {
        // Text after the last line feed is not handed to f, so a reply's final line counts only
        // once its "\n" is there.
        const std::size_t lf = text.find('\n');
        if (lf == std::string_view::npos) {
            return true;
        }
        if (!f(text.substr(0, lf))) {
            return false;
        }
        text.remove_prefix(lf + 1);
    }
}

}  // namespace

std::string Drox_MediaSetupText(std::int32_t kind, std::int32_t channel) {
    std::string text = "SETUP WXM/1.0 \r\nCSeq: 1\r\nChDir: downstream\r\n";
    switch (channel) {
    case kDroxChannelAudio:
        text += "ChNo: aonly\r\n";
        break;
    case kDroxChannelVideo:
        text += "ChNo: vonly\r\n";
        break;
    case kDroxChannelBoth:
        text += "ChNo: avboth\r\n";
        break;
    // Another channel value adds no ChNo line, and the request is still composed.
    default:
        break;
    }
    text += "Accept: audio/g7221,audio/g729,audio/aac,video/jpeg,video/mp4v,\r\n";
    // Any kind other than UDP asks for HTTP transport.
    text += kind == kDroxKindUDP ? "Transport: UDP\r\n\r\n" : "Transport: HTTP\r\n\r\n";
    return text;
}

std::string Drox_TalkSetupText() {
    return "SETUP WXM/1.0 \r\nCSeq: 1\r\nChDir: upstream\r\nSubmit: audio/g7221,audio/g729\r\n\r\n";
}

std::string Drox_StartStreamText(std::string_view sessionLine, bool talk) {
    std::string text = "START_STREAM WXM/1.0 \r\n";
    text += sessionLine;
    text += "CSeq: 3\r\n";
    text += talk ? "ChDir: upstream\r\n\r\n" : "ChDir: downstream\r\n\r\n";
    return text;
}

std::string Drox_SetupAckText(std::string_view sessionLine, std::string_view acceptedAudio) {
    std::string text = "SETUP_ACK WXM/1.0 200 \r\n";
    text += sessionLine;
    text += "\r\nCSeq: 2\r\nSubmit: ";
    text += acceptedAudio;
    text += "\r\n\r\n";
    return text;
}

std::vector<std::uint8_t> Drox_FrameMessage(std::string_view text) {
    // Encodes straight into place behind the two length bytes, then trims the vector to what was
    // used. The length counts the Base64 text alone: 300 encoded characters give 0x01 0x2C and a
    // 302-byte result. An empty vector means the text did not fit, so callers must test for it
    // before sending.
    std::vector<std::uint8_t> out(2 + kDroxMessageArea);
    const int encoded = Base64_EncodeString(text, reinterpret_cast<char*>(out.data() + 2), kDroxMessageArea);
    if (encoded < 0 || static_cast<std::size_t>(encoded) > kDroxMessageArea) {
        return {};
    }
    out[0] = static_cast<std::uint8_t>(encoded >> 8);
    out[1] = static_cast<std::uint8_t>(encoded);
    out.resize(2 + static_cast<std::size_t>(encoded));
    return out;
}

std::int32_t Drox_AudioModeValue(std::string_view mode) {
    // The match is exact, case and spacing included; an empty or unknown mode gives 0.
    if (mode == "Full Duplex") {
        return 1;
    }
    if (mode == "Half Duplex") {
        return 2;
    }
    if (mode == "Talk Only") {
        return 3;
    }
    if (mode == "Listen Only") {
        return 4;
    }
    return 0;
}

DroxTunnelReply Drox_ParseTunnelReply(std::string_view text) {
    DroxTunnelReply reply;
    // The flag turns true when the walk was not cut short, which here means that no Privilege line
    // was met.
    reply.endedWithoutLineFeed = forEachLine(text, [&reply](std::string_view line) {
        if (startsWith(line, "SID : ")) {
            // The SID is the whole token, not its first character.
            std::string_view value = line.substr(6);
            std::size_t end = 0;
            // Stopping at a blank also removes the carriage return that forEachLine leaves: "SID :
            // 1234\r" yields "1234".
            while (end < value.size() && !isBlank(value[end])) {
                ++end;
            }
            reply.sid.assign(value.substr(0, end));
        } else if (startsWith(line, "Audio Mode")) {
            reply.hasAudioMode = true;
            reply.audioMode.assign(slice(line, 13, 1));
            // The status is queued even when the text is empty or unknown, then with value 0. The
            // numbers 28 and 30 are eDroxAudioMode and eDroxPrivilege, kept in the order of the
            // lines.
            reply.statuses.emplace_back(28, Drox_AudioModeValue(reply.audioMode));
        } else if (startsWith(line, "Privilege")) {
            const std::string_view number = slice(line, 12, 1);
            std::int32_t value = 0;
            // from_chars leaves value untouched when there is no number or it overflows, so such a
            // line reports 0.
            std::from_chars(number.data(), number.data() + number.size(), value);
            reply.statuses.emplace_back(30, value);
            // Privilege ends the walk; lines that follow it are not read.
            return false;
        }
        return true;
    });
    return reply;
}

DroxSetupReply Drox_ParseSetupReply(std::string_view text) {
    DroxSetupReply reply;
    forEachLine(text, [&reply](std::string_view line) {
        if (startsWith(line, "Session")) {
            // The line is kept whole, with its "Session" label and its carriage return, because
            // the requests repeat it as a line and not as a bare value.
            reply.sessionLine.assign(line);
        } else if (startsWith(line, "Audio Mode")) {
            reply.hasAudioMode = true;
            reply.audioMode.assign(slice(line, 13, 1));
        } else if (startsWith(line, "Submit:")) {
            // " audio/aac,video/mp4v," - each comma-separated type names one codec.
            std::string_view value = line.substr(7);
            if (!value.empty() && value.back() == '\r') {
                value.remove_suffix(1);
            }
            // The first audio and the first video type win; later ones are passed over. "
            // audio/aac,video/mp4v," gives "aac" and "mp4v", and the trailing comma leaves an
            // empty rest that ends the loop.
            while (!value.empty()) {
                const std::size_t comma = value.find(',');
                const std::string_view type = trimBlanks(value.substr(0, comma));
                if (reply.audioCodecName.empty() && startsWith(type, "audio/")) {
                    reply.audioCodecName.assign(type.substr(6));
                } else if (reply.videoCodecName.empty() && startsWith(type, "video/")) {
                    reply.videoCodecName.assign(type.substr(6));
                }
                if (comma == std::string_view::npos) {
                    break;
                }
                value.remove_prefix(comma + 1);
            }
        } else if (startsWith(line, "Transport")) {
            reply.hasTransport = true;
            const std::size_t cr = line.find('\r');
            // Without a carriage return or a comma the ports cannot be located, so the walk ends
            // here. hasTransport is then true together with transportUnreadable, and portStatuses
            // stays empty.
            if (cr == std::string_view::npos) {
                reply.transportUnreadable = true;
                return false;
            }
            const std::string_view cut = line.substr(0, cr);
            const std::size_t comma = cut.find(',');
            if (comma == std::string_view::npos) {
                reply.transportUnreadable = true;
                return false;
            }
            // The ports are found by position, not by label: audio runs from offset 17 to the
            // comma, video starts seven characters after the comma. A change in the label widths
            // would shift both.
            reply.audioPort.assign(slice(cut.substr(0, comma), 17, 0));
            const std::string_view after = cut.substr(comma + 1);
            // The empty test is needed because substr(1) on an empty view throws.
            reply.videoPort.assign(after.empty() ? std::string_view() : slice(after.substr(1), 6, 0));
            // 15 is eDroxPortFound and 16 eDroxPortMissing; audio is pushed first, then video, and
            // the order is the only thing that tells them apart.
            reply.portStatuses.push_back(reply.audioPort.empty() ? 16 : 15);
            reply.portStatuses.push_back(reply.videoPort.empty() ? 16 : 15);
        }
        return true;
    });
    return reply;
}

std::string Drox_AcceptedAudio(std::string_view text) {
    std::string out;
    forEachLine(text, [&out](std::string_view line) {
        if (startsWith(line, "Accept")) {
            // Takes off two characters, the closing comma and the carriage return: "Accept:
            // audio/g729,\r" gives "audio/g729". Only the first Accept line is used.
            out.assign(slice(line, 8, 2));
            return false;
        }
        return true;
    });
    return out;
}

std::string Drox_ReplyCode(std::string_view text) {
    // Cuts at the first zero byte, so that padding or leftovers behind the text cannot be
    // searched.
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    const std::size_t at = text.find("WXM/1.0");
    if (at == std::string_view::npos) {
        return std::string(text.size() > 8 ? text.substr(8, 3) : std::string_view());
    }
    // The code is the token after the marker, wherever the marker stands: "SETUP_ACK WXM/1.0 200
    // \r\n" gives "200". Nothing after the marker gives an empty string.
    std::string_view rest = text.substr(at + 7);
    while (!rest.empty() && isBlank(rest.front())) {
        rest.remove_prefix(1);
    }
    std::size_t end = 0;
    while (end < rest.size() && !isBlank(rest[end])) {
        ++end;
    }
    return std::string(rest.substr(0, end));
}

// An empty or unreadable code is not a refusal, so a caller that needs a positive answer must
// check for that separately.
bool Drox_IsRefusal(std::string_view code) { return code == "411" || code == "412"; }

std::int32_t Drox_VideoCodec(std::string_view name) {
    // Names are compared as they stand after "video/", in lower case; 0 means none or unknown.
    // h263 is understood here although Drox_MediaSetupText does not offer it.
    if (name == "jpeg") {
        return 1;
    }
    if (name == "h263") {
        return 2;
    }
    if (name == "mp4v") {
        return 4;
    }
    return 0;
}

std::int32_t Drox_AudioCodec(std::string_view name) {
    if (name == "g7221") {
        return 256;
    }
    if (name == "g729") {
        return 512;
    }
    if (name == "aac") {
        return 1024;
    }
    return 0;
}

std::array<std::uint8_t, 4> Drox_SidDatagram(std::string_view sid) {
    std::uint32_t value = 0;
    // A SID that does not start with a decimal number, or does not fit 32 bits, becomes 0. The
    // value goes out high byte first: "258" gives 0, 0, 1, 2.
    std::from_chars(sid.data(), sid.data() + sid.size(), value);
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::uint32_t Drox_DatagramLength(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < kDroxPacketHeader) {
        return 0;
    }
    const std::uint32_t length = Drox_Be16(datagram.data());
    // The stated length includes the header and may be smaller than the datagram, in which case
    // the surplus is ignored. 0 tells the caller to discard it.
    return length >= kDroxPacketHeader && length <= datagram.size() ? length : 0;
}

// ---- DroxMediaBuffer -----------------------------------------------------------------------

DroxMediaBuffer::DroxMediaBuffer() : buffer_(kDroxMediaBuffer) {}

void DroxMediaBuffer::reset() {
    held_ = 0;
    synchronised_ = false;
}

bool DroxMediaBuffer::feed(std::span<const std::uint8_t> chunk, const Sink& sink) {
    // Synchronising works on whole chunks: the stream is joined only where a chunk begins with a
    // plausible packet length, and until then chunks are dropped with true, since waiting is not a
    // failure.
    if (!synchronised_) {
        if (chunk.size() < 2) {
            return true;
        }
        const std::uint32_t first = Drox_Be16(chunk.data());
        if (first < kDroxPacketHeader || first > kDroxSyncLimit) {
            return true;  // not the start of a packet: dropped
        }
        synchronised_ = true;
    }
    while (!chunk.empty()) {
        // walk leaves less than one packet behind, so there is room again on each pass as long as
        // kDroxMediaHeld is at least kDroxMaxPacket. With a smaller value take could become 0 and
        // the loop would not end.
        const std::size_t room = kDroxMediaHeld - held_;
        const std::size_t take = std::min(room, chunk.size());
        std::copy_n(chunk.data(), take, buffer_.data() + held_);
        held_ += take;
        chunk = chunk.subspan(take);
        if (!walk(sink)) {
            return false;
        }
    }
    return true;
}

bool DroxMediaBuffer::walk(const Sink& sink) {
    std::size_t at = 0;
    while (held_ - at >= 2) {
        const std::uint32_t length = Drox_Be16(buffer_.data() + at);
        if (length < kDroxPacketHeader || length > kDroxMaxPacket) {
            // A bad length means the packet borders are lost. Everything held and the rest of the
            // chunk are discarded, and feed looks for a new start in the next chunk; packets
            // already given to the sink stay delivered.
            reset();
            return false;
        }
        if (held_ - at < length) {
            break;
        }
        // The pointer leads into buffer_ and is good only during the call, as the remainder is
        // moved to the front afterwards. The sink must not call feed or reset on this object,
        // because at and held_ are in use.
        sink(buffer_.data() + at, length);
        at += length;
    }
    if (at != 0) {
        // Moves the incomplete tail forward. With packets of 600 and 1000 bytes and 1500 held, the
        // first is delivered and 900 bytes move to the front.
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(at),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(held_), buffer_.begin());
        held_ -= at;
    }
    return true;
}

// ---- DroxLossCounter -----------------------------------------------------------------------

void DroxLossCounter::add(std::uint8_t sequence) {
    if (first_) {
        first_ = false;
        expected_ += 1;
    } else {
        // The cast makes the difference wrap at 256: 254 followed by 1 is a step of 3, so three
        // were expected and two missed. A repeated number counts as one more expected and none
        // missed.
        const std::uint8_t step = static_cast<std::uint8_t>(sequence - last_);
        expected_ += step == 0 ? 1 : step;
        missed_ += step == 0 ? 0 : static_cast<std::uint32_t>(step - 1);
    }
    last_ = sequence;
}

std::uint8_t DroxLossCounter::take() {
    std::uint8_t value = 8;
    if (expected_ != 0) {
        // The loss is a rounded share in 256ths: 2 missed of 4 gives 128. A step adds at most 254
        // missed to 255 expected, so the result fits the byte.
        value = static_cast<std::uint8_t>((missed_ * 256 + expected_ / 2) / expected_);
    }
    // Only the counts restart. first_ and last_ remain, so a gap that spans two calls of take is
    // still counted in the later one.
    expected_ = 0;
    missed_ = 0;
    return value;
}

// ---- Talk packets --------------------------------------------------------------------------

std::vector<std::uint8_t> Drox_TalkPacket(std::span<const std::uint8_t> frame, std::uint16_t sequence) {
    if (frame.size() < 4) {
        return {};
    }
    const std::uint32_t length =
        (static_cast<std::uint32_t>(frame[1]) << 16) | (static_cast<std::uint32_t>(frame[2]) << 8) | frame[3];
    // The frame's own three-byte length decides, not the span's size; bytes past it are left out.
    // The total must fit two bytes, so kDroxTalkMaxFrameData may not exceed 65526.
    if (length > kDroxTalkMaxFrameData || length + 4 > frame.size()) {
        return {};
    }
    // Nine is five bytes of packet header plus the frame's four, which are copied along with the
    // data. A length of 40 needs a frame of at least 44 bytes and makes a packet of 49.
    const std::uint32_t total = length + 9;
    std::vector<std::uint8_t> packet(total);
    packet[0] = static_cast<std::uint8_t>(total >> 8);
    packet[1] = static_cast<std::uint8_t>(total);
    packet[2] = static_cast<std::uint8_t>(sequence >> 8);
    packet[3] = static_cast<std::uint8_t>(sequence);
    packet[4] = 0x10;
    std::copy_n(frame.data(), length + 4, packet.data() + 5);
    return packet;
}

}  // namespace QNTR::Network
