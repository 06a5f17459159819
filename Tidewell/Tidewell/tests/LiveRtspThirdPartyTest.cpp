// Live RTSP against a server nobody here wrote: VLC's RTSP output, through the function API, as
// an application sees it. Each case streams one clip over one transport and decodes every frame
// with libavcodec - video from its first key frame, audio codec frame by codec frame as the frame
// header cuts it. VLC is a demanding peer for a client: it numbers both dynamic streams 96, opens
// its RTCP ports only at PLAY (so the client's first datagrams there are refused), refuses TCP
// interleaving with 461, and gives MPEG-4's configuration only in the SDP.
//
// Each case prints one row of the interoperability matrix (peer, transport, codecs, video frames
// and decode errors, audio frames and codec frames decoded); with TIDEWELL_MATRIX_FILE set, the
// rows are also appended to that file.
#include "Tidewell.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LiveRtspAudioArea.h"
#include "LiveRtspViewer.h"
#include "MulticastMode.h"
#include "UDPMode.h"
#include "testpeers/PrivateNetwork.h"
#include "testpeers/VlcPeer.h"

namespace {

using namespace std::chrono_literals;
using namespace livertsp;
using testpeers::AvDecodeCheck;

constexpr std::uint32_t kVideoMask = 0xFF;
constexpr std::uint32_t kAudioMask = 0xFF00;
// Enough of each medium to see that it flows and decodes: four seconds of the 25 fps video, and
// a second or more of sound.
constexpr std::size_t kVideoFrames = 100;
constexpr std::size_t kAudioFrames = 20;
constexpr auto kStreamWait = 60s;

struct ThirdPartyCase {
    const char* clip;
    const char* codecs;   // for the matrix
    std::uint32_t video;  // kTidewellMedia*
    AvDecodeCheck::Codec videoCodec;
    std::uint32_t audio;
    std::int32_t transport;  // what the application asks for
};

const char* transportName(std::int32_t transport) {
    switch (transport) {
    case kTidewellTransportTCP:
        return "TCP";
    case kTidewellTransportUDP:
        return "UDP";
    case kTidewellTransportMulticast:
        return "multicast";
    default:
        return "HTTP tunnel";
    }
}

void PrintTo(const ThirdPartyCase& c, std::ostream* out) { *out << c.clip << " over " << transportName(c.transport); }

std::string testName(const ::testing::TestParamInfo<ThirdPartyCase>& info) {
    std::string name = std::string(info.param.clip) + "_" + transportName(info.param.transport);
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}

struct VideoResult {
    std::size_t frames = 0;   // of the expected codec, from the first key frame on
    std::size_t skipped = 0;  // before the first key frame (a joiner cannot decode them)
    std::size_t foreign = 0;  // video frames of another codec
    int pictures = 0;
    int errors = 0;
    std::string firstError;
};

struct AudioResult {
    std::size_t frames = 0;   // of the expected codec
    std::size_t foreign = 0;  // audio frames of another codec
    std::size_t units = 0;    // codec frames the size tables list
    long samples = 0;
    int errors = 0;
    std::string firstError;
};

VideoResult checkVideo(const std::vector<Frame>& frames, const ThirdPartyCase& c) {
    VideoResult result;
    AvDecodeCheck check(c.videoCodec);
    bool keySeen = false;
    for (const Frame& frame : frames) {
        if ((frame.mediaType & kVideoMask) == 0) {
            continue;
        }
        if (frame.mediaType != c.video) {
            ++result.foreign;
            continue;
        }
        // JPEG pictures stand alone; the other codecs decode from a key frame on.
        keySeen = keySeen || frame.frameType == 0 || c.video == kTidewellMediaJPEG;
        if (!keySeen) {
            ++result.skipped;
            continue;
        }
        ++result.frames;
        check.decode(frame.payload.data(), frame.payload.size());
    }
    check.flush();
    result.pictures = check.pictures();
    result.errors = check.errors();
    result.firstError = check.firstError();
    return result;
}

AudioResult checkAudio(const std::vector<Frame>& frames, const ThirdPartyCase& c) {
    AudioResult result;
    std::unique_ptr<AvDecodeCheck> check;
    for (const Frame& frame : frames) {
        if ((frame.mediaType & kAudioMask) == 0) {
            continue;
        }
        if (frame.mediaType != c.audio) {
            ++result.foreign;
            continue;
        }
        const AudioArea area = readAudioArea(frame.header);
        if (check == nullptr) {
            AvDecodeCheck::Audio audio;
            audio.sampleRate = static_cast<int>(area.sampleRate != 0 ? area.sampleRate : 8000);
            audio.channels = static_cast<int>(area.channels != 0 ? area.channels : 1);
            AvDecodeCheck::Codec codec = AvDecodeCheck::Codec::PCMU;
            if (c.audio == kTidewellMediaAAC) {
                codec = AvDecodeCheck::Codec::AAC;
                audio.extradata = aacConfig(area.sampleRate, area.channels);
            } else if (c.audio == kTidewellMediaG711ALaw) {
                codec = AvDecodeCheck::Codec::PCMA;
            }
            try {
                check = std::make_unique<AvDecodeCheck>(codec, audio);
            } catch (const std::exception& e) {
                result.errors = 1;
                result.firstError = std::string("no decoder for the frame header's rate ") +
                                    std::to_string(area.sampleRate) + " and channels " + std::to_string(area.channels) +
                                    ": " + e.what();
                return result;
            }
        }
        ++result.frames;
        std::size_t at = 0;
        for (const std::uint32_t size : area.sizes) {
            if (at + size > frame.payload.size()) {
                ++result.errors;
                result.firstError = result.firstError.empty() ? "a size table beyond the payload" : result.firstError;
                break;
            }
            check->decode(frame.payload.data() + at, size);
            at += size;
            ++result.units;
        }
    }
    if (check != nullptr) {
        check->flush();
        result.samples = check->samples();
        result.errors += check->errors();
        if (result.firstError.empty()) {
            result.firstError = check->firstError();
        }
    }
    return result;
}

void reportRow(const ThirdPartyCase& c, const std::string& transportUsed, const VideoResult& v, const AudioResult& a) {
    char row[512];
    std::snprintf(row, sizeof row,
                  "| VLC 3.0 | %s%s | %s | %zu video frames, %d pictures, %d decode errors | %zu audio frames, "
                  "%zu codec frames, %ld samples, %d decode errors |",
                  transportName(c.transport), transportUsed.c_str(), c.codecs, v.frames, v.pictures, v.errors, a.frames,
                  a.units, a.samples, a.errors);
    std::printf("matrix: %s\n", row);
    if (const char* file = std::getenv("TIDEWELL_MATRIX_FILE"); file != nullptr && *file != '\0') {
        if (FILE* out = std::fopen(file, "a"); out != nullptr) {
            std::fprintf(out, "%s\n", row);
            std::fclose(out);
        }
    }
}

class LiveRtspThirdParty : public ::testing::TestWithParam<ThirdPartyCase> {};

// Video and sound of the clip arrive, each in its own parser and with its own codec, and every
// frame decodes. A connection that asks for TCP interleaving, which VLC refuses, rolls over to a
// transport VLC serves.
TEST_P(LiveRtspThirdParty, VideoAndSoundDecodeEachInItsOwnParser) {
    const ThirdPartyCase& c = GetParam();
    if (c.transport == kTidewellTransportMulticast && !testpeers::privateNetwork().ready) {
        GTEST_SKIP() << "multicast needs a private network namespace: " << testpeers::privateNetwork().reason;
    }
    testpeers::VlcPeerOptions options;
    options.clip = c.clip;
    options.multicast = c.transport == kTidewellTransportMulticast;
    options.lifetimeSeconds = 300;
    testpeers::VlcPeer peer(options);

    Viewer viewer(peer.port(), peer.path(), "", /*mediaMode=*/3, c.transport);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    const auto end = std::chrono::steady_clock::now() + kStreamWait;
    // A description without one of the clip's media is reported with status 13 (the media left):
    // the stream then cannot bring what the test waits for.
    while ((viewer.app.framesOf(kVideoMask) < kVideoFrames + 25 || viewer.app.framesOf(kAudioMask) < kAudioFrames) &&
           !viewer.app.stopped() && viewer.app.count(kTidewellStatusMediaTypeChanged) == 0 &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
    }
    const bool stoppedEarly = viewer.app.stopped();
    ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
    EXPECT_FALSE(stoppedEarly) << "the stream stopped by itself: " << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusMediaTypeChanged), 0u)
        << "VLC's description offered only part of the clip: " << viewer.app.describe();

    std::string transportUsed;
    for (const Status& s : viewer.app.statuses()) {
        if (s.code == kTidewellStatusChangeTransport) {
            transportUsed += std::string(" -> ") + transportName(static_cast<std::int32_t>(s.value2));
        }
    }
    const std::vector<Frame> frames = viewer.app.frames();
    const VideoResult video = checkVideo(frames, c);
    const AudioResult audio = checkAudio(frames, c);
    reportRow(c, transportUsed, video, audio);

    EXPECT_GE(video.frames, kVideoFrames) << viewer.app.describe();
    EXPECT_LE(video.skipped, 50u) << "a key frame within two key intervals";
    EXPECT_EQ(video.foreign, 0u) << "no sound went into the video parser";
    EXPECT_EQ(video.errors, 0) << video.firstError;
    EXPECT_EQ(video.pictures, static_cast<int>(video.frames)) << "one picture per frame";
    EXPECT_GE(audio.frames, kAudioFrames) << viewer.app.describe();
    EXPECT_EQ(audio.foreign, 0u) << "no video went into the audio parser";
    EXPECT_EQ(audio.errors, 0) << audio.firstError;
    EXPECT_GE(audio.units, audio.frames);
    if (c.audio == kTidewellMediaAAC) {
        // AAC decoders hold one frame back until flushed; every codec frame comes out.
        EXPECT_EQ(audio.samples, static_cast<long>(audio.units) * 1024);
    }
    if (c.transport == kTidewellTransportTCP) {
        EXPECT_FALSE(transportUsed.empty()) << "the refused transport rolled over: " << viewer.app.describe();
    }
}

