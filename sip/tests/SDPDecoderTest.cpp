/*
 * Feeds SDP texts to the decoder and compares its return code, the record it fills and the answers
 * of its query calls. Texts go in from memory or through a temporary file, and one shared check
 * verifies the same eight-line answer however it arrived. Attribute lines of a media kind fill
 * numbered slots in the order they come, so the slot indexes in the checks follow from the line
 * order in the text.
 */
#include "SDPDecoder.h"

#include "SIPTestSupport.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The last line end is two characters, which some tests cut off to get an unfinished last line.
const char* const kEightLines =
    "v=0\r\n"
    "o=- 53655765 2353687637 IN IP4 192.168.1.30\r\n"
    "s=camera\r\n"
    "c=IN IP4 192.168.1.30\r\n"
    "t=0 0\r\n"
    "m=audio 5000 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=recvonly\r\n";

std::uint32_t ipv4(const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return address.s_addr;
}

// Owns one decoder record for the length of a test. Pass it by reference: a copy would hold the
// same pointer and destroy the record a second time.
class Description {
public:
    Description() { EXPECT_EQ(SDPDecoder_Create(&sdp_, SDPDECODER_VERSION), 0); }
    ~Description() { SDPDecoder_Destroy(&sdp_); }
    SDPDescription* operator->() { return sdp_; }
    SDPDescription* get() { return sdp_; }
    // Parses a copy of exactly the text's bytes, without a NUL after it.
    int parse(const std::string& text) {
        // The vector ends at the last character, so a reader that counts on a NUL or looks one
        // character too far leaves the allocation, which a memory checker can report.
        const std::vector<char> copy(text.begin(), text.end());
        return SDPDecoder_Parse(copy.data(), static_cast<int>(copy.size()), sdp_, SDP_SOURCE_TEXT);
    }
    int direction(int kind) {
        int d = -1;
        EXPECT_EQ(SDPDecoder_GetDirection(sdp_, kind, &d), 0);
        return d;
    }

private:
    SDPDescription* sdp_ = nullptr;
};

void expectEightLineAnswer(SDPDescription& sdp) {
    EXPECT_EQ(sdp.version, 0);
    EXPECT_STREQ(sdp.origin.address, "192.168.1.30");
    EXPECT_EQ(sdp.audio.port, 5000);
    EXPECT_STREQ(sdp.audio.transport, "RTP/AVP");
    EXPECT_EQ(sdp.audio.formatCount, 1);
    EXPECT_EQ(sdp.audio.formats[0], 0);
    EXPECT_EQ(sdp.audio.slots[0].payloadType, 0);
    EXPECT_STREQ(sdp.audio.slots[0].encoding, "PCMU");
    EXPECT_EQ(sdp.audio.slots[0].clockRate, 8000);
    // The rtpmap line took slot 0, so the recvonly line after it lands in slot 1.
    EXPECT_EQ(sdp.audio.slots[1].direction, SDP_DIRECTION_RECVONLY);
    int direction = -1;
    EXPECT_EQ(SDPDecoder_GetDirection(&sdp, SDP_KIND_AUDIO, &direction), 0);
    EXPECT_EQ(direction, SDP_DIRECTION_RECVONLY);
    SDPMediaInfo info{};
    EXPECT_EQ(SDPDecoder_GetMediaInfo(&sdp, &info), 0);
    EXPECT_EQ(info.audioPort, 5000);
    // The audio section has no connection line of its own, so this address comes from the
    // session's. Both sides are in network byte order.
    EXPECT_EQ(info.audioAddress, ipv4("192.168.1.30"));
    EXPECT_EQ(info.videoPort, 0);
}

std::string withLF(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') {
            out += c;
        }
    }
    return out;
}

