/*
 * Feeds built RTP packets to the container parser and checks which component gets each one and
 * with what header, configuration, text and time. A payload map has to be set first, since a
 * payload type outside it is refused; a component is made when the first packet of its kind
 * arrives and gets the settings the parser has kept until then. Most tests use recording
 * components, which store what they are handed, and some use the real ones. Each concern has its
 * group: routing, extension parsing, joining of fragments, time stamps, malformed packets and
 * whole H.264 frames.
 */
#include "PacketParserJask.h"
#include "PacketParserMetaData.h"

#include "DataPacket.h"
#include "JaskTestSupport.h"
#include "MediaUnpack.h"
#include "PacketParserH264.h"
#include "PacketParserHEVC.h"
#include "PacketParserJaskComponent.h"
#include "SPSBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <ctime>
#include <string>

namespace {

using namespace jasktest;
using QNTR::eJaskMedia_Audio;
using QNTR::eJaskMedia_Metadata;
using QNTR::eJaskMedia_Video;

// The frame count getters return int, so the comparisons cast this unsigned code, which does not
// fit into int as a positive number.
constexpr std::uint32_t kError = 0x80000001u;

// Each event is kept as its code and two integer arguments. An argument may be an address, so the
// text of event 8 is copied while the callback runs, and the numbers in the list serve for
// comparison.
struct Events {
    std::vector<std::tuple<std::uint32_t, std::uintptr_t, std::uintptr_t>> all;
    std::vector<std::string> texts;  // event 8
    std::size_t count(std::uint32_t code) const {
        std::size_t n = 0;
        for (const auto& e : all) {
            n += std::get<0>(e) == code ? 1 : 0;
        }
        return n;
    }
};

class JaskTest : public ::testing::Test {
protected:
    void SetUp() override { attach(jask); }

    // Connects a parser to the event list and gives it the test payload map. Table tests also call
    // it for parsers of their own, whose events then land in the same list.
    void attach(QNTR::PacketParser& parser) {
        parser.setEventCallback([this](QNTR::e_streamer_status code, std::uintptr_t a, std::uintptr_t b) {
            events.all.emplace_back(code, a, b);
            if (code == QNTR::eOnAppData) {
                events.texts.emplace_back(reinterpret_cast<const char*>(a));
            }
        });
        // The map is a local that ends with this function, while packets are fed later, so the
        // parser has to take over its contents during setSDP. The length argument is 0 because the
        // option passes an object, not bytes.
        const QNTR::JaskPayloadMap map = testMap();
        parser.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
    }

    // Dereferences without a check: use it after a video packet has been accepted, since there is
    // no component before that. The same goes for audio().
    RecordingComponent& video() { return *jask.recording(eJaskMedia_Video); }
    RecordingComponent& audio() { return *jask.recording(eJaskMedia_Audio); }

