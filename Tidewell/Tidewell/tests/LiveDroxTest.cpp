// Drox devices end to end through the function API against the fixture device (drox_device.py):
// a model name of the Drox family selects the Drox streamer and parser without a device probe,
// and the application gets the device's frames through its media callback - H.264 pictures that
// decode with libavcodec, G.711 audio frames, the device's time stamps, zero bytes in the place of
// lost fragments - and its statuses: one status 0, the device's location text, one status 11 at
// the end, and the device's failures as a clear stop.
#include "LiveRtspViewer.h"

#include "testpeers/DroxDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using livertsp::Frame;
using livertsp::Viewer;
using testpeers::AvDecodeCheck;

// A single-channel model of the Drox generation: the table knows it, so no device probe.
constexpr const char* kDroxModel = "KR6110-EVAL";

// What the fixture writes into its frame headers: picture n (counted from 1) carries
// 1,700,000,000 + n / 25 seconds and (n % 25) * 40 milliseconds; every audio frame 1,700,000,000
// and 0; audio frame k holds 160 bytes of a tone that changes with k.
constexpr std::uint32_t kBaseSeconds = 1'700'000'000;
constexpr std::uint32_t kFragment = 1455;      // payload bytes of a full media packet
constexpr std::uint32_t kIncompleteTail = 64;  // zero bytes behind a frame whose last fragment was lost
constexpr std::size_t kCycle = 30;             // the fixture repeats its pictures after this many

std::uint32_t be32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// The device's own seconds and milliseconds, from the frame header as delivered.
std::uint32_t headerSeconds(const Frame& f) { return be32(f.header, 13); }
std::uint32_t headerMilliseconds(const Frame& f) { return (std::uint32_t{f.header[17]} << 8) | f.header[18]; }

// The fixture's picture number (from 1) of a video frame, from its time stamp.
std::size_t pictureNumber(const Frame& f) {
    return static_cast<std::size_t>(headerSeconds(f) - kBaseSeconds) * 25 + headerMilliseconds(f) / 40;
}

std::vector<std::uint8_t> tone(std::size_t k) {
    std::vector<std::uint8_t> out(160);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(((k * 7 + i * 13) & 0x7F) | 0x80);
    }
    return out;
}

// Audio packets among the first `packets` the device sends: one after every `every` video ones.
std::size_t audioPackets(int packets, int every) {
    int video = 0, audio = 0;
    while (video + audio < packets) {
        ++video;
        if (every != 0 && video % every == 0 && video + audio < packets) {
            ++audio;
        }
    }
    return static_cast<std::size_t>(audio);
}

bool hasIdrSlice(const std::vector<std::uint8_t>& p) {
    for (std::size_t i = 0; i + 3 < p.size(); ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && (p[i + 3] & 0x1F) == 5) {
            return true;
        }
    }
    return false;
}

struct Split {
    std::vector<Frame> video;
    std::vector<Frame> audio;
};

Split split(const std::vector<Frame>& frames) {
    Split out;
    for (const Frame& f : frames) {
        if (f.mediaType == kTidewellMediaH264 || f.mediaType == kTidewellMediaJPEG) {
            out.video.push_back(f);
        } else if (f.mediaType == kTidewellMediaG711MuLaw) {
            out.audio.push_back(f);
        } else {
            ADD_FAILURE() << "media type " << f.mediaType;
        }
    }
    return out;
}

// Waits until the device has sent its stream and the frames have stopped coming.
void waitForStream(const testpeers::DroxDevice& device, livertsp::App& app) {
    ASSERT_TRUE(device.waitForLines("STREAMED ", 1, 60s)) << app.describe();
    std::size_t seen = app.frameCount();
    for (int quiet = 0, i = 0; quiet < 5 && i < 100; ++i) {
        std::this_thread::sleep_for(100ms);
        const std::size_t now = app.frameCount();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
}

// Disconnects and checks that the end is one status 11: the streamer's stop with its value.
void disconnectOnce(Viewer& viewer, std::uint32_t stopValue) {
    ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
    std::this_thread::sleep_for(1500ms);  // a second stop would come within the monitor's delay
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u) << viewer.app.describe();
    const std::vector<livertsp::Status> statuses = viewer.app.statuses();
    const auto stop = std::find_if(statuses.begin(), statuses.end(),
                                   [](const livertsp::Status& s) { return s.code == kTidewellStatusStopped; });
    ASSERT_NE(stop, statuses.end());
    EXPECT_EQ(stop->value1, kTidewellStopStreamerStopped);
    EXPECT_EQ(stop->value2, stopValue);
    EXPECT_EQ(stop + 1, statuses.end()) << "nothing after the stop: " << viewer.app.describe();
}

// ---- The stream ----------------------------------------------------------------------------

