// The stream driver against a scripted library: the process-wide start, the connect and stop
// operations, status handling, the frame queues, the audio side and the playback controls. No
// view is set (a tile may have none), so nothing here needs a display; the pictures are checked
// with a real view in FrameManagerViewTest.cpp.
#include "FrameManager.h"
#include "ThreadName.h"

#include "AacUnits.h"
#include "CodecTestSupport.h"
#include "FakeTidewell.h"
#include "FisheyeFrames.h"
#include "LogCapture.h"

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace media {
namespace {

namespace fake = faketidewell;
using namespace std::chrono_literals;

using Strings = std::vector<std::string>;

class FrameManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The frames here are not real pictures: the decoder's complaint about each stays quiet.
        av_log_set_level(AV_LOG_FATAL);
        platform::MainQueue::main().useVirtualClock();
        fake::install();
        FrameManager::setDeviceFacts({});
        token_ = platform::NotificationCenter::defaultCenter().addObserver(std::nullopt, nullptr, nullptr,
                                                                           [this](const platform::Notification& n) {
                                                                               std::lock_guard lock(lock_);
                                                                               seen_.push_back(n);
                                                                           });
    }

    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(token_);
        platform::MainQueue::main().useVirtualClock();
        FrameManager::setDeviceFacts({});
        FrameManager::resetTidewellForTesting();
    }

    // What the main queue has posted so far, taken.
    std::vector<platform::Notification> notifications() {
        platform::MainQueue::main().runPending();
        std::lock_guard lock(lock_);
        std::vector<platform::Notification> taken;
        taken.swap(seen_);
        return taken;
    }

    Strings notificationNames() {
        Strings names;
        for (const auto& n : notifications()) {
            names.push_back(n.name);
        }
        return names;
    }

    static void deviceFacts(std::optional<ConnectionFacts> connection, std::optional<int> outputs = std::nullopt,
                            std::string mac = "00:11:22:33:44:55") {
        DeviceFacts facts;
        facts.connection = [connection](const std::string& id) -> std::optional<ConnectionFacts> {
            return id == "device-1" ? connection : std::nullopt;
        };
        facts.digitalOutputCount = [outputs, mac](const std::string& id, const std::string& m) -> std::optional<int> {
            return id == "device-1" && m == mac ? outputs : std::nullopt;
        };
        FrameManager::setDeviceFacts(facts);
    }

    std::mutex lock_;
    std::vector<platform::Notification> seen_;
    platform::NotificationCenter::Token token_;
};

// An output that plays into nothing, pulling in real time.
std::unique_ptr<platform::AudioOutput> nullOutput(const platform::AudioFormat& format) {
    return platform::AudioOutput::createNull(format);
}

// Waits (bounded, so that a fault fails instead of hanging) until the condition holds.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// --- The process-wide start -------------------------------------------------------------------

TEST_F(FrameManagerTest, FirstDriverStartsTheLibraryLaterOnesOnlyCountAndNoneReleasesIt) {
    {
        FrameManager first;
        EXPECT_EQ(fake::state().takeCalls(), Strings{"initial"});
        EXPECT_EQ(fake::state().maxConnections, 32u);
        EXPECT_EQ(fake::state().apiVersion, kTidewellAPIVersion);
        EXPECT_EQ(FrameManager::tidewellRefCount(), 1);
        {
            FrameManager second;
            EXPECT_EQ(FrameManager::tidewellRefCount(), 2);
        }
        EXPECT_EQ(FrameManager::tidewellRefCount(), 1);
    }
    EXPECT_EQ(FrameManager::tidewellRefCount(), 0);
    EXPECT_TRUE(fake::state().takeCalls().empty()) << "started once, never released";
}

TEST_F(FrameManagerTest, DriverAfterAllOthersWentUsesTheInstanceAlreadyMade) {
    { FrameManager first; }
    EXPECT_EQ(fake::state().takeCalls(), Strings{"initial"});
    {
        FrameManager later;
        EXPECT_EQ(FrameManager::tidewellRefCount(), 1);
    }
    // A second instance would orphan the first, with its threads, for the rest of the process.
    EXPECT_TRUE(fake::state().takeCalls().empty());
}

TEST_F(FrameManagerTest, LibraryIsAskedForEveryCodecTheDecodersPlay) {
    FrameManager manager;
    const std::uint32_t mask = fake::state().mediaTypeMask;
    for (std::uint32_t codec :
         {kTidewellMediaJPEG, kTidewellMediaMPEG4, kTidewellMediaH264, kTidewellMediaH265, kTidewellMediaAAC,
          kTidewellMediaAMRStorage, kTidewellMediaG711MuLaw, kTidewellMediaG711ALaw, kTidewellMediaG726}) {
        EXPECT_EQ(mask & codec, codec) << "codec 0x" << std::hex << codec << " left out of 0x" << mask;
    }
}

TEST_F(FrameManagerTest, FailedStartCountsNobodyAndTheNextConnectTriesAgainAndReportsIt) {
    fake::state().initialResult = kTidewellFail;
    FrameManager manager;
    EXPECT_EQ(FrameManager::tidewellRefCount(), 0);

    EXPECT_EQ(manager.connectCamera(1, 0), kTidewellFail);
    EXPECT_EQ(fake::state().takeCalls(), (Strings{"initial", "initial"})) << "no connection without a library";
    EXPECT_EQ(manager.getStatus(), FrameManager::kStopped);

    fake::state().initialResult = 0;
    EXPECT_EQ(manager.connectCamera(1, 0), 0);
    const Strings calls = fake::state().takeCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "initial");
    EXPECT_EQ(calls[1], "create");
    EXPECT_EQ(FrameManager::tidewellRefCount(), 1);
    manager.stopStreaming();
}

// --- Connect and stop --------------------------------------------------------------------------

TEST_F(FrameManagerTest, CameraConnectFillsTheOptionRecordAndCameraParameters) {
    FrameManager manager;
    fake::state().takeCalls();
    manager.setHostInfo("cam.local", 8080, "admin", "secret");
    manager.setPreferProtocol(kTidewellTransportTCP);
    manager.setUseHTTPS(true);
    EXPECT_EQ(manager.connectCamera(2, 1), 0);

    EXPECT_EQ(fake::state().takeCalls(),
              (Strings{"create", "option", "param 10 1 0", "param 19 1 0", "param 31 1 0", "connect"}));
    const TConnectionOption& o = fake::state().option;
    EXPECT_EQ(o.channel, 2);
    EXPECT_EQ(o.port, 8080);
    EXPECT_EQ(o.protocol, kTidewellTransportTCP);
    EXPECT_EQ(o.mediaMode, 3);
    EXPECT_EQ(o.flags, 0x798u);
    EXPECT_EQ(o.statusContext, &manager);
    EXPECT_EQ(o.mediaContext, &manager);
    EXPECT_EQ(o.statusCallback, &FrameManager::onStatusCallback);
    EXPECT_EQ(o.mediaCallback, &FrameManager::onMediaCallback);
    EXPECT_EQ(fake::state().serverType, "auto");
    EXPECT_EQ(fake::state().host, "cam.local");
    EXPECT_EQ(fake::state().user, "admin");
    EXPECT_EQ(fake::state().password, "secret");
    EXPECT_EQ(manager.getStatus(), FrameManager::kConnecting);
    manager.stopStreaming();
}

// Connection facts with only the NTLM flag and the device type set.
ConnectionFacts connectionFacts(bool useNTLM, int deviceType) {
    ConnectionFacts facts;
    facts.useNTLM = useNTLM;
    facts.deviceType = deviceType;
    return facts;
}

TEST_F(FrameManagerTest, ServerAndPlaybackConnectsSendPortNtlmAndUrl) {
    deviceFacts(connectionFacts(true, 1));
    for (bool playback : {false, true}) {
        SCOPED_TRACE(playback ? "playback" : "server");
        FrameManager manager;
        fake::state().takeCalls();
        manager.setDeviceID("device-1");
        manager.setHostInfo("nvr.local", 554, "admin", "secret");
        const char* url = "/live/channel1.sdp";
        EXPECT_EQ(playback ? manager.connectPlayback(url) : manager.connectServer(url), 0);
        EXPECT_EQ(fake::state().takeCalls(),
                  (Strings{"create", "option", "param 6 554 0", "param 29 1 0", "url", "connect"}));
        EXPECT_EQ(fake::state().serverType, "Darwin");
        EXPECT_EQ(fake::state().option.channel, 0);
        EXPECT_EQ(fake::state().url, url);
        manager.stopStreaming();
    }
}

TEST_F(FrameManagerTest, SecondConnectKeepsTheFirstConnection) {
    FrameManager manager;
    ASSERT_EQ(manager.connectCamera(1, 0), 0);
    fake::state().takeCalls();
    fake::state().connectResult = 99;  // would show if a second connect reached the library
    EXPECT_EQ(manager.connectCamera(1, 1), 0);
    EXPECT_EQ(manager.connectServer("/other.sdp"), 0);
    EXPECT_TRUE(fake::state().takeCalls().empty());
    manager.stopStreaming();
    EXPECT_EQ(fake::state().takeCalls(), (Strings{"disconnect", "delete"}));
}

