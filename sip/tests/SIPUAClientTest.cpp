/*
 * Exercises the call client's C functions one at a time: composing an SDP offer, reading an SDP
 * answer, converting URIs, refusing bad configurations and null handles, and sending RTP over UDP.
 * No test here sets up a call; texts and structs go straight into the functions, and results come
 * back as return codes and out-parameters. Only the RTP test opens a socket of its own, sending to
 * a sink that records what arrives. The tests share no changing state, just the constant talk
 * media and the loopback address, so they can run in any order.
 */
#include "SIPUAClient.h"

#include "KWENStrCodec.h"
#include "SDPDecoder.h"
#include "SIPTestSupport.h"
#include "testpeers/RtpSink.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits at each CR LF and drops the terminators. A tail without CR LF is not returned but fails
// the check: for "a\r\nb" the result is "a", start ends at 3 and the size is 4. Empty text gives
// no lines and passes.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

// In network byte order, so it can be compared directly with s_addr and with the addresses the
// reader returns.
std::uint32_t loopback() { return htonl(INADDR_LOOPBACK); }

// The second value switches audio on. The third selects the codec and is not the RTP payload type:
// 0 gives payload type 0 (pcmu), while 1 gives payload type 8 (pcma), as the tests below show.
const SIPUAClientMedia kTalkMedia{SIPUACLIENT_SENDONLY, 1, 0, 64000, 8000};

TEST(SIPUAClientSDPOffer, GoldenLinesOfTheTalkOffer) {
    char sdp[SIPUACLIENT_SDP_SIZE];
    std::uint32_t number = 0;
    ASSERT_EQ(SIPUAClient_ComposeSDP(sdp, sizeof sdp, loopback(), "SIPUA", &kTalkMedia, 5556, &number), 0);
    const auto lines = linesOf(sdp);
    // Must stop the test on a mismatch, because the checks below index up to lines[9].
    ASSERT_EQ(lines.size(), 10u) << sdp;
    EXPECT_EQ(lines[0], "v=0");
    EXPECT_EQ(lines[1].rfind("o=SIP ", 0), 0u);
    // The compared ending is 17 characters long, its leading space included. What stands between
    // "o=SIP " and this ending is left unchecked.
    EXPECT_EQ(lines[1].substr(lines[1].size() - 17), " IN IP4 127.0.0.1");
    EXPECT_EQ(lines[2], "s=SIPUA");
    EXPECT_EQ(lines[3], "c=IN IP4 127.0.0.1");
    EXPECT_EQ(lines[4], "t=0 0");
    // Stops the test if the prefix is missing, since the substr below throws when the line is
    // shorter than the prefix.
    ASSERT_EQ(lines[5].rfind("a=x-session-id:", 0), 0u);
    EXPECT_EQ(lines[6], "m=audio 5556 RTP/AVP 0");
    // The media's 64000 bit/s appear as 64 because b=AS counts kilobits per second.
    EXPECT_EQ(lines[7], "b=AS:64");
    EXPECT_EQ(lines[8], "a=rtpmap:0 pcmu/8000");
    EXPECT_EQ(lines[9], "a=sendonly");

    // The session identifier is the session number's decimal text through the session-id codec:
    // six printable characters per started group of three digits, and a closing one.
    const std::string id = lines[5].substr(std::strlen("a=x-session-id:"));
    // The number is counted as a signed int, so a minus sign would count as a digit. Seven digits,
    // for example, make (7 + 2) / 3 = 3 groups and an identifier of 6 * 3 + 1 = 19 characters.
    const std::size_t digits = std::to_string(static_cast<int>(number)).size();
    EXPECT_EQ(id.size(), 6 * ((digits + 2) / 3) + 1) << id;
    for (char c : id)
        EXPECT_TRUE(std::isgraph(static_cast<unsigned char>(c))) << id;
    EXPECT_NE(number, 0u);
}

