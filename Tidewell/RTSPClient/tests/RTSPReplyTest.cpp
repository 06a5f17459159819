#include "RTSPReply.h"

#include "SplitFeed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace QNTR::Network::RTSP;

const std::string kDescribeReply =
    "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Type: application/sdp\r\nContent-Length: 25\r\n\r\n"
    "v=0\r\nm=video 0 RTP/AVP 96";

TEST(RTSPReplyMeasure, Table) {
    struct Case {
        const char* name;
        std::string text;
        RTSPReplyState state;
        std::size_t trailing;  // bytes after the reply (Complete) or bytes missing (NeedMore)
    } cases[] = {
        {"whole reply with body", kDescribeReply, RTSPReplyState::Complete, 0},
        {"no body", "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n\r\n", RTSPReplyState::Complete, 0},
        {"lower-case length name", "RTSP/1.0 200 OK\r\nContent-length: 3\r\n\r\nabc", RTSPReplyState::Complete, 0},
        {"capital length name", "RTSP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", RTSPReplyState::Complete, 0},
        {"any case, no space", "RTSP/1.0 200 OK\r\nCONTENT-LENGTH:3\r\n\r\nabc", RTSPReplyState::Complete, 0},
        {"bytes after the reply", std::string("RTSP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx$\x01\x00\x04", 43),
         RTSPReplyState::Complete, 4},
        {"body still missing", "RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", RTSPReplyState::NeedMore, 7},
        {"header not ended", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n", RTSPReplyState::NeedMore, 0},
        {"LF-only header", "RTSP/1.0 200 OK\nContent-Length: 2\n\nab", RTSPReplyState::Complete, 0},
        {"length not a number", "RTSP/1.0 200 OK\r\nContent-Length: 1x\r\n\r\n", RTSPReplyState::Invalid, 0},
        {"negative length", "RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", RTSPReplyState::Invalid, 0},
        {"empty length", "RTSP/1.0 200 OK\r\nContent-Length:\r\n\r\n", RTSPReplyState::Invalid, 0},
        {"length reaching the buffer", "RTSP/1.0 200 OK\r\nContent-Length: 65536\r\n\r\n", RTSPReplyState::Invalid, 0},
        {"huge length", "RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", RTSPReplyState::Invalid,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RTSPReplyExtent extent = RTSPReply_Measure(c.text);
        EXPECT_EQ(extent.state, c.state);
        if (c.state == RTSPReplyState::Complete) {
            EXPECT_EQ(extent.totalLength + c.trailing, c.text.size());
        } else if (c.state == RTSPReplyState::NeedMore && extent.headerLength != 0) {
            EXPECT_EQ(extent.totalLength, c.text.size() + c.trailing);
        }
    }
}

TEST(RTSPReplyMeasure, ExactlyTheBufferSizeIsAnError) {
    const std::string header = "RTSP/1.0 200 OK\r\nContent-Length: ";
    // A body that makes the whole reply 65535 bytes fits; one more byte does not.
    for (const std::size_t total : {kRTSPReceiveBufferSize - 1, kRTSPReceiveBufferSize}) {
        SCOPED_TRACE(total);
        std::string text;
        for (std::size_t digits = 1; digits <= 5 && text.size() != total; ++digits) {
            const std::size_t body = total - header.size() - 4 - digits;
            if (std::to_string(body).size() == digits) {
                text = header + std::to_string(body) + "\r\n\r\n" + std::string(body, 'x');
            }
        }
        ASSERT_EQ(text.size(), total);
        const RTSPReplyExtent extent = RTSPReply_Measure(text);
        EXPECT_EQ(extent.state, total < kRTSPReceiveBufferSize ? RTSPReplyState::Complete : RTSPReplyState::Invalid);
    }
    // A full buffer without an empty line is never searched beyond its end.
    const std::string full(kRTSPReceiveBufferSize, 'R');
    EXPECT_EQ(RTSPReply_Measure(full).state, RTSPReplyState::Invalid);
}

// The same reply fed by prefixes, as it arrives piece by piece: NeedMore until its last byte.
TEST(RTSPReplyMeasure, EveryPrefixNeedsMoreUntilTheEnd) {
    splitfeed::forEachPrefix(kDescribeReply, [](std::string_view prefix, std::size_t cut) {
        const RTSPReplyExtent extent = RTSPReply_Measure(prefix);
        EXPECT_EQ(extent.state, RTSPReplyState::NeedMore) << "cut at " << cut;
    });
    EXPECT_EQ(RTSPReply_Measure(kDescribeReply).state, RTSPReplyState::Complete);
}

TEST(RTSPReplyStatus, Table) {
    struct Case {
        const char* text;
        int status;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\n", 200},
        {"RTSP/1.0 401 Unauthorized\r\n", 401},
        {"RTSP/1.0 503 Service Unavailable\r\n", 503},
        {"HTTP/1.1 200 OK\r\n", 0},
        {"RTSP/1.0", 0},
        {"RTSP/1.0 4", 4},
        {"RTSP/1.0 abc", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RTSPReply_Status(c.text), c.status);
    }
}

TEST(RTSPReplyHeaderValue, FindsWholeHeaderLinesOnly) {
    const std::string reply =
        "RTSP/1.0 200 OK\r\ncontent-base:  rtsp://h/x/ \r\nX: 1\r\n\r\nContent-Location: rtsp://body/\r\n";
    std::string_view value;
    ASSERT_TRUE(RTSPReply_HeaderValue(reply, "Content-Base", &value));
    EXPECT_EQ(value, "rtsp://h/x/");
    EXPECT_FALSE(RTSPReply_HeaderValue(reply, "Content-Location", &value)) << "the body is not the header";
    EXPECT_FALSE(RTSPReply_HeaderValue("RTSP/1.0 200 OK\r\nSession: 1", "Session", &value)) << "unfinished line";
}

// CSeq and Session are read from whole header lines in any letter case; a Session line that
// ends in a bare LF is refused, as is an id with a control character.
TEST(RTSPReplyHeaders, CSeqAndSession) {
    struct Case {
        const char* reply;
        std::int32_t cseq;
        bool session;
        const char* id;
        const char* timeout;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\ncseq: 12\r\nsession: ab;timeout=30\r\n\r\n", 12, true, "ab", "30"},
        {"RTSP/1.0 200 OK\r\nCSeq: x1\r\nSession: 7\r\n\r\n", -1, true, "7", ""},
        {"RTSP/1.0 200 OK\r\nCSeq: 1234567890\r\n\r\n", -1, false, "", ""},
        {"RTSP/1.0 200 OK\r\nSession: 12\nX: 1\r\n\r\n", -1, false, "", ""},
        {"RTSP/1.0 200 OK\r\nSession: timeout=5\r\n\r\n", -1, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(RTSPReply_CSeq(c.reply), c.cseq);
        std::string id = "old";
        std::string timeout = "old";
        EXPECT_EQ(RTSPReply_Session(c.reply, &id, &timeout), c.session);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(timeout, c.timeout);
    }
}

// A malformed Content-Length is reported with the position of its value.
TEST(RTSPReplyMeasure, MalformedLengthSaysWhere) {
    const std::string reply = "RTSP/1.0 200 OK\r\nContent-Length: -3\r\n\r\n";
    const RTSPReplyExtent extent = RTSPReply_Measure(reply);
    ASSERT_EQ(extent.state, RTSPReplyState::Invalid);
    EXPECT_TRUE(extent.malformedLength);
    EXPECT_EQ(extent.errorOffset, reply.find("-3"));
}

}  // namespace
