/*
 * Parses the text of an SDP session description into one SDPDescription record. SDPDecoder_Parse
 * zeroes the record, copies the text into it, followed by a closing line, and readLines takes it
 * line by line: the type letter picks the reader in readLine, and one shared TokenReader holds the
 * position. An m line sets currentKind, which decides where the c, b, k, i and a lines after it
 * are stored. The first refused field ends the parse with an error code, and what was read before
 * it stays in the record. SDPDecoder_GetMediaInfo and SDPDecoder_GetDirection then answer from
 * that record.
 */
#include "SDPDecoder.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace {

// The longest token any field takes.
constexpr std::size_t kMaxToken = 1023;
constexpr std::string_view kLineEnd = "\r\n";
// Follows every loaded text. Its "=" lets goesOn see that the last real line has no more fields,
// and its type X makes readLines stop.
constexpr std::string_view kEndLine = "X=END\n";

// Reads tokens from a view. A token runs up to the next of a set of delimiter characters, which
// it consumes; it is refused when it is empty (it starts with its delimiter), longer than its
// limit, or, read with delimiters that do not end a line, runs over a line end. With endOk, the
// end of the view also ends a token (the value of an attribute is read on its own).
class TokenReader {
public:
    explicit TokenReader(std::string_view text) : text_(text) {}

    // The position moves just on success; a refusal leaves it where it was, though out may already
    // hold the refused token.
    bool token(std::string_view delimiters, std::size_t limit, std::string_view& out, bool endOk = false) {
        std::size_t end = text_.find_first_of(delimiters, pos_);
        if (end == std::string_view::npos) {
            if (!endOk) {
                return false;
            }
            // An empty delimiter set finds nothing, so with endOk the token is all that is left;
            // the clock rate of a video rtpmap is read this way.
            end = text_.size();
        }
        out = text_.substr(pos_, end - pos_);
        if (out.empty() || out.size() > limit || out.size() > kMaxToken) {
            return false;
        }
        if (delimiters.find('\n') == std::string_view::npos && out.find_first_of(kLineEnd) != std::string_view::npos) {
            return false;
        }
        // One delimiter is consumed. Of a CR LF the LF stays in front of the next line, where
        // readLines expects it. At the end of the text pos_ stays at its size, which substr still
        // accepts.
        pos_ = end < text_.size() ? end + 1 : end;
        return true;
    }

    bool text(std::string_view delimiters, char* field, std::size_t capacity, bool endOk = false) {
        std::string_view out;
        // One character less than the field holds, so that the NUL fits; a longer token is refused
        // and not cut.
        if (!token(delimiters, capacity - 1, out, endOk)) {
            return false;
        }
        std::memcpy(field, out.data(), out.size());
        field[out.size()] = '\0';
        return true;
    }

    bool integer(std::string_view delimiters, std::int64_t low, std::int64_t high, std::int64_t& value,
                 bool endOk = false) {
        std::string_view out;
        return token(delimiters, kMaxToken, out, endOk) && toInteger(out, low, high, value);
    }

    template <typename T>
    bool number(std::string_view delimiters, T& field, std::int64_t low, std::int64_t high, bool endOk = false) {
        std::int64_t value = 0;
        if (!integer(delimiters, low, high, value, endOk)) {
            return false;
        }
        // low and high must lie within what T can hold, since the cast does not check. A refused
        // value leaves the field unchanged.
        field = static_cast<T>(value);
        return true;
    }

    // An optional trailing field follows when the next "=" lies more than 2 characters ahead
    // (a new line is "<type>=" after its line end).
    bool goesOn() const {
        const std::size_t eq = text_.find('=', pos_);
        return eq == std::string_view::npos || eq - pos_ > 2;
    }

    bool atEnd() const { return pos_ >= text_.size(); }
    std::size_t left() const { return text_.size() - pos_; }
    std::size_t position() const { return pos_; }
    void skipTo(std::size_t pos) { pos_ = pos; }
    std::string_view rest() const { return text_.substr(pos_); }

