#include "RTSPRequestComposer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>

namespace {

using namespace QNTR::Network::RTSP;

std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// The parameters of a Digest Authorization line, unquoted.
std::map<std::string, std::string> digestFields(const std::string& request) {
    std::map<std::string, std::string> fields;
    const std::string marker = "Authorization: Digest ";
    const std::size_t start = request.find(marker);
    if (start == std::string::npos) {
        return fields;
    }
    const std::size_t end = request.find("\r\n", start);
    std::string line = request.substr(start + marker.size(), end - start - marker.size());
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == ',')) {
            ++at;
        }
        const std::size_t eq = line.find('=', at);
        if (eq == std::string::npos) {
            break;
        }
        const std::string name = line.substr(at, eq - at);
        std::string value;
        at = eq + 1;
        if (at < line.size() && line[at] == '"') {
            const std::size_t close = line.find('"', at + 1);
            value = line.substr(at + 1, close - at - 1);
            fields[name + ".quoted"] = "1";
            at = close + 1;
        } else {
            const std::size_t comma = line.find(',', at);
            value = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            at = comma == std::string::npos ? line.size() : comma;
        }
        fields[name] = value;
    }
    return fields;
}

std::string expectedResponse(const std::map<std::string, std::string>& f, const std::string& password,
                             const std::string& method) {
    const std::string ha1 = md5Hex(f.at("username") + ":" + f.at("realm") + ":" + password);
    const std::string ha2 = md5Hex(method + ":" + f.at("uri"));
    if (f.count("qop") == 0) {
        return md5Hex(ha1 + ":" + f.at("nonce") + ":" + ha2);
    }
    return md5Hex(ha1 + ":" + f.at("nonce") + ":" + f.at("nc") + ":" + f.at("cnonce") + ":" + f.at("qop") + ":" + ha2);
}

class ComposerTest : public ::testing::Test {
protected:
    void SetUp() override {
        option.host = "10.0.0.5";
        option.rtspPort = 554;
        option.requestPath = "/live.sdp";
    }
    t_RTSPClientOption option;
};

TEST_F(ComposerTest, DescribeAndInterleavedSetupGoldenText) {
    RTSPRequestComposer composer(&option);
    EXPECT_EQ(composer.describe(),
              "DESCRIBE rtsp://10.0.0.5:554/live.sdp RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n"
              "User-Agent: Lumaquil\r\nBandwidth: 512000\r\nAccept-Language: en-GB\r\n\r\n");
    ASSERT_EQ(composer.setSession("1234"), 0);
    EXPECT_EQ(composer.setup("trackID=1", kRTSPSetupTCP, 0),
              "SETUP rtsp://10.0.0.5:554/live.sdp/trackID=1 RTSP/1.0\r\nCSeq: 2\r\nSession: 1234\r\n"
              "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nAccept-Language: en-GB\r\n\r\n");
}

TEST_F(ComposerTest, LaterRequestsGoldenText) {
    RTSPRequestComposer composer(&option);
    composer.describe();
    composer.setSession("1234");
    t_RTSPCustomPlay block{};
    std::snprintf(block.range, sizeof block.range, "%s", "npt=0-");
    block.scale = 2.0f;
    EXPECT_EQ(composer.play(&block, true),
              "PLAY rtsp://10.0.0.5:554/live.sdp RTSP/1.0\r\nCSeq: 2\r\nSession: 1234\r\nRange: npt=0-\r\n"
              "Scale: 2\r\n\r\n");
    EXPECT_EQ(composer.pause(), "PAUSE rtsp://10.0.0.5:554/live.sdp RTSP/1.0\r\nCSeq: 3\r\nSession: 1234\r\n\r\n");
    EXPECT_EQ(composer.setParameter(),
              "SET_PARAMETER rtsp://10.0.0.5:554/live.sdp RTSP/1.0\r\nCSeq: 4\r\nSession: 1234\r\n\r\n");
    EXPECT_EQ(composer.forceIFrame(),
              "OPTIONS rtsp://10.0.0.5:554/live.sdp RTSP/1.0\r\nCSeq: 5\r\nSupported: force-i-frame\r\n\r\n");
    EXPECT_EQ(composer.frameLevel(1),
              "OPTIONS rtsp://10.0.0.5:554/live.sdp RTSP/1.0\r\nCSeq: 6\r\nSupported: markframelevel0\r\n\r\n");
    EXPECT_EQ(composer.frameLevel(9),
              "OPTIONS rtsp://10.0.0.5:554/live.sdp RTSP/1.0\r\nCSeq: 7\r\nSupported: markframelevel8\r\n\r\n");
    EXPECT_EQ(composer.frameLevel(10), "OPTIONS rtsp://10.0.0.5:554/live.sdp RTSP/1.0\r\nCSeq: 8\r\n\r\n");
    EXPECT_EQ(composer.frameLevel(0), "OPTIONS rtsp://10.0.0.5:554/live.sdp RTSP/1.0\r\nCSeq: 9\r\n\r\n");
    EXPECT_EQ(composer.teardown(),
              "TEARDOWN rtsp://10.0.0.5:554/live.sdp RTSP/1.0\r\nCSeq: 10\r\nSession: 1234\r\n\r\n");
}

