/*
 * Drives the session base by hand, without a network. Requests go through DescribeDriver into
 * FakeSocket, which keeps the handlers until a test completes them; replies come back through
 * deliver() or are copied straight into the receive buffer by evaluate(). What follows is checked
 * in the driver's result, in the codecs written to the option and in the events collected by
 * Events. Resolve, connect, write completion and delivery must be completed in that order, because
 * each step stores the handler that the next one calls. Later tests poll a Worker by hand or let
 * real time pass to reach a time-out.
 */
#include "BaseMode.h"

#include "DescribeDriver.h"
#include "Worker.h"

#include <gtest/gtest.h>
#include <ntlm.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace QNTR::Network::RTSP;
using rtsptest::DescribeDriver;

// A socket that records every request and completes only when the test says so.
class FakeSocket : public QNTR::ISocket {
public:
    // Keeps the sender's pointer and not a copy, so that completing the write reads the memory the
    // sender had to keep alive until then.
    struct PendingWrite {
        const void* data;
        std::size_t length;
        QNTR::SocketIoHandler handler;
    };

    std::string resolvedHost;
    std::string resolvedService;
    QNTR::SocketResolveHandler resolveHandler;
    QNTR::SocketResultHandler connectHandler;
    QNTR::SocketEndpoint connectedTo;
    int connectTimeout = -1;
    // Returned by asyncConnectEndpoint at once; a test sets -1 for a connect that cannot even be
    // started.
    std::intptr_t connectResult = 0;
    std::deque<PendingWrite> writes;  // handed to the socket, not yet completed
    // Copies taken at hand-over. Completing a write does not remove them, so index 0 stays the
    // first request and index 1 the one after it.
    std::vector<std::string> submitted;
    void* readArea = nullptr;
    std::size_t readLength = 0;
    QNTR::SocketIoHandler readHandler;
    // True between asyncReadSome and the next deliver(); tests use it to see that no read starts
    // too early.
    bool readArmed = false;
    bool closed = false;

    // Returning 0 only says that the resolve was started. Its outcome is whatever the test later
    // passes to resolveHandler.
    std::intptr_t asyncResolve(const char* host, const char* service, QNTR::SocketResolveHandler handler) override {
        resolvedHost = host;
        resolvedService = service;
        resolveHandler = std::move(handler);
        return 0;
    }
    std::intptr_t asyncConnectEndpoint(const QNTR::SocketEndpoint& endpoint, QNTR::SocketResultHandler handler,
                                       int timeoutSeconds) override {
        connectedTo = endpoint;
        connectTimeout = timeoutSeconds;
        connectHandler = std::move(handler);
        return connectResult;
    }
    std::intptr_t asyncWrite(const void* data, std::size_t length, QNTR::SocketIoHandler handler, bool) override {
        writes.push_back({data, length, std::move(handler)});
        submitted.emplace_back(static_cast<const char*>(data), length);
        return 0;
    }
    std::intptr_t asyncReadSome(void* data, std::size_t length, QNTR::SocketIoHandler handler, int, bool) override {
        readArea = data;
        readLength = length;
        readHandler = std::move(handler);
        readArmed = true;
        return 0;
    }
    std::intptr_t close() override {
        closed = true;
        return 0;
    }
    int nativeHandle() override { return 42; }

    // Completes the oldest write with `bytes` of it written; returns its bytes as they are now.
    std::string completeWrite(std::intptr_t code = 0, std::size_t bytes = SIZE_MAX) {
        // Taken off the queue before its handler runs, since the handler may submit the next write
        // and so change the queue.
        PendingWrite w = writes.front();
        writes.pop_front();
        std::string content(static_cast<const char*>(w.data), w.length);
        // A failure reports 0 bytes. Otherwise the count is capped at the length: the default
        // SIZE_MAX means all of it, while 5 for a 13-byte write leaves 8 to send.
        w.handler(code, code == 0 ? std::min(bytes, w.length) : 0);
        return content;
    }
    void completeAllWrites() {
        while (!writes.empty()) {
            completeWrite();
        }
    }
    void deliver(std::string_view bytes) {
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(readArmed);
        ASSERT_LE(bytes.size(), readLength);
        // Cleared before the handler runs, because the handler may arm the next read and that must
        // not be undone.
        readArmed = false;
        std::memcpy(readArea, bytes.data(), bytes.size());
        // Called through a copy: a handler that starts another read replaces readHandler, which
        // would destroy the function object while it is running.
        auto handler = readHandler;
        handler(0, bytes.size());
    }
};