    LogCapture log;
    TestJask jask;
    Events events;
};

// ---- Payload map and components --------------------------------------------------------------

TEST_F(JaskTest, EachKindGetsItsComponentOnceWithItsKindValue) {
    // No packet has arrived, so there is no component to ask. The getters must report the error
    // without touching the null pointer they are given.
    EXPECT_EQ(jask.getVideoFrameCount(nullptr), static_cast<int>(kError));
    EXPECT_EQ(jask.getAudioFrameCount(nullptr), static_cast<int>(kError));
    // The value is given before any component exists. It has to be kept and handed to each
    // component when that is made, which the check of initializeValue relies on.
    jask.initialize(77);
    EXPECT_EQ(feed(jask, Rtp{.payloadType = 96, .payload = {0x65, 1}}), 0);
    EXPECT_EQ(feed(jask, Rtp{.payloadType = 0, .payload = {0xFF}}), 0);
    EXPECT_EQ(feed(jask, Rtp{.payloadType = 107, .payload = {'<'}}), 0);
    EXPECT_EQ(feed(jask, Rtp{.payloadType = 96, .sequence = 2, .payload = {0x41}}), 0);

    ASSERT_NE(jask.recording(eJaskMedia_Video), nullptr);
    ASSERT_NE(jask.recording(eJaskMedia_Audio), nullptr);
    ASSERT_NE(jask.recording(eJaskMedia_Metadata), nullptr);
    // Two video packets in one recording mean that the second went to the component made for the
    // first. A component made per packet would show one.
    EXPECT_EQ(video().seen.size(), 2u);
    EXPECT_EQ(video().seen[0].kindValue, QNTR::kJaskComponentVideo);
    EXPECT_EQ(audio().seen.at(0).kindValue, QNTR::kJaskComponentAudio);
    EXPECT_EQ(jask.recording(eJaskMedia_Metadata)->seen.at(0).kindValue, QNTR::kJaskComponentMetadata);
    EXPECT_EQ(video().initializeValue, 77u);
    EXPECT_EQ(video().name, "H264");
    std::int32_t count = 0;
    EXPECT_EQ(jask.getVideoFrameCount(&count), 0);
    // The two getters give different numbers, 7 and 9, so a getter that asked the wrong component
    // would be noticed.
    EXPECT_EQ(count, 7);
    EXPECT_EQ(jask.getAudioFrameCount(&count), 0);
    EXPECT_EQ(count, 9);
}

// Description and buffer provider are set while no component exists, so the parser must store them
// and pass them on at creation. The video component gets the description and the provider; the
// audio component gets three options and no provider.
TEST_F(JaskTest, ComponentsGetTheSessionsSetUp) {
    const std::string sdp = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
    jask.setSDP(QNTR::kJaskOptionSDP, sdp.c_str(), static_cast<std::uint32_t>(sdp.size()));
    jask.setBufferProvider(
        [](std::uint8_t**, std::uint32_t*, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; });
    feed(jask, Rtp{.payloadType = 96, .payload = {0x41}});
    feed(jask, Rtp{.payloadType = 0, .payload = {0xFF}});
    ASSERT_EQ(video().options.size(), 1u);
    EXPECT_EQ(video().options[0], std::make_pair(QNTR::kJaskOptionSDP, sdp));
    EXPECT_TRUE(video().hasBufferProvider());
    // Audio: codec name, SDP, then the audio parameter block, in that order.
    ASSERT_EQ(audio().options.size(), 3u);
    EXPECT_EQ(audio().options[0], std::make_pair(QNTR::kJaskOptionAudioCodecName, std::string("PCMU")));
    EXPECT_EQ(audio().options[1].first, QNTR::kJaskOptionSDP);
    EXPECT_EQ(audio().options[2].first, QNTR::kJaskOptionAudioParameters);
    EXPECT_FALSE(audio().hasBufferProvider());
    // A later description (a new session on this parser) reaches the video component, which
    // must put the stream's configuration in front of its first picture again.
    const std::string next = sdp + "a=fmtp:96 sprop-parameter-sets=Z0IAHpWoKA9k,aM48gA==\r\n";
    jask.setSDP(QNTR::kJaskOptionSDP, next.c_str(), static_cast<std::uint32_t>(next.size()));
    ASSERT_EQ(video().options.size(), 2u);
    EXPECT_EQ(video().options[1], std::make_pair(QNTR::kJaskOptionSDP, next));
    // The audio component still has its first three options: a later description is passed on to
    // the video component and not to this one.
    EXPECT_EQ(audio().options.size(), 3u);
}

TEST(JaskComponents, RealComponentsFollowTheRtpmapName) {
    struct Case {
        std::string name;
        bool made;
    };
    // The codec name has to match as a whole but without regard to case: h264 is accepted, H2640
    // is not. An unknown name refuses the packet with -1 and leaves the parser without a video
    // component.
    const Case cases[] = {{"H264", true}, {"h264", true}, {"H265", true}, {"MP4V-ES", true}, {"video-quentar", true},
                          {"JPEG", true}, {"jpeg", true}, {"VP8", false}, {"H2640", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // The second argument selects the real components instead of the recording ones.
        TestJask jask(nullptr, true);
        const QNTR::JaskPayloadMap map{{96, {eJaskMedia_Video, c.name}}};
        jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
        // Two packets, because a refusal must not be remembered as a component: the second one has
        // to fail and be logged just like the first.
        for (std::uint16_t seq = 1; seq <= 2; ++seq) {
            EXPECT_EQ(feed(jask, Rtp{.payloadType = 96, .sequence = seq, .payload = {0x41, 0x9A}}), c.made ? 0 : -1);
        }
        EXPECT_EQ(jask.videoComponent() != nullptr, c.made);
        if (c.name == "VP8" || c.name == "H2640") {
            // Refused every time, with the payload type and name.
            EXPECT_EQ(countLog("unknown video payload type = 96 " + c.name), 2u);
        }
    }
    TestJask jask(nullptr, true);
    const QNTR::JaskPayloadMap map = testMap();
    jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
    // Payload type 98 is the H.265 entry of the test map. In the first byte, 0x26 >> 1 = 19 is the
    // unit type, a key picture.
    feed(jask, Rtp{.payloadType = 98, .payload = {0x26, 0x01, 0xAF}});
    EXPECT_NE(dynamic_cast<QNTR::PacketParserHEVC*>(jask.videoComponent()), nullptr);
    feed(jask, Rtp{.payloadType = 0, .payload = {0xFF}});
    auto* audio = dynamic_cast<QNTR::PacketParserJaskComponent*>(jask.audioComponent());
    ASSERT_NE(audio, nullptr);
    // Shows that the rtpmap name travels from the map to the audio component, which picks its
    // unpack type by it.
    EXPECT_EQ(audio->unpackContext()->unpackType, eMediaUnpack_G711MuLaw);
    feed(jask, Rtp{.payloadType = 107, .payload = {'<'}});
    EXPECT_NE(dynamic_cast<QNTR::PacketParserMetaData*>(jask.metadataComponent()), nullptr);
}

TEST_F(JaskTest, PayloadTypesOutsideTheMapAreRefused) {
    EXPECT_EQ(feed(jask, Rtp{.payloadType = 100, .payload = {1}}), -1);
    EXPECT_EQ(countLog("unknown payload type = 100"), 1u);
    // The payload type is found, but its kind 5 is none of the three media kinds. That is a
    // different refusal from a missing entry and has its own log line.
    const QNTR::JaskPayloadMap odd{{96, {5, "H264"}}};
    jask.setSDP(QNTR::kJaskOptionPayloadMap, &odd, 0);
    EXPECT_EQ(feed(jask, Rtp{.payloadType = 96, .payload = {1}}), -1);
    EXPECT_EQ(countLog("unknown media type = 5"), 1u);
    // A new map replaces the old one.
    const QNTR::JaskPayloadMap next{{100, {eJaskMedia_Video, "H264"}}};
    jask.setSDP(QNTR::kJaskOptionPayloadMap, &next, 0);
    EXPECT_EQ(feed(jask, Rtp{.payloadType = 100, .payload = {1}}), 0);
    EXPECT_EQ(feed(jask, Rtp{.payloadType = 96, .payload = {1}}), -1);
}

// A known medium narrows the search to entries of its own kind, so 96 leads to H.264 on one and to
// AAC on the other. Without a usable medium the number itself must be unique: 96 has two
// candidates and is refused, while 0 and 107 have one and are taken. Medium number 5 is treated
// like no medium at all.
TEST(JaskMedia, OnePayloadTypeOnTwoMediaGoesToTwoComponents) {
    // VLC numbers its H.264 and its AAC stream both 96; each section scopes its own numbers.
    const QNTR::JaskPayloadMap map{{96, {eJaskMedia_Video, "H264"}},
                                   {96, {eJaskMedia_Audio, "mpeg4-generic"}},
                                   {0, {eJaskMedia_Audio, "PCMU"}},
                                   {107, {eJaskMedia_Metadata, "vnd.onvif.metadata"}}};
    constexpr std::uint32_t kVideo = QNTR::kJaskComponentVideo;
    constexpr std::uint32_t kAudio = QNTR::kJaskComponentAudio;
    constexpr std::uint32_t kMeta = QNTR::kJaskComponentMetadata;
    struct Case {
        const char* name;
        std::uint32_t medium;
        std::uint8_t payloadType;
        std::int32_t component;  // the kind whose component takes it; 0: refused
        const char* codec;       // the rtpmap name the component was made for
    };
    const Case cases[] = {
        {"96 on the video medium", kVideo, 96, eJaskMedia_Video, "H264"},
        {"96 on the audio medium", kAudio, 96, eJaskMedia_Audio, "mpeg4-generic"},
        {"96 on the metadata medium, which does not declare it", kMeta, 96, 0, ""},
        {"96 from a medium nobody knows: two candidates", 0, 96, 0, ""},
        {"0 on the video medium, which does not declare it", kVideo, 0, 0, ""},
        {"0 from a medium nobody knows: one candidate", 0, 0, eJaskMedia_Audio, "PCMU"},
        {"107 on the metadata medium", kMeta, 107, eJaskMedia_Metadata, "vnd.onvif.metadata"},
        {"an unknown medium number counts as unknown", 5, 107, eJaskMedia_Metadata, "vnd.onvif.metadata"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        TestJask jask;
        jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
        Input in;
        const int result = feed(jask, in, build(Rtp{.payloadType = c.payloadType, .payload = {0x41, 0x9A}}), c.medium);
        EXPECT_EQ(result, c.component != 0 ? 0 : -1);
        // The reason is written to the record besides the return value, so a caller can tell an
        // unknown payload type from other failures.
        EXPECT_EQ(in.record.error,
                  c.component != 0 ? QNTR::e_PacketError::None : QNTR::e_PacketError::UnknownPayloadType);
        for (const std::int32_t kind : {eJaskMedia_Audio, eJaskMedia_Video, eJaskMedia_Metadata}) {
            RecordingComponent* component = jask.recording(kind);
            if (kind != c.component) {
                // Checks the other kinds as well: a packet may create the component it goes to and
                // no other, and a refused packet creates none.
                EXPECT_EQ(component, nullptr) << "kind " << kind;
                continue;
            }
            ASSERT_NE(component, nullptr);
            EXPECT_EQ(component->name, c.codec);
            ASSERT_EQ(component->seen.size(), 1u);
            EXPECT_EQ(component->seen[0].viewPayload, (Bytes{0x41, 0x9A}));
        }
    }
}

// Unsupported types are reported once for each pair of medium and payload type. The six ambiguous
// packets with 96 give one event, and 97, sent twice on each of two media, gives two, although
// every one of these packets is refused.
TEST(JaskMedia, InterleavedMediaKeepTheirOwnComponentsAndUnusableTypesAreReportedPerMedium) {
    const QNTR::JaskPayloadMap map{{96, {eJaskMedia_Video, "H264"}}, {96, {eJaskMedia_Audio, "mpeg4-generic"}}};
    LogCapture log;
    TestJask jask(nullptr, true);
    std::vector<std::uintptr_t> unsupported;
    jask.setEventCallback([&unsupported](QNTR::e_streamer_status code, std::uintptr_t a, std::uintptr_t b) {
        // The error code comes in the first argument and the payload type in the second; other
        // events are left out of the list.
        if (code == QNTR::eOnOtherError && a == kTidewellErrorUnsupportedCodec) {
            unsupported.push_back(b);
        }
    });
    jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
    for (std::uint16_t seq = 1; seq <= 6; ++seq) {
        // Odd numbers go to video and even ones to audio, so the two streams alternate with the
        // same payload type and must not replace each other's component.
        const bool video = seq % 2 == 1;
        EXPECT_EQ(feed(jask, Rtp{.payloadType = 96, .sequence = seq, .payload = {0x41, 0x9A}}), -1)
            << "no medium: 96 is ambiguous";
        Input in;
        EXPECT_EQ(feed(jask, in, build(Rtp{.payloadType = 96, .sequence = seq, .payload = {0x41, 0x9A}}),
                       video ? QNTR::kJaskComponentVideo : QNTR::kJaskComponentAudio),
                  0);
    }
    EXPECT_NE(dynamic_cast<QNTR::PacketParserH264*>(jask.videoComponent()), nullptr);
    EXPECT_NE(dynamic_cast<QNTR::PacketParserJaskComponent*>(jask.audioComponent()), nullptr);
    // A type no medium declares is reported once per medium it comes in on.
    for (const std::uint32_t medium :
         {QNTR::kJaskComponentVideo, QNTR::kJaskComponentVideo, QNTR::kJaskComponentAudio, QNTR::kJaskComponentAudio}) {
        Input in;
        EXPECT_EQ(feed(jask, in, build(Rtp{.payloadType = 97, .payload = {1}}), medium), -1);
    }
    EXPECT_EQ(unsupported, (std::vector<std::uintptr_t>{96, 97, 97}))
        << "once for 96 without a medium, once for 97 on each medium";
}

TEST_F(JaskTest, UnknownOptionIsLogged) {
    jask.setSDP(42, nullptr, 0);
    EXPECT_EQ(countLog("setOption error type"), 1u);
}

TEST_F(JaskTest, VideoSequenceGapsAreLoggedAndWrapsAreNot) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> sequence;
        std::vector<std::string> logged;  // "Last:a Now:b" of each line, in order
    };
    // A packet fits when its number is the last one plus 1 in 16 bits, so 0 after 65535 is in
    // order and 1 after 65535 is a gap. The number seen last becomes the new reference even after
    // a gap, which is why a stray 0 between 11 and 12 is logged twice. A repeated number is
    // logged, except 0 after 0, as from a sender that leaves the field empty.
    const Case cases[] = {
        {"counting up", {10, 11, 12}, {}},
        {"the wrap through 0", {65534, 65535, 0, 1, 2}, {}},
        {"0 lost at the wrap", {65534, 65535, 1, 2}, {"Last:65535 Now:1"}},
        {"65535 lost at the wrap", {65533, 65534, 0, 1}, {"Last:65534 Now:0"}},
        {"a gap", {10, 11, 15, 16}, {"Last:11 Now:15"}},
        {"a 0 out of place is a gap both ways", {10, 11, 0, 12}, {"Last:11 Now:0", "Last:0 Now:12"}},
        {"a packet again", {7, 8, 8, 9}, {"Last:8 Now:8"}},
        {"a sender that numbers nothing", {0, 0, 0}, {}},
        {"the first packet follows nothing", {4242}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture caseLog;
        // A new parser for each case, so the last number of one case is not taken as the
        // predecessor of the next one's first packet.
        TestJask fresh;
        attach(fresh);
        for (const std::uint16_t number : c.sequence) {
            EXPECT_EQ(feed(fresh, Rtp{.payloadType = 96, .sequence = number, .payload = {0x41}}), 0);
        }
        // A gap is reported, and every packet still goes on.
        EXPECT_EQ(fresh.recording(eJaskMedia_Video)->seen.size(), c.sequence.size());
        std::vector<std::string> logged;
        for (const LogLine& line : logLines()) {
            const std::size_t at = line.text.find("Last:");
            if (line.text.find("Check RTP sequence fail") != std::string::npos && at != std::string::npos) {
                // Cuts out "Last:a Now:b", from Last: up to the space after the second number. If
                // the line ends there, find returns npos, the length becomes very large, and
                // substr stops at the end of the line.
                logged.push_back(line.text.substr(at, line.text.find(' ', line.text.find("Now:")) - at));
            }
        }
        EXPECT_EQ(logged, c.logged);
    }
    // Audio packets are not checked.
    feed(jask, Rtp{.payloadType = 0, .sequence = 99, .payload = {0xFF}});
    feed(jask, Rtp{.payloadType = 0, .sequence = 3, .payload = {0xFF}});
    // The audio numbers 99 and then 3 would be a gap on video. The captures of the table have
    // ended, so their gap lines are not part of this count.
    EXPECT_EQ(countLog("Check RTP sequence fail"), 0u);
}

// ---- The extension decides what the component gets ------------------------------------------

TEST_F(JaskTest, ExtensionDecision) {
    const Bytes payload{0x65, 0xB8, 0x01, 0x02};
    const Bytes header = videoHeader(kTidewellMediaH264, 4);
    struct Case {
        std::string name;
        Rtp rtp;
        bool deviceHeader;
    };
    // The device header counts when two things hold: the extension profile is one of the maker
    // values 0x7070, 0x3897, 0x8080, 0x5282 or 0xFFD8, and the items lead without error to one
    // with tag 1. In the failing cases, 01 84 00 00 01 00 announces 256 bytes where none follow,
    // and 02 7F announces 127 bytes with two there. Each packet still reaches the component with
    // its payload, whatever its extension holds.
    const Case cases[] = {
        {"no extension", Rtp{.payload = payload}, false},
        {"maker 0x7070 with header", Rtp{.profile = 0x7070, .extension = item(1, header), .payload = payload}, true},
        {"maker 0x3897 with header", Rtp{.profile = 0x3897, .extension = item(1, header), .payload = payload}, true},
        {"maker 0x8080 with header", Rtp{.profile = 0x8080, .extension = item(1, header), .payload = payload}, true},
        {"maker 0x5282 with header", Rtp{.profile = 0x5282, .extension = item(1, header), .payload = payload}, true},
        {"maker 0xFFD8 with header", Rtp{.profile = 0xFFD8, .extension = item(1, header), .payload = payload}, true},
        {"maker, CSRC and padding",
         Rtp{.csrcCount = 2, .profile = 0x7070, .extension = item(1, header), .payload = payload, .padding = 3}, true},
        {"maker, header item, one byte of word padding",
         Rtp{.profile = 0x7070, .extension = cat({text("abc"), item(1, header)}), .payload = payload}, true},
        {"maker, three bytes of word padding",
         Rtp{.profile = 0x7070, .extension = cat({item(1, header), text("a")}), .payload = payload}, true},
        {"maker without header item", Rtp{.profile = 0x7070, .extension = text("cam"), .payload = payload}, false},
        {"foreign 0x1234 carrying a header item",
         Rtp{.profile = 0x1234, .extension = item(1, header), .payload = payload}, false},
        {"foreign one-byte form", Rtp{.profile = 0xBEDE, .extension = {0x10, 0xAA, 0, 0}, .payload = payload}, false},
        {"maker, BER length past the end",
         Rtp{.profile = 0x7070, .extension = {0x01, 0x84, 0, 0, 1, 0}, .payload = payload}, false},
        {"maker, item longer than the extension",
         Rtp{.profile = 0x7070, .extension = {0x02, 0x7F, 'a', 'b'}, .payload = payload}, false},
        {"maker, empty extension", Rtp{.profile = 0x7070, .extension = {}, .payload = payload}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture caseLog;
        TestJask parser;
        attach(parser);
        Input in;
        ASSERT_EQ(feed(parser, in, build(c.rtp)), 0);
        RecordingComponent& component = *parser.recording(eJaskMedia_Video);
        ASSERT_EQ(component.seen.size(), 1u);
        const Seen& s = component.seen[0];
        EXPECT_EQ(s.fromContainer, 1);
        EXPECT_EQ(s.viewPayload, payload);
        EXPECT_EQ(s.extension, c.deviceHeader ? 1 : 0);
        if (c.deviceHeader) {
            // The header at record->payload, its length on the component, the payload after.
            ASSERT_GE(s.recordPayload.size(), header.size());
            EXPECT_EQ(Bytes(s.recordPayload.begin(), s.recordPayload.begin() + static_cast<long>(header.size())),
                      header);
            EXPECT_EQ(s.videoHeaderLength, header.size());
            // The offset spans the distance from the header to the media bytes, which can be more
            // than the header: word padding or an item after the header lies in between. A reader
            // has to use the offset, not the header length, to find the payload.
            EXPECT_EQ(s.containerOffset, s.recordPayload.size() - payload.size());
            EXPECT_EQ(Bytes(s.recordPayload.end() - 4, s.recordPayload.end()), payload);
            // Header and payload are parts of the same packet here, so stepping back from the
            // payload by the offset must arrive at the header's place in the packet.
            EXPECT_EQ(in.packet.data() + s.payloadOffset, in.view.payload - s.containerOffset);
        } else {
            EXPECT_EQ(s.recordPayload, payload);
            EXPECT_EQ(s.containerOffset, 0u);
            EXPECT_EQ(in.packet.data() + s.payloadOffset, in.view.payload);
        }
    }
}

TEST_F(JaskTest, HeaderItemOfAudioPayloadTypeIsRecordedOnTheAudioComponent) {
    feed(jask, Rtp{.payloadType = 96, .payload = {0x41}});
    const Bytes header = audioHeader(kTidewellMediaG711ALaw, 3);
    // Payload type 8 is audio in the test map. Its header length has to be recorded on the audio
    // component although a video component already exists.
    feed(jask, Rtp{.payloadType = 8, .profile = 0x7070, .extension = item(1, header), .payload = {1, 2, 3}});
    ASSERT_EQ(audio().seen.size(), 1u);
    EXPECT_EQ(audio().seen[0].extension, 1);
    EXPECT_EQ(audio().seen[0].audioHeaderLength, header.size());
    EXPECT_EQ(audio().seen[0].videoHeaderLength, 0u);
    feed(jask, Rtp{.payloadType = 96, .sequence = 2, .payload = {0x41}});
    // The next video packet has no header, and its component must still show 0: the audio header's
    // length has not leaked into it.
    EXPECT_EQ(video().seen.back().videoHeaderLength, 0u);
}

TEST(JaskHeaderKind, HeaderLengthFollowsTheMapsKindNotThePayloadTypeNumber) {
    // Audio on a dynamic payload type, and no video component at all.
    TestJask jask;
    // The numbers are turned round on purpose: 96 is audio and 0 is video. A parser that judged by
    // the usual meaning of the number would record the header length on the wrong component.
    const QNTR::JaskPayloadMap map{{96, {eJaskMedia_Audio, "L16"}}, {0, {eJaskMedia_Video, "H264"}}};
    jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
    const Bytes audio = audioHeader(kTidewellMediaG711MuLaw, 2);
    ASSERT_EQ(feed(jask, Rtp{.payloadType = 96, .profile = 0x7070, .extension = item(1, audio), .payload = {1, 2}}), 0);
    // Recording the audio header's length must work without a video component and must not create
    // one.
    EXPECT_EQ(jask.videoComponent(), nullptr);
    const Seen& s = jask.recording(eJaskMedia_Audio)->seen.at(0);
    EXPECT_EQ(s.extension, 1);
    EXPECT_EQ(s.audioHeaderLength, audio.size());
    EXPECT_EQ(s.videoHeaderLength, 0u);
    const Bytes video = videoHeader();
    ASSERT_EQ(feed(jask, Rtp{.payloadType = 0, .profile = 0x7070, .extension = item(1, video), .payload = {0x65}}), 0);
    EXPECT_EQ(jask.recording(eJaskMedia_Video)->seen.at(0).videoHeaderLength, video.size());
}

TEST_F(JaskTest, VideoHeaderItemCarriesItsExtensionRecordCount) {
    // Three records in the header's own extension: the component must be told their number, and
    // the header length must include the bytes they take.
    const Bytes header =
        videoHeader(kTidewellMediaH264, 1, 0, frameheader::tag20Item(std::vector<frameheader::ExtRecord>(3)));
    feed(jask, Rtp{.profile = 0x7070, .extension = item(1, header), .payload = {0x65}});
    EXPECT_EQ(video().seen.at(0).extRecordCount, 3u);
    EXPECT_EQ(video().seen.at(0).videoHeaderLength, header.size());
}

TEST_F(JaskTest, BytesBeforeTheHeaderItemAreTheConfiguration) {
    const Bytes header = videoHeader();
    const Bytes config = cat({item(3, {1, 2}), item(99, {'u', 't', 'f', '8'})});
    // Segments before the items: FF C0 with its length, then FF E2 and 12 bytes.
    Bytes app = {0xFF, 0xC0, 0x00, 0x04, 0xAA, 0xBB, 0xFF, 0xE2};
    // In FF C0 00 04 AA BB the length 4 counts its own two bytes, so two data bytes follow. FF E2
    // has no length here and is followed by a fixed 12 bytes, which makes 20 bytes to step over
    // before the first item.
    app.insert(app.end(), 12, 0x55);
    feed(jask, Rtp{.profile = 0x7070, .extension = cat({app, config, item(1, header)}), .payload = {0x65}});
    EXPECT_EQ(video().seen.at(0).extension, 1);
    // The configuration is the run of whole items, tags and lengths included, that ends where the
    // header item begins. The segments in front are not part of it.
    EXPECT_EQ(video().seen.at(0).config, config);
    ASSERT_EQ(events.count(QNTR::eOnVideoConfig), 1u);
    // The event's second argument is the length of the configuration. The event is the last one in
    // the list because nothing else in this packet raises one after it.
    EXPECT_EQ(std::get<2>(events.all.back()), config.size());

    // Fill bytes before the items; no header: to the end of the extension.
    const Bytes plain = cat({{0x00, 0x00}, item(3, {9})});
    feed(jask, Rtp{.sequence = 2, .profile = 0x7070, .extension = plain, .payload = {0x41}});
    EXPECT_EQ(video().seen.at(1).extension, 0);
    // Extensions are whole 32-bit words, so the five bytes are filled up to eight, and without a
    // header item the configuration runs to that end. Just the three bytes of the item are
    // compared, as the rest is padding.
    EXPECT_EQ(Bytes(video().seen.at(1).config.begin(), video().seen.at(1).config.begin() + 3), item(3, {9}));

    // Audio configuration goes to the audio component (event 43).
    feed(jask, Rtp{.payloadType = 0,
                   .profile = 0x7070,
                   .extension = cat({config, item(1, audioHeader(kTidewellMediaG711MuLaw, 1))}),
                   .payload = {0xFF}});
    EXPECT_EQ(audio().seen.at(0).config, config);
    EXPECT_EQ(events.count(QNTR::eOnAudioConfig), 1u);
}

TEST_F(JaskTest, APPSegmentRunMustBeWellFormed) {
    const Bytes header = videoHeader();
    // A segment run that meets a byte other than FF fails: the packet goes on without header.
    Bytes broken = {0xFF, 0xE1, 0x00, 0x02, 0x12};
    // The segment FF E1 has length 2, which covers just the length itself. The next byte should
    // open another segment with FF or be a plain item, but after a segment 12 is neither, so the
    // valid header item behind it is not reached.
    feed(jask, Rtp{.profile = 0x7070, .extension = cat({broken, item(1, header)}), .payload = {0x65}});
    EXPECT_EQ(video().seen.at(0).extension, 0);
    // A segment length past the end.
    feed(jask,
         Rtp{.sequence = 2, .profile = 0x7070, .extension = {0xFF, 0xE1, 0xFF, 0xF0, 1, 2, 3, 4}, .payload = {0x65}});
    // FF F0 announces 65520 bytes and four follow.
    EXPECT_EQ(video().seen.at(1).extension, 0);
    // FF E2 needs its 12 bytes.
    feed(jask, Rtp{.sequence = 3, .profile = 0x7070, .extension = {0xFF, 0xE2, 1, 2, 3, 4}, .payload = {0x65}});
    EXPECT_EQ(video().seen.at(2).extension, 0);
}

TEST_F(JaskTest, TextItems) {
    feed(jask, Rtp{.payloadType = 0, .profile = 0x7070, .extension = text("lobby"), .payload = {0xFF}});
    // Only audio: the audio component raises event 8.
    ASSERT_EQ(audio().appData.size(), 1u);
    EXPECT_EQ(audio().appData[0], std::make_pair(std::string("lobby"), 1u));
    EXPECT_EQ(jask.appText(), "lobby");

    feed(jask, Rtp{.payloadType = 96, .profile = 0x7070, .extension = text("door"), .payload = {0x41}});
    ASSERT_EQ(video().appData.size(), 1u);
    EXPECT_EQ(video().appData[0], std::make_pair(std::string("door"), 1u));
    // The flag beside the text tells the component whether to raise event 8. With both components
    // present the video one raises it and the audio one gets the text silently, so one change of
    // text gives one event.
    EXPECT_EQ(audio().appData.back(), std::make_pair(std::string("door"), 0u));
    EXPECT_EQ(events.texts, (std::vector<std::string>{"lobby", "door"}));

    // Unchanged: no event.
    feed(jask, Rtp{.payloadType = 96, .sequence = 2, .profile = 0x7070, .extension = text("door"), .payload = {0x41}});
    // The text is compared with the one stored, and an equal one is dropped. Without that, a
    // camera that repeats its text in each packet would raise an event per packet.
    EXPECT_EQ(events.count(QNTR::eOnAppData), 2u);
    // An extension without a text item clears it: event 8 with an empty text.
    feed(jask, Rtp{.payloadType = 96, .sequence = 3, .profile = 0x7070, .extension = item(3, {1}), .payload = {0x41}});
    // An item with another tag makes this an extension of the maker without text, which counts as
    // a change to the empty text and is the third event.
    EXPECT_EQ(events.texts.back(), "");
    EXPECT_EQ(jask.appText(), "");
    // A packet without extension leaves the (empty) text alone.
    feed(jask, Rtp{.payloadType = 96, .sequence = 4, .payload = {0x41}});
    EXPECT_EQ(events.count(QNTR::eOnAppData), 3u);
    // A foreign extension does not clear a text either.
    feed(jask, Rtp{.payloadType = 96, .sequence = 5, .profile = 0x7070, .extension = text("x"), .payload = {0x41}});
    feed(jask, Rtp{.payloadType = 96, .sequence = 6, .profile = 0x1234, .extension = {1, 2, 3, 4}, .payload = {0x41}});
    EXPECT_EQ(jask.appText(), "x");
}

TEST_F(JaskTest, LongTextIsCutTo128Bytes) {
    const std::string long200(200, 'T');
    EXPECT_EQ(feed(jask, Rtp{.profile = 0x7070, .extension = text(long200), .payload = {0x41}}), 0);
    // The 200 bytes are cut before they are stored and before they are passed on, so the parser
    // and the component hold the same text. The packet itself is accepted.
    EXPECT_EQ(jask.appText(), std::string(QNTR::kJaskMaxAppText, 'T'));
    EXPECT_EQ(video().appData.at(0).first.size(), QNTR::kJaskMaxAppText);
}

TEST_F(JaskTest, PictureSizeItemRaisesEvent48) {
    // The item's value is two 16-bit numbers, high byte first: 07 80 is 1920 for the width and 04
    // 38 is 1080 for the height.
    feed(jask, Rtp{.profile = 0x7070, .extension = item(107, {0x07, 0x80, 0x04, 0x38}), .payload = {0x41}});
    ASSERT_EQ(events.count(QNTR::eOnVideoSize), 1u);
    for (const auto& e : events.all) {
        if (std::get<0>(e) == QNTR::eOnVideoSize) {
            EXPECT_EQ(std::get<1>(e), 1920u);
            EXPECT_EQ(std::get<2>(e), 1080u);
        }
    }
    // Too short a value: no event, no reading past it.
    feed(jask, Rtp{.sequence = 2, .profile = 0x7070, .extension = item(107, {0x07, 0x80}), .payload = {0x41}});
    EXPECT_EQ(events.count(QNTR::eOnVideoSize), 1u);
}

TEST_F(JaskTest, Tag4StepsOverTenBytesWithinTheExtension) {
    const Bytes header = videoHeader();
    // Tag 4, a length that is ignored, then 10 bytes stepped over before the header item.
    Bytes skip = {0x04, 0x02};
    skip.insert(skip.end(), 10, 0xEE);
    feed(jask, Rtp{.profile = 0x7070, .extension = cat({skip, item(1, header)}), .payload = {0x65}});
    EXPECT_EQ(video().seen.at(0).extension, 1);
    // Fewer than 10 bytes left: the extension is refused.
    feed(jask, Rtp{.sequence = 2, .profile = 0x7070, .extension = {0x04, 0x0A, 1, 2, 3, 4, 5, 6}, .payload = {0x65}});
    // Eight bytes in all, so six are left after tag and length. The refusal costs the packet its
    // header and nothing else: the payload arrives as sent.
    EXPECT_EQ(video().seen.at(1).extension, 0);
    EXPECT_EQ(video().seen.at(1).recordPayload, Bytes{0x65});
}

TEST_F(JaskTest, HighTagsAreLoggedAndSkipped) {
    // The unknown item is written 81 C8 02 01 02. Tags above 127 need the long form, in which 81
    // says that one byte follows, and C8 is 200; then come the length 2 and its two bytes. The
    // header item after it has to be found all the same.
    const Bytes header = videoHeader();
    feed(jask,
         Rtp{.profile = 0x7070, .extension = cat({{0x81, 0xC8, 0x02, 1, 2}, item(1, header)}), .payload = {0x65}});
    EXPECT_EQ(video().seen.at(0).extension, 1);
    EXPECT_EQ(countLog("parseQNTRExtension error type = 200"), 1u);
}

// ---- Fragmented extensions -------------------------------------------------------------------

class JaskFragmentTest : public JaskTest {
protected:
    // The extension items cut into 100/101/102 pieces of at most `piece` bytes, one per packet.
    std::vector<Bytes> pieces(const Bytes& whole, std::size_t piece) {
        std::vector<Bytes> out;
        for (std::size_t at = 0; at < whole.size(); at += piece) {
            const std::size_t n = std::min(piece, whole.size() - at);
            // Tag 100 opens the series, 101 continues it and 102 closes it. For 45 bytes in pieces
            // of 20 the offsets 0, 20 and 40 get 100, 101 and 102. Input that fits into one piece
            // gets 100 alone, so a series needs more than one piece to be completed.
            const std::uint32_t tag = at == 0 ? 100 : (at + n == whole.size() ? 102 : 101);
            out.push_back(
                item(tag, Bytes(whole.begin() + static_cast<long>(at), whole.begin() + static_cast<long>(at + n))));
        }
        return out;
    }
};

TEST_F(JaskFragmentTest, ReassembledHeaderIsPlacedRightBeforeTheLastPacketsPayload) {
    // CSRC lists give the last packet room for the header in front of its payload.
    const Bytes header =
        videoHeader(kTidewellMediaH264, 6, 0, frameheader::tag20Item(std::vector<frameheader::ExtRecord>(2)));
    const Bytes config = item(3, {7, 7, 7});
    const Bytes whole = cat({config, text("hall"), item(1, header)});
    const std::vector<Bytes> parts = pieces(whole, 20);
    // Makes sure that a middle piece with tag 101 is among them; with two pieces that tag would go
    // untested.
    ASSERT_GE(parts.size(), 3u);
    // Sized before the loop, so the packets stay where they are while records and views point into
    // them, and can be compared with the bytes sent at the end.
    std::vector<Input> inputs(parts.size());
    std::vector<Bytes> sent;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Bytes payload{0x41, static_cast<std::uint8_t>(i)};
        sent.push_back(build(Rtp{.sequence = static_cast<std::uint16_t>(i + 1),
                                 .csrcCount = 15,
                                 .profile = 0x7070,
                                 .extension = parts[i],
                                 .payload = payload}));
        ASSERT_EQ(feed(jask, inputs[i], sent.back()), 0);
    }
    ASSERT_EQ(video().seen.size(), parts.size());
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // Packets that bring a first or middle piece are handed on at once, without a header. The
        // parser does not hold them back until the series is complete.
        EXPECT_EQ(video().seen[i].extension, 0) << i;
    }
    const Seen& last = video().seen.back();
    EXPECT_EQ(last.extension, 1);
    EXPECT_EQ(last.containerOffset, header.size());
    // Header and payload must lie one after the other in memory, because the component reads the
    // record as one run of bytes. The offset is exactly the header length, with no padding between
    // them.
    EXPECT_EQ(last.recordPayload, cat({header, Bytes{0x41, static_cast<std::uint8_t>(parts.size() - 1)}}));
    EXPECT_EQ(last.videoHeaderLength, header.size());
    EXPECT_EQ(last.extRecordCount, 2u);
    // Joined in the container's own buffer: the transport's packets are left as they came.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(inputs[i].packet, sent[i]) << i;
    }
    // The items before the header item are the configuration.
    EXPECT_EQ(last.config, cat({config, text("hall")}));
    EXPECT_EQ(jask.appText(), "hall");
}

