// Talks end to end: the talk control with the paced file input fed a 1 kHz tone, sipp as the
// camera (testpeers/sip/talk_uas*.xml), the RTP sink as the camera's receiver. Statuses and
// delegate calls come through the main queue on its virtual clock, run by the test thread.
#include "AudioUploadController.h"
#include "TalkMainQueue.h"

#include "G711.h"
#include "LogCapture.h"
#include "SIPTestSupport.h"
#include "testpeers/PeerProcess.h"
#include "testpeers/PulseNullSink.h"
#include "testpeers/RtpSink.h"
#include "testpeers/SippCamera.h"
#include "testpeers/Sox.h"

#include "platform/AudioSession.h"
#include "platform/MainQueue.h"

#include "OverflowingAudioInput.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct RecordingDelegate : AudioUploadControllerDelegate {
    std::vector<std::string> calls;
    void audioUploadDidConnected() override { calls.push_back("connected"); }
    void audioUploadInitFail() override { calls.push_back("initFail"); }
    void audioUploadAuthFail() override { calls.push_back("authFail"); }
    void audioUploadConnectFail() override { calls.push_back("connectFail"); }
    void audioUploadDidDisconnected() override { calls.push_back("disconnected"); }
    void audioUploadNoMicrophone() override { calls.push_back("noMicrophone"); }
    void audioUploadSoundLost() override { calls.push_back("soundLost"); }
    int count(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }
};