    // The integer at the start of a token, as the C library reads it (digits after an optional
    // sign; none reads as 0), refused outside [low, high].
    static bool toInteger(std::string_view token, std::int64_t low, std::int64_t high, std::int64_t& value) {
        std::size_t i = 0;
        bool negative = false;
        if (i < token.size() && (token[i] == '-' || token[i] == '+')) {
            negative = token[i] == '-';
            ++i;
        }
        std::int64_t v = 0;
        // Stops at the first other character, so "90000abc" reads as 90000.
        for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
            v = v * 10 + (token[i] - '0');
            // Checked at each digit, so v * 10 + 9 stays far inside 64 bits however long the
            // token. The limit of 2^40 also holds where high is larger, as for the t line.
            if (v > (std::int64_t{1} << 40)) {
                return false;
            }
        }
        v = negative ? -v : v;
        if (v < low || v > high) {
            return false;
        }
        value = v;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

constexpr std::int64_t kIntMin = INT32_MIN;
constexpr std::int64_t kIntMax = INT32_MAX;

int directionOf(std::string_view name) {
    if (name == "recvonly") {
        return SDP_DIRECTION_RECVONLY;
    }
    if (name == "sendrecv") {
        return SDP_DIRECTION_SENDRECV;
    }
    if (name == "sendonly") {
        return SDP_DIRECTION_SENDONLY;
    }
    return SDP_DIRECTION_NONE;
}

// "npt=<start>-<end>": start "now" reads as 0; the end stays as it was when absent.
bool readRange(std::string_view value, SDPRange& range) {
    // Only the "=" is looked for, so the unit before it is not checked. For "npt=10-25.5" start is
    // 10 and end 25.5; for "npt=now-" the end is empty and range.end keeps its value.
    const std::size_t eq = value.find('=');
    if (eq == std::string_view::npos) {
        return false;
    }
    value.remove_prefix(eq + 1);
    const std::size_t dash = value.find('-');
    const std::string_view start = value.substr(0, dash);
    const std::string_view end = dash == std::string_view::npos ? std::string_view{} : value.substr(dash + 1);
    // The limit leaves room for the NUL in number[32]; the copy is needed because strtod wants a
    // terminated string and a view has none.
    if (start.size() > 31 || end.size() > 31) {
        return false;
    }
    char number[32];
    if (start == "now" || start == "NOW") {
        range.start = 0;
    } else {
        std::memcpy(number, start.data(), start.size());
        number[start.size()] = '\0';
        range.start = std::strtod(number, nullptr);
    }
    if (!end.empty()) {
        std::memcpy(number, end.data(), end.size());
        number[end.size()] = '\0';
        range.end = std::strtod(number, nullptr);
    }
    return true;
}

int readConnection(TokenReader& r, SDPConnection& c, int first) {
    // first is the number of the first field's error; the fields after it count up from there, so
    // for the session's 115 a bad address reports 117.
    if (!r.text(" ", c.netType, sizeof c.netType)) {
        return sdpFieldError(first);
    }
    if (!r.text(" ", c.addrType, sizeof c.addrType)) {
        return sdpFieldError(first + 1);
    }
    if (!r.text("/\r\n", c.address, sizeof c.address)) {
        return sdpFieldError(first + 2);
    }
    if (r.goesOn() && !r.number("\r\n", c.number, kIntMin, kIntMax)) {
        return sdpFieldError(first + 3);
    }
    return SDP_OK;
}

int readBandwidth(TokenReader& r, SDPBandwidth& b, int first) {
    if (!r.text(":", b.type, sizeof b.type)) {
        return sdpFieldError(first);
    }
    return r.number("\r\n", b.value, kIntMin, kIntMax) ? SDP_OK : sdpFieldError(first + 1);
}

int readKey(TokenReader& r, SDPKey& k, int first) {
    if (!r.text(":", k.method, sizeof k.method)) {
        return sdpFieldError(first);
    }
    return r.text("\r\n", k.key, sizeof k.key) ? SDP_OK : sdpFieldError(first + 1);
}

// Reads port, transport and formats for the video and the audio section alike. first is the error
// number of the port; beyond is the one for a bad format after the first SDP_MAX_FORMATS.
template <typename Media>
int readMediaLine(TokenReader& r, Media& m, int first, int beyond) {
    if (!r.number(" ", m.port, 0, 65535)) {
        return sdpFieldError(first);
    }
    if (!r.text(" \r\n", m.transport, sizeof m.transport)) {
        return sdpFieldError(first + 1);
    }
    int count = 0;
    while (r.goesOn() && !r.atEnd()) {
        int format = 0;
        if (!r.number(" \r\n", format, kIntMin, kIntMax)) {
            return sdpFieldError(count < SDP_MAX_FORMATS ? first + 2 : beyond);
        }
        // Formats past the array are still read, so that the reader reaches the next line, but not
        // stored.
        if (count < SDP_MAX_FORMATS) {
            m.formats[count] = format;
        }
        ++count;
    }
    m.formatCount = count < SDP_MAX_FORMATS ? count : SDP_MAX_FORMATS;
    return SDP_OK;
}

int readVideoRtpmap(SDPDescription* sdp, SDPVideoSlot& slot, std::string_view value) {
    TokenReader r(value);
    if (!r.number(" ", slot.payloadType, kIntMin, kIntMax)) {
        return sdpFieldError(160);
    }
    if (!r.text("/", slot.encoding, sizeof slot.encoding, true)) {
        return sdpFieldError(161);
    }
    if (std::strcmp(slot.encoding, "MP4V-ES") == 0) {
        sdp->mp4vSeen = 1;
    }
    // For "96 H264" the reader is at the end and the clock rate stays as it was; for "96
    // H264/90000" it becomes 90000.
    if (!r.atEnd() && !r.number("", slot.clockRate, kIntMin, kIntMax, true)) {
        return sdpFieldError(162);
    }
    return SDP_OK;
}

int readAudioRtpmap(SDPDescription* sdp, SDPAudioSlot& slot, std::string_view value) {
    TokenReader r(value);
    if (!r.number(" ", slot.payloadType, kIntMin, kIntMax)) {
        return sdpFieldError(163);
    }
    if (!r.text("/", slot.encoding, sizeof slot.encoding, true)) {
        return sdpFieldError(164);
    }
    // These marks belong to the whole description, so they show that an encoding was offered
    // without a walk through the slots; a later AMR line overwrites the payload type.
    if (std::strcmp(slot.encoding, "mpeg4-generic") == 0) {
        sdp->mpeg4GenericSeen = 1;
    } else if (std::strcmp(slot.encoding, "AMR") == 0) {
        sdp->amrSeen = 1;
        sdp->amrPayloadType = slot.payloadType;
    }
    if (!r.atEnd() && !r.number("/", slot.clockRate, kIntMin, kIntMax, true)) {
        return sdpFieldError(165);
    }
    if (!r.atEnd() && !r.number("", slot.channels, 0, 65535, true)) {
        return sdpFieldError(166);
    }
    return SDP_OK;
}

int readVideoFmtp(SDPDescription* sdp, SDPVideoSlot& slot, std::string_view value) {
    TokenReader r(value);
    int payloadType = 0;
    if (!r.number(" ", payloadType, kIntMin, kIntMax)) {
        return sdpFieldError(192);
    }
    // The values of the first two parameters; their names are not looked at.
    std::string_view rest = r.rest();
    std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) {
        return SDP_OK;
    }
    // For "96 profile-level-id=1;config=AB" this reader starts at "1" and stops behind the ";",
    // and the next one finds "AB". The order decides what goes where.
    TokenReader first(rest.substr(eq + 1));
    if (!first.number(";", slot.fmtpFirst, 0, 65535, true)) {
        return sdpFieldError(167);
    }
    rest = first.rest();
    eq = rest.find('=');
    if (eq == std::string_view::npos) {
        return SDP_OK;
    }
    TokenReader second(rest.substr(eq + 1));
    if (!second.text(";", slot.fmtpSecond, sizeof slot.fmtpSecond, true)) {
        return sdpFieldError(168);
    }
    // Takes as many bytes as mp4vConfig holds, so fmtpSecond must be at least that large. The
    // latest video fmtp with two parameters wins.
    std::memcpy(sdp->mp4vConfig, slot.fmtpSecond, sizeof sdp->mp4vConfig);
    return SDP_OK;
}

