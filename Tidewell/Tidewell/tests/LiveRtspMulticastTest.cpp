// Live RTSP multicast end to end, as an application sees it, inside a private network namespace
// the test process makes itself: the function API asks for the multicast transport, and every
// delivered frame is decoded with libavcodec. Two sources: GStreamer's RTSP server with multicast
// (the description over HTTP is refused there, so the groups come from the RTSP dialogue), and a
// GStreamer sender whose description is served over HTTP (testpeers/mcast_sdp_server.py).
#include "Tidewell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LiveRtspViewer.h"
#include "testpeers/PeerProcess.h"
#include "testpeers/PrivateNetwork.h"
#include "testpeers/RtspServer.h"

namespace {

using namespace std::chrono_literals;
using namespace livertsp;
using testpeers::AvDecodeCheck;

#define SKIP_WITHOUT_PRIVATE_NETWORK()                                           \
    do {                                                                         \
        if (!testpeers::privateNetwork().ready) {                                \
            GTEST_SKIP() << "multicast tests need a private network namespace: " \
                         << testpeers::privateNetwork().reason;                  \
        }                                                                        \
    } while (false)

// Checks 300 frames: all H.264, key frames recurring, each one picture, and no decode error.
// fromFirstKey: a receiver that joins a running group hears the stream from wherever it is, so
// the frames before the first key frame (which reference pictures it never got) are left out.
void expectThreeHundredCleanFrames(std::vector<Frame> frames, bool fromFirstKey = false) {
    if (fromFirstKey) {
        std::size_t first = 0;
        while (first < frames.size() && frames[first].frameType != 0) {
            ++first;
        }
        ASSERT_LE(first, 25u) << "a key frame within the source's key interval";
        frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(first));
    }
    ASSERT_GE(frames.size(), 300u);
    frames.resize(300);
    EXPECT_EQ(frames.front().frameType, 0u) << "delivery starts at a key frame";
    std::size_t keys = 0;
    for (const Frame& frame : frames) {
        ASSERT_EQ(frame.mediaType, kTidewellMediaH264);
        keys += frame.frameType == 0 ? 1 : 0;
    }
    EXPECT_GE(keys, 2u) << "key frames recur (the source's key interval is 25)";
    const auto check = decodeAll(frames, AvDecodeCheck::Codec::H264);
    EXPECT_EQ(check->errors(), 0) << check->firstError();
    EXPECT_EQ(check->pictures(), 300) << "one picture per frame";
    EXPECT_EQ(check->width(), 320);
    EXPECT_EQ(check->height(), 240);
}

// 300 frames of H.264 from GStreamer's RTSP server over multicast decode without a single error,
// and the disconnect ends the session on the server with TEARDOWN.
TEST(LiveRtspMulticast, ThreeHundredFramesFromTheRtspServerDecodeWithoutError) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    testpeers::RtspServerOptions options;
    options.multicast = true;
    options.extraArguments = {"--log-requests"};
    options.process.environment = {{"LD_PRELOAD", testpeers::reuseShimPath()}};
    testpeers::RtspServer server(options);

    Viewer viewer(server, "/h264", "secret", 2, kTidewellTransportMulticast);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(300)) << viewer.app.describe();
    ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
    for (int i = 0; i < 100 && requestsSeen(server, "TEARDOWN") == 0; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(requestsSeen(server, "TEARDOWN"), 1u) << server.process().stdoutText();

    expectThreeHundredCleanFrames(viewer.app.frames());
    EXPECT_EQ(viewer.app.count(kTidewellStatusConnected), 1u);
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u);
}

// The description over HTTP names the group: the frames come from the group alone (the source
// speaks no RTSP at all, so they can only have come through the multicast mode the application
// chose) and decode without error.
TEST(LiveRtspMulticast, DescriptionOverHttpStreamsFromTheGroup) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    testpeers::PeerProcess source(
        {testpeers::python(), testpeers::peerScript("mcast_sdp_server.py"), "--sender", "h264", "--lifetime", "200"});
    Viewer viewer(source.port(), "/live.sdp", "secret", 2, kTidewellTransportMulticast);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(330)) << viewer.app.describe();
    ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
    EXPECT_NE(source.stdoutText().find("REQUEST GET /live.sdp"), std::string::npos);
    expectThreeHundredCleanFrames(viewer.app.frames(), true);
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u);
}

}  // namespace

int main(int argc, char** argv) {
    testpeers::enterPrivateNetwork();  // before any thread: the whole process moves
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
