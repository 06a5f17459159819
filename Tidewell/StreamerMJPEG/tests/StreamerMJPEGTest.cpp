/*
 * Feeds made-up HTTP bytes and status codes straight into the streamer's onHTTPData and checks the
 * parts and events that a Recorder collects. The part and event tests need no network or worker: a
 * Harness holds a streamer that is never connected, and each chunk call plays the HTTP client. The
 * streamer keeps unfinished bytes between calls, so the order of chunks matters and independent
 * cases take a fresh Harness. The last two tests use a real worker, for connect and disconnect and
 * for the checks made on creation.
 */
#include "StreamerMJPEG.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MjpegTestSupport.h"
#include "SplitFeed.h"
#include "Worker.h"

namespace {

using mjpegtest::Bytes;
using mjpegtest::part;
using mjpegtest::text;
using namespace std::chrono_literals;

Bytes body(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    b[0] = 0xFF;
    b[1] = 0xD8;
    for (std::size_t i = 2; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(seed + i);
    }
    return b;
}

Bytes head() { return text("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n\r\n"); }

// The recorder is declared first, so it is still there when the streamer that reports to it is
// destroyed. The null worker will do because connect is never called here.
struct Harness {
    mjpegtest::Recorder recorder;
    std::unique_ptr<QNTR::StreamerMJPEG> streamer;
    Harness() {
        streamer = std::make_unique<QNTR::StreamerMJPEG>(nullptr, "127.0.0.1", 80, "", "", recorder.status());
        streamer->setDataCallback(recorder.data());
    }
    void chunk(const Bytes& bytes, std::uint32_t status = 200) {
        QNTR::StreamerMJPEG::onHTTPData(streamer.get(), status, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                        1);
    }
    void chunk(const std::uint8_t* data, std::size_t n) {
        QNTR::StreamerMJPEG::onHTTPData(streamer.get(), 200, data, static_cast<std::uint32_t>(n), 1);
    }
};

// Each delivered part runs from the buffer's first byte to the end of its body: it ends with
// the body and holds its Content-Length header.
void expectParts(const std::vector<Bytes>& parts, const std::vector<Bytes>& bodies) {
    ASSERT_EQ(parts.size(), bodies.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        // Must be fatal: with a part shorter than its body, the iterator computed below would
        // point before the part's start.
        ASSERT_GE(parts[i].size(), bodies[i].size());
        EXPECT_TRUE(std::equal(bodies[i].begin(), bodies[i].end(),
                               parts[i].end() - static_cast<std::ptrdiff_t>(bodies[i].size())));
    }
    if (!parts.empty()) {
        // The first part must begin at its length header, so the HTTP head and the boundary line
        // before it are not delivered. 15 is the length of "Content-Length:", in exactly this
        // spelling.
        EXPECT_EQ(std::string(parts[0].begin(), parts[0].begin() + 15), "Content-Length:");
    }
}

TEST(StreamerMJPEGParts, ThreePartsInOneChunkComeInOrder) {
    Harness h;
    const std::vector<Bytes> bodies = {body(300, 1), body(20, 2), body(5000, 3)};
    Bytes stream = head();
    for (const Bytes& b : bodies) {
        const Bytes p = part(b);
        stream.insert(stream.end(), p.begin(), p.end());
    }
    h.chunk(stream);
    expectParts(h.recorder.parts(), bodies);
    for (std::uint32_t kind : h.recorder.kinds()) {
        EXPECT_EQ(kind, 2u);
    }
    // Event 0 once, with JPEG as the video codec.
    h.chunk(part(body(10, 4)));
    // Read after a further chunk has gone in, so a second eOnConnected would show up in the count.
    const auto events = h.recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, QNTR::eOnConnected);
    EXPECT_EQ(events[0].information.videoCodec, 1u);
    std::uint32_t received = 0;
    // Starts at 7 so that the zero checked below must have been written by the call.
    std::uint32_t sent = 7;
    EXPECT_EQ(h.streamer->getTrafficCounters(&received, &sent), 0);
    // The three bodies alone make 300 + 20 + 5000 = 5320 bytes; the headers are counted as well,
    // so the total must be higher.
    EXPECT_GT(received, 5320u);
    EXPECT_EQ(sent, 0u);
    // Reading the counters resets them: with no chunk in between, the second read gives 0.
    h.streamer->getTrafficCounters(&received, &sent);
    EXPECT_EQ(received, 0u);
}

