/*
 * Checks how P2P messages are built, encrypted and read back, with a buffer layout that the stages
 * share: a four-byte length word, the text, then a zero. composeRequestJSON fills the buffer,
 * sealFrame turns the text into upper-case hex of its cipher text in place, and openFrame reverses
 * that in place. Sealed bytes are also opened by separate Python code, so a mistake made alike in
 * sealing and opening still shows. The shared key is state of the whole process, so the key tests
 * clear it first. Refusals are expected to return -1 or null, and the tables also check the log
 * line.
 */
#include "P2PProtocol.h"

#include "P2PProtocolTestSupport.h"
#include "testpeers/PeerProcess.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The register-server and P2P-server messages: composing, sealing and opening frames, the
// parsers over exact spans, and the blocking exchange against a TLS register server written
// apart from the client (testpeers/p2p_register_server.py on testpeers/p2pframe.py).

namespace {

using namespace p2ptest;

// An opened frame in an exact-size heap copy (length word, text, the terminating zero), so that
// a parser reading past it is an ASan report.
std::unique_ptr<P2PProtocolInfo> parseText(int kind, const std::string& json) {
    const std::string framed = frameOf(json) + '\0';
    // A std::string keeps a terminator of its own past its size, which would hide an overread by
    // one byte. This array ends exactly where the span does.
    auto exact = std::make_unique<char[]>(framed.size());
    std::memcpy(exact.get(), framed.data(), framed.size());
    // The copy is freed on return, so the parsed result must own its data and not point into the
    // span.
    return parseResponseMessage(kind, std::span<const char>(exact.get(), framed.size()));
}

// For tests that look only at the result. Those that check the log too call parseText under a
// ProtocolLog of their own.
std::unique_ptr<P2PProtocolInfo> parseQuietly(int kind, const std::string& json) {
    return quietly([&] { return parseText(kind, json); });
}

// Takes the address in network byte order, as inet_addr gives it. inet_ntoa writes into a buffer
// that its next call may overwrite, so the text is copied into the returned string at once.
std::string dotted(std::uint64_t address) {
    in_addr a{};
    a.s_addr = static_cast<in_addr_t>(address);
    return inet_ntoa(a);
}

// ---- Composing ---------------------------------------------------------------------------------

struct ComposeCase {
    const char* name;
    int type;
    P2PRequestContext context;
    // Size of the whole buffer, so the length word and the terminating zero count against it as
    // well as the text.
    std::size_t capacity;
    const char* expected;  // null: -1 and nothing written
};

// The ports set here all differ, so a value composed under the wrong key shows up in the
// comparison. Fields not set stay zero, which is where the "audio rtp port":0 entries of the
// expected text come from. Addresses are in network byte order and ports are plain numbers.
t_P2PCameraInfo sampleCamera() {
    t_P2PCameraInfo c{};
    std::strcpy(c.cameraID, "0002D1A0B0C0");
    std::strcpy(c.fwVersion, "1.2.3-b45");
    c.lanIP = inet_addr("192.168.1.20");
    c.lanHTTPPort = 80;
    c.lanRTSPPort = 554;
    c.lanHTTPSPort = 443;
    c.publicIP = inet_addr("203.0.113.7");
    c.publicHTTPPort = 8080;
    c.publicRTSPPort = 8554;
    c.publicHTTPSPort = 8443;
    c.p2pServerIP = inet_addr("198.51.100.1");
    c.p2pServerPort = 10000;
    c.p2pCameraIP = inet_addr("203.0.113.7");
    c.p2pCameraPort = 40001;
    c.relayServerIP = inet_addr("198.51.100.2");
    c.relayCameraIP = inet_addr("10.8.0.5");
    c.relayVPNPort = 1194;
    c.relayHTTPPort = 30080;
    c.relayRTSPPort = 30554;
    c.relayHTTPSPort = 30443;
    c.reset = 1;
    return c;
}

TEST(P2PCompose, RequestsTable) {
    static const t_P2PCameraInfo camera = sampleCamera();
    P2PRequestContext id;
    id.cameraID = "0002D1A0B0C0";
    P2PRequestContext invite;
    // The context holds a pointer, so the camera must outlive the table. An invite takes its
    // notify address and port from the p2pCamera fields, hence port 40001 in the expected text and
    // not 8080. The same context serves "set camera info", which leaves the port step out.
    invite.cameraInfo = &camera;
    invite.portStep = 2;
    P2PRequestContext accept;
    accept.notifyIP = inet_addr("203.0.113.9");
    accept.notifyPort = 5000;
    accept.portStep = -1;
    P2PRequestContext reject = accept;
    // Reason 21 has a text in the reject table and 22 has none. The second is still composed, with
    // "Unknown" as its reason, and is not refused.
    reject.rejectReason = 21;
    P2PRequestContext rejectUnknown = accept;
    rejectUnknown.rejectReason = 22;
    P2PRequestContext quote;
    // A quote would end the JSON string early, so an ID with one is refused and not escaped.
    quote.cameraID = "0002D1\"A0B0C";
    P2PRequestContext space;
    space.cameraID = "0002 D1A0B0C0";
    P2PRequestContext empty;
    empty.cameraID = "";

    // Types 1 to 10 are composed, and 0, 11 and -1 are refused. For the two size cases, the port
    // predict text has 50 characters, so word, text and zero take 4 + 50 + 1 = 55 bytes. The
    // composer wants one byte more, so 56 passes and 55 does not.
    const ComposeCase cases[] = {
        {"port predict", 10, {}, 1024, R"({"request":"P2P port predict","p2p version":"0.1"})"},
        {"server list", 3, {}, 4096, R"({"request":"Get p2pserver list","p2p version":"0.1"})"},
        {"camera info", 1, id, 4096, R"({"request":"Get camera info","p2p version":"0.1","camera id":"0002D1A0B0C0"})"},
        {"camera login", 4, id, 1024, R"({"request":"Camera login","p2p version":"0.1","camera id":"0002D1A0B0C0"})"},
        {"camera logout", 5, id, 1024, R"({"request":"Camera logout","p2p version":"0.1","camera id":"0002D1A0B0C0"})"},
        {"keep alive", 6, id, 1024,
         R"({"request":"Camera keep alive","p2p version":"0.1","camera id":"0002D1A0B0C0"})"},
        {"invite", 7, invite, 1024,
         R"({"request":"P2P invite","p2p version":"0.1","notify ip":"203.0.113.7","notify port":40001,"port step":2})"},
        {"accept", 8, accept, 1024,
         R"({"request":"P2P accept","p2p version":"0.1","notify ip":"203.0.113.9","notify port":5000,"port step":-1})"},
        {"reject", 9, reject, 1024,
         R"({"request":"P2P reject","p2p version":"0.1","notify ip":"203.0.113.9","notify port":5000,"reason":"Exceed max listen socket number"})"},
        {"reject, unknown reason", 9, rejectUnknown, 1024,
         R"({"request":"P2P reject","p2p version":"0.1","notify ip":"203.0.113.9","notify port":5000,"reason":"Unknown"})"},
        {"set camera info", 2, invite, 1024,
         R"({"request":"Set camera info","p2p version":"0.1","camera id":"0002D1A0B0C0","fw version":"1.2.3-b45",)"
         R"("lan":{"ip":"192.168.1.20","http port":80,"rtsp port":554,"audio rtp port":0,"https port":443},)"
         R"("public":{"ip":"203.0.113.7","http port":8080,"rtsp port":8554,"audio rtp port":0,"https port":8443},)"
         R"("p2p":{"server ip":"198.51.100.1","server port":10000,"camera ip":"203.0.113.7","camera port":40001},)"
         R"("relay":{"server ip":"198.51.100.2","camera ip":"10.8.0.5","vpn port":1194,"http port":30080,"rtsp port":30554,)"
         R"("audio rtp port":0,"https port":30443},"reset":1})"},
        // The text and its zero fit exactly, with the buffer's last byte to spare; one less does not.
        {"fits exactly", 10, {}, 56, R"({"request":"P2P port predict","p2p version":"0.1"})"},
        {"one byte short", 10, {}, 55, nullptr},
        {"set camera info too long", 2, invite, 200, nullptr},
        {"unknown type 0", 0, {}, 1024, nullptr},
        {"unknown type 11", 11, {}, 1024, nullptr},
        {"unknown type -1", -1, {}, 1024, nullptr},
        {"no device ID", 1, {}, 1024, nullptr},
        {"empty device ID", 1, empty, 1024, nullptr},
        {"quote in device ID", 1, quote, 1024, nullptr},
        {"space in device ID", 4, space, 1024, nullptr},
        {"invite without camera", 7, {}, 1024, nullptr},
        {"set camera info without camera", 2, {}, 1024, nullptr},
        {"buffer smaller than a length word", 10, {}, 5, nullptr},
    };
    for (const ComposeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A filler other than zero shows which bytes the composer wrote. In a buffer of zeros the
        // checks for the terminator and the last byte would pass even if it wrote neither.
        std::vector<char> buffer(c.capacity, '\x5A');
        const std::vector<char> before = buffer;
        const int n = quietly([&] { return composeRequestJSON(c.type, buffer, c.context); });
        if (c.expected == nullptr) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(buffer, before) << "a refused request wrote into the buffer";
            continue;
        }
        const std::string text = c.expected;
        // The result counts the length word and the text but not the zero. The length word itself
        // counts the text alone.
        ASSERT_EQ(n, static_cast<int>(4 + text.size()));
        EXPECT_EQ(lengthWord(buffer.data()), text.size());
        EXPECT_EQ(std::string(buffer.data() + 4, text.size()), text);
        EXPECT_EQ(buffer[4 + text.size()], '\0');
        // Even when the text ends far earlier, the composer has to clear the last byte, since the
        // filler would still be there otherwise.
        EXPECT_EQ(buffer.back(), '\0');
    }
}

