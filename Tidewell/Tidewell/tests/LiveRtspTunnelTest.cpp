// Live RTSP over the HTTP tunnel end to end, as an application sees it: the function API with
// transport kTidewellTransportHTTPTunnel against the real GStreamer RTSP server, which serves
// the tunnel on its RTSP port, and through a TLS terminator in front of it for HTTPS devices.
// Every delivered frame is decoded with libavcodec.
#include "Tidewell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HTTPMode.h"
#include "LiveRtspViewer.h"
#include "testpeers/PeerProcess.h"
#include "testpeers/RtspServer.h"

namespace {

using namespace std::chrono_literals;
using namespace livertsp;
using testpeers::AvDecodeCheck;

// A TLS terminator (testpeers/tls_proxy.py) on a free port, forwarding to the RTSP server.
class TlsProxy {
public:
    explicit TlsProxy(std::uint16_t target)
        : process_({testpeers::python(), testpeers::peerScript("tls_proxy.py"), "--target", std::to_string(target),
                    "--lifetime", "300"}) {}
    std::uint16_t port() const { return process_.port(); }
    testpeers::PeerProcess& process() { return process_; }

private:
    testpeers::PeerProcess process_;
};

// 300 frames from the viewer's stream decode with no error, one picture per frame.
void expectThreeHundredCleanFrames(Viewer& viewer) {
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(300)) << viewer.app.describe();
    ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();

    std::vector<Frame> frames = viewer.app.frames();
    ASSERT_GE(frames.size(), 300u);
    frames.resize(300);
    EXPECT_EQ(frames.front().frameType, 0u) << "the stream starts at a key frame";
    for (const Frame& frame : frames) {
        ASSERT_EQ(frame.mediaType, kTidewellMediaH264);
    }
    const auto check = decodeAll(frames, AvDecodeCheck::Codec::H264);
    EXPECT_EQ(check->errors(), 0) << check->firstError();
    EXPECT_EQ(check->pictures(), 300);
    EXPECT_EQ(viewer.app.count(kTidewellStatusConnected), 1u) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusError), 0u) << viewer.app.describe();
}

TEST(LiveRtspTunnel, ThreeHundredH264FramesDecodeWithoutError) {
    testpeers::RtspServer server;
    Viewer viewer(server.port(), "/h264", "secret", 2, kTidewellTransportHTTPTunnel);
    expectThreeHundredCleanFrames(viewer);
}

TEST(LiveRtspTunnel, ThreeHundredH264FramesOverTlsDecodeWithoutError) {
    testpeers::RtspServer server;
    TlsProxy proxy(server.port());
    Viewer viewer(proxy.port(), "/h264", "secret", 2, kTidewellTransportHTTPTunnel);
    viewer.useHttps();
    expectThreeHundredCleanFrames(viewer);
    EXPECT_NE(proxy.process().stdoutText().find("TLS "), std::string::npos)
        << "the stream went through the TLS terminator: " << proxy.process().stdoutText();
}

class LiveRtspTunnelDigest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ =
            std::make_unique<testpeers::RtspServer>(testpeers::RtspServerOptions{.auth = testpeers::RtspAuth::digest});
    }
    static void TearDownTestSuite() { server_.reset(); }
    static inline std::unique_ptr<testpeers::RtspServer> server_;
};

TEST_F(LiveRtspTunnelDigest, RightPasswordStreams) {
    Viewer viewer(server_->port(), "/h264", "secret", 2, kTidewellTransportHTTPTunnel);
    viewer.app.keepFrames(false);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(30)) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusAuthFailed), 0u);
}

// A wrong password: one authentication failure and one stop, and no reconnection behind the
// application's back.
TEST_F(LiveRtspTunnelDigest, WrongPasswordGivesOneAuthFailureAndOneStop) {
    Viewer viewer(server_->port(), "/h264", "wrong", 2, kTidewellTransportHTTPTunnel);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped, 1, 10s)) << viewer.app.describe();
    std::this_thread::sleep_for(1500ms);  // a retry or a second report would show now
    EXPECT_EQ(viewer.app.count(kTidewellStatusAuthFailed), 1u) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u) << viewer.app.describe();
    EXPECT_EQ(viewer.app.frameCount(), 0u);
}

}  // namespace
