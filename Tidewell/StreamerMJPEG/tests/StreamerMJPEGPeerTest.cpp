// The MJPEG streamer and parser against real server-push peers: the Python server of
// testpeers/mjpeg_server.py (HTTP/1.0, close-delimited body, several clients, optional Basic)
// and ffmpeg's `-f mpjpeg -listen 1` (HTTP/1.1, chunked, "Content-length:"). Every picture is
// decoded with libavcodec.
#include "StreamerMJPEG.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "MediaBlock.h"
#include "MjpegTestSupport.h"
#include "PacketParserMJPG.h"
#include "Worker.h"
#include "testpeers/AvDecodeCheck.h"
#include "testpeers/MjpegFfmpegPeer.h"
#include "testpeers/PeerProcess.h"

namespace {

using mjpegtest::Bytes;
using testpeers::AvDecodeCheck;
using namespace std::chrono_literals;

// One delivered picture, copied out of the parser's block so that a test can read it after the
// callback has returned.
struct Picture {
    Bytes payload;
    std::uint32_t seconds = 0;
    std::uint32_t milliseconds = 0;
};

// A streamer with the MJPG parser behind it, as a connection wires them.
class Client {
public:
    // Wires everything before connect can be called: parser initialised, callback set, options
    // given, parser attached. No part can therefore arrive at a streamer that lacks its parser.
    Client(QNTR::Worker& worker, std::uint16_t port, const std::string& user = "", const std::string& password = "",
           const std::string& path = "/video.mjpg")
        : parser_(&info_), streamer_(&worker, "127.0.0.1", port, user, password, recorder.status()) {
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and a
        // constructor does not allow that.
        EXPECT_EQ(parser_.initialize(0), 0);
        parser_.setMediaCallback([this](QNTR::IBlock* block) {
            auto* info = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
            std::lock_guard lock(mutex_);
            // The JPEG starts headerLength bytes into the record's data and runs for payloadLength
            // bytes; what comes before it is left out, since the decoder is to see the picture
            // alone.
            pictures_.push_back(
                {Bytes(info->data + info->headerLength, info->data + info->headerLength + info->payloadLength),
                 info->seconds, info->milliseconds});
            changed_.notify_all();
        });
        QNTR::t_StreamerOption options;
        options.mediaPath = path;
        streamer_.setOptions(options);
        streamer_.setPacketParser(&parser_);
    }
    // Stops the stream while all members still exist; they are destroyed only after this body.
    ~Client() { streamer_.disconnect(1); }

    int connect() { return streamer_.connect(); }
    // Returns true as soon as at least n pictures are there, at once if they already are, and
    // false when the timeout passes first. More than n may have arrived by then.
    bool waitForPictures(std::size_t n, std::chrono::milliseconds timeout = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return pictures_.size() >= n; });
    }
    // Returns a copy taken under the lock, since the callback may append more pictures while the
    // test reads.
    std::vector<Picture> pictures() {
        std::lock_guard lock(mutex_);
        return pictures_;
    }
    QNTR::StreamerMJPEG& streamer() { return streamer_; }

    // Must stay declared ahead of streamer_, whose initialiser takes recorder.status(); members
    // are built in declaration order.
    mjpegtest::Recorder recorder;

private:
    // What the media callback writes is declared first, so it outlives the streamer, whose
    // destruction waits for a callback still running.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Picture> pictures_;
    // Stands before parser_, which is given its address on construction, and so also outlives it.
    QNTR::t_PacketParserCreateInfo info_{};
    QNTR::PacketParserMJPG parser_;
    QNTR::StreamerMJPEG streamer_;
};

// Checks the first n pictures only, as later ones may have come in meanwhile. One decoder takes
// them all, so its totals cover the whole run. The ASSERT leaves this helper, not the calling
// test.
void expectAllDecode(const std::vector<Picture>& pictures, std::size_t n, int width, int height) {
    ASSERT_GE(pictures.size(), n);
    AvDecodeCheck check(AvDecodeCheck::Codec::MJPEG);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_TRUE(check.decode(pictures[i].payload.data(), pictures[i].payload.size()))
            << i << ": " << check.firstError();
    }
    // Flushed before the totals are read, so that a picture still inside the decoder is counted
    // too.
    EXPECT_TRUE(check.flush());
    EXPECT_EQ(check.errors(), 0) << check.firstError();
    EXPECT_EQ(check.pictures(), static_cast<int>(n));
    EXPECT_EQ(check.width(), width);
    EXPECT_EQ(check.height(), height);
}

