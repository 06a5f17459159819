// The RTSP streamer with the real RTSP container parser against VLC's RTSP output
// (testpeers/vlc_peer.py), which numbers its video and its audio stream both 96 and puts the
// media sections in either order: each packet reaches the parser of the medium it came in on,
// so the H.264 pictures decode without error and the AAC frames arrive in the audio parser.
// MPEG-4 video whose configuration is only in the SDP decodes on every connection, however the
// stream was joined.
#include "StreamerQNTRRTSP.h"

#include "PacketParserJask.h"
#include "StreamerTestSupport.h"
#include "Tidewell.h"
#include "Worker.h"
#include "testpeers/AvDecodeCheck.h"
#include "testpeers/PrivateNetwork.h"
#include "testpeers/VlcPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace streamer_test;
using QNTR::StreamerQNTRRTSP;
using testpeers::AvDecodeCheck;
namespace rtsp = QNTR::Network::RTSP;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kTransportUDP = 2;
constexpr std::uint32_t kTransportMulticast = 3;
constexpr std::uint32_t kVideoAndAudio = rtsp::kRTSPMediaVideo | rtsp::kRTSPMediaAudio;
// Encoding the clip the first time takes a while on a loaded machine.
constexpr auto kPeerReady = 180s;
constexpr auto kFramesTimeout = 60s;

// VLC serving one clip; stopped (with VLC) when the object goes.
testpeers::VlcPeerOptions vlcClip(const std::string& clip, bool multicast = false) {
    testpeers::VlcPeerOptions options;
    options.clip = clip;
    options.multicast = multicast;
    options.lifetimeSeconds = 300;
    options.process.readyTimeout = kPeerReady;
    return options;
}

struct Frame {
    std::uint32_t mediaType = 0;
    std::uint32_t frameType = 0;  // 0 key frame
    Bytes payload;
};

// A streamer with the real container parser behind it, as a connection wires them, collecting
// every frame the parser's components deliver.
class Client {
public:
    Client(std::uint16_t port, std::uint32_t transport) : parser_(&info_) {
        EXPECT_EQ(parser_.initialize(0), 0);
        parser_.setMediaCallback([this](QNTR::IBlock* block) {
            auto* info = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
            const std::uint8_t* payload = info->data + info->headerLength;
            std::lock_guard lock(mutex_);
            frames_.push_back({info->mediaType, info->frameType, Bytes(payload, payload + info->payloadLength)});
            changed_.notify_all();
        });
        QNTR::IStreamer* out = nullptr;
        EXPECT_EQ(QNTR::StreamerQNTRRTSP_Create(&out, createInfo(&worker_, status)), 0);
        streamer_.reset(static_cast<StreamerQNTRRTSP*>(out));
        EXPECT_EQ(streamer_->setOptions(streamOptions(port, testpeers::VlcPeer::path(), kVideoAndAudio, transport)), 0);
        EXPECT_EQ(streamer_->setPacketParser(&parser_), 0);
    }
    ~Client() {
        if (streamer_) {
            streamer_->disconnect(QNTR::kStreamerDisconnectUser);
            status.waitFor(QNTR::eOnStopped, 10s);
        }
        streamer_.reset();  // before the parser and the Worker it uses
    }

    int connect() { return streamer_->connect(); }

    // Waits until at least `video` frames of videoType and `audio` AAC frames came.
    bool waitFor(std::uint32_t videoType, std::size_t video, std::size_t audio) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kFramesTimeout,
                                 [&] { return count(videoType) >= video && count(kTidewellMediaAAC) >= audio; });
    }
    std::vector<Frame> frames(std::uint32_t mediaType) {
        std::lock_guard lock(mutex_);
        std::vector<Frame> out;
        for (const Frame& f : frames_) {
            if (f.mediaType == mediaType) {
                out.push_back(f);
            }
        }
        return out;
    }
    std::string describe() {
        std::lock_guard lock(mutex_);
        return "video H.264 " + std::to_string(count(kTidewellMediaH264)) + ", MPEG-4 " +
               std::to_string(count(kTidewellMediaMPEG4)) + ", AAC " + std::to_string(count(kTidewellMediaAAC)) +
               " frames; " + std::to_string(status.events().size()) + " status events";
    }
    std::string sdp() {
        for (const auto& e : status.events()) {
            if (e.code == QNTR::eOnSDPText) {
                return e.text;
            }
        }
        return {};
    }

    StatusRecorder status;

private:
    std::size_t count(std::uint32_t mediaType) const {
        std::size_t n = 0;
        for (const Frame& f : frames_) {
            n += f.mediaType == mediaType ? 1 : 0;
        }
        return n;
    }

    // What the media callback writes is declared first, so it outlives the streamer, whose
    // destruction waits for a callback still running.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
    QNTR::Worker worker_{true};
    QNTR::t_PacketParserCreateInfo info_{};
    QNTR::PacketParserJask parser_;
    std::unique_ptr<StreamerQNTRRTSP> streamer_;
};