// Stores one value by its parameter's name, with r standing behind the "="; on success the value
// must be consumed through its ";", as readAudioFmtp reads the next name from there.
int readAudioFmtpValue(SDPDescription* sdp, SDPAudioSlot& slot, std::string_view name, TokenReader& r) {
    SDPAudioFmtp& f = slot.fmtp;
    // Compares exactly, case included, which is why some names are listed in several spellings.
    auto is = [name](std::initializer_list<std::string_view> names) {
        for (std::string_view n : names) {
            if (name == n) {
                return true;
            }
        }
        return false;
    };
    // endOk is set in these readers because the last parameter has no ";" after it. An empty value
    // is refused, as token refuses it.
    auto u16 = [&r](std::uint16_t& field, int code) {
        return r.number(";", field, 0, 65535, true) ? SDP_OK : sdpFieldError(code);
    };
    auto flag = [&r](std::uint8_t& field, int code) {
        return r.number(";", field, 0, 255, true) ? SDP_OK : sdpFieldError(code);
    };
    auto text = [&r](char* field, std::size_t capacity, int code) {
        return r.text(";", field, capacity, true) ? SDP_OK : sdpFieldError(code);
    };
    if (is({"streamtype"}))
        return u16(f.streamType, 170);
    if (is({"profile-level-id"}))
        return u16(f.profileLevelId, 171);
    if (is({"mode"})) {
        const int result = text(f.mode, sizeof f.mode, 172);
        if (result == SDP_OK && std::strcmp(f.mode, "AAC-hbr") == 0) {
            sdp->aacHbrSeen = 1;
            sdp->aacHbrPayloadType = slot.payloadType;
        }
        return result;
    }
    if (is({"config"}))
        return text(f.config, sizeof f.config, 173);
    if (is({"bitrate"}))
        return r.number(";", f.bitrate, kIntMin, kIntMax, true) ? SDP_OK : sdpFieldError(174);
    if (is({"sizelength", "SizeLength"}))
        return u16(f.sizeLength, 175);
    if (is({"constantsize", "constantSize", "ConstantSize"}))
        return u16(f.constantSize, 176);
    if (is({"indexlength", "IndexLength"}))
        return u16(f.indexLength, 177);
    if (is({"constantDuration", "ConstantDuration"}))
        return u16(f.constantDuration, 178);
    if (is({"ISMACrypCryptoSuite"}))
        return text(f.cryptoSuite, sizeof f.cryptoSuite, 179);
    if (is({"IndexDeltaLength", "indexdeltalength", "DeltaLength", "deltalength"}))
        return u16(f.indexDeltaLength, 180);
    if (is({"profile", "Profile"}))
        return u16(f.profile, 181);
    if (is({"CTSDeltaLength"}))
        return u16(f.ctsDeltaLength, 182);
    if (is({"ISMACrypIVLength"}))
        return u16(f.ivLength, 183);
    if (is({"DTSDeltaLength"}))
        return u16(f.dtsDeltaLength, 184);
    if (is({"ISMACrypDeltaIVLength"}))
        return u16(f.deltaIVLength, 185);
    if (is({"ISMACrypKeyIndicatorLength"}))
        return u16(f.keyIndicatorLength, 186);
    if (is({"ISMACrypKey"}))
        return text(f.cryptKey, sizeof f.cryptKey, 187);
    if (is({"octet-align"}))
        return flag(f.octetAlign, 188);
    if (is({"crc"}))
        return flag(f.crc, 189);
    if (is({"robust-sorting"}))
        return flag(f.robustSorting, 190);
    if (is({"decode_buf"}))
        return flag(f.decodeBuf, 191);
    // Any other parameter: its value is skipped.
    const std::size_t semi = r.rest().find(';');
    // For "x=1;crc=1" the reader goes on at "crc=1"; without a further ";" it goes to the end,
    // which ends the caller's loop.
    r.skipTo(semi == std::string_view::npos ? r.position() + r.left() : r.position() + semi + 1);
    return SDP_OK;
}

