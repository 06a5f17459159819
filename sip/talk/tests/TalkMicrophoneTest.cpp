// A talk from the machine's microphone: the talk control with the default sound input (Qt's),
// against private sound servers whose default source hears a 1 kHz tone, sipp as the camera and
// the RTP sink as its receiver, which records when its kernel took each datagram in. Over 30 s
// of talk, at least 98 % of the 20 ms frames heard reach the camera with no gap over 100 ms before
// them (a frame counts when its packet came within 100 ms of the one before), in order, one frame
// a packet, and the tone is the tone. No gap may reach a second (sound handed on in bursts of
// seconds); a loaded machine may delay a packet now and then, which the 2 % allow for. And a tone
// the sound server plays in the middle of a talk reaches the camera within a second (within
// 200 ms on a machine left to it: bench/TalkLatencyBench.cpp). Qt keeps its
// connection to the first sound server a process meets, so each server has a suite (and so a
// process) of its own.
#include "AudioUploadController.h"
#include "G711.h"
#include "TalkToneTiming.h"

#include "testpeers/PeerProcess.h"
#include "testpeers/PulseNullSink.h"
#include "testpeers/RtpSink.h"
#include "testpeers/SippCamera.h"
#include "testpeers/SoundServer.h"
#include "testpeers/Sox.h"

#include "platform/AudioSession.h"
#include "platform/MainQueue.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using testpeers::SoundServer;

namespace {

struct RecordingDelegate : AudioUploadControllerDelegate {
    std::vector<std::string> calls;
    void audioUploadDidConnected() override { calls.push_back("connected"); }
    void audioUploadInitFail() override { calls.push_back("initFail"); }
    void audioUploadAuthFail() override { calls.push_back("authFail"); }
    void audioUploadConnectFail() override { calls.push_back("connectFail"); }
    void audioUploadDidDisconnected() override { calls.push_back("disconnected"); }
    void audioUploadNoMicrophone() override { calls.push_back("noMicrophone"); }
    bool has(const std::string& name) const { return std::find(calls.begin(), calls.end(), name) != calls.end(); }
};

class MicrophoneTalk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "sip_talk_microphone_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    virtual SoundServer::Kind kind() const = 0;
    virtual SoundServer::Feed feed() const { return SoundServer::Feed::continuousTone; }
    void SetUp() override {
        try {
            server_.emplace(kind(), feed());
        } catch (const testpeers::PeerError& e) {
            server_.reset();
            GTEST_SKIP() << "the sound server could not be started here: " << e.what();
        }
        platform::MainQueue::main().useVirtualClock();
        platform::AudioSession::shared().reset();
        controller_ = std::make_unique<AudioUploadController>(&delegate_);
    }
    void TearDown() override {
        if (controller_) {
            controller_->stop();
            controller_->recorder().waitForHangUps();
            platform::MainQueue::main().runPending();
            controller_.reset();
            platform::AudioSession::shared().reset();
            platform::MainQueue::main().useEventLoop();
        }
        server_.reset();
    }
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 120s) {
        return talktest::pumpMainQueueUntil(done, limit, std::chrono::milliseconds(20));
    }

    void talkThirtySeconds() {
        testpeers::RtpSink sink;
        auto camera = testpeers::startSippCamera("talk_uas.xml", sink.port(), {.calls = 2});
        controller_->setupWithIP("127.0.0.1", camera.port(), "0002D1AABBCC", "alice", "secret");
        controller_->start();
        ASSERT_TRUE(pumpUntil([&] { return delegate_.has("connected") || delegate_.calls.size() > 0; }));
        ASSERT_TRUE(delegate_.has("connected")) << ::testing::PrintToString(delegate_.calls);
        // 30 s of talk as the camera's kernel saw it arrive.
        std::vector<testpeers::RtpPacket> packets;
        ASSERT_TRUE(pumpUntil([&] {
            packets = sink.packets();
            return packets.size() > 1 && packets.back().arrival - packets.front().arrival >= 30.0;
        })) << packets.size()
            << " packets";
        const std::uint64_t dropped = controller_->recorder().droppedBuffers();
        controller_->stop();
        EXPECT_TRUE(pumpUntil([&] { return delegate_.has("disconnected"); }))
            << ::testing::PrintToString(delegate_.calls);
        EXPECT_TRUE(pumpUntil([&] { return !camera.running(); }));
        EXPECT_TRUE(testpeers::sippPassed(camera.stop())) << camera.stderrText();

        ASSERT_GT(packets.size(), 1u);
        EXPECT_EQ(dropped, 0u);
        std::size_t frames = 0;
        std::size_t punctual = packets.front().payload.size() / 160;
        double largestGap = 0.0;
        std::size_t gapAt = 0;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const auto& p = packets[i];
            ASSERT_GT(p.arrival, 0.0) << "no arrival time";
            ASSERT_EQ(p.payload.size() % 160, 0u);
            frames += p.payload.size() / 160;
            if (i > 0) {
                SCOPED_TRACE("packet " + std::to_string(i));
                ASSERT_EQ(p.sequence, static_cast<std::uint16_t>(packets[i - 1].sequence + 1));
                ASSERT_EQ(p.timestamp, packets[i - 1].timestamp + packets[i - 1].payload.size());
                if (p.arrival - packets[i - 1].arrival <= 0.100)
                    punctual += p.payload.size() / 160;
                if (p.arrival - packets[i - 1].arrival > largestGap) {
                    largestGap = p.arrival - packets[i - 1].arrival;
                    gapAt = i;
                }
            }
        }
        const double span = packets.back().arrival - packets.front().arrival;
        // The first packet's frames were heard before it arrived: the span holds the rest.
        const double heard = span / 0.020 + static_cast<double>(packets.front().payload.size() / 160);
        std::printf(
            "%zu frames in %zu packets over %.3f s, %zu of them with no gap over 100 ms (%.1f %% of %.0f "
            "heard), largest gap %.1f ms before packet %zu\n",
            frames, packets.size(), span, punctual, 100.0 * static_cast<double>(punctual) / heard, heard,
            largestGap * 1000, gapAt);
        EXPECT_GE(static_cast<double>(punctual), 0.98 * heard);
        EXPECT_LT(largestGap, 1.0);
        EXPECT_LE(frames, packets.size() + 4) << "frames went out several to a packet";
        const auto decoded = testpeers::soxDecodeMuLaw(testpeers::joinedPayload(packets));
        EXPECT_NEAR(testpeers::findTone(decoded, 8000, 2000).hz, 1000.0, 20.0);
    }

    // Tones of 300 ms handed to the sound server in the middle of a talk, between silences: the
    // first packet that carries each reaches the camera within a second of the moment the server
    // took it, and the silences between stay silent (nothing lingers in a buffer). Sound handed on
    // in pieces of seconds would take seconds; how soon it comes (within 200 ms) is measured by
    // the talk latency benchmark, on a machine left to it.
    void toneReachesTheWireSoon() {
        controller_.reset();  // the timing makes its own talk
        constexpr int kTones = 10;
        const talktiming::ToneTiming timing = talktiming::timeTones(*server_, kTones);
        ASSERT_EQ(timing.failure, "");
        std::string listed;
        for (const double delay : timing.delays)
            listed += std::to_string(static_cast<int>(delay * 1000)) + " ";
        std::printf("from the sound server to the camera's kernel, ms: %s\n", listed.c_str());
        ASSERT_EQ(timing.delays.size(), static_cast<std::size_t>(kTones));
        EXPECT_LE(*std::max_element(timing.delays.begin(), timing.delays.end()), 1.0) << listed;
        EXPECT_LE(timing.loudPackets, static_cast<std::size_t>(kTones * 17)) << "more tone than was played";
    }

    std::optional<SoundServer> server_;
    RecordingDelegate delegate_;
    std::unique_ptr<AudioUploadController> controller_;
};

