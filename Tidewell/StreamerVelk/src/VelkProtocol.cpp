// The Velk protocol's byte layouts and value readers.
#include "VelkProtocol.h"

#include <algorithm>
#include <ctime>

namespace QNTR::Velk {

namespace {

// The value initialisation zeroes all ten bytes, so each builder sets only the bytes that differ
// from zero.
Message withId(std::uint8_t code, const RemoteId& id) {
    Message m{};
    m[0] = code;
    m[1] = id[0];
    m[2] = id[1];
    m[3] = id[2];
    m[4] = id[3];
    return m;
}

constexpr std::string_view kValueMarker = "VALUE=\\";  // V A L U E = backslash
constexpr std::string_view kEndMarker = "\\\">";       // backslash, double quote, greater-than
// The value starts behind the marker and the quote that follows it.
constexpr std::size_t kValueOffset = 8;
// Fifteen digits give at most 999,999,999,999,999, which fits in 64 bits, so the sum in pageValue
// cannot overflow.
constexpr std::size_t kMaxDigits = 15;

}  // namespace

// The lowest byte goes first: 305419896 is 0x12345678 and becomes 78 56 34 12.
RemoteId remoteIdFromNumber(std::uint32_t number) {
    return {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
            static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
}

// Bytes 6 and 9 stay zero. With letter 'P' and flags 0 the message reads 01, the four ID bytes, 50
// 00 0b 00 00.
Message buildConnect(const RemoteId& id, std::uint8_t letter, std::uint8_t connectFlags) {
    Message m = withId(kConnectRequest, id);
    m[5] = letter;
    m[7] = 11;
    m[8] = connectFlags;
    return m;
}

Message buildProbe(const RemoteId& id, std::uint8_t channel) {
    Message m = withId(kProbeRequest, id);
    m[5] = channel;
    return m;
}

Message buildStart(const RemoteId& id) { return withId(kStartRequest, id); }

Message buildKeepAlive(const RemoteId& id) { return withId(kKeepAlive, id); }

// The code is the keep-alive's, so byte 5 alone tells the two apart: 9 here, 0 in a plain
// keep-alive.
Message buildForceIntra(const RemoteId& id) {
    Message m = withId(kKeepAlive, id);
    m[5] = kForceIntraMarker;
    return m;
}

// Both ports are little-endian: bytes 88 13 read as 0x1388, port 5000.
AcceptReply parseAccept(const Message& message) {
    AcceptReply r;
    r.id = {message[1], message[2], message[3], message[4]};
    r.audioPort = static_cast<std::uint16_t>(message[5] | (message[6] << 8));
    r.videoPort = static_cast<std::uint16_t>(message[7] | (message[8] << 8));
    r.flags = message[9];
    return r;
}

// For VALUE=\"5000\"> with the marker at position 100, the value starts at 108 and the end marker
// is found at 112, so four characters are read. Reading stops at the first non-digit, and a value
// with no leading digit comes back as 0, not as empty.
std::optional<std::uint64_t> pageValue(std::string_view page, std::string_view key) {
    const std::size_t keyAt = page.find(key);
    if (keyAt == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t markerAt = page.find(kValueMarker, keyAt + key.size());
    if (markerAt == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t start = markerAt + kValueOffset;
    if (start > page.size()) {
        return std::nullopt;
    }
    // Searched from the value on: an end marker before it would give a negative length.
    const std::size_t end = page.find(kEndMarker, start);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view text = page.substr(start, std::min(end - start, kMaxDigits));
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::optional<PageValues> parsePage(std::string_view page) {
    const std::optional<std::uint64_t> port = pageValue(page, "RemotePort");
    const std::optional<std::uint64_t> id = pageValue(page, "RemoteID");
    if (!port || !id) {
        return std::nullopt;
    }
    PageValues v;
    // The cast keeps the low 16 bits, so a page number of 65616 gives port 80.
    v.controlPort = static_cast<std::uint16_t>(*port);
    v.remoteId = remoteIdFromNumber(static_cast<std::uint32_t>(*id));
    return v;
}

// Bytes 7D A5 0A 9E unpack to year 0x7DA (2010), month 5, day 1, hour 10 (2 shifted left by 2,
// plus 2) and minute 30. The first byte is taken as signed, so 0x80 and above give a negative year
// and are refused.
std::int64_t decodeTime(const std::array<std::uint8_t, 4>& d, std::uint8_t second) {
    const int year = static_cast<std::int8_t>(d[0]) * 16 + (d[1] >> 4);
    if (year < 1900) {
        return -1;
    }
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = (d[1] & 15) - 1;
    t.tm_mday = d[2] >> 3;
    t.tm_hour = ((d[2] & 7) << 2) | (d[3] >> 6);
    t.tm_min = d[3] & 63;
    t.tm_sec = second & 63;
    t.tm_isdst = 0;
    // mktime carries fields that are out of range into the next unit, so month 0 becomes December
    // of the year before and second 63 runs into the next minute. The result depends on the
    // process's time zone.
    const std::time_t seconds = std::mktime(&t);
    if (seconds <= 0) {
        return -1;
    }
    return static_cast<std::int64_t>(seconds);
}

PacketInfo parseMediaHeader(std::span<const std::uint8_t, kMediaHeaderSize> h, std::uint8_t kind) {
    PacketInfo info;
    // The kind matters only for this field. For video, a first byte of 0xB2 means a key frame at
    // 50 hundredths, which is 500 milliseconds.
    info.keyFrame = kind == kChannelAudio ? 1 : static_cast<std::uint8_t>(h[0] >> 7);
    info.hundredths = static_cast<std::uint8_t>(h[0] & 0x7F);
    info.second = static_cast<std::uint8_t>(h[1] & 0x3F);
    info.date = {h[2], h[3], h[4], h[5]};
    info.value = static_cast<std::uint16_t>(h[6] | (h[7] << 8));
    info.seconds = decodeTime(info.date, info.second);
    info.milliseconds = static_cast<std::uint32_t>(info.hundredths) * 10;
    return info;
}

TcpLength classifyTcpLength(std::uint32_t length) {
    // Tested first because 0 and 1 are also below the minimum and would otherwise count as lengths
    // to skip.
    if (length < kTcpLengthFieldSize) {
        return TcpLength::kBroken;
    }
    if (length < kTcpMinLength || length > kTcpMaxLength) {
        return TcpLength::kSkip;
    }
    return TcpLength::kDeliver;
}

}  // namespace QNTR::Velk