// The closing loop's 16 ms sleeps wait at a gate the test opens; every other sleep is real.
std::mutex gGateMutex;
std::condition_variable gGateChanged;
bool gGateOpen = true;
void gatedSleep(int ms) {
    if (ms == SIPAgent::kCloseStepMs) {
        std::unique_lock lock(gGateMutex);
        gGateChanged.wait(lock, [] { return gGateOpen; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
void setGate(bool open) {
    {
        std::lock_guard lock(gGateMutex);
        gGateOpen = open;
    }
    gGateChanged.notify_all();
}

class Talk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tone_ =
            (std::filesystem::temp_directory_path() / ("talk-tone-" + std::to_string(::getpid()) + ".raw")).string();
        // Long enough that the 40 packets a test waits for are still tone when a loaded machine
        // takes seconds to bring the call up (after its end the file input sends silence).
        testpeers::soxToneFile(tone_, 1000, 30.0);
    }
    static void TearDownTestSuite() { std::filesystem::remove(tone_); }
    void SetUp() override {
        platform::MainQueue::main().useVirtualClock();
        platform::AudioSession::shared().reset();
        SIPUAClient_SetSleeper(&gatedSleep);
        controller_ = std::make_unique<AudioUploadController>(&delegate_, [] {
            return platform::AudioInput::createFromFile(tone_, platform::AudioInput::Pacing::realTime);
        });
    }
    void TearDown() override {
        setGate(true);
        controller_->stop();
        controller_->recorder().waitForHangUps();
        pump();
        controller_.reset();
        SIPUAClient_SetSleeper(nullptr);
        platform::AudioSession::shared().reset();
        platform::MainQueue::main().useEventLoop();
    }
    // Runs the main queue until the condition holds (or the real time runs out).
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        return talktest::pumpMainQueueUntil(done, limit);
    }
    void pump() { platform::MainQueue::main().runPending(); }
    bool told(const std::string& call) {
        return pumpUntil([&] { return delegate_.count(call) > 0; });
    }

    static inline std::string tone_;
    RecordingDelegate delegate_;
    std::unique_ptr<AudioUploadController> controller_;
};

// The tone reaches the camera's receiver as PCMU over RTP, packet by packet as the sender wrote
// it, and the camera's call runs OPTIONS, INVITE, its authenticated repeat, ACK and, after stop,
// BYE.
TEST_F(Talk, ToneReachesTheCameraAndTheCallEndsWithStop) {
    testpeers::RtpSink sink;
    auto camera = testpeers::startSippCamera("talk_uas.xml", sink.port(), {.calls = 2});
    controller_->setupWithIP("localhost", camera.port(), "0002D1AABBCC", "alice", "secret");
    controller_->start();
    EXPECT_EQ(controller_->recorder().ip(), "127.0.0.1");
    EXPECT_EQ(platform::AudioSession::shared().category(), platform::AudioSession::Category::playAndRecord);
    ASSERT_TRUE(told("connected")) << ::testing::PrintToString(delegate_.calls);
    const std::int64_t talk = controller_->recorder().talkSerial();
    controller_->start();  // while talking: nothing
    EXPECT_EQ(controller_->recorder().talkSerial(), talk);

    const auto packets = sink.waitForPackets(40, 30s);
    controller_->stop();
    EXPECT_FALSE(controller_->isTalking());
    EXPECT_EQ(platform::AudioSession::shared().category(), platform::AudioSession::Category::playback);
    ASSERT_TRUE(told("disconnected")) << ::testing::PrintToString(delegate_.calls);
    EXPECT_EQ(delegate_.count("soundLost"), 0);
    controller_->stop();  // twice: harmless
    EXPECT_TRUE(pumpUntil([&] { return !camera.running(); }));
    EXPECT_TRUE(testpeers::sippPassed(camera.stop())) << camera.stderrText();

    ASSERT_GE(packets.size(), 40u);
    // The tone as the file holds it, encoded buffer by buffer.
    std::ifstream in(tone_, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    std::vector<std::uint8_t> encoded(samples.size());
    G711_EncodeMuLaw(samples.data(), samples.size(), encoded.data());
    const std::size_t buffers = encoded.size() / 160;
    // Which captured buffer a 160-byte chunk is: every byte within one quantisation step of it.
    const auto bufferOf = [&](const std::uint8_t* chunk, std::size_t from) -> std::size_t {
        for (std::size_t k = from; k < buffers; ++k) {
            bool same = true;
            for (std::size_t b = 0; b < 160 && same; ++b) {
                same = std::abs(testpeers::muLawRank(chunk[b]) - testpeers::muLawRank(encoded[160 * k + b])) <= 1;
            }
            if (same)
                return k;
        }
        return buffers;
    };
    std::size_t next = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const auto& p = packets[i];
        ASSERT_FALSE(p.shortDatagram);
        EXPECT_EQ(p.payloadType, 0);
        EXPECT_EQ(p.marker, 0);
        EXPECT_EQ(p.ssrc, packets[0].ssrc);
        ASSERT_FALSE(p.payload.empty()) << "a packet without audio";
        EXPECT_LE(p.payload.size(), 640u);
        ASSERT_EQ(p.payload.size() % 160, 0u);
        if (i > 0) {
            EXPECT_EQ(p.sequence, static_cast<std::uint16_t>(packets[i - 1].sequence + 1));
            EXPECT_EQ(p.timestamp, packets[i - 1].timestamp + packets[i - 1].payload.size());
        }
        // The captured buffers in capture order (some lost before the call was up).
        for (std::size_t chunk = 0; chunk < p.payload.size(); chunk += 160) {
            const std::size_t k = bufferOf(p.payload.data() + chunk, next);
            ASSERT_LT(k, buffers) << "chunk " << chunk / 160 << " is not the tone's next buffer";
            next = k + 1;
        }
    }
    EXPECT_EQ(packets[0].timestamp, 0u);
    EXPECT_EQ(packets[0].sequence, 0);
    // sox hears the tone in what was sent.
    const auto decoded = testpeers::soxDecodeMuLaw(testpeers::joinedPayload(packets));
    EXPECT_NEAR(testpeers::findTone(decoded, 8000, 4000).hz, 1000.0, 20.0);
}

// An OPTIONS answered twice (a provisional answer, then the final one, each saying "received")
// places one call: the camera sees one INVITE and its authenticated repeat.
TEST_F(Talk, DialsOncePerTalk) {
    const std::string trace =
        (std::filesystem::temp_directory_path() / ("talk-trace-" + std::to_string(::getpid()) + ".log")).string();
    testpeers::RtpSink sink;
    auto camera = testpeers::startSippCamera("talk_uas_provisional.xml", sink.port(), {.calls = 2, .trace = trace});
    controller_->setupWithIP("127.0.0.1", camera.port(), "cam", "alice", "secret");
    controller_->start();
    ASSERT_TRUE(told("connected")) << ::testing::PrintToString(delegate_.calls);
    controller_->stop();
    EXPECT_TRUE(pumpUntil([&] { return !camera.running(); }));
    EXPECT_TRUE(testpeers::sippPassed(camera.stop())) << camera.stderrText();
    std::ifstream in(trace);
    int invites = 0;
    for (std::string line; std::getline(in, line);)
        invites += line.rfind("INVITE sip:", 0) == 0 ? 1 : 0;
    std::filesystem::remove(trace);
    EXPECT_EQ(invites, 2);
}

// How a talk fails: what the delegate hears, and that the talk is stopped.
TEST_F(Talk, FailuresStopTheTalk) {
    struct Case {
        const char* name;
        const char* scenario;
        const char* password;
        const char* direction;
        const char* call;
    };
    const Case cases[] = {
        {"wrong password", "talk_uas.xml", "wrong", "recvonly", "authFail"},
        {"busy", "talk_uas_busy.xml", "secret", "recvonly", "connectFail"},
        {"sendrecv answer, then BYE", "talk_uas.xml", "secret", "sendrecv", "connectFail"},
        {"the camera hangs up", "talk_uas_bye.xml", "secret", "recvonly", "disconnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_.calls.clear();
        testpeers::RtpSink sink;
        auto camera = testpeers::startSippCamera(c.scenario, sink.port(), {.calls = 2, .direction = c.direction});
        controller_->setupWithIP("127.0.0.1", camera.port(), "cam", "alice", c.password);
        controller_->start();
        ASSERT_TRUE(told(c.call)) << ::testing::PrintToString(delegate_.calls);
        EXPECT_FALSE(controller_->isTalking());
        EXPECT_TRUE(pumpUntil([&] { return !camera.running(); })) << "sipp did not finish";
        EXPECT_TRUE(testpeers::sippPassed(camera.stop())) << camera.stderrText();
        controller_->recorder().waitForHangUps();
        pump();
        EXPECT_EQ(delegate_.count(c.call), 1) << ::testing::PrintToString(delegate_.calls);
    }
}

// A target the talk client cannot call is told at once as a connection failure, and the stop
// that follows (its hang-up ends in status 4) tells nothing more: the caller is not left waiting.
TEST_F(Talk, UnusableTargetIsToldAtOnce) {
    for (const auto& [ip, port] : {std::pair<std::string, int>{"", 5060}, {"127.0.0.1", 0}}) {
        SCOPED_TRACE(ip + ":" + std::to_string(port));
        delegate_.calls.clear();
        controller_->setupWithIP(ip, port, "cam", "alice", "secret");
        controller_->start();
        EXPECT_EQ(delegate_.calls, std::vector<std::string>{"connectFail"});
        EXPECT_FALSE(controller_->isTalking());
        EXPECT_EQ(controller_->recorder().talkSerial(), 0);
        controller_->stop();
        controller_->recorder().waitForHangUps();
        pump();
        EXPECT_EQ(delegate_.calls, std::vector<std::string>{"connectFail"});
    }
}

// The first IPv4 address of this machine that is not a loopback one; "" when it has none.
std::string machineAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return "";
    std::string found;
    for (const ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0 ||
            (i->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        found = text;
    }
    ::freeifaddrs(list);
    return found;
}

// The talk's SIP socket listens on this machine's address on the way to the camera, and names
// it: the OPTIONS to a camera on 127.0.0.1 comes from 127.0.0.1, the one to a camera on the
// machine's network address comes from that address and its Via says so (a socket on 127.0.0.1
// could not reach a camera on the network, and one on every address could be reached by anybody).
TEST_F(Talk, SipSocketListensOnTheAddressTowardTheCamera) {
    const std::string network = machineAddress();
    for (const std::string& host : {std::string("127.0.0.1"), network}) {
        if (host.empty())
            continue;  // no network address on this machine
        SCOPED_TRACE(host);
        const int camera = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        ASSERT_EQ(::bind(camera, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(camera, reinterpret_cast<sockaddr*>(&address), &length);
        SIPAgent agent;
        ASSERT_EQ(agent.open(host, "001122334455", ntohs(address.sin_port), "alice", "secret", 0), 0);
        char buffer[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = -1;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (n < 0 && std::chrono::steady_clock::now() < deadline) {
            agent.sendAudio(nullptr, 0);
            n = ::recvfrom(camera, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                           &fromLength);
        }
        ASSERT_GT(n, 0);
        const std::string options(buffer, static_cast<std::size_t>(n));
        char source[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
        EXPECT_EQ(source, host);
        EXPECT_EQ(ntohs(from.sin_port), agent.localSipPort());
        EXPECT_EQ(options.rfind("OPTIONS ", 0), 0u) << options;
        EXPECT_NE(options.find("Via: SIP/2.0/UDP " + host + ":" + std::to_string(agent.localSipPort())),
                  std::string::npos)
            << options;
        ::close(camera);
    }
}

// Without a microphone, or with one that will not start, nothing is called: the delegate hears
// why at once, no SIP socket was ever opened, and the camera's first datagram is the OPTIONS of
// the next talk, which has a microphone. A machine without a microphone is no failure (the user is
// told so), so the log says it below error; a microphone that does not start is one.
TEST_F(Talk, NoMicrophoneMeansNoCall) {
    struct Case {
        const char* name;
        AQRecorder::InputFactory input;
        const char* call;
        const char* failure;  // what the log says at error level; none when null
    };
    const Case cases[] = {
        {"no sound input", [] { return std::unique_ptr<platform::AudioInput>(); }, "noMicrophone", nullptr},
        {"the machine's input, where none can be had (no application object)", {}, "noMicrophone", nullptr},
        {"an input that does not start",
         [] {
             return platform::AudioInput::createFromFile("/nonexistent/microphone.raw",
                                                         platform::AudioInput::Pacing::realTime);
         },
         "initFail", "AudioQueueStart failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint16_t port = 0;
        const int camera = siptest::loopbackUdp(&port);
        RecordingDelegate without;
        {
            testsupport::LogCapture log;
            AudioUploadController mute(&without, c.input);
            mute.setupWithIP("127.0.0.1", port, "cam", "alice", "secret");
            mute.start();
            EXPECT_EQ(without.calls, std::vector<std::string>{c.call});
            EXPECT_FALSE(mute.isTalking());
            EXPECT_EQ(mute.recorder().talkSerial(), 0);
            EXPECT_EQ(mute.recorder().localSipPort(), 0);
            EXPECT_EQ(platform::AudioSession::shared().category(), platform::AudioSession::Category::playback);
            mute.recorder().waitForHangUps();
            pump();
            EXPECT_EQ(without.calls, std::vector<std::string>{c.call}) << "told more than once";
            const std::vector<std::string> failures = log.linesUpTo(QNTR::Log::kError);
            if (c.failure == nullptr) {
                EXPECT_TRUE(failures.empty()) << log.text();
            } else {
                ASSERT_EQ(failures.size(), 1u) << log.text();
                EXPECT_NE(failures[0].find(c.failure), std::string::npos) << log.text();
            }
        }

        controller_->setupWithIP("127.0.0.1", port, "cam", "alice", "secret");
        controller_->start();
        ASSERT_TRUE(controller_->isTalking());
        const std::uint16_t caller = controller_->recorder().localSipPort();
        char datagram[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        timeval wait{20, 0};
        ::setsockopt(camera, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ASSERT_GT(::recvfrom(camera, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 0)
            << "no OPTIONS reached the camera";
        EXPECT_EQ(std::string(datagram, 7), "OPTIONS");
        EXPECT_EQ(ntohs(from.sin_port), caller) << "the camera heard from the talk without a microphone";
        controller_->stop();
        controller_->recorder().waitForHangUps();
        pump();
        ::close(camera);
    }
}

TEST_F(Talk, AudioSessionFailureIsToldAtOnce) {
    platform::AudioSession::shared().setActivationFailure("taken");
    controller_->setupWithIP("127.0.0.1", 5060, "cam", "alice", "secret");
    controller_->start();
    EXPECT_EQ(delegate_.calls, std::vector<std::string>{"initFail"});
    EXPECT_FALSE(controller_->isTalking());
    EXPECT_EQ(controller_->recorder().talkSerial(), 0);
    EXPECT_EQ(platform::AudioSession::shared().category(), platform::AudioSession::Category::playback);
}

// A stranger's INVITE to the talk's SIP port is refused and its BYE for another dialog ends
// nothing: the talk goes on until stop.
TEST_F(Talk, StrangerChangesNothingInTheTalk) {
    testpeers::RtpSink sink;
    auto camera = testpeers::startSippCamera("talk_uas.xml", sink.port(), {.calls = 2});
    controller_->setupWithIP("127.0.0.1", camera.port(), "cam", "alice", "secret");
    controller_->start();
    ASSERT_TRUE(told("connected"));
    const std::string agent = "127.0.0.1:" + std::to_string(controller_->recorder().localSipPort());
    auto stranger = testpeers::startSippStranger(agent);
    EXPECT_TRUE(pumpUntil([&] { return !stranger.running(); }));
    EXPECT_TRUE(testpeers::sippPassed(stranger.stop())) << stranger.stderrText();
    const std::size_t before = sink.packets().size();
    EXPECT_TRUE(sink.waitForPackets(before + 5, 20s).size() >= before + 5) << "audio stopped";
    pump();
    EXPECT_TRUE(controller_->isTalking());
    EXPECT_EQ(delegate_.calls, std::vector<std::string>{"connected"});
    controller_->stop();
    EXPECT_TRUE(pumpUntil([&] { return !camera.running(); }));
    EXPECT_TRUE(testpeers::sippPassed(camera.stop())) << camera.stderrText();
}

// An interruption stops a running talk and its end starts it again with the last target; one
// that comes and goes while idle starts nothing.
TEST_F(Talk, InterruptionsStopAndRestartOnlyARunningTalk) {
    testpeers::RtpSink sink;
    auto camera = testpeers::startSippCamera("talk_uas.xml", sink.port(), {.calls = 4});
    controller_->setupWithIP("127.0.0.1", camera.port(), "cam", "alice", "secret");
    controller_->start();
    ASSERT_TRUE(told("connected"));
    const std::int64_t first = controller_->recorder().talkSerial();
    platform::AudioSession::shared().postInterruption(platform::AudioSession::interruptionBegan);
    pump();
    EXPECT_FALSE(controller_->isTalking());
    platform::AudioSession::shared().postInterruption(platform::AudioSession::interruptionEnded);
    pump();
    EXPECT_TRUE(controller_->isTalking());
    EXPECT_NE(controller_->recorder().talkSerial(), first);
    ASSERT_TRUE(pumpUntil([&] { return delegate_.count("connected") == 2; }))
        << ::testing::PrintToString(delegate_.calls);
    controller_->stop();
    EXPECT_TRUE(pumpUntil([&] { return !camera.running(); }));
    EXPECT_TRUE(testpeers::sippPassed(camera.stop())) << camera.stderrText();

    controller_->recorder().waitForHangUps();
    pump();
    delegate_.calls.clear();
    platform::AudioSession::shared().postInterruption(platform::AudioSession::interruptionBegan);
    platform::AudioSession::shared().postInterruption(platform::AudioSession::interruptionEnded);
    pump();
    EXPECT_FALSE(controller_->isTalking());
    EXPECT_EQ(controller_->recorder().talkSerial(), 0) << "a talk was opened";
    EXPECT_TRUE(delegate_.calls.empty());
}

// stop() does not wait for the hang-up: with the closing loop held at its first sleep, stop
// returns, and the status 4 of a camera that never answers comes later through the main queue.
TEST_F(Talk, StopReturnsBeforeTheHangUpOfASilentCamera) {
    std::uint16_t port = 0;
    const int silent = siptest::loopbackUdp(&port);
    controller_->setupWithIP("127.0.0.1", port, "cam", "alice", "secret");
    controller_->start();
    char datagram[2048];
    timeval wait{20, 0};
    ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ASSERT_GT(::recv(silent, datagram, sizeof datagram, 0), 0) << "no OPTIONS reached the camera";
    EXPECT_EQ(std::string(datagram, 7), "OPTIONS");

    setGate(false);
    auto stopped = std::async(std::launch::async, [&] { controller_->stop(); });
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready) << "stop waited for the hang-up";
    pump();
    EXPECT_TRUE(delegate_.calls.empty());
    setGate(true);
    EXPECT_TRUE(told("connectFail")) << ::testing::PrintToString(delegate_.calls);
    ::close(silent);
}

// Sound the capture loses while the call is up is told to the delegate, once, and the talk goes
// on. What it lost before the call was up is not told (the camera was not listening yet), even
// once the call is up; and a talk that loses nothing tells nothing of the kind (the tone test).
TEST_F(Talk, OnlySoundLostWhileTheCallIsUpIsTold) {
    struct Case {
        const char* name;
        bool overflowBeforeTheCall;
        int told;
    };
    const Case cases[] = {
        {"the capture falls behind while the call is up", false, 1},
        {"the capture fell behind before the call was up", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_.calls.clear();
        auto overflow = std::make_shared<std::atomic<bool>>(c.overflowBeforeTheCall);
        controller_ = std::make_unique<AudioUploadController>(
            &delegate_, [overflow] { return std::make_unique<platform::test::OverflowingAudioInput>(overflow); });
        testpeers::RtpSink sink;
        auto camera = testpeers::startSippCamera("talk_uas.xml", sink.port(), {.calls = 2});
        controller_->setupWithIP("127.0.0.1", camera.port(), "cam", "alice", "secret");
        controller_->start();
        ASSERT_TRUE(told("connected")) << ::testing::PrintToString(delegate_.calls);
        if (!c.overflowBeforeTheCall)
            overflow->store(true);
        ASSERT_TRUE(pumpUntil([&] {
            return controller_->recorder().droppedBuffers() >= platform::test::OverflowingAudioInput::kLeastLost;
        }));
        // The talk goes on: the camera keeps receiving, and each buffer it receives was sent after
        // the capture looked at its losses again.
        const std::size_t received = sink.packets().size();
        EXPECT_GE(sink.waitForPackets(received + 25, 30s).size(), received + 25);
        pump();
        EXPECT_TRUE(controller_->isTalking());
        EXPECT_EQ(delegate_.count("soundLost"), c.told) << ::testing::PrintToString(delegate_.calls);
        EXPECT_EQ(delegate_.count("disconnected") + delegate_.count("connectFail"), 0);

        controller_->stop();
        ASSERT_TRUE(told("disconnected")) << ::testing::PrintToString(delegate_.calls);
        EXPECT_TRUE(pumpUntil([&] { return !camera.running(); }));
        EXPECT_TRUE(testpeers::sippPassed(camera.stop())) << camera.stderrText();
        controller_->recorder().waitForHangUps();
        pump();
    }
}

// A camera that never answers holds the capture on the call's set-up steps: what the capture
// loses meanwhile is not told. The user hears only that the call failed.
TEST_F(Talk, SoundLostBeforeASilentCameraGivesUpIsNotTold) {
    auto overflow = std::make_shared<std::atomic<bool>>(true);
    controller_ = std::make_unique<AudioUploadController>(
        &delegate_, [overflow] { return std::make_unique<platform::test::OverflowingAudioInput>(overflow); });
    std::uint16_t port = 0;
    const int silent = siptest::loopbackUdp(&port);
    controller_->setupWithIP("127.0.0.1", port, "cam", "alice", "secret");
    controller_->start();
    EXPECT_TRUE(pumpUntil(
        [&] { return controller_->recorder().droppedBuffers() >= platform::test::OverflowingAudioInput::kLeastLost; }));
    // The transaction's own give-up (tens of seconds) is the event; the limit only ends a hang.
    EXPECT_TRUE(pumpUntil([&] { return delegate_.count("connectFail") > 0; }, 180s))
        << ::testing::PrintToString(delegate_.calls);
    EXPECT_EQ(delegate_.calls, std::vector<std::string>{"connectFail"});
    ::close(silent);
}

// A start right after a stop calls the camera again while the previous hang-up still runs; the
// old talk's end does not touch the new one.
TEST_F(Talk, StartRightAfterStopWhileTheHangUpRuns) {
    testpeers::RtpSink sink;
    auto camera = testpeers::startSippCamera("talk_uas.xml", sink.port(), {.calls = 4});
    controller_->setupWithIP("127.0.0.1", camera.port(), "cam", "alice", "secret");
    controller_->start();
    ASSERT_TRUE(told("connected"));
    setGate(false);
    controller_->stop();
    controller_->start();
    ASSERT_TRUE(pumpUntil([&] { return delegate_.count("connected") == 2; }))
        << ::testing::PrintToString(delegate_.calls);
    setGate(true);
    controller_->recorder().waitForHangUps();
    pump();
    EXPECT_TRUE(controller_->isTalking()) << "the old talk's end stopped the new one";
    EXPECT_EQ(delegate_.count("disconnected"), 0);
    controller_->stop();
    EXPECT_TRUE(pumpUntil([&] { return !camera.running(); }));
    EXPECT_TRUE(testpeers::sippPassed(camera.stop())) << camera.stderrText();
}

TEST(SIPAgentOpen, RefusesTextsThatAreTooLongOrCouldBreakAHeader) {
    struct Case {
        const char* name;
        std::string ip, mac, user, password;
        std::uint16_t port;
        int result;
    };
    const std::string ok = "127.0.0.1";
    const Case cases[] = {
        {"plain", ok, "0002D1AABBCC", "admin", "secret", 5060, 0},
        {"password with any character", ok, "cam", "admin", "p\"a\r\nss\x01", 5060, 0},
        {"longest credentials", ok, std::string(40, 'm'), std::string(64, 'u'), std::string(64, 'p'), 5060, 0},
        // The request URI holds at most 62 characters: a MAC that cannot fit is refused, not cut.
        {"MAC too long for the URI", ok, std::string(63, 'm'), "admin", "secret", 5060, SIPUACLIENT_INVALID_ARGUMENT},
        {"address too long", std::string(64, '1'), "cam", "admin", "secret", 5060, -1},
        {"MAC too long", ok, std::string(64, 'm'), "admin", "secret", 5060, -1},
        {"user too long", ok, "cam", std::string(65, 'u'), "secret", 5060, -1},
        {"password too long", ok, "cam", "admin", std::string(65, 'p'), 5060, -1},
        {"CR LF in the MAC", ok, "cam\r\nX-Evil: 1", "admin", "secret", 5060, -1},
        {"quote in the user", ok, "cam", "ad\"min", "secret", 5060, -1},
        {"LF in the address", "127.0.0.1\n", "cam", "admin", "secret", 5060, -1},
        {"empty address", "", "cam", "admin", "secret", 5060, -1},
        {"empty MAC", ok, "", "admin", "secret", 5060, -1},
        {"port 0", ok, "cam", "admin", "secret", 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SIPAgent agent;
        EXPECT_EQ(agent.open(c.ip, c.mac, c.port, c.user, c.password, 0), c.result);
    }
}

}  // namespace
