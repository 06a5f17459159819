/*
 * Reads a session description, alone or behind the RTSP reply that carried it, and keeps what a
 * client needs to set up its tracks: base path, ports, controls, codec numbers, clock rates, group
 * address and a map of payload types. The constructor does the reading in separate steps over the
 * same text, and offsets and views refer to that text, not to copies. Codec configuration goes out
 * through the event function while the constructor still runs, partly as addresses of local
 * buffers, so a receiver has to copy what it wants to keep. The rtpmap reader serves the video
 * codec choice, the check for unread audio and the payload map, which keeps them consistent.
 */
#include "SDPParser.h"

#include "Base64.h"
#include "RTPVideoEncoding.h"
#include "RTSPReply.h"
#include "TextCompare.h"
#include "TidewellLog.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace QNTR::Network::RTSP {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The format has to be a string literal, because the prefix is joined to it by literal
// concatenation. __VA_OPT__ drops the comma when a message has no arguments.
#define SDP_LOG(level, format, ...) TDWL_LOG((level), "TDWL2:RTSPClient: " format __VA_OPT__(, ) __VA_ARGS__)

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Returns a view into the same text, empty when all of it is white space. Lines here are often cut
// at LF, so this is also what takes the CR off their end.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// atoi over a bounded text: leading white space, an optional sign, digits; saturated.
std::int32_t atoiPrefix(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // 64 bits leave room for one more digit after the largest kept value (2147483647 * 10 + 9), so
    // the clamp below can come after the multiplication. Once clamped, further digits clamp again.
    // "90000/1" gives 90000, and a text without digits gives 0.
    std::int64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + (s[i] - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) {
            value = std::numeric_limits<std::int32_t>::max();
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// A text that is one whole decimal number no greater than max.
bool wholeNumber(std::string_view s, std::uint64_t max, std::uint64_t* out) {
    // An empty text is refused, so a missing number can't pass as 0. *out is written on success
    // only, and callers rely on their earlier value surviving a failure.
    if (s.empty()) {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps value at or below max before the next multiplication, so
        // a long run of digits is refused before it could wrap around, given the 32-bit limits
        // used here.
        if (value > max) {
            return false;
        }
    }
    *out = value;
    return true;
}

// The text from `from` to the next of the given end characters (or the end of the text).
std::string_view valueUntil(std::string_view text, std::size_t from, std::string_view ends) {
    // substr throws when its start lies beyond the end of the text; a key at the very end of the
    // text gives an empty value instead.
    if (from >= text.size()) {
        return {};
    }
    const std::size_t end = text.find_first_of(ends, from);
    return text.substr(from, end == npos ? npos : end - from);
}

// A format parameter value ends at the next parameter, the end of the line or a space.
constexpr std::string_view kParameterEnds = ";\r\n ";

// The padding character "=" is not included; readH265 accepts it separately.
bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool startsWithRtspScheme(std::string_view text, std::size_t* schemeLength) {
    for (const std::string_view scheme : {std::string_view("rtsp://"), std::string_view("rtsps://")}) {
        if (Text_StartsWithNoCase(text, scheme)) {
            *schemeLength = scheme.size();
            return true;
        }
    }
    return false;
}

// Refuses the control characters, the space and DEL, since a space or line end within a URL would
// split an RTSP request line. Bytes from 0x80 up pass.
bool lineSafe(std::string_view text) {
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would fall under the 0x20 test
        // without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) {
            return false;
        }
    }
    return true;
}

// The path of a base URL (what follows its authority), or of a URL that is already a path.
bool urlPath(std::string_view url, std::string* path) {
    std::string_view result;
    std::size_t schemeLength = 0;
    if (startsWithRtspScheme(url, &schemeLength)) {
        const std::size_t slash = url.find('/', schemeLength);
        // A URL with an authority but no path stands for the root.
        result = slash == npos ? std::string_view("/") : url.substr(slash);
    } else if (!url.empty() && url.front() == '/') {
        result = url;
    } else {
        return false;
    }
    if (result.size() > kSDPMaxValue) {
        SDP_LOG(QNTR::Log::kError, "parse:rtsp url symbol size error");
        return false;
    }
    if (!lineSafe(result)) {
        SDP_LOG(QNTR::Log::kError, "parse: rtsp url holds a space or a control character");
        return false;
    }
    *path = std::string(result);
    return true;
}

// Sets the entry of payloadType on the entry's medium, replacing what that medium had for it.
void setEntry(SDPPayloadMap& map, std::int32_t payloadType, t_SDPPayloadEntry entry) {
    // One payload type may be in use on several media at once, so the key alone does not identify
    // an entry; the kind has to match too. Going through here keeps at most one entry per pair of
    // type and kind.
    const auto [first, last] = map.equal_range(payloadType);
    for (auto it = first; it != last; ++it) {
        if (it->second.kind == entry.kind) {
            it->second = std::move(entry);
            return;
        }
    }
    map.emplace(payloadType, std::move(entry));
}

}  // namespace