// `wanted` video frames from the first key frame on decode without a single error, one picture
// each. A UDP receiver hears the stream from wherever it is at PLAY: the frames before the first
// key frame go to the decoder too (they may carry the configuration) but reference pictures it
// never got, so what it says about them is not counted.
void expectCleanVideo(const std::vector<Frame>& frames, AvDecodeCheck::Codec codec, std::size_t wanted) {
    std::size_t firstKey = 0;
    while (firstKey < frames.size() && frames[firstKey].frameType != 0) {
        ++firstKey;
    }
    ASSERT_LE(firstKey, 25u) << "a key frame within the clip's key interval";
    ASSERT_GE(frames.size(), firstKey + wanted);
    AvDecodeCheck check(codec);
    for (std::size_t i = 0; i < firstKey; ++i) {
        check.decode(frames[i].payload.data(), frames[i].payload.size());
    }
    const int errorsBefore = check.errors();
    const int picturesBefore = check.pictures();
    for (std::size_t i = firstKey; i < firstKey + wanted; ++i) {
        EXPECT_TRUE(check.decode(frames[i].payload.data(), frames[i].payload.size()))
            << i << ": " << check.firstError();
    }
    check.flush();
    EXPECT_EQ(check.errors() - errorsBefore, 0) << check.firstError();
    EXPECT_EQ(check.pictures() - picturesBefore, static_cast<int>(wanted)) << "one picture per frame";
    EXPECT_EQ(check.width(), 320);
    EXPECT_EQ(check.height(), 240);
}

class StreamerVlcMedia : public ::testing::Test {};

// VLC's H.264 and AAC streams, both numbered 96, over UDP, on several connections (VLC may
// change the order of its media sections between them).
TEST_F(StreamerVlcMedia, H264AndAacNumberedAlikeReachTheirOwnParsersOverUdp) {
    testpeers::VlcPeer vlc(vlcClip("h264-aac"));
    for (int connection = 0; connection < 3; ++connection) {
        SCOPED_TRACE("connection " + std::to_string(connection));
        Client client(vlc.port(), kTransportUDP);
        ASSERT_EQ(client.connect(), 0);
        ASSERT_TRUE(client.waitFor(kTidewellMediaH264, 90, 40)) << client.describe();
        const std::string sdp = client.sdp();
        ASSERT_NE(sdp.find("a=rtpmap:96 H264"), std::string::npos) << sdp;
        ASSERT_NE(sdp.find("a=rtpmap:96 mpeg4-generic"), std::string::npos) << sdp;
        expectCleanVideo(client.frames(kTidewellMediaH264), AvDecodeCheck::Codec::H264, 60);
        EXPECT_GE(client.frames(kTidewellMediaAAC).size(), 40u);
        EXPECT_TRUE(client.frames(kTidewellMediaMPEG4).empty());
    }
}

// The same over multicast, where each packet's medium is the socket of the group it came to.
TEST_F(StreamerVlcMedia, H264AndAacNumberedAlikeReachTheirOwnParsersOverMulticast) {
    if (!testpeers::privateNetwork().ready) {
        GTEST_SKIP() << "multicast needs a private network namespace: " << testpeers::privateNetwork().reason;
    }
    testpeers::VlcPeer vlc(vlcClip("h264-aac", true));
    Client client(vlc.port(), kTransportMulticast);
    ASSERT_EQ(client.connect(), 0);
    ASSERT_TRUE(client.waitFor(kTidewellMediaH264, 90, 40)) << client.describe();
    expectCleanVideo(client.frames(kTidewellMediaH264), AvDecodeCheck::Codec::H264, 60);
    EXPECT_GE(client.frames(kTidewellMediaAAC).size(), 40u);
}

// MPEG-4 video whose configuration VLC gives only in the SDP: every connection decodes, whatever
// packet of a picture it began with.
TEST_F(StreamerVlcMedia, Mpeg4WithItsConfigurationOnlyInTheSdpDecodesOnEveryConnection) {
    testpeers::VlcPeer vlc(vlcClip("mpeg4"));
    for (int connection = 0; connection < 5; ++connection) {
        SCOPED_TRACE("connection " + std::to_string(connection));
        Client client(vlc.port(), kTransportUDP);
        ASSERT_EQ(client.connect(), 0);
        ASSERT_TRUE(client.waitFor(kTidewellMediaMPEG4, 60, 10)) << client.describe();
        const std::vector<Frame> video = client.frames(kTidewellMediaMPEG4);
        ASSERT_GE(video.front().payload.size(), 4u);
        EXPECT_EQ(video.front().payload[3], 0xB0) << "the first frame opens with the configuration";
        expectCleanVideo(video, AvDecodeCheck::Codec::MPEG4, 30);
    }
}

}  // namespace

int main(int argc, char** argv) {
    testpeers::enterPrivateNetwork();  // before any thread: the whole process and its peers move
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