TEST_F(FrameManagerTest, StopDisconnectsDeletesAndReturnsTheDeleteResult) {
    FrameManager manager;
    ASSERT_EQ(manager.connectCamera(1, 0), 0);
    fake::state().takeCalls();
    fake::state().deleteResult = 7;
    EXPECT_EQ(manager.stopStreaming(), 7);
    EXPECT_EQ(fake::state().takeCalls(), (Strings{"disconnect", "delete"}));
    EXPECT_EQ(manager.getStatus(), FrameManager::kStopped);
    // A new start makes a new connection.
    EXPECT_EQ(manager.connectCamera(1, 0), 0);
    EXPECT_EQ(fake::state().takeCalls().front(), "create");
    manager.stopStreaming();
}

TEST_F(FrameManagerTest, StopWithoutConnectionReturnsMinusOneAndStillEndsAudio) {
    FrameManager manager;
    manager.setAudioEnabled(true);
    manager.setAudioOutputFactory(nullOutput);
    manager.playbackPause();  // nothing is pulled, the queue keeps what arrives
    std::vector<std::uint8_t> payload(800, 0xD5);
    TMediaDataPacketInfo info = fake::frameRecord(kTidewellMediaG711ALaw, payload);
    fake::deliver(manager, info);
    fake::deliver(manager, info);
    ASSERT_TRUE(manager.hasAudioPlayer());
    ASSERT_EQ(manager.audioQueueSize(), 2u);
    fake::state().takeCalls();

    EXPECT_EQ(manager.stopStreaming(), -1);
    EXPECT_TRUE(fake::state().takeCalls().empty());
    EXPECT_FALSE(manager.hasAudioPlayer());
    EXPECT_EQ(manager.audioQueueSize(), 0u);
    EXPECT_EQ(manager.getStatus(), FrameManager::kStopped);
}

TEST_F(FrameManagerTest, UrlThatDoesNotFitIsRefusedBeforeAnyConnection) {
    FrameManager manager;
    fake::state().takeCalls();
    const std::string url(600, 'a');
    EXPECT_EQ(manager.connectServer(url.c_str()), kTidewellInvalidArgument);
    EXPECT_TRUE(fake::state().takeCalls().empty());
    EXPECT_EQ(manager.stopStreaming(), -1);
}

TEST_F(FrameManagerTest, NoPasswordReachesTheLog) {
    testsupport::LogCapture log;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    {
        FrameManager manager;
        manager.setHostInfo("cam.local", 80, "admin", "pa55-word-xyz");
        fake::state().createResult = kTidewellTableFull;  // a failure that is logged
        manager.connectCamera(1, 0);
        fake::state().createResult = 0;
        manager.connectCamera(1, 0);
        fake::status(manager, kTidewellStatusAuthFailed);
        manager.stopStreaming();
    }
    const std::string logged =
        log.text() + testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    // The failed connect was logged, so the log was looked at.
    EXPECT_NE(logged.find("FrameManager: creating a connection failed"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("pa55-word-xyz"), std::string::npos) << logged;
}

// --- Status ------------------------------------------------------------------------------------

TEST_F(FrameManagerTest, StatusCodesPostTheirNotifications) {
    struct Case {
        const char* name;
        bool playback;
        std::vector<std::pair<std::uint32_t, std::uintptr_t>> statuses;
        Strings posted;
        int stateAfter;
    };
    const Case cases[] = {
        {"connected", false, {{0, 0}}, {"StreamingConnectedNotification"}, FrameManager::kConnecting},
        {"connected playback",
         true,
         {{0, 0}},
         {"PlaybackStartedNotification", "StreamingConnectedNotification"},
         FrameManager::kConnecting},
        {"auth failed", false, {{1, 0}}, {"StreamingAuthFailedNotification"}, FrameManager::kConnecting},
        {"auth failed then stopped",
         false,
         {{1, 0}, {11, 0}},
         {"StreamingAuthFailedNotification", "StreamingDisconnectedNotification"},
         FrameManager::kStopped},
        {"stopped", false, {{11, 0}}, {"StreamingDisconnectedNotification"}, FrameManager::kStopped},
        {"stopped playback",
         true,
         {{11, 0}},
         {"PlaybackTimeUpdateNotification", "StreamingDisconnectedNotification"},
         FrameManager::kStopped},
        {"error then stopped",
         false,
         {{10, 415}, {11, 0}},
         {"StreamingDisconnectedNotification"},
         FrameManager::kStopped},
        {"others", false, {{5, 0}, {10, 403}, {13, 0}, {21, 0}, {31, 0}}, {}, FrameManager::kConnecting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameManager manager;
        if (c.playback) {
            ASSERT_EQ(manager.connectPlayback("/playback/file.sdp"), 0);
        } else {
            ASSERT_EQ(manager.connectCamera(1, 0), 0);
        }
        for (auto [code, value] : c.statuses) {
            EXPECT_EQ(fake::status(manager, code, value), code == 5 ? -1 : 0) << "status " << code;
        }
        EXPECT_EQ(notificationNames(), c.posted);
        EXPECT_EQ(manager.getStatus(), c.stateAfter);
        manager.stopStreaming();
    }
}

TEST_F(FrameManagerTest, StopReportedBeforeTheConnectReturnsIsNotOverwritten) {
    FrameManager manager;
    // A refused attempt can end on the library's thread before Tidewell_Connect has returned.
    fake::state().onConnect = [&] { fake::status(manager, kTidewellStatusStopped); };
    ASSERT_EQ(manager.connectCamera(1, 0), 0);
    EXPECT_EQ(manager.getStatus(), FrameManager::kStopped);
    EXPECT_EQ(notificationNames(), Strings{"StreamingDisconnectedNotification"});
    manager.stopStreaming();
}

TEST_F(FrameManagerTest, StoppedRecordingPostsPlaybackTimeZero) {
    FrameManager manager;
    ASSERT_EQ(manager.connectPlayback("/playback/file.sdp"), 0);
    fake::status(manager, kTidewellStatusStopped);
    const auto posted = notifications();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].name, "PlaybackTimeUpdateNotification");
    EXPECT_EQ(posted[0].userInfo["second"].asInt64(), 0);
    manager.stopStreaming();
}

TEST_F(FrameManagerTest, DigitalOutputStatusPostsOneStatePerOutput) {
    // The library reports (change mask, I/O word): the states are the word's, whatever changed.
    struct Case {
        const char* name;
        std::optional<int> outputs;
        std::uintptr_t mask;
        std::uintptr_t word;
        bool posted;
        std::map<std::int64_t, std::int64_t> states;
    };
    const Case cases[] = {
        {"bits 17 and 19 on four outputs",
         4,
         0x000F000Fu,
         (1u << 17) | (1u << 19),
         true,
         {{0, 0}, {1, 1}, {2, 0}, {3, 1}}},
        {"the first report: every bit changed, both outputs low", 2, 0x000F000Fu, 0x3u, true, {{0, 0}, {1, 0}}},
        {"output 1 switched off, output 2 still high", 2, 1u << 16, 1u << 17, true, {{0, 0}, {1, 1}}},
        {"no outputs", 0, 0xFFFF0000u, 0xFFFF0000u, true, {}},
        {"no camera record", std::nullopt, 0xFFFF0000u, 0xFFFF0000u, false, {}},
        {"more outputs than bits", 40, 0xFFFF0000u, 0xFFFF0000u, true,
         [] {
             std::map<std::int64_t, std::int64_t> all;
             for (int i = 0; i < 16; ++i) {
                 all[i] = 1;
             }
             return all;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deviceFacts(std::nullopt, c.outputs);
        FrameManager manager;
        manager.setDeviceID("device-1");
        manager.setCameraMAC("00:11:22:33:44:55");
        testsupport::LogCapture log;
        EXPECT_EQ(fake::status(manager, kTidewellStatusDigitalIO, c.mask, c.word), 0);
        const std::string logged = log.text();
        const auto posted = notifications();
        if (!c.posted) {
            EXPECT_TRUE(posted.empty());
            continue;
        }
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].name, "DOStatusUpdateNotification");
        std::map<std::int64_t, std::int64_t> states;
        for (const auto& [key, value] : posted[0].userInfo) {
            states[std::get<std::int64_t>(key)] = value.asInt64().value_or(-1);
        }
        EXPECT_EQ(states, c.states);
        if (c.outputs == 4) {
            EXPECT_NE(logged.find("DO1 is LOW"), std::string::npos) << logged;
            EXPECT_NE(logged.find("DO2 is HIGH"), std::string::npos) << logged;
            EXPECT_NE(logged.find("DO3 is LOW"), std::string::npos) << logged;
            EXPECT_NE(logged.find("DO4 is HIGH"), std::string::npos) << logged;
        }
    }
}

// --- Video queue -------------------------------------------------------------------------------

std::vector<codectest::Bytes> codedFrames(const char* encoder, const char* muxer, AVCodecID parser);