// The pointer refers to the entry inside the map and holds until that entry is erased or the map
// goes away. Null means that this medium has no such payload type, even if another medium has.
const t_SDPPayloadEntry* SDPPayloadMap_Find(const SDPPayloadMap& map, std::int32_t kind, std::int32_t payloadType) {
    const auto [first, last] = map.equal_range(payloadType);
    for (auto it = first; it != last; ++it) {
        if (it->second.kind == kind) {
            return &it->second;
        }
    }
    return nullptr;
}

// Events are raised from within these calls, before the caller has a finished parser, so the event
// function can't use the object. Each step searches the text afresh and reads no result of an
// earlier step. The controls argument changes just the log level of a missing control, not what is
// read.
SDPParser::SDPParser(std::string_view text, RTSPEventFunction eventFunction, SDPControls controls)
    : text_(text),
      eventFunction_(std::move(eventFunction)),
      missingControlLevel_(controls == SDPControls::required ? QNTR::Log::kError : QNTR::Log::kInfo) {
    readBaseURL();
    readVideo();
    readAudio();
    readMetadata();
    readGroupAddress();
    readPayloadMap();
}

// Without an event function the event is dropped and parsing goes on. Depending on the code, value
// is a plain number or an address carried as an integer; several of those addresses point to local
// arrays that end with the calling method.
void SDPParser::raise(std::uint64_t code, std::uint64_t value, std::uint64_t extra) {
    if (eventFunction_) {
        eventFunction_(code, value, extra);
    }
}

// RFC 2326 appendix C.1.1: Content-Base, then Content-Location, then an absolute session-level
// control; otherwise the request URL stays the base (empty aggregate URL).
void SDPParser::readBaseURL() {
    // Stays 0 for a bare description, whose first byte already belongs to the session level.
    std::size_t bodyStart = 0;
    if (text_.substr(0, 5) == "RTSP/") {
        const RTSPReplyExtent extent = RTSPReply_Measure(text_, std::numeric_limits<std::size_t>::max());
        // A header length of 0 makes the whole text count as header. The body is then empty and
        // the session scan below finds nothing.
        const std::string_view header = extent.headerLength != 0 ? text_.substr(0, extent.headerLength) : text_;
        bodyStart = header.size();
        for (const std::string_view name : {std::string_view("Content-Base"), std::string_view("Content-Location")}) {
            std::string_view value;
            // A header that is present but refused by urlPath, for instance a relative value, does
            // not end the search; the next name still gets its turn.
            if (RTSPReply_HeaderValue(header, name, &value) && urlPath(value, &aggregateURL_)) {
                return;
            }
        }
    }
    // The session-level description ends at the first media line.
    const std::string_view body = text_.substr(bodyStart);
    // A description that starts directly with a media line has no session level, and "\nm=" would
    // miss that first line and run on to the second one.
    std::size_t sessionEnd = body.substr(0, 2) == "m=" ? 0 : body.find("\nm=");
    const std::string_view session = body.substr(0, sessionEnd == npos ? body.size() : sessionEnd);
    std::size_t lineStart = 0;
    while (lineStart < session.size()) {
        std::size_t lf = session.find('\n', lineStart);
        const std::string_view line = session.substr(lineStart, lf == npos ? npos : lf - lineStart);
        // Moved on before the line is examined; a last line without LF ends the loop.
        lineStart = lf == npos ? session.size() : lf + 1;
        // The first session-level control settles the matter. If it is relative or "*", the
        // aggregate URL stays empty and the loop still stops.
        if (line.substr(0, 10) == "a=control:") {
            const std::string_view control = trim(line.substr(10));
            std::size_t schemeLength = 0;
            if (startsWithRtspScheme(control, &schemeLength)) {
                urlPath(control, &aggregateURL_);
            }
            return;
        }
    }
}

// Takes the text between the media name and " RTP": "m=video 49170 RTP/AVP 96" gives "49170". It
// is kept as text and not checked for digits. The result tells the caller whether to go on with
// this medium: a missing " RTP" leaves *out alone but returns true, and false is kept for a text
// that is too long.
bool SDPParser::readPort(std::size_t afterMedia, std::string* out, const char* tooLongLog) {
    const std::size_t end = text_.find(" RTP", afterMedia);
    if (end == npos) {
        SDP_LOG(QNTR::Log::kError, "parse: can't find RTP symbol");
        return true;
    }
    if (end - afterMedia > kSDPMaxValue) {
        // The message goes through "%s" because the log macro needs a literal format.
        SDP_LOG(QNTR::Log::kError, "%s", tooLongLog);
        return false;
    }
    *out = std::string(text_.substr(afterMedia, end - afterMedia));
    return true;
}

// Finds the first control line from the media line onward. The line has to end with LF to count,
// and *out changes on success only, so the caller can tell a missing control from an empty one by
// the result.
bool SDPParser::readControl(std::size_t mediaStart, std::string* out) {
    const std::size_t at = text_.find("a=control:", mediaStart);
    if (at == npos) {
        return false;
    }
    const std::size_t start = at + 10;
    const std::size_t lf = text_.find('\n', start);
    if (lf == npos) {
        return false;
    }
    // An absolute control is kept as it is: it is the track's Request-URI.
    *out = std::string(trim(text_.substr(start, lf - start)));
    return true;
}

