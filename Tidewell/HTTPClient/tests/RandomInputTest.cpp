// Random and mangled input for the parsers that read what servers send: run under ASan and UBSan
// they must neither fault nor read or write outside their buffers.
#include "Base64.h"
#include "DepSysInfo.h"
#include "HTTPRequest.h"
#include "WWWAuthenticate.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace {

// Random text made mostly of pieces that matter to the challenge reader.
std::string randomReply(std::mt19937& rng) {
    // One draw in four adds a raw byte instead of a piece, so well-formed fragments get broken at
    // random places.
    static const char* const kPieces[] = {
        "WWW-Authenticate:",
        "Proxy-Authenticate:",
        " Digest ",
        " Basic ",
        " NTLM ",
        " Negotiate ",
        "realm=",
        "nonce=",
        "qop=",
        "algorithm=",
        "\"",
        "\\",
        ",",
        "=",
        " ",
        "\t",
        "\r\n",
        "\n",
        "\r",
        "auth",
        "MD5",
        "TlRMTVNTUAACAAAA",
        "HTTP/1.1 401 Unauthorized\r\n",
    };
    std::string out;
    const int count = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < count; ++i) {
        if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
            out.push_back(static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng)));  // NUL included
        } else {
            // The distribution includes both its ends, hence the size minus one.
            out += kPieces[std::uniform_int_distribution<std::size_t>(0, std::size(kPieces) - 1)(rng)];
        }
    }
    return out;
}

std::string randomBytes(std::mt19937& rng, std::size_t maxLength) {
    std::string out(std::uniform_int_distribution<std::size_t>(0, maxLength)(rng), '\0');
    for (char& c : out) {
        c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
    }
    return out;
}

// Even rounds use assembled header fragments and odd rounds plain noise of up to 400 bytes. Each
// reply is read as a server and as a proxy challenge, with the ad flag off and on, and then
// offered to a request. The seed is fixed, so a failing round comes back on the next run with the
// same library.
TEST(RandomInput, ChallengeReaderAndComposerStayInBounds) {
    std::mt19937 rng(20240601u);
    QNTR::Network::HTTP::Request request;
    ASSERT_EQ(request.setTarget("10.0.0.1", "80", "CORP\\user", "pw"), 0);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string reply = i % 2 == 0 ? randomReply(rng) : randomBytes(rng, 400);
        // A heap copy of exactly the reply's size, so ASan sees a read past its end.
        auto exact = std::make_unique<char[]>(reply.size());
        std::copy(reply.begin(), reply.end(), exact.get());
        const std::string_view view(exact.get(), reply.size());
        for (const bool ad : {false, true}) {
            for (const auto header : {WWWAuthenticateHeader::Server, WWWAuthenticateHeader::Proxy}) {
                const WWWAuthenticate record(view, ad, header);
                for (const std::string* value :
                     {&WWWAuthenticate_FirstValue(record), &WWWAuthenticate_SecondValue(record),
                      &WWWAuthenticate_FourthValue(record)}) {
                    // The length 3 is given explicitly because the set contains a NUL, which would
                    // otherwise end it early. A CR, LF or NUL kept in a value could split the
                    // header line it is later written into.
                    ASSERT_EQ(value->find_first_of(std::string_view("\r\n\0", 3)), std::string::npos);
                }
            }
        }
        request.reset();
        ASSERT_EQ(request.setPath("/x"), 0);
        // The proxy reading is tried only when the server reading refuses the reply; one
        // acceptance is enough to compose.
        if (request.parseChallenge(view) == 0 || request.parseProxyChallenge(view) == 0) {
            ++accepted;
            const auto bytes = request.compose();
            const std::string composed(bytes.begin(), bytes.end());
            // Exactly one empty line, at the end: nothing the server sent broke a header line.
            EXPECT_EQ(composed.find("\r\n\r\n"), composed.size() - 4) << composed;
        }
    }
    // Without this the composer checks could pass simply because no random reply was ever
    // accepted.
    EXPECT_GT(accepted, 0) << "the random replies reached the composer";
}