// The version text used here would close its string and add a key "x" to the object. The 1024-byte
// buffer is the size in which the table above composes the same request, so lack of room does not
// explain the refusal.
TEST(P2PCompose, SetCameraInfoRefusesTextsThatWouldBreakTheJSON) {
    t_P2PCameraInfo camera = sampleCamera();
    std::strcpy(camera.fwVersion, "1.0\",\"x\":\"");
    P2PRequestContext context;
    context.cameraInfo = &camera;
    std::vector<char> buffer(1024, '\0');
    EXPECT_EQ(quietly([&] { return composeRequestJSON(2, buffer, context); }), -1);
    // Starting from a good record again leaves the camera ID as the only bad field.
    camera = sampleCamera();
    // The composer must stop at the end of the array when it looks for the zero. Reading on would
    // run into the fields behind the ID.
    std::memset(camera.cameraID, 'A', sizeof camera.cameraID);  // no terminating zero
    EXPECT_EQ(quietly([&] { return composeRequestJSON(2, buffer, context); }), -1);
}

// ---- Sealing and opening -----------------------------------------------------------------------

// Opens a sealed frame with the fixtures' own frame code; the padded plain text in hex, padding
// kept, so the padding itself can be checked.
std::string openWithFixture(const std::string& frame) {
    // Skips the binary length word. What remains is pasted into a shell command, so it must be
    // plain hex digits.
    const std::string hex = frame.substr(4);
    // AES in CBC mode with the first 16 bytes of the key as the initial vector, which is what
    // sealFrame has to match. The script uses single quotes throughout because the shell command
    // wraps it in double ones.
    const std::string script = "import sys; sys.path.insert(0, '" + testpeers::peersDir() +
                               "'); import p2pframe; from cryptography.hazmat.primitives.ciphers import Cipher, "
                               "algorithms, modes; k = bytes.fromhex('" +
                               testKey() +
                               "'); "
                               "d = Cipher(algorithms.AES(k), modes.CBC(k[:16])).decryptor(); "
                               "print((d.update(bytes.fromhex('" +
                               hex + "')) + d.finalize()).hex())";
    std::string out = run(testpeers::python() + " -c \"" + script + "\"");
    // print ends its output with a newline, which would spoil the comparison with hexOf.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// Lower case, as Python's hex() writes it. The loop variable is unsigned because a negative char
// would be widened with leading ones: byte 0x80 would print as ffffff80 and be cut to "ff".
std::string hexOf(const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// The sizes follow from the 50-character text: padding brings it to 64 bytes, hex doubles that to
// 128 digits, and the length word makes 132. After sealing, the length word counts the digits and
// not the plain bytes.
TEST_F(WithKey, SealedPortPredictIs132BytesAndOpensWithTheFixtureCode) {
    std::vector<char> buffer(kP2PDatagramBufferSize, '\0');
    ASSERT_EQ(composeRequestJSON(10, buffer, {}), 54);
    // Copied before sealing, which overwrites the plain text in the same buffer.
    const std::string plain(buffer.data() + 4, 50);
    const int sealed = sealFrame(buffer);
    ASSERT_EQ(sealed, 132);
    EXPECT_EQ(lengthWord(buffer.data()), 128u);
    const std::string frame(buffer.data(), 132);
    // The search starts at offset 4 because the length word is binary and not hex.
    EXPECT_EQ(frame.find_first_not_of("0123456789ABCDEF", 4), std::string::npos) << "not upper-case hex";
    // 50 plain bytes and 14 pad bytes of value 14.
    EXPECT_EQ(openWithFixture(frame), hexOf(plain + std::string(14, '\x0e')));
}

// The text fills three blocks exactly, yet padding still adds a whole block, so 48 becomes 64
// bytes and 128 digits. Without that block the opener could not tell the last text byte from a pad
// length.
TEST_F(WithKey, FortyEightByteTextGetsSixteenPadBytes) {
    const std::string text = R"({"request":"P2P port predict","p2p version":"1"})";
    ASSERT_EQ(text.size(), 48u);
    std::vector<char> buffer(kP2PDatagramBufferSize, '\0');
    const std::string framed = frameOf(text);
    std::memcpy(buffer.data(), framed.data(), framed.size());
    ASSERT_EQ(sealFrame(buffer), 4 + 128);
    EXPECT_EQ(openWithFixture(std::string(buffer.data(), 132)), hexOf(text + std::string(16, '\x10')));
}

// composeRequestJSON and sealFrame count the length word in their results, while openFrame returns
// the length of the text alone. That is why 4 is taken off the composed size and nothing off the
// opened one.
TEST_F(WithKey, SealThenOpenGivesTheTextBackWithItsZero) {
    std::vector<char> buffer(kP2PDatagramBufferSize, '\0');
    P2PRequestContext id;
    id.cameraID = "0002D1A0B0C0";
    const int composed = composeRequestJSON(1, buffer, id);
    const std::string plain(buffer.data() + 4, static_cast<std::size_t>(composed - 4));
    const int sealed = sealFrame(buffer);
    ASSERT_GT(sealed, 0);
    ASSERT_EQ(openFrame(buffer, static_cast<std::size_t>(sealed), "test"), static_cast<int>(plain.size()));
    EXPECT_EQ(lengthWord(buffer.data()), plain.size());
    // Built from the bare pointer, so it ends at the first zero. Had openFrame not written one
    // after the text, leftovers of the longer hex frame would follow.
    EXPECT_EQ(std::string(buffer.data() + 4), plain);
}

// The refused frame stays in the buffer as readable text, so a caller must stop at -1 and not send
// what the buffer holds. The key is cleared first because an earlier test may have set one.
TEST(P2PSharedKey, WithoutAKeyNothingIsSealed) {
    clearP2PSharedKey();
    std::vector<char> buffer(kP2PDatagramBufferSize, '\0');
    ASSERT_EQ(composeRequestJSON(10, buffer, {}), 54);
    const std::vector<char> before = buffer;
    ProtocolLog log;
    const int sealed = sealFrame(buffer);
    const std::string text = log.take();
    EXPECT_EQ(sealed, -1);
    EXPECT_NE(text.find("no shared key"), std::string::npos) << text;
    EXPECT_EQ(buffer, before);
}

// The refused keys include one digit too few, one too many, and the right length with a letter
// that is not hex. Lower-case digits are accepted.
TEST(P2PSharedKey, OnlySixtyFourHexDigitsAreTaken) {
    clearP2PSharedKey();
    for (const std::string& bad :
         {std::string(63, 'A'), std::string(65, 'A'), std::string(63, 'A') + "G", std::string()}) {
        SCOPED_TRACE(bad);
        ProtocolLog log;
        const bool taken = setP2PSharedKey(bad);
        const std::string logged = log.take();
        EXPECT_FALSE(taken);
        EXPECT_FALSE(hasP2PSharedKey());
        // Sixty digits are enough to recognise the 63-digit runs used here, even if a log line cut
        // a few of them off.
        EXPECT_EQ(logged.find(std::string(60, 'A')), std::string::npos) << "a key reached the log";
    }
    EXPECT_TRUE(setP2PSharedKey(std::string(64, 'a')));
    EXPECT_TRUE(hasP2PSharedKey());
    // The key outlives the test, so it is removed for those that run after it.
    clearP2PSharedKey();
}

// The frame's size is what openFrame is told it holds, and the capacity is the size of the buffer
// around it. Keeping them apart allows a frame that is whole but has no byte left behind it.
struct OpenCase {
    const char* name;
    std::string frame;
    std::size_t capacity;
};

// A badly padded frame, made with the fixture's cipher: two blocks whose last byte is zero.
std::string badlyPaddedFrame() {
    // The text "{}" and 30 zero bytes make 32 bytes, which the cipher takes without adding
    // padding. Valid padding ends in a byte from 1 to 16, so the final zero cannot pass.
    const std::string script = "import sys; sys.path.insert(0, '" + testpeers::peersDir() +
                               "'); from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes; "
                               "k = bytes.fromhex('" +
                               testKey() +
                               "'); "
                               "e = Cipher(algorithms.AES(k), modes.CBC(k[:16])).encryptor(); "
                               "print((e.update(b'{}' + bytes(30)) + e.finalize()).hex().upper())";
    std::string hex = run(testpeers::python() + " -c \"" + script + "\"");
    // Two blocks are 64 hex digits, and the cut drops the newline that print added. The digits are
    // upper case like those of a sealed frame, so the padding is what sets this one apart.
    hex.resize(64);
    return frameOf(hex);
}

// Each case must return -1, log a line with the caller's tag and leave the buffer as it was. The
// last part opens the good frame, which shows that the cases fail for their defects and not for
// the key.
TEST_F(WithKey, FramesThatCannotBeOpenedAreRefusedAndChangeNothing) {
    std::vector<char> sealedBuffer(kP2PDatagramBufferSize, '\0');
    ASSERT_EQ(composeRequestJSON(10, sealedBuffer, {}), 54);
    const int sealedSize = sealFrame(sealedBuffer);
    const std::string good(sealedBuffer.data(), static_cast<std::size_t>(sealedSize));
    // Random cipher text opens under the run's random key about once in 200 draws (its padding
    // happens to be valid), so the draw is repeated until the fixture sees a last byte that no
    // padding has: 0 or above 16.
    std::mt19937 random(7);
    std::string randomHex;
    for (;;) {
        randomHex.clear();
        for (int i = 0; i < 128; ++i) {
            randomHex.push_back("0123456789ABCDEF"[random() % 16]);
        }
        const std::string plain = openWithFixture(frameOf(randomHex));
        ASSERT_EQ(plain.size(), 128u);
        // 128 digits are 64 bytes, so the two digits from position 126 are the last plain byte,
        // the one that gives the pad length.
        const unsigned long last = std::stoul(plain.substr(126), nullptr, 16);
        if (last == 0 || last > 16) {
            break;
        }
    }
    // The good frame is 132 bytes with a length word of 128. Keeping 68 bytes leaves the word too
    // large, and so does writing 160 over it. A word of all ones would wrap to 3 if 4 were added
    // in 32 bits, and so pass a careless size check. 94 digits give 47 bytes, which is not a
    // multiple of 16. The last case has no byte after the frame and is refused, although the
    // 50-byte text would fit.
    const OpenCase cases[] = {
        {"no length word", "\0\0\0", 1024},
        {"length past the bytes held", good.substr(0, 4 + 64), 1024},
        {"whole frame announced longer", withLengthWord(good.substr(4), 160), 1024},
        {"length word all ones", withLengthWord(good.substr(4), 0xFFFFFFFFu), 1024},
        {"zero length", withLengthWord("", 0), 1024},
        {"odd digit count", frameOf(good.substr(4, 127)), 1024},
        {"not whole blocks", frameOf(good.substr(4, 96 - 2)), 1024},
        {"non-hex digits", frameOf(std::string(64, 'Z')), 1024},
        {"random hex", frameOf(randomHex), 1024},
        {"bad padding", badlyPaddedFrame(), 1024},
        {"no room for the zero", good, good.size()},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> buffer(c.capacity, '\x33');
        std::memcpy(buffer.data(), c.frame.data(), std::min(c.frame.size(), buffer.size()));
        const std::vector<char> before = buffer;
        ProtocolLog log;
        const int opened = openFrame(buffer, c.frame.size(), "test");
        const std::string logged = log.take();
        EXPECT_EQ(opened, -1);
        EXPECT_NE(logged.find("[test]"), std::string::npos) << "refused without a log line";
        // The bad padding is seen only after decryption, so openFrame must not decrypt over the
        // buffer before it has checked the result.
        EXPECT_EQ(buffer, before);
    }
    // The same frame, whole and with room for its zero, opens.
    std::vector<char> buffer(good.size() + 1);
    std::memcpy(buffer.data(), good.data(), good.size());
    // 128 digits give 64 bytes, and taking off the 14 pad bytes leaves 50.
    EXPECT_EQ(openFrame(buffer, good.size(), "test"), 50);
}

// ---- Parsers -----------------------------------------------------------------------------------

std::string cameraInfoReply(const std::string& response = "Success", const std::string& lanHttpPort = "80",
                            bool withRelay = true) {
    // The port is pasted in without quotes, so a caller can pass a string, a real or a number out
    // of range as the JSON value. The camera ID has 20 characters and the firmware version 41,
    // both longer than the fields that receive them, and one address cannot be parsed.
    std::string text =
        R"({"response":")" + response +
        R"(","p2p version":"0.1","camera id":"0002D1A0B0C0ABCDEFGH",)"
        R"("fw version":"V1.0.0.1234567890123456789012345678901234",)"
        R"("lan":{"ip":"192.168.1.20","http port":)" +
        lanHttpPort +
        R"(,"rtsp port":554,"https port":443},)"
        R"("public":{"ip":"203.0.113.7","http port":8080,"rtsp port":8554,"https port":8443},)"
        R"("p2p":{"server ip":"198.51.100.1","server port":10000,"camera ip":"not an address","camera port":40001})";
    // The parser requires the relay object, so leaving it out makes a reply that fails.
    if (withRelay) {
        text += R"(,"relay":{"server ip":"198.51.100.2","camera ip":"10.8.0.5","vpn port":1194,"http port":30080,)"
                R"("rtsp port":30554,"https port":30443})";
    }
    return text + "}";
}

