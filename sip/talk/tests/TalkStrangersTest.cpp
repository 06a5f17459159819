// Talks beside strangers' traffic on the talk's SIP port. sipp is the camera that ends the talk
// with its BYE 3 s after the call is up (testpeers/sip/talk_uas_bye.xml); the talk control runs
// with the paced file input, so the talk client steps once per 20 ms of audio as a microphone
// drives it; testpeers/sip_flood.py sends from other ports of 127.0.0.1, the camera's own host.
// The camera's BYE must be answered, and the end reported, about as soon as without strangers.
// The measured delays are printed.
#include "AudioUploadController.h"
#include "TalkMainQueue.h"

#include "SIPTestSupport.h"
#include "testpeers/PeerProcess.h"
#include "testpeers/RtpSink.h"
#include "testpeers/SippCamera.h"
#include "testpeers/Sox.h"

#include "platform/AudioSession.h"
#include "platform/MainQueue.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

using WallTime = std::chrono::system_clock::time_point;

struct StrangersDelegate : AudioUploadControllerDelegate {
    std::vector<std::string> calls;
    void audioUploadDidConnected() override { calls.push_back("connected"); }
    void audioUploadInitFail() override { calls.push_back("initFail"); }
    void audioUploadAuthFail() override { calls.push_back("authFail"); }
    void audioUploadConnectFail() override { calls.push_back("connectFail"); }
    void audioUploadDidDisconnected() override { calls.push_back("disconnected"); }
    void audioUploadNoMicrophone() override { calls.push_back("noMicrophone"); }
    bool has(const std::string& name) const { return std::find(calls.begin(), calls.end(), name) != calls.end(); }
};

// When sipp's message trace says the camera first sent its BYE, and first received the 200 that
// answers it; when it received the talk's OPTIONS, and the ACK of the call's 200 (sipp stamps
// each message with its local wall time).
struct ByeTimes {
    std::optional<WallTime> sent;
    std::optional<WallTime> answered;
    std::optional<WallTime> options;
    std::optional<WallTime> acknowledged;
};

WallTime parseStamp(const std::string& stamp) {
    std::tm tm{};
    std::istringstream in(stamp);
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    double fraction = 0;
    const std::size_t dot = stamp.find('.');
    if (dot != std::string::npos) {
        fraction = std::stod("0" + stamp.substr(dot));
    }
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
           std::chrono::microseconds(static_cast<std::int64_t>(fraction * 1e6));
}

ByeTimes byeTimes(const std::string& trace) {
    std::ifstream in(trace);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string marker = "----------------------------------------------- ";
    ByeTimes times;
    std::size_t at = 0;
    while ((at = text.find(marker, at)) != std::string::npos) {
        const std::size_t stampEnd = text.find('\n', at);
        const std::size_t next = text.find(marker, stampEnd);
        const std::string stamp = text.substr(at + marker.size(), stampEnd - at - marker.size());
        const std::string block = text.substr(stampEnd + 1, next == std::string::npos ? next : next - stampEnd - 1);
        const std::size_t body = block.find("\n\n");
        const std::string message = body == std::string::npos ? "" : block.substr(body + 2);
        if (!times.sent && block.rfind("UDP message sent", 0) == 0 && message.rfind("BYE sip:", 0) == 0) {
            times.sent = parseStamp(stamp);
        } else if (!times.answered && block.rfind("UDP message received", 0) == 0 &&
                   message.rfind("SIP/2.0 200", 0) == 0 && message.find("CSeq: 2 BYE") != std::string::npos) {
            times.answered = parseStamp(stamp);
        } else if (!times.options && block.rfind("UDP message received", 0) == 0 &&
                   message.rfind("OPTIONS sip:", 0) == 0) {
            times.options = parseStamp(stamp);
        } else if (!times.acknowledged && block.rfind("UDP message received", 0) == 0 &&
                   message.rfind("ACK sip:", 0) == 0 && message.find("CSeq: 2 ACK") != std::string::npos) {
            times.acknowledged = parseStamp(stamp);
        }
        at = stampEnd;
    }
    return times;
}

