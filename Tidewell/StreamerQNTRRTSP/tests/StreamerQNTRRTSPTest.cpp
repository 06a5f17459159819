// The RTSP streamer without a device: the client-event table, the media mask, the slots without
// a session, the option record, the media callback with the RTP header fill, and connects that
// fail (at once, or on a closed local port) reported on the Worker and once.
#include "StreamerQNTRRTSP.h"

#include "SDPParser.h"
#include "StreamerTestSupport.h"
#include "TCPMode.h"
#include "Worker.h"
#include "testpeers/PeerProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace streamer_test;
using QNTR::StreamerQNTRRTSP;
using QNTR::StreamerQNTRRTSPTestAccess;
namespace rtsp = QNTR::Network::RTSP;

// Hands the caller sole ownership of a streamer of the concrete type, which the test access
// helpers take. A null worker is accepted by creation, which suits the tests that never connect.
// The status recorder is passed by reference and has to outlive the streamer, so tests declare it
// first: locals are destroyed in reverse order.
std::unique_ptr<StreamerQNTRRTSP> makeStreamer(QNTR::Worker* worker, StatusRecorder& status) {
    QNTR::IStreamer* out = nullptr;
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and so
    // does not compile in a function that returns one.
    EXPECT_EQ(QNTR::StreamerQNTRRTSP_Create(&out, createInfo(worker, status)), 0);
    return std::unique_ptr<StreamerQNTRRTSP>(static_cast<StreamerQNTRRTSP*>(out));
}

// ---- Creation ----------------------------------------------------------------------------

TEST(StreamerQNTRRTSPCreate, RefusesABadRecordAndStartsWithTCPAndBothMedia) {
    StatusRecorder status;
    // A junk non-null start value, so that the null check after the first refusal proves that
    // creation cleared the pointer and did not merely leave it alone.
    QNTR::IStreamer* out = reinterpret_cast<QNTR::IStreamer*>(0x1);
    auto info = createInfo(nullptr, status);
    info.size = 135;
    EXPECT_EQ(QNTR::StreamerQNTRRTSP_Create(&out, info), -1);
    EXPECT_EQ(out, nullptr);
    // The record is built afresh for each refusal, so only one thing is wrong at a time: first the
    // size, then the empty host, then the missing out pointer.
    info = createInfo(nullptr, status);
    info.host.clear();
    EXPECT_EQ(QNTR::StreamerQNTRRTSP_Create(&out, info), -1);
    EXPECT_EQ(QNTR::StreamerQNTRRTSP_Create(nullptr, createInfo(nullptr, status)), -1);

    info = createInfo(nullptr, status, "admin", "secret");
    info.port = 8080;
    ASSERT_EQ(QNTR::StreamerQNTRRTSP_Create(&out, info), 0);
    std::unique_ptr<StreamerQNTRRTSP> s(static_cast<StreamerQNTRRTSP*>(out));
    // A reference into the streamer's own client record, not a copy. It is valid while the
    // streamer lives, and other tests write through it.
    const rtsp::t_RTSPClientOption& o = StreamerQNTRRTSPTestAccess::option(*s);
    EXPECT_EQ(o.transport, rtsp::eRTSPModeTCP);
    EXPECT_EQ(o.mediaMask, 3);
    EXPECT_EQ(o.host, "127.0.0.1");
    EXPECT_EQ(o.httpPort, 8080) << "the device's HTTP port";
    EXPECT_EQ(o.userName, "admin");
    EXPECT_EQ(o.password, "secret");
}

// ---- Options -----------------------------------------------------------------------------

TEST(StreamerQNTRRTSPOptions, WrongSizeTagIsRefusedAndChangesNothing) {
    StatusRecorder status;
    auto s = makeStreamer(nullptr, status);
    // The mask 2, the port 8554 and the path all differ from what a new streamer holds (3, 0 and
    // an empty path), so a refused call that had copied part of the record before checking the
    // size would show up below.
    auto options = streamOptions(8554, "/live.sdp", 2, 0);
    options.size = 871;
    EXPECT_EQ(s->setOptions(options), -1);
    EXPECT_EQ(s->updateOptions(options), -1);
    const rtsp::t_RTSPClientOption& o = StreamerQNTRRTSPTestAccess::option(*s);
    EXPECT_EQ(o.transport, rtsp::eRTSPModeTCP);
    EXPECT_EQ(o.mediaMask, 3);
    EXPECT_EQ(o.requestPath, "");
    EXPECT_EQ(o.rtspPort, 0);
}