// Address and port both count up with the index, so a dropped or reordered entry can be told from
// the values. Zero servers gives an empty array, which is still a valid reply.
std::string serverListReply(int servers) {
    std::string text = R"({"response":"Success","p2p version":"0.1","p2p server info":[)";
    for (int i = 0; i < servers; ++i) {
        text += (i > 0 ? "," : "") + std::string(R"({"ip":"198.51.100.)") + std::to_string(i + 1) + R"(","port":)" +
                std::to_string(10000 + i) + "}";
    }
    return text + "]}";
}

// Texts that are too long are cut and do not fail the parse: of the 20 characters of the ID the
// base keeps 15 and the record 16. An address that cannot be read does not fail it either.
TEST(P2PParse, CameraInfoFillsTheRecord) {
    auto info = parseQuietly(1, cameraInfoReply());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->kind, 1);
    EXPECT_EQ(info->responseCode, 11);
    EXPECT_STREQ(info->p2pVersion, "0.1");
    EXPECT_STREQ(info->cameraID, "0002D1A0B0C0ABC");  // 15 characters in the base
    // The kind decides which derived type the parser returns, and the cast does not check it, so
    // the kind passed above must match the type named here.
    const t_P2PCameraInfo& c = *static_cast<P2PProtocolInfoGetCameraInfo&>(*info).cameraInfo;
    EXPECT_STREQ(c.cameraID, "0002D1A0B0C0ABCD");
    EXPECT_STREQ(c.fwVersion, "V1.0.0.1234567890123456789012345");  // 32 characters
    EXPECT_EQ(dotted(c.lanIP), "192.168.1.20");
    EXPECT_EQ(c.lanHTTPPort, 80);
    EXPECT_EQ(c.lanRTSPPort, 554);
    EXPECT_EQ(c.lanHTTPSPort, 443);
    EXPECT_EQ(dotted(c.publicIP), "203.0.113.7");
    EXPECT_EQ(c.publicHTTPPort, 8080);
    EXPECT_EQ(c.publicRTSPPort, 8554);
    EXPECT_EQ(c.publicHTTPSPort, 8443);
    EXPECT_EQ(dotted(c.p2pServerIP), "198.51.100.1");
    EXPECT_EQ(c.p2pServerPort, 10000);
    EXPECT_EQ(c.p2pCameraIP, 0xFFFFFFFFu) << "an unparsable address gives all ones";
    EXPECT_EQ(c.p2pCameraPort, 40001);
    EXPECT_EQ(dotted(c.relayServerIP), "198.51.100.2");
    EXPECT_EQ(dotted(c.relayCameraIP), "10.8.0.5");
    EXPECT_EQ(c.relayVPNPort, 1194);
    EXPECT_EQ(c.relayHTTPPort, 30080);
    EXPECT_EQ(c.relayRTSPPort, 30554);
    EXPECT_EQ(c.relayHTTPSPort, 30443);
    // The reply carries no "reset", so the field must come out zero and not uninitialised.
    EXPECT_EQ(c.reset, 0);
}