// Records the raised events in order, for counting and for looking at the last one.
struct Events {
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> raised;
    std::map<std::int32_t, std::string> payloadNames;
    RTSPEventFunction function() {
        // Captures this, so the Events object must stay in place and outlive the driver that holds
        // the function.
        return [this](std::uint64_t code, std::uint64_t value, std::uint64_t extra) {
            raised.emplace_back(code, value, extra);
            if (code == eRTSPEventPayloadMap) {
                // The value is the address of the payload map. The names are copied out during the
                // call, so the checks do not depend on how long the map lives.
                for (const auto& [type, entry] : *reinterpret_cast<const SDPPayloadMap*>(value)) {
                    payloadNames[type] = entry.name;
                }
            }
        };
    }
    int count(std::uint64_t code) const {
        int n = 0;
        for (const auto& e : raised) {
            n += std::get<0>(e) == code ? 1 : 0;
        }
        return n;
    }
};

// Computes the expected digest responses with OpenSSL, apart from the code under test.
std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        // Two digits with a leading zero, as Digest needs: 0x0a gives "0a". The buffer's third
        // byte is for the terminator.
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string quotedParameter(const std::string& request, const std::string& name) {
    const std::string key = name + "=\"";
    const std::size_t at = request.find(key);
    if (at == std::string::npos) {
        return {};
    }
    return request.substr(at + key.size(), request.find('"', at + key.size()) - at - key.size());
}

std::vector<std::uint8_t> decode64(const std::string& text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    const int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    std::size_t size = n < 0 ? 0 : static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts padding as decoded bytes, so one is taken off for each trailing '='.
    // "YWI=" decodes to 3 bytes, of which 2 are real.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
        --size;
    }
    out.resize(size);
    return out;
}

std::string encode64(const std::vector<std::uint8_t>& bytes) {
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // appends. For 56 bytes that is 4 * 19 + 1 = 77, and the resize below leaves 76.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The head must end with a line break. The length is counted from the body, so changing the SDP
// text cannot make the two disagree.
std::string withBody(const std::string& head, const std::string& body) {
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The two streams differ on purpose: payload type 96 is named by its rtpmap line, while type 0 has
// none and must be named from the static RTP types. The open range "now-" makes the stream a live
// one.
const std::string kSDP =
    "v=0\r\no=- 1 1 IN IP4 10.0.0.5\r\ns=x\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\na=range:now-\r\n"
    "m=audio 0 RTP/AVP 0\r\na=control:trackID=2\r\n";
// Built from kSDP at start-up. Objects of one file are initialised in the order of their
// definition, so kSDP must stay above this line.
const std::string k200 =
    withBody("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Base: rtsp://10.0.0.5:554/live.sdp/\r\n", kSDP);

class BaseModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        option.host = "10.0.0.5";
        option.rtspPort = 554;
        option.requestPath = "/live.sdp";
        option.userName = "admin";
        option.password = "secret";
        // The driver gets the address of the option, so a test can change a setting afterwards and
        // can read the codecs written back to it.
        driver = std::make_unique<DescribeDriver>(&option, events.function());
        socket = new FakeSocket;
        driver->socket_ = socket;
    }

    // Connects the driver through the fake socket and completes the DESCRIBE write.
    void connectAndDescribe() {
        // Leaves the driver with its DESCRIBE sent and a read armed, the state that deliver()
        // needs. Tests that change the user name or adFlag do so before this call.
        ASSERT_EQ(driver->connect(), 0);
        socket->resolveHandler(0, {QNTR::SocketEndpoint{boost::asio::ip::make_address("10.0.0.5"), 554}});
        socket->connectHandler(0);
        ASSERT_EQ(socket->writes.size(), 1u);
        EXPECT_FALSE(socket->readArmed) << "the reply is read only after the request was written";
        socket->completeWrite();
        ASSERT_TRUE(socket->readArmed);
    }

    // Puts a reply into the receive buffer and evaluates it.
    int evaluate(const std::string& reply, int* status = nullptr) {
        std::memcpy(driver->receiveArea(), reply.data(), reply.size());
        int ignored = 0;
        return driver->handleDescribeReply(
            reply.size(), [](std::intptr_t, std::size_t) {}, status ? status : &ignored);
    }

    // The option and the events are declared before the driver, so they are destroyed after it;
    // the driver refers to both.
    t_RTSPClientOption option;
    Events events;
    std::unique_ptr<DescribeDriver> driver;
    FakeSocket* socket = nullptr;  // owned by the driver
};

TEST_F(BaseModeTest, ConnectResolvesHostOrProxy) {
    ASSERT_EQ(driver->connect(), 0);
    EXPECT_EQ(socket->resolvedHost, "10.0.0.5");
    EXPECT_EQ(socket->resolvedService, "554");
    // Two addresses are offered and the first is the one connected to.
    socket->resolveHandler(0, {QNTR::SocketEndpoint{boost::asio::ip::make_address("10.0.0.5"), 554},
                               QNTR::SocketEndpoint{boost::asio::ip::make_address("10.0.0.6"), 554}});
    EXPECT_EQ(socket->connectedTo.address.to_string(), "10.0.0.5");
    EXPECT_EQ(socket->connectTimeout, kRTSPConnectTimeoutSeconds);

    // Changed on the same driver: the next connect() reads the option again and goes to the proxy
    // instead of the host.
    option.rtspProxyEnabled = 1;
    option.rtspProxyHost = "proxy.example";
    option.rtspProxyPort = 8554;
    ASSERT_EQ(driver->connect(), 0);
    EXPECT_EQ(socket->resolvedHost, "proxy.example");
    EXPECT_EQ(socket->resolvedService, "8554");
}

