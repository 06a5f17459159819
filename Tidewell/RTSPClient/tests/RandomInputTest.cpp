// Random and mangled input for the readers of what devices send - replies, SDP, RTCP - with a
// fixed seed. Under ASan and UBSan they must neither fault nor read outside their input, and
// nothing read may later break a request line.
#include "BaseMode.h"
#include "IDParser.h"
#include "RTSPReply.h"
#include "RTSPRequestComposer.h"
#include "RtcpParser.h"
#include "SDPParser.h"

#include "DescribeDriver.h"
#include "Fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace QNTR::Network::RTSP;

// A captured reply; one that does not open fails the test that asked for it.
std::string readData(const std::string& name) {
    // A test name is joined to the RTSPCLIENT_TEST_DATA directory, so the tests do not depend on
    // the working directory as long as that macro holds an absolute path.
    return testsupport::readFixtureText(std::string(RTSPCLIENT_TEST_DATA) + "/" + name);
}

// Seeds: the captured replies and texts made of the pieces the readers look for.
std::vector<std::string> seeds() {
    // The order matters: the tests pick a seed by round number modulo the count, so adding or
    // moving an entry changes which text each random edit falls on.
    std::vector<std::string> out;
    for (const char* file :
         {"describe_h264.txt", "describe_h265.txt", "describe_jpeg.txt", "describe_mpeg4.txt", "describe_aac.txt",
          "describe_pcmu.txt", "describe_g726.txt", "describe_amr.txt", "describe_h264aac.txt"}) {
        out.push_back(readData(file));
        // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT; the
        // remaining files are still read after a failure.
        EXPECT_FALSE(out.back().empty()) << file << " missing";
    }
    out.push_back(
        "RTSP/1.0 200 OK\r\nSession: 1234;timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
    out.push_back(
        "RTSP/1.0 200 OK\r\nContent-Length: 120\r\n\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 G726-32/8000\r\n"
        "m=application 0 RTP/AVP 107\r\na=rtpmap:107 metadata/1000\r\nc=IN IP4 239.1.1.1/16\r\n");
    return out;
}

// Applies one to twelve random edits to its own copy of the text, each working on the result of
// the one before. Every choice is drawn from the caller's generator, so a failing round can be
// repeated only by replaying the rounds before it. The engine's sequence is fixed by the standard,
// but the distributions are not, so another standard library may produce other texts from the same
// seed.
std::string mutate(std::string text, std::mt19937& rng) {
    // Whole tokens are inserted because random bytes alone would hardly ever spell one, and the
    // branches behind them would stay untested.
    static const char* const kPieces[] = {"m=video ",
                                          "m=audio ",
                                          "m=application ",
                                          "a=rtpmap:",
                                          "a=control:",
                                          "rtsp://",
                                          "/",
                                          "\r\n",
                                          "\n",
                                          ";",
                                          ",",
                                          "=",
                                          " ",
                                          "H264/",
                                          "H265/",
                                          "MP4V-ES/",
                                          "mpeg4-generic/",
                                          "AMR/",
                                          "G726-",
                                          "config=",
                                          "sprop-parameter-sets=",
                                          "sprop-vps=",
                                          "sprop-sps=",
                                          "sprop-pps=",
                                          "c=IN IP4 ",
                                          "a=codetype:",
                                          "video-quentar/",
                                          "Content-Base: ",
                                          "Content-Length: ",
                                          "Session:",
                                          "timeout=",
                                          "interleaved=",
                                          "-",
                                          " RTP",
                                          "96",
                                          "9",
                                          "x",
                                          "RTSP/1.0 ",
                                          "a=range:now-",
                                          "metadata/",
                                          "AAL2"};
    std::uniform_int_distribution<int> op(0, 4);
    const int edits = std::uniform_int_distribution<int>(1, 12)(rng);
    for (int i = 0; i < edits; ++i) {
        // The upper bound is size() itself, so an edit may land just past the last character.
        // insert, erase and substr accept that position and throw only beyond it.
        const std::size_t at = text.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
        switch (op(rng)) {
        case 0:  // flip a byte
            // Position size() is no character to overwrite, so such a draw leaves the text as it
            // is and still uses up one edit.
            if (!text.empty() && at < text.size()) {
                text[at] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
            }
            break;
        case 1:  // insert a piece
            text.insert(at, kPieces[std::uniform_int_distribution<std::size_t>(0, std::size(kPieces) - 1)(rng)]);
            break;
        case 2:  // cut the end
            // at never exceeds the size, so this only shortens the text; a draw of 0 empties it,
            // and later edits must cope with that.
            text.resize(at);
            break;
        case 3:  // delete a run
            // erase stops at the end of the text, so a run of 40 drawn 5 characters before the end
            // removes 5.
            text.erase(at, std::uniform_int_distribution<std::size_t>(0, 40)(rng));
            break;
        default:  // duplicate a run
            // substr returns a separate string before insert moves anything, so the text is not
            // read while it is being shifted. The run is clipped at the end of the text.
            text.insert(at, text.substr(at, std::uniform_int_distribution<std::size_t>(0, 200)(rng)));
            break;
        }
    }
    return text;
}

// The view is given its length of 3 because the set contains a NUL; built from the bare literal it
// would end there and test only CR and LF. A failing ASSERT leaves this helper, not the test that
// called it.
void checkSafe(const std::string& value) {
    ASSERT_EQ(value.find_first_of(std::string_view("\r\n\0", 3)), std::string::npos);
}

// Puts 6000 mangled texts through the readers, then composes requests from what they extracted.
// With eleven seeds, rounds 0, 11, 22 and so on start from the same text but get different edits,
// as the generator runs on between rounds.
TEST(RandomInput, ReplyAndSDPReadersStayInBounds) {
    std::mt19937 rng(20250611u);
    const std::vector<std::string> base = seeds();
    t_RTSPClientOption option;
    option.host = "10.0.0.5";
    option.rtspPort = 554;
    option.requestPath = "/live.sdp";
    int composed = 0;
    for (int i = 0; i < 6000; ++i) {
        const std::string text = mutate(base[static_cast<std::size_t>(i) % base.size()], rng);
        // A heap copy of exactly the text's size, so ASan sees a read past its end.
        auto exact = std::make_unique<char[]>(text.size() + 1);
        text.copy(exact.get(), text.size());
        const std::string_view view(exact.get(), text.size());

        const RTSPReplyExtent extent = RTSPReply_Measure(view);
        // Only a complete reply has its length checked here. A total beyond the view would make a
        // caller consume bytes that never arrived.
        if (extent.state == RTSPReplyState::Complete) {
            ASSERT_LE(extent.totalLength, view.size());
        }
        // The results of the status, header and ID readers are not compared with anything; the
        // calls are there to run over the mangled bytes.
        RTSPReply_Status(view);
        std::string_view value;
        RTSPReply_HeaderValue(view, "Content-Base", &value);
        const IDParser ids(view);

        int events = 0;
        const SDPParser sdp(view, [&events](std::uint64_t, std::uint64_t, std::uint64_t) { ++events; });
        checkSafe(sdp.aggregateURL());
        // The composer's own test of a line is asserted beside the independent one above, so the
        // two cannot drift apart unnoticed for these URLs.
        ASSERT_TRUE(RTSPRequestComposer_IsLineSafe(sdp.aggregateURL()));

        // Whatever the device sent, every request is whole or refused, never broken.
        option.requestPath = sdp.aggregateURL().empty() ? "/live.sdp" : sdp.aggregateURL();
        RTSPRequestComposer composer(&option);
        composer.describe();
        rtsptest::DescribeDriver driver(&option, {});
        // The session id is taken from the same mangled text and given to the composer before the
        // SETUP requests are built.
        driver.readSession(view);
        composer.setSession(driver.sessionId());
        for (const std::string* control : {&sdp.videoControl(), &sdp.audioControl(), &sdp.metadataControl()}) {
            const std::string setup = composer.setup(*control, kRTSPSetupTCP, 0);
            // An empty string is the composer's refusal, which is a valid outcome for a mangled
            // control value.
            if (!setup.empty()) {
                ++composed;
                // The first blank line has to be the last four characters: in a request of 200
                // characters it must be found at 196. An earlier one would mean that device text
                // had ended the header block too soon.
                ASSERT_EQ(setup.find("\r\n\r\n"), setup.size() - 4) << setup;
            }
        }
    }
    // Without this the test would also pass if every SETUP were refused and the check above never
    // ran.
    EXPECT_GT(composed, 0);
}

TEST(RandomInput, DescribeEvaluationStaysInBounds) {
    std::mt19937 rng(99u);
    const std::vector<std::string> base = seeds();
    t_RTSPClientOption option;
    option.host = "10.0.0.5";
    option.rtspPort = 554;
    option.requestPath = "/live.sdp";
    for (int i = 0; i < 1500; ++i) {
        std::string text = mutate(base[static_cast<std::size_t>(i) % base.size()], rng);
        // memcpy below has no bound of its own, so the text is first cut to one byte less than
        // kRTSPReceiveBufferSize.
        if (text.size() >= kRTSPReceiveBufferSize) {
            text.resize(kRTSPReceiveBufferSize - 1);
        }
        // The driver works on option and may replace its path, so each round starts again from the
        // same one.
        option.requestPath = "/live.sdp";
        rtsptest::DescribeDriver driver(&option, [](std::uint64_t, std::uint64_t, std::uint64_t) {});
        std::memcpy(driver.receiveArea(), text.data(), text.size());
        // Only the length is passed; the handler finds the bytes in the receive area, which
        // therefore has to be filled first. The aggregate URL is applied after this, and the
        // resulting path is checked last.
        driver.handleDescribeReply(text.size(), {}, nullptr);
        driver.applyAggregateURL();
        ASSERT_TRUE(RTSPRequestComposer_IsLineSafe(option.requestPath));
    }
}

// Each packet starts from a fresh copy of the seed, but stats lives through all 20000 rounds, so
// whatever one mangled packet leaves behind is the starting state for the next.
TEST(RandomInput, RtcpReaderStaysInBounds) {
    std::mt19937 rng(4242u);
    RtcpParser rtcp;
    rtcp.stampTime(1'700'000'000'000ULL);
    t_RTCPStreamStats stats;
    RtcpParser::initStats(stats);
    std::vector<std::uint8_t> seed = {0x80, 200, 0,   6,   0,   0,   0,   7, 1,    2,   3,    4,   5, 6, 7, 8, 9, 9,
                                      9,    9,   0,   0,   0,   1,   0,   0, 0,    2,   0x81, 202, 0, 3, 0, 0, 0, 7,
                                      1,    5,   'a', 'b', 'c', 'd', 'e', 0, 0x81, 203, 0,    1,   0, 0, 0, 7};
    int results[3] = {0, 0, 0};
    for (int i = 0; i < 20000; ++i) {
        std::vector<std::uint8_t> bytes = seed;
        const int edits = std::uniform_int_distribution<int>(1, 6)(rng);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, bytes.size())(rng);
            switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
            case 0:
                if (at < bytes.size()) {
                    bytes[at] = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
                }
                break;
            case 1:
                bytes.resize(at);
                break;
            default:
                // One inserted byte shifts everything behind it, so later length fields are read
                // from the wrong places.
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng)));
                break;
            }
        }
        auto exact = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        const int r = rtcp.parseCompound(stats, std::span<const std::uint8_t>(exact.get(), bytes.size()));
        // Both bounds are asserted before r is used as an index into the three counters; a failure
        // leaves the test first.
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 2);
        ++results[r];
        ASSERT_LE(std::strlen(stats.peerCNAME.text), 255u);
        std::uint8_t area[512];
        // length is the capacity going in and the bytes written coming out, so it is set again
        // each round. The result stays 52 whatever the peer sent.
        std::int32_t length = 512;
        rtcp.composeReceiverReport(stats, area, &length);
        ASSERT_EQ(length, 52);
    }
    // All three results must turn up, or the edits are too weak or too harsh to reach every
    // outcome.
    EXPECT_GT(results[0], 0);
    EXPECT_GT(results[1], 0);
    EXPECT_GT(results[2], 0);
}

}  // namespace