int readAudioFmtp(SDPDescription* sdp, SDPAudioSlot& slot, std::string_view value) {
    TokenReader r(value);
    int payloadType = 0;
    if (!r.number(" ", payloadType, kIntMin, kIntMax)) {
        return sdpFieldError(169);
    }
    while (r.left() >= 2) {
        std::string_view name;
        if (!r.token("=", 31, name)) {
            return sdpFieldError(157);  // a parameter without its "=" or with an over-long name
        }
        // Parameters may be parted by "; ", so one leading space is dropped from the name.
        if (!name.empty() && name[0] == ' ') {
            name.remove_prefix(1);
        }
        const int result = readAudioFmtpValue(sdp, slot, name, r);
        if (result != SDP_OK) {
            return result;
        }
    }
    return SDP_OK;
}

// Copies a value that the caller checked to fit.
template <std::size_t N>
void setText(char (&field)[N], std::string_view value) {
    // A longer value is cut to N - 1 characters, so the NUL fits in any case.
    const std::size_t n = value.size() < N ? value.size() : N - 1;
    for (std::size_t i = 0; i < n; ++i) {
        field[i] = value[i];
    }
    field[n] = '\0';
}

// One attribute of a video or audio section, into the kind's current slot; the slot index then
// moves on, to at most SDP_MAX_SLOTS. Attributes past the last slot are read into a scratch slot
// and not kept.
template <typename Slot>
int readMediaAttribute(SDPDescription* sdp, std::string_view attribute, std::string_view value,
                       Slot (&slots)[SDP_MAX_SLOTS], int& index, int controlCode,
                       int (*rtpmap)(SDPDescription*, Slot&, std::string_view),
                       int (*fmtp)(SDPDescription*, Slot&, std::string_view)) {
    Slot scratch{};
    // The readers get a slot to write to in any case. Past the last one the slot's fields are
    // lost, but rtpmap and fmtp still set the marks they keep in the description itself.
    Slot& slot = index < SDP_MAX_SLOTS ? slots[index] : scratch;
    int result = SDP_OK;
    if (attribute == "control") {
        if (value.size() >= sizeof slot.control) {
            result = sdpFieldError(controlCode);
        } else {
            setText(slot.control, value);
        }
    } else if (attribute == "range") {
        result = readRange(value, slot.range) ? SDP_OK : sdpFieldError(157);
    } else if (attribute == "rtpmap") {
        result = rtpmap(sdp, slot, value);
    } else if (attribute == "fmtp") {
        result = fmtp(sdp, slot, value);
    } else if (directionOf(attribute) != SDP_DIRECTION_NONE) {
        slot.direction = directionOf(attribute);
    }
    // Moves on for unknown and refused attributes too: with room left, rtpmap, fmtp and sendrecv
    // in one section take three slots in a row.
    if (index < SDP_MAX_SLOTS) {
        ++index;
    }
    return result;
}