TEST(StreamerQNTRRTSPOptions, EveryFieldReachesItsPlaceInTheClientRecord) {
    StatusRecorder status;
    auto s = makeStreamer(nullptr, status);
    // The mask 9 and the transport 2 differ from the starting values, so a field that was never
    // copied cannot pass by luck. The port 8554 must land in the RTSP port and leave the HTTP port
    // at 80.
    QNTR::t_StreamerOption options = streamOptions(8554, "/live2.sdp", 9, 2);
    options.query = "?codec=h264";
    options.https = 1;
    // Just a recognisable number in pointer form. The client record keeps it as an integer and the
    // test compares it as one, so no real context object is needed.
    options.ioContext = reinterpret_cast<void*>(0x1234);
    options.proxy.size = QNTR::kStreamerProxySize;
    options.proxy.enable = 1;
    std::strcpy(options.proxy.host, "proxy.lan");
    options.proxy.port = 3128;
    std::strcpy(options.proxy.user, "puser");
    // Fills the field to its last byte. The 65 characters expected below are the whole field, so
    // the copy has to stop at the field's size; looking for a terminator would run on into
    // whatever follows.
    std::memset(options.proxy.password, 'p', sizeof(options.proxy.password));  // no terminator
    options.rtspFlag = 1;
    std::strcpy(options.rtspText, "relay.lan");
    options.rtspValue = 1554;
    options.ntlm = 1;
    std::strcpy(options.customPlay.name, "npt=10-");
    // A negative scale next to a positive speed shows that the sign survives and that the two
    // floats are not swapped on the way to the client record.
    options.customPlay.setScale(-4.0f);
    options.customPlay.speed = 2.0f;
    options.lastWord = 2;
    ASSERT_EQ(s->setOptions(options), 0);

    const rtsp::t_RTSPClientOption& o = StreamerQNTRRTSPTestAccess::option(*s);
    EXPECT_EQ(o.transport, 2);
    EXPECT_EQ(o.mediaMask, 9);
    EXPECT_EQ(StreamerQNTRRTSPTestAccess::mediaMask(*s), 9);
    EXPECT_EQ(o.requestPath, "/live2.sdp");
    EXPECT_EQ(o.query, "?codec=h264");
    EXPECT_EQ(o.rtspPort, 8554);
    EXPECT_EQ(o.httpPort, 80) << "the HTTP port stays the creation record's";
    EXPECT_EQ(o.tlsFlag, 1);
    EXPECT_EQ(o.ioContext, 0x1234u);
    EXPECT_EQ(o.httpProxyEnabled, 1);
    EXPECT_EQ(o.httpProxyHost, "proxy.lan");
    EXPECT_EQ(o.httpProxyPort, 3128);
    EXPECT_EQ(o.httpProxyUser, "puser");
    EXPECT_EQ(o.httpProxyPassword, std::string(65, 'p')) << "an unterminated field is read within its bounds";
    EXPECT_EQ(o.rtspProxyEnabled, 1);
    EXPECT_EQ(o.rtspProxyHost, "relay.lan");
    EXPECT_EQ(o.rtspProxyPort, 1554);
    EXPECT_EQ(o.adFlag, 1);
    EXPECT_STREQ(o.customPlay.range, "npt=10-");
    EXPECT_EQ(o.customPlay.scale, -4.0f);
    EXPECT_EQ(o.customPlay.speed, 2.0f);
    EXPECT_EQ(o.tunnelPostType, 2);
}

// ---- Slots without a session -------------------------------------------------------------

TEST(StreamerQNTRRTSPSlots, ActionsAndGettersWithoutClientAreRefused) {
    StatusRecorder status;
    auto s = makeStreamer(nullptr, status);
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    float rate = 0;
    QNTR::t_StreamerSocketInfo info{};
    QNTR::t_StreamerCustomPlay block{};
    struct Case {
        // Each call gets valid arguments, with real addresses for the output values, so the -1
        // comes from the absent client and not from a null pointer. The lambdas capture by
        // reference and run while those locals are still alive.
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"pause", [&] { return s->pause(); }},
        {"resume", [&] { return s->resume(); }},
        {"forceIFrame", [&] { return s->forceIFrame(); }},
        {"setScale", [&] { return s->setScale(2.0f); }},
        {"setFrameRate", [&] { return s->setFrameRate(3); }},
        {"customPlay", [&] { return s->customPlay(block); }},
        {"pauseReceive", [&] { return s->pauseReceive(); }},
        {"resumeReceive", [&] { return s->resumeReceive(); }},
        {"getTrafficCounters", [&] { return s->getTrafficCounters(&a, &b); }},
        {"getBitrate", [&] { return s->getBitrate(&rate); }},
        {"getSocketInfo", [&] { return s->getSocketInfo(&info); }},
        {"startTalk", [&] { return s->startTalk(QNTR::t_TalkBlock{}, {}, 0); }},
        {"setSocketCallback", [&] { return s->setSocketCallback({}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), -1);
    }
    // Unlike the calls in the table, disconnect succeeds without a client, so a caller may use it
    // without knowing whether a session was ever started.
    EXPECT_EQ(s->disconnect(QNTR::kStreamerDisconnectUser), 0);
    EXPECT_EQ(s->disconnect(QNTR::kStreamerDisconnectTimeOut), 0);
    EXPECT_TRUE(status.events().empty()) << "nothing to stop, nothing to report";
}