// A running decoder (it has shown a picture and taken every frame that waited) that finds six
// frames waiting is behind.
TEST_F(FrameManagerTest, FullVideoQueueDropsUntilTheNextKeyFrameWhichIsQueuedAlone) {
    const auto h264 = codedFrames("-c:v libx264 -g 5 -bf 0", "h264", AV_CODEC_ID_H264);
    ASSERT_GE(h264.size(), 5u);
    FrameManager manager;
    manager.setVideoEnabled(true);
    ASSERT_EQ(manager.connectCamera(1, 0), 0);
    EXPECT_TRUE(manager.isDecoderStarting());
    for (std::size_t i = 0; i < 5; ++i) {
        std::vector<std::uint8_t> copy(h264[i]);
        TMediaDataPacketInfo info = fake::frameRecord(kTidewellMediaH264, copy, i == 0);
        info.width = 160;
        info.height = 120;
        fake::deliver(manager, info);
    }
    ASSERT_TRUE(eventually([&] { return manager.picturesDecoded() >= 1 && !manager.isDecoderStarting(); }));
    manager.playbackPause();  // the decode thread takes nothing while paused
    std::vector<std::uint8_t> payload(64, 0x11);
    auto frame = [&](bool key) { fake::deliver(manager, fake::frameRecord(kTidewellMediaH264, payload, key)); };

    frame(true);
    for (int i = 0; i < 4; ++i) {
        frame(false);
    }
    EXPECT_EQ(manager.videoQueueSize(), 5u);
    frame(false);
    EXPECT_EQ(manager.videoQueueSize(), 6u) << "five waiting: a P-frame is queued as the sixth";

    frame(false);
    EXPECT_EQ(manager.videoQueueSize(), 6u) << "six waiting: the P-frame is dropped";
    manager.playbackResume();
    EXPECT_TRUE(eventually([&] { return manager.videoQueueSize() == 0; }));
    manager.playbackPause();
    frame(false);
    frame(false);
    EXPECT_EQ(manager.videoQueueSize(), 0u) << "dropping goes on until a key frame, also with room";
    frame(true);
    frame(false);
    EXPECT_EQ(manager.videoQueueSize(), 2u);

    // A key frame arriving at a full queue replaces everything waiting.
    for (int i = 0; i < 4; ++i) {
        frame(false);
    }
    ASSERT_EQ(manager.videoQueueSize(), 6u);
    frame(true);
    EXPECT_EQ(manager.videoQueueSize(), 1u);
    manager.stopStreaming();
}

// A decoder that has shown nothing yet is not behind: a second of frames may wait for its start
// (its threads, its buffers, a first key frame decoded on one thread); beyond that it is behind
// and the rule of a running decoder holds from then on.
TEST_F(FrameManagerTest, AStartingDecoderMayHaveASecondOfFramesWaiting) {
    FrameManager manager;
    manager.setVideoEnabled(true);
    ASSERT_EQ(manager.connectCamera(1, 0), 0);
    manager.playbackPause();
    std::vector<std::uint8_t> payload(64, 0x11);
    auto frame = [&](bool key) { fake::deliver(manager, fake::frameRecord(kTidewellMediaJPEG, payload, key)); };

    frame(true);
    for (std::size_t i = 1; i < FrameManager::kStartVideoQueueLimit; ++i) {
        frame(false);
    }
    EXPECT_EQ(manager.videoQueueSize(), FrameManager::kStartVideoQueueLimit);
    EXPECT_EQ(manager.picturesDropped(), 0u);
    frame(false);
    EXPECT_EQ(manager.videoQueueSize(), FrameManager::kStartVideoQueueLimit) << "a second waiting: dropped";
    EXPECT_EQ(manager.picturesDropped(), 1u);
    EXPECT_FALSE(manager.isDecoderStarting());

    manager.playbackResume();
    ASSERT_TRUE(eventually([&] { return manager.videoQueueSize() == 0; }));
    manager.playbackPause();
    frame(true);
    for (int i = 0; i < 5; ++i) {
        frame(false);
    }
    frame(false);
    EXPECT_EQ(manager.videoQueueSize(), FrameManager::kVideoQueueLimit) << "from then on six waiting are behind";
    EXPECT_EQ(manager.picturesDropped(), 2u);
    manager.stopStreaming();
}

TEST_F(FrameManagerTest, FramesAreTakenOnlyWhileActiveAndEnabledAndOfAPlayedType) {
    FrameManager manager;
    ASSERT_EQ(manager.connectCamera(1, 0), 0);
    manager.playbackPause();
    std::vector<std::uint8_t> payload(64, 0x11);
    fake::deliver(manager, fake::frameRecord(kTidewellMediaJPEG, payload));
    EXPECT_EQ(manager.videoQueueSize(), 0u) << "video not enabled";
    manager.setVideoEnabled(true);
    fake::deliver(manager, fake::frameRecord(kTidewellMediaH263, payload));
    EXPECT_EQ(manager.videoQueueSize(), 0u) << "H.263 is not played";
    manager.setActive(false);
    fake::deliver(manager, fake::frameRecord(kTidewellMediaJPEG, payload));
    EXPECT_EQ(manager.videoQueueSize(), 0u) << "inactive";
    manager.setActive(true);
    fake::deliver(manager, fake::frameRecord(kTidewellMediaJPEG, payload));
    EXPECT_EQ(manager.videoQueueSize(), 1u);
    manager.stopStreaming();
}

// Real coded frames of both codecs, made with ffmpeg.
std::vector<codectest::Bytes> codedFrames(const char* encoder, const char* muxer, AVCodecID parser) {
    const auto dir = codectest::workDir();
    const auto file = dir / (std::string(muxer) + ".es");
    codectest::run(std::string("ffmpeg -y -f lavfi -i testsrc=size=160x120:rate=25 -frames:v 40 ") + encoder + " -f " +
                   muxer + " " + file.string());
    return codectest::splitFrames(parser, codectest::readFile(file));
}

TEST_F(FrameManagerTest, CodecChangeMidStreamEndsTheOldDecodeThreadAndDecodesTheNewCodec) {
    const auto h264 = codedFrames("-c:v libx264 -g 5 -bf 0", "h264", AV_CODEC_ID_H264);
    const auto h265 =
        codedFrames("-c:v libx265 -x265-params keyint=5:bframes=0:log-level=error", "hevc", AV_CODEC_ID_HEVC);
    ASSERT_FALSE(h264.empty());
    ASSERT_FALSE(h265.empty());
    ASSERT_TRUE(fake::isKeyFrame(h264.front(), kTidewellMediaH264));
    ASSERT_TRUE(fake::isKeyFrame(h265.front(), kTidewellMediaH265));

    FrameManager manager;
    manager.setVideoEnabled(true);
    ASSERT_EQ(manager.connectCamera(1, 0), 0);
    // The library's thread delivers; a change that waited for the stream to stop would hang it.
    auto feed = [&](const std::vector<codectest::Bytes>& frames, std::uint32_t type) {
        return std::async(std::launch::async, [&manager, &frames, type] {
            for (const auto& bytes : frames) {
                std::vector<std::uint8_t> copy(bytes);
                TMediaDataPacketInfo info = fake::frameRecord(type, copy, fake::isKeyFrame(bytes, type));
                info.width = 160;
                info.height = 120;
                fake::deliver(manager, info);
                std::this_thread::sleep_for(10ms);
            }
        });
    };
    auto first = feed(h264, kTidewellMediaH264);
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(eventually([&] { return manager.picturesDecoded() >= 1; }));
    EXPECT_EQ(manager.getStatus(), FrameManager::kStreaming);
    ASSERT_TRUE(eventually([&] { return manager.videoQueueSize() == 0; }));
    const auto before = manager.picturesDecoded();
    const auto droppedBefore = manager.picturesDropped();

    auto second = feed(h265, kTidewellMediaH265);
    ASSERT_EQ(second.wait_for(30s), std::future_status::ready) << "the codec change blocked the library's thread";
    EXPECT_EQ(manager.currentVideoCodec(), kTidewellMediaH265);
    EXPECT_TRUE(manager.hasDecodeThread());
    // More than the last H.264 frame still in the old decoder's hands could give, unless a decoder
    // slowed by a loaded machine let its queue overflow: then the queue gives pictures up by design
    // (and starts again at the next key frame), and every H.265 frame is decoded or given up.
    const auto accounted = [&] {
        return manager.picturesDecoded() - before + manager.picturesDropped() - droppedBefore >= h265.size();
    };
    EXPECT_TRUE(eventually([&] { return manager.picturesDecoded() > before + 3 || accounted(); }, 60s))
        << "H.265 pictures: " << manager.picturesDecoded() - before;
    EXPECT_GT(manager.picturesDecoded(), before + (manager.picturesDropped() > droppedBefore ? 0 : 3))
        << "H.265 pictures: " << manager.picturesDecoded() - before << ", given up "
        << manager.picturesDropped() - droppedBefore;
    manager.stopStreaming();
    EXPECT_FALSE(manager.hasDecodeThread());
}

// The times this process's decode threads (our own and the codec's, which take the name) went
// to sleep so far.
long decodeThreadSleeps() {
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != kDecodeThreadName) {
            continue;
        }
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                total += std::strtol(line.c_str() + 24, nullptr, 10);
            }
        }
    }
    return total;
}