// Gives the offset of the next media line, or the end of the text. mediaStart is the offset of
// this section's own "m=", so the search, which wants an LF in front, can't match that line
// itself.
std::size_t SDPParser::sectionEnd(std::size_t mediaStart) const {
    const std::size_t next = text_.find("\nm=", mediaStart);
    return next == npos ? text_.size() : next + 1;
}

// Collects the section's rtpmap lines by payload type. "a=rtpmap:96 H264/90000" becomes 96 with
// the encoding "H264" and the offset of its "H" in the whole text. Lines without a whole payload
// number, a space and a slash are passed over. The encodings are views, so the result must not
// outlive the text.
std::map<std::int32_t, SDPParser::RtpMapLine> SDPParser::readRtpMaps(std::size_t mediaStart) const {
    std::map<std::int32_t, RtpMapLine> maps;
    const std::size_t end = sectionEnd(mediaStart);
    constexpr std::string_view kKey = "a=rtpmap:";
    std::size_t lineStart = mediaStart;
    while (lineStart < end) {
        const std::size_t lf = text_.find('\n', lineStart);
        const std::size_t lineEnd = lf == npos || lf > end ? end : lf;
        const std::string_view line = text_.substr(lineStart, lineEnd - lineStart);
        // Keeps the start of this line, since lineStart moves on next. It moves before the checks
        // so that each "continue" below advances too.
        const std::size_t at = lineStart;
        lineStart = lineEnd + 1;
        if (line.substr(0, kKey.size()) != kKey) {
            continue;
        }
        const std::size_t space = line.find(' ', kKey.size());
        std::uint64_t type = 0;
        if (space == npos || !wholeNumber(line.substr(kKey.size(), space - kKey.size()),
                                          std::numeric_limits<std::int32_t>::max(), &type)) {
            continue;
        }
        const std::size_t slash = line.find('/', space);
        if (slash == npos) {
            continue;
        }
        const std::string_view encoding = trim(line.substr(space, slash - space));
        // Trimming may have moved the start of the name, so the offset comes from the distance
        // between the two views. readVideoCodec counts from this offset to find the clock rate.
        const std::size_t encodingAt = at + static_cast<std::size_t>(encoding.data() - line.data());
        const auto payloadType = static_cast<std::int32_t>(type);
        // A line that repeats a payload type with the same name, ignoring case, changes nothing,
        // and the first line's offset stays.
        const auto found = maps.find(payloadType);
        if (found == maps.end()) {
            maps.emplace(payloadType, RtpMapLine{encoding, encodingAt, false});
        } else if (encoding.empty() || !Text_EqualsNoCase(found->second.encoding, encoding)) {
            found->second.conflicting = true;  // one payload type, two encodings: neither can be trusted
        }
    }
    return maps;
}

// Returns the items after the first three of a media line, which are the media name, the port and
// the transport. "m=video 0 RTP/AVP 96 97" gives "96" and "97". They are views and not yet checked
// to be numbers.
std::vector<std::string_view> SDPParser::mediaFormats(std::size_t mediaStart) const {
    const std::size_t lf = text_.find('\n', mediaStart);
    const std::string_view line = trim(text_.substr(mediaStart, lf == npos ? npos : lf - mediaStart));
    std::vector<std::string_view> formats;
    std::size_t itemIndex = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        // Runs of several spaces would otherwise produce empty items and shift the count of the
        // three leading ones.
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
        if (at >= line.size()) {
            break;
        }
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (itemIndex++ >= 3) {
            formats.push_back(line.substr(at, end - at));
        }
        at = end;
    }
    return formats;
}