// Starts the Python peer with a fixed lifetime argument, followed by the test's own arguments. The
// returned object must be kept for the whole test, as it stands for the running server.
testpeers::PeerProcess startServer(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {testpeers::python(), testpeers::peerScript("mjpeg_server.py"), "--lifetime",
                                     "120"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testpeers::PeerProcess(argv, testpeers::PeerOptions{.name = "mjpeg_server.py"});
}

TEST(StreamerMJPEGPeer, FiftyPartsDecode) {
    testpeers::PeerProcess server = startServer({"--fps", "100", "--frames", "60"});
    // Declared before the client so that it is destroyed after it: the streamer holds a pointer to
    // this worker. The same order is kept in the other tests.
    QNTR::Worker worker(true);
    Client client(worker, server.port());
    ASSERT_EQ(client.connect(), 0);
    // The server is asked for 60 frames and the test needs 50, which leaves ten to spare.
    ASSERT_TRUE(client.waitForPictures(50)) << client.pictures().size();
    expectAllDecode(client.pictures(), 50, 320, 240);
    EXPECT_EQ(client.recorder.codes().front(), QNTR::eOnConnected);
    std::uint32_t received = 0;
    std::uint32_t sent = 0;
    client.streamer().getTrafficCounters(&received, &sent);
    // A floor, not an exact size: 50 pictures at 1000 bytes each make 50,000, and the received
    // count must exceed that.
    EXPECT_GT(received, 50u * 1000u);
}

TEST(StreamerMJPEGPeer, SeveralClientsStreamAtOnce) {
    testpeers::PeerProcess server = startServer({"--fps", "50", "--frames", "30"});
    QNTR::Worker worker(true);
    Client a(worker, server.port());
    Client b(worker, server.port());
    // Both clients share one worker and are connected before either is waited for, so their
    // streams overlap.
    ASSERT_EQ(a.connect(), 0);
    ASSERT_EQ(b.connect(), 0);
    // 30 is the full --frames count, so a single lost picture makes the wait fail.
    ASSERT_TRUE(a.waitForPictures(30));
    ASSERT_TRUE(b.waitForPictures(30));
    expectAllDecode(a.pictures(), 30, 320, 240);
    expectAllDecode(b.pictures(), 30, 320, 240);
    // The body ends with the connection: the stream's end is reported as a stop.
    EXPECT_TRUE(a.recorder.waitForEvent(QNTR::eOnStopped, 10s));
}

TEST(StreamerMJPEGPeer, BasicCredentials) {
    testpeers::PeerProcess server = startServer({"--fps", "50", "--user", "admin", "--password", "secret"});
    QNTR::Worker worker(true);
    Client right(worker, server.port(), "admin", "secret");
    ASSERT_EQ(right.connect(), 0);
    ASSERT_TRUE(right.waitForPictures(5));
    expectAllDecode(right.pictures(), 5, 320, 240);

    Client wrong(worker, server.port(), "admin", "wrong");
    // connect still returns 0 with a wrong password; the refusal arrives later, through the status
    // callback.
    ASSERT_EQ(wrong.connect(), 0);
    ASSERT_TRUE(wrong.recorder.waitForEvent(QNTR::eOnStopped, 10s));
    const auto events = wrong.recorder.events();
    // Fatal, because the lines below index both events. Exactly two also means that eOnConnected
    // was never raised.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, QNTR::eOnOtherError);
    EXPECT_EQ(events[1].code, QNTR::eOnStopped);
    EXPECT_EQ(events[1].a, 210u);  // the client's final-401 code
    EXPECT_TRUE(wrong.pictures().empty());
}

TEST(StreamerMJPEGPeer, MissingPathIsReportedAsAnError) {
    testpeers::PeerProcess server = startServer({});
    QNTR::Worker worker(true);
    Client client(worker, server.port(), "", "", "/nothing.mjpg");
    ASSERT_EQ(client.connect(), 0);
    ASSERT_TRUE(client.recorder.waitForEvent(QNTR::eOnStopped, 10s));
    // Comparing the whole list shows that the error comes before the stop and that no eOnConnected
    // is raised for the error reply.
    EXPECT_EQ(client.recorder.codes(), (std::vector<std::uint32_t>{QNTR::eOnOtherError, QNTR::eOnStopped}));
}

TEST(StreamerMJPEGPeer, MakerTimeSegmentsGiveThePicturesTheirTime) {
    testpeers::PeerProcess server = startServer({"--fps", "50", "--frames", "5", "--maker-time"});
    QNTR::Worker worker(true);
    Client client(worker, server.port());
    ASSERT_EQ(client.connect(), 0);
    ASSERT_TRUE(client.waitForPictures(5));
    const auto pictures = client.pictures();
    expectAllDecode(pictures, 5, 320, 240);
    // 2024-06-13 14:05:30 local; sub-second counts 0, 1, 2, 3, 4 add 15 ms each.
    const std::uint32_t expectedMs[] = {0, 15, 45, 90, 150};
    // The additions build up from picture to picture: 0, then 0+15=15, 15+30=45, 45+45=90 and
    // 90+60=150. The sum stays below 1000, so the seconds stay the same for all five.
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // 1718287530 is 14:05:30 on that day read as UTC: the local time is taken as it stands,
        // with no zone offset applied.
        EXPECT_EQ(pictures[i].seconds, 1718287530u);
        EXPECT_EQ(pictures[i].milliseconds, expectedMs[i]);
    }
}

TEST(StreamerMJPEGPeer, FfmpegServerPush) {
    testpeers::MjpegFfmpegOptions options;
    options.frames = 20;
    options.rate = 50;
    testpeers::MjpegFfmpegPeer server(options);
    QNTR::Worker worker(true);
    Client client(worker, server.port(), "", "", testpeers::MjpegFfmpegPeer::path());
    ASSERT_EQ(client.connect(), 0);
    // Waits for all 20 frames that ffmpeg is told to send, so none may be lost in the chunked
    // body.
    ASSERT_TRUE(client.waitForPictures(20)) << client.pictures().size();
    expectAllDecode(client.pictures(), 20, 320, 240);
}

}  // namespace