TEST_F(BaseModeTest, ConnectFailures) {
    ASSERT_EQ(driver->connect(), 0);
    // A failed resolve and a connect that cannot be started raise the same event and differ in its
    // value, 38 here and 39 below.
    socket->resolveHandler(-1, {});
    EXPECT_EQ(events.raised.back(),
              std::make_tuple(std::uint64_t{eRTSPEventConnectFailed}, std::uint64_t{38}, std::uint64_t{0}));
    // The connect is refused at the call itself, so the event comes while resolveHandler is still
    // running and connectHandler is not needed.
    socket->connectResult = -1;
    ASSERT_EQ(driver->connect(), 0);
    socket->resolveHandler(0, {QNTR::SocketEndpoint{}});
    EXPECT_EQ(events.raised.back(),
              std::make_tuple(std::uint64_t{eRTSPEventConnectFailed}, std::uint64_t{39}, std::uint64_t{0}));
    EXPECT_EQ(driver->stopCode(), 39);

    // No socket can be made without a Worker.
    DescribeDriver bare(&option, {});
    EXPECT_EQ(bare.connectSocket([](std::intptr_t) {}), -1);
}

TEST_F(BaseModeTest, WritesAreQueuedOwnedAndFinished) {
    std::string first = "FIRST-REQUEST";
    driver->write(first);
    driver->write("SECOND");
    // Overwritten in place at the same length, so a queue that merely pointed at this string would
    // send x's.
    first.assign(first.size(), 'x');  // the queue holds its own copy
    ASSERT_EQ(socket->writes.size(), 1u) << "one write on the socket at a time";
    // A short write: the rest goes out before the next request.
    EXPECT_EQ(socket->completeWrite(0, 5), "FIRST-REQUEST");
    ASSERT_EQ(socket->writes.size(), 1u);
    // Of the 13 bytes 5 were taken, so the remaining 8 are submitted as a write of their own
    // before "SECOND" gets its turn.
    EXPECT_EQ(socket->completeWrite(), "-REQUEST");
    ASSERT_EQ(socket->writes.size(), 1u);
    EXPECT_EQ(socket->completeWrite(), "SECOND");
    EXPECT_TRUE(socket->writes.empty());
    EXPECT_TRUE(events.raised.empty());
}

TEST_F(BaseModeTest, FailedWriteStopsOnceAndDropsLaterWrites) {
    driver->write("A");
    driver->write("B");
    // "A" fails while "B" is still waiting. The empty socket queue checked below shows that
    // neither "B" nor the later "C" is handed over.
    socket->completeWrite(-1);
    ASSERT_EQ(events.count(eRTSPEventStopped), 1);
    EXPECT_EQ(events.raised.back(),
              std::make_tuple(std::uint64_t{eRTSPEventStopped}, std::uint64_t{48}, std::uint64_t{0}));
    EXPECT_EQ(driver->stopCode(), kRTSPStopWriteFailed);
    driver->write("C");
    EXPECT_TRUE(socket->writes.empty());
    EXPECT_EQ(events.count(eRTSPEventStopped), 1);
}

TEST_F(BaseModeTest, RefusedRequestIsAFailedWrite) {
    // The line break would turn the rest of the path into a header line of its own. The request is
    // refused before it reaches the socket, and the session stops as after a failed write.
    option.requestPath = "/live.sdp\r\nX: 1";
    ASSERT_EQ(driver->connect(), 0);
    socket->resolveHandler(0, {QNTR::SocketEndpoint{}});
    socket->connectHandler(0);
    EXPECT_TRUE(socket->writes.empty());
    EXPECT_EQ(events.count(eRTSPEventStopped), 1);
}