TEST(StreamerMJPEGParts, ChunksCutAnywhereGiveTheSameParts) {
    const std::vector<Bytes> bodies = {body(200, 1), body(30, 2), body(120, 3)};
    Bytes stream = head();
    for (const Bytes& b : bodies) {
        const Bytes p = part(b);
        stream.insert(stream.end(), p.begin(), p.end());
    }
    splitfeed::forEachSplit(stream, [&](const splitfeed::Pieces& pieces, const std::string& how) {
        SCOPED_TRACE(how);
        // A new streamer for each way of cutting, so that bytes held from one cannot complete a
        // part in the next.
        Harness h;
        for (const auto& piece : pieces) {
            h.chunk(piece.data(), piece.size());
        }
        ASSERT_EQ(h.recorder.parts().size(), bodies.size());
        expectParts(h.recorder.parts(), bodies);
    });
}

TEST(StreamerMJPEGParts, LengthHeaderInAnyCaseWithOrWithoutBlank) {
    const char* spellings[] = {"Content-Length: ", "Content-length: ", "CONTENT-LENGTH:", "content-length:\t  "};
    for (const char* spelling : spellings) {
        SCOPED_TRACE(spelling);
        Harness h;
        Bytes stream = head();
        const Bytes b1 = body(100, 1);
        const Bytes b2 = body(50, 2);
        // Two parts in a row: the second is found only if the first one's length was read
        // correctly.
        for (const Bytes* b : {&b1, &b2}) {
            const Bytes p = part(*b, spelling);
            stream.insert(stream.end(), p.begin(), p.end());
        }
        h.chunk(stream);
        ASSERT_EQ(h.recorder.parts().size(), 2u);
        // expectParts is not used here, since it insists on the spelling "Content-Length:" at the
        // start of the first part.
        EXPECT_TRUE(std::equal(b2.begin(), b2.end(), h.recorder.parts()[1].end() - 50));
    }
}

TEST(StreamerMJPEGParts, LengthsThatCannotFitAreRefusedNotWrapped) {
    // 2,000,000 is refused; 4294967396 would wrap to 100 in 32 bits.
    for (const char* length : {"2000000", "4294967396", "99999999999999999999999"}) {
        SCOPED_TRACE(length);
        Harness h;
        Bytes stream = head();
        const Bytes bogus = text(std::string("--myboundary\r\nContent-Length: ") + length + "\r\n\r\n");
        stream.insert(stream.end(), bogus.begin(), bogus.end());
        // 150 bytes follow the header, enough for a body of 100, so a length wrapped to 100 would
        // deliver a part and fail the test.
        stream.resize(stream.size() + 150, 0x55);
        h.chunk(stream);
        EXPECT_TRUE(h.recorder.parts().empty());
        // A refused length also empties the buffer, which lets the next good part be recognised
        // from a clean start.
        EXPECT_EQ(h.streamer->heldLength(), 0u);
        const Bytes good = body(40, 9);
        h.chunk(part(good));
        ASSERT_EQ(h.recorder.parts().size(), 1u);
        EXPECT_TRUE(std::equal(good.begin(), good.end(), h.recorder.parts()[0].end() - 40));
    }
}