TEST_F(JaskFragmentTest, HeaderThatArrivedInThisPacketsOwnPieceIsUsedWhereItLies) {
    const Bytes header = videoHeader();
    // Both pieces of the series are in one packet. The header item lies wholly in the closing
    // piece, so it can be read where it is in the packet and needs no joined copy.
    const Bytes ext = cat({item(100, item(3, {1})), item(102, item(1, header))});
    Input in;
    feed(jask, in, build(Rtp{.profile = 0x7070, .extension = ext, .payload = {0x65, 0x01}}));
    const Seen& s = video().seen.at(0);
    EXPECT_EQ(s.extension, 1);
    // record->payload points into the packet's own 102 item: after the 5-byte 100 item, the
    // tag and length of 102, then the tag and length of the header item.
    EXPECT_EQ(s.payloadOffset, 16u + 5 + 2 + 2);
    EXPECT_EQ(Bytes(s.recordPayload.begin(), s.recordPayload.begin() + static_cast<long>(header.size())), header);
    EXPECT_EQ(s.containerOffset, s.recordPayload.size() - 2);
}

TEST_F(JaskFragmentTest, HeaderLargerThanWhatPrecedesThePayloadStillArrives) {
    // A 300-byte header reassembled, then a last piece in a small extension: the 16 + 8 bytes
    // before the payload could not hold it, yet the frame keeps the device's header.
    frameheader::Spec spec;
    spec.payloadLength = 2;
    spec.extension = frameheader::tag20Item(std::vector<frameheader::ExtRecord>(14));
    const Bytes header = frameheader::build(spec);
    ASSERT_GT(header.size(), 250u);
    // The header item is cut two bytes before its end: the first packet carries almost all of it,
    // and the second brings the last two bytes together with the payload the header belongs to.
    const Bytes whole = item(1, header);
    feed(jask, Rtp{.sequence = 1,
                   .profile = 0x7070,
                   .extension = item(100, Bytes(whole.begin(), whole.end() - 2)),
                   .payload = {0x41}});
    Input in;
    const Bytes before = build(Rtp{.sequence = 2,
                                   .profile = 0x7070,
                                   .extension = item(102, Bytes(whole.end() - 2, whole.end())),
                                   .payload = {0x65, 0x02}});
    ASSERT_EQ(feed(jask, in, before), 0);
    const Seen& s = video().seen.at(1);
    EXPECT_EQ(s.extension, 1);
    // The record shows the whole header followed directly by this packet's payload, while the
    // packet is unchanged. The two were therefore put together outside the packet.
    EXPECT_EQ(s.recordPayload, cat({header, Bytes{0x65, 0x02}}));
    EXPECT_EQ(s.containerOffset, header.size());
    EXPECT_EQ(s.videoHeaderLength, header.size());
    EXPECT_EQ(in.packet, before);  // nothing written into the transport's packet
}