int readAttribute(SDPDescription* sdp, TokenReader& r) {
    char name[33];
    // An attribute without a value, such as "sendrecv", ends at its CR or LF; goesOn then sees the
    // next line near and value stays empty.
    if (!r.text(":\r\n", name, sizeof name)) {
        return sdpFieldError(156);
    }
    std::string_view value;
    if (r.goesOn() && !r.token("\r\n", 1024, value)) {
        return sdpFieldError(157);
    }
    const std::string_view attribute(name);
    switch (sdp->currentKind) {
    case SDP_KIND_SESSION:
        if (attribute == "control") {
            // At session level just the presence of the attribute is recorded, not its value.
            sdp->control = 1;
        } else if (attribute == "mpeg4-iod") {
            // No length check comes first here: setText cuts a value that is too long, where
            // x-session-id is refused with an error.
            setText(sdp->mpeg4Iod, value);
        } else if (attribute == "range") {
            if (!readRange(value, sdp->range)) {
                return sdpFieldError(157);
            }
        } else if (directionOf(attribute) != SDP_DIRECTION_NONE) {
            sdp->direction = directionOf(attribute);
        } else if (attribute == "x-session-id") {
            if (value.size() >= sizeof sdp->sessionIdText) {
                return sdpFieldError(157);
            }
            setText(sdp->sessionIdText, value);
        }
        return SDP_OK;
    case SDP_KIND_VIDEO:
        return readMediaAttribute(sdp, attribute, value, sdp->video.slots, sdp->videoSlot, 158, readVideoRtpmap,
                                  readVideoFmtp);
    case SDP_KIND_AUDIO:
        return readMediaAttribute(sdp, attribute, value, sdp->audio.slots, sdp->audioSlot, 159, readAudioRtpmap,
                                  readAudioFmtp);
    default:
        // The attributes of an application section are read past and dropped.
        return SDP_OK;
    }
}

// A second section of the same kind overwrites port, transport and formats, while its slot index
// goes on from the first one's.
int readMedia(SDPDescription* sdp, TokenReader& r) {
    std::string_view name;
    if (!r.token(" ", 32, name)) {
        return sdpFieldError(149);
    }
    if (name == "video") {
        sdp->currentKind = SDP_KIND_VIDEO;
        return readMediaLine(r, sdp->video, 150, 193);
    }
    if (name == "audio") {
        sdp->currentKind = SDP_KIND_AUDIO;
        return readMediaLine(r, sdp->audio, 153, 194);
    }
    if (name == "application") {
        sdp->currentKind = SDP_KIND_APPLICATION;
        if (!r.number(" ", sdp->applicationPort, 0, 65535)) {
            return sdpFieldError(195);
        }
        if (!r.text(" ", sdp->applicationTransport, sizeof sdp->applicationTransport)) {
            return sdpFieldError(196);
        }
        std::string_view format;
        return r.token("\r\n", 4, format) ? SDP_OK : sdpFieldError(197);
    }
    sdp->currentKind = SDP_KIND_SESSION;
    return SDP_ERR_LINE_TYPE;  // the rest of the line is no line type
}

