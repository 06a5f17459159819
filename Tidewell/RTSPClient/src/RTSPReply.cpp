/*
 * Parses RTSP reply text in place, mostly returning views into the caller's buffer, which must
 * outlive them. RTSPReply_Measure first tells whether a whole reply has arrived; the other readers
 * then pick out the status and header values. All named headers go through
 * RTSPReply_ForEachHeader, so line ends, name matching and trimming follow one set of rules. No
 * state is kept between calls.
 */
#include "RTSPReply.h"

#include <string>

#include "TextCompare.h"

namespace QNTR::Network::RTSP {

namespace {

// The result still points into the text of s, even when it is empty. RTSPReply_Measure relies on
// this when it subtracts pointers to get an offset.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Where the header ends (just after its empty line), or npos.
std::size_t headerEnd(std::string_view text) {
    const std::size_t crlf = text.find("\r\n\r\n");
    const std::size_t lflf = text.find("\n\n");
    if (crlf == std::string_view::npos && lflf == std::string_view::npos) {
        return std::string_view::npos;
    }
    // The earlier of the two empty lines wins, so one inside the body cannot be taken for the
    // header end. In "A\n\nB\r\n\r\n" LF LF is at 1 and CR LF CR LF at 4, which gives 3.
    if (lflf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lflf)) {
        return crlf + 4;
    }
    return lflf + 2;
}

}  // namespace

bool RTSPText_HoldsControl(std::string_view text) {
    for (const char c : text) {
        // Without the unsigned conversion, bytes from 0x80 up could be negative and count as
        // control characters. A tab is refused here, a space is not.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            return true;
        }
    }
    return false;
}

RTSPReplyExtent RTSPReply_Measure(std::string_view text, std::size_t capacity) {
    RTSPReplyExtent extent;
    const std::size_t end = headerEnd(text);
    if (end == std::string_view::npos) {
        // A text that already fills the capacity has no room left for the missing empty line, so
        // waiting for more would not help.
        extent.state = text.size() >= capacity ? RTSPReplyState::Invalid : RTSPReplyState::NeedMore;
        extent.errorOffset = text.size();
        return extent;
    }
    extent.headerLength = end;
    if (end >= capacity) {
        extent.state = RTSPReplyState::Invalid;
        extent.errorOffset = end;
        return extent;
    }
    std::string_view value;
    if (RTSPReply_HeaderValue(text.substr(0, end), "Content-Length", &value)) {
        extent.errorOffset = static_cast<std::size_t>(value.data() - text.data());
        if (value.empty()) {
            extent.state = RTSPReplyState::Invalid;
            extent.malformedLength = true;
            return extent;
        }
        std::size_t length = 0;
        for (const char c : value) {
            if (c < '0' || c > '9') {
                extent.state = RTSPReplyState::Invalid;
                extent.malformedLength = true;
                return extent;
            }
            length = length * 10 + static_cast<std::size_t>(c - '0');
            // Checking after each digit keeps the number small: at the default capacity of 65536
            // the largest value computed is 65535 * 10 + 9, so a long row of digits cannot
            // overflow. malformedLength stays false, since the value is numeric but too large.
            if (length >= capacity) {
                extent.state = RTSPReplyState::Invalid;
                return extent;
            }
        }
        extent.contentLength = length;
    }
    extent.totalLength = end + extent.contentLength;
    // Both parts can fit while their sum does not: at the default capacity a header of 100 bytes
    // allows a body of 65435, and 65436 is Invalid.
    if (extent.totalLength >= capacity) {
        extent.state = RTSPReplyState::Invalid;
        extent.errorOffset = end;
    } else if (text.size() < extent.totalLength) {
        extent.state = RTSPReplyState::NeedMore;
    } else {
        extent.state = RTSPReplyState::Complete;
    }
    return extent;
}