TEST_F(JaskFragmentTest, PiecesWithoutTheirStartAreDropped) {
    const Bytes header = videoHeader();
    const std::vector<Bytes> parts = pieces(item(1, header), 10);
    // The start is lost: the rest assembles nothing.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        feed(jask, Rtp{.sequence = static_cast<std::uint16_t>(i),
                       .profile = 0x7070,
                       .extension = parts[i],
                       .payload = {0x41}});
    }
    // Pieces with tag 101 or 102 have nothing to be added to when their start was lost. They must
    // not be taken for a header, and their packets still arrive.
    for (const Seen& s : video().seen) {
        EXPECT_EQ(s.extension, 0);
    }
    // A complete series afterwards works.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The numbers start at 20, a gap from the series before. The gap does no more than produce
        // a log line, and the dropped pieces must leave nothing behind that spoils the new series.
        feed(jask, Rtp{.sequence = static_cast<std::uint16_t>(20 + i),
                       .profile = 0x7070,
                       .extension = parts[i],
                       .payload = {0x41}});
    }
    EXPECT_EQ(video().seen.back().extension, 1);
}

TEST_F(JaskFragmentTest, NestedFragmentsAreRefused) {
    // The joined bytes of the outer series are again a series of fragments with a header inside.
    // Refusing that keeps the parser to one level; otherwise a packet could decide how deep the
    // parsing goes.
    const Bytes inner = cat({item(100, {1}), item(102, item(1, videoHeader()))});
    feed(jask, Rtp{.profile = 0x7070, .extension = cat({item(100, inner), item(102, {})}), .payload = {0x41}});
    EXPECT_EQ(video().seen.at(0).extension, 0);
}