// Each pair holds the streamer's disconnect reason and the client stop reason it turns into. The
// reasons 5 and -1 lie just outside the known range 0 to 4 on either side and give -1.
TEST(StreamerQNTRRTSPSlots, DisconnectReasonsMapToClientStopReasons) {
    // Both user disconnects are orderly (TEARDOWN); the time-out and the faults close at once.
    const std::pair<int, int> table[] = {{0, 2}, {1, 0}, {2, 0}, {3, 3}, {4, 5}, {5, -1}, {-1, -1}};
    for (auto [reason, expected] : table) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(StreamerQNTRRTSP::clientStopReason(reason), expected);
    }
}

// ---- The client-event table --------------------------------------------------------------

struct EventCase {
    const char* name;
    // The three arguments of the client's callback. Value and extra are 64 bits wide and hold
    // either a plain number, such as a clock rate, or the address of a block, depending on the
    // code.
    std::uint64_t code;
    std::uint64_t value;
    std::uint64_t extra;
    // Compared as a whole list, so the order of the events counts as well as their number. An
    // empty list means that the connection must hear nothing.
    std::vector<StatusEvent> expected;
    std::optional<std::uint32_t> option;  // parser option set, if any
};

TEST(StreamerQNTRRTSPEvents, EachClientEventGivesItsStreamerEventsAndParserOption) {
    static const char kSDP[] = "v=0\r\nm=video 0 RTP/AVP 96\r\n";
    static const char kMP4V[] = "000001b001";
    static const std::uint8_t kHEVC[] = {0, 0, 0, 1, 0x40, 1};
    static rtsp::t_RTSPH264Config h264{};
    // Both lambdas turn an address into an integer: p in the 64-bit width of the client's
    // arguments, u in pointer width for the expected events. The data behind them is handed on by
    // address, so the tests expect the very same pointer back.
    const auto p = [](const void* x) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(x)); };
    const auto u = [](const void* x) { return reinterpret_cast<std::uintptr_t>(x); };
    // Several rows reorder or drop arguments. Setup failure with value 32 and extra 454 gives
    // event 44 with 454 first, then event 11 with 32. An unknown code gives 10 and then 11 with
    // the extra, 7, while its value 3 is lost. A failed connect does not pass on its 42.
    const EventCase cases[] = {
        {"SDP", 0, p(kSDP), sizeof(kSDP) - 1, {ev(51, u(kSDP), sizeof(kSDP) - 1)}, 0},
        {"video clock", 2, 90000, 0, {}, 4},
        {"audio clock", 3, 8000, 0, {}, 5},
        {"metadata clock", 18, 90000, 0, {}, 6},
        {"MPEG-4 config", 4, p(kMP4V), 10, {ev(24, u(kMP4V), 10)}, std::nullopt},
        {"AAC config", 5, 0x1210, 0, {ev(25, 0x1210, 0)}, std::nullopt},
        {"AMR", 6, 8000, 0, {ev(26, 8000, 0)}, std::nullopt},
        {"H.264 sets", 7, p(&h264), 0, {ev(28, u(&h264), 0)}, std::nullopt},
        {"HEVC sets", 8, p(kHEVC), sizeof(kHEVC), {ev(52, u(kHEVC), sizeof(kHEVC))}, std::nullopt},
        {"action reply", 9, 0, 0, {ev(45)}, std::nullopt},
        {"stopped", 12, 77, 0, {ev(11, 77)}, std::nullopt},
        {"unavailable", 13, 46, 0, {ev(21), ev(11, 46)}, std::nullopt},
        {"auth failed", 14, 101, 0, {ev(1, 101)}, std::nullopt},
        {"connect failed", 15, 42, 0, {ev(5, 1, 0)}, std::nullopt},
        {"setup failed", 16, 32, 454, {ev(44, 454), ev(11, 32)}, std::nullopt},
        {"G.726 rates", 17, 8000, 32000, {ev(27, 8000, 32000)}, std::nullopt},
        {"stream data", 21, 0, 0, {ev(47)}, std::nullopt},
        {"unknown code", 99, 3, 7, {ev(10), ev(11, 7)}, std::nullopt},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        StatusRecorder status;
        RecordingParser parser;
        auto s = makeStreamer(nullptr, status);
        s->setPacketParser(&parser);
        StreamerQNTRRTSPTestAccess::event(*s, c.code, c.value, c.extra);
        EXPECT_EQ(status.events(), c.expected);
        const auto options = parser.options();
        // Tests whether an option is expected, not its number. The SDP row expects option 0, which
        // a plain integer with 0 for none could not tell from no option.
        if (!c.option) {
            EXPECT_TRUE(options.empty());
            continue;
        }
        ASSERT_EQ(options.size(), 1u);
        EXPECT_EQ(options[0].type, *c.option);
        // The option's pointer field also carries plain numbers: for a video clock it holds 90000
        // itself, not the address of a variable.
        EXPECT_EQ(options[0].pointer, c.value);
        // Text is compared for option 0 alone, because the other options in this table carry a
        // clock rate where the SDP option carries the address of its text.
        if (*c.option == 0) {
            EXPECT_EQ(options[0].text, kSDP);
        }
    }
}