TEST_F(BaseModeTest, DescribeReplyInPieces) {
    connectAndDescribe();
    EXPECT_NE(socket->submitted[0].find("DESCRIBE rtsp://10.0.0.5:554/live.sdp RTSP/1.0\r\nCSeq: 1\r\n"),
              std::string::npos);
    // The first cut falls inside the name of the CSeq header, the second 10 bytes before the end
    // of the body. After the second piece the headers are complete, but Content-Length still asks
    // for more, so no result may be reported yet.
    const std::size_t a = 20;
    const std::size_t b = k200.size() - 10;
    socket->deliver(std::string_view(k200).substr(0, a));
    socket->deliver(std::string_view(k200).substr(a, b - a));
    EXPECT_FALSE(driver->result().done);
    socket->deliver(std::string_view(k200).substr(b));
    const auto result = driver->result();
    ASSERT_TRUE(result.done);
    EXPECT_EQ(result.describeResult, kDescribeSDPRead);
    // The stored text is the whole reply, status line and headers included.
    EXPECT_EQ(result.sdp, k200);
    EXPECT_EQ(driver->videoControl(), "trackID=1");
    EXPECT_EQ(driver->audioControl(), "trackID=2");
    // The path of the Content-Base header, not the requested path, which has no final slash.
    EXPECT_EQ(driver->aggregateURL(), "/live.sdp/");
    EXPECT_EQ(option.videoCodec, 8);
    EXPECT_EQ(option.audioCodec, 256);
    EXPECT_EQ(option.metadataCodec, 0);
    EXPECT_EQ(events.count(eRTSPEventPayloadMap), 1);
    EXPECT_EQ(events.payloadNames, (std::map<std::int32_t, std::string>{{0, "PCMU"}, {96, "H264"}}));
    EXPECT_EQ(events.count(eRTSPEventG726Description), 0);
    EXPECT_TRUE(driver->live());
    // Taken from the SDP's "a=range:now-", since the option sets no range of its own.
    EXPECT_STREQ(driver->customPlay().range, "npt=now-");
}

TEST_F(BaseModeTest, ReplyBytesAfterTheBodyAreNotSDP) {
    connectAndDescribe();
    // The extra line lies beyond Content-Length. It would add a second video stream if it were
    // read as part of the description.
    socket->deliver(k200 + "m=video 0 RTP/AVP 97\r\n");
    EXPECT_EQ(driver->result().sdp, k200);
}

TEST_F(BaseModeTest, OverlongDescribeReplyFails) {
    connectAndDescribe();
    const std::string head = "RTSP/1.0 200 OK\r\nX: ";
    // The head is counted in the 40000 bytes. No blank line ends the headers, so the driver has to
    // go on reading.
    socket->deliver(head + std::string(40000 - head.size(), 'y'));
    ASSERT_FALSE(driver->result().done);
    // Fills the buffer to its last byte, still without an end of the headers; with no room for
    // another read the dialogue has to end.
    socket->deliver(std::string(kRTSPReceiveBufferSize - 40000, 'y'));
    const auto result = driver->result();
    ASSERT_TRUE(result.done);
    EXPECT_EQ(result.describeResult, -2);
}

TEST_F(BaseModeTest, ExactBufferLengthIsAFailure) {
    EXPECT_EQ(evaluate(k200), kDescribeSDPRead);
    // The buffer still holds the good reply from the line above, so it is the length alone that
    // makes this fail.
    EXPECT_EQ(driver->handleDescribeReply(kRTSPReceiveBufferSize, {}, nullptr), kDescribeFailed);
    EXPECT_EQ(driver->readStatus(
                  std::string_view(reinterpret_cast<const char*>(driver->receiveArea()), kRTSPReceiveBufferSize)),
              0);
}

TEST_F(BaseModeTest, DescribeStatuses) {
    struct Case {
        const char* reply;
        int result;
        int status;
    } cases[] = {
        {"RTSP/1.0 503 Service Unavailable\r\nCSeq: 1\r\n\r\n", kDescribeUnavailable, 503},
        {"RTSP/1.0 453 Not Enough Bandwidth\r\nCSeq: 1\r\n\r\n", kDescribeUnavailable, 453},
        {"RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n", kDescribeFailed, 404},
        {"garbage\r\n\r\n", kDescribeFailed, 0},
        {"RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n\r\n", kDescribeFailed, 401},  // no challenge to answer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // Starts at -1 so that the 0 expected for an unreadable status line must really have been
        // written.
        int status = -1;
        EXPECT_EQ(evaluate(c.reply, &status), c.result);
        EXPECT_EQ(status, c.status);
    }
}

