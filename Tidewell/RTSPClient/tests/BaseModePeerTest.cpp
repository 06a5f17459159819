// The session base over a real socket against GStreamer's RTSP server: DESCRIBE without
// credentials, with Basic and with Digest (each answered 401, then 200), then a SETUP with the
// same credentials, whose Session and interleaved ids the base reads.
#include "BaseMode.h"

#include "DescribeDriver.h"
#include "Worker.h"
#include "testpeers/RtspServerSuite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace QNTR::Network::RTSP;
using rtsptest::DescribeDriver;

constexpr auto kTimeout = std::chrono::seconds(30);

struct Session {
    DescribeDriver::Result result;
    t_RTSPClientOption option;
};

// Runs one dialogue to its end and returns the outcome together with the option, into which the
// driver has written the codecs it read. The inner block destroys the driver while the Worker and
// the option it uses still exist.
Session describe(const testpeers::RtspServer& server, const std::string& mount, const std::string& password,
                 bool setupVideo) {
    QNTR::Worker worker(true);
    Session session;
    session.option.host = "127.0.0.1";
    session.option.rtspPort = server.port();
    session.option.requestPath = mount;
    session.option.userName = server.options().user;
    session.option.password = password;
    session.option.worker = &worker;
    {
        DescribeDriver driver(
            &session.option, [](std::uint64_t, std::uint64_t, std::uint64_t) {}, setupVideo);
        // An EXPECT, because the fatal ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_EQ(driver.connect(), 0);
        session.result = driver.wait(kTimeout);
    }
    // The Worker dies with this function, so the returned copy must not keep its address.
    session.option.worker = nullptr;
    return session;
}

// describeReplies tells the paths apart: 1 when the first request is accepted, 2 when a challenge
// came first. The first check is fatal, since the other fields mean nothing before the dialogue is
// done.
void expectStreamSetUp(const Session& s, int describeReplies, const char* scheme) {
    ASSERT_TRUE(s.result.done) << "no answer within the time-out";
    EXPECT_EQ(s.result.failure, "");
    EXPECT_EQ(s.result.describeResult, kDescribeSDPRead);
    EXPECT_EQ(s.result.status, 200);
    EXPECT_EQ(s.result.describeReplies, describeReplies);
    EXPECT_EQ(s.result.authScheme, scheme);
    EXPECT_NE(s.result.sdp.find("a=rtpmap:96 H264/90000"), std::string::npos);
    EXPECT_EQ(s.option.videoCodec, 8);
    EXPECT_EQ(s.result.setupStatus, 200) << "the SETUP (with the same credentials) was accepted";
    EXPECT_EQ(s.result.sessionFound, 1);
    EXPECT_EQ(s.result.idsFound, 1);
}

class PlainDescribe : public testpeers::RtspServerSuite {};

// Credentials are configured here too, but no challenge asks for them: the first reply is already
// the 200 and the scheme stays empty.
TEST_F(PlainDescribe, AnsweredAtOnce) { expectStreamSetUp(describe(server(), "/h264", "secret", true), 1, ""); }

class BasicDescribe : public testpeers::RtspServerSuite {
protected:
    // GoogleTest calls this once for the suite, so its tests share one server.
    static void SetUpTestSuite() { startServer({.auth = testpeers::RtspAuth::basic}); }
};

TEST_F(BasicDescribe, UnauthorizedThenOK) {
    expectStreamSetUp(describe(server(), "/h264", server().options().password, true), 2, "Basic");
}

// The first 401 carries the challenge and the second refuses the answer to it; a count of 2 shows
// that no third request followed. No SETUP is asked for, as there is no description to base it on.
TEST_F(BasicDescribe, WrongPasswordFailsAfterOneRetry) {
    const Session s = describe(server(), "/h264", "wrong", false);
    ASSERT_TRUE(s.result.done);
    EXPECT_EQ(s.result.describeResult, kDescribeAuthFailed);
    EXPECT_EQ(s.result.describeReplies, 2);
}

class DigestDescribe : public testpeers::RtspServerSuite {
protected:
    static void SetUpTestSuite() { startServer({.auth = testpeers::RtspAuth::digest}); }
};

TEST_F(DigestDescribe, UnauthorizedThenOK) {
    expectStreamSetUp(describe(server(), "/h264", server().options().password, true), 2, "Digest");
}

TEST_F(DigestDescribe, WrongPasswordFailsAfterOneRetry) {
    const Session s = describe(server(), "/h264", "wrong", false);
    ASSERT_TRUE(s.result.done);
    EXPECT_EQ(s.result.describeResult, kDescribeAuthFailed);
    EXPECT_EQ(s.result.describeReplies, 2);
}

class BothDescribe : public testpeers::RtspServerSuite {
protected:
    static void SetUpTestSuite() { startServer({.auth = testpeers::RtspAuth::both}); }
};

// The server accepts either scheme, so the result shows the client's own choice. Basic would send
// the password merely base64-encoded.
TEST_F(BothDescribe, DigestIsPreferredOverBasic) {
    expectStreamSetUp(describe(server(), "/h264", server().options().password, true), 2, "Digest");
}

}  // namespace