// Entries past the eighth are dropped without failing the reply, and the count says 8 and not 10,
// so a loop up to the count stays inside the array.
TEST(P2PParse, ServerListKeepsTheFirstEight) {
    auto ten = parseQuietly(3, serverListReply(10));
    ASSERT_NE(ten, nullptr);
    const t_P2PServerList& list = *static_cast<P2PProtocolInfoGetP2PServerList&>(*ten).serverList;
    ASSERT_EQ(list.count, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(dotted(list.servers[i].ip), "198.51.100." + std::to_string(i + 1));
        EXPECT_EQ(list.servers[i].port, 10000 + i);
    }
    // An empty list is a success with count 0, so callers must check the count as well as the
    // pointer.
    auto none = parseQuietly(3, serverListReply(0));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(static_cast<P2PProtocolInfoGetP2PServerList&>(*none).serverList->count, 0);
}

// Of the second relay entry, the keys that are there are kept and the rest read as zero, so a
// caller can meet a counted server whose ports are 0. The protocol text is cut to nine characters.
TEST(P2PParse, CameraLoginKeepsAndCountsARelayEntryWithAKeyMissing) {
    const std::string text =
        R"({"response":"Success","p2p version":"0.1","camera id":"0002D1A0B0C0","p2p server info":[{"ip":"198.51.100.1","port":10000}],)"
        R"("relay server info":[{"ip":"198.51.100.2","online number":12,"vpn port":1194,"http port":30080,"rtsp port":30554,)"
        R"("https port":30443,"vpn protocol":"udp-and-more"},{"ip":"198.51.100.3","online number":3}]})";
    ProtocolLog log;
    auto info = parseText(4, text);
    const std::string logged = log.take();
    ASSERT_NE(info, nullptr);
    auto& login = static_cast<P2PProtocolInfoCameraLogin&>(*info);
    EXPECT_STREQ(login.cameraID, "0002D1A0B0C0");
    EXPECT_EQ(login.serverList->count, 1);
    ASSERT_EQ(login.relayServerList->count, 2);
    const t_P2PRelayServerEntry& first = login.relayServerList->servers[0];
    EXPECT_EQ(first.onlineNumber, 12u);
    EXPECT_EQ(first.httpsPort, 30443);
    EXPECT_STREQ(first.vpnProtocol, "udp-and-m");
    const t_P2PRelayServerEntry& second = login.relayServerList->servers[1];
    EXPECT_EQ(dotted(second.ip), "198.51.100.3");
    EXPECT_EQ(second.onlineNumber, 3u);
    EXPECT_EQ(second.vpnPort, 0);
    EXPECT_NE(logged.find("Missing expected node on RelayServerInfo"), std::string::npos) << logged;

    // The first element lacks keys just like the entry tolerated above, so the number 7 after it
    // is what makes this parse fail.
    auto broken = parseQuietly(4, R"({"response":"Success","p2p version":"0.1","camera id":"x","p2p server info":[],)"
                                  R"("relay server info":[{"ip":"198.51.100.2"},7]})");
    EXPECT_EQ(broken, nullptr) << "an element that is not an object fails the whole parse";
}