constexpr ThirdPartyCase kClips[] = {
    {"h264-aac", "H.264 + AAC", kTidewellMediaH264, AvDecodeCheck::Codec::H264, kTidewellMediaAAC, 0},
    {"h265", "H.265 + AAC", kTidewellMediaH265, AvDecodeCheck::Codec::HEVC, kTidewellMediaAAC, 0},
    {"mpeg4", "MPEG-4 (config in the SDP) + AAC", kTidewellMediaMPEG4, AvDecodeCheck::Codec::MPEG4, kTidewellMediaAAC,
     0},
    {"mjpeg", "MJPEG + PCMU", kTidewellMediaJPEG, AvDecodeCheck::Codec::MJPEG, kTidewellMediaG711MuLaw, 0},
    {"h264-pcmu", "H.264 + PCMU", kTidewellMediaH264, AvDecodeCheck::Codec::H264, kTidewellMediaG711MuLaw, 0},
};

std::vector<ThirdPartyCase> cases(std::int32_t transport) {
    std::vector<ThirdPartyCase> out;
    for (ThirdPartyCase c : kClips) {
        c.transport = transport;
        out.push_back(c);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Udp, LiveRtspThirdParty, ::testing::ValuesIn(cases(kTidewellTransportUDP)), testName);
INSTANTIATE_TEST_SUITE_P(Tcp, LiveRtspThirdParty, ::testing::ValuesIn(cases(kTidewellTransportTCP)), testName);
INSTANTIATE_TEST_SUITE_P(Multicast, LiveRtspThirdParty, ::testing::ValuesIn(cases(kTidewellTransportMulticast)),
                         testName);

// Longer than several of the server's session time-outs: VLC (here with a 5 s time-out, its
// default being 60 s) drops a session it hears nothing from, and answers SET_PARAMETER with 501
// and "Connection: close". Thirty seconds - six of its time-outs, as 150 s would be against the
// default two and a half - play to their end with the RTSP session alive over UDP, over TCP
// rolled over to UDP, and over multicast; the disconnect then gives one stop, the transport's
// orderly one. (Within the first pass through the clip: VLC ends each pass with an RTCP BYE.)
struct LongCase {
    const char* name;
    std::int32_t transport;
    std::int32_t stopValue;  // after the answered TEARDOWN
};

class LiveRtspThirdPartyLong : public ::testing::TestWithParam<LongCase> {};

TEST_P(LiveRtspThirdPartyLong, SessionOutlivesSixOfTheServersTimeOuts) {
    const LongCase& c = GetParam();
    if (c.transport == kTidewellTransportMulticast && !testpeers::privateNetwork().ready) {
        GTEST_SKIP() << "multicast needs a private network namespace: " << testpeers::privateNetwork().reason;
    }
    testpeers::VlcPeerOptions options;
    options.multicast = c.transport == kTidewellTransportMulticast;
    options.sessionTimeoutSeconds = 5;
    options.lifetimeSeconds = 300;
    testpeers::VlcPeer peer(options);
    Viewer viewer(peer.port(), peer.path(), "", /*mediaMode=*/3, c.transport);
    viewer.app.keepFrames(false);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(25, kStreamWait)) << viewer.app.describe();
    const auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < 30s && !viewer.app.stopped()) {
        std::this_thread::sleep_for(100ms);
    }
    const auto lasted =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    std::printf("measured: VLC over %s: played %lld s past the first frames\n", c.name, static_cast<long long>(lasted));
    ASSERT_FALSE(viewer.app.stopped()) << "the stream stopped by itself: " << viewer.app.describe();
    const std::size_t before = viewer.app.frameCount();
    EXPECT_TRUE(viewer.app.waitForFrames(before + 50, 10s)) << "the pictures still come at the end";
    ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped, 1, 20s)) << viewer.app.describe();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusTimeOut), 0u) << viewer.app.describe();
    const std::vector<Status> seen = viewer.app.statuses();
    EXPECT_EQ(seen.back().value1, kTidewellStopStreamerStopped);
    // The multicast mode reports its orderly stop whether or not the server still knew the
    // session (VLC's group goes on either way): that the session lived is shown where the mode
    // counts the keep-alives' answers (the multicast mode's test against VLC).
    EXPECT_EQ(seen.back().value2, static_cast<std::uintptr_t>(c.stopValue)) << viewer.app.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Vlc, LiveRtspThirdPartyLong,
    ::testing::Values(LongCase{"UDP", kTidewellTransportUDP, QNTR::Network::RTSP::kUDPStopNormal},
                      LongCase{"TCP_to_UDP", kTidewellTransportTCP, QNTR::Network::RTSP::kUDPStopNormal},
                      LongCase{"multicast", kTidewellTransportMulticast, QNTR::Network::RTSP::kMcastStopNormal}),
    [](const ::testing::TestParamInfo<LongCase>& info) { return std::string(info.param.name); });

// VLC answers the tunnel's GET with 404: the tunnel is refused, not the stream, and the
// connection rolls over to RTSP over UDP, which VLC serves.
TEST(LiveRtspThirdPartyTunnel, RefusedTunnelRollsOverAndPlays) {
    testpeers::VlcPeer peer(testpeers::VlcPeerOptions{.lifetimeSeconds = 120});
    Viewer viewer(peer.port(), peer.path(), "", /*mediaMode=*/3, kTidewellTransportHTTPTunnel);
    viewer.app.keepFrames(false);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(50, kStreamWait)) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 0u) << viewer.app.describe();
    std::vector<std::int32_t> proposals;
    for (const Status& s : viewer.app.statuses()) {
        if (s.code == kTidewellStatusChangeTransport) {
            EXPECT_EQ(static_cast<std::int32_t>(s.value1), kTidewellTransportHTTPTunnel);
            proposals.push_back(static_cast<std::int32_t>(s.value2));
        }
    }
    EXPECT_EQ(proposals, std::vector<std::int32_t>{kTidewellTransportUDP}) << viewer.app.describe();
    ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
}

}  // namespace

int main(int argc, char** argv) {
    testpeers::enterPrivateNetwork();  // before any thread: the whole process moves
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