// Called with r just behind the "=". On success each case must have consumed its line's last field
// with the line end, because readLines looks for the next type right there.
int readLine(SDPDescription* sdp, TokenReader& r, char type) {
    switch (type) {
    case 'v':
        return r.number("\r\n", sdp->version, kIntMin, kIntMax) ? SDP_OK : sdpFieldError(102);
    case 'o': {
        auto& o = sdp->origin;
        if (!r.text(" ", o.user, sizeof o.user))
            return sdpFieldError(103);
        if (!r.text(" ", o.sessionId, sizeof o.sessionId))
            return sdpFieldError(104);
        if (!r.text(" ", o.sessionVersion, sizeof o.sessionVersion))
            return sdpFieldError(105);
        if (!r.text(" ", o.netType, sizeof o.netType))
            return sdpFieldError(106);
        if (!r.text(" ", o.addrType, sizeof o.addrType))
            return sdpFieldError(107);
        return r.text("\r\n", o.address, sizeof o.address) ? SDP_OK : sdpFieldError(108);
    }
    case 's':
        return r.text("\r\n", sdp->sessionName, sizeof sdp->sessionName) ? SDP_OK : sdpFieldError(109);
    case 'i':
        // Video, audio and application sections share mediaInfo, so the last of their i lines is
        // the one kept.
        if (sdp->currentKind == SDP_KIND_SESSION) {
            return r.text("\r\n", sdp->sessionInfo, sizeof sdp->sessionInfo) ? SDP_OK : sdpFieldError(110);
        }
        return r.text("\r\n", sdp->mediaInfo, sizeof sdp->mediaInfo) ? SDP_OK : sdpFieldError(111);
    case 'u':
        return r.text("\r\n", sdp->uri, sizeof sdp->uri) ? SDP_OK : sdpFieldError(112);
    case 'e':
        return r.text("\r\n", sdp->email, sizeof sdp->email) ? SDP_OK : sdpFieldError(113);
    case 'p':
        return r.text("\r\n", sdp->phone, sizeof sdp->phone) ? SDP_OK : sdpFieldError(114);
    case 'c':
        // The base numbers lie four apart because readConnection reports four fields.
        switch (sdp->currentKind) {
        case SDP_KIND_SESSION:
            return readConnection(r, sdp->connection, 115);
        case SDP_KIND_VIDEO:
            return readConnection(r, sdp->videoConnection, 119);
        case SDP_KIND_AUDIO:
            return readConnection(r, sdp->audioConnection, 123);
        default:
            return SDP_ERR_LINE_TYPE;  // not read in an application section
        }
    case 'b':
        switch (sdp->currentKind) {
        case SDP_KIND_SESSION:
            return readBandwidth(r, sdp->bandwidth, 127);
        case SDP_KIND_VIDEO:
            return readBandwidth(r, sdp->videoBandwidth, 129);
        case SDP_KIND_AUDIO:
            return readBandwidth(r, sdp->audioBandwidth, 131);
        default:
            return SDP_ERR_LINE_TYPE;
        }
    case 'z':
        // Takes two pairs of time and offset, as in "100 -1h 200 0"; three texts end at a space
        // and the fourth at the line end.
        for (int i = 0; i < 4; ++i) {
            if (!r.text(i < 3 ? " " : "\r\n", sdp->timeZones[i], sizeof sdp->timeZones[i])) {
                return sdpFieldError(133 + i);
            }
        }
        return SDP_OK;
    case 'k':
        switch (sdp->currentKind) {
        case SDP_KIND_VIDEO:
            return readKey(r, sdp->videoKey, 139);
        case SDP_KIND_AUDIO:
            return readKey(r, sdp->audioKey, 141);
        default:
            return readKey(r, sdp->key, 137);
        }
    case 't':
        if (!r.number(" ", sdp->startTime, INT64_MIN / 2, INT64_MAX / 2))
            return sdpFieldError(143);
        return r.number("\r\n", sdp->stopTime, INT64_MIN / 2, INT64_MAX / 2) ? SDP_OK : sdpFieldError(144);
    case 'r':
        if (!r.text(" ", sdp->repeatInterval, sizeof sdp->repeatInterval))
            return sdpFieldError(145);
        if (!r.text(" ", sdp->activeDuration, sizeof sdp->activeDuration))
            return sdpFieldError(146);
        // Of the four fields this one is stored as a number: "7d 1h 0 25h" gives 0 here and the
        // text "25h" next.
        if (!r.number(" ", sdp->repeatFirstOffset, kIntMin, kIntMax))
            return sdpFieldError(147);
        return r.text("\r\n", sdp->repeatSecondOffset, sizeof sdp->repeatSecondOffset) ? SDP_OK : sdpFieldError(148);
    case 'm':
        return readMedia(sdp, r);
    case 'a':
        return readAttribute(sdp, r);
    default:
        return SDP_ERR_LINE_TYPE_UNKNOWN;
    }
}