int RTSPReply_Status(std::string_view text) {
    const std::size_t at = text.find("RTSP/1.0");
    // Nine is the eight characters of "RTSP/1.0" plus one separator. The check also keeps the
    // substr below from starting beyond the text, which would throw.
    if (at == std::string_view::npos || text.size() - at < 9) {
        return 0;
    }
    // Like atoi over the three characters: leading white space, then digits.
    std::string_view code = text.substr(at + 9, 3);
    while (!code.empty() && (code.front() == ' ' || code.front() == '\t')) {
        code.remove_prefix(1);
    }
    int status = 0;
    for (const char c : code) {
        if (c < '0' || c > '9') {
            break;
        }
        status = status * 10 + (c - '0');
    }
    return status;
}

std::size_t RTSPReply_ForEachHeader(std::string_view text, std::string_view name, bool readUnfinished,
                                    const std::function<void(const RTSPHeaderLine&)>& visit) {
    std::size_t visited = 0;
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        const std::size_t lf = text.find('\n', lineStart);
        if (lf == std::string_view::npos && !readUnfinished) {
            break;  // an unfinished line is not read
        }
        const std::size_t lineEnd = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        // After an unfinished last line this is one past the size, which ends the loop.
        lineStart = lineEnd + 1;
        // Recorded before the CR is stripped, because RTSPReply_Session must still know how the
        // line ended.
        const bool crlf = lf != std::string_view::npos && !line.empty() && line.back() == '\r';
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            break;  // end of the header
        }
        const std::size_t colon = line.find(':');
        // Only the first colon splits the line, so a value such as a URL keeps its own colons.
        if (colon == std::string_view::npos || !Text_EqualsNoCase(trim(line.substr(0, colon)), name)) {
            continue;
        }
        ++visited;
        visit(RTSPHeaderLine{trim(line.substr(colon + 1)), crlf});
    }
    return visited;
}

bool RTSPReply_HeaderValue(std::string_view text, std::string_view name, std::string_view* value) {
    bool found = false;
    // The visitor cannot stop the walk, so found keeps later lines of the same name from replacing
    // the first value. A null value pointer just asks whether the header exists.
    RTSPReply_ForEachHeader(text, name, false, [&](const RTSPHeaderLine& line) {
        if (!found && value != nullptr) {
            *value = line.value;
        }
        found = true;
    });
    return found;
}

std::int32_t RTSPReply_CSeq(std::string_view text) {
    std::string_view value;
    // Nine digits give at most 999999999, which fits the 32-bit result; ten might not.
    if (!RTSPReply_HeaderValue(text, "CSeq", &value) || value.empty() || value.size() > 9) {
        return -1;
    }
    std::int32_t cseq = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return -1;
        }
        cseq = cseq * 10 + (c - '0');
    }
    return cseq;
}

bool RTSPReply_Session(std::string_view text, std::string* id, std::string* timeout) {
    id->clear();
    timeout->clear();
    RTSPHeaderLine session;
    bool found = false;
    RTSPReply_ForEachHeader(text, "Session", false, [&](const RTSPHeaderLine& line) {
        if (!found) {
            session = line;
            found = true;
        }
    });
    // A bare LF would let the next line's text pass for part of the session id in every later
    // request: such a line is refused.
    if (!found || !session.crlf) {
        return false;
    }
    const std::string_view value = session.value;
    // "12345678;timeout=60" gives the id "12345678" and the time-out "60". Without "timeout=" the
    // whole value is the id, including any ';' in it.
    if (value.find("timeout=") != std::string_view::npos) {
        const std::size_t semicolon = value.find(';');
        if (semicolon == std::string_view::npos) {
            return false;  // a time-out without an id before it
        }
        *id = std::string(trim(value.substr(0, semicolon)));
        *timeout = std::string(trim(value.substr(value.find("timeout=") + 8)));
    } else {
        *id = std::string(value);
    }
    // The id can still be empty here, as for ";timeout=60". Both strings are cleared so that no
    // half-read session is left with the caller.
    if (RTSPText_HoldsControl(*id) || RTSPText_HoldsControl(*timeout) || id->empty()) {
        id->clear();
        timeout->clear();
        return false;
    }
    return true;
}

}  // namespace QNTR::Network::RTSP