double seconds(std::chrono::system_clock::duration d) { return std::chrono::duration<double>(d).count(); }

class TalkBesideStrangers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tone_ =
            (std::filesystem::temp_directory_path() / ("talk-strangers-tone-" + std::to_string(::getpid()) + ".raw"))
                .string();
        testpeers::soxToneFile(tone_, 1000, 30.0);
    }
    static void TearDownTestSuite() { std::filesystem::remove(tone_); }
    void SetUp() override {
        trace_ = (std::filesystem::temp_directory_path() /
                  ("talk-strangers-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log"))
                     .string();
        std::filesystem::remove(trace_);
        platform::MainQueue::main().useVirtualClock();
        platform::AudioSession::shared().reset();
        controller_ = std::make_unique<AudioUploadController>(&delegate_, [] {
            return platform::AudioInput::createFromFile(tone_, platform::AudioInput::Pacing::realTime);
        });
    }
    void TearDown() override {
        controller_->stop();
        controller_->recorder().waitForHangUps();
        platform::MainQueue::main().runPending();
        controller_.reset();
        platform::AudioSession::shared().reset();
        platform::MainQueue::main().useEventLoop();
        std::filesystem::remove(trace_);
    }
    // Runs the main queue until the condition holds (or the real time runs out).
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 90s) {
        return talktest::pumpMainQueueUntil(done, limit, 2ms);
    }
    std::string agentTarget() const { return "127.0.0.1:" + std::to_string(controller_->recorder().localSipPort()); }
    static testpeers::PeerProcess startFlood(const std::string& target, const std::vector<std::string>& how) {
        std::vector<std::string> argv{testpeers::python(), testpeers::peerScript("sip_flood.py"), "--target", target};
        argv.insert(argv.end(), how.begin(), how.end());
        return testpeers::PeerProcess(argv, testpeers::PeerOptions{.name = "sip_flood"});
    }
    // Waits for the end the camera's BYE brings, and for the camera's verdict; then checks that
    // the BYE was answered, and the end reported, within `limit` of it, and prints both delays.
    void expectByeAnsweredAndEndReported(testpeers::PeerProcess& camera, std::chrono::milliseconds limit) {
        ASSERT_TRUE(pumpUntil([&] { return delegate_.has("disconnected"); }))
            << ::testing::PrintToString(delegate_.calls);
        const WallTime ended = std::chrono::system_clock::now();
        EXPECT_TRUE(pumpUntil([&] { return !camera.running(); }));
        EXPECT_TRUE(testpeers::sippPassed(camera.stop())) << camera.stderrText();
        const ByeTimes bye = byeTimes(trace_);
        ASSERT_TRUE(bye.sent.has_value()) << "the camera sent no BYE";
        ASSERT_TRUE(bye.answered.has_value()) << "the camera's BYE was never answered";
        const auto answerDelay = *bye.answered - *bye.sent;
        const auto endDelay = ended - *bye.sent;
        std::cout << "[ measure  ] " << ::testing::UnitTest::GetInstance()->current_test_info()->name()
                  << ": BYE answered after " << seconds(answerDelay) << " s, end reported after " << seconds(endDelay)
                  << " s\n";
        EXPECT_LT(answerDelay, limit);
        EXPECT_LT(endDelay, limit);
    }

    static inline std::string tone_;
    std::string trace_;
    StrangersDelegate delegate_;
    std::unique_ptr<AudioUploadController> controller_;
};

// ThreadSanitizer's build runs the agent several times slower (every memory access checked): it
// is there for races, and the builds without it hold the bounds below as they stand.
#if defined(__SANITIZE_THREAD__)
constexpr int kSlowerBuild = 4;
#else
constexpr int kSlowerBuild = 1;
#endif
// The delay an unloaded talk shows too is a few tens of ms; a stranger that delayed the BYE
// held it for seconds (one datagram read per four steps) or for good (the call's room taken).
constexpr auto kByeLimit = 1000ms * kSlowerBuild;
// The call's set-up as the camera sees it, from the talk's OPTIONS to the ACK of the call's 200,
// with a challenge between: three answers of the camera, each handled at once (a step that waited
// with the next request queued added half a second each time).
constexpr auto kSetUpLimit = 1000ms * kSlowerBuild;