// Sets up the first video section only. The port comes first, then the codec, then the control,
// and a port text that is too long ends the reading before the other two.
void SDPParser::readVideo() {
    const std::size_t media = text_.find("m=video ");
    if (media == npos) {
        return;
    }
    const std::size_t after = media + 8;
    if (!readPort(after, &videoPort_, "parse: video control symbol size error")) {
        return;
    }
    // The codec comes from the rtpmap line of the section's first format that has one: the same
    // reading the payload map takes, so the two always agree.
    const std::map<std::int32_t, RtpMapLine> maps = readRtpMaps(media);
    // Two flags, because the search by name further down must run when nothing was settled, but
    // not after a conflict: it would pick one of the two contradicting encodings.
    bool decided = false;
    bool conflicting = false;
    for (const std::string_view format : mediaFormats(media)) {
        std::uint64_t type = 0;
        if (!wholeNumber(format, std::numeric_limits<std::int32_t>::max(), &type)) {
            break;
        }
        const auto found = maps.find(static_cast<std::int32_t>(type));
        if (found == maps.end()) {
            // A format without an rtpmap line says nothing about the codec, so the next one is
            // asked.
            continue;
        }
        if (found->second.conflicting) {
            SDP_LOG(QNTR::Log::kError, "parse: video payload type %d declared with two encodings",
                    static_cast<int>(type));
            conflicting = true;
        } else {
            decided = readVideoCodec(found->second.encoding, found->second.at);
        }
        // The first format with an rtpmap line is the one that counts, even when readVideoCodec
        // doesn't take its encoding. Later formats are not tried.
        break;
    }
    if (!decided && !conflicting) {
        // No rtpmap line names a format: the encoding names anywhere in the section.
        const std::string_view section = text_.substr(0, sectionEnd(media));
        // The order of this list is the preference: the first name that occurs wins, wherever it
        // stands in the section. The searched view starts at the beginning of the text and is cut
        // only at its end, so the offsets found are valid in the whole text.
        for (const std::string_view name : {std::string_view("MP4V-ES"), std::string_view("H264"),
                                            std::string_view("H265"), std::string_view("video-quentar")}) {
            const std::size_t at = Text_FindNoCase(section, std::string(name) + "/", after);
            if (at != npos) {
                decided = readVideoCodec(name, at);
                break;
            }
        }
    }
    if (!decided) {
        SDP_LOG(QNTR::Log::kNotice, "parse: can't find video codec sample rate symbol");
    }
    if (!readControl(media, &videoControl_)) {
        SDP_LOG(missingControlLevel_, "parse: can't find video control symbol");
        // Leaving here means that live_ is set only for a video section with a control.
        return;
    }
    live_ = text_.find("a=range:now-", media) != npos;
}

// The offset must be that of the encoding name itself, since each case adds the length of the name
// and its slash to reach the clock rate: 8 for "MP4V-ES/", 5 for "H264/". True means that the
// encoding was taken, even if its configuration is missing or faulty.
bool SDPParser::readVideoCodec(std::string_view encoding, std::size_t at) {
    switch (RTPVideoEncoding_FromName(encoding)) {
    case e_RTPVideoEncoding::MP4V: {
        const std::size_t v = at + 8;
        std::size_t lineEnd = text_.find("\r\n", v);
        // Bare LF is tried only when no CRLF follows at all. atoiPrefix stops at the first
        // character that is no digit, so text behind the rate does no harm.
        if (lineEnd == npos) {
            lineEnd = text_.find('\n', v);
        }
        if (lineEnd != npos) {
            videoClockRate_ = atoiPrefix(text_.substr(v, lineEnd - v));
        }
        videoCodec_ = 4;
        const std::size_t config = text_.find("config=", at);
        const std::string_view value =
            config == npos ? std::string_view() : valueUntil(text_, config + 7, kParameterEnds);
        if (value.empty()) {
            SDP_LOG(QNTR::Log::kError, "parse: can't find mp4v config symbol");
        } else {
            // Hands out the configuration as it stands in the text, not decoded and not
            // zero-terminated, with its length as the extra value. The address is good as long as
            // the text is.
            raise(eRTSPEventMP4VConfig, reinterpret_cast<std::uintptr_t>(value.data()), value.size());
        }
        return true;
    }
    case e_RTPVideoEncoding::H264: {
        readH264(at);
        return true;
    }
    case e_RTPVideoEncoding::H265: {
        readH265(at);
        return true;
    }
    case e_RTPVideoEncoding::Quentar: {
        const std::size_t v = at + 14;
        std::size_t lineEnd = text_.find("\r\n", v);
        if (lineEnd == npos) {
            lineEnd = text_.find('\n', v);
        }
        if (lineEnd != npos) {
            videoClockRate_ = atoiPrefix(text_.substr(v, lineEnd - v));
        }
        const std::size_t type = text_.find("a=codetype:", at);
        const std::size_t typeEnd = type == npos ? npos : text_.find("\r\n", type + 11);
        if (typeEnd == npos) {
            SDP_LOG(QNTR::Log::kError, "parse: can't find quentar audio codec type symbol");
        } else {
            // The number in the description is used directly as the codec number, without a table.
            // 11 is the length of "a=codetype:".
            videoCodec_ = atoiPrefix(text_.substr(type + 11, typeEnd - type - 11));
        }
        return true;
    }
    // Neither sets a codec or a clock rate here. False sends readVideo on to its search by name.
    case e_RTPVideoEncoding::JPEG:
    case e_RTPVideoEncoding::Unknown:
        break;
    }
    return false;
}