// The text is given without its frame, since parseText adds the length word and the zero. The kind
// is both the parser to use and the value expected back in the result.
struct ParseCase {
    const char* name;
    int kind;
    std::string text;
    bool parses;
    int responseCode;     // when it parses
    const char* logLine;  // a line the failure (or success) logs, or null
};

TEST(P2PParse, RepliesTable) {
    // A reply with a known response other than "Success" parses without further keys and carries
    // just its code. Ports must be JSON integers from 0 to 65535: cut to 16 bits, 65536 would turn
    // into 0 and -1 into 65535. In the tag parsers' log lines, 0 stands with a missing key and 1
    // with a value of the wrong type. Notifies have no response, so their code stays 0. The deep
    // nesting case only has to come back with null and not exhaust the stack.
    const ParseCase cases[] = {
        {"invalid device id", 1, R"({"response":"Invalid device id"})", true, 15, nullptr},
        {"no relay", 1, cameraInfoReply("Success", "80", false), false, 0,
         "[parseGetCameraInfoResponseJSON] Invalid response"},
        {"http port as a string", 1, cameraInfoReply("Success", "\"80\""), false, 0, "Invalid response"},
        {"http port above 65535", 1, cameraInfoReply("Success", "65536"), false, 0, "Invalid response"},
        {"http port negative", 1, cameraInfoReply("Success", "-1"), false, 0, "Invalid response"},
        {"http port as a real", 1, cameraInfoReply("Success", "80.0"), false, 0, "Invalid response"},
        {"http port 65535", 1, cameraInfoReply("Success", "65535"), true, 11, nullptr},
        {"success in lower case", 1, R"({"response":"success"})", false, 0, "Invalid response field"},
        {"response as a number", 3, R"({"response":11})", false, 0, "[parseResponseJSONStringToTag] 1"},
        {"response missing", 3, R"({"p2p version":"0.1"})", false, 0, "[parseResponseJSONStringToTag] 0"},
        {"server list not an array", 3, R"({"response":"Success","p2p version":"0.1","p2p server info":{}})", false, 0,
         "Invalid response"},
        {"server entry port as a string", 3,
         R"({"response":"Success","p2p version":"0.1","p2p server info":[{"ip":"1.2.3.4","port":"1"}]})", false, 0,
         "Invalid response"},
        {"server list refused", 3, R"({"response":"Internal server error"})", true, 17, nullptr},
        {"general reply", 2, R"({"response":"Device has logged in"})", true, 13, nullptr},
        {"general reply of keep alive", 6, R"({"response":"Success"})", true, 11, nullptr},
        {"not JSON", 3, "response: Success", false, 0, "not JSON"},
        {"a JSON array", 3, R"(["Success"])", false, 0, "not a JSON object"},
        {"empty text", 3, "", false, 0, "[parseResponseJSONStringToTag] 0"},
        {"deep nesting", 3, std::string(5000, '[') + std::string(5000, ']'), false, 0, nullptr},
        {"port predict", 10, R"({"request":"P2P port predict","public ip":"203.0.113.9","public port":61000})", true, 0,
         nullptr},
        {"port predict, port missing", 10, R"({"public ip":"203.0.113.9"})", false, 0,
         "[parsePortPredictJSON] Invalid notify"},
        {"accept notify", 19, R"({"public ip":"203.0.113.9","public port":61000,"port step":3})", true, 0, nullptr},
        {"accept notify, step a string", 19, R"({"public ip":"203.0.113.9","public port":61000,"port step":"3"})",
         false, 0, "[parseNotifyJSON] Invalid notify"},
        {"reject notify", 20, R"({"reason":"Exceed max listen socket number"})", true, 0, nullptr},
        {"reject notify, unknown reason", 20, R"({"reason":"Busy"})", false, 0, "Invalid response field"},
        {"reject notify, reason a number", 20, R"({"reason":21})", false, 0, "[parseRejectionReasonJSONStringToTag] 1"},
        {"unknown kind", 99, R"({"response":"Success"})", false, 0, nullptr},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log for each case, so a line left by the case before cannot satisfy this one.
        ProtocolLog log;
        auto info = parseText(c.kind, c.text);
        const std::string logged = log.take();
        if (c.logLine != nullptr) {
            EXPECT_NE(logged.find(c.logLine), std::string::npos) << logged;
        }
        if (!c.parses) {
            EXPECT_EQ(info, nullptr);
            continue;
        }
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->kind, c.kind);
        EXPECT_EQ(info->responseCode, c.responseCode);
    }
}

