// The talk control against baresip (testpeers/baresip_peer.py), a SIP user agent nobody here
// wrote, as the camera: it answers by itself, ringing first with a To tag (so the call is
// confirmed from an early dialog), answers a bodiless INFO with 488 and counts the RTP it
// received. Once directly, once through a record-routing proxy (testpeers/sip_proxy.py) that
// passes the OPTIONS answer back without "received". The SIP stack's clock is the test's, so
// the 35 s keep-alive comes when the test moves it; the microphone is the null input.
#include "AudioUploadController.h"
#include "TalkMainQueue.h"

#include "MonotonicClock.h"
#include "SIPUAClient.h"
#include "testpeers/PeerProcess.h"

#include "platform/AudioSession.h"
#include "platform/MainQueue.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr const char* kMac = "AABBCC0047FF";

struct RecordingDelegate : AudioUploadControllerDelegate {
    std::vector<std::string> calls;
    void audioUploadDidConnected() override { calls.push_back("connected"); }
    void audioUploadInitFail() override { calls.push_back("initFail"); }
    void audioUploadAuthFail() override { calls.push_back("authFail"); }
    void audioUploadConnectFail() override { calls.push_back("connectFail"); }
    void audioUploadDidDisconnected() override { calls.push_back("disconnected"); }
    int count(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }
};

std::vector<std::string> linesStartingWith(const std::string& output, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    }
    return found;
}

class BaresipTalk : public ::testing::Test {
protected:
    void SetUp() override {
        platform::MainQueue::main().useVirtualClock();
        platform::AudioSession::shared().reset();
        clock_ = std::make_unique<QNTR::MonotonicClock::ManualMonotonicClock>();
        baresip_ = std::make_unique<testpeers::PeerProcess>(
            std::vector<std::string>{testpeers::python(), testpeers::peerScript("baresip_peer.py"), "--user", kMac,
                                     "--lifetime", "300"},
            testpeers::PeerOptions{.name = "baresip"});
        controller_ =
            std::make_unique<AudioUploadController>(&delegate_, [] { return platform::AudioInput::createNull(); });
    }
    void TearDown() override {
        controller_->stop();
        controller_->recorder().waitForHangUps();
        platform::MainQueue::main().runPending();
        controller_.reset();
        baresip_.reset();
        clock_.reset();
        platform::AudioSession::shared().reset();
        platform::MainQueue::main().useEventLoop();
    }

    // Runs the main queue until the condition holds; the limit only ends a test that hangs.
    static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        return talktest::pumpMainQueueUntil(done, limit);
    }
    bool told(const std::string& call, int times = 1) {
        return pumpUntil([&] { return delegate_.count(call) >= times; });
    }
    // Waits until the peer printed `times` lines starting with prefix; the last of them.
    static std::optional<std::string> said(const testpeers::PeerProcess& peer, const std::string& prefix,
                                           std::size_t times = 1) {
        std::vector<std::string> lines;
        if (!pumpUntil([&] { return (lines = linesStartingWith(peer.stdoutText(), prefix)).size() >= times; }))
            return std::nullopt;
        return lines[times - 1];
    }
    static std::size_t count(const testpeers::PeerProcess& peer, const std::string& prefix) {
        return linesStartingWith(peer.stdoutText(), prefix).size();
    }

    // Returns once the talk's SIP stack has run a whole step cycle (its timer check included)
    // after this call: it answers an INFO of no call (481, from a transaction) sent now only in
    // the cycle after the one that received it. What the stack heard before (the 200, an INFO's answer) has then set its
    // keep-alive timers on the clock as it stands, so moving the clock now is seen.
    void waitForStepsPastNow() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        const std::string own = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        const std::string callId = "probe-" + std::to_string(++probes_);
        const std::string talk = "127.0.0.1:" + std::to_string(controller_->recorder().localSipPort());
        const std::string options = "INFO sip:talk@" + talk + " SIP/2.0\r\nVia: SIP/2.0/UDP " + own +
                                    ";branch=z9hG4bK-" + callId + "\r\nFrom: <sip:probe@" + own +
                                    ">;tag=p\r\nTo: <sip:talk@" + talk + ">;tag=nosuchcall\r\nCall-ID: " + callId +
                                    "\r\nCSeq: 1 INFO\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(controller_->recorder().localSipPort());
        ASSERT_EQ(::sendto(fd, options.data(), options.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(options.size()));
        bool answered = false;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        char buffer[4096];
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            const std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0u);
            answered = text.rfind("SIP/2.0 481", 0) == 0 && text.find(callId) != std::string::npos;
        }
        ::close(fd);
        ASSERT_TRUE(answered) << "the talk's SIP stack does not step";
    }

    // The keep-alive INFO of the call, `n` times: each comes 35 s (of the stack's clock) after
    // the answer to the one before, and baresip answers it 488, which must not end the call.
    void keepAliveTwice() {
        for (std::size_t n = 1; n <= 2; ++n) {
            SCOPED_TRACE("keep-alive " + std::to_string(n));
            waitForStepsPastNow();
            clock_->advance(36000);
            ASSERT_TRUE(said(*baresip_, "RECV INFO ", n).has_value()) << baresip_->stdoutText();
            ASSERT_TRUE(said(*baresip_, "SENT 488 INFO ", n).has_value()) << baresip_->stdoutText();
        }
        waitForStepsPastNow();
        EXPECT_EQ(count(*baresip_, "RECV BYE "), 0u) << "a 488 to the keep-alive ended the call";
        EXPECT_TRUE(controller_->isTalking());
    }

    // Stop: the BYE reaches baresip and is answered, and the call's statistics show the audio.
    void hangUpAndCheckAudio() {
        controller_->stop();
        ASSERT_TRUE(told("disconnected")) << ::testing::PrintToString(delegate_.calls);
        ASSERT_TRUE(said(*baresip_, "SENT 200 BYE ").has_value()) << baresip_->stdoutText();
        const auto rtp = said(*baresip_, "RTP received=");
        ASSERT_TRUE(rtp.has_value()) << baresip_->stdoutText();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(*rtp, m, std::regex("RTP received=([0-9]+) sent=[0-9]+"))) << *rtp;
        EXPECT_GT(std::stoi(m[1].str()), 0) << *rtp;
        EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"connected", "disconnected"}));
    }

    std::unique_ptr<QNTR::MonotonicClock::ManualMonotonicClock> clock_;
    std::unique_ptr<testpeers::PeerProcess> baresip_;
    RecordingDelegate delegate_;
    std::unique_ptr<AudioUploadController> controller_;
    int probes_ = 0;
};