// Codec and clock rate are set before the parameter sets are looked at, so each early return below
// leaves a usable H264 label and merely raises no configuration event.
void SDPParser::readH264(std::size_t at) {
    const std::size_t v = at + 5;
    const std::size_t lineEnd = text_.find("\r\n", v);
    if (lineEnd != npos) {
        videoClockRate_ = atoiPrefix(text_.substr(v, lineEnd - v));
    }
    videoCodec_ = 8;
    const std::size_t sets = text_.find("sprop-parameter-sets=", at);
    if (sets == npos) {
        // The parameter sets may come in the stream instead (RFC 6184 makes them optional here).
        SDP_LOG(QNTR::Log::kNotice, "parse: can't find h264 config symbol");
        return;
    }
    const std::string_view value = valueUntil(text_, sets + 21, kParameterEnds);
    // The first comma separates the two sets, so "AAAA,BBBB" gives "AAAA" as SPS and "BBBB" as
    // PPS. Both are needed: without a comma or with nothing behind it no event is raised.
    const std::size_t comma = value.find(',');
    if (comma == npos) {
        SDP_LOG(QNTR::Log::kError, "parse: can't find h264 SPS symbol");
        return;
    }
    const std::string_view sps = value.substr(0, comma);
    const std::string_view pps = value.substr(comma + 1);
    if (pps.empty()) {
        SDP_LOG(QNTR::Log::kError, "parse: can't find h264 PPS end symbol");
        return;
    }
    if (sps.size() > kSDPMaxValue) {
        SDP_LOG(QNTR::Log::kError, "parse: parser h264 SPS fail.");
        return;
    }
    if (pps.size() > kSDPMaxValue) {
        SDP_LOG(QNTR::Log::kError, "parse: parser h264 PPS fail.");
        return;
    }
    std::uint8_t spsBytes[kSDPH264SetArea];
    std::uint8_t ppsBytes[kSDPH264SetArea];
    const std::uint16_t spsLength = Base64_Decode(sps, spsBytes, sizeof spsBytes);
    const std::uint16_t ppsLength = Base64_Decode(pps, ppsBytes, sizeof ppsBytes);
    // One failed set is enough to hold back the event. The failure value must be tested before the
    // lengths are used, as it would otherwise pass for a byte count.
    if (spsLength == kBase64DecodeFailed || ppsLength == kBase64DecodeFailed) {
        SDP_LOG(QNTR::Log::kError, "parse: parser h264 SPS fail.");
        return;
    }
    // The structure and both arrays it points to live on this stack frame. They are valid during
    // the call below and gone afterwards, so the receiver has to copy the bytes.
    t_RTSPH264Config config{reinterpret_cast<std::uintptr_t>(spsBytes), spsLength,
                            reinterpret_cast<std::uintptr_t>(ppsBytes), ppsLength};
    raise(eRTSPEventH264Config, reinterpret_cast<std::uintptr_t>(&config), 0);
}

void SDPParser::readH265(std::size_t at) {
    videoCodec_ = 16;
    const std::size_t v = at + 5;
    const std::size_t lineEnd = text_.find("\r\n", v);
    std::uint64_t rate = 0;
    // Stricter than the H264 reading: the rest of the line must be one whole number. "90000" is
    // taken, while "90000/1" is logged and the clock rate keeps its earlier value.
    if (lineEnd != npos &&
        wholeNumber(trim(text_.substr(v, lineEnd - v)), std::numeric_limits<std::int32_t>::max(), &rate)) {
        videoClockRate_ = static_cast<std::int32_t>(rate);
    } else {
        SDP_LOG(QNTR::Log::kError, "H265 bit rate parse fail");
    }
    std::uint8_t area[kSDPH265Area];
    std::size_t length = 0;
    // The sets are written in this order whatever their order in the text, so the receiver gets
    // VPS, SPS, PPS. A set that is absent is skipped and leaves no gap.
    for (const std::string_view key :
         {std::string_view("sprop-vps="), std::string_view("sprop-sps="), std::string_view("sprop-pps=")}) {
        const std::size_t found = text_.find(key, at);
        if (found == npos) {
            continue;
        }
        // The Base64 value with its "=" padding; the next parameter, CR or LF ends it.
        const std::size_t start = found + key.size();
        std::size_t end = start;
        // Any other character stops the scan, a comma included, so of a comma-separated list the
        // first set is taken.
        while (end < text_.size() && (isBase64Char(text_[end]) || text_[end] == '=')) {
            ++end;
        }
        std::uint8_t decoded[kSDPH265Area + 1];
        const std::uint16_t count = Base64_Decode(text_.substr(start, end - start), decoded, sizeof decoded);
        // The space is checked before anything is copied, with 4 bytes for the start code. A VPS
        // of 24 bytes followed by an SPS of 40 brings length to 28 and then to 72.
        if (count == kBase64DecodeFailed || length + 4 + count > sizeof area) {
            SDP_LOG(QNTR::Log::kError, "parse: H265 parameter sets exceed %zu bytes", sizeof area);
            // Sets already placed in the area stay there and are still delivered.
            break;
        }
        const std::uint8_t startCode[4] = {0, 0, 0, 1};
        std::copy(startCode, startCode + 4, area + length);
        std::copy(decoded, decoded + count, area + length + 4);
        length += 4 + count;
    }
    // Raised in every case, with length 0 if no set was found or the first one failed, so a
    // receiver must accept an empty configuration. The area is local and ends with this method.
    raise(eRTSPEventHEVCConfig, reinterpret_cast<std::uintptr_t>(area), length);
}