// The port step is signed, as a NAT may hand out falling ports. The reason text turns back into
// 21, the number that the compose table turns into this same text. Port 0 is in range for the
// parser, so a caller that needs a usable port has to check for it.
TEST(P2PParse, NotifyAndRejectCarryTheirValues) {
    auto notify = parseQuietly(19, R"({"public ip":"203.0.113.9","public port":61000,"port step":-2})");
    ASSERT_NE(notify, nullptr);
    const auto& n = static_cast<P2PProtocolInfoNotify&>(*notify);
    EXPECT_EQ(dotted(n.publicIP), "203.0.113.9");
    EXPECT_EQ(n.publicPort, 61000);
    EXPECT_EQ(n.portStep, -2);
    auto reject = parseQuietly(20, R"({"reason":"Exceed max listen socket number"})");
    ASSERT_NE(reject, nullptr);
    EXPECT_EQ(static_cast<P2PProtocolInfoRejectNotify&>(*reject).reason, 21);
    auto predict = parseQuietly(10, R"({"public ip":"203.0.113.9","public port":0})");
    ASSERT_NE(predict, nullptr);
    EXPECT_EQ(static_cast<P2PProtocolInfoPortPredict&>(*predict).publicPort, 0);
}

// The text has 22 characters, so word, text and zero need 27 bytes. With 26 the text is complete
// but its zero would lie past the span.
TEST(P2PParse, LengthWordMustLeaveRoomForTheZero) {
    const std::string json = R"({"response":"Success"})";
    const std::string framed = frameOf(json) + '\0';
    auto parse = [](const char* data, std::size_t size) {
        return quietly([&] { return parseResponseMessage(2, std::span<const char>(data, size)); });
    };
    // Frame and zero fit: parses.
    EXPECT_NE(parse(framed.data(), framed.size()), nullptr);
    // The same text filling the span to its end leaves no room for the zero.
    EXPECT_EQ(parse(framed.data(), framed.size() - 1), nullptr);
    // Three bytes cannot hold the length word, so the size has to be checked before the word is
    // read.
    EXPECT_EQ(parse(framed.data(), 3), nullptr);
    // A length word past the span, up to the all-ones word.
    for (std::uint32_t length : {static_cast<std::uint32_t>(json.size() + 1), 4096u, 0xFFFFFFFFu, 0xFFFFFFFCu}) {
        SCOPED_TRACE(length);
        const std::string bad = withLengthWord(json, length);
        // Adding the 4 bytes of the word to 0xFFFFFFFC gives 0 in 32 bits, which would look as if
        // it fitted. The parser has to compare without that wrap.
        auto exact = std::make_unique<char[]>(bad.size());
        std::memcpy(exact.get(), bad.data(), bad.size());
        EXPECT_EQ(parse(exact.get(), bad.size()), nullptr);
    }
}