TEST(StreamerMJPEGParts, HeldBytesAndAChunkReachingTheBufferSizeAreDropped) {
    Harness h;
    Bytes start = text("Content-Length: 1999000\r\n\r\n");
    // The resize counts the header: 27 header bytes plus filler make 1,990,000. The announced part
    // ends at 27 + 1,999,000 = 1,999,027, so it is incomplete and stays held.
    start.resize(1'990'000, 0x11);
    h.chunk(start);
    EXPECT_EQ(h.streamer->heldLength(), 1'990'000u);
    h.chunk(Bytes(10'000, 0x22));  // 2,000,000 in all: not accepted
    // The second chunk would have completed the part, as 2,000,000 is past 1,999,027. The size
    // limit is applied first, so everything is dropped and nothing is delivered.
    EXPECT_EQ(h.streamer->heldLength(), 0u);
    EXPECT_TRUE(h.recorder.parts().empty());
    const Bytes good = body(64, 5);
    h.chunk(part(good));
    EXPECT_EQ(h.recorder.parts().size(), 1u);
}

TEST(StreamerMJPEGParts, BytesWithoutAMarkerAreKeptUntilOneComes) {
    Harness h;
    const Bytes good = body(64, 5);
    const Bytes p = part(good);
    const Bytes first(p.begin(), p.begin() + 20);  // inside "Content-Type"
    h.chunk(first);
    // No length header has been seen yet, so all 20 bytes must be kept rather than thrown away as
    // noise.
    EXPECT_EQ(h.streamer->heldLength(), 20u);
    h.chunk(Bytes(p.begin() + 20, p.end()));
    EXPECT_EQ(h.recorder.parts().size(), 1u);
}

// A client status and the exact list of events, in order, that it must cause.
struct StatusCase {
    std::uint32_t status;
    std::vector<std::uint32_t> events;
};

TEST(StreamerMJPEGEvents, ClientStatusesBecomeEvents) {
    const std::vector<StatusCase> cases = {
        {202, {QNTR::eOnOtherError, QNTR::eOnStopped}},
        {401, {QNTR::eOnOtherError, QNTR::eOnStopped}},
        {403, {QNTR::eOnOtherError, QNTR::eOnStopped}},
        {404, {QNTR::eOnOtherError, QNTR::eOnStopped}},
        {407, {QNTR::eOnOtherError, QNTR::eOnStopped}},
        {503, {QNTR::eOnServiceUnavailable, QNTR::eOnStopped}},
        {999, {QNTR::eOnOtherError, QNTR::eOnStopped}},
        {1000, {QNTR::eOnStopped}},
        {500, {QNTR::eOnStopped}},
        {1001, {QNTR::eOnStopped}},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.status);
        Harness h;
        // Plays a report without data: null pointer, length 0, and 216 as a value that is easy to
        // recognise in the last event.
        QNTR::StreamerMJPEG::onHTTPData(h.streamer.get(), c.status, nullptr, 0, 216);
        EXPECT_EQ(h.recorder.codes(), c.events);
        EXPECT_EQ(h.recorder.events().back().a, 216u);  // the client's completion code
    }
}

TEST(StreamerMJPEGLifecycle, DisconnectStopsOnceAndLaterReportsAreIgnored) {
    QNTR::Worker worker(true);
    mjpegtest::Recorder recorder;
    // Declared after the worker and the recorder, so it is destroyed before both of them.
    QNTR::StreamerMJPEG streamer(&worker, "127.0.0.1", 9, "", "", recorder.status());
    streamer.setDataCallback(recorder.data());
    EXPECT_EQ(streamer.disconnect(1), -1);  // nothing to disconnect yet
    EXPECT_EQ(streamer.pauseReceive(), -1);
    QNTR::t_StreamerOption options;
    options.mediaPath = "/video.mjpg";
    options.query = "?cam=1";
    EXPECT_EQ(streamer.setOptions(options), 0);
    // Path and query are joined as given; the question mark comes from the query itself.
    EXPECT_EQ(streamer.requestPath(), "/video.mjpg?cam=1");
    ASSERT_EQ(streamer.connect(), 0);
    EXPECT_EQ(streamer.disconnect(1), 0);
    // A repeated disconnect is accepted with 0, unlike the one before any connect, which gives -1.
    EXPECT_EQ(streamer.disconnect(1), 0);
    const std::vector<std::uint32_t> stopped = {3, QNTR::eOnStopped};
    const auto codes = recorder.codes();
    // A refused connection to the closed port may have been reported before the disconnect.
    ASSERT_GE(codes.size(), 2u);
    // Only the last two codes are compared, which leaves room for an earlier report of the refused
    // connection.
    EXPECT_EQ(std::vector<std::uint32_t>(codes.end() - 2, codes.end()), stopped);
    const std::size_t before = codes.size();
    // Plays a client that still reports after the disconnect, first with data and then with a
    // final 401; neither may reach the callbacks.
    QNTR::StreamerMJPEG::onHTTPData(&streamer, 200, part(body(10, 1)).data(), 40, 1);
    QNTR::StreamerMJPEG::onHTTPData(&streamer, 401, nullptr, 0, 210);
    EXPECT_EQ(recorder.codes().size(), before);
    EXPECT_TRUE(recorder.parts().empty());
    // After a disconnect, pausing and resuming fail just as they do before a connect.
    EXPECT_EQ(streamer.pauseReceive(), -1);
    EXPECT_EQ(streamer.resumeReceive(), -1);
}

TEST(StreamerMJPEGFactory, CreationRecordIsChecked) {
    QNTR::Worker worker(true);
    QNTR::t_StreamerCreateInfo info;
    info.size = QNTR::kStreamerCreateInfoSize;
    info.streamType = QNTR::eStreamer_MJPEG;
    info.host = "127.0.0.1";
    info.worker = &worker;
    QNTR::IStreamer* streamer = nullptr;
    ASSERT_EQ(QNTR::StreamerMJPEG_Create(&streamer, info), 0);
    ASSERT_NE(streamer, nullptr);
    // The caller owns what the factory hands out and deletes it through the interface.
    delete streamer;
    streamer = nullptr;
    info.size = 135;
    EXPECT_EQ(QNTR::StreamerMJPEG_Create(&streamer, info), -1);
    EXPECT_EQ(streamer, nullptr);
    // The right size is put back, so the empty host is the only reason left for the refusal.
    info.size = QNTR::kStreamerCreateInfoSize;
    info.host.clear();
    EXPECT_EQ(QNTR::StreamerMJPEG_Create(&streamer, info), -1);
}

}  // namespace