TEST_F(JaskFragmentTest, GrowthBeyondTheLimitIsRefused) {
    // Pieces of about 64 KB until the reassembly passes its limit; the series is dropped and
    // the packets still go on, without a header.
    const Bytes chunk(65'000, 0x11);
    // Enough pieces to pass the limit and at least one more after it. A limit of 1,000,000 would
    // give 15 + 2 = 17 pieces, of which 16 already hold 1,040,000 bytes. Each chunk of 65,000
    // bytes keeps its packet below the 65,536 bytes at which packets are refused.
    const std::size_t count = QNTR::kJaskMaxFragmentBuffer / chunk.size() + 2;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t tag = i == 0 ? 100 : 101;
        ASSERT_EQ(feed(jask, Rtp{.sequence = static_cast<std::uint16_t>(i + 1),
                                 .profile = 0x7070,
                                 .extension = item(tag, chunk),
                                 .payload = {0x41}}),
                  0);
    }
    // One line for the whole run: the pieces after the refusal have no series to join and are
    // dropped without another message.
    EXPECT_EQ(countLog("fragmented extension larger than"), 1u);
    EXPECT_EQ(video().seen.size(), count);
    EXPECT_EQ(video().seen.back().extension, 0);
}

// ---- Time stamps -----------------------------------------------------------------------------