TEST(StreamerQNTRRTSPEvents, SenderReportGoesToTheMediumsOptionAsThirtyTwoBitWords) {
    struct Case {
        std::uint32_t medium;
        std::optional<std::uint32_t> option;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {0, std::nullopt}, {4, std::nullopt}};
    // Media 1 to 3 select the parser option of the same number. The values 0 and 4 on either side
    // must set no option, yet event 47 is still expected for them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.medium);
        StatusRecorder status;
        RecordingParser parser;
        auto s = makeStreamer(nullptr, status);
        s->setPacketParser(&parser);
        // The event takes the medium by address, so it needs a variable that lives through the
        // call. The extra argument is likewise the address of the three report values.
        std::uint32_t medium = c.medium;
        // The client's values are 64-bit: the high half must not leak into the next word.
        std::uint64_t values[3] = {0xAAAA'AAAA'E000'0001ull, 0x8000'0000ull, 0x0001'2345'6789ull};
        StreamerQNTRRTSPTestAccess::event(*s, 1, reinterpret_cast<std::uintptr_t>(&medium),
                                          reinterpret_cast<std::uintptr_t>(values));
        EXPECT_EQ(status.events(), (std::vector<StatusEvent>{ev(47)}));
        const auto options = parser.options();
        if (!c.option) {
            EXPECT_TRUE(options.empty());
            continue;
        }
        ASSERT_EQ(options.size(), 1u);
        EXPECT_EQ(options[0].type, *c.option);
        // Each 64-bit value is cut to its low half: 0xAAAAAAAAE0000001 gives 0xE0000001, and
        // 0x000123456789 gives 0x23456789. Reading the array as consecutive 32-bit words on a
        // little-endian machine would put 0xAAAAAAAA into the fraction.
        EXPECT_EQ(options[0].report.ntpSeconds, 0xE000'0001u);
        EXPECT_EQ(options[0].report.ntpFraction, 0x8000'0000u);
        EXPECT_EQ(options[0].report.rtpTimestamp, 0x2345'6789u);
    }
}

TEST(StreamerQNTRRTSPEvents, WithoutParserOptionEventsAreDroppedAndSenderReportRaisesNothing) {
    StatusRecorder status;
    auto s = makeStreamer(nullptr, status);
    std::uint32_t medium = 1;
    std::uint64_t values[3] = {1, 2, 3};
    StreamerQNTRRTSPTestAccess::event(*s, 1, reinterpret_cast<std::uintptr_t>(&medium),
                                      reinterpret_cast<std::uintptr_t>(values));
    StreamerQNTRRTSPTestAccess::event(*s, 2, 90000, 0);
    rtsp::SDPPayloadMap map{{96, {2, "H264", ""}}};
    StreamerQNTRRTSPTestAccess::event(*s, 19, reinterpret_cast<std::uintptr_t>(&map), 0);
    // Event 47 is missing here although a sender report came in. With a parser attached it is
    // raised even for an unknown medium, so it depends on the parser and not on the report.
    EXPECT_TRUE(status.events().empty());
    static const char kSDP[] = "v=0\r\n";
    StreamerQNTRRTSPTestAccess::event(*s, 0, reinterpret_cast<std::uintptr_t>(kSDP), 5);
    EXPECT_EQ(status.events(), (std::vector<StatusEvent>{ev(51, reinterpret_cast<std::uintptr_t>(kSDP), 5)}))
        << "the SDP event goes to the connection even without parser";
}

TEST(StreamerQNTRRTSPEvents, PayloadMapIsConvertedToTheContainersMap) {
    StatusRecorder status;
    RecordingParser parser;
    auto s = makeStreamer(nullptr, status);
    s->setPacketParser(&parser);
    // 96 on two media (as VLC numbers H.264 and AAC) stays two entries.
    rtsp::SDPPayloadMap map{{96, {rtsp::kSDPKindVideo, "H264", ""}},
                            {0, {rtsp::kSDPKindAudio, "PCMU", ""}},
                            {107, {rtsp::kSDPKindMetadata, "vnd.onvif.metadata", ""}},
                            {96, {rtsp::kSDPKindAudio, "mpeg4-generic", ""}}};
    StreamerQNTRRTSPTestAccess::event(*s, 19, reinterpret_cast<std::uintptr_t>(&map), 0);
    const auto options = parser.options();
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].type, QNTR::kJaskOptionPayloadMap);
    // The payload number alone cannot serve as a key: 96 stands for both H264 video and
    // mpeg4-generic audio, and a container keyed by the number would lose one of them. The medium
    // is translated from the SDP's kinds to the container's, and the third SDP field has no
    // counterpart.
    const QNTR::JaskPayloadMap expected{{96, {QNTR::eJaskMedia_Video, "H264"}},
                                        {0, {QNTR::eJaskMedia_Audio, "PCMU"}},
                                        {107, {QNTR::eJaskMedia_Metadata, "vnd.onvif.metadata"}},
                                        {96, {QNTR::eJaskMedia_Audio, "mpeg4-generic"}}};
    EXPECT_EQ(options[0].map, expected);
    EXPECT_TRUE(status.events().empty());
}