void SDPParser::readAudio() {
    const std::size_t media = text_.find("m=audio ");
    if (media == npos) {
        SDP_LOG(QNTR::Log::kNotice, "parse:s can't find audio symbol");
        return;
    }
    const std::size_t after = media + 8;
    if (!readPort(after, &audioPort_, "parse: audio control symbol size error")) {
        return;
    }
    // Each condition of the chain below assigns this offset and its branch then counts from it.
    // The order of the chain is the preference among encodings, not their order in the text.
    std::size_t at = npos;
    if ((at = Text_FindNoCase(text_, "mpeg4-generic/", after)) != npos) {
        const std::size_t v = at + 14;
        const std::size_t slash = text_.find('/', v);
        // The rate is read only when a channel count follows it: "mpeg4-generic/44100/2" gives
        // 44100.
        if (slash != npos) {
            audioClockRate_ = atoiPrefix(text_.substr(v, slash - v));
        }
        audioCodec_ = 1024;
        readAAC(at);
    } else if ((at = Text_FindNoCase(text_, "MP4A-LATM/", after)) != npos) {
        // AAC in LATM: the parser carries it as AAC or refuses it, so it is labelled AAC, never
        // left to the default. Its "config=" is a StreamMuxConfig, not an AudioSpecificConfig,
        // and is not passed on as the AAC configuration.
        const std::size_t v = at + 10;
        const std::size_t slash = text_.find('/', v);
        const std::size_t lineEnd = text_.find_first_of("\r\n", v);
        // npos is the largest value, so std::min picks whichever end exists: the slash before a
        // channel count or the end of the line. If both are missing, substr cuts the oversized
        // count to the end of the text.
        audioClockRate_ = atoiPrefix(text_.substr(v, std::min(slash, lineEnd) - v));
        audioCodec_ = 1024;
    } else if ((at = Text_FindNoCase(text_, "AMR/", after)) != npos) {
        // The slash in the searched name keeps longer names such as "AMR-WB/" out of this branch.
        audioCodec_ = 2048;
        const std::size_t v = at + 4;
        const std::size_t lineEnd = text_.find("\r\n", v);
        if (lineEnd == npos) {
            SDP_LOG(QNTR::Log::kError, "parse: can't find AMR config symbol");
        } else {
            audioClockRate_ = atoiPrefix(text_.substr(v, lineEnd - v));
            // Widening through a signed 64-bit type keeps the sign, so a receiver that narrows the
            // value back gets the same number.
            raise(eRTSPEventAMRClockRate, static_cast<std::uint64_t>(static_cast<std::int64_t>(audioClockRate_)), 0);
        }
    } else if ((at = Text_FindNoCase(text_, "G726-", after)) != npos) {
        readG726(media, at);
    } else if ((at = Text_FindNoCase(text_, "audio-quentar/", after)) != npos) {
        const std::size_t type = text_.find("a=codetype:", at);
        const std::size_t typeEnd = type == npos ? npos : text_.find("\r\n", type + 11);
        if (typeEnd == npos) {
            SDP_LOG(QNTR::Log::kError, "parse: can't find quentar audio codec type symbol");
        } else {
            audioCodec_ = atoiPrefix(text_.substr(type + 11, typeEnd - type - 11));
        }
    } else if (namesUnreadAudio(media)) {
        // The section names its codec, and no unpacker reads it (L16, opus, G722 ...): it gets no
        // label rather than the G.711 default, and the parser refuses its packets.
        SDP_LOG(QNTR::Log::kNotice, "parse: audio codec is none the client reads, left unlabelled");
        audioCodec_ = 0;
    } else {
        SDP_LOG(QNTR::Log::kNotice, "parse: can't find audio codec sample rate symbol");
    }
    // Independent of the codec outcome; a missing control is logged and leaves port, codec and
    // clock rate as read.
    if (!readControl(media, &audioControl_)) {
        SDP_LOG(missingControlLevel_, "parse: can't find audio control symbol");
    }
}

// True when at least one listed format has an rtpmap line and none of them is G.711. A section
// with just "97" mapped to "opus" gives true, so readAudio clears the label. With formats "97 0"
// the result is false and the default label stays.
bool SDPParser::namesUnreadAudio(std::size_t media) const {
    const std::map<std::int32_t, RtpMapLine> maps = readRtpMaps(media);
    bool named = false;
    for (const std::string_view format : mediaFormats(media)) {
        std::uint64_t type = 0;
        if (!wholeNumber(format, std::numeric_limits<std::int32_t>::max(), &type)) {
            continue;
        }
        if (type == 0 || type == 8) {
            return false;  // the static G.711 types, whatever an rtpmap says (the map names them so)
        }
        const auto found = maps.find(static_cast<std::int32_t>(type));
        if (found == maps.end()) {
            // A format without an rtpmap line is not a named codec, so alone it can't take away
            // the default.
            continue;
        }
        if (Text_EqualsNoCase(found->second.encoding, "PCMU") || Text_EqualsNoCase(found->second.encoding, "PCMA")) {
            return false;
        }
        named = true;
    }
    return named;
}