TEST_F(BaseModeTest, KeepAliveQuirk) {
    EXPECT_EQ(evaluate(k200), kDescribeSDPRead);
    EXPECT_FALSE(driver->keepAliveQuirk());
    // Without the quirk no keep-alive is due, although none has been sent so far.
    EXPECT_FALSE(driver->keepAliveDue(50000));
    // The same description again; only the Server header is new, so that header must be what
    // switches the quirk on.
    EXPECT_EQ(evaluate(withBody("RTSP/1.0 200 OK\r\nServer: DCS-2130 RTSP\r\n", kSDP)), kDescribeSDPRead);
    EXPECT_TRUE(driver->keepAliveQuirk());
    // At the first packet, then at most every 10000 ms.
    EXPECT_TRUE(driver->keepAliveDue(50000));
    // Exactly 10000 ms after the last one is not yet enough; at 60001 the gap is 10001 and the
    // keep-alive is due.
    EXPECT_FALSE(driver->keepAliveDue(60000));
    EXPECT_TRUE(driver->keepAliveDue(60001));
    // The sum wraps to 59999, two below the last time of 60001. In unsigned 32-bit arithmetic the
    // elapsed time is then 4294967294 ms, far more than 10000.
    EXPECT_TRUE(driver->keepAliveDue(60000 + 0xFFFFFFFFu)) << "wraps with the 32-bit clock";

    // A copy, so the fixture's option stays as it is. The reply is the plain one without a Server
    // header, which leaves the port as the only cause of the quirk.
    t_RTSPClientOption other = option;
    other.httpPort = 5550;
    DescribeDriver onPort(&other, {});
    const std::string reply = k200;
    std::memcpy(onPort.receiveArea(), reply.data(), reply.size());
    EXPECT_EQ(onPort.handleDescribeReply(reply.size(), {}, nullptr), kDescribeSDPRead);
    EXPECT_TRUE(onPort.keepAliveQuirk());
}

TEST_F(BaseModeTest, PresetRangeIsKept) {
    std::snprintf(option.customPlay.range, sizeof option.customPlay.range, "%s", "npt=10-");
    // A driver of its own, because the fixture's was constructed before the range was set.
    DescribeDriver withRange(&option, {});
    std::memcpy(withRange.receiveArea(), k200.data(), k200.size());
    EXPECT_EQ(withRange.handleDescribeReply(k200.size(), {}, nullptr), kDescribeSDPRead);
    // The SDP's range still marks the stream as live; it just does not replace the range that was
    // asked for.
    EXPECT_TRUE(withRange.live());
    EXPECT_STREQ(withRange.customPlay().range, "npt=10-");
}

TEST_F(BaseModeTest, DigestRetryThenSuccess) {
    connectAndDescribe();
    socket->deliver(
        "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n"
        "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc123\", qop=\"auth\"\r\n\r\n");
    EXPECT_EQ(driver->result().describeResult, kDescribeRetrySent);
    ASSERT_EQ(socket->submitted.size(), 2u);
    const std::string retry = socket->submitted[1];
    EXPECT_NE(retry.find("CSeq: 2\r\n"), std::string::npos);
    const std::string uri = quotedParameter(retry, "uri");
    EXPECT_EQ(uri, "rtsp://10.0.0.5:554/live.sdp");
    // The client makes up this value itself, so the expected response can only be computed with
    // the one found in the request.
    const std::string cnonce = quotedParameter(retry, "cnonce");
    // Digest with qop: MD5 of the hashed user:realm:password, the nonce, the use count, the
    // client's nonce, the qop and the hashed method:uri. The count is 00000001 because the nonce
    // is used for the first time.
    const std::string expected =
        md5Hex(md5Hex("admin:cam:secret") + ":abc123:00000001:" + cnonce + ":auth:" + md5Hex("DESCRIBE:" + uri));
    EXPECT_EQ(quotedParameter(retry, "response"), expected);
    // Reading starts again only when the retry has been written; without this step deliver() would
    // find no read armed.
    socket->completeWrite();
    socket->deliver(k200);
    EXPECT_EQ(driver->result().describeResult, kDescribeSDPRead);
    EXPECT_EQ(driver->result().describeReplies, 2);
}

TEST_F(BaseModeTest, DigestRetryReturnsTheOpaque) {
    connectAndDescribe();
    // The opaque value comes first in this challenge, so the parameters must be found by name and
    // not by position.
    socket->deliver(
        "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n"
        "WWW-Authenticate: Digest opaque=\"0p4que\", realm=\"cam\", nonce=\"abc123\"\r\n\r\n");
    EXPECT_EQ(driver->result().describeResult, kDescribeRetrySent);
    ASSERT_EQ(socket->submitted.size(), 2u);
    const std::string retry = socket->submitted[1];
    // With no qop offered the older form applies: only the two hashes and the nonce between them,
    // without a use count or client nonce.
    const std::string expected =
        md5Hex(md5Hex("admin:cam:secret") + ":abc123:" + md5Hex("DESCRIBE:rtsp://10.0.0.5:554/live.sdp"));
    // The two line breaks in the searched text pin the opaque value, returned unchanged, to the
    // very end of the request.
    EXPECT_NE(retry.find("response=\"" + expected + "\", opaque=\"0p4que\"\r\n\r\n"), std::string::npos) << retry;
}

TEST_F(BaseModeTest, SecondUnauthorizedFails) {
    connectAndDescribe();
    const std::string challenge = "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";
    socket->deliver(challenge);
    EXPECT_EQ(driver->result().describeResult, kDescribeRetrySent);
    EXPECT_NE(socket->submitted.back().find("Authorization: Basic YWRtaW46c2VjcmV0\r\n"), std::string::npos);
    socket->completeWrite();
    // The same challenge once more, now in reply to a request that carried credentials, so it
    // means they were refused.
    socket->deliver(challenge);
    const auto result = driver->result();
    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.describeResult, kDescribeAuthFailed);
    EXPECT_EQ(socket->submitted.size(), 2u) << "one retry only";
}