TEST(StreamerQNTRRTSPEvents, G726DescriptionIsTheWholeAudioParameterBlock) {
    StatusRecorder status;
    RecordingParser parser;
    auto s = makeStreamer(nullptr, status);
    s->setPacketParser(&parser);
    rtsp::t_RTSPG726Description description{};
    description.bitRate = 32000;
    description.aal2 = 1;
    description.reserved[18] = 0x5A;  // the last byte of the block travels too
    StreamerQNTRRTSPTestAccess::event(*s, 20, reinterpret_cast<std::uintptr_t>(&description), 0);
    const auto options = parser.options();
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].type, QNTR::kJaskOptionAudioParameters);
    // Has to be a fatal check, because the comparison below reads 24 bytes from the recorded block
    // and would run past the end of a shorter one.
    ASSERT_EQ(options[0].block.size(), 24u);
    EXPECT_EQ(std::memcmp(options[0].block.data(), &description, 24), 0);
}

// ---- Media mask --------------------------------------------------------------------------

TEST(StreamerQNTRRTSPEvents, MissingTracksShrinkTheMediaMask) {
    // In the mask 1 is audio, 2 video and 8 metadata; code 10 takes away audio and code 11
    // metadata. While something is left, event 13 reports the remaining mask. When nothing is
    // left, the event names the loss: 14 for audio, 46 for metadata. Mask 9 with codes 10 and 11
    // goes 9, 8, 0 and gives event 13 with 8, then event 46. A repeated code leaves the mask alone
    // but is reported again.
    struct Case {
        const char* name;
        std::uint32_t mask;
        std::vector<std::uint64_t> codes;
        std::vector<StatusEvent> expected;
        std::int32_t finalMask;
    } cases[] = {
        {"video and audio, no audio", 3, {10}, {ev(13, 2)}, 2},
        {"audio only, no audio", 1, {10}, {ev(14)}, 0},
        {"video and metadata, no metadata", 10, {11}, {ev(13, 2)}, 2},
        {"metadata only, no metadata", 8, {11}, {ev(46)}, 0},
        {"audio and metadata, neither", 9, {10, 11}, {ev(13, 8), ev(46)}, 0},
        {"audio reported twice", 3, {10, 10}, {ev(13, 2), ev(13, 2)}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusRecorder status;
        auto s = makeStreamer(nullptr, status);
        ASSERT_EQ(s->setOptions(streamOptions(554, "/live.sdp", c.mask)), 0);
        for (std::uint64_t code : c.codes) {
            StreamerQNTRRTSPTestAccess::event(*s, code, 0, 0);
        }
        EXPECT_EQ(status.events(), c.expected);
        // The mask is held twice, in the streamer and in the client's option record, and both
        // copies have to shrink together.
        EXPECT_EQ(StreamerQNTRRTSPTestAccess::mediaMask(*s), c.finalMask);
        EXPECT_EQ(StreamerQNTRRTSPTestAccess::option(*s).mediaMask, c.finalMask) << "the mode reads the record";
    }
}

// ---- Media callback ----------------------------------------------------------------------

std::vector<std::uint8_t> rtpPacket(std::uint16_t sequence, std::uint32_t timestamp, bool marker, bool extension,
                                    std::size_t payload) {
    // Twelve bytes of fixed RTP header followed by the payload. The fill value stays in the
    // payload and in bytes 8 to 11, the SSRC, which is not set below.
    std::vector<std::uint8_t> p(12 + payload, 0xAB);
    // 0x80 is RTP version 2 in the top two bits and 0x10 the extension bit. No extension is
    // written: the fill would be read as a length of 0xABAB words, far past the end. Such a packet
    // has a whole fixed header but not a whole header.
    p[0] = static_cast<std::uint8_t>(0x80 | (extension ? 0x10 : 0));
    // The marker is the top bit and the payload type the lower seven, so 96 with the marker set
    // becomes 0xE0.
    p[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96);
    // RTP fields are big-endian whatever the host: sequence 0xBEEF is stored as 0xBE and then
    // 0xEF.
    p[2] = static_cast<std::uint8_t>(sequence >> 8);
    p[3] = static_cast<std::uint8_t>(sequence);
    p[4] = static_cast<std::uint8_t>(timestamp >> 24);
    p[5] = static_cast<std::uint8_t>(timestamp >> 16);
    p[6] = static_cast<std::uint8_t>(timestamp >> 8);
    p[7] = static_cast<std::uint8_t>(timestamp);
    return p;
}

TEST(StreamerQNTRRTSPMedia, FirstPacketReportsTheStreamOnceAndEveryPacketReachesTheParser) {
    StatusRecorder status;
    RecordingParser parser;
    auto s = makeStreamer(nullptr, status);
    ASSERT_EQ(s->setOptions(streamOptions(554, "/live.sdp", 3)), 0);
    s->setPacketParser(&parser);
    // What the mode writes from the SDP.
    auto& option = StreamerQNTRRTSPTestAccess::option(*s);
    // Written straight into the streamer's record, after the options and before the first packet,
    // since that packet raises the connected event that must carry these codecs.
    option.videoCodec = 8;
    option.audioCodec = 0x2000;
    option.metadataCodec = 0;

    // One record serves all three packets and is filled again for each, so after the loop it holds
    // the values of the last one: sequence 102 with the marker set.
    rtsp::t_RTSPRtpHeader header{};
    for (std::uint16_t seq = 100; seq < 103; ++seq) {
        auto bytes = rtpPacket(seq, 9000u * seq, seq == 102, false, 20);
        rtsp::t_RTSPPacket packet{};
        packet.data = bytes.data();
        packet.rtpHeader = &header;
        packet.length = packet.size = static_cast<std::int32_t>(bytes.size());
        StreamerQNTRRTSPTestAccess::media(*s, &packet, packet.length);
    }
    const auto connected = status.only({QNTR::eOnConnected});
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].information.mediaFlags, 3u);
    EXPECT_EQ(connected[0].information.streamerValue, 1u) << "the transport";
    EXPECT_EQ(connected[0].information.portWord, 0u);
    EXPECT_EQ(connected[0].information.videoCodec, 8u);
    EXPECT_EQ(connected[0].information.audioCodec, 0x2000u);
    EXPECT_EQ(connected[0].information.extraValue, 0u);

    const auto packets = parser.packets();
    ASSERT_EQ(packets.size(), 3u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(packets[i].recordConsistent);
        EXPECT_TRUE(packets[i].extraNull);
        EXPECT_EQ(packets[i].kind, 0u);
        EXPECT_EQ(packets[i].bytes,
                  rtpPacket(static_cast<std::uint16_t>(100 + i), 9000u * (100 + i), i == 2, false, 20));
    }
    EXPECT_EQ(header.sequence, 102);
    EXPECT_EQ(header.timestamp, 9000u * 102);
    EXPECT_EQ(header.marker, 1);
}

