/*
 * Drives Request through the NTLM handshake without a network. A test gives the account to
 * setTarget, feeds 401 replies to parseChallenge and picks the next message out of the
 * Authorization line that compose writes. A challenge without a token leads to a type-1 message,
 * one with a type-2 token to a type-3. The tokens are decoded with OpenSSL and read through
 * libntlm's message structs. The handshake state lives in Request and outlasts startRequest: after
 * two accepted challenges parseChallenge returns -1 until restartADHandshake is called.
 */
#include "HTTPRequest.h"

#include <gtest/gtest.h>
#include <ntlm.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using QNTR::Network::HTTP::Request;

// Goes into the type-2 message and into the libntlm calls that compute the expected responses; the
// comparison holds only while both use the same eight bytes.
constexpr std::uint8_t kServerChallenge[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// Overwrites two bytes in place and drops the bits above 16; the vector must already reach at + 2,
// as nothing is checked or grown here.
void putLE16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Low half first: 0x00008201 is stored as 01 82 00 00.
void putLE32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    putLE16(out, at, v & 0xFFFF);
    putLE16(out, at + 2, v >> 16);
}
std::uint32_t le32(const std::uint8_t* p) {
    // The top byte is widened to unsigned before the shift, because a value of 0x80 or more
    // shifted by 24 would not fit in an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A fixed NTLM type-2 message: target name `domain`, the challenge above, no target info.
std::vector<std::uint8_t> type2Message(const std::string& domain, std::uint32_t domainOffset = 48) {
    // A 48-byte head, then the name at two bytes a character: "SERVERDOM" makes 48 + 18 = 66
    // bytes. What is not written below stays zero, which leaves the target info empty.
    std::vector<std::uint8_t> m(48 + 2 * domain.size(), 0);
    // Eight bytes take in the literal's closing NUL, which is part of the signature.
    std::memcpy(m.data(), "NTLMSSP", 8);
    putLE32(m, 8, 2);
    putLE16(m, 12, static_cast<std::uint32_t>(2 * domain.size()));
    putLE16(m, 14, static_cast<std::uint32_t>(2 * domain.size()));
    // Only the announced offset follows the parameter; the name itself is written at 48 in any
    // case. Another value therefore gives a message whose header points away from its own text.
    putLE32(m, 16, domainOffset);
    putLE32(m, 20, 0x00008201);
    std::memcpy(m.data() + 24, kServerChallenge, 8);
    for (std::size_t i = 0; i < domain.size(); ++i) {
        // The low byte of a UTF-16LE unit; the high byte stays zero, so the name must be ASCII.
        m[48 + 2 * i] = static_cast<std::uint8_t>(domain[i]);
    }
    return m;
}

// Base64 with OpenSSL's own coder, independent of the module's.
std::string encode(const std::vector<std::uint8_t>& bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. It does not count that NUL in its result, so the resize drops it: 66
    // bytes need a buffer of 89 and give 88 characters.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}
std::vector<std::uint8_t> decode(const std::string& text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    const int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    EXPECT_GE(n, 0) << text;
    std::size_t size = n < 0 ? 0 : static_cast<std::size_t>(n);
    // For example, 50 bytes travel as 68 characters ending in one '='. EVP_DecodeBlock returns 51
    // for them, and this loop brings the size back to 50.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
        --size;  // EVP_DecodeBlock counts the padding as bytes
    }
    out.resize(size);
    return out;
}

// The Base64 text after "Authorization: <scheme> " up to the line end.
std::string tokenOf(const std::string& request, const std::string& scheme) {
    const std::string key = "Authorization: " + scheme + " ";
    const std::size_t at = request.find(key);
    if (at == std::string::npos) {
        // A missing header gives an empty token, which decodes to no bytes, so the size assertion
        // in the calling test stops it before a message field is read.
        return {};
    }
    const std::size_t start = at + key.size();
    return request.substr(start, request.find("\r\n", start) - start);
}

// A string of an NTLM message, bounds-checked against the message.
std::string field(const std::vector<std::uint8_t>& m, const tSmbStrHeader& h, bool unicode) {
    const std::size_t offset = h.offset;
    const std::size_t len = h.len;
    // The length is compared with what remains after the offset, not added to it, so a huge offset
    // cannot wrap round and pass.
    if (offset > m.size() || len > m.size() - offset) {
        ADD_FAILURE() << "string outside the message";
        return {};
    }
    std::string out;
    for (std::size_t i = 0; i < len; i += unicode ? 2 : 1) {
        // For a Unicode field the step of two keeps the low byte of each unit, which is enough for
        // the ASCII names used here.
        out.push_back(static_cast<char>(m[offset + i]));
    }
    return out;
}

// The challenge lines bring their own line ends; the last "\r\n" is the blank line that closes the
// head. Tests that need an unfinished head build it by hand instead.
std::string reply(const std::string& challenges) { return "HTTP/1.1 401 Unauthorized\r\n" + challenges + "\r\n"; }

std::string compose(Request& request) {
    const auto bytes = request.compose();
    return std::string(bytes.begin(), bytes.end());
}

// A test gets its own Request with AD authentication on, but no target: it must call setTarget
// before the first challenge.
class HTTPRequestNTLMTest : public ::testing::Test {
protected:
    void SetUp() override {
        request.setADAuth(1);
        startRequest();
    }
    // Prepares a GET without a body on the same Request. It touches neither the account nor the AD
    // flag, and the count of used challenges survives it, so a test can call it again to stand for
    // a later request of the same client.
    void startRequest() {
        request.reset();
        request.setOptions(nullptr);
        request.setBody(false, nullptr, 0);
        ASSERT_EQ(request.setPath("/cgi-bin/sysinfo.cgi"), 0);
    }
    Request request;
};

TEST_F(HTTPRequestNTLMTest, HandshakeSendsType1ThenAType3LibntlmReadsBack) {
    ASSERT_EQ(request.setTarget("10.0.0.5", "80", "CORP\\alice", "s3cret pw"), 0);
    ASSERT_EQ(request.parseChallenge(reply("WWW-Authenticate: NTLM\r\n")), 0);

    const std::vector<std::uint8_t> type1 = decode(tokenOf(compose(request), "NTLM"));
    tSmbNtlmAuthRequest negotiate;
    // 32 bytes are the fixed part of a type-1: signature, type, flags and two string headers. The
    // upper bound keeps the copy inside the struct, and the memset covers whatever a shorter
    // message leaves unfilled.
    ASSERT_GE(type1.size(), 32u);
    ASSERT_LE(type1.size(), sizeof negotiate);
    std::memset(&negotiate, 0, sizeof negotiate);
    std::memcpy(&negotiate, type1.data(), type1.size());
    EXPECT_EQ(std::memcmp(negotiate.ident, "NTLMSSP", 8), 0);
    EXPECT_EQ(le32(type1.data() + 8), 1u);
    EXPECT_EQ(le32(type1.data() + 12), 0xB207u);
    // The string headers come from the struct, but their offsets count from the start of the
    // message, so the text is read from the decoded bytes.
    EXPECT_EQ(field(type1, negotiate.user, false), "alice");
    EXPECT_EQ(field(type1, negotiate.domain, false), "CORP");

    const std::string challenge = encode(type2Message("SERVERDOM"));
    ASSERT_EQ(request.parseChallenge(reply("WWW-Authenticate: NTLM " + challenge + "\r\n")), 0);
    const std::string composed = compose(request);
    // Port 80 is expected to be left out of the Host line.
    EXPECT_EQ(composed.rfind("GET /cgi-bin/sysinfo.cgi HTTP/1.1\r\nHost: 10.0.0.5\r\nAuthorization: NTLM ", 0), 0u);
    const std::vector<std::uint8_t> type3 = decode(tokenOf(composed, "NTLM"));
    tSmbNtlmAuthResponse answer;
    // The fixed part of a type-3: signature and type (12 bytes), six string headers of 8, and 4
    // bytes of flags.
    ASSERT_GE(type3.size(), 64u);
    ASSERT_LE(type3.size(), sizeof answer);
    std::memset(&answer, 0, sizeof answer);
    std::memcpy(&answer, type3.data(), type3.size());
    EXPECT_EQ(std::memcmp(answer.ident, "NTLMSSP", 8), 0);
    EXPECT_EQ(le32(type3.data() + 8), 3u) << "a type-3 message";
    EXPECT_EQ(field(type3, answer.uUser, true), "alice");
    EXPECT_EQ(field(type3, answer.uDomain, true), "CORP") << "the account's domain, not the server's";

    // The responses are the password's answer to this challenge.
    std::uint8_t nt[24];
    std::uint8_t lm[24];
    // Both responses depend on the password and the challenge alone, so they can be computed here
    // and compared byte for byte. A challenge read from the wrong place in the type-2 would show
    // up as a mismatch.
    ntlm_smb_nt_encrypt("s3cret pw", kServerChallenge, nt);
    ntlm_smb_encrypt("s3cret pw", kServerChallenge, lm);
    ASSERT_EQ(answer.ntResponse.len, 24u);
    ASSERT_EQ(answer.lmResponse.len, 24u);
    EXPECT_EQ(std::memcmp(type3.data() + answer.ntResponse.offset, nt, 24), 0);
    EXPECT_EQ(std::memcmp(type3.data() + answer.lmResponse.offset, lm, 24), 0);

    // libntlm's own reader of the message agrees.
    char* dump = nullptr;
    std::size_t dumpSize = 0;
    FILE* out = open_memstream(&dump, &dumpSize);
    ASSERT_NE(out, nullptr);
    dumpSmbNtlmAuthResponse(out, &answer);
    // The buffer and size of open_memstream are only valid after a flush or close, so the stream
    // is closed before they are read; the buffer then belongs to the caller, who frees it.
    std::fclose(out);
    const std::string dumped(dump, dumpSize);
    std::free(dump);
    EXPECT_NE(dumped.find("User = alice"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("Domain = CORP"), std::string::npos) << dumped;

    // Two challenges in the client's life, no more, even on a new request.
    EXPECT_EQ(request.parseChallenge(reply("WWW-Authenticate: NTLM " + challenge + "\r\n")), -1);
    // Starting a new request does not give the two challenges back.
    startRequest();
    EXPECT_EQ(request.parseChallenge(reply("WWW-Authenticate: NTLM\r\n")), -1);
}

// Negotiate wins although it is listed second and in lower case, and the answer spells the scheme
// "Negotiate". The token is a bare NTLM message: its type is read at byte 8, as with the NTLM
// scheme. The account is in user@domain form, split at the '@'.
TEST_F(HTTPRequestNTLMTest, NegotiatePreferredAndCarriesTheSameMessages) {
    ASSERT_EQ(request.setTarget("10.0.0.5", "80", "bob@corp.example", "pw"), 0);
    ASSERT_EQ(request.parseChallenge(reply("WWW-Authenticate: NTLM\r\nwww-authenticate: negotiate\r\n")), 0);
    const std::vector<std::uint8_t> type1 = decode(tokenOf(compose(request), "Negotiate"));
    ASSERT_GE(type1.size(), 32u);
    EXPECT_EQ(le32(type1.data() + 8), 1u);
    tSmbNtlmAuthRequest negotiate;
    std::memset(&negotiate, 0, sizeof negotiate);
    std::memcpy(&negotiate, type1.data(), type1.size());
    EXPECT_EQ(field(type1, negotiate.user, false), "bob");
    EXPECT_EQ(field(type1, negotiate.domain, false), "corp.example");

    ASSERT_EQ(request.parseChallenge(reply("WWW-Authenticate: Negotiate " + encode(type2Message("X")) + "\r\n")), 0);
    const std::vector<std::uint8_t> type3 = decode(tokenOf(compose(request), "Negotiate"));
    ASSERT_GE(type3.size(), 64u);
    EXPECT_EQ(le32(type3.data() + 8), 3u);
    tSmbNtlmAuthResponse answer;
    std::memset(&answer, 0, sizeof answer);
    std::memcpy(&answer, type3.data(), type3.size());
    EXPECT_EQ(field(type3, answer.uUser, true), "bob");
    EXPECT_EQ(field(type3, answer.uDomain, true), "corp.example");
}

// The account names no domain, so the type-3 must carry an empty one, neither the server's "EVIL"
// nor bytes from elsewhere. The type-2 is 56 bytes long while its name offset is 4294967040, yet
// the challenge is still accepted and answered.
TEST_F(HTTPRequestNTLMTest, BareUserTakesNoDomainFromTheServer) {
    ASSERT_EQ(request.setTarget("10.0.0.5", "80", "carol", "pw"), 0);
    ASSERT_EQ(request.parseChallenge(reply("WWW-Authenticate: NTLM\r\n")), 0);
    // A hostile type-2 whose target name points far outside the message.
    const std::string hostile = encode(type2Message("EVIL", 0xFFFFFF00u));
    ASSERT_EQ(request.parseChallenge(reply("WWW-Authenticate: NTLM " + hostile + "\r\n")), 0);
    const std::vector<std::uint8_t> type3 = decode(tokenOf(compose(request), "NTLM"));
    ASSERT_GE(type3.size(), 64u);
    tSmbNtlmAuthResponse answer;
    std::memset(&answer, 0, sizeof answer);
    std::memcpy(&answer, type3.data(), type3.size());
    EXPECT_EQ(field(type3, answer.uUser, true), "carol");
    EXPECT_EQ(field(type3, answer.uDomain, true), "");
}

// The client asks again when a 401 header arrived in pieces; a refused reading must not use up
// one of the two challenges of the handshake.
TEST_F(HTTPRequestNTLMTest, RefusedReadingsDoNotUseUpTheHandshake) {
    ASSERT_EQ(request.setTarget("10.0.0.5", "80", "dave", "pw"), 0);
    EXPECT_EQ(request.parseChallenge(reply("WWW-Authenticate: Basic realm=\"x\"\r\n")), -1);
    // Cut inside the scheme name, with neither a line end nor the closing blank line.
    EXPECT_EQ(request.parseChallenge("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NT"), -1);
    EXPECT_EQ(request.parseChallenge(reply("WWW-Authenticate: NTLM\r\n")), 0);
    const std::string challenge = "WWW-Authenticate: NTLM " + encode(type2Message("D")) + "\r\n";
    // The header name and scheme take 23 characters, so the cut at 30 leaves seven characters of
    // the token. Were this reading accepted, the complete challenge below would be the third and
    // be refused.
    EXPECT_EQ(request.parseChallenge("HTTP/1.1 401 Unauthorized\r\n" + challenge.substr(0, 30)), -1);
    EXPECT_EQ(request.parseChallenge(reply(challenge)), 0);
    const std::vector<std::uint8_t> type3 = decode(tokenOf(compose(request), "NTLM"));
    ASSERT_GE(type3.size(), 64u);
    EXPECT_EQ(le32(type3.data() + 8), 3u);
    EXPECT_EQ(request.parseChallenge(reply("WWW-Authenticate: NTLM\r\n")), -1) << "the handshake is used up";
}

// The token is valid Base64 but no NTLM message: 1364 slashes decode to 1023 bytes of 0xFF, so
// there is no signature and any length or offset read from it has all bits set. A type-3 must
// still come out.
TEST_F(HTTPRequestNTLMTest, GarbageTokenStillComposesCleanly) {
    ASSERT_EQ(request.setTarget("10.0.0.5", "80", "CORP\\erin", "pw"), 0);
    ASSERT_EQ(request.parseChallenge(reply("WWW-Authenticate: NTLM\r\n")), 0);
    ASSERT_EQ(request.parseChallenge(reply("WWW-Authenticate: NTLM " + std::string(1364, '/') + "\r\n")), 0);
    const std::string composed = compose(request);
    const std::vector<std::uint8_t> type3 = decode(tokenOf(composed, "NTLM"));
    ASSERT_GE(type3.size(), 64u);
    EXPECT_EQ(le32(type3.data() + 8), 3u);
}

}  // namespace

namespace {

// A new handshake for a later request of the client: the counter and the token start again, the
// AD flag stays.
TEST_F(HTTPRequestNTLMTest, RestartedHandshakeRunsAgain) {
    ASSERT_EQ(request.setTarget("10.0.0.5", "80", "CORP\\frank", "pw"), 0);
    const std::string challenge = "WWW-Authenticate: NTLM " + encode(type2Message("D")) + "\r\n";
    ASSERT_EQ(request.parseChallenge(reply("WWW-Authenticate: NTLM\r\n")), 0);
    ASSERT_EQ(request.parseChallenge(reply(challenge)), 0);
    // Confirms that the handshake is used up, so the acceptance further down can only come from
    // the restart.
    ASSERT_EQ(request.parseChallenge(reply("WWW-Authenticate: NTLM\r\n")), -1);

    startRequest();
    // startRequest alone would leave the next challenge refused; this call is what makes room for
    // two more. The target is not set again, so the handshake runs on the account given at the
    // top.
    request.restartADHandshake();
    EXPECT_TRUE(request.adAuth());
    ASSERT_EQ(request.parseChallenge(reply("WWW-Authenticate: NTLM\r\n")), 0);
    const std::vector<std::uint8_t> type1 = decode(tokenOf(compose(request), "NTLM"));
    ASSERT_GE(type1.size(), 32u);
    EXPECT_EQ(le32(type1.data() + 8), 1u) << "a type-1 again, not a type-3 from the old token";
    ASSERT_EQ(request.parseChallenge(reply(challenge)), 0);
    const std::vector<std::uint8_t> type3 = decode(tokenOf(compose(request), "NTLM"));
    ASSERT_GE(type3.size(), 64u);
    EXPECT_EQ(le32(type3.data() + 8), 3u);
}

}  // namespace