int readLines(SDPDescription* sdp, std::size_t length) {
    TokenReader r(std::string_view(sdp->text, length));
    while (r.left() >= 2) {
        // The line type: at most 2 characters before "=", the first being the LF that ended the
        // line before when the line ends were CR LF.
        const std::string_view rest = r.rest();
        const std::size_t eq = rest.find('=');
        // eq is 1 for "v=" and 2 for LF and "v="; anything else means that stray text stands where
        // a line should begin.
        if (eq == std::string_view::npos || eq == 0 || eq > 2) {
            return SDP_ERR_LINE_TYPE;
        }
        char type = rest[0];
        if (eq == 2) {
            if (rest[0] != '\n') {
                return SDP_ERR_LINE_TYPE;
            }
            type = rest[1];
        }
        if (type == '\r' || type == '\n') {
            return SDP_ERR_LINE_TYPE;
        }
        r.skipTo(r.position() + eq + 1);
        // A line of type X inside the given text ends the parse as well, and what follows it is
        // not read.
        if (type == 'X') {
            return SDP_OK;
        }
        const int result = readLine(sdp, r, type);
        if (result != SDP_OK) {
            return result;
        }
    }
    return SDP_OK;
}

// Copies the text and the end line into the record's buffer; the length held, or 0 when it
// does not fit.
std::size_t load(SDPDescription* sdp, const char* text, std::size_t length, bool addCrLf) {
    const bool endsInLineFeed = length > 0 && text[length - 1] == '\n';
    const std::string_view separator = addCrLf ? "\r\n" : (endsInLineFeed ? "" : "\n");
    const std::size_t total = length + separator.size() + kEndLine.size();
    // The 1 is for the NUL. "v=0" without a line end takes 3 + 1 + 6 = 10 characters and the NUL.
    if (total + 1 > sizeof sdp->text) {
        return 0;
    }
    std::memcpy(sdp->text, text, length);
    std::memcpy(sdp->text + length, separator.data(), separator.size());
    std::memcpy(sdp->text + length + separator.size(), kEndLine.data(), kEndLine.size());
    sdp->text[total] = '\0';
    return total;
}

// The result is in network byte order; it is 0 for text that is no dotted IPv4 address, such as a
// host name or an empty string.
std::uint32_t ipv4(const char* text) {
    in_addr address{};
    return inet_pton(AF_INET, text, &address) == 1 ? address.s_addr : 0;
}

}  // namespace

int SDPDecoder_Create(SDPDescription** place, std::uint32_t version) {
    if (place == nullptr) {
        return -1;
    }
    *place = nullptr;
    if (version != SDPDECODER_VERSION) {
        return SDP_ERR_VERSION;
    }
    // Zeroed memory is the same state that SDPDecoder_Reset gives. It comes from calloc, so
    // SDPDecoder_Destroy must release it with free, not delete.
    auto* sdp = static_cast<SDPDescription*>(std::calloc(1, sizeof(SDPDescription)));
    if (sdp == nullptr) {
        return -1;
    }
    *place = sdp;
    return SDP_OK;
}

// Clears the caller's pointer, so a second call on the same place gives -1 and frees nothing.
int SDPDecoder_Destroy(SDPDescription** place) {
    if (place == nullptr || *place == nullptr) {
        return -1;
    }
    std::free(*place);
    *place = nullptr;
    return SDP_OK;
}

int SDPDecoder_Reset(SDPDescription* sdp) {
    if (sdp == nullptr) {
        return -1;
    }
    std::memset(sdp, 0, sizeof *sdp);
    return SDP_OK;
}