struct PulseAudioSineTalk : MicrophoneTalk {
    SoundServer::Kind kind() const override { return SoundServer::Kind::pulseaudioSine; }
};
struct PulseAudioMonitorTalk : MicrophoneTalk {
    SoundServer::Kind kind() const override { return SoundServer::Kind::pulseaudioMonitor; }
};
struct PipeWireMonitorTalk : MicrophoneTalk {
    SoundServer::Kind kind() const override { return SoundServer::Kind::pipewireMonitor; }
};

// The test hands the sound server its sound in small pieces: the moment a tone starts is known.
struct PulseAudioFedTalk : MicrophoneTalk {
    SoundServer::Kind kind() const override { return SoundServer::Kind::pulseaudioMonitor; }
    SoundServer::Feed feed() const override { return SoundServer::Feed::onDemand; }
};
struct PipeWireFedTalk : MicrophoneTalk {
    SoundServer::Kind kind() const override { return SoundServer::Kind::pipewireMonitor; }
    SoundServer::Feed feed() const override { return SoundServer::Feed::onDemand; }
};

TEST_F(PulseAudioSineTalk, EveryFrameReachesTheCameraAtThePaceHeard) { talkThirtySeconds(); }
TEST_F(PulseAudioMonitorTalk, EveryFrameReachesTheCameraAtThePaceHeard) { talkThirtySeconds(); }
TEST_F(PipeWireMonitorTalk, EveryFrameReachesTheCameraAtThePaceHeard) { talkThirtySeconds(); }
TEST_F(PulseAudioFedTalk, SoundReachesTheWireWithinASecond) { toneReachesTheWireSoon(); }
TEST_F(PipeWireFedTalk, SoundReachesTheWireWithinASecond) { toneReachesTheWireSoon(); }

}  // namespace