// Runs the composer's output through the decoder, so a change of format on one side alone shows up
// here. Passing nullptr for the last argument also shows that the session number is optional.
TEST(SIPUAClientSDPOffer, OurOwnReaderReadsTheOffer) {
    char sdp[SIPUACLIENT_SDP_SIZE];
    ASSERT_EQ(SIPUAClient_ComposeSDP(sdp, sizeof sdp, loopback(), "SIPUA", &kTalkMedia, 5556, nullptr), 0);
    SDPDescription* reader = nullptr;
    ASSERT_EQ(SDPDecoder_Create(&reader, SDPDECODER_VERSION), 0);
    // From here on the checks are EXPECT, not ASSERT, so that a failure still reaches
    // SDPDecoder_Destroy.
    EXPECT_EQ(SDPDecoder_Parse(sdp, -1, reader, SDP_SOURCE_TEXT), 0);
    SDPMediaInfo info{};
    EXPECT_EQ(SDPDecoder_GetMediaInfo(reader, &info), 0);
    EXPECT_EQ(info.audioPort, 5556);
    EXPECT_EQ(info.audioAddress, loopback());
    int direction = 0;
    EXPECT_EQ(SDPDecoder_GetDirection(reader, SDP_KIND_AUDIO, &direction), 0);
    EXPECT_EQ(direction, SDP_DIRECTION_SENDONLY);
    SDPDecoder_Destroy(&reader);
}

TEST(SIPUAClientSDPOffer, OtherMediaAndRefusals) {
    char sdp[SIPUACLIENT_SDP_SIZE];
    const SIPUAClientMedia pcma{SIPUACLIENT_SENDRECV, 1, 1, 64000, 8000};
    ASSERT_EQ(SIPUAClient_ComposeSDP(sdp, sizeof sdp, loopback(), "x", &pcma, 7000, nullptr), 0);
    // One search string for four lines checks their order and that nothing stands between them, as
    // well as their content.
    EXPECT_NE(std::string(sdp).find("m=audio 7000 RTP/AVP 8\r\nb=AS:64\r\na=rtpmap:8 pcma/8000\r\na=sendrecv\r\n"),
              std::string::npos)
        << sdp;
    const SIPUAClientMedia none{SIPUACLIENT_SENDONLY, 0, 0, 64000, 8000};
    ASSERT_EQ(SIPUAClient_ComposeSDP(sdp, sizeof sdp, loopback(), "x", &none, 7000, nullptr), 0);
    EXPECT_EQ(std::string(sdp).find("m="), std::string::npos) << "media lines without audio";

    // Too small for any such offer: the v=, s=, c= and t= lines alone take 5 + 9 + 20 + 7 = 41
    // characters. Lack of room is reported as -1, and the bad arguments below by the named code.
    char small[40];
    EXPECT_EQ(SIPUAClient_ComposeSDP(small, sizeof small, loopback(), "SIPUA", &kTalkMedia, 5556, nullptr), -1);
    const SIPUAClientMedia badCodec{SIPUACLIENT_SENDONLY, 1, 3, 64000, 8000};
    EXPECT_EQ(SIPUAClient_ComposeSDP(sdp, sizeof sdp, loopback(), "x", &badCodec, 1, nullptr),
              SIPUACLIENT_INVALID_ARGUMENT);
    EXPECT_EQ(SIPUAClient_ComposeSDP(nullptr, 10, loopback(), "x", &kTalkMedia, 1, nullptr),
              SIPUACLIENT_INVALID_ARGUMENT);
    EXPECT_EQ(SIPUAClient_ComposeSDP(sdp, 0, loopback(), "x", &kTalkMedia, 1, nullptr), SIPUACLIENT_INVALID_ARGUMENT);
    EXPECT_EQ(SIPUAClient_ComposeSDP(sdp, sizeof sdp, loopback(), "x", nullptr, 1, nullptr),
              SIPUACLIENT_INVALID_ARGUMENT);
}

