// Reads RTSP 1.0 replies (RFC 2326 sections 7 and 12.14) as they arrive in the receive buffer:
// where a reply ends (header end plus Content-Length), its status code and its header values.
// Every header the client reads (CSeq, Session, Transport, Content-Length, RTP-Info,
// WWW-Authenticate) is found here, by one comparison of its name in any letter case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace QNTR::Network::RTSP {

// The receive buffer of a session. A reply must end before the buffer does: a reply that needs
// the whole buffer, or more, is refused.
inline constexpr std::size_t kRTSPReceiveBufferSize = 65536;

enum class RTSPReplyState {
    Complete,  // the reply ends within the text (more bytes may follow it)
    NeedMore,  // the reply has not ended yet and can still fit the buffer
    Invalid,   // the reply cannot be read: too long, or a malformed Content-Length
};

struct RTSPReplyExtent {
    RTSPReplyState state = RTSPReplyState::NeedMore;
    std::size_t headerLength = 0;   // through the empty line; 0 while the header is not whole
    std::size_t contentLength = 0;  // the Content-Length value, 0 without one
    std::size_t totalLength = 0;    // headerLength + contentLength once the header is whole
    bool malformedLength = false;   // Invalid because Content-Length is not a decimal number
    // Invalid: where in the text the reading failed - the Content-Length value that is not a
    // number or too large, else the end of the header or of the text that reached the capacity.
    std::size_t errorOffset = 0;
};

// Measures the reply at the start of the text. The header ends at the first empty line (CR LF CR
// LF, or LF LF); its Content-Length header is matched in any letter case and must be a decimal
// number. The reply is Invalid when its header or its whole length reaches `capacity`.
RTSPReplyExtent RTSPReply_Measure(std::string_view text, std::size_t capacity = kRTSPReceiveBufferSize);

// The status code of the first "RTSP/1.0" status line in the text: the three characters after
// "RTSP/1.0" and one separator, as a number; 0 without "RTSP/1.0" or a number there.
int RTSPReply_Status(std::string_view text);

// The value of the first header line named `name` (any letter case) in the header at the start
// of the text (up to its empty line, or the whole text without one), without surrounding white
// space. Only whole lines are read. Returns false, leaving *value alone, when there is none.
bool RTSPReply_HeaderValue(std::string_view text, std::string_view name, std::string_view* value);

// Whether the text holds a control character (CR, LF, NUL ... DEL): such a value must never reach
// a request line or header.
bool RTSPText_HoldsControl(std::string_view text);

// One header line as the reader finds it: its trimmed value and whether the line ended in CR LF
// (false for a bare LF, or for the last line of a text that has no line end when that is read).
struct RTSPHeaderLine {
    std::string_view value;
    bool crlf = false;
};

// Calls `visit` for every header line named `name` (any letter case), in order, up to the empty
// line that ends the header. With `readUnfinished`, a last line without a line end is read too
// (for a reply known to be whole). Returns how many lines were visited.
std::size_t RTSPReply_ForEachHeader(std::string_view text, std::string_view name, bool readUnfinished,
                                    const std::function<void(const RTSPHeaderLine&)>& visit);

// The CSeq of the reply: a decimal number of one to nine digits; -1 without a readable one.
std::int32_t RTSPReply_CSeq(std::string_view text);

// The Session header (RFC 2326 section 12.37): the id and, when the value holds "timeout=", the
// id up to the first ';' and the time-out text behind "timeout=". False (both cleared) without a
// Session line ending in CR LF, with an empty id, or with a control character in either part.
bool RTSPReply_Session(std::string_view text, std::string* id, std::string* timeout);

}  // namespace QNTR::Network::RTSP
