// AAC from RTSP servers nobody here wrote, through the real library into the stream driver:
// ffmpeg's packetizer (several access units in each RTP packet, its five-byte configuration in
// the SDP) and VLC's RTSP output (mono 16 kHz). Every unit received must decode with the
// configuration the stream describes; the driver's audio pull is run by the test itself.
#include "FrameManager.h"

#include "platform/MainQueue.h"
#include "testpeers/PeerProcess.h"
#include "testpeers/VlcPeer.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace media {
namespace {

using namespace std::chrono_literals;

constexpr int kTcp = 1;
constexpr int kUdp = 2;
// About six seconds of sound: enough packets to meet every way a unit can be cut.
constexpr std::uint64_t kUnitsToDecode = 250;
constexpr auto kStreamLimit = 90s;

class AacPeer : public ::testing::Test {
protected:
    void SetUp() override { platform::MainQueue::main().useVirtualClock(); }

    struct Result {
        FrameManager::AudioCounts counts;
        std::vector<std::uint8_t> config;
    };

    // Streams `path` of the server at `port` until kUnitsToDecode units went through the
    // decoder (or the stream ends or the time is up), pulling the audio as an output would.
    static Result stream(std::uint16_t port, const std::string& path, int protocol) {
        FrameManager driver;
        driver.setAudioEnabled(true);
        driver.setVideoEnabled(false);
        driver.setAudioOutputFactory(
            [](const platform::AudioFormat&) { return std::unique_ptr<platform::AudioOutput>(); });
        driver.setPreferProtocol(protocol);
        driver.setHostInfo("127.0.0.1", port, "", "");
        EXPECT_EQ(driver.connectServer(path.c_str()), 0);
        Result result;
        std::vector<std::uint8_t> pcm(RemoteIOPlayer::kBufferBytes);
        const auto end = std::chrono::steady_clock::now() + kStreamLimit;
        for (;;) {
            const FrameManager::AudioCounts counts = driver.audioCounts();
            if (counts.decoded + counts.failed >= kUnitsToDecode || driver.getStatus() == FrameManager::kStopped ||
                std::chrono::steady_clock::now() > end) {
                break;
            }
            int bytes = static_cast<int>(pcm.size());
            if (driver.getAudioData(pcm.data(), &bytes) != AudioPullSource::kDecoded) {
                std::this_thread::sleep_for(2ms);
            }
        }
        result.config = driver.currentAACConfig();
        driver.stopStreaming();
        result.counts = driver.audioCounts();
        return result;
    }

    static void expectEveryUnitDecoded(const Result& r) {
        std::printf("audio: %llu packets, %llu units received, %llu decoded, %llu failed\n",
                    static_cast<unsigned long long>(r.counts.frames), static_cast<unsigned long long>(r.counts.units),
                    static_cast<unsigned long long>(r.counts.decoded),
                    static_cast<unsigned long long>(r.counts.failed));
        EXPECT_GE(r.counts.decoded, kUnitsToDecode);
        EXPECT_EQ(r.counts.failed, 0u) << r.counts.decoded << " of " << r.counts.decoded + r.counts.failed
                                       << " units decoded";
        // What reached the decoder is what was received, but for the frames still queued at the
        // stop (at most the driver's two seconds).
        EXPECT_LE(r.counts.decoded, r.counts.units);
        EXPECT_GE(r.counts.decoded + 100, r.counts.units);
    }
};

struct Transport {
    const char* name;
    int protocol;
};
void PrintTo(const Transport& transport, std::ostream* out) { *out << transport.name; }

class FfmpegAacPeer : public AacPeer, public ::testing::WithParamInterface<Transport> {};

// ffmpeg at 44.1 kHz mono: several units in each packet, of sizes that differ; the SDP's
// configuration (mono) is used, not the word for the rate (which says stereo).
TEST_P(FfmpegAacPeer, EveryUnitOfEveryPacketDecodes) {
    testpeers::PeerProcess peer({testpeers::python(), testpeers::peerScript("ffmpeg_aac_peer.py"), "--rate", "44100",
                                 "--channels", "1", "--bitrate", "64k", "--lifetime", "120"},
                                {.name = "ffmpeg_aac_peer.py"});
    const Result r = stream(peer.port(), "/aac", GetParam().protocol);
    expectEveryUnitDecoded(r);
    EXPECT_GT(r.counts.units, 3 * r.counts.frames) << r.counts.units << " units in " << r.counts.frames << " packets";
    ASSERT_GE(r.config.size(), 2u);
    EXPECT_EQ(r.config[0], 0x12) << "AAC LC at 44.1 kHz";
    EXPECT_EQ(r.config[1], 0x08) << "one channel, as the SDP says";
}

INSTANTIATE_TEST_SUITE_P(Transports, FfmpegAacPeer, ::testing::Values(Transport{"Tcp", kTcp}, Transport{"Udp", kUdp}),
                         [](const auto& info) { return std::string(info.param.name); });

// VLC serves UDP only; its AAC is mono 16 kHz, described by the configuration its clip holds.
TEST_F(AacPeer, VlcMono16kHzEveryUnitDecodes) {
    testpeers::VlcPeer peer;
    const Result r = stream(peer.port(), testpeers::VlcPeer::path(), kUdp);
    expectEveryUnitDecoded(r);
    ASSERT_GE(r.config.size(), 2u);
    EXPECT_EQ(r.config[0], 0x14) << "AAC LC at 16 kHz";
    EXPECT_EQ(r.config[1], 0x08) << "one channel, as the SDP says";
}

}  // namespace
}  // namespace media
