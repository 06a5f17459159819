/*
 * Parses whole 401 and 407 replies into challenge records and compares scheme, usability and
 * values with what is expected. Two tables cover the choice between challenges, quoting, letter
 * case, length limits and the opaque value, with a new record for each row. A last test cuts one
 * reply short at many lengths to show that only finished header lines count. Of the numbered
 * accessors, the first gives the nonce, then come realm, qop and the NTLM or Negotiate token.
 */
#include "WWWAuthenticate.h"

#include "SplitFeed.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr auto kServer = WWWAuthenticateHeader::Server;
constexpr auto kProxy = WWWAuthenticateHeader::Proxy;

// Each header passed in must bring its own line end, because the CR LF added here is the blank
// line that closes the head. An empty argument gives a reply that offers no challenge.
std::string reply401(const std::string& headers) {
    return "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n" + headers + "\r\n";
}

// Values that do not belong to the chosen scheme are expected empty, so a row also catches a leak
// from a challenge that was passed over, such as the realm of a Digest that lost to Basic.
struct Case {
    const char* name;
    std::string reply;
    // A lone Digest counts as nothing when this is true, and a lone NTLM counts as nothing when it
    // is false.
    bool ad;
    WWWAuthenticateHeader header;
    // Means little without usable: when no challenge is found the kind is still kWWWAuthBasic, the
    // same as for a real Basic offer.
    int kind;
    // False when nothing suitable was found, but also when the challenge found cannot be answered;
    // kind then still names it, as in the row whose only qop is auth-int.
    bool usable;
    // What an unusable Digest leaves here depends on the defect. A nonce of 512 characters is
    // dropped while the realm stays; an unterminated quote or a CR inside the nonce empties the
    // realm as well, though it was read earlier.
    std::string nonce;
    std::string realm;
    // Either auth or empty, in lower case even when the server sends AUTH. Empty stands for a
    // challenge without qop, which is usable, and for one offering only auth-int, which is not.
    std::string qop;
    std::string token;
};