// The camera's answer: only an answer that receives our audio, on a port, is usable.
TEST(SIPUAClientSDPAnswer, UsableAnswersAndRefusals) {
    struct Case {
        const char* name;
        std::string body;
        int result;
        const char* address;
        std::uint16_t port;
    };
    // Ends before any c= line, so each case can place the connection address at session level, at
    // media level or nowhere.
    const std::string head = "v=0\r\no=cam 1 1 IN IP4 10.0.0.9\r\ns=-\r\n";
    // Only recvonly is accepted, at either level. An answer with sendrecv is refused although it
    // could receive, and so is one without a direction, which SDP takes to mean sendrecv. In the
    // port 0 case the video port 6000 must not be taken for the audio port.
    const Case cases[] = {
        {"recvonly PCMU",
         head + "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=recvonly\r\n", 0,
         "127.0.0.1", 40000},
        {"private address kept for the caller to replace",
         head + "c=IN IP4 192.168.1.20\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0\r\na=recvonly\r\n", 0, "192.168.1.20", 5004},
        {"media-level connection", head + "t=0 0\r\nm=audio 5004 RTP/AVP 0\r\nc=IN IP4 8.8.4.4\r\na=recvonly\r\n", 0,
         "8.8.4.4", 5004},
        {"session-level recvonly", head + "c=IN IP4 127.0.0.1\r\nt=0 0\r\na=recvonly\r\nm=audio 5004 RTP/AVP 0\r\n", 0,
         "127.0.0.1", 5004},
        {"sendrecv", head + "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0\r\na=sendrecv\r\n", -1, nullptr, 0},
        {"sendonly", head + "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0\r\na=sendonly\r\n", -1, nullptr, 0},
        {"no direction", head + "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0\r\n", -1, nullptr, 0},
        {"audio refused with port 0",
         head + "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video 6000 RTP/AVP 96\r\nm=audio 0 RTP/AVP 0\r\na=recvonly\r\n", -1,
         nullptr, 0},
        {"no media", head + "c=IN IP4 127.0.0.1\r\nt=0 0\r\na=recvonly\r\n", -1, nullptr, 0},
        {"not SDP", "HTTP/1.1 200 OK\r\n\r\n", -1, nullptr, 0},
        {"empty", "", -1, nullptr, 0},
    };
    SDPDescription* reader = nullptr;
    ASSERT_EQ(SDPDecoder_Create(&reader, SDPDECODER_VERSION), 0);
    // One reader serves all cases, so each exchange must forget the one before: the sendrecv case
    // directly follows a usable answer whose address, port and direction must not linger.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with values no case expects, so a success that leaves an output unwritten is
        // caught. After a refusal the outputs are not checked.
        std::uint32_t address = 0xFFFFFFFF;
        std::uint16_t port = 0xFFFF;
        ASSERT_EQ(SIPUAClient_SDPExchange(reader, c.body.data(), static_cast<int>(c.body.size()), &address, &port),
                  c.result);
        if (c.result == 0) {
            in_addr expected{};
            ASSERT_EQ(inet_pton(AF_INET, c.address, &expected), 1);
            EXPECT_EQ(address, expected.s_addr);
            EXPECT_EQ(port, c.port);
        }
    }
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    EXPECT_EQ(SIPUAClient_SDPExchange(nullptr, "v=0\r\n", 5, &address, &port), -1);
    EXPECT_EQ(SIPUAClient_SDPExchange(reader, nullptr, 5, &address, &port), -1);
    SDPDecoder_Destroy(&reader);
}

