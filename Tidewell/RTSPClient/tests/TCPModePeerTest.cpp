// The TCP (interleaved) mode through the client handle against GStreamer's RTSP server: the
// session reaches PLAY, RTP arrives for every medium set up, a wrong password is one
// authentication failure, and an orderly stop sends TEARDOWN, whose reply ends the session.
#include "TCPMode.h"

#include "RTSPClient.h"
#include "Worker.h"
#include "testpeers/RtspServerSuite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace QNTR::Network::RTSP;
using namespace std::chrono_literals;

struct Event {
    std::uint64_t code;
    std::uint64_t value;
    std::uint64_t extra;
};

// Records events and RTP packets (by payload type) as the Worker delivers them.
class Recorder {
public:
    void event(std::uint64_t code, std::uint64_t value, std::uint64_t extra) {
        std::lock_guard lock(mutex_);
        events_.push_back({code, value, extra});
        changed_.notify_all();
    }
    static void media(void* owner, void* reserved, t_RTSPPacket* packet, std::int32_t length, std::int32_t size) {
        auto* self = static_cast<Recorder*>(owner);
        std::lock_guard lock(self->mutex_);
        EXPECT_EQ(reserved, nullptr);
        EXPECT_EQ(length, size);
        EXPECT_EQ(packet->length, length);
        if (length >= 12 && packet->data != nullptr) {
            EXPECT_EQ(packet->data[0] >> 6, 2) << "an RTP version 2 header starts the packet";
            ++self->packetsByType_[packet->data[1] & 0x7F];
        }
    }

    bool waitFor(std::uint64_t code, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return countLocked(code) > 0; });
    }
    int count(std::uint64_t code) {
        std::lock_guard lock(mutex_);
        return countLocked(code);
    }
    // Events that end a session: stopped, unavailable, auth failed, connect failed, step failed.
    std::vector<Event> stops() {
        std::lock_guard lock(mutex_);
        std::vector<Event> out;
        for (const Event& e : events_) {
            if (e.code >= eRTSPEventStopped && e.code <= eRTSPEventSetupFailed) {
                out.push_back(e);
            }
        }
        return out;
    }
    int packets(int payloadType) {
        std::lock_guard lock(mutex_);
        return packetsByType_[payloadType];
    }

private:
    int countLocked(std::uint64_t code) const {
        int n = 0;
        for (const Event& e : events_) {
            n += e.code == code ? 1 : 0;
        }
        return n;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::map<int, int> packetsByType_;
};

// One client session on its own Worker.
struct Session {
    QNTR::Worker worker{true};
    t_RTSPClientOption option;
    Recorder recorder;
    RTSPClient* client = nullptr;

    Session(const testpeers::RtspServer& server, const std::string& mount, std::int32_t mask,
            const std::string& password) {
        option.transport = eRTSPModeTCP;
        option.mediaMask = mask;
        option.host = "127.0.0.1";
        option.rtspPort = server.port();
        option.requestPath = mount;
        option.userName = server.options().user;
        option.password = password;
        option.worker = &worker;
        EXPECT_EQ(RTSPClient::create(&client), 0);
        EXPECT_EQ(client->setOptions(&option), 0);
    }
    ~Session() { RTSPClient::destroy(client); }

    int connect() {
        return client->connect(option.requestPath.c_str(), &recorder, &Recorder::media,
                               [this](std::uint64_t c, std::uint64_t v, std::uint64_t e) { recorder.event(c, v, e); });
    }
    TCPMode* mode() const { return dynamic_cast<TCPMode*>(client->imp()->mode()); }
};

constexpr auto kStartTimeout = 20s;
constexpr auto kStreamTime = 2s;
constexpr int kPcmuType = 0;
constexpr int kH264Type = 96;

// Plays for ~2 s, then stops with TEARDOWN and expects its reply to end the session, once.
void playThenTeardown(Session& s, bool audio) {
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, kStartTimeout)) << "the PLAY reply never came";
    ASSERT_NE(s.mode(), nullptr);
    EXPECT_EQ(s.mode()->state(), kTCPStateStreaming);
    std::this_thread::sleep_for(kStreamTime);
    EXPECT_TRUE(s.recorder.stops().empty());
    EXPECT_GT(s.recorder.packets(kH264Type), 20) << "25 pictures a second for 2 s";
    if (audio) {
        EXPECT_GT(s.recorder.packets(kPcmuType), 50) << "50 PCMU packets a second for 2 s";
        const auto& ids = s.mode()->channelIds();
        EXPECT_EQ((std::vector<int>{ids[0], ids[1], ids[2], ids[3]}), (std::vector<int>{0, 1, 2, 3}));
    } else {
        EXPECT_EQ(s.recorder.packets(kPcmuType), 0);
    }
    EXPECT_GT(s.recorder.count(eRTSPEventStreamData), 0);

    EXPECT_EQ(s.client->stopStreaming(0), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventStopped, 10s)) << "no reply to TEARDOWN";
    std::this_thread::sleep_for(200ms);  // a second report would come now
    const auto stops = s.recorder.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].code, eRTSPEventStopped);
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kTCPStopEnded)) << "the TEARDOWN reply ends the session";
    EXPECT_EQ(s.mode()->state(), kTCPStateStopped);
}