// Runs a test body in a fixed time zone, restoring the process's afterwards.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid once the variable is changed.
        if (const char* old = std::getenv("TZ")) {
            previous_ = old;
        }
        setenv("TZ", zone, 1);
        // The C library keeps the zone it has read, so it must be told to read TZ again. The
        // destructor does the same after putting the old value back.
        tzset();
    }
    ~TimeZoneScope() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Empty when TZ was not set at all. That differs from a TZ set to an empty text, so the
    // destructor removes the variable in one case and writes it back in the other.
    std::optional<std::string> previous_;
};

TEST(JaskTime, LocalOffsetIsComputedAtConstruction) {
    struct Case {
        const char* zone;
        std::int32_t offset;
    };
    // In TZ strings the sign is reversed: "<+08>-8" is eight hours east, 8 * 3600 = 28800 seconds,
    // and "<-05>5" is five hours west, -18000.
    for (const Case& c : {Case{"UTC0", 0}, Case{"<+08>-8", 28800}, Case{"<-05>5", -18000}}) {
        SCOPED_TRACE(c.zone);
        // Must stand before the parser, which reads the offset once in its constructor. A zone
        // changed afterwards would not be seen.
        TimeZoneScope zone(c.zone);
        QNTR::PacketParserJask jask(nullptr);
        EXPECT_EQ(jask.localOffset(), c.offset);
    }
}