// Thirty OPTIONS from another port of the camera's own host, each its own transaction, while
// the call is up: the talk goes on, and the camera's BYE that follows is answered and ends it.
TEST_F(TalkBesideStrangers, CameraByeIsAnsweredAfterABurstFromTheCamerasOwnHost) {
    testpeers::RtpSink sink;
    auto camera = testpeers::startSippCamera("talk_uas_bye.xml", sink.port(), {.calls = 2, .trace = trace_});
    controller_->setupWithIP("127.0.0.1", camera.port(), "cam", "alice", "secret");
    controller_->start();
    ASSERT_TRUE(pumpUntil([&] { return delegate_.has("connected"); })) << ::testing::PrintToString(delegate_.calls);
    auto burst = startFlood(agentTarget(), {"--burst", "30"});
    EXPECT_TRUE(pumpUntil([&] { return !burst.running(); }));
    EXPECT_EQ(burst.stop(), 0) << burst.stderrText();
    expectByeAnsweredAndEndReported(camera, kByeLimit);
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"connected", "disconnected"}));
}

// A flood of every kind of datagram at 1000 a second for 10 s from four other ports of the
// camera's host, begun before the talk: the call comes up through it, the camera's BYE in the
// middle of it is answered and ends the talk, and the flood leaves a few summary lines in the
// log instead of lines for each datagram.
TEST_F(TalkBesideStrangers, CallComesUpAndEndsThroughAFlood) {
    siptest::LogLines log;
    testpeers::RtpSink sink;
    auto camera = testpeers::startSippCamera("talk_uas_bye.xml", sink.port(), {.calls = 2, .trace = trace_});
    controller_->setupWithIP("127.0.0.1", camera.port(), "cam", "alice", "secret");
    // The talk's SIP port is known only once it is open: the flood starts with the first
    // captured buffer, as the talk sends its OPTIONS.
    const auto started = std::chrono::steady_clock::now();
    controller_->start();
    ASSERT_NE(controller_->recorder().localSipPort(), 0);
    auto flood = startFlood(agentTarget(), {"--rate", "1000", "--seconds", "10", "--ports", "4"});
    ASSERT_TRUE(pumpUntil([&] { return delegate_.has("connected"); })) << ::testing::PrintToString(delegate_.calls);
    std::cout << "[ measure  ] call up "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
              << " s after the start, during the flood\n";
    expectByeAnsweredAndEndReported(camera, kByeLimit);
    // Measured on the camera's own clock, as it received the talk's OPTIONS and its last ACK.
    const ByeTimes call = byeTimes(trace_);
    ASSERT_TRUE(call.options.has_value() && call.acknowledged.has_value()) << "no OPTIONS or no ACK in the trace";
    std::cout << "[ measure  ] the camera saw the call set up in " << seconds(*call.acknowledged - *call.options)
              << " s during the flood\n";
    EXPECT_LT(*call.acknowledged - *call.options, kSetUpLimit);
    EXPECT_TRUE(flood.running()) << "the flood ended before the camera's BYE";
    flood.stop();
    controller_->recorder().waitForHangUps();
    const auto lines = log.lines();
    if (HasFailure()) {
        for (const std::string& line : lines)
            std::cout << line << "\n";
    }
    const auto dropped = std::count_if(lines.begin(), lines.end(),
                                       [](const std::string& l) { return l.find("Dropped ") != std::string::npos; });
    std::cout << "[ measure  ] " << lines.size() << " SIP log lines in all, " << dropped << " of them summaries\n";
    EXPECT_GE(dropped, 1);
    EXPECT_LE(dropped, 3);
    // The call's own lines and those of the few strangers answered: a line for each of the
    // thousands of datagrams would be far more.
    EXPECT_LT(lines.size(), 300u);
}

}  // namespace