class TCPModePlain : public testpeers::RtspServerSuite {};

TEST_F(TCPModePlain, VideoStreamsThenTeardownEndsIt) {
    Session s(server(), "/h264", kRTSPMediaVideo, "");
    playThenTeardown(s, false);
}

TEST_F(TCPModePlain, VideoAndAudioStreamOnTheirOwnChannels) {
    Session s(server(), "/h264pcmu", kRTSPMediaVideo | kRTSPMediaAudio, "");
    playThenTeardown(s, true);
}

TEST_F(TCPModePlain, AbsentAudioIsReportedAndVideoStillPlays) {
    Session s(server(), "/h264", kRTSPMediaVideo | kRTSPMediaAudio, "");
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, kStartTimeout));
    EXPECT_EQ(s.recorder.count(eRTSPEventNoAudio), 1);
    EXPECT_TRUE(s.recorder.stops().empty());
}

TEST_F(TCPModePlain, DestroyWhileStreamingEndsWithoutAFurtherReport) {
    Session s(server(), "/h264", kRTSPMediaVideo, "");
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, kStartTimeout));
    // The owner's usual end: stop and delete at once; the TEARDOWN goes out on the Worker.
    EXPECT_EQ(s.client->stopStreaming(0), 0);
    RTSPClient::destroy(s.client);
    s.client = nullptr;
    RTSPClient::create(&s.client);
    EXPECT_LE(s.recorder.stops().size(), 1u);
}

TEST_F(TCPModePlain, StopWithAReasonIsReportedOnce) {
    Session s(server(), "/h264", kRTSPMediaVideo, "");
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, kStartTimeout));
    EXPECT_EQ(s.client->stopStreaming(4), 0);
    EXPECT_EQ(s.client->stopStreaming(1), 0);
    std::this_thread::sleep_for(300ms);  // the aborted read completes meanwhile
    const auto stops = s.recorder.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kTCPStopBye));
    EXPECT_EQ(s.mode()->state(), kTCPStateStopped);
}

TEST_F(TCPModePlain, ActionsDuringStreamingKeepTheStream) {
    Session s(server(), "/h264", kRTSPMediaVideo, "");
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, kStartTimeout));
    // GStreamer refuses the device-specific OPTIONS headers or answers them: neither ends the stream.
    t_RTSPStreamAction action;
    action.action = eRTSPActionForceIFrame;
    EXPECT_EQ(s.client->streamingAction(action), 0);
    action.action = eRTSPActionSetFrameRate;
    action.level = 3;
    EXPECT_EQ(s.client->streamingAction(action), 0);
    action.action = eRTSPActionPause;
    EXPECT_EQ(s.client->streamingAction(action), 0);
    action.action = eRTSPActionResume;
    EXPECT_EQ(s.client->streamingAction(action), 0);
    std::this_thread::sleep_for(1s);
    const int before = s.recorder.packets(kH264Type);
    std::this_thread::sleep_for(1s);
    EXPECT_GT(s.recorder.packets(kH264Type), before) << "the stream goes on after the actions";
    EXPECT_TRUE(s.recorder.stops().empty());
}

class TCPModeDigest : public testpeers::RtspServerSuite {
protected:
    static void SetUpTestSuite() { startServer({.auth = testpeers::RtspAuth::digest}); }
};

TEST_F(TCPModeDigest, RightPasswordStreamsBothMedia) {
    Session s(server(), "/h264pcmu", kRTSPMediaVideo | kRTSPMediaAudio, server().options().password);
    playThenTeardown(s, true);
}

TEST_F(TCPModeDigest, RightPasswordStreamsVideo) {
    Session s(server(), "/h264", kRTSPMediaVideo, server().options().password);
    playThenTeardown(s, false);
}

TEST_F(TCPModeDigest, WrongPasswordIsOneAuthenticationFailure) {
    Session s(server(), "/h264", kRTSPMediaVideo, "wrong");
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventAuthFailed, kStartTimeout));
    std::this_thread::sleep_for(300ms);
    const auto stops = s.recorder.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].code, eRTSPEventAuthFailed);
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kTCPStopAuthFailed));
    EXPECT_EQ(s.recorder.packets(kH264Type), 0);
    // The owner's stop after a failure reports nothing more.
    EXPECT_EQ(s.client->stopStreaming(0), 0);
    EXPECT_EQ(s.recorder.stops().size(), 1u);
}

}  // namespace