// An idle decode thread sleeps until a frame, a resume or a stop wakes it: six tiles whose
// decode threads woke every millisecond spent a share of a core on nothing. The bound below is
// a tenth of what waking each millisecond gives over the same stretch, even on a loaded machine.
TEST_F(FrameManagerTest, IdleOrPausedDecodeThreadSleepsUntilAFrameAResumeOrAStopWakesIt) {
    const auto h264 = codedFrames("-c:v libx264 -g 5 -bf 0", "h264", AV_CODEC_ID_H264);
    ASSERT_GE(h264.size(), 34u);
    FrameManager manager;
    manager.setVideoEnabled(true);
    ASSERT_EQ(manager.connectCamera(1, 0), 0);
    // Each frame waits for room in the queue, so that none is dropped.
    auto deliver = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            ASSERT_TRUE(eventually([&] { return manager.videoQueueSize() < FrameManager::kVideoQueueLimit; }));
            std::vector<std::uint8_t> copy(h264[i]);
            TMediaDataPacketInfo info =
                fake::frameRecord(kTidewellMediaH264, copy, fake::isKeyFrame(h264[i], kTidewellMediaH264));
            info.width = 160;
            info.height = 120;
            fake::deliver(manager, info);
        }
    };
    deliver(0, 30);
    ASSERT_TRUE(eventually([&] { return manager.picturesDecoded() >= 1 && manager.videoQueueSize() == 0; }));
    constexpr long kMostSleeps = 50;
    const auto sleepsWhile = [](std::chrono::milliseconds stretch) {
        const long before = decodeThreadSleeps();
        std::this_thread::sleep_for(stretch);
        return decodeThreadSleeps() - before;
    };
    EXPECT_LT(sleepsWhile(500ms), kMostSleeps) << "an idle decode thread keeps waking";

    // Paused with frames queued: they wait, and the thread does not spin on them.
    manager.playbackPause();
    const auto decoded = manager.picturesDecoded();
    deliver(30, 34);
    EXPECT_LT(sleepsWhile(500ms), kMostSleeps) << "a paused decode thread keeps waking";
    EXPECT_EQ(manager.picturesDecoded(), decoded);
    EXPECT_EQ(manager.videoQueueSize(), 4u);

    // The resume alone (no new frame) sets it going again.
    manager.playbackResume();
    EXPECT_TRUE(eventually([&] { return manager.videoQueueSize() == 0 && manager.picturesDecoded() > decoded; }));
    manager.stopStreaming();
    EXPECT_FALSE(manager.hasDecodeThread());
}

// The library's delete waits for a callback that is running and lets no later one start. Stop
// must therefore delete the connection before it joins the decode thread: a callback still
// running after the join could start a new decode thread nobody joins.
TEST_F(FrameManagerTest, StopDeletesTheConnectionBeforeJoiningWhileCallbacksRun) {
    FrameManager manager;
    manager.setVideoEnabled(true);
    ASSERT_EQ(manager.connectCamera(1, 0), 0);

    std::mutex m;
    std::condition_variable changed;
    bool inCallback = false;
    bool deleted = false;
    std::atomic<int> delivered{0};
    fake::state().onDelete = [&] {
        std::unique_lock lock(m);
        deleted = true;
        changed.wait(lock, [&] { return !inCallback; });
    };
    // A stop of an attempt without a stream reports status 11 from inside the disconnect.
    fake::state().onDisconnect = [&] { fake::status(manager, kTidewellStatusStopped); };

    std::thread library([&] {
        std::vector<std::uint8_t> payload(256, 0x42);
        for (int i = 0;; ++i) {
            {
                std::lock_guard lock(m);
                if (deleted) {
                    return;
                }
                inCallback = true;
            }
            // Alternating codecs: every frame replaces the decoder and its thread.
            fake::deliver(manager, fake::frameRecord(i % 2 == 0 ? kTidewellMediaJPEG : kTidewellMediaH264, payload));
            ++delivered;
            {
                std::lock_guard lock(m);
                inCallback = false;
            }
            changed.notify_all();
        }
    });
    ASSERT_TRUE(eventually([&] { return delivered > 10; }));
    auto stopped = std::async(std::launch::async, [&] { return manager.stopStreaming(); });
    ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready) << "stop deadlocked with the library";
    EXPECT_EQ(stopped.get(), 0);
    library.join();
    EXPECT_FALSE(manager.hasDecodeThread()) << "a decode thread outlived the stop";
    EXPECT_EQ(manager.getStatus(), FrameManager::kStopped);
}

TEST_F(FrameManagerTest, DestroyingAStreamingDriverWithoutStopEndsItsThreads) {
    std::vector<std::uint8_t> payload(256, 0x42);
    {
        FrameManager manager;
        manager.setVideoEnabled(true);
        manager.setAudioEnabled(true);
        manager.setAudioOutputFactory(nullOutput);
        ASSERT_EQ(manager.connectCamera(1, 0), 0);
        fake::deliver(manager, fake::frameRecord(kTidewellMediaH264, payload));
        TMediaDataPacketInfo audio = fake::frameRecord(kTidewellMediaG711MuLaw, payload);
        fake::deliver(manager, audio);
        ASSERT_TRUE(manager.hasDecodeThread());
        ASSERT_TRUE(manager.hasAudioPlayer());
        fake::state().takeCalls();
    }
    EXPECT_EQ(fake::state().takeCalls(), (Strings{"disconnect", "delete"}));
}

// --- Stops in the background ------------------------------------------------------------------

// The old connection goes on calling back from the library's thread until its delete, which the
// reaper reaches only after the stop returned (here: not before the test lets its disconnect
// end). None of those calls may reach the driver, neither after a new start nor after the
// driver is gone.
TEST_F(FrameManagerTest, BackgroundStopCutsTheOldConnectionBeforeItReturns) {
    std::mutex m;
    std::condition_variable changed;
    bool disconnectMayEnd = false;
    bool deleted = false;
    bool inCallback = false;
    fake::state().onDisconnect = [&] {
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return disconnectMayEnd; });
    };
    fake::state().onDelete = [&] {
        std::unique_lock lock(m);
        deleted = true;
        changed.wait(lock, [&] { return !inCallback; });
    };

    auto manager = std::make_unique<FrameManager>();
    manager->setStopsInBackground(true);
    manager->setVideoEnabled(true);
    ASSERT_EQ(manager->connectCamera(1, 0), 0);
    TConnectionOption old;
    {
        std::lock_guard lock(fake::state().lock);
        old = fake::state().option;
    }
    std::atomic<int> delivered{0};
    std::thread library([&, old] {
        std::vector<std::uint8_t> payload(256, 0x42);
        for (;;) {
            {
                std::lock_guard lock(m);
                if (deleted) {
                    return;
                }
                inCallback = true;
            }
            TMediaDataPacketInfo info = fake::frameRecord(kTidewellMediaH264, payload);
            old.mediaCallback(old.mediaContext, &info);
            old.statusCallback(old.statusContext, kTidewellStatusConnected, 0, 0);
            ++delivered;
            {
                std::lock_guard lock(m);
                inCallback = false;
            }
            changed.notify_all();
        }
    });
    const auto releaseTheOldConnection = [&] {
        {
            std::lock_guard lock(m);
            disconnectMayEnd = true;
        }
        changed.notify_all();
    };

    ASSERT_TRUE(eventually([&] { return delivered > 10 && manager->hasDecodeThread(); }));
    notifications();  // posted while the stream ran
    manager->stopStreaming();
    EXPECT_FALSE(manager->hasDecodeThread());
    EXPECT_EQ(manager->videoQueueSize(), 0u);
    EXPECT_EQ(manager->getStatus(), FrameManager::kStopped);
    notifications();  // posted before the stop returned

    // A start at once, while the old connection still calls back.
    ASSERT_EQ(manager->connectCamera(1, 0), 0);
    const int seen = delivered;
    ASSERT_TRUE(eventually([&] { return delivered > seen + 20; }));
    EXPECT_FALSE(manager->hasDecodeThread()) << "an old frame started a decoder";
    EXPECT_EQ(manager->videoQueueSize(), 0u) << "an old frame was queued";
    EXPECT_EQ(manager->getStatus(), FrameManager::kConnecting);
    EXPECT_TRUE(notificationNames().empty()) << "the old connection's status was heard";

    // The new connection's frames do arrive.
    TConnectionOption current;
    {
        std::lock_guard lock(fake::state().lock);
        current = fake::state().option;
    }
    std::vector<std::uint8_t> payload(256, 0x42);
    TMediaDataPacketInfo info = fake::frameRecord(kTidewellMediaH264, payload);
    current.mediaCallback(current.mediaContext, &info);
    EXPECT_TRUE(manager->hasDecodeThread());

    // Stopped again and destroyed while both connections wait on the reaper.
    manager->stopStreaming();
    manager.reset();
    releaseTheOldConnection();
    FrameManager::waitForBackgroundStops();
    library.join();
    const Strings calls = fake::state().takeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "disconnect"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "delete"), 2);
    EXPECT_TRUE(notificationNames().empty());
}

// --- Audio -------------------------------------------------------------------------------------

TEST_F(FrameManagerTest, AacConfigurationWordFollowsTheSampleRate) {
    const std::pair<std::uint32_t, std::uint16_t> cases[] = {
        {16000, 0x1410}, {32000, 0x1290}, {44100, 0x1210}, {48000, 0x1190},
        {22050, 0x1590}, {8000, 0x1590},  {0, 0x1590},
    };
    for (auto [rate, word] : cases) {
        EXPECT_EQ(FrameManager::aacConfigForSampleRate(rate), word) << rate << " Hz";
    }
}

TEST_F(FrameManagerTest, AacConfigurationStatusGivesTheConfigurationBytes) {
    const std::uint8_t extended[] = {0x14, 0x08, 0x56, 0xE5, 0x00};
    const std::vector<std::uint8_t> overlong(AudioDecoder::kMaxAACConfigBytes + 1, 0x12);
    struct Case {
        const char* name;
        std::uintptr_t value1;
        std::uintptr_t value2;
        std::vector<std::uint8_t> config;
    };
    const Case cases[] = {
        {"the number of a mono 16 kHz stream", 0x1408, 0, {0x14, 0x08}},
        {"the number of a stereo 48 kHz stream", 0x1190, 0, {0x11, 0x90}},
        {"a number of eight digits", 0x121056E5, 0, {0x12, 0x10, 0x56, 0xE5}},
        {"bytes and their count",
         reinterpret_cast<std::uintptr_t>(extended),
         sizeof(extended),
         {0x14, 0x08, 0x56, 0xE5, 0x00}},
        {"no configuration", 0, 0, {}},
        {"a count without bytes", 0, 5, {}},
        {"more bytes than a description gives", reinterpret_cast<std::uintptr_t>(overlong.data()), overlong.size(), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameManager::aacConfigFromStatus(c.value1, c.value2), c.config) << c.name;
    }
}