TEST(JaskTime, SenderReportAndMetadataTimestamps) {
    TimeZoneScope zone("<+08>-8");
    LogCapture log;
    TestJask jask;
    const QNTR::JaskPayloadMap map = testMap();
    jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
    // The report gives NTP seconds, which count from 1900, then the fraction and the RTP timestamp
    // of the same moment. The fraction 0x80000000 is half of 2^32 and so 500 ms. The seconds lose
    // the NTP offset and gain the eight hours of the zone.
    const QNTR::t_JaskSenderReport report{QNTR::kJaskNTPUnixOffset + 1'700'000'000u, 0x80000000u, 5000};
    jask.setSDP(QNTR::kJaskOptionMetadataSenderReport, &report, 0);
    const QNTR::t_JaskSync& sync = jask.sync(eJaskMedia_Metadata);
    EXPECT_TRUE(sync.valid);
    EXPECT_EQ(sync.seconds, 1'700'000'000u + 28800);
    EXPECT_EQ(sync.milliseconds, 500u);

    // 1.5 s later at 90 kHz; then steps of whole ticks add up without drift.
    feed(jask, Rtp{.payloadType = 107, .timestamp = 5000 + 135000, .payload = {'<'}});
    RecordingComponent& meta = *jask.recording(eJaskMedia_Metadata);
    // 135000 ticks at 90 kHz are 1.5 s. Added to the report's half second that makes exactly 2 s,
    // so the milliseconds must carry over into the seconds.
    EXPECT_EQ(meta.seen.at(0).seconds, 1'700'000'000u + 28800 + 2);
    EXPECT_EQ(meta.seen.at(0).milliseconds, 0u);
    std::uint32_t ts = 5000 + 135000;
    for (int i = 0; i < 90; ++i) {
        ts += 1000;  // 11.11 ms each: a running millisecond sum would drift by 10 ms
        feed(jask, Rtp{.payloadType = 107, .timestamp = ts, .payload = {'<'}});
    }
    // Ninety steps of 1000 ticks are 90000 ticks, one more second. Cut to whole milliseconds at
    // each step the sum would be 990, so the time has to be worked out from ticks not yet rounded.
    EXPECT_EQ(meta.seen.back().seconds, 1'700'000'000u + 28800 + 3);
    EXPECT_EQ(meta.seen.back().milliseconds, 0u);
    // An older packet steps back.
    feed(jask, Rtp{.payloadType = 107, .timestamp = ts - 9000, .payload = {'<'}});
    // 9000 ticks back are 100 ms, so 3.000 s becomes 2.900 s. An unsigned difference would instead
    // land hours ahead.
    EXPECT_EQ(meta.seen.back().seconds, 1'700'000'000u + 28800 + 2);
    EXPECT_EQ(meta.seen.back().milliseconds, 900u);
}

TEST(JaskTime, SyncTimeForEveryClockRate) {
    struct Case {
        std::uint32_t clock;
        std::uint32_t ticks;
        std::uint32_t seconds;
        std::uint32_t milliseconds;
    };
    // The time is 10 s plus ticks divided by the clock rate, cut to milliseconds: 10 ticks at 7
    // per second are 1.428 s, giving 11 and 428. In the last row the expected columns are not
    // used; the branch in the loop has its own values.
    const Case cases[] = {{1, 3, 13, 0},         {7, 10, 11, 428},        {999, 999, 11, 0},
                          {1000, 1500, 11, 500}, {90000, 45000, 10, 500}, {8000, 0xFFFFFF00u, 10, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        QNTR::t_JaskSync sync;
        sync.valid = true;
        sync.seconds = 10;
        sync.milliseconds = 0;
        sync.clockRate = c.clock;
        sync.rtpTimestamp = 0xFFFFFF00u;  // the packet's timestamp wraps through 0
        QNTR::t_RTPView view;
        // The start is 256 below the wrap, so 999 more ticks give timestamp 743. The difference
        // has to be taken in 32 bits, where it is 999 again.
        view.timestamp = 0xFFFFFF00u + c.ticks;
        QNTR::PacketParserJask::syncTime(&view, &sync);
        if (c.ticks == 0xFFFFFF00u) {
            // 0xFFFFFE00 is a step back of 256 ticks: 32 ms before the report.
            EXPECT_EQ(view.seconds, 9u);
            EXPECT_EQ(view.milliseconds, 968u);
        } else {
            EXPECT_EQ(view.seconds, c.seconds);
            EXPECT_EQ(view.milliseconds, c.milliseconds);
        }
    }
    // Clock rate 0, no report, no view: nothing happens.
    QNTR::t_JaskSync sync;
    sync.clockRate = 0;
    sync.valid = true;
    QNTR::t_RTPView view;
    view.timestamp = 1000;
    // A value that no calculation here would produce, so it shows whether syncTime has left the
    // view untouched.
    view.seconds = 42;
    QNTR::PacketParserJask::syncTime(&view, &sync);
    EXPECT_EQ(view.seconds, 42u);
    sync.clockRate = 90000;
    sync.valid = false;
    QNTR::PacketParserJask::syncTime(&view, &sync);
    EXPECT_EQ(view.seconds, 42u);
    QNTR::PacketParserJask::syncTime(nullptr, &sync);
}

TEST(JaskTime, ClockRateOptionsReachTheSync) {
    TestJask jask;
    for (std::uint32_t rate : {1u, 999u, 0u}) {
        // The rate travels as the pointer value itself, not as the address of a number, so a rate
        // of 0 arrives as a null pointer and must still be stored. It comes last in the list
        // because the check further down needs the rate to be 0.
        jask.setSDP(QNTR::kJaskOptionMetadataClockRate, reinterpret_cast<const void*>(std::uintptr_t{rate}), 0);
        EXPECT_EQ(jask.sync(eJaskMedia_Metadata).clockRate, rate);
    }
    EXPECT_EQ(jask.sync(eJaskMedia_Video).clockRate, QNTR::kJaskVideoClock);
    EXPECT_EQ(jask.sync(eJaskMedia_Audio).clockRate, QNTR::kJaskAudioClock);
    // Metadata with clock rate 0 after a report: the phone's clock instead of a division by 0.
    const QNTR::JaskPayloadMap map = testMap();
    jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
    const QNTR::t_JaskSenderReport report{QNTR::kJaskNTPUnixOffset + 100, 0, 0};
    jask.setSDP(QNTR::kJaskOptionMetadataSenderReport, &report, 0);
    feed(jask, Rtp{.payloadType = 107, .timestamp = 90000, .payload = {'<'}});
    // The report is for second 100 after 1970. A time beyond 1.6 billion can therefore come from
    // the clock alone.
    EXPECT_GT(jask.recording(eJaskMedia_Metadata)->seen.at(0).seconds, 1'600'000'000u);
}

TEST_F(JaskTest, PacketTimesFromThePhonesClock) {
    std::uint32_t nowSeconds = 0;
    std::uint32_t nowMs = 0;
    QNTR::PacketParserJask::clockTime(&nowSeconds, &nowMs);
    std::tm local{};
    const std::time_t t = std::time(nullptr);
    localtime_r(&t, &local);
    // The clock is read twice, here and in clockTime, and a second may end in between, hence the
    // tolerance. The offset is added because the parser's seconds count local time.
    EXPECT_NEAR(static_cast<double>(nowSeconds), static_cast<double>(t + local.tm_gmtoff), 2.0);
    EXPECT_LT(nowMs, 1000u);

    // Video: the clock is read at the first packet of a frame (after a marker), and every
    // packet of the frame carries that time: the component may open the frame at any of them.
    feed(jask, Rtp{.sequence = 1, .timestamp = 10, .payload = {0x41}});
    // The pauses make a new clock reading visible. If the second packet read the clock itself, it
    // would be about 20 ms later than the first and the comparison of milliseconds would fail.
    usleep(20'000);
    feed(jask, Rtp{.sequence = 2, .timestamp = 10, .marker = true, .payload = {0x41}});
    usleep(20'000);
    feed(jask, Rtp{.sequence = 3, .timestamp = 20, .payload = {0x41}});
    ASSERT_EQ(video().seen.size(), 3u);
    EXPECT_NEAR(static_cast<double>(video().seen[0].seconds), static_cast<double>(nowSeconds), 2.0);
    EXPECT_EQ(video().seen[1].seconds, video().seen[0].seconds);
    EXPECT_EQ(video().seen[1].milliseconds, video().seen[0].milliseconds);
    // Seconds and milliseconds are joined in 64 bits, since seconds of today times 1000 do not fit
    // into 32.
    const std::int64_t first = std::int64_t{video().seen[0].seconds} * 1000 + video().seen[0].milliseconds;
    const std::int64_t third = std::int64_t{video().seen[2].seconds} * 1000 + video().seen[2].milliseconds;
    // The second packet had the marker, so the third opens a new frame and reads the clock again,
    // after both pauses of 20 ms.
    EXPECT_GE(third - first, 40);
    // With the device's header the view's time is left to the header.
    feed(jask, Rtp{.sequence = 4, .timestamp = 30, .marker = true, .payload = {0x41}});
    feed(
        jask,
        Rtp{.sequence = 5, .timestamp = 40, .profile = 0x7070, .extension = item(1, videoHeader()), .payload = {0x65}});
    // This packet opens a frame too, since the one before it had the marker. The time stays 0
    // nevertheless, because its device header brings a time of its own.
    EXPECT_EQ(video().seen.back().seconds, 0u);
    // Audio: every packet.
    feed(jask, Rtp{.payloadType = 0, .payload = {0xFF}});
    feed(jask, Rtp{.payloadType = 0, .sequence = 2, .payload = {0xFF}});
    EXPECT_NEAR(static_cast<double>(audio().seen[1].seconds), static_cast<double>(nowSeconds), 2.0);
}

// ---- Malformed input -------------------------------------------------------------------------

TEST(JaskMalformed, RefusedCleanly) {
    const Bytes header = videoHeader();
    Bytes csrcPastEnd = build(Rtp{.payload = {}});
    csrcPastEnd[0] = 0x8F;  // 15 CSRC identifiers announced, none there
    Bytes extensionPastEnd = build(Rtp{.profile = 0x7070, .extension = item(1, header), .payload = {0x65}});
    // Bytes 12 and 13 are the profile, 14 and 15 the length in 32-bit words. With FF in the low
    // byte the extension claims at least 255 words, 1020 bytes.
    extensionPastEnd[15] = 0xFF;  // extension length word far beyond the packet
    Bytes paddingPastEnd = build(Rtp{.payload = {0x41, 0x42}, .padding = 1});
    // The last byte of a padded packet is the number of padding bytes. Here it says 200 in a
    // packet of 12 + 2 + 1 = 15 bytes.
    paddingPastEnd.back() = 200;
    Bytes tooLong = build(Rtp{.payload = Bytes(66'000, 0x41)});
    struct Case {
        std::string name;
        Bytes packet;
        int result;
    };
    // Two levels of damage have two results. A fault in the RTP layout itself, such as version,
    // lengths, padding or size, refuses the packet with -1. A fault inside the maker's extension
    // items costs the packet its header but returns 0. First bytes 0x40 and 0xC0 carry 1 and 3 in
    // their top two bits, where RTP has version 2. In the fragment case 64 is tag 100 and the
    // length FF FF FF F0 would wrap if added to a position in 32 bits.
    const Case cases[] = {
        {"empty", {}, -1},
        {"truncated fixed header", {0x80, 0x60, 0, 1, 0, 0, 0, 1}, -1},
        {"version 1", build(Rtp{.payload = {0x41}, .firstByte = 0x40}), -1},
        {"version 3", build(Rtp{.payload = {0x41}, .firstByte = 0xC0}), -1},
        {"CSRC list past the end", csrcPastEnd, -1},
        {"extension past the end", extensionPastEnd, -1},
        {"padding past the end", paddingPastEnd, -1},
        {"65,536 bytes or more", tooLong, -1},
        {"truncated extension header", {0x90, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0x70, 0x70}, -1},
        // Malformed maker extensions are skipped; the packet goes on without a header.
        {"BER tag with 5 length bytes",
         build(Rtp{.profile = 0x7070, .extension = {0x01, 0x85, 0, 0, 0, 0, 1}, .payload = {0x65}}), 0},
        {"BER length past the end", build(Rtp{.profile = 0x7070, .extension = {0x01, 0x82, 0x01}, .payload = {0x65}}),
         0},
        {"header item longer than the extension",
         build(Rtp{.profile = 0x7070, .extension = {0x01, 0x82, 0xFF, 0xFF}, .payload = {0x65}}), 0},
        {"huge fragment length",
         build(Rtp{.profile = 0x7070, .extension = {0x64, 0x84, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0}, .payload = {0x65}}), 0},
        {"text item 200 bytes",
         build(Rtp{.profile = 0x7070, .extension = text(std::string(200, 'x')), .payload = {0x65}}), 0},
        {"tag 4 at the end", build(Rtp{.profile = 0x7070, .extension = {0x04}, .payload = {0x65}}), 0},
        {"lone tag", build(Rtp{.profile = 0x7070, .extension = {0x05, 0x00, 0x00, 0x07}, .payload = {0x65}}), 0},
        {"FF run", build(Rtp{.profile = 0x7070, .extension = {0xFF, 0xFF, 0xFF, 0xFF}, .payload = {0x65}}), 0},
        {"no payload", build(Rtp{.profile = 0x7070, .extension = item(1, header)}), 0},
        // Too short to be a frame header: the component writes its own.
        {"empty header item", build(Rtp{.profile = 0x7070, .extension = {0x01, 0x00}, .payload = {0x65}}), 0},
        {"19-byte header item",
         build(Rtp{
             .profile = 0x7070, .extension = item(1, Bytes(header.begin(), header.begin() + 19)), .payload = {0x65}}),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        TestJask jask;
        const QNTR::JaskPayloadMap map = testMap();
        jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
        Input in;
        // Exact-size copy, so that ASan sees any read past the packet.
        EXPECT_EQ(feed(jask, in, c.packet), c.result);
        if (c.name == "65,536 bytes or more") {
            EXPECT_EQ(countLog("size error when input packet."), 1u);
        }
        if (c.result == 0) {
            RecordingComponent* video = jask.recording(eJaskMedia_Video);
            ASSERT_NE(video, nullptr);
            // That packet does carry a complete header item and has no media byte, so neither of
            // the two expectations below fits it. In the other accepted cases the component must
            // see the bare payload 65.
            if (c.name != "no payload") {
                EXPECT_EQ(video->seen.at(0).extension, 0);
                EXPECT_EQ(video->seen.at(0).recordPayload, Bytes{0x65});
            }
        }
    }
    // No view, no record.
    TestJask jask;
    EXPECT_EQ(jask.inputPacket(nullptr, nullptr, 0, 0), -1);
    // The record is made without a view, the second way to call inputPacket with nothing to parse;
    // it is refused like the null record.
    QNTR::t_streamermedia_buffer record;
    EXPECT_EQ(jask.inputPacket(&record, nullptr, 0, 0), -1);
}

TEST(JaskReadNumber, BERForms) {
    struct Case {
        std::string name;
        Bytes data;
        bool ok;
        std::uint32_t value;
        std::size_t used;
    };
    // A first byte below 0x80 is the number itself. From 0x80 on, its low seven bits tell how many
    // bytes follow, high byte first: 81 C8 is 200 and uses two bytes, and 80 alone is 0. At most
    // four may follow, as the value has 32 bits, so 85 is refused even though its bytes are there.
    const Case cases[] = {
        {"one byte", {0x7F}, true, 0x7F, 1},
        {"0x80: zero bytes follow", {0x80}, true, 0, 1},
        {"0x81", {0x81, 0xC8}, true, 200, 2},
        {"0x84", {0x84, 0x12, 0x34, 0x56, 0x78}, true, 0x12345678, 5},
        {"0x85 is refused", {0x85, 0, 0, 0, 0, 1}, false, 0, 0},
        {"0xFF is refused", {0xFF}, false, 0, 0},
        {"0x82 with one byte", {0x82, 0x01}, false, 0, 0},
        {"nothing", {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t at = 0;
        std::uint32_t value = 0xDEAD;
        EXPECT_EQ(QNTR::PacketParserJask::readNumber(c.data, &at, &value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(at, c.used);
        } else {
            // On failure the position stays where it was, so a caller does not go on from the
            // middle of a number.
            EXPECT_EQ(at, 0u);
        }
    }
}

// ---- With the real H.264 component -----------------------------------------------------------

class JaskH264Test : public ::testing::Test {
protected:
    // Here the parser's own media callback is used: a frame that the real component finishes
    // arrives through it. Header and payload are copied apart, the header being the first
    // headerLength bytes of the record's data.
    void SetUp() override {
        jask.setMediaCallback([this](QNTR::IBlock* block) {
            auto* record = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
            Frame f;
            f.header.assign(record->data, record->data + record->headerLength);
            f.payload.assign(record->data + record->headerLength,
                             record->data + record->headerLength + record->payloadLength);
            f.mediaType = record->mediaType;
            f.frameType = record->frameType;
            f.seconds = record->seconds;
            frames.push_back(std::move(f));
        });
        const QNTR::JaskPayloadMap map = testMap();
        jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
    }

    struct Frame {
        Bytes header;
        Bytes payload;
        std::uint32_t mediaType = 0;
        std::uint32_t frameType = 0;
        std::uint32_t seconds = 0;
    };
    LogCapture log;
    QNTR::t_PacketParserCreateInfo info{};
    // The create info has to be declared before the parser, which gets its address while the
    // fixture is being built. The second argument asks for the real components.
    TestJask jask{&info, true};
    std::vector<Frame> frames;
};

TEST_F(JaskH264Test, ForeignExtensionIsSkippedAndTheComponentBuildsItsOwnHeader) {
    const Bytes sps = h264SPS(H264SPSFields{});
    // The low five bits of 0x65 are 5, the unit type of an H.264 key picture.
    const Bytes idr{0x65, 0x88, 0x84, 0x00, 0x33};
    feed(jask, Rtp{.sequence = 1, .timestamp = 90, .profile = 0x1234, .extension = {1, 2, 3, 4}, .payload = sps});
    feed(jask, Rtp{.sequence = 2, .timestamp = 90, .payload = kPPS});
    feed(jask, Rtp{.sequence = 3,
                   .timestamp = 90,
                   .marker = true,
                   .profile = 0x1234,
                   .extension = {9, 9, 9, 9, 9, 9, 9, 9},
                   .payload = idr});
    // Parameter sets and picture come in three packets with timestamp 90, and the marker on the
    // third ends the frame, so they give one frame and not three. The foreign extensions on two of
    // them must not disturb this.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].mediaType, kTidewellMediaH264);
    EXPECT_EQ(frames[0].frameType, 0u);
    // Its own header: the clock time of the frame's first packet, the payload ends with the IDR.
    EXPECT_GT(frames[0].seconds, 1'600'000'000u);
    ASSERT_GE(frames[0].payload.size(), idr.size());
    EXPECT_EQ(Bytes(frames[0].payload.end() - static_cast<long>(idr.size()), frames[0].payload.end()), idr);
}

TEST_F(JaskH264Test, DeviceHeaderFromTheExtensionStartsTheFrame) {
    const Bytes idr{0x65, 0x88, 0x84, 0x00, 0x33};
    // The header announces a key frame and is the source of the frame's header here, so the test
    // can compare the two byte by byte.
    const Bytes header = videoHeader(kTidewellMediaH264, static_cast<std::uint32_t>(idr.size() + 4), 0);
    feed(jask, Rtp{.sequence = 1,
                   .timestamp = 90,
                   .marker = true,
                   .profile = 0x7070,
                   .extension = item(1, header),
                   .payload = idr});
    ASSERT_EQ(frames.size(), 1u);
    // The device's seconds and media code, not the clock's.
    EXPECT_EQ(Bytes(frames[0].header.begin() + 4, frames[0].header.begin() + 8),
              Bytes(header.begin() + 4, header.begin() + 8));
    // Bytes 13 to 18 are compared as well as 4 to 7. The first four, the total length, are left
    // out of the comparison.
    EXPECT_EQ(Bytes(frames[0].header.begin() + 13, frames[0].header.begin() + 19),
              Bytes(header.begin() + 13, header.begin() + 19));
    EXPECT_EQ(Bytes(frames[0].payload.end() - static_cast<long>(idr.size()), frames[0].payload.end()), idr);
}

}  // namespace