// Keeps the configuration as bytes in aacConfig_ and announces it in one of two forms, depending
// on its length. The offset is that of the encoding name, and the search for "config=" starts
// there.
void SDPParser::readAAC(std::size_t at) {
    const std::size_t config = text_.find("config=", at);
    if (config == npos) {
        SDP_LOG(QNTR::Log::kError, "parse: can't find mp4a config symbol");
        return;
    }
    const std::string_view value = valueUntil(text_, config + 7, kParameterEnds);
    if (value.size() > kSDPMaxAACConfig) {
        // A value that is too long raises no event and leaves aacConfig_ untouched.
        return;
    }
    // The value counts up to its first character that is no hex digit.
    std::size_t digits = 0;
    while (digits < value.size() && Text_HexDigitValue(value[digits]) >= 0) {
        ++digits;
    }
    aacConfig_.clear();
    // Takes digits in pairs, so an odd last digit is left out of the bytes. "1210" gives 0x12 and
    // 0x10.
    for (std::size_t i = 0; i + 1 < digits; i += 2) {
        aacConfig_.push_back(
            static_cast<std::uint8_t>(Text_HexDigitValue(value[i]) * 16 + Text_HexDigitValue(value[i + 1])));
    }
    // A short configuration travels as a number made of all its digits, with 0 as the extra value:
    // "1210" is sent as 0x1210, which is 4624. A longer one wouldn't fit that form and is sent as
    // address and byte count.
    if (digits <= kSDPAACNumberDigits) {
        std::uint64_t number = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            number = number * 16 + static_cast<std::uint64_t>(Text_HexDigitValue(value[i]));
        }
        raise(eRTSPEventAACConfig, number, 0);
    } else {
        // The bytes belong to the member vector, so unlike the H264 and H265 events this address
        // outlasts the call, as long as aacConfig_ is neither changed nor destroyed.
        raise(eRTSPEventAACConfig, reinterpret_cast<std::uintptr_t>(aacConfig_.data()), aacConfig_.size());
    }
}

// "G726-32/8000" gives a bit rate of 32000 and a clock rate of 8000. The label is set first and
// stays even if the rates can't be read.
void SDPParser::readG726(std::size_t media, std::size_t at) {
    audioCodec_ = 32768;
    g726Present_ = true;
    // In "AAL2-G726-32" the mark stands in front of the name that was found, so this search has to
    // begin at the media line and not at the name's offset.
    g726_.aal2 = Text_FindNoCase(text_, "AAL2", media) != npos ? 1 : 0;
    const std::size_t v = at + 5;
    const std::size_t slash = text_.find('/', v);
    if (slash == npos) {
        SDP_LOG(QNTR::Log::kError, "parse: can't find g726 bit rate symbol");
        return;
    }
    std::uint64_t number = 0;
    // The limit is 4294967, so that the product with 1000, at most 4294967000, still fits the
    // 32-bit field.
    if (wholeNumber(trim(text_.substr(v, slash - v)), std::numeric_limits<std::uint32_t>::max() / 1000, &number)) {
        g726_.bitRate = static_cast<std::uint32_t>(number * 1000);
    } else {
        SDP_LOG(QNTR::Log::kError, "g726 bit rate parse fail");
    }
    // The sample rate ends with its line (or at a channel count), wherever the rtpmap line stands.
    const std::string_view rateText = trim(valueUntil(text_, slash + 1, "/\r\n"));
    if (wholeNumber(rateText, std::numeric_limits<std::int32_t>::max(), &number)) {
        audioClockRate_ = static_cast<std::int32_t>(number);
    } else {
        SDP_LOG(QNTR::Log::kError, "g726 sample rate parse fail");
    }
    // Raised even after one of the two numbers failed to parse; the event then carries the value
    // that the field already had. Only the missing slash above suppresses it.
    raise(eRTSPEventG726Rates, static_cast<std::uint64_t>(static_cast<std::int64_t>(audioClockRate_)), g726_.bitRate);
}

// Port and control work as for the other media, but the codec number is set only when a control is
// found. The clock rate is read either way.
void SDPParser::readMetadata() {
    const std::size_t media = text_.find("m=application ");
    if (media == npos) {
        return;
    }
    const std::size_t after = media + 14;
    if (!readPort(after, &metadataPort_, "parse: meta data control symbol size error")) {
        return;
    }
    if (readControl(media, &metadataControl_)) {
        metadataCodec_ = 131072;
    } else {
        SDP_LOG(missingControlLevel_, "parse: can't find meta data control symbol");
    }
    // Matches the tail of a longer encoding name as well, so a prefix in front of "metadata/" does
    // not matter. Without a CRLF behind it the clock rate stays as it was.
    const std::size_t rate = text_.find("metadata/", after);
    if (rate != npos) {
        const std::size_t lineEnd = text_.find("\r\n", rate + 9);
        if (lineEnd != npos) {
            metadataClockRate_ = atoiPrefix(text_.substr(rate + 9, lineEnd - rate - 9));
        }
    }
}