// The AAC frames of a mono 16 kHz stream as the library delivers them: seven units a frame, the
// frame header listing each unit's size.
struct AacFrames {
    aactest::AacStream stream = aactest::encode(16000, 1, 3, 32000);
    std::vector<std::vector<std::uint8_t>> frames;
    AacFrames() {
        for (std::size_t first = 0; first + 7 <= stream.units.size(); first += 7) {
            frames.push_back(
                aactest::frameOf({stream.units.begin() + long(first), stream.units.begin() + long(first + 7)}));
        }
    }
    static TMediaDataPacketInfo record(std::vector<std::uint8_t>& frame) {
        TMediaDataPacketInfo info = fake::frameRecord(kTidewellMediaAAC, frame);
        info.headerLength = 20 + 4u * frame[19];
        info.payloadLength = static_cast<std::uint32_t>(frame.size()) - info.headerLength;
        info.frameCount = frame[21];
        info.sampleRate = 16000;
        info.channels = 1;
        return info;
    }
};

// Pulls until the queue is empty.
void pullAll(FrameManager& manager) {
    std::vector<std::uint8_t> pcm(RemoteIOPlayer::kBufferBytes);
    while (manager.audioQueueSize() != 0) {
        int bytes = static_cast<int>(pcm.size());
        manager.getAudioData(pcm.data(), &bytes);
    }
}