// An NTLM type-2 message with a fixed challenge and the target name "CORP".
std::string type2Token() {
    std::vector<std::uint8_t> m(56, 0);
    // Copies 8 bytes: the seven letters and the NUL that belongs to the signature.
    std::memcpy(m.data(), "NTLMSSP", 8);
    m[8] = 2;
    // The target name is described by its length, 8, given twice, and its offset, 48. Together
    // they end at 56, the size of the whole message.
    m[12] = 8;
    m[14] = 8;
    m[16] = 48;
    // These two bytes are flags; the lowest bit announces Unicode strings, so the name must be
    // stored with two bytes a letter.
    m[20] = 0x01;
    m[21] = 0x82;
    for (int i = 0; i < 8; ++i) {
        // The challenge fills bytes 24 to 31 with 0x11, 0x22 and so on up to 0x88.
        m[24 + i] = static_cast<std::uint8_t>(0x11 * (i + 1));
    }
    const char* name = "CORP";
    for (int i = 0; i < 4; ++i) {
        // Only the low byte of each UTF-16 letter is set; the high byte stays 0 from the
        // construction of the vector.
        m[48 + 2 * i] = static_cast<std::uint8_t>(name[i]);
    }
    return encode64(m);
}

// Returns the message type of the NTLM token sent under the given scheme, or 0 when there is no
// such header or the content is not an NTLM message.
std::uint32_t ntlmType(const std::string& request, const std::string& scheme) {
    const std::string key = "Authorization: " + scheme + " ";
    const std::size_t at = request.find(key);
    if (at == std::string::npos) {
        return 0;
    }
    const std::size_t start = at + key.size();
    const auto bytes = decode64(request.substr(start, request.find("\r\n", start) - start));
    // Twelve bytes are the 8 of the signature and the 4 of the type. The type is little-endian, so
    // its first byte is enough for the small values compared here.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "NTLMSSP", 8) != 0) {
        return 0;
    }
    return bytes[8];
}

TEST_F(BaseModeTest, NTLMHandshakeIsCounted) {
    option.adFlag = 1;
    option.userName = "CORP\\alice";
    connectAndDescribe();
    // A bare NTLM offer without a token, which the client answers with its opening message, type
    // 1.
    socket->deliver("RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\n\r\n");
    EXPECT_EQ(driver->result().describeResult, kDescribeRetrySent);
    EXPECT_EQ(ntlmType(socket->submitted.back(), "NTLM"), 1u);
    const std::string withToken = "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: NTLM " + type2Token() + "\r\n\r\n";
    // Two challenges with a token are each answered by a type-3 message; a third ends the
    // dialogue. That makes four submissions: the plain DESCRIBE, one type 1 and two type 3.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        socket->completeWrite();
        socket->deliver(withToken);
        EXPECT_EQ(driver->result().describeResult, kDescribeRetrySent);
        EXPECT_EQ(ntlmType(socket->submitted.back(), "NTLM"), 3u);
    }
    socket->completeWrite();
    socket->deliver(withToken);
    EXPECT_EQ(driver->result().describeResult, kDescribeAuthFailed);
    EXPECT_EQ(socket->submitted.size(), 4u);
}

TEST_F(BaseModeTest, NegotiateAndUnsupportedADSchemes) {
    option.adFlag = 1;
    option.userName = "alice@corp";
    connectAndDescribe();
    // Both schemes are offered and the answer goes out under Negotiate, yet its token is still an
    // NTLM message of type 1.
    socket->deliver("RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\nWWW-Authenticate: NTLM\r\n\r\n");
    EXPECT_EQ(ntlmType(socket->submitted.back(), "Negotiate"), 1u);

    // The copy keeps adFlag set. A Basic challenge then goes unanswered, although a user name and
    // password are there.
    t_RTSPClientOption basicOnly = option;
    DescribeDriver ad(&basicOnly, {});
    const std::string reply = "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n";
    std::memcpy(ad.receiveArea(), reply.data(), reply.size());
    EXPECT_EQ(ad.handleDescribeReply(reply.size(), {}, nullptr), kDescribeAuthFailed);
}

