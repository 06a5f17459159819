// How soon the microphone's sound reaches the camera: tones of 300 ms handed to a private sound
// server (SoundServer::Feed::onDemand) in the middle of a talk from the default sound input to
// sipp as the camera, each timed from the moment the server took its first piece to the first
// packet that carries it at the camera's kernel (the RTP sink's receive time stamps, on the same
// clock). Shared by the talk's test and its benchmark. The caller owns the QCoreApplication and
// the sound server; the main queue runs on its virtual clock while the talk lasts.
#pragma once

#include "AudioUploadController.h"
#include "G711.h"
#include "TalkMainQueue.h"

#include "testpeers/RtpSink.h"
#include "testpeers/SippCamera.h"
#include "testpeers/SoundServer.h"

#include "platform/AudioSession.h"
#include "platform/MainQueue.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace talktiming {

struct ToneTiming {
    std::string failure;         // empty when the talk ran and every tone was timed
    std::vector<double> delays;  // seconds, one per tone; 9.99 for a tone never seen
    std::size_t loudPackets = 0;
};

// A packet carries the tone when a quarter of its samples are loud; silence decodes to (almost)
// nothing.
inline bool carriesTone(const testpeers::RtpPacket& p) {
    std::size_t count = 0;
    for (const std::uint8_t code : p.payload)
        if (std::abs(G711_MuLawToLinear(code)) > 3000)
            ++count;
    return !p.payload.empty() && count * 4 >= p.payload.size();
}

// `tones` tones, each followed by a second of silence, after the talk settled into its pace.
inline ToneTiming timeTones(testpeers::SoundServer& server, int tones) {
    using namespace std::chrono_literals;
    struct Delegate : AudioUploadControllerDelegate {
        bool connected = false, ended = false, failed = false;
        void audioUploadDidConnected() override { connected = true; }
        void audioUploadInitFail() override { failed = true; }
        void audioUploadAuthFail() override { failed = true; }
        void audioUploadConnectFail() override { failed = true; }
        void audioUploadDidDisconnected() override { ended = true; }
        void audioUploadNoMicrophone() override { failed = true; }
    } delegate;
    ToneTiming timing;
    platform::MainQueue::main().useVirtualClock();
    platform::AudioSession::shared().reset();
    testpeers::RtpSink sink;
    auto camera = testpeers::startSippCamera("talk_uas.xml", sink.port(), {.calls = 2});
    auto controller = std::make_unique<AudioUploadController>(&delegate);
    controller->setupWithIP("127.0.0.1", camera.port(), "0002D1AABBCC", "alice", "secret");
    controller->start();
    std::vector<double> played;
    if (!talktest::pumpMainQueueUntil([&] { return delegate.connected || delegate.failed; }, 120s, 20ms) ||
        !delegate.connected) {
        timing.failure = "the call did not come up";
    } else if (!talktest::pumpMainQueueUntil([&] { return sink.packets().size() >= 100; }, 30s, 20ms)) {
        timing.failure = "the talk did not settle into its pace";
    } else {
        for (int i = 0; i < tones && timing.failure.empty(); ++i) {
            const std::optional<double> at = server.playTone(0.3);
            if (!at) {
                timing.failure = "the sound server took no sound";
                break;
            }
            played.push_back(*at);
            const auto until = std::chrono::steady_clock::now() + 1s;
            talktest::pumpMainQueueUntil([&] { return std::chrono::steady_clock::now() >= until; }, 2s, 20ms);
        }
    }
    const std::vector<testpeers::RtpPacket> packets = sink.packets();
    controller->stop();
    talktest::pumpMainQueueUntil([&] { return delegate.ended; }, 30s, 20ms);
    controller->recorder().waitForHangUps();
    platform::MainQueue::main().runPending();
    controller.reset();
    platform::AudioSession::shared().reset();
    talktest::pumpMainQueueUntil([&] { return !camera.running(); }, 30s, 20ms);
    if (!testpeers::sippPassed(camera.stop()) && timing.failure.empty())
        timing.failure = "the camera's calls did not pass: " + camera.stderrText();
    platform::MainQueue::main().useEventLoop();
    for (const double at : played) {
        const auto first = std::find_if(packets.begin(), packets.end(),
                                        [&](const auto& p) { return p.arrival >= at && carriesTone(p); });
        timing.delays.push_back(first == packets.end() ? 9.99 : first->arrival - at);
    }
    for (const auto& p : packets)
        timing.loudPackets += carriesTone(p) ? 1 : 0;
    return timing;
}

}  // namespace talktiming
