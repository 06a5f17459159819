/*
 * Checks SDPParser by giving it SDP bodies and whole RTSP replies and comparing what it reports
 * with expected values. A text is built by lines() or loaded by readData(), and parse() constructs
 * the parser on it; the reading is done by the time the constructor returns. Configuration events
 * raised during that reading land in a Recorded object, so a test can compare two results of the
 * same run: the parser's accessors and the copied event data. The Recorded must be declared before
 * the parse and stay where it is, because the callback holds its address.
 */
#include "SDPParser.h"

#include "Fixture.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace QNTR::Network::RTSP;
using Bytes = std::vector<std::uint8_t>;

// Base64 decoding written for the test, independent of the library's.
Bytes decode64(const std::string& text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        // A character outside the alphabet, the '=' padding included, ends the decoding. In
        // "aM48gA==" the six characters before the padding give 36 bits: four bytes, with the last
        // four bits dropped.
        const std::size_t v = kAlphabet.find(c);
        if (v == std::string::npos) {
            break;
        }
        // Bits already written out stay in the upper part and are finally shifted off the top.
        // That does no harm, because count never exceeds 12 and the cast to one byte below keeps
        // only the eight bits wanted.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    return out;
}

// What the reader raised, copied while the pointers were valid.
struct Recorded {
    // Number of times each event code was raised. Looking up a code with [] adds it with 0, so a
    // test that wants the map empty has to check that before any lookup.
    std::map<std::uint64_t, int> count;
    std::string mp4vConfig;
    // An AAC configuration arrives in one of two forms, and only the matching field is filled:
    // aacNumber when it is passed as a plain number, aacBytes when it is passed as a pointer and a
    // length.
    std::uint64_t aacNumber = 0;
    Bytes aacBytes;
    std::uint64_t amrRate = 0;
    Bytes sps, pps;
    Bytes hevc;
    std::uint64_t g726Rate = 0, g726BitRate = 0;

    // The callback captures this, so the Recorded must not be moved, copied in place of the
    // original or destroyed while a parser may still call it.
    RTSPEventFunction function() {
        return [this](std::uint64_t code, std::uint64_t value, std::uint64_t extra) {
            // Counted before the switch, so an event code without a case below is still seen by a
            // test that expects no events at all.
            ++count[code];
            switch (code) {
            case eRTSPEventMP4VConfig:
                // The value is a pointer carried in an integer and extra is the length, so the
                // copy does not depend on a terminating zero.
                mp4vConfig.assign(reinterpret_cast<const char*>(value), extra);
                break;
            case eRTSPEventAACConfig:
                // A zero extra means that value is the configuration itself. Reading it as a
                // pointer would dereference a number such as 0x1408.
                if (extra == 0) {
                    aacNumber = value;
                } else {
                    auto* p = reinterpret_cast<const std::uint8_t*>(value);
                    aacBytes.assign(p, p + extra);
                }
                break;
            case eRTSPEventAMRClockRate:
                amrRate = value;
                break;
            case eRTSPEventH264Config: {
                // Here the value points to a structure that holds two pointers with their own
                // lengths. Both sets are copied at once, because nothing promises that the
                // structure or its buffers outlive the call.
                auto* config = reinterpret_cast<const t_RTSPH264Config*>(value);
                auto* s = reinterpret_cast<const std::uint8_t*>(config->sps);
                auto* p = reinterpret_cast<const std::uint8_t*>(config->pps);
                sps.assign(s, s + config->spsLength);
                pps.assign(p, p + config->ppsLength);
                break;
            }
            case eRTSPEventHEVCConfig: {
                auto* p = reinterpret_cast<const std::uint8_t*>(value);
                // A zero extra leaves hevc empty, so an event without data differs from no event
                // only in count.
                hevc.assign(p, p + extra);
                break;
            }
            case eRTSPEventG726Rates:
                g726Rate = value;
                g726BitRate = extra;
                break;
            default:
                break;
            }
        };
    }
};

// Every item gets a line end, the last one too. A test that needs a text stopping in the middle of
// a line has to build the string itself. An empty item gives the blank line that separates the
// RTSP headers from the body.
std::string lines(std::initializer_list<const char*> items) {
    std::string text;
    for (const char* item : items) {
        text += item;
        text += "\r\n";
    }
    return text;
}

// Parses a heap copy of exactly the text's size, so that ASan sees any read past its end.
std::unique_ptr<SDPParser> parse(const std::string& text, Recorded& events) {
    auto exact = std::make_unique<char[]>(text.size() + 1);
    text.copy(exact.get(), text.size());
    // The constructor does the whole parse, so events is already filled when this function
    // returns, and callers that need only the events may drop the parser. The controls argument is
    // left at its default.
    auto parser = std::make_unique<SDPParser>(std::string_view(exact.get(), text.size()), events.function());
    // The reader keeps no pointer into the text.
    std::fill(exact.get(), exact.get() + text.size(), 'Z');
    return parser;
}

// A captured reply; one that does not open fails the test that asked for it.
std::string readData(const std::string& name) {
    return testsupport::readFixtureText(std::string(RTSPCLIENT_TEST_DATA) + "/" + name);
}

// The entry of a payload type that the SDP declares on one medium only.
t_SDPPayloadEntry only(const SDPPayloadMap& map, std::int32_t type) {
    // An EXPECT is used because the function returns a value, which a fatal ASSERT does not allow.
    // With no entry, a default one is returned, so the caller's comparison runs without touching
    // end().
    EXPECT_EQ(map.count(type), 1u) << "payload type " << type;
    const auto found = map.find(type);
    return found == map.end() ? t_SDPPayloadEntry{} : found->second;
}