TEST(WWWAuthenticate, ChoosesAndReadsTheChallenge) {
    // These lengths sit on both sides of a limit: a nonce may have 511 characters and a token
    // 1364, and one more makes the challenge unusable. The longest good value must come back
    // whole, so cutting it short fails too.
    const std::string nonce511(511, 'n');
    const std::string nonce512(512, 'n');
    const std::string token1364(1364, 'T');
    const std::string token1365(1365, 'T');
    // In the rows about preference the better scheme is sent last, Digest after Basic and
    // Negotiate after NTLM, so a reader that took the first challenge would fail. The realm with
    // an escaped quote reaches the reader with one backslash before the quote and must come back
    // without it.
    const Case cases[] = {
        {"Basic alone", reply401("WWW-Authenticate: Basic realm=\"cam\"\r\n"), false, kServer, kWWWAuthBasic, true, "",
         "", "", ""},
        {"Digest with qop first", reply401("WWW-Authenticate: Digest qop=\"auth\", realm=\"r1\", nonce=\"n1\"\r\n"),
         false, kServer, kWWWAuthDigest, true, "n1", "r1", "auth", ""},
        {"Digest with qop last, as Apache sends it",
         reply401("WWW-Authenticate: Digest realm=\"r1\", nonce=\"n1\", algorithm=MD5, qop=\"auth\"\r\n"), false,
         kServer, kWWWAuthDigest, true, "n1", "r1", "auth", ""},
        {"Digest without qop", reply401("WWW-Authenticate: Digest realm=\"r1\", nonce=\"n1\"\r\n"), false, kServer,
         kWWWAuthDigest, true, "n1", "r1", "", ""},
        {"qop list answered with auth alone",
         reply401("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth-int, auth\"\r\n"), false, kServer,
         kWWWAuthDigest, true, "n", "r", "auth", ""},
        {"qop as a bare token", reply401("WWW-Authenticate: Digest realm=\"r\",nonce=\"n\",qop=auth\r\n"), false,
         kServer, kWWWAuthDigest, true, "n", "r", "auth", ""},
        {"qop without auth cannot be answered",
         reply401("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"\r\n"), false, kServer,
         kWWWAuthDigest, false, "n", "r", "", ""},
        {"Basic then Digest in two lines: Digest",
         reply401("WWW-Authenticate: Basic realm=\"b\"\r\nWWW-Authenticate: Digest realm=\"d\", nonce=\"n\"\r\n"),
         false, kServer, kWWWAuthDigest, true, "n", "d", "", ""},
        {"Basic and Digest in one line: Digest",
         reply401("WWW-Authenticate: Basic realm=\"b\", Digest realm=\"d\", nonce=\"n\", qop=\"auth\"\r\n"), false,
         kServer, kWWWAuthDigest, true, "n", "d", "auth", ""},
        {"unusable Digest falls back to Basic",
         reply401("WWW-Authenticate: Digest realm=\"d\"\r\nWWW-Authenticate: Basic realm=\"b\"\r\n"), false, kServer,
         kWWWAuthBasic, true, "", "", "", ""},
        {"names in any letter case", reply401("www-authenticate: DIGEST REALM=\"r\", Nonce=\"n\", QOP=\"AUTH\"\r\n"),
         false, kServer, kWWWAuthDigest, true, "n", "r", "auth", ""},
        {"no blank after the colon", reply401("WWW-AUTHENTICATE:Digest realm=\"r\",nonce=\"n\"\r\n"), false, kServer,
         kWWWAuthDigest, true, "n", "r", "", ""},
        {"bare LF line ends", "HTTP/1.1 401 Unauthorized\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\n\n", false,
         kServer, kWWWAuthDigest, true, "n", "r", "", ""},
        {"SHA-256 challenge skipped for the MD5 one",
         reply401("WWW-Authenticate: Digest realm=\"s\", nonce=\"x\", algorithm=SHA-256\r\n"
                  "WWW-Authenticate: Digest realm=\"m\", nonce=\"y\", algorithm=MD5\r\n"),
         false, kServer, kWWWAuthDigest, true, "y", "m", "", ""},
        {"only SHA-256: unusable", reply401("WWW-Authenticate: Digest realm=\"s\", nonce=\"x\", algorithm=SHA-256\r\n"),
         false, kServer, kWWWAuthDigest, false, "x", "s", "", ""},
        {"escaped quote in a realm", reply401("WWW-Authenticate: Digest realm=\"a\\\"b\", nonce=\"n\"\r\n"), false,
         kServer, kWWWAuthDigest, true, "n", "a\"b", "", ""},
        {"comma inside a quoted value", reply401("WWW-Authenticate: Digest realm=\"a, b\", nonce=\"n\"\r\n"), false,
         kServer, kWWWAuthDigest, true, "n", "a, b", "", ""},
        {"unterminated quote", reply401("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\r\n"), false, kServer,
         kWWWAuthDigest, false, "", "", "", ""},
        {"CR inside a nonce", reply401("WWW-Authenticate: Digest realm=\"r\", nonce=\"a\rb\"\r\n"), false, kServer,
         kWWWAuthDigest, false, "", "", "", ""},
        {"first realm counts", reply401("WWW-Authenticate: Digest realm=\"one\", realm=\"two\", nonce=\"n\"\r\n"),
         false, kServer, kWWWAuthDigest, true, "n", "one", "", ""},
        {"nonce of 511 characters", reply401("WWW-Authenticate: Digest realm=\"r\", nonce=\"" + nonce511 + "\"\r\n"),
         false, kServer, kWWWAuthDigest, true, nonce511, "r", "", ""},
        {"nonce of 512 characters", reply401("WWW-Authenticate: Digest realm=\"r\", nonce=\"" + nonce512 + "\"\r\n"),
         false, kServer, kWWWAuthDigest, false, "", "r", "", ""},
        {"unfinished last line is not read",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"", false, kServer,
         kWWWAuthBasic, false, "", "", "", ""},
        {"a challenge in the body is not read",
         "HTTP/1.1 401 Unauthorized\r\n\r\nWWW-Authenticate: Basic realm=\"x\"\r\n", false, kServer, kWWWAuthBasic,
         false, "", "", "", ""},
        {"the header name must match whole", reply401("X-WWW-Authenticate: Basic realm=\"x\"\r\n"), false, kServer,
         kWWWAuthBasic, false, "", "", "", ""},
        {"nothing offered", reply401(""), false, kServer, kWWWAuthBasic, false, "", "", "", ""},
        {"RTSP reply, same reader",
         "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Digest realm=\"streaming_server\", "
         "nonce=\"abc\"\r\n\r\n",
         false, kServer, kWWWAuthDigest, true, "abc", "streaming_server", "", ""},
        {"proxy challenge read from Proxy-Authenticate",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"p\", nonce=\"q\"\r\n"
         "WWW-Authenticate: Basic realm=\"w\"\r\n\r\n",
         false, kProxy, kWWWAuthDigest, true, "q", "p", "", ""},
        {"a proxy challenge is no server challenge",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n", false, kServer,
         kWWWAuthBasic, false, "", "", "", ""},
        {"AD: Negotiate before NTLM",
         reply401("WWW-Authenticate: NTLM\r\nWWW-Authenticate: Negotiate\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"),
         true, kServer, kWWWAuthNegotiate, true, "", "", "", ""},
        {"AD: NTLM with its token, blanks trimmed", reply401("WWW-Authenticate: NTLM   TlRMTVNTUAACAAAA==  \r\n"), true,
         kServer, kWWWAuthNTLM, true, "", "", "", "TlRMTVNTUAACAAAA=="},
        {"AD: scheme names in any letter case", reply401("www-authenticate: negotiate YIIB+w==\r\n"), true, kServer,
         kWWWAuthNegotiate, true, "", "", "", "YIIB+w=="},
        {"AD: token of 1364 characters", reply401("WWW-Authenticate: NTLM " + token1364 + "\r\n"), true, kServer,
         kWWWAuthNTLM, true, "", "", "", token1364},
        {"AD: token of 1365 characters", reply401("WWW-Authenticate: NTLM " + token1365 + "\r\n"), true, kServer,
         kWWWAuthNTLM, false, "", "", "", ""},
        {"AD: Basic and Digest do not count", reply401("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"), true,
         kServer, kWWWAuthBasic, false, "", "", "", ""},
        {"no AD: NTLM does not count", reply401("WWW-Authenticate: NTLM\r\n"), false, kServer, kWWWAuthBasic, false, "",
         "", "", ""},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since the checks below serve the whole table. They
        // are EXPECT checks, so a bad row does not hide those after it.
        SCOPED_TRACE(c.name);
        const WWWAuthenticate record(c.reply, c.ad, c.header);
        EXPECT_EQ(WWWAuthenticate_SchemeKind(record), c.kind);
        EXPECT_EQ(WWWAuthenticate_IsUsable(record), c.usable);
        // The values are compared for unusable records too, which pins down what a failed reading
        // leaves behind.
        EXPECT_EQ(WWWAuthenticate_FirstValue(record), c.nonce);
        EXPECT_EQ(WWWAuthenticate_SecondValue(record), c.realm);
        EXPECT_EQ(WWWAuthenticate_ThirdValue(record), c.qop);
        EXPECT_EQ(WWWAuthenticate_FourthValue(record), c.token);
    }
}

// The opaque of the chosen Digest challenge is kept as sent, so the answer can return it unchanged;
// it obeys the same rules as realm and nonce.
TEST(WWWAuthenticate, KeepsTheOpaqueOfTheChosenDigestChallenge) {
    // The nonce's limit applies here as well: with 512 characters the opaque comes back empty and
    // the challenge is unusable.
    const std::string opaque511(511, 'o');
    const std::string opaque512(512, 'o');
    struct OpaqueCase {
        const char* name;
        std::string headers;
        int kind;
        bool usable;
        // Tells how much of a bad challenge survives: the nonce stays when the opaque is merely
        // too long and is emptied when the opaque holds a CR or NUL.
        std::string nonce;
        std::string opaque;
    };
    // Two rows need care when edited. The NUL is added as a std::string of length one because a
    // plain literal would end at it, and the literal with \x01 is split before the b because the
    // hex escape would otherwise take it in and become 0x1B.
    const OpaqueCase cases[] = {
        {"opaque last, as RFC 2617 shows it",
         "WWW-Authenticate: Digest realm=\"r\", qop=\"auth\", nonce=\"n\", "
         "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n",
         kWWWAuthDigest, true, "n", "5ccc069c403ebaf9f0171e9517f40e41"},
        {"opaque first", "WWW-Authenticate: Digest opaque=\"o1\", realm=\"r\", nonce=\"n\"\r\n", kWWWAuthDigest, true,
         "n", "o1"},
        {"opaque between, any letter case", "WWW-Authenticate: Digest realm=\"r\", OPAQUE=\"o2\", nonce=\"n\"\r\n",
         kWWWAuthDigest, true, "n", "o2"},
        {"opaque as a bare token", "WWW-Authenticate: Digest realm=\"r\",nonce=\"n\",opaque=abc.def\r\n",
         kWWWAuthDigest, true, "n", "abc.def"},
        {"escapes removed, comma kept", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", opaque=\"a\\\"b, c\"\r\n",
         kWWWAuthDigest, true, "n", "a\"b, c"},
        {"empty opaque", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", opaque=\"\"\r\n", kWWWAuthDigest, true,
         "n", ""},
        {"no opaque", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n", kWWWAuthDigest, true, "n", ""},
        {"first opaque counts", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", opaque=\"one\", opaque=\"two\"\r\n",
         kWWWAuthDigest, true, "n", "one"},
        {"opaque of 511 characters",
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", opaque=\"" + opaque511 + "\"\r\n", kWWWAuthDigest, true,
         "n", opaque511},
        {"opaque of 512 characters",
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", opaque=\"" + opaque512 + "\"\r\n", kWWWAuthDigest, false,
         "n", ""},
        {"CR inside an opaque", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", opaque=\"a\rb\"\r\n",
         kWWWAuthDigest, false, "", ""},
        {"NUL inside an opaque",
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", opaque=\"a" + std::string(1, '\0') + "b\"\r\n",
         kWWWAuthDigest, false, "", ""},
        {"opaque of a skipped challenge is not carried over",
         "WWW-Authenticate: Digest realm=\"s\", nonce=\"x\", algorithm=SHA-256, opaque=\"skipped\"\r\n"
         "WWW-Authenticate: Digest realm=\"m\", nonce=\"y\"\r\n",
         kWWWAuthDigest, true, "y", ""},
        {"bad opaque falls back to Basic",
         "WWW-Authenticate: Digest realm=\"d\", nonce=\"n\", opaque=\"a\x01"
         "b\"\r\nWWW-Authenticate: Basic realm=\"b\"\r\n",
         kWWWAuthBasic, true, "", ""},
    };
    for (const OpaqueCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WWWAuthenticate record(reply401(c.headers), false);
        EXPECT_EQ(WWWAuthenticate_SchemeKind(record), c.kind);
        EXPECT_EQ(WWWAuthenticate_IsUsable(record), c.usable);
        EXPECT_EQ(WWWAuthenticate_FirstValue(record), c.nonce);
        // After a skipped SHA-256 challenge this must be empty: the challenge that won sent no
        // opaque, and reporting the skipped one would mix the two.
        EXPECT_EQ(WWWAuthenticate_Opaque(record), c.opaque);
    }
}

// A reply that arrives in pieces: every prefix is read without fault, a prefix without the
// challenge line's LF finds nothing, and every prefix holding that LF gives the whole result.
TEST(WWWAuthenticate, EveryPrefixOfAReplyReadsCleanly) {
    // A Basic line follows the Digest line, so the longer prefixes also check that a later, weaker
    // offer does not replace the Digest.
    const std::string reply =
        "HTTP/1.1 401 Unauthorized\r\nServer: test\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"0123abcd\", "
        "algorithm=MD5, qop=\"auth\"\r\nWWW-Authenticate: Basic realm=\"cam\"\r\nContent-Length: 0\r\n\r\n";
    // The text searched for is 8 characters long, auth with its two quotes plus CR and LF, so this
    // is the length of the shortest prefix that holds the finished Digest line.
    const std::size_t digestLineEnd = reply.find("\"auth\"\r\n") + 8;
    splitfeed::forEachPrefix(
        reply,
        [&](std::string_view prefix, std::size_t cut) {
            SCOPED_TRACE(cut);
            const WWWAuthenticate record(prefix, false);
            // Only usability is checked, as the kind reads Basic even when nothing was found. The
            // cut right after the nonce's closing quote is the telling one: the text so far looks
            // like a whole Digest challenge without qop, and accepting it would lose the qop still
            // to come.
            if (cut < digestLineEnd) {
                EXPECT_FALSE(WWWAuthenticate_IsUsable(record));
            } else {
                EXPECT_EQ(WWWAuthenticate_SchemeKind(record), kWWWAuthDigest);
                EXPECT_EQ(WWWAuthenticate_FirstValue(record), "0123abcd");
                // The qop stands last on its line, so finding it shows that the line was read to
                // its end.
                EXPECT_EQ(WWWAuthenticate_ThirdValue(record), "auth");
            }
        },
        true);
}

}  // namespace