TEST(StreamerQNTRRTSPMedia, ThePacketsMediumGoesToTheParser) {
    // The client's media numbers (1 video, 2 audio, 3 metadata) become the container's.
    struct Case {
        std::uint32_t medium;
        std::uint32_t kind;
    } cases[] = {{rtsp::kRTSPMediumVideo, QNTR::kJaskComponentVideo},
                 {rtsp::kRTSPMediumAudio, QNTR::kJaskComponentAudio},
                 {rtsp::kRTSPMediumMetadata, QNTR::kJaskComponentMetadata},
                 {0, 0},
                 {4, 0}};
    // One streamer and one parser take every row in turn, so the recorded packets are matched to
    // the rows by position.
    StatusRecorder status;
    RecordingParser parser;
    auto s = makeStreamer(nullptr, status);
    s->setPacketParser(&parser);
    rtsp::t_RTSPRtpHeader header{};
    for (const Case& c : cases) {
        auto bytes = rtpPacket(1, 1, false, false, 4);
        rtsp::t_RTSPPacket packet{};
        packet.data = bytes.data();
        packet.rtpHeader = &header;
        packet.length = packet.size = static_cast<std::int32_t>(bytes.size());
        packet.medium = c.medium;
        StreamerQNTRRTSPTestAccess::media(*s, &packet, packet.length);
    }
    const auto packets = parser.packets();
    // An unknown medium does not cost the packet: the rows with 0 and 4 are delivered too, with
    // kind 0. The check is fatal because the loop below uses one index for both lists.
    ASSERT_EQ(packets.size(), std::size(cases));
    for (std::size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(cases[i].medium);
        EXPECT_EQ(packets[i].kind, cases[i].kind);
    }
}