// The map as (kind, payload type) -> encoding name.
std::map<std::pair<std::int32_t, std::int32_t>, std::string> byMedium(const SDPPayloadMap& map) {
    // The payload map can hold the same number once for each medium, for example 96 on video and
    // 96 on audio. Adding the kind to the key keeps both, where a map keyed by the number alone
    // would lose one.
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> out;
    for (const auto& [type, entry] : map) {
        // The insertion fails when the same number appears twice on one medium, which turns a
        // duplicate into a test failure instead of hiding it. The first name is kept.
        EXPECT_TRUE(out.emplace(std::pair(entry.kind, type), entry.name).second)
            << "payload type " << type << " twice on medium " << entry.kind;
    }
    return out;
}

// Parameter sets in their SDP text form. The captured H.264 reply is expected to carry the same
// two, so a change here also affects CapturedCodecConfigurations.
const std::string kSps = "Z0LADdoFB+wFqDAwNSgAAAMACAAAAwGUeKFV";
const std::string kPps = "aM48gA==";

// Scheme, host and port are dropped and the path is kept with its closing slash.
TEST(SDPParser, ContentBaseGivesTheAggregateURL) {
    Recorded events;
    auto sdp = parse(lines({"RTSP/1.0 200 OK", "Content-Base: rtsp://10.0.0.5:554/live.sdp/", "", "v=0"}), events);
    EXPECT_EQ(sdp->aggregateURL(), "/live.sdp/");
}