TEST(SDPDecoder, EdgeCases) {
    struct Case {
        const char* name;
        std::string text;
        int result;
        // Left null where the parse fails, as those cases compare only the result.
        std::function<void(SDPDescription&)> check;
    };
    const std::vector<Case> cases = {
        {"eight-line recvonly answer", kEightLines, 0, expectEightLineAnswer},
        {"the same without a final line end", std::string(kEightLines).substr(0, std::string(kEightLines).size() - 2),
         0, expectEightLineAnswer},
        {"the same with LF line ends", withLF(kEightLines), 0, expectEightLineAnswer},
        {"a blank line", "v=0\r\n\r\ns=x\r\n", SDP_ERR_LINE_TYPE, nullptr},
        {"media named text", "v=0\r\nm=text 5000 RTP/AVP 0\r\n", SDP_ERR_LINE_TYPE, nullptr},
        {"a connection line in an application section",
         "v=0\r\nm=application 5002 RTP/AVP 100\r\nc=IN IP4 10.0.0.1\r\n", SDP_ERR_LINE_TYPE, nullptr},
        {"line type w", "v=0\r\nw=what\r\n", SDP_ERR_LINE_TYPE_UNKNOWN, nullptr},
        {"17 formats keep 16", "v=0\r\nm=audio 5000 RTP/AVP 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\r\n", 0,
         [](SDPDescription& s) {
             // The 17th format is dropped without an error: the parse still returns 0, and the
             // last one kept is 15, at index 15.
             EXPECT_EQ(s.audio.formatCount, 16);
             EXPECT_EQ(s.audio.formats[15], 15);
         }},
        {"audio port without a connection line", "v=0\r\nm=audio 5000 RTP/AVP 0\r\n", 0,
         [](SDPDescription& s) {
             SDPMediaInfo info{};
             EXPECT_EQ(SDPDecoder_GetMediaInfo(&s, &info), 0);
             EXPECT_EQ(info.audioPort, 5000);
             // A missing address is not an error; it reads as 0 beside a valid port, so callers
             // must look at the address itself.
             EXPECT_EQ(info.audioAddress, 0u);
         }},
        {"media connection wins over the session's, with its number",
         "v=0\r\nc=IN IP4 10.0.0.1\r\nm=video 6000 RTP/AVP 96\r\nc=IN IP4 224.2.1.1/127\r\nm=audio 6002 RTP/AVP 0\r\n",
         0,
         [](SDPDescription& s) {
             // Video brings its own address and the number after the slash, 127. Audio comes later
             // without a connection line and must fall back to the session's, not inherit from the
             // section before.
             SDPMediaInfo info{};
             EXPECT_EQ(SDPDecoder_GetMediaInfo(&s, &info), 0);
             EXPECT_EQ(info.videoAddress, ipv4("224.2.1.1"));
             EXPECT_EQ(info.videoNumber, 127);
             EXPECT_EQ(info.audioAddress, ipv4("10.0.0.1"));
             EXPECT_EQ(info.audioNumber, 0);
         }},
        {"no media port", "v=0\r\ns=x\r\n", 0,
         [](SDPDescription& s) {
             SDPMediaInfo info{};
             EXPECT_EQ(SDPDecoder_GetMediaInfo(&s, &info), SDP_ERR_NO_MEDIA_PORT);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Description sdp;
        EXPECT_EQ(sdp.parse(c.text), c.result);
        if (c.check) {
            c.check(*sdp.get());
        }
    }
}

TEST(SDPDecoder, TextOf4089CharactersFitsAndOf4090DoesNot) {
    for (const auto& [length, result] : {std::pair{4089, 0}, std::pair{4090, SDP_ERR_TEXT_TOO_LONG}}) {
        SCOPED_TRACE(length);
        std::string text = "v=0\n";
        // Each round adds 909 characters: for 4089 the text grows from 4 to 3640 in four rounds,
        // with 449 to go. A round starts only above 1000, so at least 92 remain and the unsigned
        // subtraction below can't wrap.
        while (static_cast<std::size_t>(length) - text.size() > 1000) {
            text += "a=x-pad:" + std::string(900, 'p') + "\n";
        }
        // The 9 covers prefix and line end: 4089 - 3640 - 9 gives 440 padding characters, and 4090
        // gives 441.
        text += "a=x-pad:" + std::string(static_cast<std::size_t>(length) - text.size() - 9, 'p') + "\n";
        ASSERT_EQ(text.size(), static_cast<std::size_t>(length));
        Description sdp;
        EXPECT_EQ(sdp.parse(text), result);
    }
}

TEST(SDPDecoder, CreateChecksTheVersion) {
    SDPDescription* sdp = nullptr;
    EXPECT_EQ(SDPDecoder_Create(&sdp, 0x0d000001), SDP_ERR_VERSION);
    EXPECT_EQ(sdp, nullptr);
    EXPECT_EQ(SDPDecoder_Create(nullptr, SDPDECODER_VERSION), -1);
    // Relies on the failed create above having left the pointer null; destroying nothing is an
    // error, not a no-op.
    EXPECT_EQ(SDPDecoder_Destroy(&sdp), -1);
    Description d;
    EXPECT_EQ(SDPDecoder_Parse(kEightLines, -1, d.get(), 3), SDP_ERR_SOURCE_KIND);
    EXPECT_EQ(SDPDecoder_Parse(nullptr, 0, d.get(), SDP_SOURCE_TEXT), SDP_ERR_NULL_ARGUMENTS);
    int direction = 0;
    EXPECT_EQ(SDPDecoder_GetDirection(d.get(), 3, &direction), -1);
}

// Texts the reader used to read shifted now fail on their own line, with that field's code.
TEST(SDPDecoder, MalformedFieldsFailOnTheirLine) {
    struct Case {
        const char* name;
        std::string line;
        int result;
    };
    const std::vector<Case> cases = {
        {"two spaces in a row", "o=-  1 1 IN IP4 10.0.0.1\r\n", sdpFieldError(104)},
        {"a field line ending early", "c=IN IP4\r\n", sdpFieldError(116)},
        {"an empty session name", "s=\r\n", sdpFieldError(109)},
        {"a trailing blank after the formats", "m=audio 5000 RTP/AVP 0 \r\n", sdpFieldError(155)},
        {"a port beyond 65535", "m=audio 70000 RTP/AVP 0\r\n", sdpFieldError(153)},
        {"an audio fmtp name of 32 characters",
         "m=audio 5000 RTP/AVP 97\r\na=fmtp:97 " + std::string(32, 'n') + "=1\r\n", sdpFieldError(157)},
        {"an audio fmtp parameter without =", "m=audio 5000 RTP/AVP 97\r\na=fmtp:97 streamtype\r\n",
         sdpFieldError(157)},
        {"a range part of 32 characters", "a=range:npt=" + std::string(32, '1') + "-\r\n", sdpFieldError(157)},
        {"an end part of 32 characters", "m=video 0 RTP/AVP 96\r\na=range:npt=0-" + std::string(32, '2') + "\r\n",
         sdpFieldError(157)},
        {"a range without its = part", "a=range:npt\r\n", sdpFieldError(157)},
        {"a 16-bit fmtp value beyond 65535", "m=audio 5000 RTP/AVP 97\r\na=fmtp:97 sizelength=65536\r\n",
         sdpFieldError(175)},
        {"a video control URL of 129 characters", "m=video 0 RTP/AVP 96\r\na=control:" + std::string(129, 'u') + "\r\n",
         sdpFieldError(158)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Description sdp;
        // The text goes on after the broken line, so a reader that ran past its end would find t=0
        // 0 to take for the missing field.
        EXPECT_EQ(sdp.parse("v=0\r\n" + c.line + "t=0 0\r\n"), c.result);
    }
}

TEST(SDPDecoder, RangesAndCodecParameters) {
    Description sdp;
    const std::string text =
        "v=0\r\n"
        "o=- 1 1 IN IP4 127.0.0.1\r\n"
        "s=Session streamed by a camera\r\n"
        "c=IN IP4 0.0.0.0\r\n"
        "t=0 0\r\n"
        "a=control:*\r\n"
        "a=range:npt=now-\r\n"
        "a=x-session-id:abc123\r\n"
        "m=video 0 RTP/AVP 96\r\n"
        "a=rtpmap:96 MP4V-ES/90000\r\n"
        "a=fmtp:96 profile-level-id=1;config=000001b001000001b5\r\n"
        "a=control:stream=0\r\n"
        "a=range:npt=2.5-10.25\r\n"
        "m=audio 0 RTP/AVP 97\r\n"
        "a=rtpmap:97 mpeg4-generic/16000/2\r\n"
        "a=fmtp:97 streamtype=5; profile-level-id=2;mode=AAC-hbr;config=1408;sizelength=13;indexlength=3;"
        "indexdeltalength=3;x-unknown=7\r\n"
        "m=audio 0 RTP/AVP 98\r\n"
        "a=rtpmap:98 AMR/8000/1\r\n"
        "a=fmtp:98 octet-align=1;crc=0;robust-sorting=0;interleaving=0\r\n";
    ASSERT_EQ(sdp.parse(text), 0);
    EXPECT_EQ(sdp->control, 1);
    EXPECT_EQ(sdp->range.start, 0);
    EXPECT_STREQ(sdp->sessionIdText, "abc123");
    EXPECT_STREQ(sdp->sessionName, "Session streamed by a camera");
    EXPECT_EQ(sdp->mp4vSeen, 1);
    EXPECT_STREQ(sdp->mp4vConfig, "000001b001000001b5");
    // Video slots follow the section's attribute lines: rtpmap 0, fmtp 1, control 2, range 3.
    EXPECT_EQ(sdp->video.slots[1].fmtpFirst, 1);
    EXPECT_STREQ(sdp->video.slots[2].control, "stream=0");
    EXPECT_DOUBLE_EQ(sdp->video.slots[3].range.start, 2.5);
    EXPECT_DOUBLE_EQ(sdp->video.slots[3].range.end, 10.25);
    const SDPAudioSlot& aac = sdp->audio.slots[0];
    EXPECT_EQ(aac.clockRate, 16000);
    EXPECT_EQ(aac.channels, 2);
    // The fmtp line has a blank after its first semicolon and ends in an unknown parameter;
    // neither may stop the known ones from being read.
    const SDPAudioFmtp& f = sdp->audio.slots[1].fmtp;
    EXPECT_EQ(f.streamType, 5);
    EXPECT_EQ(f.profileLevelId, 2);
    EXPECT_STREQ(f.mode, "AAC-hbr");
    EXPECT_STREQ(f.config, "1408");
    EXPECT_EQ(f.sizeLength, 13);
    EXPECT_EQ(f.indexLength, 3);
    EXPECT_EQ(f.indexDeltaLength, 3);
    EXPECT_EQ(sdp->mpeg4GenericSeen, 1);
    EXPECT_EQ(sdp->aacHbrSeen, 1);
    // The second audio section goes on in the next slots; AMR keeps its payload type.
    EXPECT_EQ(sdp->amrSeen, 1);
    EXPECT_EQ(sdp->amrPayloadType, 98);
    // Slots are counted across audio sections: payload type 97 used 0 for rtpmap and 1 for fmtp,
    // so 98 has 2 and 3.
    EXPECT_EQ(sdp->audio.slots[3].fmtp.octetAlign, 1);
}

// The message must contain the blank line that ends its headers: without it find returns npos, and
// npos + 4 wraps round to 3.
std::string bodyOf(const std::string& message) { return message.substr(message.find("\r\n\r\n") + 4); }

// The answer and the offer sipp sent in the recorded call.
TEST(SDPDecoder, SippAnswerAndOffer) {
    Description answer;
    ASSERT_EQ(answer.parse(bodyOf(siptest::readData("sipp/invite-200.txt"))), 0);
    EXPECT_EQ(answer.direction(SDP_KIND_AUDIO), SDP_DIRECTION_RECVONLY);
    // The direction found for audio is not carried over to the session or to video.
    EXPECT_EQ(answer.direction(SDP_KIND_SESSION), SDP_DIRECTION_NONE);
    EXPECT_EQ(answer.direction(SDP_KIND_VIDEO), SDP_DIRECTION_NONE);
    SDPMediaInfo info{};
    ASSERT_EQ(SDPDecoder_GetMediaInfo(answer.get(), &info), 0);
    EXPECT_EQ(info.audioPort, 40000);
    EXPECT_EQ(info.audioAddress, ipv4("127.0.0.1"));
    EXPECT_STREQ(answer->audio.slots[0].encoding, "PCMU");

    Description offer;
    ASSERT_EQ(offer.parse(bodyOf(siptest::readData("sipp/invite.txt"))), 0);
    EXPECT_EQ(offer.direction(SDP_KIND_AUDIO), SDP_DIRECTION_SENDONLY);
}

class SDPFile : public ::testing::Test {
protected:
    ~SDPFile() override { std::filesystem::remove(path_); }
    // The process id keeps test processes running at the same time from writing or removing each
    // other's file.
    std::string path_ =
        (std::filesystem::temp_directory_path() / ("sip-sdp-" + std::to_string(::getpid()) + ".sdp")).string();
};

TEST_F(SDPFile, ReadsAFileWithoutItsFinalLineEnd) {
    const std::string text(kEightLines);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the decoder opens it. Binary mode keeps the CRLF bytes as written.
    std::ofstream(path_, std::ios::binary) << text.substr(0, text.size() - 2);
    Description sdp;
    ASSERT_EQ(SDPDecoder_Parse(path_.c_str(), 0, sdp.get(), SDP_SOURCE_FILE), 0);
    expectEightLineAnswer(*sdp.get());
}

TEST_F(SDPFile, MissingFileLongFileAndTextGivenAsTheName) {
    Description sdp;
    EXPECT_EQ(SDPDecoder_Parse("/nonexistent/answer.sdp", 0, sdp.get(), SDP_SOURCE_FILE), SDP_ERR_NO_TEXT);
    // 5000 characters exceed the 4089 that fit, and the length error comes before any complaint
    // about the content.
    std::ofstream(path_, std::ios::binary) << std::string(5000, 'x');
    EXPECT_EQ(SDPDecoder_Parse(path_.c_str(), 0, sdp.get(), SDP_SOURCE_FILE), SDP_ERR_TEXT_TOO_LONG);
    // A name that cannot be opened but holds a line feed is read as the text itself.
    ASSERT_EQ(SDPDecoder_Parse(kEightLines, 0, sdp.get(), SDP_SOURCE_FILE), 0);
    // The same record has just been through two failed parses, and the third still gives the full
    // answer.
    expectEightLineAnswer(*sdp.get());
}

}  // namespace