struct StreamCase {
    const char* name;
    const char* video;       // the fixture's pictures: "h264" (320x240) or "mjpeg" (160x120)
    std::int32_t transport;  // as the application asks; the Drox family turns TCP into the tunnel
    std::int32_t mediaMode;  // 2 video, 3 video and audio
    std::vector<int> malformed;
    std::uint32_t stopValue;  // the streamer's value in the final status 11
};

class DroxStream : public ::testing::TestWithParam<StreamCase> {};

// Every frame the device sent arrives once and in order through the media callback, the pictures
// decode without an error, the records carry the device's frame types and time stamps, G.711
// frames of 160 bytes arrive when audio was asked for, packets with impossible length fields are
// stepped over without a status, and the statuses are one 0, the location text and one 11.
TEST_P(DroxStream, FramesReachTheApplicationAndDecode) {
    const StreamCase& c = GetParam();
    testpeers::DroxDeviceOptions options;
    options.packets = 200;
    options.malformed = c.malformed;
    options.video = c.video;
    testpeers::DroxDevice device(options);
    const bool jpeg = options.video == "mjpeg";
    Viewer viewer(device.port(), "", "secret", c.mediaMode, c.transport, kDroxModel);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    waitForStream(device, viewer.app);

    const Split frames = split(viewer.app.frames());
    ASSERT_FALSE(frames.video.empty()) << viewer.app.describe();

    // Pictures 1, 2, 3... without a gap; the fixture ends in the middle of a frame at most once,
    // so all but the last one it began are here.
    for (std::size_t i = 0; i < frames.video.size(); ++i) {
        ASSERT_EQ(pictureNumber(frames.video[i]), i + 1) << "video frame " << i;
        EXPECT_EQ(headerMilliseconds(frames.video[i]) % 40, 0u);
    }
    EXPECT_GE(frames.video.size(), jpeg ? 30u : 60u);

    // Key frames: frame type 0 exactly where the picture holds an IDR slice, one in ten; every
    // JPEG picture is one, and carries its size; an H.264 key frame carries the size its SPS
    // gives.
    std::size_t keys = 0;
    for (const Frame& f : frames.video) {
        EXPECT_EQ(f.mediaType, jpeg ? kTidewellMediaJPEG : kTidewellMediaH264);
        if (jpeg) {
            EXPECT_EQ(f.frameType, 0u);
            EXPECT_EQ(f.width, 160u);
            EXPECT_EQ(f.height, 120u);
        } else {
            EXPECT_EQ(f.frameType == 0, hasIdrSlice(f.payload)) << "picture " << pictureNumber(f);
            keys += f.frameType == 0 ? 1 : 0;
            if (f.frameType == 0) {
                EXPECT_EQ(f.width, 320u) << "picture " << pictureNumber(f);
                EXPECT_EQ(f.height, 240u) << "picture " << pictureNumber(f);
            }
        }
    }
    if (!jpeg) {
        EXPECT_EQ(keys, (frames.video.size() + 9) / 10);
        EXPECT_EQ(frames.video.front().frameType, 0u);
    }

    const auto video =
        livertsp::decodeAll(frames.video, jpeg ? AvDecodeCheck::Codec::MJPEG : AvDecodeCheck::Codec::H264);
    EXPECT_EQ(video->errors(), 0) << video->firstError();
    EXPECT_EQ(video->pictures(), static_cast<int>(frames.video.size()));

    // Audio: every frame the device sent, in order, byte for byte.
    const bool audioAsked = c.mediaMode == 3;
    if (audioAsked) {
        ASSERT_EQ(frames.audio.size(), audioPackets(options.packets, options.audioEvery));
        AvDecodeCheck pcmu(AvDecodeCheck::Codec::PCMU);
        for (std::size_t k = 0; k < frames.audio.size(); ++k) {
            const Frame& f = frames.audio[k];
            ASSERT_EQ(f.payload, tone(k)) << "audio frame " << k;
            EXPECT_EQ(headerSeconds(f), kBaseSeconds);
            EXPECT_EQ(headerMilliseconds(f), 0u);
            EXPECT_TRUE(pcmu.decode(f.payload.data(), f.payload.size()));
        }
        pcmu.flush();
        EXPECT_EQ(pcmu.errors(), 0) << pcmu.firstError();
        EXPECT_EQ(pcmu.samples(), static_cast<long>(160 * frames.audio.size()));
    } else {
        EXPECT_TRUE(frames.audio.empty()) << frames.audio.size();
    }

    // The record's seconds are the device's UTC seconds moved by one fixed zone offset.
    const std::uint32_t shift = frames.video.front().seconds - headerSeconds(frames.video.front());
    for (const std::vector<Frame>* list : {&frames.video, &frames.audio}) {
        for (const Frame& f : *list) {
            ASSERT_EQ(f.seconds - headerSeconds(f), shift);
            ASSERT_EQ(f.milliseconds, headerMilliseconds(f));
            ASSERT_EQ(f.localTime, 1u);
        }
    }

    // Statuses while streaming: one 0, the device's location as application text, no error.
    EXPECT_EQ(viewer.app.count(kTidewellStatusConnected), 1u) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusError), 0u) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 0u) << viewer.app.describe();
    // The location reaches the application as its text (once through the parser, which keeps it
    // for the frames, and once from the streamer).
    const std::vector<std::string> texts = viewer.app.texts();
    EXPECT_FALSE(texts.empty());
    for (const std::string& text : texts) {
        EXPECT_EQ(text, "Lobby east");
    }

    disconnectOnce(viewer, c.stopValue);
    EXPECT_EQ(viewer.app.count(kTidewellStatusConnected), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Transports, DroxStream,
    ::testing::Values(StreamCase{"TcpBecomesTunnel", "h264", kTidewellTransportTCP, 3, {}, 604},
                      StreamCase{"Tunnel", "h264", kTidewellTransportHTTPTunnel, 3, {}, 604},
                      StreamCase{"Udp", "h264", kTidewellTransportUDP, 3, {}, 609},
                      StreamCase{"UdpVideoOnly", "h264", kTidewellTransportUDP, 2, {}, 609},
                      StreamCase{"TunnelJpeg", "mjpeg", kTidewellTransportTCP, 3, {}, 604},
                      StreamCase{"TunnelMalformedLengths", "h264", kTidewellTransportTCP, 3, {0, 4, 65535}, 604},
                      StreamCase{"UdpMalformedLengths", "h264", kTidewellTransportUDP, 3, {0, 4, 65535}, 609}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Lost packets --------------------------------------------------------------------------

// Where one lost video packet sat: in which picture, which of its fragments.
struct LostPlace {
    std::size_t picture = 0;
    std::uint32_t fragment = 0;
    std::uint32_t fragments = 0;
};

// The device leaves video packets out of its first two cycles of pictures; each picture of those
// cycles is compared with the same picture of a later, whole cycle. A lost middle fragment
// leaves a frame of the same length with zero bytes exactly in its place; a lost last fragment a
// frame cut there with 64 zero bytes behind; a frame that lost its only or first packet (its
// frame header) does not reach the application; every other frame arrives unchanged.
TEST(DroxLostPackets, LostFragmentsArePaddedInPlace) {
    testpeers::DroxDeviceOptions options;
    options.packets = 240;
    // With the fixture's pictures: 2 (a middle fragment of picture 1), 18 (the last of picture
    // 11), 25 (all of picture 18), 30 and 31 (two middle ones of picture 21) and 57 (the first
    // of picture 41). The places are worked out from the frames below.
    options.drop = {2, 18, 25, 30, 31, 57};
    testpeers::DroxDevice device(options);
    Viewer viewer(device.port(), "", "secret", 3, kTidewellTransportTCP, kDroxModel);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    waitForStream(device, viewer.app);
    const Split frames = split(viewer.app.frames());

    std::map<std::size_t, const Frame*> byPicture;
    for (const Frame& f : frames.video) {
        ASSERT_TRUE(byPicture.emplace(pictureNumber(f), &f).second) << "picture twice: " << pictureNumber(f);
    }
    // The references: pictures of the third cycle on, which lost nothing.
    std::map<std::size_t, const Frame*> reference;
    for (const auto& [picture, frame] : byPicture) {
        if (picture > 2 * kCycle) {
            reference.emplace((picture - 1) % kCycle, frame);
        }
    }
    ASSERT_EQ(reference.size(), kCycle) << "too few whole pictures: " << byPicture.size();

    // The packet layout of the first two cycles, from the references' sizes.
    std::map<int, LostPlace> lost;
    {
        const std::set<int> dropped(options.drop.begin(), options.drop.end());
        int sequence = 0;
        for (std::size_t picture = 1; picture <= 2 * kCycle; ++picture) {
            const Frame& ref = *reference.at((picture - 1) % kCycle);
            const std::size_t bytes = ref.header.size() + ref.payload.size();
            const auto fragments = static_cast<std::uint32_t>((bytes + kFragment - 1) / kFragment);
            for (std::uint32_t i = 0; i < fragments; ++i, ++sequence) {
                if (dropped.count(sequence) != 0) {
                    lost[sequence] = LostPlace{picture, i, fragments};
                }
            }
        }
    }
    ASSERT_EQ(lost.size(), options.drop.size());
    // The drops have to hit each kind of place, or the test proves less than it says.
    bool middle = false, last = false, whole = false, first = false;
    for (const auto& [sequence, place] : lost) {
        middle = middle || (place.fragment > 0 && place.fragment + 1 < place.fragments);
        last = last || (place.fragment > 0 && place.fragment + 1 == place.fragments);
        whole = whole || place.fragments == 1;
        first = first || (place.fragment == 0 && place.fragments > 1);
    }
    ASSERT_TRUE(middle && last && whole && first) << "the fixture's pictures changed: choose other drops";

    for (std::size_t picture = 1; picture <= 2 * kCycle; ++picture) {
        SCOPED_TRACE("picture " + std::to_string(picture));
        const Frame& ref = *reference.at((picture - 1) % kCycle);
        const std::size_t headerLength = ref.header.size();
        std::vector<std::uint8_t> expected = ref.payload;
        bool gone = false;
        bool cut = false;
        for (const auto& [sequence, place] : lost) {
            if (place.picture != picture) {
                continue;
            }
            if (place.fragment == 0) {
                gone = true;
            } else if (place.fragment + 1 == place.fragments) {
                cut = true;
            } else {
                const std::size_t from = place.fragment * kFragment - headerLength;
                std::fill(expected.begin() + static_cast<std::ptrdiff_t>(from),
                          expected.begin() + static_cast<std::ptrdiff_t>(from + kFragment), 0);
            }
        }
        const auto found = byPicture.find(picture);
        if (gone) {
            EXPECT_EQ(found, byPicture.end());
            continue;
        }
        ASSERT_NE(found, byPicture.end());
        if (cut) {
            const std::size_t fragments = (headerLength + ref.payload.size() + kFragment - 1) / kFragment;
            expected.resize((fragments - 1) * kFragment - headerLength);
            expected.resize(expected.size() + kIncompleteTail, 0);
        }
        const Frame& got = *found->second;
        EXPECT_EQ(got.header.size(), headerLength);
        EXPECT_EQ(got.frameType, ref.frameType);
        EXPECT_EQ(got.payload.size(), expected.size());
        EXPECT_TRUE(got.payload == expected) << "payload differs from the whole picture with its gaps zeroed";
    }

    // Audio packets are not dropped: all of them arrive.
    EXPECT_EQ(frames.audio.size(), audioPackets(options.packets, options.audioEvery));
    EXPECT_EQ(viewer.app.count(kTidewellStatusConnected), 1u);
    EXPECT_EQ(viewer.app.count(kTidewellStatusError), 0u) << viewer.app.describe();
    disconnectOnce(viewer, 604);
}

// ---- The device's failures -----------------------------------------------------------------

struct FailureCase {
    const char* name;
    bool noSid;
    std::string sessionLine;
    std::size_t connected;    // status 0 before the stop
    std::size_t errors;       // status 10 before the stop
    std::uint32_t stopValue;  // the streamer's value in status 11
};

class DroxFailure : public ::testing::TestWithParam<FailureCase> {};

// A tunnel answer without its SID, or a session line too long for the START_STREAM request: the
// application gets one status 11 carrying the streamer's reason, no frame and no crash, and a
// later disconnect adds nothing. Without a SID the stream never counts as connected (status 10,
// then 11 - no status 0 from the SETUP answer that follows); the overlong session line comes
// with the accepted SETUP, so status 0 has been given when START_STREAM is refused.
TEST_P(DroxFailure, EndsWithOneStop) {
    const FailureCase& c = GetParam();
    testpeers::DroxDeviceOptions options;
    options.packets = 40;
    options.noSid = c.noSid;
    options.sessionLine = c.sessionLine;
    testpeers::DroxDevice device(options);
    Viewer viewer(device.port(), "", "secret", 3, kTidewellTransportTCP, kDroxModel);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
    std::this_thread::sleep_for(1500ms);

    const std::vector<livertsp::Status> statuses = viewer.app.statuses();
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusError), c.errors) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusConnected), c.connected) << viewer.app.describe();
    const auto stop = std::find_if(statuses.begin(), statuses.end(),
                                   [](const livertsp::Status& s) { return s.code == kTidewellStatusStopped; });
    ASSERT_NE(stop, statuses.end());
    EXPECT_EQ(stop->value1, kTidewellStopStreamerStopped);
    EXPECT_EQ(stop->value2, c.stopValue);
    EXPECT_EQ(viewer.app.frameCount(), 0u);
    EXPECT_TRUE(device.linesStarting("STREAMED ").empty());

    EXPECT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u) << viewer.app.describe();
}

INSTANTIATE_TEST_SUITE_P(Device, DroxFailure,
                         ::testing::Values(FailureCase{"NoSid", true, "", 0, 1, 615},
                                           FailureCase{"SessionLineTooLong", false,
                                                       "Session: " + std::string(1500, '7'), 1, 0, 613}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