// The base is taken from Content-Base, then Content-Location, then an absolute control at session
// level. The first case offers all of them at once and puts Content-Location ahead of
// Content-Base, so the choice cannot come from the order of the lines. An empty result means that
// no base was found in the reply.
TEST(SDPParser, BaseURLOrder) {
    struct Case {
        const char* name;
        std::string text;
        const char* aggregate;
    } cases[] = {
        {"Content-Base first",
         lines({"RTSP/1.0 200 OK", "Content-Location: rtsp://h/loc/", "Content-Base: rtsp://h/base/", "", "v=0",
                "a=control:rtsp://h/session/", "m=video 0 RTP/AVP 96", "a=control:rtsp://h/track/trackID=1"}),
         "/base/"},
        {"then Content-Location",
         lines({"RTSP/1.0 200 OK", "Content-Location: rtsp://h/loc/", "", "v=0", "a=control:rtsp://h/session/"}),
         "/loc/"},
        {"then an absolute session-level control",
         lines({"RTSP/1.0 200 OK", "", "v=0", "a=control:rtsp://h:8554/session", "m=video 0 RTP/AVP 96",
                "a=control:rtsp://h/track/trackID=1"}),
         "/session"},
        {"a track control is not the base",
         lines({"RTSP/1.0 200 OK", "", "v=0", "m=video 0 RTP/AVP 96", "a=control:rtsp://h/track/trackID=1"}), ""},
        {"session control * keeps the request URL",
         lines({"RTSP/1.0 200 OK", "", "v=0", "a=control:*", "m=video 0 RTP/AVP 96"}), ""},
        {"a base without a path is the root", lines({"RTSP/1.0 200 OK", "Content-Base: rtsp://10.0.0.5:554", ""}), "/"},
        {"a base with a space is not used", lines({"RTSP/1.0 200 OK", "Content-Base: rtsp://h/a b/", ""}), ""},
        {"a header in the body is not the base", lines({"RTSP/1.0 200 OK", "", "v=0", "Content-Base: rtsp://h/body/"}),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded events;
        EXPECT_EQ(parse(c.text, events)->aggregateURL(), c.aggregate);
    }
}

// Follows one H.264 track through everything derived from it: port, clock rate, codec label,
// parameter sets, control and payload map entry.
TEST(SDPParser, H264Track) {
    Recorded events;
    auto sdp = parse(lines({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000",
                            ("a=fmtp:96 packetization-mode=1;sprop-parameter-sets=" + kSps + "," + kPps).c_str(),
                            "a=control:trackID=1"}),
                     events);
    EXPECT_EQ(sdp->videoPort(), "0");
    EXPECT_EQ(sdp->videoClockRate(), 90000);
    // The codec labels are plain numbers in these tests. For video, 8 is expected with H264, 16
    // with H265, 4 with MP4V-ES, and 1 where no codec was recognised or the format is JPEG.
    EXPECT_EQ(sdp->videoCodec(), 8);
    EXPECT_EQ(events.count[eRTSPEventH264Config], 1);
    EXPECT_EQ(events.sps, decode64(kSps));
    EXPECT_EQ(events.pps, decode64(kPps));
    EXPECT_EQ(sdp->videoControl(), "trackID=1");
    ASSERT_EQ(sdp->payloadMap().count(96), 1u);
    EXPECT_EQ(only(sdp->payloadMap(), 96).kind, kSDPKindVideo);
    EXPECT_EQ(only(sdp->payloadMap(), 96).name, "H264");
}

TEST(SDPParser, ParameterSetsEndAtTheNextParameter) {
    // Covers four ways for the second set to end: a semicolon, a space, a line end and the end of
    // the text. The last is why the text is joined by hand, as lines() would add a line end after
    // it.
    for (const char* end : {";profile-level-id=42c00d", " x", "\r\na=control:trackID=1", ""}) {
        SCOPED_TRACE(end);
        Recorded events;
        parse("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 sprop-parameter-sets=" + kSps + "," + kPps +
                  end,
              events);
        EXPECT_EQ(events.sps, decode64(kSps));
        EXPECT_EQ(events.pps, decode64(kPps));
    }
}

// Unlike the aggregate URL, which is reduced to its path, an absolute track control is returned
// whole.
TEST(SDPParser, AbsoluteTrackControlIsKept) {
    Recorded events;
    auto sdp = parse(lines({"m=video 0 RTP/AVP 96", "a=control:rtsp://10.0.0.5/live.sdp/trackID=2"}), events);
    EXPECT_EQ(sdp->videoControl(), "rtsp://10.0.0.5/live.sdp/trackID=2");
}

// Payload type 0 has a fixed meaning in RTP, so the encoding name and the 8000 Hz rate are
// expected although no rtpmap line gives them.
TEST(SDPParser, StaticAudioWithoutRtpmap) {
    Recorded events;
    auto sdp = parse(lines({"m=audio 0 RTP/AVP 0", "a=control:trackID=2"}), events);
    EXPECT_EQ(sdp->audioCodec(), 256);
    EXPECT_EQ(sdp->audioClockRate(), 8000);
    ASSERT_EQ(sdp->payloadMap().size(), 1u);
    EXPECT_EQ(only(sdp->payloadMap(), 0).kind, kSDPKindAudio);
    EXPECT_EQ(only(sdp->payloadMap(), 0).name, "PCMU");
}

// Type 97 has no fixed meaning, so without an rtpmap it cannot be mapped. The parser then adds 0,
// 8 and 26 instead, and the two audio types appear even though the text has no audio section.
TEST(SDPParser, MissingRtpmapAddsTheStaticTypes) {
    Recorded events;
    auto sdp = parse(lines({"m=video 0 RTP/AVP 97", "a=control:trackID=1"}), events);
    const SDPPayloadMap& map = sdp->payloadMap();
    EXPECT_EQ(map.count(97), 0u);
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(only(map, 26).name, "JPEG");
    EXPECT_EQ(only(map, 26).kind, kSDPKindVideo);
    EXPECT_EQ(only(map, 0).name, "PCMU");
    EXPECT_EQ(only(map, 8).name, "PCMA");
}

// The number 9 is also the first digit of 96, so a prefix match would give it the wrong encoding.
// The second text lists both numbers with 96 first, to show that each finds its own line.
TEST(SDPParser, RtpmapMatchesTheWholePayloadType) {
    Recorded events;
    auto sdp = parse(lines({"m=video 0 RTP/AVP 9", "a=rtpmap:96 H264/90000"}), events);
    EXPECT_EQ(sdp->payloadMap().count(9), 0u) << "9 must not take the line of 96";
    Recorded both;
    auto two = parse(lines({"m=video 0 RTP/AVP 96 9", "a=rtpmap:96 H264/90000", "a=rtpmap:9 G722/8000"}), both);
    EXPECT_EQ(only(two->payloadMap(), 96).name, "H264");
    EXPECT_EQ(only(two->payloadMap(), 9).name, "G722");
}

TEST(SDPParser, CodecAndPayloadMapComeFromOneReadingOfTheSection) {
    // The video codec and the payload map must agree: a parser chosen from the map is handed the
    // stream the codec names.
    struct Case {
        const char* name;
        std::string sdp;
        std::int32_t videoCodec;
        std::map<std::int32_t, std::string> map;
        int h264Configs;
    };
    // Present in the first two cases only. It makes the expected event count meaningful: the sets
    // raise one event when 96 is taken as H264, and none when the conflicting declarations cause
    // 96 to be refused.
    const std::string sets = "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAHpWoKA9k,aM48gA==";
    const Case cases[] = {
        {"one payload type declared H265 then H264: neither is taken",
         lines({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H265/90000", "a=rtpmap:96 H264/90000", sets.c_str(),
                "a=control:trackID=0"}),
         1,
         {},
         0},
        {"the same declaration twice is one",
         lines({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000", "a=rtpmap:96 h264/90000", sets.c_str()}),
         8,
         {{96, "H264"}},
         1},
        {"the media line's first format decides",
         lines({"m=video 0 RTP/AVP 97 96", "a=rtpmap:96 H264/90000", "a=rtpmap:97 H265/90000"}),
         16,
         {{96, "H264"}, {97, "H265"}},
         0},
        {"another section's encoding is not the video codec",
         lines({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H265/90000", "m=audio 0 RTP/AVP 97", "a=rtpmap:97 H264/90000"}),
         16,
         {{96, "H265"}, {97, "H264"}},
         0},
        {"another section's rtpmap does not map this one's format",
         lines({"m=video 0 RTP/AVP 96", "a=control:trackID=0", "m=audio 0 RTP/AVP 97 96", "a=rtpmap:97 PCMA/8000",
                "a=rtpmap:96 H264/90000"}),
         1,
         {{0, "PCMU"}, {8, "PCMA"}, {26, "JPEG"}, {96, "H264"}, {97, "PCMA"}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded events;
        auto sdp = parse(c.sdp, events);
        EXPECT_EQ(sdp->videoCodec(), c.videoCodec);
        // Keyed by payload type alone, which is enough here because no case expects the same
        // number on two media. PayloadTypesAreScopedByMediaSection uses byMedium() for that.
        std::map<std::int32_t, std::string> names;
        for (const auto& [type, entry] : sdp->payloadMap()) {
            names[type] = entry.name;
        }
        EXPECT_EQ(names, c.map);
        EXPECT_EQ(events.count[eRTSPEventH264Config], c.h264Configs);
    }
}

// The same reply with its media sections in the opposite order (VLC changes the order between
// connections).
std::string reversedSections(const std::string& reply) {
    std::vector<std::size_t> starts;
    // The newline in the pattern restricts the match to the start of a line. Adding 1 to the
    // position leaves that newline with the preceding text, so every recorded start points at the
    // letter m.
    for (std::size_t at = reply.find("\nm="); at != std::string::npos; at = reply.find("\nm=", at + 1)) {
        starts.push_back(at + 1);
    }
    if (starts.empty()) {
        return reply;
    }
    // The headers and session-level lines stay in front. With starts at 100 and 300 in a reply of
    // 450 bytes, the output is 0 to 100, then 300 to 450, then 100 to 300.
    std::string out = reply.substr(0, starts.front());
    // The decrement in the condition lets an unsigned index run down to 0 without wrapping. The
    // last section is written first, so the reply must end with a line end or its final line would
    // run into the next section.
    for (std::size_t i = starts.size(); i-- > 0;) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : reply.size();
        out += reply.substr(starts[i], end - starts[i]);
    }
    return out;
}

// One payload number may mean different codecs in different sections, so entries, codec labels and
// events are checked for each medium, in both section orders.
TEST(SDPParser, PayloadTypesAreScopedByMediaSection) {
    using Entries = std::map<std::pair<std::int32_t, std::int32_t>, std::string>;  // (kind, type) -> name
    const std::string vlcH264 = readData("describe_vlc_h264aac.txt");
    const std::string vlcMpeg4 = readData("describe_vlc_mpeg4aac.txt");
    ASSERT_FALSE(vlcH264.empty()) << "fixture missing";
    ASSERT_FALSE(vlcMpeg4.empty()) << "fixture missing";
    // The cases below rely on which section comes first in each capture. If a fixture were
    // recorded again in the other order, the names of the cases would be false, so the test stops
    // here.
    ASSERT_LT(vlcH264.find("m=video"), vlcH264.find("m=audio")) << "captured with video first";
    ASSERT_LT(vlcMpeg4.find("m=audio"), vlcMpeg4.find("m=video")) << "captured with audio first";
    const std::string h264Sets = "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAHpWoKA9k,aM48gA==";
    struct Case {
        const char* name;
        std::string sdp;
        Entries entries;
        std::int32_t videoCodec;
        std::int32_t audioCodec;
        // Expected number of H.264 configuration events. It takes both an accepted H264
        // declaration and a line with parameter sets: the case with 96 on all three media names
        // H264 but has no sets, so it expects 0.
        int h264Configs;
    };
    // A number declared with two encodings is refused in its own section and leaves the other
    // sections untouched. The codec label then falls back to its initial value, 1 for video and
    // 256 for audio, which is also what a missing section gives.
    const Case cases[] = {
        {"VLC: 96 is H.264 on video and AAC on audio, video first",
         vlcH264,
         {{{kSDPKindVideo, 96}, "H264"}, {{kSDPKindAudio, 96}, "mpeg4-generic"}},
         8,
         1024,
         1},
        {"VLC: the same, audio first",
         reversedSections(vlcH264),
         {{{kSDPKindVideo, 96}, "H264"}, {{kSDPKindAudio, 96}, "mpeg4-generic"}},
         8,
         1024,
         1},
        {"VLC MPEG-4: audio first",
         vlcMpeg4,
         {{{kSDPKindVideo, 96}, "MP4V-ES"}, {{kSDPKindAudio, 96}, "mpeg4-generic"}},
         4,
         1024,
         0},
        {"VLC MPEG-4: video first",
         reversedSections(vlcMpeg4),
         {{{kSDPKindVideo, 96}, "MP4V-ES"}, {{kSDPKindAudio, 96}, "mpeg4-generic"}},
         4,
         1024,
         0},
        {"96 declared twice in the video section is refused there only",
         lines({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H265/90000", "a=rtpmap:96 H264/90000", h264Sets.c_str(),
                "a=control:trackID=0", "m=audio 0 RTP/AVP 96", "a=rtpmap:96 PCMA/8000", "a=control:trackID=1"}),
         {{{kSDPKindAudio, 96}, "PCMA"}},
         1,
         256,
         0},
        {"96 declared twice in the audio section leaves video's 96 alone",
         lines({"m=audio 0 RTP/AVP 96", "a=rtpmap:96 PCMA/8000", "a=rtpmap:96 PCMU/8000", "a=control:trackID=1",
                "m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000", h264Sets.c_str(), "a=control:trackID=0"}),
         {{{kSDPKindVideo, 96}, "H264"}},
         8,
         256,
         1},
        {"one number on all three media",
         lines({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000", "m=audio 0 RTP/AVP 96", "a=rtpmap:96 PCMU/8000",
                "m=application 0 RTP/AVP 96", "a=rtpmap:96 vnd.onvif.metadata/90000"}),
         {{{kSDPKindVideo, 96}, "H264"}, {{kSDPKindAudio, 96}, "PCMU"}, {{kSDPKindMetadata, 96}, "vnd.onvif.metadata"}},
         8,
         256,
         0},
        {"static types need no rtpmap",
         lines({"m=video 0 RTP/AVP 26", "a=control:trackID=0", "m=audio 0 RTP/AVP 0 8", "a=control:trackID=1"}),
         {{{kSDPKindVideo, 26}, "JPEG"}, {{kSDPKindAudio, 0}, "PCMU"}, {{kSDPKindAudio, 8}, "PCMA"}},
         1,
         256,
         0},
        {"a missing rtpmap adds the static types to their media, replacing what those declared",
         lines({"m=audio 0 RTP/AVP 0 96", "a=rtpmap:96 PCMA/8000", "m=video 0 RTP/AVP 26 97"}),
         {{{kSDPKindVideo, 26}, "JPEG"},
          {{kSDPKindAudio, 0}, "PCMU"},
          {{kSDPKindAudio, 8}, "PCMA"},
          {{kSDPKindAudio, 96}, "PCMA"}},
         1,
         256,
         0},
        {"only the first section of a kind is set up, so only it is mapped",
         lines({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000", "a=control:trackID=0", "m=video 0 RTP/AVP 96 97",
                "a=rtpmap:96 H265/90000", "a=rtpmap:97 H265/90000", "a=control:trackID=1"}),
         {{{kSDPKindVideo, 96}, "H264"}},
         8,
         256,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded events;
        auto sdp = parse(c.sdp, events);
        // Compares the whole map, so an unexpected extra entry fails as well as a missing one.
        EXPECT_EQ(byMedium(sdp->payloadMap()), c.entries);
        EXPECT_EQ(sdp->videoCodec(), c.videoCodec);
        EXPECT_EQ(sdp->audioCodec(), c.audioCodec);
        EXPECT_EQ(events.count[eRTSPEventH264Config], c.h264Configs);
        for (const auto& [key, name] : c.entries) {
            // Looks up the same entries through the library's own search by kind and number, which
            // has to tell video's 96 from audio's 96.
            const t_SDPPayloadEntry* entry = SDPPayloadMap_Find(sdp->payloadMap(), key.first, key.second);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->name, name);
        }
    }
}

// Both tracks use payload type 96, so a configuration searched for by number across the whole text
// could come from the wrong section. Running both orders shows that the position of a section does
// not matter either.
TEST(SDPParser, VLCReplyCodecConfigurationsComeFromTheirOwnSections) {
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "audio first" : "video first");
        const std::string text = readData("describe_vlc_mpeg4aac.txt");
        ASSERT_FALSE(text.empty()) << "fixture missing";
        Recorded events;
        auto sdp = parse(reversed ? reversedSections(text) : text, events);
        // The MPEG-4 configuration is passed on as the hexadecimal text of the SDP, not as decoded
        // bytes.
        EXPECT_EQ(events.mp4vConfig,
                  "000001b001000001b58913000001000000012000c48d8800cd0a041e1443000001b24c61766335392e33372e313030");
        EXPECT_EQ(events.aacBytes, (Bytes{0x14, 0x08, 0x56, 0xE5, 0x00}));
        // The controls follow their sections and not the order of appearance: video keeps
        // trackID=1 whether it comes first or second.
        EXPECT_EQ(sdp->videoControl(), "rtsp://127.0.0.1:45375/s/trackID=1");
        EXPECT_EQ(sdp->audioControl(), "rtsp://127.0.0.1:45375/s/trackID=0");
        EXPECT_EQ(SDPPayloadMap_Find(sdp->payloadMap(), kSDPKindAudio, 97), nullptr);
    }
}

TEST(SDPParser, AACConfig) {
    Recorded events;
    auto sdp = parse(lines({"m=audio 0 RTP/AVP 96", "a=rtpmap:96 mpeg4-generic/16000/1",
                            "a=fmtp:96 streamtype=5;config=1408;sizelength=13", "a=control:trackID=2"}),
                     events);
    EXPECT_EQ(sdp->audioClockRate(), 16000);
    EXPECT_EQ(sdp->audioCodec(), 1024);
    EXPECT_EQ(events.count[eRTSPEventAACConfig], 1);
    // The four digits "1408" make two bytes, which the event carries as a number, while
    // aacConfig() gives the same value as the bytes 0x14 and 0x08.
    EXPECT_EQ(events.aacNumber, 0x1408u);
    EXPECT_EQ(sdp->aacConfig(), (Bytes{0x14, 0x08}));
}

// Ten digits make five bytes, and these arrive through a pointer and a length instead of a number.
// The semicolon before mode ends the value.
TEST(SDPParser, LongAACConfigIsKeptAsBytes) {
    Recorded events;
    auto sdp = parse(lines({"m=audio 0 RTP/AVP 96", "a=rtpmap:96 mpeg4-generic/48000/2",
                            "a=fmtp:96 config=131056E598;mode=AAC-hbr"}),
                     events);
    const Bytes expected{0x13, 0x10, 0x56, 0xE5, 0x98};
    EXPECT_EQ(events.count[eRTSPEventAACConfig], 1);
    EXPECT_EQ(events.aacBytes, expected);
    EXPECT_EQ(sdp->aacConfig(), expected);
}

TEST(SDPParser, G726RateWhereverTheLineStands) {
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t rate;
        // Comes from the number in the encoding name, not from the clock rate: G726-24/16000 gives
        // a rate of 16000 and a bit rate of 24000.
        std::uint64_t bitRate;
    } cases[] = {
        {"last line", "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 G726-32/8000", 8000, 32000},
        {"lines after it", lines({"m=audio 0 RTP/AVP 97", "a=rtpmap:97 G726-24/16000", "a=control:trackID=2"}), 16000,
         24000},
        {"with a channel count", lines({"m=audio 0 RTP/AVP 97", "a=rtpmap:97 G726-40/16000/1"}), 16000, 40000},
    };
    // The first case has no line end after the rtpmap, so the rate is the last thing in the text
    // and must be read without running past it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded events;
        auto sdp = parse(c.text, events);
        EXPECT_EQ(sdp->audioCodec(), 32768);
        EXPECT_EQ(events.count[eRTSPEventG726Rates], 1);
        EXPECT_EQ(events.g726Rate, c.rate);
        EXPECT_EQ(events.g726BitRate, c.bitRate);
        // Fatal, because the next line dereferences the pointer. The description is null when the
        // audio is not G.726, as the last check of this test shows.
        ASSERT_NE(sdp->g726Description(), nullptr);
        EXPECT_EQ(sdp->g726Description()->bitRate, c.bitRate);
    }
    Recorded aal2;
    auto sdp = parse(lines({"m=audio 0 RTP/AVP 97", "a=rtpmap:97 AAL2-G726-32/8000"}), aal2);
    EXPECT_EQ(sdp->g726Description()->aal2, 1);
    Recorded none;
    EXPECT_EQ(parse(lines({"m=audio 0 RTP/AVP 0"}), none)->g726Description(), nullptr);
}

// Encoding names are read in any letter case. A section whose rtpmap names only codecs no
// unpacker reads gets no label (0) instead of the G.711 default its packets would never be; a
// section naming nothing, or G.711 among its formats, keeps that default.
TEST(SDPParser, AudioLabelFollowsTheNamedCodecInAnyCase) {
    struct Case {
        std::string sdp;
        std::int32_t audioCodec;
        // Where the codec gets no label, the rate in its rtpmap is not taken over either:
        // L16/44100 and opus/48000 both leave the initial 8000.
        std::int32_t audioClockRate;
    };
    const Case cases[] = {
        {lines({"m=audio 0 RTP/AVP 96", "a=rtpmap:96 pcmu/8000"}), 256, 8000},
        {lines({"m=audio 0 RTP/AVP 96", "a=rtpmap:96 Pcma/8000"}), 256, 8000},
        {lines({"m=audio 0 RTP/AVP 97", "a=rtpmap:97 g726-32/16000"}), 32768, 16000},
        {lines({"m=audio 0 RTP/AVP 97", "a=rtpmap:97 Mpeg4-Generic/48000/2"}), 1024, 48000},
        {lines({"m=audio 0 RTP/AVP 97", "a=rtpmap:97 mp4a-latm/24000"}), 1024, 24000},
        {lines({"m=audio 0 RTP/AVP 97", "a=rtpmap:97 amr/8000"}), 2048, 8000},
        {lines({"m=audio 0 RTP/AVP 96", "a=rtpmap:96 L16/44100/2"}), 0, 8000},
        {lines({"m=audio 0 RTP/AVP 111", "a=rtpmap:111 opus/48000/2"}), 0, 8000},
        {lines({"m=audio 0 RTP/AVP 9", "a=rtpmap:9 G722/8000"}), 0, 8000},
        {lines({"m=audio 0 RTP/AVP 97", "a=rtpmap:97 AMR-WB/16000/1"}), 0, 8000},
        {lines({"m=audio 0 RTP/AVP 96 0", "a=rtpmap:96 L16/8000"}), 256, 8000},
        {lines({"m=audio 0 RTP/AVP 96 97", "a=rtpmap:96 L16/8000", "a=rtpmap:97 PCMU/8000"}), 256, 8000},
        {lines({"m=audio 0 RTP/AVP 0"}), 256, 8000},
        {lines({"m=audio 0 RTP/AVP 96"}), 256, 8000},
        {lines({"m=audio 0 RTP/AVP 96", "a=control:trackID=1", "m=video 0 RTP/AVP 97", "a=rtpmap:97 H264/90000"}), 256,
         8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sdp);
        Recorded events;
        auto sdp = parse(c.sdp, events);
        EXPECT_EQ(sdp->audioCodec(), c.audioCodec);
        EXPECT_EQ(sdp->audioClockRate(), c.audioClockRate);
    }
    Recorded aal2;
    EXPECT_EQ(parse(lines({"m=audio 0 RTP/AVP 97", "a=rtpmap:97 aal2-g726-32/8000"}), aal2)->g726Description()->aal2,
              1);
}

// A format that is not a number stops the reading of the list and leaves the map empty. This
// differs from a valid number without an rtpmap, which brings in the static types.
TEST(SDPParser, BadPayloadTypeEndsTheMap) {
    Recorded events;
    auto sdp = parse(lines({"m=video 0 RTP/AVP x96", "a=rtpmap:96 H264/90000"}), events);
    EXPECT_TRUE(sdp->payloadMap().empty());
}

// The address ends at the slash, and what follows it is not part of the result.
TEST(SDPParser, GroupAddressWithoutTTL) {
    Recorded events;
    EXPECT_EQ(parse(lines({"v=0", "c=IN IP4 239.1.1.1/16"}), events)->groupAddress(), "239.1.1.1");
}

TEST(SDPParser, NoMediaLeavesTheInitialValues) {
    Recorded events;
    auto sdp = parse(lines({"v=0", "o=- 1 1 IN IP4 10.0.0.5", "s=none"}), events);
    // Has to come before any lookup by event code, since a lookup would itself add an entry.
    EXPECT_TRUE(events.count.empty());
    // The initial rates differ: video starts at 0, audio at 8000 and metadata at 90000. Audio also
    // starts with the label 256, so a caller cannot tell from the label alone that an audio
    // section was present.
    EXPECT_EQ(sdp->videoClockRate(), 0);
    EXPECT_EQ(sdp->audioClockRate(), 8000);
    EXPECT_EQ(sdp->metadataClockRate(), 90000);
    EXPECT_EQ(sdp->audioCodec(), 256);
    EXPECT_EQ(sdp->videoCodec(), 1);
    EXPECT_EQ(sdp->metadataCodec(), 0);
    EXPECT_TRUE(sdp->videoControl().empty());
    EXPECT_TRUE(sdp->audioControl().empty());
    EXPECT_TRUE(sdp->metadataControl().empty());
    EXPECT_TRUE(sdp->aggregateURL().empty());
    EXPECT_TRUE(sdp->payloadMap().empty());
    EXPECT_FALSE(sdp->isLive());
    EXPECT_EQ(sdp->g726Description(), nullptr);
}

// A DESCRIBE reply's tracks are set up by their controls: one without is a failure. A multicast
// description fetched over HTTP is joined by its ports and usually names no control: that is no
// failure, and the tracks are read all the same.
TEST(SDPParser, MissingControlsAreAFailureOnlyWhereTheyAreNeeded) {
    const std::string text =
        lines({"v=0", "c=IN IP4 239.255.43.1/1", "m=video 51000 RTP/AVP 96", "a=rtpmap:96 H264/90000",
               "m=audio 51002 RTP/AVP 0", "m=application 51004 RTP/AVP 107", "a=rtpmap:107 vnd.onvif.metadata/90000"});
    struct Case {
        const char* name;
        SDPControls controls;
        std::size_t failures;  // lines at error level
    };
    const Case cases[] = {
        {"described over RTSP", SDPControls::required, 3},
        {"described over HTTP", SDPControls::unused, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must exist before the parser, because the messages about missing controls are logged
        // during construction.
        testsupport::LogCapture capture;
        Recorded events;
        // Constructed directly, since parse() has no parameter for the controls. The text is a
        // local of the test and outlives the parser.
        const SDPParser sdp(text, events.function(), c.controls);
        EXPECT_EQ(capture.linesUpTo(QNTR::Log::kError).size(), c.failures) << capture.text();
        std::size_t said = 0;
        for (const std::string& line : capture.lines())
            said += line.find("control symbol") != std::string::npos ? 1 : 0;
        // Counted over the lines of all levels. With controls unused the three messages must still
        // be there, only no longer at error level.
        EXPECT_EQ(said, 3u) << "each missing control is still said: " << capture.text();
        EXPECT_EQ(sdp.groupAddress(), "239.255.43.1");
        EXPECT_EQ(sdp.videoPort(), "51000");
        EXPECT_EQ(sdp.audioPort(), "51002");
        EXPECT_EQ(sdp.videoCodec(), 8);
        EXPECT_TRUE(sdp.videoControl().empty());
    }
}

// A range of "now-" marks the session as live. The metadata track's own rate of 1000 replaces the
// initial 90000.
TEST(SDPParser, LiveRangeAndMetadataTrack) {
    Recorded events;
    auto sdp = parse(lines({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000", "a=control:trackID=1", "a=range:now-",
                            "m=application 0 RTP/AVP 107", "a=rtpmap:107 metadata/1000", "a=control:trackID=3"}),
                     events);
    EXPECT_TRUE(sdp->isLive());
    EXPECT_EQ(sdp->metadataControl(), "trackID=3");
    EXPECT_EQ(sdp->metadataCodec(), 131072);
    EXPECT_EQ(sdp->metadataClockRate(), 1000);
    EXPECT_EQ(sdp->metadataPort(), "0");
    EXPECT_EQ(only(sdp->payloadMap(), 107).kind, kSDPKindMetadata);
    EXPECT_EQ(only(sdp->payloadMap(), 107).name, "metadata");
}

TEST(SDPParser, H265SetsAreBoundedByTheirArea) {
    // Each set of 1500 Base64 characters decodes to 1125 bytes: only the first fits 2048 bytes.
    const std::string big(1500, 'A');
    Recorded events;
    parse(lines({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H265/90000",
                 ("a=fmtp:96 sprop-vps=" + big + ";sprop-sps=" + big + ";sprop-pps=" + big).c_str()}),
          events);
    EXPECT_EQ(events.count[eRTSPEventHEVCConfig], 1);
    // The four extra bytes are the start code in front of the set. One set takes 1129 bytes and a
    // second would bring the total to 2258, which is over 2048.
    EXPECT_EQ(events.hevc.size(), 4u + 1125u);
    Recorded huge;
    parse(lines({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H265/90000",
                 ("a=fmtp:96 sprop-vps=" + std::string(9000, 'Q')).c_str()}),
          huge);
    // The 9000 characters would decode to 6750 bytes, so not even one set fits. The event is still
    // raised once, with no data.
    EXPECT_EQ(huge.count[eRTSPEventHEVCConfig], 1);
    EXPECT_TRUE(huge.hevc.empty());
}

TEST(SDPParser, H264SetTextsAreBounded) {
    Recorded events;
    parse(lines({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000",
                 ("a=fmtp:96 sprop-parameter-sets=" + std::string(513, 'Z') + "," + kPps).c_str()}),
          events);
    // One character over the limit of 512 drops the whole configuration: no event is raised,
    // although the second set is short enough.
    EXPECT_EQ(events.count[eRTSPEventH264Config], 0);
    Recorded fits;
    parse(lines({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000",
                 ("a=fmtp:96 sprop-parameter-sets=" + std::string(512, 'Z') + "," + kPps).c_str()}),
          fits);
    // Exactly 512 characters are accepted, and at six bits each they give 384 bytes.
    EXPECT_EQ(fits.sps.size(), 384u);
}

// DESCRIBE replies captured from GStreamer's RTSP server (testpeers/rtsp_server.py).
TEST(SDPParser, CapturedReplies) {
    struct Case {
        const char* file;
        std::int32_t videoCodec;
        // A rate of 0 is the initial value. It is expected for the replies without video and also
        // for JPEG, whose label stays at 1 too.
        std::int32_t videoRate;
        std::int32_t audioCodec;
        std::int32_t audioRate;
        const char* videoControl;
        const char* audioControl;
        std::map<std::int32_t, std::string> map;
    } cases[] = {
        {"describe_h264.txt", 8, 90000, 256, 8000, "stream=0", "", {{96, "H264"}}},
        {"describe_h265.txt", 16, 90000, 256, 8000, "stream=0", "", {{96, "H265"}}},
        {"describe_jpeg.txt", 1, 0, 256, 8000, "stream=0", "", {{26, "JPEG"}}},
        {"describe_mpeg4.txt", 4, 90000, 256, 8000, "stream=0", "", {{96, "MP4V-ES"}}},
        {"describe_aac.txt", 1, 0, 1024, 16000, "", "stream=0", {{97, "MPEG4-GENERIC"}}},
        {"describe_pcmu.txt", 1, 0, 256, 8000, "", "stream=0", {{0, "PCMU"}}},
        {"describe_g726.txt", 1, 0, 32768, 8000, "", "stream=0", {{99, "G726-32"}}},
        {"describe_amr.txt", 1, 0, 2048, 8000, "", "stream=0", {{98, "AMR"}}},
        {"describe_h264aac.txt", 8, 90000, 1024, 16000, "stream=0", "stream=1", {{96, "H264"}, {97, "MPEG4-GENERIC"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = readData(c.file);
        ASSERT_FALSE(text.empty()) << "fixture missing";
        Recorded events;
        auto sdp = parse(text, events);
        EXPECT_EQ(sdp->videoCodec(), c.videoCodec);
        EXPECT_EQ(sdp->videoClockRate(), c.videoRate);
        EXPECT_EQ(sdp->audioCodec(), c.audioCodec);
        EXPECT_EQ(sdp->audioClockRate(), c.audioRate);
        EXPECT_EQ(sdp->videoControl(), c.videoControl);
        EXPECT_EQ(sdp->audioControl(), c.audioControl);
        // Takes the mount name out of the file name by removing the 9 characters of "describe_"
        // and the 4 of ".txt". For "describe_h264.txt", 17 characters long, that is 4 characters
        // from position 9: "h264".
        const std::string mount = std::string(c.file).substr(9, std::string(c.file).size() - 13);
        EXPECT_EQ(sdp->aggregateURL(), "/" + mount + "/") << "from Content-Base";
        // The number alone is enough as a key, because the reply with two tracks uses 96 for video
        // and 97 for audio.
        std::map<std::int32_t, std::string> names;
        for (const auto& [type, entry] : sdp->payloadMap()) {
            names[type] = entry.name;
        }
        EXPECT_EQ(names, c.map);
        EXPECT_FALSE(sdp->isLive()) << "GStreamer writes a=range:npt=now-";
    }
}

// Checks the event data from the captured replies, while CapturedReplies checks the accessors.
// Each block has its own Recorded, so nothing is carried over from one reply to the next.
TEST(SDPParser, CapturedCodecConfigurations) {
    {
        Recorded events;
        parse(readData("describe_h264.txt"), events);
        EXPECT_EQ(events.sps, decode64(kSps));
        EXPECT_EQ(events.pps, decode64(kPps));
        ASSERT_FALSE(events.sps.empty());
        // The low five bits of the first byte of an H.264 NAL unit are its type, 7 for an SPS and
        // 8 for a PPS. This proves the two sets were not swapped, independently of the expected
        // strings.
        EXPECT_EQ(events.sps[0] & 0x1F, 7) << "an SPS NAL unit";
        EXPECT_EQ(events.pps[0] & 0x1F, 8) << "a PPS NAL unit";
    }
    {
        Recorded events;
        parse(readData("describe_h265.txt"), events);
        Bytes expected;
        for (const char* set : {"QAEMAf//AWAAAAMAkAAAAwAAAwA8ugJA",
                                "QgEBAWAAAAMAkAAAAwAAAwA8oAoIDxZbpKTC//AAEAAWoMDAwIAAAAMAgAAADIQ=", "RAHAcYMS"}) {
            // The event delivers the sets as one block, each behind the start code 0, 0, 0, 1, so
            // the expected bytes are put together in the same way and in the same order.
            expected.insert(expected.end(), {0, 0, 0, 1});
            const Bytes bytes = decode64(set);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ(events.hevc, expected) << "the padded last group of the SPS is kept";
    }
    {
        Recorded events;
        parse(readData("describe_mpeg4.txt"), events);
        EXPECT_EQ(events.mp4vConfig,
                  "000001b001000001b58913000001000000012000c48d8800cd0a041e1443000001b24c61766335392e33372e313030");
    }
    {
        Recorded events;
        parse(readData("describe_aac.txt"), events);
        EXPECT_EQ(events.aacNumber, 0x1408u);
    }
    {
        Recorded events;
        auto sdp = parse(readData("describe_g726.txt"), events);
        // Rate and bit rate arrive in the two arguments of a single event. The bit rate follows
        // from the encoding name G726-32 that this reply declares.
        EXPECT_EQ(events.g726Rate, 8000u);
        EXPECT_EQ(events.g726BitRate, 32000u);
    }
    {
        Recorded events;
        parse(readData("describe_amr.txt"), events);
        EXPECT_EQ(events.amrRate, 8000u);
    }
}

}  // namespace