// The configuration the stream's description gives (as a number or as bytes) makes the AAC
// decoder, and every unit of every frame decodes; without one, the word for the rate is used;
// one that comes after the first frame takes over at the next.
TEST_F(FrameManagerTest, AacDecoderTakesTheStreamsOwnConfiguration) {
    AacFrames aac;
    ASSERT_GE(aac.frames.size(), 4u);
    const std::uint8_t extended[] = {0x14, 0x08, 0x56, 0xE5, 0x00};
    struct Case {
        const char* name;
        std::uintptr_t value1;
        std::uintptr_t value2;
        std::vector<std::uint8_t> config;
    };
    const Case cases[] = {
        {"as a number", 0x1408, 0, {0x14, 0x08}},
        {"as bytes", reinterpret_cast<std::uintptr_t>(extended), sizeof(extended), {0x14, 0x08, 0x56, 0xE5, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameManager manager;
        manager.setAudioEnabled(true);
        manager.setAudioOutputFactory(
            [](const platform::AudioFormat&) { return std::unique_ptr<platform::AudioOutput>(); });
        fake::status(manager, kTidewellStatusAACConfig, c.value1, c.value2);
        for (auto& frame : aac.frames) {
            fake::deliver(manager, AacFrames::record(frame));
            pullAll(manager);
        }
        EXPECT_EQ(manager.currentAACConfig(), c.config);
        const FrameManager::AudioCounts counts = manager.audioCounts();
        EXPECT_EQ(counts.frames, aac.frames.size());
        EXPECT_EQ(counts.units, 7 * aac.frames.size());
        EXPECT_EQ(counts.decoded, counts.units);
        EXPECT_EQ(counts.failed, 0u);
        manager.stopStreaming();
    }

    FrameManager manager;
    manager.setAudioEnabled(true);
    manager.setAudioOutputFactory(
        [](const platform::AudioFormat&) { return std::unique_ptr<platform::AudioOutput>(); });
    fake::deliver(manager, AacFrames::record(aac.frames[0]));
    EXPECT_EQ(manager.currentAACConfig(), (std::vector<std::uint8_t>{0x14, 0x10})) << "no description: the word";
    fake::status(manager, kTidewellStatusAACConfig, 0x1408, 0);
    fake::deliver(manager, AacFrames::record(aac.frames[1]));
    EXPECT_EQ(manager.currentAACConfig(), (std::vector<std::uint8_t>{0x14, 0x08})) << "the late description";
    EXPECT_EQ(manager.audioQueueSize(), 1u) << "frames queued for the old decoder are dropped";
    pullAll(manager);
    EXPECT_EQ(manager.audioCounts().decoded, 7u);
    EXPECT_EQ(manager.audioCounts().failed, 0u);
    manager.stopStreaming();
}

// A configuration one stream described is not used for the next: each connect starts without.
TEST_F(FrameManagerTest, AacConfigurationBelongsToItsConnection) {
    AacFrames aac;
    FrameManager manager;
    manager.setAudioEnabled(true);
    manager.setAudioOutputFactory(
        [](const platform::AudioFormat&) { return std::unique_ptr<platform::AudioOutput>(); });
    ASSERT_EQ(manager.connectCamera(1, 0), 0);
    fake::status(manager, kTidewellStatusAACConfig, 0x1408, 0);
    fake::deliver(manager, AacFrames::record(aac.frames[0]));
    EXPECT_EQ(manager.currentAACConfig(), (std::vector<std::uint8_t>{0x14, 0x08}));
    manager.stopStreaming();

    ASSERT_EQ(manager.connectCamera(1, 0), 0);
    fake::deliver(manager, AacFrames::record(aac.frames[1]));
    EXPECT_EQ(manager.currentAACConfig(), (std::vector<std::uint8_t>{0x14, 0x10}));
    manager.stopStreaming();
}

// A configuration the codec refuses does not leave the stream silent: the word for the rate
// takes its place.
TEST_F(FrameManagerTest, AacConfigurationTheCodecRefusesFallsBackToTheWord) {
    AacFrames aac;
    FrameManager manager;
    manager.setAudioEnabled(true);
    manager.setAudioOutputFactory(
        [](const platform::AudioFormat&) { return std::unique_ptr<platform::AudioOutput>(); });
    const std::uint8_t refused[] = {0xFF, 0xFF, 0xFF};
    fake::status(manager, kTidewellStatusAACConfig, reinterpret_cast<std::uintptr_t>(refused), sizeof(refused));
    fake::deliver(manager, AacFrames::record(aac.frames[0]));
    EXPECT_EQ(manager.currentAACConfig(), (std::vector<std::uint8_t>{0x14, 0x10}));
    fake::deliver(manager, AacFrames::record(aac.frames[1]));
    EXPECT_EQ(manager.audioQueueSize(), 2u) << "the fall-back is not taken for a change";
    manager.stopStreaming();
}

TEST_F(FrameManagerTest, AudioParameterChangeRecreatesThePlayer) {
    std::mutex m;
    std::vector<platform::AudioFormat> outputs;
    FrameManager manager;
    manager.setAudioEnabled(true);
    manager.setAudioOutputFactory([&](const platform::AudioFormat& f) {
        std::lock_guard lock(m);
        outputs.push_back(f);
        return platform::AudioOutput::createNull(f);
    });
    manager.playbackPause();
    std::vector<std::uint8_t> payload(160, 0x5A);
    auto g726 = [&](std::uint32_t bitRate) {
        TMediaDataPacketInfo info = fake::frameRecord(kTidewellMediaG726, payload);
        info.codecParameter.value = bitRate;
        fake::deliver(manager, info);
    };
    g726(32000);
    g726(32000);
    g726(32000);
    EXPECT_EQ(manager.audioQueueSize(), 3u);
    {
        std::lock_guard lock(m);
        EXPECT_EQ(outputs.size(), 1u);
    }
    g726(16000);
    EXPECT_EQ(manager.audioQueueSize(), 1u) << "frames of the old parameters are dropped";
    EXPECT_TRUE(manager.hasAudioPlayer());
    {
        std::lock_guard lock(m);
        EXPECT_EQ(outputs.size(), 2u) << "a new output for the new parameters";
    }
    manager.stopStreaming();
}

TEST_F(FrameManagerTest, AudioQueueKeepsAboutTwoSecondsDroppingTheOldest) {
    FrameManager manager;
    manager.setAudioEnabled(true);
    // An output that never pulls: the queue is bounded all the same.
    manager.setAudioOutputFactory(
        [](const platform::AudioFormat&) { return std::unique_ptr<platform::AudioOutput>(); });
    // 125 ms of G.711 at 8000 Hz each, every frame with bytes of its own.
    std::vector<std::vector<std::uint8_t>> payloads;
    for (int i = 0; i < 80; ++i) {
        payloads.emplace_back(1000, static_cast<std::uint8_t>(0x10 + i));
        fake::deliver(manager, fake::frameRecord(kTidewellMediaG711ALaw, payloads.back()));
    }
    EXPECT_EQ(manager.audioQueueSize(), 16u);
    EXPECT_EQ(manager.queuedAudioMillis(), FrameManager::kAudioQueueMillis);

    // What is left are the newest two seconds, oldest first.
    auto decoded = [](const std::vector<std::uint8_t>& bytes) {
        AudioDecoder decoder(kTidewellMediaG711ALaw, 0, 0, 0);
        std::vector<std::uint8_t> pcm(4096);
        int n = static_cast<int>(pcm.size());
        decoder.decode(MediaQueueEntry::withPayload(bytes), pcm.data(), &n);
        pcm.resize(static_cast<std::size_t>(n));
        return pcm;
    };
    for (int i = 64; i < 80; ++i) {
        std::vector<std::uint8_t> pcm(4096);
        int n = static_cast<int>(pcm.size());
        ASSERT_EQ(manager.getAudioData(pcm.data(), &n), AudioPullSource::kDecoded) << "frame " << i;
        pcm.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(pcm, decoded(payloads[i])) << "frame " << i;
    }
    EXPECT_EQ(manager.queuedAudioMillis(), 0u);
    manager.stopStreaming();
}

TEST_F(FrameManagerTest, AudioPullDecodesQueuedFramesAndReportsStopping) {
    FrameManager manager;
    manager.setAudioEnabled(true);
    // An output that never pulls by itself: the test pulls.
    manager.setAudioOutputFactory(
        [](const platform::AudioFormat&) { return std::unique_ptr<platform::AudioOutput>(); });
    std::vector<std::uint8_t> payload(160, 0xD5);
    TMediaDataPacketInfo info = fake::frameRecord(kTidewellMediaG711ALaw, payload);
    fake::deliver(manager, info);

    std::vector<std::uint8_t> pcm(4096);
    int bytes = static_cast<int>(pcm.size());
    EXPECT_EQ(manager.getAudioData(pcm.data(), &bytes), AudioPullSource::kDecoded);
    EXPECT_EQ(bytes, 320) << "160 samples of 16 bits";
    bytes = static_cast<int>(pcm.size());
    EXPECT_EQ(manager.getAudioData(pcm.data(), &bytes), AudioPullSource::kNoData);
    EXPECT_EQ(bytes, 0);

    // Paused: a queued frame stays queued and the pull gets nothing.
    fake::deliver(manager, info);
    manager.playbackPause();
    bytes = static_cast<int>(pcm.size());
    EXPECT_EQ(manager.getAudioData(pcm.data(), &bytes), AudioPullSource::kNoData);
    EXPECT_EQ(manager.audioQueueSize(), 1u);
    manager.playbackResume();

    // While the stop runs (here: inside the library's delete), the pull is told to stop.
    ASSERT_EQ(manager.connectCamera(1, 0), 0);
    int during = 0;
    fake::state().onDelete = [&] {
        int n = static_cast<int>(pcm.size());
        during = manager.getAudioData(pcm.data(), &n);
    };
    manager.stopStreaming();
    EXPECT_EQ(during, AudioPullSource::kStopping);
}

// --- Playback ----------------------------------------------------------------------------------

TEST_F(FrameManagerTest, PlaybackSpeedStepsForCameraAndServer) {
    struct Case {
        const char* name;
        int deviceType;
        std::function<void(FrameManager&)> act;
        Strings sent;
        int speedAfter;
    };
    const Case cases[] = {
        {"camera to 4", 0, [](FrameManager& f) { f.playbackForwardSpeed(4); }, {"control 4"}, 4},
        {"server to 4", 1, [](FrameManager& f) { f.playbackForwardSpeed(4); }, {"param 20 4 1"}, 4},
        {"camera forward and back",
         0,
         [](FrameManager& f) {
             f.playbackForward();
             f.playbackBackward();
         },
         {"control 2", "control 1"},
         1},
        {"camera forward at 64",
         0,
         [](FrameManager& f) {
             f.playbackForwardSpeed(32);
             f.playbackForward();
             f.playbackForward();
         },
         {"control 32", "control 64"},
         64},
        {"server backward at 1", 1, [](FrameManager& f) { f.playbackBackward(); }, {}, 1},
        {"server forward at 64",
         1,
         [](FrameManager& f) {
             f.playbackForwardSpeed(64);
             f.playbackForward();
         },
         {"param 20 64 1"},
         64},
        {"other device type", 2, [](FrameManager& f) { f.playbackForwardSpeed(8); }, {}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deviceFacts(connectionFacts(false, c.deviceType));
        FrameManager manager;
        manager.setDeviceID("device-1");
        ASSERT_EQ(manager.connectPlayback("/playback/file.sdp"), 0);
        fake::state().takeCalls();
        c.act(manager);
        EXPECT_EQ(fake::state().takeCalls(), c.sent);
        EXPECT_EQ(manager.getPlaybackSpeed(), c.speedAfter);
        manager.stopStreaming();
    }
    EXPECT_EQ(fake::state().playbackSpeed, 64.0f);
}

TEST_F(FrameManagerTest, PauseAndResumeReachTheLibrary) {
    FrameManager manager;
    ASSERT_EQ(manager.connectPlayback("/playback/file.sdp"), 0);
    fake::state().takeCalls();
    manager.playbackPause();
    manager.playbackResume();
    EXPECT_EQ(fake::state().takeCalls(), (Strings{"pause", "resume"}));
    manager.stopStreaming();
}

// An extension block with the time element at `offset`: seconds, quarter hours, hours.
std::vector<std::uint8_t> extensionBlock(std::size_t offset, std::uint32_t seconds, std::uint16_t quarters,
                                         std::uint16_t hours, std::size_t trailing = 0) {
    std::vector<std::uint8_t> block(offset + 18 + trailing, 0);
    block[offset + 4] = 0x61;
    block[offset + 5] = 12;
    std::uint8_t* v = block.data() + offset + 6;
    v[0] = seconds >> 24;
    v[1] = seconds >> 16;
    v[2] = seconds >> 8;
    v[3] = seconds;
    v[8] = quarters >> 8;
    v[9] = quarters;
    v[10] = hours >> 8;
    v[11] = hours;
    return block;
}

TEST_F(FrameManagerTest, ExtensionBlockTime) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> block;
        std::optional<std::int64_t> second;
    };
    const Case cases[] = {
        {"the example", extensionBlock(0, 1000000, 48, 0), 1000000},
        {"quarter hours and hours", extensionBlock(3, 1000000, 44, 2), 1000000 + 4 * 900 + 2 * 3600},
        {"more quarter hours than 48", extensionBlock(0, 1000000, 60, 0), 1000000 - 12 * 900},
        {"beyond 32 bits", extensionBlock(0, 0xFFFFFF00u, 48, 10), std::int64_t{0xFFFFFF00u} + 36000},
        {"element cut short",
         [] {
             auto b = extensionBlock(0, 5, 48, 0);
             b.pop_back();
             return b;
         }(),
         std::nullopt},
        {"no element", std::vector<std::uint8_t>(40, 0x61), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FrameManager::extensionBlockSecond(c.block.data(), c.block.size()), c.second);
    }
    EXPECT_EQ(FrameManager::extensionBlockSecond(nullptr, 10), std::nullopt);
}

// --- Fisheye lens record ---------------------------------------------------------------------

bool sameRecord(const _tFisheyeInfo& a, const _tFisheyeInfo& b) {
    return a.CenterX == b.CenterX && a.CenterY == b.CenterY && a.Radius == b.Radius && a.Spare == b.Spare &&
           a.Mount == b.Mount;
}

TEST_F(FrameManagerTest, LensRecordIsReadFromTheElementList) {
    namespace ff = fisheyeframes;
    using Parse = FrameManager::FisheyeParse;
    const _tFisheyeInfo previous{11, 22, 33, 4, 2};
    const _tFisheyeInfo lens{960, 540, 1000, 7, 1};
    const ff::Bytes value = ff::lensValue(960, 540, 1000, 1, 7);
    struct Case {
        const char* name;
        ff::Bytes block;
        Parse result;
        _tFisheyeInfo info;
    };
    const Case cases[] = {
      {"plain element", ff::infoBlock(ff::lensElement(value)), Parse::kParsed, lens},
      {"after other elements and short ones",
       ff::infoBlock(ff::cat({{5, 3, 1, 2, 3}, {0xE5}, {0xC5, 0x44}, ff::lensElement(value)})), Parse::kParsed, lens},
      {"tag in two bytes", ff::infoBlock(ff::cat({{0x81, 19, 8}, value})), Parse::kParsed, lens},
      {"length in two bytes", ff::infoBlock(ff::cat({{19, 0x81, 8}, value})), Parse::kParsed, lens},
      {"length announced by a short form", ff::infoBlock(ff::cat({{19, 0xE1, 8}, value})), Parse::kParsed, lens},
      {"longer value: the first eight bytes", ff::infoBlock(ff::cat({{19, 10}, value, {9, 9}})), Parse::kParsed, lens},
      {"the last of two elements",
       ff::infoBlock(ff::cat({ff::lensElement(ff::lensValue(1, 2, 3, 0)), ff::lensElement(value)})), Parse::kParsed,
       lens},
      {"optional items skipped",
       [&] {
         ff::Bytes b(20, 0);
         b.insert(b.end(), {0x80, 19, 8, 0xFF, 0xFF, 0xFF, 0x00, 0x00});
         return ff::cat({b, ff::lensElement(value)});
       }(),
       Parse::kParsed, lens},
      {"no lens element keeps the record", ff::infoBlock({5, 2, 0, 0}), Parse::kParsed, previous},
      {"element running past the block", ff::infoBlock(ff::cat({{19, 9}, value})), Parse::kParsed, previous},
      {"tag longer than four bytes", ff::infoBlock(ff::cat({{0x85, 0, 0, 0, 0, 19, 8}, value})), Parse::kParsed,
       previous},
      {"short lens element refused", ff::infoBlock(ff::cat({{19, 6}, ff::Bytes(value.begin(), value.begin() + 6)})),
       Parse::kShortRecord, previous},
      {"short lens element after a good one",
       ff::infoBlock(ff::cat({ff::lensElement(value), {19, 7}, ff::Bytes(value.begin(), value.begin() + 7)})),
       Parse::kShortRecord, previous},
      {"only the fixed part", ff::Bytes(20, 0), Parse::kParsed, previous},
      {"shorter than the fixed part", ff::Bytes(19, 0), Parse::kNoInfoBlock, previous},
  };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _tFisheyeInfo info = previous;
        // A copy on the heap of exactly the block's length, so that a read past it is caught.
        std::vector<std::uint8_t> bytes(c.block);
        EXPECT_EQ(FrameManager::parseFisheyeInfo(bytes.data(), bytes.size(), info), c.result);
        EXPECT_TRUE(sameRecord(info, c.info))
            << info.CenterX << " " << info.CenterY << " " << info.Radius << " " << int(info.Mount);
    }
    _tFisheyeInfo info = previous;
    EXPECT_EQ(FrameManager::parseFisheyeInfo(nullptr, 40, info), Parse::kNoInfoBlock);
    EXPECT_TRUE(sameRecord(info, previous));
}