TEST(StreamerQNTRRTSPMedia, ReservedPointerIgnoresTheCallAndNoParserDropsThePacket) {
    StatusRecorder status;
    RecordingParser parser;
    auto s = makeStreamer(nullptr, status);
    s->setPacketParser(&parser);
    auto bytes = rtpPacket(1, 1, false, false, 4);
    rtsp::t_RTSPRtpHeader header{};
    rtsp::t_RTSPPacket packet{};
    packet.data = bytes.data();
    packet.rtpHeader = &header;
    packet.length = packet.size = static_cast<std::int32_t>(bytes.size());
    // Only its address matters: a non-null reserved argument makes the callback return before it
    // reports or delivers anything.
    int reserved = 0;
    StreamerQNTRRTSPTestAccess::media(*s, &packet, packet.length, &reserved);
    EXPECT_TRUE(status.events().empty());
    EXPECT_TRUE(parser.packets().empty());

    s->setPacketParser(nullptr);
    StreamerQNTRRTSPTestAccess::media(*s, &packet, packet.length);
    // The ignored call did not use up the report of the first packet: the connected event comes
    // now, and it comes although no parser is attached.
    EXPECT_EQ(status.count(QNTR::eOnConnected), 1);
    EXPECT_TRUE(parser.packets().empty());
    EXPECT_EQ(header.sequence, 1) << "the statistics still get the header";
}

TEST(StreamerQNTRRTSPMedia, RtpHeaderIsFilledOnlyFromWholeFixedHeaders) {
    struct Case {
        const char* name;
        std::size_t length;
        bool filled;
    } cases[] = {{"empty", 0, false},
                 {"one byte", 1, false},
                 {"eleven bytes", 11, false},
                 {"fixed header only", 12, true},
                 {"with payload", 40, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusRecorder status;
        RecordingParser parser;
        auto s = makeStreamer(nullptr, status);
        s->setPacketParser(&parser);
        // Exactly `length` bytes on the heap, so reading one more is an ASan error.
        const auto full = rtpPacket(0xBEEF, 0xCAFEF00D, true, true, 28);
        // The empty case still gets a one-byte block, so it hands over a real address with length
        // 0 and tests the length, not a missing buffer.
        auto bytes = std::make_unique<std::uint8_t[]>(c.length == 0 ? 1 : c.length);
        std::memcpy(bytes.get(), full.data(), c.length);
        // Sevens mark an untouched record. The marker and extension are single bits in the packet,
        // so a decoded header could never put 7 there.
        rtsp::t_RTSPRtpHeader header{7, 7, 7, 7};
        rtsp::t_RTSPPacket packet{};
        packet.data = bytes.get();
        packet.rtpHeader = &header;
        packet.length = packet.size = static_cast<std::int32_t>(c.length);
        StreamerQNTRRTSPTestAccess::media(*s, &packet, packet.length);
        if (c.filled) {
            EXPECT_EQ(header.marker, 1);
            // The flag is reported as the fixed header has it, even in the 12-byte case, where no
            // extension bytes follow.
            EXPECT_EQ(header.extension, 1);
            EXPECT_EQ(header.sequence, 0xBEEF);
            EXPECT_EQ(header.timestamp, 0xCAFEF00Du);
        } else {
            EXPECT_EQ(header.marker, 7);
            EXPECT_EQ(header.extension, 7);
            EXPECT_EQ(header.sequence, 7);
            EXPECT_EQ(header.timestamp, 7u);
        }
    }
    // No header record: nothing to fill, no crash, and the parser still gets the packet.
    StatusRecorder status;
    RecordingParser parser;
    auto s = makeStreamer(nullptr, status);
    s->setPacketParser(&parser);
    auto bytes = rtpPacket(1, 2, false, false, 0);
    rtsp::t_RTSPPacket packet{};
    packet.data = bytes.data();
    // Twelve bytes are the fixed header with no payload. The header pointer stays null from the
    // empty initialiser.
    packet.length = packet.size = 12;
    StreamerQNTRRTSPTestAccess::media(*s, &packet, packet.length);
    EXPECT_EQ(parser.packets().size(), 1u);
}

// ---- Connects that fail ------------------------------------------------------------------

// A listener on 127.0.0.1 that accepts (in the kernel) and never answers.
class SilentListener {
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, so tests running side by side
    // do not collide. The number exists only after bind, which is why it is read back with
    // getsockname.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(fd_, 4);
        socklen_t length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Transports: TCP, where the refusal comes from the socket; UDP, where the client has no mode
// yet and refuses at once, or (once it has one) the RTSP connection is refused the same way.
TEST(StreamerQNTRRTSPConnect, ClosedPortAsksForTheNextTransportOnceOnTheWorker) {
    for (std::uint32_t transport : {1u, 2u}) {
        SCOPED_TRACE(transport);
        // Declared before the streamer, so it is destroyed after it. The streamer posts to this
        // Worker and must not outlive it.
        QNTR::Worker worker(true);
        StatusRecorder status;
        RecordingParser parser;
        auto s = makeStreamer(&worker, status);
        const testpeers::RefusingPort refusing;
        ASSERT_EQ(s->setOptions(streamOptions(refusing.port(), "/h264", 2, transport)), 0);
        s->setPacketParser(&parser);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(s->connect(), 0) << "a failed start is an event, not a result";
        ASSERT_TRUE(status.waitFor(QNTR::eOnProtocolChanged, 5s)) << "not left to the connecting time-out";
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        std::this_thread::sleep_for(200ms);  // a second report would come now
        const auto endings = status.endings();
        ASSERT_EQ(endings.size(), 1u);
        EXPECT_EQ(endings[0], ev(QNTR::eOnProtocolChanged, 1, 0));
        EXPECT_EQ(endings[0].thread, worker.runThread()) << "reported on the Worker, not inside connect";
    }
}

TEST(StreamerQNTRRTSPConnect, FailureInsideConnectIsPostedToTheWorkerNotRaisedInConnect) {
    QNTR::Worker worker(true);
    StatusRecorder status;
    auto s = makeStreamer(&worker, status);
    ASSERT_EQ(s->setOptions(streamOptions(554, "/h264", 2)), 0);
    // The client cannot create its socket: its mode reports the failure while connect runs.
    StreamerQNTRRTSPTestAccess::option(*s).worker = nullptr;
    // Only the client's option record lost its Worker. The streamer still has the one given at
    // creation and posts the failure there, so connect returns 0 and the event follows on the
    // Worker's thread.
    EXPECT_EQ(s->connect(), 0);
    ASSERT_TRUE(status.waitFor(QNTR::eOnProtocolChanged, 5s));
    std::this_thread::sleep_for(100ms);
    const auto endings = status.endings();
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0], ev(QNTR::eOnProtocolChanged, 1, 0));
    EXPECT_EQ(endings[0].thread, worker.runThread());
    EXPECT_NE(endings[0].thread, std::this_thread::get_id());
}