TEST_F(BaseModeTest, SessionHeader) {
    // Only the exact text ";timeout=" is split off and blanks around the values are trimmed. Any
    // other parameter, even "; timeout = 30" with spaces, stays part of the id. A bare line feed
    // inside the value makes the header invalid.
    struct Case {
        const char* reply;
        int result;
        const char* id;
        const char* timeout;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\nSession: 12345678;timeout=60\r\n\r\n", 1, "12345678", "60"},
        {"RTSP/1.0 200 OK\r\nSession: 12345678\r\n\r\n", 1, "12345678", ""},
        {"RTSP/1.0 200 OK\r\nSession: 1234;foo=bar\r\n\r\n", 1, "1234;foo=bar", ""},
        {"RTSP/1.0 200 OK\r\nSession:  abc ;timeout=30 \r\n\r\n", 1, "abc", "30"},
        {"RTSP/1.0 200 OK\r\nSession: abc; timeout = 30\r\n\r\n", 1, "abc; timeout = 30", ""},
        {"RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n", 0, "", ""},
        {"RTSP/1.0 200 OK\r\nSession: 12\nX-Injected: 1\r\n\r\n", 0, "", ""},
    };
    // One driver runs through all the cases, so the order matters: the second shows that the
    // earlier time-out of 60 is cleared, and the reply without the header shows the same for the
    // id.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(driver->readSession(c.reply), c.result);
        EXPECT_EQ(driver->sessionId(), c.id);
        EXPECT_EQ(driver->sessionTimeout(), c.timeout);
    }
    std::string full = "RTSP/1.0 200 OK\r\nSession: 1\r\n\r\n";
    // The valid reply from above padded with blanks: it is refused only because its length equals
    // the buffer size.
    full.resize(kRTSPReceiveBufferSize, ' ');
    EXPECT_EQ(driver->readSession(full), 0);
}

TEST_F(BaseModeTest, ChannelIds) {
    EXPECT_EQ(driver->readVideoIds("Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"), 1);
    EXPECT_EQ(driver->readAudioIds("Transport: RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=1\r\n"), 1);
    // The ids are cut to a byte: 260 - 256 = 4 and 261 - 256 = 5.
    EXPECT_EQ(driver->readMetadataIds("Transport: RTP/AVP/TCP;interleaved=260-261\r\n"), 1);
    EXPECT_EQ(driver->channelIds(), (std::array<std::uint8_t, 6>{0, 1, 2, 3, 4, 5})) << "8 bits each";
    // A single id is not accepted, since a pair is needed. Had the 4 been stored before the
    // failure, the check below would find it in place of 0.
    EXPECT_EQ(driver->readVideoIds("Transport: RTP/AVP/TCP;interleaved=4\r\n"), 0);
    EXPECT_EQ(driver->channelIds()[0], 0) << "the ids keep their values";
}