TEST_F(FrameManagerTest, LensRecordParserStaysInsideAnyBlock) {
    // Every cut of a well-formed block and random element lists: the parser reads only the block
    // (checked by the address sanitizer) and either keeps or fully replaces the record.
    namespace ff = fisheyeframes;
    const ff::Bytes whole = ff::infoBlock(
        ff::cat({{5, 3, 1, 2, 3}, {0x81, 19, 0xE1, 8}, ff::lensValue(100, 200, 300, 2), {0xE5}, {19, 0x82, 0, 8}}));
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(seed >> 16);
    };
    std::vector<ff::Bytes> blocks;
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        blocks.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    }
    for (int i = 0; i < 2000; ++i) {
        ff::Bytes b(20 + next() % 48);
        for (std::size_t k = 20; k < b.size(); ++k) {
            b[k] = next() % 4 == 0 ? 19 : next();
        }
        blocks.push_back(std::move(b));
    }
    const _tFisheyeInfo previous{1, 2, 3, 4, 5};
    for (const ff::Bytes& block : blocks) {
        std::vector<std::uint8_t> bytes(block);
        _tFisheyeInfo info = previous;
        const auto result = FrameManager::parseFisheyeInfo(bytes.empty() ? nullptr : bytes.data(), bytes.size(), info);
        if (result != FrameManager::FisheyeParse::kParsed) {
            EXPECT_TRUE(sameRecord(info, previous));
        }
    }
}

TEST_F(FrameManagerTest, LensRecordOfTheStreamFollowsItsVideoFrames) {
    namespace ff = fisheyeframes;
    FrameManager manager;
    const _tFisheyeInfo none = manager.getFisheyeInfo();
    EXPECT_TRUE(sameRecord(none, _tFisheyeInfo{0, 0, 0, 0xFF, 0xFF}));
    ASSERT_EQ(manager.connectCamera(1, 0), 0);
    auto deliver = [&](ff::Bytes block, std::uint32_t mediaType = kTidewellMediaH264) {
        ff::Bytes bytes = block;
        bytes.insert(bytes.end(), {0, 0, 0, 1, 0x65});
        TMediaDataPacketInfo info = fake::frameRecord(mediaType, bytes);
        info.headerLength = static_cast<std::uint32_t>(block.size());
        info.payloadLength = 5;
        info.width = 1920;
        info.height = 1920;
        fake::deliver(manager, info);
    };
    // Video is not enabled: the lens record is read all the same, before the frame is dropped.
    deliver(ff::infoBlock(ff::lensElement(ff::lensValue(960, 960, 950, 1))));
    EXPECT_TRUE(sameRecord(manager.getFisheyeInfo(), _tFisheyeInfo{960, 960, 950, 0, 1}));
    deliver(ff::infoBlock(ff::cat({{19, 5}, ff::lensValue(1, 1, 1, 2)})));
    EXPECT_TRUE(sameRecord(manager.getFisheyeInfo(), _tFisheyeInfo{960, 960, 950, 0, 1}))
        << "a short element is refused";
    deliver(ff::infoBlock(ff::lensElement(ff::lensValue(640, 480, 470, 3))), kTidewellMediaJPEG);
    EXPECT_TRUE(sameRecord(manager.getFisheyeInfo(), _tFisheyeInfo{640, 480, 470, 0, 3}));
    deliver(ff::infoBlock(ff::lensElement(ff::lensValue(2, 2, 2, 2))), kTidewellMediaG711MuLaw);
    EXPECT_TRUE(sameRecord(manager.getFisheyeInfo(), _tFisheyeInfo{640, 480, 470, 0, 3})) << "audio carries none";
    manager.setActive(false);
    deliver(ff::infoBlock(ff::lensElement(ff::lensValue(2, 2, 2, 2))));
    EXPECT_TRUE(sameRecord(manager.getFisheyeInfo(), _tFisheyeInfo{640, 480, 470, 0, 3})) << "inactive: not taken";
    manager.setActive(true);
    EXPECT_EQ(manager.stopStreaming(), 0);
    ASSERT_EQ(manager.connectCamera(1, 0), 0);
    EXPECT_TRUE(sameRecord(manager.getFisheyeInfo(), none)) << "each start forgets the last stream's lens";
    manager.stopStreaming();
}

TEST_F(FrameManagerTest, PlaybackTimeSourceFollowsTheUrlOfEachStart) {
    // Frame records that carry 500 in their seconds and 1000000 in their extension block.
    const auto h264 = codedFrames("-c:v libx264 -g 5 -bf 0", "h264", AV_CODEC_ID_H264);
    ASSERT_FALSE(h264.empty());
    auto ext = extensionBlock(0, 1000000, 48, 0);
    FrameManager manager;
    manager.setVideoEnabled(true);
    // Both ways of starting a recording: the connect itself and the start by URL.
    bool byStart = false;
    auto secondsPosted = [&](const char* url) {
        if (byStart) {
            manager.startPlayback(url);
        } else {
            EXPECT_EQ(manager.connectPlayback(url), 0);
        }
        notifications();
        std::vector<std::uint8_t> copy(h264.front());
        TMediaDataPacketInfo info = fake::frameRecord(kTidewellMediaH264, copy);
        info.seconds = 500;
        info.extension = ext.data();
        info.extensionLength = static_cast<std::uint32_t>(ext.size());
        fake::deliver(manager, info);
        std::optional<std::int64_t> second;
        eventually([&] {
            for (const auto& n : notifications()) {
                if (n.name == "PlaybackTimeUpdateNotification") {
                    second = n.userInfo["second"].asInt64();
                }
            }
            return second.has_value();
        });
        manager.stopStreaming();
        return second;
    };
    for (bool start : {false, true}) {
        SCOPED_TRACE(start ? "startPlayback" : "connectPlayback");
        byStart = start;
        EXPECT_EQ(secondsPosted("/rec/mod.sdp?time=1"), 500);
        EXPECT_EQ(secondsPosted("/rec/file.sdp?time=1"), 1000000)
            << "the frame-time source was kept from the last start";
    }
}

// Delivers coded frames one at a time, each only once the one before it became a picture, so
// nothing waits in the queue and the pictures decoded tell which frame is on the view.
struct OneByOne {
    FrameManager& manager;
    std::uint32_t type;
    // Delivers frame `bytes` with `second` as its time (in the record, or in an extension block);
    // false when its picture did not come out.
    bool deliver(const codectest::Bytes& bytes, std::optional<std::int64_t> second, bool inExtension) {
        const std::uint64_t before = manager.picturesDecoded();
        std::vector<std::uint8_t> copy(bytes);
        TMediaDataPacketInfo info = fake::frameRecord(type, copy, fake::isKeyFrame(bytes, type));
        info.width = 160;
        info.height = 120;
        std::vector<std::uint8_t> ext;
        if (second && inExtension) {
            ext = extensionBlock(0, static_cast<std::uint32_t>(*second), 48, 0);
            info.extension = ext.data();
            info.extensionLength = static_cast<std::uint32_t>(ext.size());
        } else if (second) {
            info.seconds = static_cast<std::uint32_t>(*second);
        }
        fake::deliver(manager, info);
        return eventually([&] { return manager.picturesDecoded() == before + 1; });
    }
};

// A live camera's pictures leave the decoder with the frame that completes them: a picture comes
// out for every frame before the next one arrives, without a held-back queue of frames. Were a
// few held back (as frame threads do), what the camera sees would reach the screen that many
// frame intervals late, and someone steering it would overshoot.
TEST_F(FrameManagerTest, LivePicturesAreDecodedAsTheirFramesArrive) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::vector<codectest::Bytes> frames;
    };
    const Case cases[] = {
        {"H.264", kTidewellMediaH264, codedFrames("-c:v libx264 -g 10 -bf 0", "h264", AV_CODEC_ID_H264)},
        {"H.265", kTidewellMediaH265,
         codedFrames("-c:v libx265 -x265-params keyint=10:bframes=0:log-level=error", "hevc", AV_CODEC_ID_HEVC)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.frames.size(), 20u);
        FrameManager manager;
        manager.setVideoEnabled(true);
        ASSERT_EQ(manager.connectCamera(1, 0), 0);
        OneByOne feed{manager, c.type};
        for (std::size_t k = 0; k < 20; ++k) {
            ASSERT_TRUE(feed.deliver(c.frames[k], std::nullopt, false))
                << "frame " << k << " gave no picture before the next one came";
        }
        EXPECT_EQ(manager.picturesDropped(), 0u);
        manager.stopStreaming();
    }
}

