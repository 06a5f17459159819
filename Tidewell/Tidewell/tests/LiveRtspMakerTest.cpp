// RTSP with the maker's extensions, end to end, as an application sees it: the function API
// connects over RTSP-over-TCP to the fixture camera (maker_rtsp_camera.py), whose H.264 stream
// carries the device's own frame header and an application text in the RTP header extension.
// What the camera reports it sent is compared with what the media and status callbacks receive,
// and every delivered frame is decoded with libavcodec.
#include "Tidewell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LiveRtspViewer.h"
#include "testpeers/AvDecodeCheck.h"
#include "testpeers/MakerRtspCamera.h"

namespace {

using namespace std::chrono_literals;
using livertsp::Frame;
using testpeers::AvDecodeCheck;
using testpeers::MakerAccessUnit;
using testpeers::MakerRtspCamera;
using testpeers::MakerRtspCameraOptions;

// Access units the camera reports per second of header time.
constexpr std::uint32_t kFramesPerSecond = 25;

// A viewer of the camera's stream over RTSP-over-TCP.
class Viewer : public livertsp::Viewer {
public:
    explicit Viewer(const MakerRtspCamera& camera) : livertsp::Viewer(camera.port(), camera.options().path) {}
};

// Decodes every frame in order and expects a clean picture from each.
void expectAllDecode(const std::vector<Frame>& frames) {
    AvDecodeCheck check(AvDecodeCheck::Codec::H264);
    for (const Frame& frame : frames) {
        check.decode(frame.payload.data(), frame.payload.size());
    }
    check.flush();
    EXPECT_EQ(check.errors(), 0) << check.firstError();
    EXPECT_EQ(check.pictures(), static_cast<int>(frames.size())) << "one picture per frame";
    for (const Frame& frame : frames) {
        if (frame.frameType == 0) {
            EXPECT_EQ(static_cast<int>(frame.width), check.width());
            EXPECT_EQ(static_cast<int>(frame.height), check.height());
        }
    }
}

// The application texts expected from access units 0 to delivered - 1: one per change, none for
// a repeat. The first packet of the next access unit may have brought its text before the
// disconnect, so that one more change is also accepted.
void expectTextsOnChangeOnly(const std::vector<std::string>& seen, const std::vector<MakerAccessUnit>& sent,
                             std::size_t delivered) {
    std::vector<std::string> expected;
    std::optional<std::string> next;
    for (const MakerAccessUnit& unit : sent) {
        if (unit.index < delivered && (expected.empty() || expected.back() != unit.text)) {
            expected.push_back(unit.text);
        }
        if (unit.index == delivered && !expected.empty() && expected.back() != unit.text) {
            next = unit.text;
        }
    }
    std::vector<std::string> withNext = expected;
    if (next) {
        withNext.push_back(*next);
    }
    EXPECT_TRUE(seen == expected || seen == withNext)
        << "texts seen: " << ::testing::PrintToString(seen) << ", expected " << ::testing::PrintToString(expected);
}

struct HeaderCase {
    const char* name;
    std::uint16_t profile;
    bool fragmented;
    int maxPayload;
    bool allWindows = false;
};
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class LiveRtspMakerHeader : public ::testing::TestWithParam<HeaderCase> {};

// Every frame carries the header items of the access unit it came from: the device's seconds
// and milliseconds (its clock, not the phone's), digital inputs 0-7, the three motion windows
// and the frame type. The application text arrives as status 8 once per change. Every frame
// decodes. The 110 frames cross two text changes and five key frames.
TEST_P(LiveRtspMakerHeader, FramesCarryTheDeviceHeaderItems) {
    const HeaderCase& c = GetParam();
    MakerRtspCameraOptions options;
    options.profile = c.profile;
    options.fragmentExtension = c.fragmented;
    options.maxPayload = c.maxPayload;
    options.allWindows = c.allWindows;
    MakerRtspCamera camera(options);
    Viewer viewer(camera);
    std::vector<Frame> frames = viewer.stream(110);
    ASSERT_GE(frames.size(), 110u);
    std::this_thread::sleep_for(200ms);  // the camera's last lines reach its output
    const std::vector<MakerAccessUnit> sent = camera.accessUnits();
    std::map<std::pair<std::uint32_t, std::uint32_t>, MakerAccessUnit> byTime;
    for (const MakerAccessUnit& unit : sent) {
        byTime[{unit.seconds, unit.milliseconds}] = unit;
    }

    std::size_t keys = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& frame = frames[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_EQ(frame.mediaType, kTidewellMediaH264);
        const auto found = byTime.find({frame.seconds, frame.milliseconds});
        ASSERT_TRUE(found != byTime.end()) << "no access unit was sent with header time " << frame.seconds << "."
                                           << frame.milliseconds << " (the frame does not carry the camera's header)";
        const MakerAccessUnit& unit = found->second;
        EXPECT_EQ(unit.index, i) << "frames arrive whole and in order, none lost";
        EXPECT_EQ(unit.seconds, options.seconds + unit.index / kFramesPerSecond);
        EXPECT_EQ(frame.localTime, 1);
        EXPECT_EQ(frame.frameType, unit.frameType);
        EXPECT_EQ(frame.digitalInputs, unit.inputs);
        const auto windows = MakerRtspCamera::windowsFor(unit.index, c.allWindows);
        EXPECT_EQ(windows[0].triggered, unit.window0Triggered);
        for (int w = 0; w < 3; ++w) {
            SCOPED_TRACE("window " + std::to_string(w));
            EXPECT_EQ(frame.windows[w].present != 0, windows[w].present);
            if (!windows[w].present) {
                continue;
            }
            EXPECT_EQ(frame.windows[w].triggered != 0, windows[w].triggered);
            EXPECT_EQ(frame.windows[w].level, windows[w].level);
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(frame.coordinates[w][k], windows[w].coordinates[k]);
            }
        }
        keys += frame.frameType == 0 ? 1 : 0;
    }
    EXPECT_EQ(frames.front().frameType, 0u) << "the stream starts at a key frame";
    EXPECT_GE(keys, 4u);
    expectAllDecode(frames);
    expectTextsOnChangeOnly(viewer.app.texts(), sent, frames.size());
    EXPECT_EQ(camera.requests("DESCRIBE"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Profiles, LiveRtspMakerHeader,
                         ::testing::Values(HeaderCase{"Profile7070", 0x7070, false, 1400},
                                           HeaderCase{"Profile3897", 0x3897, false, 1400},
                                           HeaderCase{"Profile8080", 0x8080, false, 1400},
                                           HeaderCase{"Profile5282", 0x5282, false, 1400},
                                           HeaderCase{"ProfileFFD8", 0xFFD8, false, 1400},
                                           // The three pieces in one packet for most access units, one per packet for
                                           // the key frames' first packets.
                                           HeaderCase{"Fragmented", 0x7070, true, 1400},
                                           // Small packets: the pieces spread over two packets (most access units)
                                           // and over three (key frames).
                                           HeaderCase{"FragmentedOverPackets", 0x7070, true, 200},
                                           // A longer header (three windows): the reassembled header is longer than
                                           // the RTP header and extension of the packet that completes it.
                                           HeaderCase{"AllWindows", 0x7070, false, 1400, true},
                                           HeaderCase{"FragmentedAllWindows", 0x7070, true, 1400, true}),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

// The phone's local wall-clock time, as the library stamps frames without a device header.
std::uint32_t localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<std::uint32_t>(now + local.tm_gmtoff);
}

struct PlainCase {
    const char* name;
    std::uint16_t profile;
    bool noExtension;
};
void PrintTo(const PlainCase& c, std::ostream* out) { *out << c.name; }

class LiveRtspMakerPlain : public ::testing::TestWithParam<PlainCase> {};

// An extension of a foreign profile is stepped over by its length, and a stream without any is
// taken as it is: the frames still decode, and carry the parser's own header (the phone's local
// time, no inputs, no windows), and no application text is reported.
TEST_P(LiveRtspMakerPlain, FramesCarryTheParsersOwnHeader) {
    const PlainCase& c = GetParam();
    MakerRtspCameraOptions options;
    options.profile = c.profile;
    options.noExtension = c.noExtension;
    MakerRtspCamera camera(options);
    Viewer viewer(camera);
    const std::uint32_t before = localNow();
    std::vector<Frame> frames = viewer.stream(60);
    const std::uint32_t after = localNow();
    ASSERT_GE(frames.size(), 60u);

    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& frame = frames[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_EQ(frame.mediaType, kTidewellMediaH264);
        EXPECT_GE(frame.seconds + 2, before) << "the phone's clock, not the camera's " << options.seconds;
        EXPECT_LE(frame.seconds, after + 2);
        EXPECT_EQ(frame.localTime, 1);
        EXPECT_EQ(frame.digitalInputs, 0u);
        for (int w = 0; w < 3; ++w) {
            EXPECT_EQ(frame.windows[w].present, 0);
        }
        EXPECT_EQ(frame.frameType, i % kFramesPerSecond == 0 ? 0u : 1u) << "an IDR picture every 25 frames";
    }
    expectAllDecode(frames);
    EXPECT_TRUE(viewer.app.texts().empty()) << ::testing::PrintToString(viewer.app.texts());
}

INSTANTIATE_TEST_SUITE_P(Streams, LiveRtspMakerPlain,
                         ::testing::Values(PlainCase{"ForeignProfile", 0x1234, false},
                                           PlainCase{"NoExtension", 0x7070, true}),
                         [](const ::testing::TestParamInfo<PlainCase>& info) { return info.param.name; });

}  // namespace