TEST_F(BaseModeTest, SenderReportPacketAndCounters) {
    t_RTCPStreamStats stats;
    RtcpParser::initStats(stats);
    // Three different numbers, so that values passed on in the wrong order would show.
    stats.lastSR.ntpSeconds = 11;
    stats.lastSR.ntpFraction = 22;
    stats.lastSR.rtpTimestamp = 33;
    std::uint32_t medium = 0;
    std::uint64_t values[3] = {};
    // Both arguments carry addresses: one of a 32-bit medium number, the other of three 64-bit
    // values. They are copied inside the call, as only then is the pointed-to data known to exist.
    RTSPEventFunction capture = [&](std::uint64_t code, std::uint64_t value, std::uint64_t extra) {
        if (code == eRTSPEventSenderReport) {
            medium = *reinterpret_cast<const std::uint32_t*>(value);
            std::memcpy(values, reinterpret_cast<const std::uint64_t*>(extra), sizeof values);
        }
    };
    DescribeDriver mode(&option, capture);
    mode.raiseSenderReport(stats, kRTSPMediumAudio);
    EXPECT_EQ(medium, 2u);
    EXPECT_EQ(values[0], 11u);
    EXPECT_EQ(values[1], 22u);
    EXPECT_EQ(values[2], 33u);

    // Preset to -1, so the zeros must have been written by the calls and are not left over from
    // here.
    std::int32_t a = -1, b = -1;
    EXPECT_EQ(mode.getTrafficCounters(&a, &b), 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    float rate = -1;
    EXPECT_EQ(mode.getBitrate(&rate), 0);
    EXPECT_EQ(rate, 0.0f);
}

TEST(BaseModeGuard, HandlersDoNotRunAfterDestruction) {
    // Created so that handlers run only when this test calls poll(), which makes the order of the
    // steps certain.
    QNTR::Worker worker(false);
    worker.poll();  // this thread runs the Worker
    t_RTSPClientOption option;
    option.worker = &worker;
    auto mode = std::make_unique<DescribeDriver>(&option, RTSPEventFunction{});
    int posted = 0;
    int nested = 0;
    mode->postGuarded([&] {
        ++posted;
        // Dispatched from inside the mode's own handler: runs at once.
        mode->dispatchGuarded([&] { ++nested; });
        EXPECT_EQ(nested, 1);
    });
    EXPECT_EQ(posted, 0) << "posting never runs inline";
    worker.poll();
    EXPECT_EQ(posted, 1);
    mode->dispatchGuarded([&] { ++posted; });
    EXPECT_EQ(posted, 2) << "on the Worker thread dispatch runs at once";
    mode->postGuarded([&] { ++posted; });
    // The third handler is still queued when the mode is destroyed. The next poll reaches it, and
    // the count must stay at 2.
    mode.reset();
    worker.poll();
    EXPECT_EQ(posted, 2) << "a handler queued before destruction does nothing";
}

// --- the write queue's bound and a peer that takes none of our bytes ---

// A session of the TCP mode's table driven by hand: its writes go to the fake socket.
class ScheduleDriver : public BaseMode {
public:
    // Built directly on BaseMode with the TCP table, so that a test can call onTick itself instead
    // of waiting for a timer.
    ScheduleDriver(t_RTSPClientOption* option, RTSPEventFunction events)
        : BaseMode(option, std::move(events), ModeTable_For(ModeKind::TCP)) {}
    // Releases the socket that the test put into socket_; the test keeps only a plain pointer for
    // looking at it.
    ~ScheduleDriver() override { closeAndDestroySocket(); }
    using BaseMode::onTick;
    using BaseMode::socket_;
    using BaseMode::writeIfRoom;
};

// A peer that reads nothing while a flood of reports is composed: the queue stays under its
// bound (reports are dropped past it; a request the dialogue needs is still queued), and once no
// byte has been taken for the session time-out the session ends, with one stop.
TEST(BaseModeWrites, QueueIsBoundedAndAStalledPeerEndsTheSessionOnce) {
    t_RTSPClientOption option;
    option.host = "10.0.0.5";
    option.requestPath = "/live.sdp";
    Events events;
    ScheduleDriver mode(&option, events.function());
    auto* socket = new FakeSocket;
    mode.socket_ = socket;
    // The reply is read only for its time-out: one second keeps the wait below short.
    ASSERT_EQ(mode.readSession("RTSP/1.0 200 OK\r\nSession: 7;timeout=1\r\n\r\n"), 1);

    const std::string report(52, 'r');
    int queued = 0;
    for (int i = 0; i < 10000; ++i) {
        // No write is completed in this loop, so nothing leaves the queue and it can only grow or
        // refuse.
        queued += mode.writeIfRoom(report) ? 1 : 0;
        // The allowance of one report covers the one that crosses the limit: with the queue just
        // under it, another 52 bytes may still be added.
        ASSERT_LE(mode.queuedBytes(), kRTSPWriteQueueLimit + report.size());
    }
    EXPECT_LT(queued, 10000) << "past the bound reports are dropped";
    // Each refusal must be counted once, so accepted and dropped reports add up to the 10000
    // offered.
    EXPECT_EQ(mode.writesDropped(), static_cast<std::uint64_t>(10000 - queued));
    const std::size_t full = mode.queuedBytes();
    mode.write("SET_PARAMETER rtsp://10.0.0.5/live.sdp RTSP/1.0\r\n\r\n");
    EXPECT_GT(mode.queuedBytes(), full) << "a request of the dialogue is queued past the bound";

    mode.onTick();
    EXPECT_EQ(events.count(eRTSPEventStopped), 0) << "the time-out has not run out yet";
    // 1100 ms is just over the one-second time-out, and the peer has taken no byte in all that
    // time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    mode.onTick();
    // A second tick after the end must not raise another stop event.
    mode.onTick();
    ASSERT_EQ(events.count(eRTSPEventStopped), 1);
    EXPECT_EQ(events.raised.back(),
              std::make_tuple(std::uint64_t{eRTSPEventStopped}, std::uint64_t{kRTSPStopWriteFailed}, std::uint64_t{0}));
    EXPECT_TRUE(socket->closed);
}

// Progress, however slow, is not a stall: a peer that takes a few bytes a second keeps the
// session.
TEST(BaseModeWrites, SlowProgressIsNoStall) {
    t_RTSPClientOption option;
    Events events;
    ScheduleDriver mode(&option, events.function());
    auto* socket = new FakeSocket;
    mode.socket_ = socket;
    ASSERT_EQ(mode.readSession("RTSP/1.0 200 OK\r\nSession: 7;timeout=1\r\n\r\n"), 1);
    mode.write(std::string(1000, 'x'));
    // Four rounds of 400 ms make 1600 ms, well past the one-second time-out, but the peer takes 10
    // bytes in each round, so no single pause reaches it.
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        socket->completeWrite(0, 10);  // a short write: the rest goes on the socket again
        mode.onTick();
    }
    EXPECT_EQ(events.count(eRTSPEventStopped), 0);
    // Only 40 of the 1000 bytes have gone. Data was waiting all along, so the session did not
    // survive merely because its queue was empty.
    EXPECT_GT(mode.queuedBytes(), 0u);
}

}  // namespace