// The playback time posted with each picture is that picture's own: for a camera recording (the
// frame record's seconds) and a server recording (the extension block's time), at 1X (every frame)
// and at the key-frame-only speeds (each picture seconds of the recording apart). Paused, the
// frames that still arrive wait undecoded and post nothing: the label keeps the time of the
// picture on the view; on resume each of them posts its own time as it is shown.
TEST_F(FrameManagerTest, PlaybackTimeIsThatOfThePictureShownAtEverySpeedAndWhilePaused) {
    struct Case {
        const char* name;
        const char* url;
        bool inExtension;
        const char* encoder;
        // Recording seconds from one picture to the next: pictures per second at 1X, seconds
        // apart at the key-frame-only speeds.
        std::int64_t seconds;
        std::int64_t pictures;
    };
    const Case cases[] = {
        {"camera recording at 1X", "/rec/mod.sdp?time=1", false, "-c:v libx264 -g 10 -bf 0", 1, 3},
        {"camera recording, key frames only", "/rec/mod.sdp?time=1", false, "-c:v libx264 -g 1 -bf 0", 8, 1},
        {"server recording at 1X", "/rec/file.sdp?time=1", true, "-c:v libx264 -g 10 -bf 0", 1, 3},
        {"server recording, key frames only", "/rec/file.sdp?time=1", true, "-c:v libx264 -g 1 -bf 0", 16, 1},
    };
    constexpr std::int64_t kStart = 1'700'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = codedFrames(c.encoder, "h264", AV_CODEC_ID_H264);
        ASSERT_GE(frames.size(), 30u);
        FrameManager manager;
        manager.setVideoEnabled(true);
        ASSERT_EQ(manager.connectPlayback(c.url), 0);
        notifications();
        const auto postedTimes = [&] {
            std::vector<std::int64_t> times;
            for (const auto& n : notifications()) {
                if (n.name == "PlaybackTimeUpdateNotification") {
                    times.push_back(n.userInfo["second"].asInt64().value_or(-1));
                }
            }
            return times;
        };
        // At 1X several pictures share one second.
        const auto secondOf = [&](std::size_t k) {
            return kStart + static_cast<std::int64_t>(k) * c.seconds / c.pictures;
        };
        OneByOne feed{manager, kTidewellMediaH264};
        std::int64_t shown = -1;
        for (std::size_t k = 0; k < 20; ++k) {
            const bool shownNow = feed.deliver(frames[k], secondOf(k), c.inExtension);
            const auto times = postedTimes();
            ASSERT_TRUE(shownNow) << "frame " << k << " gave no picture; the label went to "
                                  << (times.empty() ? std::int64_t{0} : times.back()) << " all the same";
            if (secondOf(k) != shown) {
                EXPECT_EQ(times, std::vector<std::int64_t>{secondOf(k)}) << "with picture " << k;
                shown = secondOf(k);
            } else {
                EXPECT_TRUE(times.empty()) << "picture " << k << " repeats the second on the label";
            }
        }

        manager.playbackPause();
        for (std::size_t k = 20; k < 24; ++k) {
            std::vector<std::uint8_t> copy(frames[k]);
            TMediaDataPacketInfo info =
                fake::frameRecord(kTidewellMediaH264, copy, fake::isKeyFrame(frames[k], kTidewellMediaH264));
            auto ext = extensionBlock(0, static_cast<std::uint32_t>(secondOf(k)), 48, 0);
            if (c.inExtension) {
                info.extension = ext.data();
                info.extensionLength = static_cast<std::uint32_t>(ext.size());
            } else {
                info.seconds = static_cast<std::uint32_t>(secondOf(k));
            }
            fake::deliver(manager, info);
        }
        ASSERT_TRUE(eventually([&] { return manager.videoQueueSize() == 4; }));
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(postedTimes().empty()) << "a time was posted while paused";
        EXPECT_EQ(manager.picturesDecoded(), 20u);

        manager.playbackResume();
        ASSERT_TRUE(eventually([&] { return manager.picturesDecoded() == 24; }));
        const auto times = postedTimes();
        ASSERT_FALSE(times.empty());
        EXPECT_EQ(times.back(), secondOf(23)) << "the label is not at the last picture shown";
        for (const std::int64_t t : times) {
            EXPECT_GT(t, secondOf(19));
            EXPECT_LE(t, secondOf(23));
        }
        manager.stopStreaming();
    }
}

// The pictures the decoder still holds when a recording ends (here those a stream with B-frames
// keeps back for its order) are shown, each with its own time, before the disconnected picture
// and the time 0: none is lost at the end.
TEST_F(FrameManagerTest, PicturesHeldAtTheEndOfARecordingAreShownWithTheirTimes) {
    const auto frames = codedFrames("-c:v libx264 -g 10 -bf 2", "h264", AV_CODEC_ID_H264);
    ASSERT_GE(frames.size(), 20u);
    constexpr std::int64_t kStart = 1'700'000'000;
    FrameManager manager;
    manager.setVideoEnabled(true);
    ASSERT_EQ(manager.connectPlayback("/rec/mod.sdp?time=1"), 0);
    notifications();
    for (std::size_t k = 0; k < 20; ++k) {
        std::vector<std::uint8_t> copy(frames[k]);
        TMediaDataPacketInfo info =
            fake::frameRecord(kTidewellMediaH264, copy, fake::isKeyFrame(frames[k], kTidewellMediaH264));
        info.seconds = static_cast<std::uint32_t>(kStart + static_cast<std::int64_t>(k));
        fake::deliver(manager, info);
        // One at a time, so that the queue gives none up.
        ASSERT_TRUE(eventually([&] { return manager.videoQueueSize() == 0; }));
    }
    ASSERT_TRUE(eventually([&] { return manager.picturesDecoded() >= 15; }));
    EXPECT_LT(manager.picturesDecoded(), 20u) << "the stream's order holds no picture back";
    fake::status(manager, kTidewellStatusStopped);
    EXPECT_TRUE(eventually([&] { return manager.picturesDecoded() == 20; })) << manager.picturesDecoded();
    std::vector<std::int64_t> times;
    ASSERT_TRUE(eventually([&] {
        for (const auto& n : notifications()) {
            if (n.name == "PlaybackTimeUpdateNotification") {
                times.push_back(n.userInfo["second"].asInt64().value_or(-1));
            }
        }
        return !times.empty() && times.back() == 0;
    }));
    times.pop_back();
    std::sort(times.begin(), times.end());
    std::vector<std::int64_t> all;
    for (std::int64_t k = 0; k < 20; ++k) {
        all.push_back(kStart + k);
    }
    EXPECT_EQ(times, all) << "a picture's time was lost or repeated";
    manager.stopStreaming();
}

}  // namespace
}  // namespace media

namespace media {
namespace {

// The real library behind the seam: a camera that refuses the connection ends in the stopped
// status, which the driver turns into the disconnected notification.
TEST(FrameManagerRealLibrary, RefusedCameraEndsInTheDisconnectedNotification) {
    FrameManager::resetTidewellForTesting();
    platform::MainQueue::main().useVirtualClock();
    std::mutex m;
    std::vector<std::string> names;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(std::nullopt, nullptr, nullptr,
                                                                                 [&](const platform::Notification& n) {
                                                                                     std::lock_guard lock(m);
                                                                                     names.push_back(n.name);
                                                                                 });
    {
        FrameManager manager;
        EXPECT_EQ(FrameManager::tidewellRefCount(), 1) << "the real library started";
        // A port nothing listens on: bind one, note it, close it.
        int port = 0;
        {
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof(a);
            ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
            ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length), 0);
            port = ntohs(a.sin_port);
            ::close(s);
        }
        manager.setHostInfo("127.0.0.1", port, "admin", "secret");
        manager.setPreferProtocol(kTidewellTransportTCP);
        EXPECT_EQ(manager.connectCamera(1, 0), 0);
        EXPECT_EQ(manager.getStatus(), FrameManager::kConnecting);
        const bool stopped = eventually(
            [&] {
                platform::MainQueue::main().runPending();
                std::lock_guard lock(m);
                return std::find(names.begin(), names.end(), "StreamingDisconnectedNotification") != names.end();
            },
            60s);
        EXPECT_TRUE(stopped);
        EXPECT_EQ(manager.getStatus(), FrameManager::kStopped);
        EXPECT_EQ(manager.stopStreaming(), 0);
    }
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    platform::MainQueue::main().runPending();
    // The library instance lives until the process ends; later tests in this process install the
    // fake again.
}

// The real library's instance cannot be ended: a reset keeps it, and the next manager on the real
// library takes it up again instead of making a second one (the first would then be lost, which
// the leak checker reports at exit). A fake installed after a reset is started on its own.
TEST(FrameManagerRealLibrary, AResetKeepsTheInstanceForTheNextManager) {
    FrameManager::resetTidewellForTesting();
    platform::MainQueue::main().useVirtualClock();
    for (int round = 0; round < 2; ++round) {
        {
            FrameManager manager;
            EXPECT_EQ(FrameManager::tidewellRefCount(), 1) << "round " << round;
        }
        FrameManager::resetTidewellForTesting();
        EXPECT_EQ(FrameManager::tidewellRefCount(), 0);
    }
    fake::install();
    {
        FrameManager manager;
        EXPECT_EQ(fake::state().takeCalls(), Strings{"initial"}) << "the fake starts, not the kept instance";
    }
    FrameManager::resetTidewellForTesting();
    {
        FrameManager manager;
        EXPECT_EQ(FrameManager::tidewellRefCount(), 1) << "the real library again";
    }
    FrameManager::resetTidewellForTesting();
    platform::MainQueue::main().runPending();
}

}  // namespace
}  // namespace media