// Uses the first IPv4 connection line of the text, at whatever level it stands. Each failure is
// logged and leaves the address as it was.
void SDPParser::readGroupAddress() {
    const std::size_t at = text_.find("c=IN IP4 ");
    if (at == npos) {
        SDP_LOG(QNTR::Log::kError, "parse: can't find group ip symbol");
        return;
    }
    const std::size_t start = at + 9;
    const std::size_t end = text_.find("\r\n", start);
    if (end == npos) {
        SDP_LOG(QNTR::Log::kError, "parse: can't find group ip end symbol");
        return;
    }
    if (end - start > kSDPMaxValue) {
        SDP_LOG(QNTR::Log::kError, "parse: group IP symbol size error");
        return;
    }
    const std::string_view value = text_.substr(start, end - start);
    // Drops a suffix such as the TTL of a multicast address, from the slash on. Without a slash,
    // find gives npos and the whole value is kept.
    groupAddress_ = std::string(value.substr(0, value.find('/')));
}

// Fills the map from the first section of each known kind, matching the sections that the methods
// above set up. Encodings are copied into strings, so the finished map does not depend on the
// text.
void SDPParser::readPayloadMap() {
    bool mappingMissing = false;
    bool kindRead[4] = {false, false, false, false};  // by kSDPKind*
    std::size_t pos = 0;
    while ((pos = text_.find("m=", pos)) != npos) {
        const std::size_t lf = text_.find('\n', pos);
        if (lf == npos) {
            break;
        }
        const std::string_view line = trim(text_.substr(pos, lf - pos));
        // pos moves past this "m=" at once, so that every "continue" below searches on; the
        // helpers need the original offset.
        const std::size_t mediaStart = pos;
        pos += 2;
        // Always in range: the line starts with "m=", which trimming can't remove.
        const std::string_view rest = line.substr(2);
        const std::string_view name = rest.substr(0, rest.find(' '));
        std::int32_t kind = 0;
        if (name == "video") {
            kind = kSDPKindVideo;
        } else if (name == "audio") {
            kind = kSDPKindAudio;
        } else if (name == "application") {
            kind = kSDPKindMetadata;
        } else {
            SDP_LOG(QNTR::Log::kNotice, "SDPParser: unknown media Descriptions:%.*s", static_cast<int>(name.size()),
                    name.data());
            continue;
        }
        if (kindRead[kind]) {
            // Only the first section of a kind is set up; another one's packets never come.
            SDP_LOG(QNTR::Log::kNotice, "SDPParser: further %.*s section left out of the payload map",
                    static_cast<int>(name.size()), name.data());
            continue;
        }
        kindRead[kind] = true;
        const std::map<std::int32_t, RtpMapLine> maps = readRtpMaps(mediaStart);
        for (const std::string_view item : mediaFormats(mediaStart)) {
            std::uint64_t type = 0;
            if (!wholeNumber(item, std::numeric_limits<std::int32_t>::max(), &type)) {
                SDP_LOG(QNTR::Log::kError, "SDPParser: RTP PayloadType format error");
                // A format that is no number ends the whole reading, not just this section.
                // Entries made so far stay, but later sections and the added entries at the end
                // are left out.
                return;
            }
            const auto payloadType = static_cast<std::int32_t>(type);
            std::string encoding;
            // These three numbers have fixed meanings in the RTP audio/video profile, so they need
            // no rtpmap line, and one that says otherwise is ignored.
            if (payloadType == 0) {
                encoding = "PCMU";
            } else if (payloadType == 8) {
                encoding = "PCMA";
            } else if (payloadType == 26) {
                encoding = "JPEG";
            } else {
                const auto found = maps.find(payloadType);
                if (found == maps.end()) {
                    SDP_LOG(QNTR::Log::kError, "SDPParser: rtpmap format error");
                    mappingMissing = true;
                    // The remaining formats are still read; the flag brings in the fixed entries
                    // after the loop.
                    continue;
                }
                if (found->second.conflicting) {
                    // Left out of the map: its packets are reported as a codec nobody can take.
                    SDP_LOG(QNTR::Log::kError, "SDPParser: payload type %d declared with two encodings",
                            static_cast<int>(payloadType));
                    continue;
                }
                encoding = std::string(found->second.encoding);
            }
            // Going through setEntry means that a format listed twice still gives one entry.
            setEntry(payloadMap_, payloadType, t_SDPPayloadEntry{kind, std::move(encoding), {}});
        }
    }
    // One format without an rtpmap line is enough to add all three fixed types, even for a medium
    // that the description doesn't have. An entry already there for the same type and medium is
    // replaced by an equal encoding, not doubled.
    if (mappingMissing) {
        setEntry(payloadMap_, 26, t_SDPPayloadEntry{kSDPKindVideo, "JPEG", {}});
        setEntry(payloadMap_, 0, t_SDPPayloadEntry{kSDPKindAudio, "PCMU", {}});
        setEntry(payloadMap_, 8, t_SDPPayloadEntry{kSDPKindAudio, "PCMA", {}});
        SDP_LOG(QNTR::Log::kNotice, "SDPParser: Add payload mapping manually for compatibility");
    }
}

}  // namespace QNTR::Network::RTSP
