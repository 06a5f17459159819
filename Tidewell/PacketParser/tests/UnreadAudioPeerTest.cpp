// Audio of a codec no unpacker reads, from the scripted RTSP peer (rtsp_script_server.py
// --audio-rtpmap L16/8000/1: its audio track on payload type 97 named L16), received by the RTSP
// streamer over RTSP-over-TCP into the real RTSP container with video and audio set up: the
// stream is reported once as a codec no parser takes (event 10 with the payload type), no audio
// frame reaches the application under any codec's name, the connection is not told G.711, and
// the video plays on.
#include "PacketParserJask.h"
#include "ScriptedPeerStreamer.h"
#include "StreamerQNTRRTSP.h"
#include "Worker.h"

#include "StreamerStatus.h"
#include "testpeers/RtspScriptServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace unread_audio_peer_test {

using namespace std::chrono_literals;

TEST(UnreadAudioFromScriptedPeer, IsRefusedOnceWithItsPayloadTypeWhileTheVideoPlays) {
    char recordPath[] = "/tmp/unread_audio_peer_XXXXXX";
    const int fd = mkstemp(recordPath);
    ASSERT_GE(fd, 0);
    close(fd);
    std::vector<std::string> argv = testpeers::RtspScriptServer::command({.packetIntervalMs = 10}, recordPath);
    argv.insert(argv.end(), {"--audio-rtpmap", "L16/8000/1"});
    testpeers::PeerProcess peer(argv, {.name = "rtsp_script_server.py --audio-rtpmap"});

    QNTR::Worker worker{true};
    testsupport::StatusRecorder status;
    std::mutex lock;
    std::vector<std::uint32_t> videoFrames;
    std::vector<std::uint32_t> audioFrames;
    QNTR::t_PacketParserCreateInfo info{};
    info.streamType = QNTR::eStreamer_QNTRRTSP;
    QNTR::PacketParserJask parser(&info);
    ASSERT_EQ(parser.initialize(0), 0);
    parser.setEventCallback(status.callback());  // as the connection does: one status path
    parser.setMediaCallback([&](QNTR::IBlock* block) {
        const auto* record = reinterpret_cast<const TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
        std::lock_guard guard(lock);
        (record->mediaType < kTidewellMediaG7221 ? videoFrames : audioFrames).push_back(record->mediaType);
    });

    auto streamer =
        scripted_peer::makeStreamer(worker, status.callback(), parser, peer.port(),
                                    QNTR::Network::RTSP::kRTSPMediaVideo | QNTR::Network::RTSP::kRTSPMediaAudio);
    ASSERT_NE(streamer, nullptr);
    ASSERT_EQ(streamer->connect(), 0);

    const auto videoCount = [&] {
        std::lock_guard guard(lock);
        return videoFrames.size();
    };
    const auto waitVideo = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (videoCount() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        return videoCount() >= count;
    };
    ASSERT_TRUE(status.waitFor(QNTR::eOnOtherError, 30s)) << "the audio was never reported";
    // The peer sends an audio packet with every video packet: many more come after the report.
    const bool videoPlayed = waitVideo(videoCount() + 30);
    streamer->disconnect(QNTR::kStreamerDisconnectUser);
    ASSERT_TRUE(status.waitFor(QNTR::eOnStopped, 10s));
    streamer.reset();
    std::remove(recordPath);

    EXPECT_TRUE(videoPlayed) << videoCount() << " video frames";
    const auto errors = status.only({QNTR::eOnOtherError});
    ASSERT_EQ(errors.size(), 1u) << "once, however many packets came";
    EXPECT_EQ(errors[0].a, kTidewellErrorUnsupportedCodec);
    EXPECT_EQ(errors[0].b, 97u);
    std::lock_guard guard(lock);
    EXPECT_TRUE(audioFrames.empty()) << "no audio frame under any codec's name";
    for (std::uint32_t codec : videoFrames) {
        EXPECT_EQ(codec, kTidewellMediaH264);
    }
    const auto connected = status.only({QNTR::eOnConnected});
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].information.audioCodec, 0u) << "the description labels no codec it cannot read";
    EXPECT_EQ(status.count(QNTR::eOnStopped), 1) << "reported, not stopped by it";
}

}  // namespace unread_audio_peer_test