TEST(StreamerQNTRRTSPConnect, DeferredReportIsDroppedWhenTheStreamerIsDestroyedFirst) {
    QNTR::Worker worker(false);  // runs only when polled
    StatusRecorder status;
    auto s = makeStreamer(&worker, status);
    ASSERT_EQ(s->setOptions(streamOptions(554, "/h264", 2)), 0);
    StreamerQNTRRTSPTestAccess::option(*s).worker = nullptr;
    EXPECT_EQ(s->connect(), 0);
    EXPECT_TRUE(status.events().empty()) << "never raised inside connect";
    // The streamer goes away while its report is still queued, and poll then runs the queue. The
    // posted work therefore has to notice that the streamer is gone before touching it.
    s.reset();
    worker.poll();
    EXPECT_TRUE(status.endings().empty()) << "a destroyed streamer reports nothing";
}

TEST(StreamerQNTRRTSPConnect, CustomPlayBeforeConnectIsRefusedAfterItReachesTheClient) {
    QNTR::Worker worker(true);
    StatusRecorder status;
    SilentListener listener;
    auto s = makeStreamer(&worker, status);
    ASSERT_EQ(s->setOptions(streamOptions(listener.port(), "/h264", 2)), 0);
    QNTR::t_StreamerCustomPlay block{};
    std::strcpy(block.name, "npt=0-");
    // The same block succeeds after connect, so this refusal is down to the missing client and not
    // to the contents of the block.
    EXPECT_EQ(s->customPlay(block), -1);
    ASSERT_EQ(s->connect(), 0);
    // The client exists as soon as connect returns, while the listener has answered nothing. The
    // calls below need the client and not a running stream.
    EXPECT_NE(StreamerQNTRRTSPTestAccess::client(*s), nullptr);
    EXPECT_EQ(s->customPlay(block), 0) << "the client takes it (the mode acts once streaming)";
    float rate = -1;
    EXPECT_EQ(s->getBitrate(&rate), 0);
    EXPECT_EQ(s->startTalk(QNTR::t_TalkBlock{}, {}, 0), -1) << "no talk channel even with a client";
}

TEST(StreamerQNTRRTSPConnect, SecondDisconnectStopsNothingMore) {
    QNTR::Worker worker(true);
    StatusRecorder status;
    SilentListener listener;
    auto s = makeStreamer(&worker, status);
    ASSERT_EQ(s->setOptions(streamOptions(listener.port(), "/h264", 2)), 0);
    ASSERT_EQ(s->connect(), 0);
    std::this_thread::sleep_for(200ms);  // connected, DESCRIBE unanswered
    EXPECT_TRUE(status.endings().empty());
    EXPECT_EQ(s->disconnect(QNTR::kStreamerDisconnectUser), 0);
    // Later calls return 0 but cannot change the outcome: the reason of the first disconnect is
    // the one reported, though the second and third name a time-out and a memory fault.
    EXPECT_EQ(s->disconnect(QNTR::kStreamerDisconnectTimeOut), 0);
    EXPECT_EQ(s->disconnect(QNTR::kStreamerDisconnectOutOfMemory), 0);
    std::this_thread::sleep_for(200ms);
    // Destroyed before the events are read, so a stop report raised by the destructor would be
    // counted as well.
    s.reset();
    const auto endings = status.endings();
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0], ev(QNTR::eOnStopped, rtsp::kTCPStopNormal)) << "an orderly stop before streaming";
}

}  // namespace