TEST_F(ComposerTest, SetupTransportsAndChannels) {
    RTSPRequestComposer composer(&option);
    composer.describe();
    EXPECT_EQ(composer.setup("trackID=1", kRTSPSetupUDP, 3400),
              "SETUP rtsp://10.0.0.5:554/live.sdp/trackID=1 RTSP/1.0\r\nCSeq: 2\r\nUser-Agent: Lumaquil\r\n"
              "Transport: RTP/AVP/UDP;unicast;client_port=3400-3401\r\n\r\n");
    EXPECT_EQ(
        composer.setup("trackID=2", kRTSPSetupMulticast, 0),
        "SETUP rtsp://10.0.0.5:554/live.sdp/trackID=2 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;multicast\r\n\r\n");
    // Interleaved pairs are numbered 0-1, 2-3, 4-5 in the order of the TCP SETUPs.
    EXPECT_NE(composer.setup("a", kRTSPSetupTCP, 0).find("interleaved=0-1\r\n"), std::string::npos);
    EXPECT_NE(composer.setup("b", kRTSPSetupTCP, 0).find("interleaved=2-3\r\n"), std::string::npos);
    EXPECT_NE(composer.setup("c", kRTSPSetupTCP, 0).find("interleaved=4-5\r\n"), std::string::npos);
}

