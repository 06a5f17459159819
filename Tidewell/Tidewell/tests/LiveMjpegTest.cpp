// The JPEG family end to end through the function API: an MJPEG server push from the Python
// peer (server type "MJPEG", stream type 1, parser family 0) and RTP/JPEG from GStreamer's RTSP
// server (/jpeg: jpegenc ! rtpjpegpay), every delivered picture decoded with libavcodec.
//
// The MJPEG streamer and parser are registered with the factories by the fixture, so the test
// does not depend on whether the library builds them in.
#include "LiveRtspViewer.h"

#include <gtest/gtest.h>

#include "IStreamer.h"
#include "PacketParser.h"
#include "PacketParserMJPG.h"
#include "StreamerMJPEG.h"
#include "testpeers/PeerProcess.h"

namespace {

using namespace std::chrono_literals;
using namespace livertsp;
using testpeers::AvDecodeCheck;

// Registration lasts for one test: SetUp installs both builders before the body connects, and
// TearDown replaces them afterwards. A viewer local to the test body is destroyed before TearDown
// runs, so its connection is gone by the time the builders change.
class LiveMjpeg : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QNTR::IStreamer::registerBuilder(QNTR::eStreamer_MJPEG, QNTR::StreamerMJPEG_Create), 0);
        ASSERT_EQ(
            QNTR::PacketParserFactory_register(QNTR::ePacketParser_MJPG,
                                               [](const QNTR::t_PacketParserCreateInfo& info) -> QNTR::PacketParser* {
                                                   // The lambda keeps no copy of the pointer, so
                                                   // deleting the parser is up to whoever called the
                                                   // builder.
                                                   return new QNTR::PacketParserMJPG(&info);
                                               }),
            0);
    }
    void TearDown() override {
        // An empty builder takes the place of the real one under the same key, so later tests in
        // this process do not inherit this fixture's registration.
        QNTR::IStreamer::registerBuilder(QNTR::eStreamer_MJPEG, {});
        QNTR::PacketParserFactory_register(QNTR::ePacketParser_MJPG, {});
    }
};

// One library instance with one connection to an MJPEG server (server type "MJPEG": no probe).
class MjpegViewer {
public:
    // EXPECT is used throughout because ASSERT returns from the function, which a constructor does
    // not allow. A failed step is therefore recorded and the next one still runs.
    MjpegViewer(std::uint16_t port, const char* user, const char* password) {
        EXPECT_EQ(
            Tidewell_Initial(&instance_, 8, &App::onStatus, &App::onMedia, kAllMedia, nullptr, kTidewellAPIVersion),
            kTidewellOk);
        EXPECT_EQ(Tidewell_CreateConnection(instance_, &connection_), kTidewellOk);
        TConnectionOption option{};
        option.serverType = "MJPEG";
        option.host = "127.0.0.1";
        option.user = user;
        option.password = password;
        option.port = port;
        option.statusCallback = &App::onStatus;
        option.mediaCallback = &App::onMedia;
        // The library gets the address of this object's own member as context, so the viewer has
        // to stay where it was built while the connection exists.
        option.statusContext = &app;
        option.mediaContext = &app;
        // The flags name the port, the two callbacks and their contexts; server type, host, user
        // and password are filled in without a flag here.
        option.flags = kTidewellOptPort | kTidewellOptStatusCallback | kTidewellOptMediaCallback |
                       kTidewellOptStatusContext | kTidewellOptMediaContext;
        EXPECT_EQ(Tidewell_SetConnectionOption(connection_, &option), kTidewellOk);
        EXPECT_EQ(Tidewell_SetURL(connection_, "/video.mjpg", nullptr), kTidewellOk);
    }
    // All teardown happens in the destructor body, while app is still alive, so a late callback
    // still finds its context.
    ~MjpegViewer() {
        if (connection_ != nullptr) {
            Tidewell_Disconnect(connection_);
            Tidewell_DeleteConnection(instance_, &connection_);
        }
        auto* imp = static_cast<QNTR::TidewellImp*>(instance_);
        // Polls every 10 ms until deadCount() reads 0, for at most 500 rounds or about five
        // seconds. The instance is deleted whichever way the loop ends.
        for (int i = 0; i < 500 && imp->deadCount() != 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        delete imp;
    }
    TTidewellConnection connection() const { return connection_; }
    App app;

private:
    TTidewellHandle instance_ = nullptr;
    TTidewellConnection connection_ = nullptr;
};

// The caller's arguments follow the fixed ones. The returned object should be declared before the
// viewer, so that the viewer disconnects while the server still exists.
testpeers::PeerProcess startServer(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {testpeers::python(), testpeers::peerScript("mjpeg_server.py"), "--lifetime",
                                     "120"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testpeers::PeerProcess(argv, testpeers::PeerOptions{.name = "mjpeg_server.py"});
}

TEST_F(LiveMjpeg, FiftyServerPushPicturesDecode) {
    testpeers::PeerProcess server = startServer({"--fps", "50", "--user", "admin", "--password", "secret"});
    MjpegViewer viewer(server.port(), "admin", "secret");
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    // At 50 pictures a second this takes about one second. More frames may arrive before the copy
    // below is taken, so the picture count is checked as a lower bound.
    ASSERT_TRUE(viewer.app.waitForFrames(50)) << viewer.app.describe();
    EXPECT_GE(viewer.app.count(kTidewellStatusConnected), 1u);
    const std::vector<Frame> frames = viewer.app.frames();
    for (const Frame& f : frames) {
        EXPECT_EQ(f.mediaType, kTidewellMediaJPEG);
        EXPECT_EQ(f.width, 320u);
        EXPECT_EQ(f.height, 240u);
    }
    const auto check = decodeAll(frames, AvDecodeCheck::Codec::MJPEG);
    EXPECT_EQ(check->errors(), 0) << check->firstError();
    EXPECT_GE(check->pictures(), 50);
    // The decoder's width is compared as well, so the size in the frame records is confirmed by
    // the picture data itself.
    EXPECT_EQ(check->width(), 320);
}

TEST_F(LiveMjpeg, WrongPasswordStopsTheStream) {
    testpeers::PeerProcess server = startServer({"--user", "admin", "--password", "secret"});
    MjpegViewer viewer(server.port(), "admin", "wrong");
    // Connect still returns kTidewellOk with a wrong password; the refusal shows up later as the
    // stopped status, without a single frame before it.
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
    EXPECT_EQ(viewer.app.frameCount(), 0u);
}

// A plain TEST, without the fixture: this stream comes over RTSP and needs neither of the builders
// registered above.
TEST(LiveRtpJpeg, FiftyPicturesDecode) {
    testpeers::RtspServer server;
    Viewer viewer(server, "/jpeg");
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(50)) << viewer.app.describe();
    const std::vector<Frame> frames = viewer.app.frames();
    for (const Frame& f : frames) {
        EXPECT_EQ(f.mediaType, kTidewellMediaJPEG);
        // Only a non-zero width is required, since this test does not fix the picture size the
        // server produces.
        EXPECT_GT(f.width, 0u);
    }
    const auto check = decodeAll(frames, AvDecodeCheck::Codec::MJPEG);
    EXPECT_EQ(check->errors(), 0) << check->firstError();
    EXPECT_GE(check->pictures(), 50);
}

}  // namespace