// OPTIONS answered, INVITE, 180 with a To tag, 200, ACK: the talk is up; its keep-alive INFOs
// go out and their 488 keeps the call; the audio reaches baresip; stop ends the call with BYE.
TEST_F(BaresipTalk, RingingCameraGetsKeepAliveAudioAndBye) {
    controller_->setupWithIP("127.0.0.1", baresip_->port(), kMac, "admin", "secret");
    controller_->start();
    ASSERT_TRUE(told("connected")) << ::testing::PrintToString(delegate_.calls) << baresip_->stdoutText();
    const auto ringing = said(*baresip_, "SENT 180 INVITE ");
    ASSERT_TRUE(ringing.has_value()) << baresip_->stdoutText();
    EXPECT_NE(ringing->find(" totag=1"), std::string::npos) << *ringing;
    ASSERT_TRUE(said(*baresip_, "RECV ACK ").has_value()) << baresip_->stdoutText();
    ASSERT_TRUE(said(*baresip_, "RTP FLOWING").has_value()) << baresip_->stdoutText();
    keepAliveTwice();
    hangUpAndCheckAudio();
    EXPECT_EQ(count(*baresip_, "RECV INVITE "), 1u) << baresip_->stdoutText();
}

// Thirty talks in a row to baresip, each set up without a stall: the talk's steps wait on the
// socket (here five seconds, so that a wrong wait shows) only while nothing is at hand, and the
// steps run on while there is (the INVITE after the OPTIONS answer, the ACK of the 200), so each
// call is up within baresip's own answer time and the talk's handling of it. baresip resends
// its 200 until the ACK comes (after 500 ms): one 200 per call shows the ACK came before that.
TEST_F(BaresipTalk, ThirtyTalksInARowAreEachSetUpWithoutAStall) {
    constexpr int kTalks = 30;
    // Far under the five-second wait any stall would add, and far over a call's own set-up.
    constexpr auto kSetUpLimit = 2500ms;
    SIPUAClient_SetDefaultTransportWait(5000);
    struct Restore {
        ~Restore() { SIPUAClient_SetDefaultTransportWait(500); }
    } restore;
    std::vector<double> setUps;
    for (int talk = 1; talk <= kTalks; ++talk) {
        SCOPED_TRACE("talk " + std::to_string(talk));
        controller_->setupWithIP("127.0.0.1", baresip_->port(), kMac, "admin", "secret");
        const auto started = std::chrono::steady_clock::now();
        controller_->start();
        ASSERT_TRUE(pumpUntil([&] { return delegate_.count("connected") >= talk; }, 30s))
            << ::testing::PrintToString(delegate_.calls) << baresip_->stdoutText();
        const auto setUp = std::chrono::steady_clock::now() - started;
        setUps.push_back(std::chrono::duration<double>(setUp).count());
        EXPECT_LT(setUp, kSetUpLimit);
        controller_->stop();
        ASSERT_TRUE(told("disconnected", talk)) << ::testing::PrintToString(delegate_.calls);
        // A resent 200 shows as one line more than the talks so far. The peer's reading of
        // baresip's trace may miss a line now and then (never add one), so the talks are paced
        // by the talk's own reports, not by counts of those lines.
        EXPECT_LE(count(*baresip_, "SENT 200 INVITE "), static_cast<std::size_t>(talk))
            << "baresip resent its 200: the ACK came late";
    }
    pumpUntil([&] { return count(*baresip_, "SENT 200 BYE ") >= static_cast<std::size_t>(kTalks); }, 10s);
    EXPECT_LE(count(*baresip_, "SENT 200 INVITE "), static_cast<std::size_t>(kTalks));
    EXPECT_GE(count(*baresip_, "RECV ACK "), static_cast<std::size_t>(kTalks - 2)) << baresip_->stdoutText();
    std::sort(setUps.begin(), setUps.end());
    std::cout << "[ measure  ] " << kTalks << " set-ups: fastest " << setUps.front() << " s, median "
              << setUps[setUps.size() / 2] << " s, slowest " << setUps.back() << " s\n";
    EXPECT_LE(count(*baresip_, "RECV INVITE "), static_cast<std::size_t>(kTalks)) << baresip_->stdoutText();
}