TEST_F(ComposerTest, SetupAddressForms) {
    struct Case {
        const char* name;
        const char* path;
        const char* control;
        const char* requestLine;
    } cases[] = {
        {"relative control", "/live.sdp", "trackID=1", "SETUP rtsp://10.0.0.5:554/live.sdp/trackID=1 RTSP/1.0"},
        {"path ending in slash", "/h264/", "stream=0", "SETUP rtsp://10.0.0.5:554/h264/stream=0 RTSP/1.0"},
        {"absolute control used as it is", "/live.sdp", "rtsp://192.168.1.9/media/track2",
         "SETUP rtsp://192.168.1.9/media/track2 RTSP/1.0"},
        {"absolute control any case", "/live.sdp", "RTSP://cam/x", "SETUP RTSP://cam/x RTSP/1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        option.requestPath = c.path;
        RTSPRequestComposer composer(&option);
        composer.describe();
        const std::string text = composer.setup(c.control, kRTSPSetupTCP, 0);
        EXPECT_EQ(text.substr(0, text.find("\r\n")), c.requestLine);
    }
}

TEST_F(ComposerTest, TwoDescribesCountUp) {
    RTSPRequestComposer composer(&option);
    EXPECT_NE(composer.describe().find("CSeq: 1\r\n"), std::string::npos);
    EXPECT_NE(composer.describe().find("CSeq: 2\r\n"), std::string::npos);
    EXPECT_EQ(composer.cseq(), 3);
}

TEST_F(ComposerTest, DescribeCarriesTheQuery) {
    option.query = "?channel=2&stream=0";
    RTSPRequestComposer composer(&option);
    const std::string describe = composer.describe();
    EXPECT_EQ(describe.substr(0, describe.find("\r\n")),
              "DESCRIBE rtsp://10.0.0.5:554/live.sdp?channel=2&stream=0 RTSP/1.0");
    // The other requests use the plain address.
    const std::string teardown = composer.teardown();
    EXPECT_EQ(teardown.substr(0, teardown.find("\r\n")), "TEARDOWN rtsp://10.0.0.5:554/live.sdp RTSP/1.0");
}

TEST_F(ComposerTest, RefusesWhatWouldBreakTheRequestLine) {
    struct Case {
        const char* name;
        std::string host;
        std::string path;
        std::string query;
    } cases[] = {
        {"CR LF in the path", "10.0.0.5", "/live.sdp\r\nX-Injected: 1", ""},
        {"space in the path", "10.0.0.5", "/live sdp", ""},
        {"LF in the query", "10.0.0.5", "/live.sdp", "?a=1\nb"},
        {"space in the query", "10.0.0.5", "/live.sdp", "?a=1 RTSP/1.0"},
        {"NUL in the query", "10.0.0.5", "/live.sdp", std::string("?a\0b", 4)},
        {"CR in the host", "10.0.0.5\r", "/live.sdp", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        option.host = c.host;
        option.requestPath = c.path;
        option.query = c.query;
        RTSPRequestComposer composer(&option);
        EXPECT_EQ(composer.describe(), "");
        EXPECT_EQ(composer.describeBasic("u", "p"), "");
        EXPECT_EQ(composer.cseq(), 1) << "a refused request uses no CSeq";
    }
    SetUp();
    option.query.clear();
    RTSPRequestComposer composer(&option);
    composer.describe();
    EXPECT_EQ(composer.setup("trackID=1\r\nX: y", kRTSPSetupTCP, 0), "");
    EXPECT_EQ(composer.setup("track 1", kRTSPSetupTCP, 0), "");
    EXPECT_EQ(composer.setSession("12\r\nX: y"), -1);
    EXPECT_EQ(composer.sessionLine(), "");
    EXPECT_EQ(composer.cseq(), 2);
    // The interleaved channels were not used up by the refused SETUPs.
    EXPECT_NE(composer.setup("trackID=1", kRTSPSetupTCP, 0).find("interleaved=0-1"), std::string::npos);
}

TEST_F(ComposerTest, BasicCredentialsRepeatOnLaterRequests) {
    RTSPRequestComposer composer(&option);
    const std::string describe = composer.describeBasic("admin", "secret");
    EXPECT_EQ(describe, "DESCRIBE rtsp://10.0.0.5:554/live.sdp RTSP/1.0\r\nCSeq: 1\r\n" +
                            std::string(kRTSPDescribeHeaders) + "Authorization: Basic YWRtaW46c2VjcmV0\r\n\r\n");
    EXPECT_NE(composer.setup("trackID=1", kRTSPSetupTCP, 0).find("\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n\r\n"),
              std::string::npos);
    EXPECT_NE(composer.play(nullptr, false).find("Authorization: Basic YWRtaW46c2VjcmV0\r\n\r\n"), std::string::npos);
    // Credentials that cannot be encoded into the 2000-byte area are refused.
    EXPECT_EQ(composer.describeBasic(std::string(1600, 'u'), "p"), "");
}

TEST_F(ComposerTest, ADTokenLines) {
    RTSPRequestComposer composer(&option);
    EXPECT_NE(composer.describeAD("u", "p", "TlRMTVNTUAABAAAA", false)
                  .find("\r\nAuthorization: NTLM TlRMTVNTUAABAAAA\r\n\r\n"),
              std::string::npos);
    EXPECT_NE(composer.describeAD("u", "p", "YIIG", true).find("\r\nAuthorization: Negotiate YIIG\r\n\r\n"),
              std::string::npos);
    EXPECT_NE(composer.teardown().find("Authorization: Negotiate YIIG\r\n\r\n"), std::string::npos);
}

TEST_F(ComposerTest, DigestAnswersTheExactRequestUriOfEveryRequest) {
    option.query = "?x=1";
    RTSPRequestComposer composer(&option);
    const std::string describe = composer.describeDigest("admin", "secret", "cam realm", "n0nce", "auth");
    auto f = digestFields(describe);
    ASSERT_FALSE(f.empty()) << describe;
    EXPECT_EQ(f["username"], "admin");
    EXPECT_EQ(f["realm"], "cam realm");
    EXPECT_EQ(f["nonce"], "n0nce");
    EXPECT_EQ(f["uri"], "rtsp://10.0.0.5:554/live.sdp?x=1");
    EXPECT_EQ(f["qop"], "auth");
    EXPECT_EQ(f.count("qop.quoted"), 0u) << "qop is a token, written unquoted";
    EXPECT_EQ(f["nc"], "00000001");
    EXPECT_EQ(f["cnonce"].size(), 32u);
    EXPECT_EQ(f["response"], expectedResponse(f, "secret", "DESCRIBE"));
    EXPECT_NE(describe.find("uri=\"rtsp://10.0.0.5:554/live.sdp?x=1\",qop=auth, nc=00000001,cnonce=\""),
              std::string::npos);

    composer.setSession("77");
    const std::string setup = composer.setup("trackID=1", kRTSPSetupTCP, 0);
    auto s = digestFields(setup);
    EXPECT_EQ(s["uri"], "rtsp://10.0.0.5:554/live.sdp/trackID=1") << "the SETUP line's address";
    EXPECT_EQ(s["response"], expectedResponse(s, "secret", "SETUP"));
    EXPECT_NE(s["cnonce"], f["cnonce"]) << "every answer has a fresh client nonce";
    EXPECT_EQ(setup.substr(setup.size() - 4), "\r\n\r\n");

    const std::string absolute = composer.setup("rtsp://10.0.0.6/x/trackID=2", kRTSPSetupTCP, 0);
    EXPECT_EQ(digestFields(absolute)["uri"], "rtsp://10.0.0.6/x/trackID=2");

    for (const auto& [method, text] : {std::pair<std::string, std::string>{"PLAY", composer.play(nullptr, false)},
                                       {"PAUSE", composer.pause()},
                                       {"SET_PARAMETER", composer.setParameter()},
                                       {"TEARDOWN", composer.teardown()}}) {
        SCOPED_TRACE(method);
        auto p = digestFields(text);
        EXPECT_EQ(p["uri"], "rtsp://10.0.0.5:554/live.sdp");
        EXPECT_EQ(p["response"], expectedResponse(p, "secret", method));
    }
    // The frame-level OPTIONS carry no credentials.
    EXPECT_EQ(composer.forceIFrame().find("Authorization"), std::string::npos);
    EXPECT_EQ(composer.frameLevel(3).find("Authorization"), std::string::npos);
}

TEST_F(ComposerTest, DigestWithoutQopIsTheShortForm) {
    RTSPRequestComposer composer(&option);
    const std::string text = composer.describeDigest("admin", "secret", "GStreamer RTSP Server", "abc", "");
    const std::string ha1 = md5Hex("admin:GStreamer RTSP Server:secret");
    const std::string ha2 = md5Hex("DESCRIBE:rtsp://10.0.0.5:554/live.sdp");
    EXPECT_NE(text.find("\r\nAuthorization: Digest username=\"admin\", realm=\"GStreamer RTSP Server\", "
                        "nonce=\"abc\", uri=\"rtsp://10.0.0.5:554/live.sdp\", response=\"" +
                        md5Hex(ha1 + ":abc:" + ha2) + "\"\r\n\r\n"),
              std::string::npos)
        << text;
}

// The challenge's opaque goes back unchanged, quoted, in every Digest line of the session.
TEST_F(ComposerTest, DigestOpaqueInEveryLine) {
    RTSPRequestComposer composer(&option);
    const std::string opaque = "5ccc069c\"403e\\baf9";
    const std::string opaqueField = ", opaque=\"5ccc069c\\\"403e\\\\baf9\"";
    const std::string ha1 = md5Hex("admin:cam:secret");
    const auto line = [&](const std::string& method, const std::string& uri) {
        return "\r\nAuthorization: Digest username=\"admin\", realm=\"cam\", nonce=\"abc\", uri=\"" + uri +
               "\", response=\"" + md5Hex(ha1 + ":abc:" + md5Hex(method + ":" + uri)) + "\"" + opaqueField + "\r\n\r\n";
    };
    const std::string describe = composer.describeDigest("admin", "secret", "cam", "abc", "", opaque);
    EXPECT_EQ(describe, "DESCRIBE rtsp://10.0.0.5:554/live.sdp RTSP/1.0\r\nCSeq: 1\r\n" +
                            std::string(kRTSPDescribeHeaders) +
                            line("DESCRIBE", "rtsp://10.0.0.5:554/live.sdp").substr(2));
    ASSERT_EQ(composer.setSession("1234"), 0);
    const std::string setup = composer.setup("trackID=1", kRTSPSetupTCP, 0);
    EXPECT_NE(setup.find(line("SETUP", "rtsp://10.0.0.5:554/live.sdp/trackID=1")), std::string::npos) << setup;
    for (const auto& [method, text] : {std::pair<std::string, std::string>{"PLAY", composer.play(nullptr, false)},
                                       {"PAUSE", composer.pause()},
                                       {"SET_PARAMETER", composer.setParameter()},
                                       {"TEARDOWN", composer.teardown()}}) {
        SCOPED_TRACE(method);
        EXPECT_NE(text.find(line(method, "rtsp://10.0.0.5:554/live.sdp")), std::string::npos) << text;
    }

    // With qop the opaque still comes last and takes no part in the response.
    RTSPRequestComposer withQop(&option);
    const std::string text = withQop.describeDigest("u", "p", "r", "n", "auth", "op");
    auto f = digestFields(text);
    EXPECT_EQ(f["opaque"], "op");
    EXPECT_EQ(f["response"], expectedResponse(f, "p", "DESCRIBE"));
    EXPECT_NE(text.find("\", response=\"" + f["response"] + "\", opaque=\"op\"\r\n\r\n"), std::string::npos) << text;

    // No opaque, no field; one that would break the header refuses the request.
    RTSPRequestComposer plain(&option);
    EXPECT_EQ(plain.describeDigest("u", "p", "r", "n", "auth", "").find("opaque"), std::string::npos);
    EXPECT_EQ(plain.describeDigest("u", "p", "r", "n", "", "a\r\nX: 1"), "");
    EXPECT_EQ(plain.describeDigest("u", "p", "r", "n", "", std::string("a\0b", 3)), "");
}

TEST_F(ComposerTest, DigestQopChoice) {
    struct Case {
        const char* qop;
        bool answered;
    } cases[] = {{"auth", true}, {"auth-int,auth", true}, {"AUTH", true}, {"auth-int", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qop);
        RTSPRequestComposer composer(&option);
        auto f = digestFields(composer.describeDigest("u", "p", "r", "n", c.qop));
        EXPECT_EQ(f.count("qop") == 1, c.answered);
        if (c.answered) {
            EXPECT_EQ(f["qop"], "auth");
        }
        EXPECT_EQ(f["response"], expectedResponse(f, "p", "DESCRIBE"));
    }
}

TEST_F(ComposerTest, PathOnlyRealmAnswersThePathOfTheRequestUri) {
    option.query = "?x=1";
    RTSPRequestComposer composer(&option);
    auto d = digestFields(composer.describeDigest("u", "p", kRTSPPathOnlyDigestRealm, "n", ""));
    EXPECT_EQ(d["uri"], "/live.sdp?x=1");
    EXPECT_EQ(d["response"], expectedResponse(d, "p", "DESCRIBE"));
    auto s = digestFields(composer.setup("trackID=1", kRTSPSetupTCP, 0));
    EXPECT_EQ(s["uri"], "/live.sdp/trackID=1");
}

TEST_F(ComposerTest, DigestQuotesAndRefusesLineBreaks) {
    RTSPRequestComposer composer(&option);
    const std::string text = composer.describeDigest("a\"b\\c", "p", "r", "n", "");
    EXPECT_NE(text.find("username=\"a\\\"b\\\\c\""), std::string::npos) << text;
    auto f = digestFields(text);
    const std::string ha1 = md5Hex("a\"b\\c:r:p");
    EXPECT_NE(text.find(md5Hex(ha1 + ":n:" + md5Hex("DESCRIBE:rtsp://10.0.0.5:554/live.sdp"))), std::string::npos);
    EXPECT_EQ(composer.describeDigest("evil\r\nX: 1", "p", "r", "n", ""), "");
}

TEST_F(ComposerTest, PlayHeaders) {
    RTSPRequestComposer composer(&option);
    composer.describe();
    const std::string none = composer.play(nullptr, true);
    EXPECT_EQ(none.find("Range"), std::string::npos);
    EXPECT_EQ(none.find("Scale"), std::string::npos);
    EXPECT_EQ(none.find("Speed"), std::string::npos);

    t_RTSPCustomPlay block{};
    std::snprintf(block.range, sizeof block.range, "%s", "npt=now-");
    const std::string noFlag = composer.play(&block, false);
    EXPECT_EQ(noFlag.find("Range"), std::string::npos) << "Range only with the flag";
    EXPECT_EQ(noFlag.find("Scale"), std::string::npos);
    EXPECT_NE(composer.play(&block, true).find("\r\nRange: npt=now-\r\n"), std::string::npos);

    struct Case {
        float value;
        const char* text;
    } cases[] = {{2.0f, "2"},
                 {0.5f, "0.5"},
                 {-4.0f, "-4"},
                 {std::numeric_limits<float>::quiet_NaN(), "nan"},
                 {std::numeric_limits<float>::infinity(), "inf"},
                 {-std::numeric_limits<float>::infinity(), "-inf"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        t_RTSPCustomPlay b{};
        b.scale = c.value;
        b.speed = c.value;
        const std::string text = composer.play(&b, true);
        EXPECT_NE(text.find(std::string("\r\nScale: ") + c.text + "\r\nSpeed: " + c.text + "\r\n\r\n"),
                  std::string::npos)
            << text;
    }
    // A range without a terminator is cut at 128 characters; one with a line break is refused.
    t_RTSPCustomPlay full{};
    std::fill(std::begin(full.range), std::end(full.range), 'r');
    EXPECT_NE(composer.play(&full, true).find("Range: " + std::string(128, 'r') + "\r\n"), std::string::npos);
    t_RTSPCustomPlay broken{};
    std::snprintf(broken.range, sizeof broken.range, "%s", "npt=0-\r\nX: 1");
    EXPECT_EQ(composer.play(&broken, true), "");
}

}  // namespace