TEST(SIPUAClientURI, FormatAndParse) {
    struct Case {
        const char* text;
        int result;
        const char* name;
        const char* domain;
        std::uint16_t port;
    };
    // Port 0 stands for a text without a port. Formatting must then leave the colon out, since
    // each accepted text has to come back exactly as it was. An empty name is accepted, an empty
    // domain is not.
    const Case cases[] = {
        {"0002D1AABBCC@192.168.1.5:5060", 0, "0002D1AABBCC", "192.168.1.5", 5060},
        {"cam@camera.test", 0, "cam", "camera.test", 0},
        {"cam_c2@10.0.0.1:5070", 0, "cam_c2", "10.0.0.1", 5070},
        {"@10.0.0.1", 0, "", "10.0.0.1", 0},
        {"no-at-sign", -1, nullptr, nullptr, 0},
        {"cam@", -1, nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SIPUAClientURI uri{};
        ASSERT_EQ(SIPUAClient_ParseURI(c.text, &uri), c.result);
        if (c.result != 0)
            continue;
        EXPECT_STREQ(uri.name, c.name);
        EXPECT_STREQ(uri.domain, c.domain);
        EXPECT_EQ(uri.port, c.port);
        char text[SIPUACLIENT_URI_SIZE];
        ASSERT_EQ(SIPUAClient_FormatURI(&uri, text, sizeof text), 0);
        EXPECT_STREQ(text, c.text);
    }
    // At most 62 characters: a longer URI is refused, never cut.
    SIPUAClientURI longUri{};
    // The struct is zeroed, so the byte after the 50 letters ends the name. With "@" and the
    // 15-character domain the URI has 66 characters, and the refusal must also leave the output an
    // empty string.
    std::memset(longUri.name, 'a', 50);
    std::strcpy(longUri.domain, "192.168.100.100");
    char text[SIPUACLIENT_URI_SIZE];
    EXPECT_EQ(SIPUAClient_FormatURI(&longUri, text, sizeof text), -1);
    EXPECT_STREQ(text, "");
}

TEST(SIPUAClientInitial, ConfigurationChecksBeforeAnythingIsCreated) {
    // A complete configuration that each case copies and spoils in one field, so the result and
    // log line can be traced to that field alone.
    SIPUAClientConfig good{};
    good.version = SIPUACLIENT_CONFIG_VERSION;
    good.localAddress = loopback();
    good.transport = 2;
    std::strcpy(good.uriName, "1234ABCD");
    std::strcpy(good.uriDomain, "127.0.0.1");
    good.rtpAudioPort = 5556;
    struct Case {
        const char* name;
        void (*change)(SIPUAClientConfig&);
        int result;
        const char* log;
    };
    const Case cases[] = {
        {"version", [](SIPUAClientConfig& c) { c.version = 0x01000102; }, SIPUACLIENT_VERSION_REFUSED,
         "Invalid version"},
        {"transport 0", [](SIPUAClientConfig& c) { c.transport = 0; }, SIPUACLIENT_INVALID_ARGUMENT,
         "Invalid SIP transport mode 0"},
        {"transport 6", [](SIPUAClientConfig& c) { c.transport = 6; }, SIPUACLIENT_INVALID_ARGUMENT,
         "Invalid SIP transport mode 6"},
        {"local address", [](SIPUAClientConfig& c) { c.localAddress = 0; }, SIPUACLIENT_INVALID_ARGUMENT,
         "Need local IP"},
        {"URI name", [](SIPUAClientConfig& c) { c.uriName[0] = '\0'; }, SIPUACLIENT_INVALID_ARGUMENT, "Need URI name"},
        {"URI domain", [](SIPUAClientConfig& c) { c.uriDomain[0] = '\0'; }, SIPUACLIENT_INVALID_ARGUMENT,
         "Need URI domain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so a line logged by an earlier case cannot satisfy this one.
        siptest::LogLines log;
        SIPUAClientConfig config = good;
        c.change(config);
        // A non-null dummy that is never dereferenced here; it proves that a refused call resets
        // the caller's handle to null.
        SIPUAClient_Handle handle = reinterpret_cast<SIPUAClient_Handle>(0x1);
        EXPECT_EQ(SIPUAClient_Initial(&handle, &config), c.result);
        EXPECT_EQ(handle, nullptr);
        EXPECT_TRUE(log.contains(std::string("[SIPUAClient_Initial] ") + c.log));
    }
    SIPUAClient_Handle handle = nullptr;
    EXPECT_EQ(SIPUAClient_Initial(&handle, nullptr), SIPUACLIENT_INVALID_ARGUMENT);
    EXPECT_EQ(SIPUAClient_Initial(nullptr, &good), SIPUACLIENT_INVALID_ARGUMENT);
}

TEST(SIPUAClientArguments, NullHandlesAreRefused) {
    SIPUAClientURI uri{};
    EXPECT_EQ(SIPUAClient_Process(nullptr), SIPUACLIENT_INVALID_ARGUMENT);
    EXPECT_EQ(SIPUAClient_SendOptions(nullptr, &uri), SIPUACLIENT_INVALID_ARGUMENT);
    EXPECT_EQ(SIPUAClient_Dial(nullptr, &uri, &kTalkMedia, nullptr), SIPUACLIENT_INVALID_ARGUMENT);
    EXPECT_EQ(SIPUAClient_HangUp(nullptr), SIPUACLIENT_INVALID_ARGUMENT);
    EXPECT_EQ(SIPUAClient_SetCallback(nullptr, nullptr, nullptr), SIPUACLIENT_INVALID_ARGUMENT);
    EXPECT_EQ(SIPUAClient_Release(nullptr), SIPUACLIENT_INVALID_ARGUMENT);
    SIPUAClient_Handle none = nullptr;
    // Release takes the address of a handle. A null address is an error, but a handle that is
    // already null counts as released and gives 0.
    EXPECT_EQ(SIPUAClient_Release(&none), 0);
    EXPECT_EQ(SIPUAClient_ResetSessionInfo(nullptr), SIPUACLIENT_INVALID_ARGUMENT);
}

// The RTP path on its own: the composer's packet reaches a real receiver; an empty payload or a
// missing socket, composer or destination sends nothing.
TEST(SIPUAClientRTP, SendsComposedPacketsAndRefusesWhatCannotGo) {
    testpeers::RtpSink sink;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    // The deleter frees the composer even when an ASSERT leaves the test early.
    std::unique_ptr<RTPSession, int (*)(RTPSession*)> composer(RTPRTCP_Create(), RTPRTCP_Free);
    const RTPInitParams params{0, 8000, 1, 0, 0, 0xABCDEF01};
    ASSERT_EQ(RTPRTCP_Init(composer.get(), &params), 0);
    // The payload starts 12 bytes in, leaving room in front of it for the fixed RTP header.
    unsigned char buffer[12 + 160];
    std::memset(buffer + 12, 0x42, 160);
    RTPPacketDesc packet{buffer + 12, 160, 0, 0, 0, 0};
    ASSERT_EQ(SIPUAClient_SendRTPMedia(composer.get(), fd, &packet, loopback(), sink.port()), 0);

    struct Case {
        const char* name;
        RTPSession* composer;
        int socket;
        int length;
        std::uint32_t address;
        std::uint16_t port;
    };
    // Each row spoils one argument and keeps the others usable, with the live socket and sink
    // wherever possible, so a packet sent by mistake would really arrive.
    const Case refused[] = {
        {"no composer", nullptr, fd, 160, loopback(), sink.port()},
        {"no socket", composer.get(), -1, 160, loopback(), sink.port()},
        {"no address", composer.get(), fd, 160, 0, sink.port()},
        {"no port", composer.get(), fd, 160, loopback(), 0},
        {"empty payload", composer.get(), fd, 0, loopback(), sink.port()},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        RTPPacketDesc description{buffer + 12, c.length, 0, 0, 0, 0};
        EXPECT_EQ(SIPUAClient_SendRTPMedia(c.composer, c.socket, &description, c.address, c.port), -1);
    }
    EXPECT_EQ(SIPUAClient_SendUDPData(-1, buffer, 10, 500, loopback(), sink.port()), -1);
    EXPECT_EQ(SIPUAClient_SendUDPData(fd, nullptr, 10, 500, loopback(), sink.port()), -1);
    EXPECT_EQ(SIPUAClient_SendUDPData(fd, buffer, 0, 500, loopback(), sink.port()), -1);

    // A marker datagram after the refusals: when it arrives, anything wrongly sent has too.
    unsigned char marker[20] = {0x80, 0x00, 0x12, 0x34};
    ASSERT_EQ(SIPUAClient_SendUDPData(fd, marker, sizeof marker, 500, loopback(), sink.port()), 0);
    ::close(fd);
    const auto got = sink.waitForPackets(2, std::chrono::seconds(10));
    // Exactly the first packet and the marker. A refused packet that went out anyway would arrive
    // between them and upset the count or the sequence of got[1].
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].ssrc, 0xABCDEF01u);
    EXPECT_EQ(got[0].sequence, 0);
    EXPECT_EQ(got[0].payload, std::vector<std::uint8_t>(160, 0x42));
    EXPECT_EQ(got[1].sequence, 0x1234);
}

}  // namespace