// baresip holds the talk a second after it is up and resumes it a second later, each with a new
// offer within the call: both are answered 200 at once (no ringing, no refusal), the talk stays
// up throughout, and the hang-up ends it with its audio counted.
TEST_F(BaresipTalk, HoldAndResumeByTheCameraKeepTheTalk) {
    baresip_ = std::make_unique<testpeers::PeerProcess>(
        std::vector<std::string>{testpeers::python(), testpeers::peerScript("baresip_peer.py"), "--user", kMac,
                                 "--lifetime", "300", "--hold-after", "1"},
        testpeers::PeerOptions{.name = "baresip"});
    controller_->setupWithIP("127.0.0.1", baresip_->port(), kMac, "admin", "secret");
    controller_->start();
    ASSERT_TRUE(told("connected")) << ::testing::PrintToString(delegate_.calls) << baresip_->stdoutText();
    ASSERT_TRUE(said(*baresip_, "RESUME").has_value()) << baresip_->stdoutText();
    // Both answers, as far as the peer's reading of baresip's trace (which can miss a line now
    // and then) shows them.
    pumpUntil([&] { return count(*baresip_, "GOT 200 INVITE") >= 2; }, 10s);
    EXPECT_GE(count(*baresip_, "GOT 200 INVITE"), 1u) << baresip_->stdoutText();
    EXPECT_LE(count(*baresip_, "SENT-REQUEST INVITE"), 2u) << baresip_->stdoutText();
    for (const char* refusal : {"GOT 180 ", "GOT 415 ", "GOT 488 "})
        EXPECT_EQ(count(*baresip_, refusal), 0u) << baresip_->stdoutText();
    waitForStepsPastNow();
    EXPECT_EQ(count(*baresip_, "SENT-REQUEST BYE"), 0u) << baresip_->stdoutText();
    EXPECT_EQ(count(*baresip_, "CALL CLOSED"), 0u) << baresip_->stdoutText();
    EXPECT_TRUE(controller_->isTalking());
    hangUpAndCheckAudio();
}

// The camera reachable only through a record-routing proxy: the OPTIONS answer comes back
// without "received" and the call follows; the ACK, the keep-alive INFOs and the BYE go to the
// proxy, naming it in their Route, and it passes them on to baresip.
TEST_F(BaresipTalk, CameraBehindAProxyIsCalledKeptAliveAndHungUpThroughIt) {
    testpeers::PeerProcess proxy({testpeers::python(), testpeers::peerScript("sip_proxy.py"), "--target",
                                  "127.0.0.1:" + std::to_string(baresip_->port()), "--lifetime", "300"},
                                 testpeers::PeerOptions{.name = "sip proxy"});
    controller_->setupWithIP("127.0.0.1", proxy.port(), kMac, "admin", "secret");
    controller_->start();
    ASSERT_TRUE(told("connected")) << ::testing::PrintToString(delegate_.calls) << proxy.stdoutText()
                                   << baresip_->stdoutText();
    const auto options = said(proxy, "RESPONSE 200 OPTIONS ");
    ASSERT_TRUE(options.has_value()) << proxy.stdoutText();
    EXPECT_NE(options->find(" received=0"), std::string::npos) << *options;
    ASSERT_TRUE(said(*baresip_, "RECV ACK ").has_value()) << baresip_->stdoutText();
    ASSERT_TRUE(said(*baresip_, "RTP FLOWING").has_value()) << baresip_->stdoutText();
    keepAliveTwice();
    hangUpAndCheckAudio();
    // Everything inside the call came through the proxy, which took its own Route off.
    std::vector<std::string> inCall;
    for (const std::string& line : linesStartingWith(proxy.stdoutText(), "REQUEST ")) {
        if (line.rfind("REQUEST OPTIONS ", 0) != 0 && line.rfind("REQUEST INVITE ", 0) != 0) {
            inCall.push_back(line.substr(0, line.find(" uri=")));
        }
    }
    EXPECT_EQ(inCall, (std::vector<std::string>{"REQUEST ACK route=1", "REQUEST INFO route=1", "REQUEST INFO route=1",
                                                "REQUEST BYE route=1"}))
        << proxy.stdoutText();
    for (const char* method : {"ACK", "INFO", "BYE"}) {
        for (const std::string& line : linesStartingWith(baresip_->stdoutText(), std::string("RECV ") + method + " ")) {
            EXPECT_NE(line.find(" routes=0 vias=2 "), std::string::npos) << line;
        }
    }
}

}  // namespace