// Here the message's own "request" text selects the parser, where parseResponseMessage is told the
// kind by its caller. "P2P invite" is a request that composeRequestJSON writes, but it is refused
// as an incoming one.
TEST(P2PParse, TaggedMessagesNameTheirKind) {
    struct TagCase {
        const char* name;
        std::string text;
        int kind;  // 0: refused
        // Must be set when the kind is 0, because the loop then searches the log for it without a
        // null check.
        const char* logLine;
    } cases[] = {
        {"invite notify", R"({"request":"P2P invite notify","public ip":"203.0.113.9","public port":1,"port step":0})",
         18, nullptr},
        {"port predict", R"({"request":"P2P port predict","public ip":"203.0.113.9","public port":1})", 10, nullptr},
        {"unknown request", R"({"request":"P2P invite"})", 0, "Invalid request field"},
        {"request a number", R"({"request":7})", 0, "[parseRequestJSONStringToTag] 1"},
        {"request missing", R"({})", 0, "[parseRequestJSONStringToTag] 0"},
        {"invite notify without its keys", R"({"request":"P2P invite notify"})", 0, "Invalid notify"},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string framed = frameOf(c.text) + '\0';
        ProtocolLog log;
        auto info = parseRequestJSONStringToTag(std::span<const char>(framed.data(), framed.size()));
        const std::string logged = log.take();
        if (c.kind == 0) {
            EXPECT_EQ(info, nullptr);
            EXPECT_NE(logged.find(c.logLine), std::string::npos) << logged;
        } else {
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->kind, c.kind);
        }
    }
}

// The lookup goes from number to text and gives "Unknown" for a number the table lacks, so its
// result can be printed without a null check.
TEST(P2PParse, ReasonTextLookup) {
    EXPECT_STREQ(lookupReasonText(21, kP2PRejectReasonTable), "Exceed max listen socket number");
    EXPECT_STREQ(lookupReasonText(22, kP2PRejectReasonTable), "Unknown");
    EXPECT_STREQ(lookupReasonText(11, kP2PResponseTable), "Success");
    EXPECT_STREQ(lookupReasonText(18, kP2PRequestTagTable), "P2P invite notify");
}

}  // namespace