int SDPDecoder_Parse(const char* source, int length, SDPDescription* sdp, int sourceKind) {
    if (source == nullptr || sdp == nullptr) {
        return SDP_ERR_NULL_ARGUMENTS;
    }
    if (sourceKind != SDP_SOURCE_FILE && sourceKind != SDP_SOURCE_TEXT) {
        return SDP_ERR_SOURCE_KIND;
    }
    // Keeps slot indexes and currentKind of an earlier parse out of this one. It also wipes
    // sdp->text, so source must not point into the record.
    SDPDecoder_Reset(sdp);
    std::size_t loaded = 0;
    if (sourceKind == SDP_SOURCE_TEXT) {
        // A negative length means that source ends in a NUL; otherwise at most length characters
        // are read, fewer when a NUL comes first.
        const std::size_t size = length < 0 ? std::strlen(source) : strnlen(source, static_cast<std::size_t>(length));
        loaded = load(sdp, source, size, false);
    } else if (std::FILE* file = std::fopen(source, "rb")) {
        // Read one byte more than fits, so that a text too long is told from one that fits.
        char content[SDP_TEXT_BUFFER + 1];
        const std::size_t size = std::fread(content, 1, sizeof content, file);
        const bool failed = std::ferror(file) != 0;
        std::fclose(file);
        if (failed) {
            return SDP_ERR_OUT_OF_MEMORY;
        }
        const bool endsInLineEnd = size > 0 && (content[size - 1] == '\r' || content[size - 1] == '\n');
        loaded = load(sdp, content, size, !endsInLineEnd);
    } else if (std::strchr(source, '\n') != nullptr) {
        // A source that names no file that can be opened but holds a line feed is taken as the
        // description itself.
        loaded = load(sdp, source, std::strlen(source), false);
    } else {
        return SDP_ERR_NO_TEXT;
    }
    if (loaded == 0) {
        return SDP_ERR_TEXT_TOO_LONG;
    }
    return readLines(sdp, loaded);
}

int SDPDecoder_GetMediaInfo(const SDPDescription* sdp, SDPMediaInfo* info) {
    if (sdp == nullptr || info == nullptr) {
        return -1;
    }
    *info = SDPMediaInfo{};
    info->videoPort = static_cast<std::uint16_t>(sdp->video.port);
    info->audioPort = static_cast<std::uint16_t>(sdp->audio.port);
    // A section's own c line takes precedence over the session's; an empty address shows that the
    // section had none.
    auto pick = [sdp](const SDPConnection& media) -> const SDPConnection& {
        return media.address[0] != '\0' ? media : sdp->connection;
    };
    // Port 0 stands for a section that is absent or switched off, so its address and number stay
    // as initialised.
    if (info->videoPort != 0) {
        info->videoAddress = ipv4(pick(sdp->videoConnection).address);
        info->videoNumber = pick(sdp->videoConnection).number;
    }
    if (info->audioPort != 0) {
        info->audioAddress = ipv4(pick(sdp->audioConnection).address);
        info->audioNumber = pick(sdp->audioConnection).number;
    }
    return info->videoPort == 0 && info->audioPort == 0 ? SDP_ERR_NO_MEDIA_PORT : SDP_OK;
}

int SDPDecoder_GetDirection(const SDPDescription* sdp, int kind, int* direction) {
    if (sdp == nullptr || direction == nullptr) {
        return -1;
    }
    if (kind == SDP_KIND_SESSION) {
        *direction = sdp->direction;
        return SDP_OK;
    }
    if (kind != SDP_KIND_VIDEO && kind != SDP_KIND_AUDIO) {
        return -1;
    }
    // Each attribute has its own slot, so the direction can be in any of them; the last one set
    // wins. Without one the result is SDP_DIRECTION_NONE, and the session's direction is not put
    // in its place.
    const int slots = kind == SDP_KIND_VIDEO ? sdp->videoSlot : sdp->audioSlot;
    int found = SDP_DIRECTION_NONE;
    for (int i = 0; i < slots && i < SDP_MAX_SLOTS; ++i) {
        const int d = kind == SDP_KIND_VIDEO ? sdp->video.slots[i].direction : sdp->audio.slots[i].direction;
        if (d != SDP_DIRECTION_NONE) {
            found = d;
        }
    }
    *direction = found;
    return SDP_OK;
}