// Plays the exchange in order: a bare NTLM offer, a composed answer, then a second reply carrying
// a random token. Each round builds a new request, so no state from an earlier exchange carries
// over.
TEST(RandomInput, ADChallengeTokensStayInBounds) {
    std::mt19937 rng(7u);
    for (int i = 0; i < 3000; ++i) {
        QNTR::Network::HTTP::Request request;
        ASSERT_EQ(request.setTarget("10.0.0.1", "80", "CORP\\user", "pw"), 0);
        request.setADAuth(1);
        ASSERT_EQ(request.setPath("/x"), 0);
        ASSERT_EQ(request.parseChallenge("HTTP/1.1 401 X\r\nWWW-Authenticate: NTLM\r\n\r\n"), 0);
        ASSERT_FALSE(request.compose().empty());
        // Random Base64 alphabet text of any length up to the reader's limit.
        static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
        std::string token(std::uniform_int_distribution<std::size_t>(1, kWWWAuthMaxToken)(rng), 'A');
        for (char& c : token) {
            // The alphabet has 65 characters counting '+', '/' and '=', so the indexes run from 0
            // to 64 and the array's closing NUL is not picked. Padding may land in the middle of a
            // token.
            c = kAlphabet[std::uniform_int_distribution<int>(0, 64)(rng)];
        }
        // Refusing the token is a valid outcome; only an accepted one must lead to a non-empty
        // request.
        if (request.parseChallenge("HTTP/1.1 401 X\r\nWWW-Authenticate: NTLM " + token + "\r\n\r\n") == 0) {
            EXPECT_FALSE(request.compose().empty());
        }
    }
}

TEST(RandomInput, Base64DecodeStaysInItsOutput) {
    std::mt19937 rng(99u);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = randomBytes(rng, 200);
        auto exactText = std::make_unique<char[]>(text.size());
        std::copy(text.begin(), text.end(), exactText.get());
        const std::size_t capacity = std::uniform_int_distribution<std::size_t>(0, 160)(rng);
        // At capacity 0 one byte is allocated, but the decoder is still told 0.
        auto out = std::make_unique<std::uint8_t[]>(capacity == 0 ? 1 : capacity);  // ASan knows this size
        const std::uint16_t n = Base64_Decode(std::string_view(exactText.get(), text.size()), out.get(), capacity);
        if (n != kBase64DecodeFailed) {
            // The count must stay below the capacity, since out[n] holds the terminator and has to
            // lie inside the buffer.
            ASSERT_LT(n, capacity);
            ASSERT_EQ(out[n], 0);
        } else {
            // Failure is allowed only for lack of room, not for odd characters. Ten characters
            // count as two whole groups, so 3 * 2 + 1 = 7 bytes must be enough, while 6 may be
            // refused.
            ASSERT_TRUE(capacity == 0 || 3 * (text.size() / 4) + 1 > capacity);
        }
    }
}

TEST(RandomInput, FindValueStaysInTheText) {
    std::mt19937 rng(5u);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = randomBytes(rng, 64);
        auto exact = std::make_unique<char[]>(text.size());
        std::copy(text.begin(), text.end(), exact.get());
        const std::string start = randomBytes(rng, 2);
        const std::string end = randomBytes(rng, 2);
        std::string out;
        // The delimiters are 0 to 2 random bytes, so empty ones occur too. The flags switch on
        // every 2nd, 3rd and 5th round, and since those periods share no factor, every combination
        // turns up within 30 rounds.
        const int found = DepSysInfo_FindValue(std::string_view(exact.get(), text.size()), start, end, &out, i % 2 == 0,
                                               i % 3 == 0, i % 5 == 0);
        if (found == 1) {
            ASSERT_LE(out.size(), text.size());
        }
    }
}

}  // namespace
