/*
 * Feeds SIP text to the parser and checks which fields, list items and body buffers it fills. Most
 * tests build a message with crlf() or response(), parse it through a siptest::Record and then
 * read the SIPMsg inside. A result of 0 means the message was taken, -8 and -4 report an
 * incomplete header block or body, and a refused message must leave the record empty so that it
 * can be used again. The later tests call the body pool, the list copying, the matching and the
 * text comparison functions directly.
 */
#include "SIPMsg.h"

#include "SIPTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using siptest::crlf;
using siptest::LogLines;
using siptest::Record;

// Has plain LF line ends and no closing blank line. It must pass through crlf() and be completed
// by the caller before it is a message.
const char* const kResponseHead =
    "SIP/2.0 200 OK\n"
    "Via: SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bK-1\n"
    "To: <sip:cam@192.168.1.30>;tag=a1\n"
    "From: <sip:me@192.168.1.20>;tag=b2\n"
    "Call-ID: 77@192.168.1.20\n"
    "CSeq: 1 INVITE\n";

// Completes the head with more headers, a matching Content-Length and a body. Each line in headers
// must end with LF, because Content-Length is appended right behind it. The body is added after
// crlf() so that its bytes stay as counted: "v=0\r\n" gives Content-Length: 5.
std::string response(const std::string& headers, const std::string& body = {}) {
    return crlf(std::string(kResponseHead) + headers + "Content-Length: " + std::to_string(body.size()) + "\n\n") +
           body;
}

std::string paramValue(VUList* list, const char* name) {
    SIPParam* found = nullptr;
    return SIPMsg_FindParam(list, name, &found) == 0 ? std::string(found->value) : std::string("<none>");
}

// Fits lists whose items are C strings, such as routes and vias; otherHeaders holds SIPParam items
// and needs paramValue instead. First and Next take just the list, so the position is kept in the
// list and two walks over one list cannot be nested.
std::vector<std::string> strings(VUList* list) {
    std::vector<std::string> out;
    for (void* item = VUList_First(list); item != nullptr; item = VUList_Next(list)) {
        out.emplace_back(static_cast<const char*>(item));
    }
    return out;
}

// The parser's edge cases, one row each; a row's check runs on the record after the parse.
TEST(SIPMsgParse, EdgeCases) {
    struct Case {
        const char* name;
        std::string text;
        int result;
        // Called after a result of 0 and not otherwise, so rows that expect a refusal can leave it
        // null.
        std::function<void(SIPMsg&)> check;
        // Zero does not mean a pool without slots: the loop below then builds a pool of one slot
        // and takes that slot before parsing.
        int bodySlots = 2;
    };
    // The longest body these rows accept; one byte more gives -4. The row's check captures this
    // string by reference, which holds because the table is used up inside this function.
    const std::string body998(998, 'b');
    // Status codes are accepted from 100 to 1000, both included. The two rows with bare LF skip
    // crlf(): a blank line made of LF LF gives -1 when more bytes follow it and -8 when the text
    // ends there.
    const std::vector<Case> cases = {
        {"200 OK with the usual headers", response(""), 0,
         [](SIPMsg& m) {
             EXPECT_EQ(m.kind, SIPMSG_KIND_RESPONSE);
             EXPECT_EQ(m.statusCode, 200);
             EXPECT_STREQ(m.reason, "OK");
             EXPECT_STREQ(m.version, "SIP/2.0");
             // Content-Length: 0 leaves a null pointer, not an empty string, so code that reads
             // the body has to test for it.
             EXPECT_EQ(m.body, nullptr);
             EXPECT_STREQ(m.callID.id, "77");
             EXPECT_STREQ(m.callID.host, "192.168.1.20");
             EXPECT_EQ(m.cseq.number, 1);
             EXPECT_STREQ(m.cseq.method, "INVITE");
         }},
        {"status 100 accepted", crlf("SIP/2.0 100 Trying\nCSeq: 1 INVITE\n\n"), 0,
         [](SIPMsg& m) { EXPECT_EQ(m.statusCode, 100); }},
        {"status 1000 accepted", crlf("SIP/2.0 1000 Odd\nCSeq: 1 INVITE\n\n"), 0,
         [](SIPMsg& m) { EXPECT_EQ(m.statusCode, 1000); }},
        {"status 99 refused", crlf("SIP/2.0 99 Low\nCSeq: 1 INVITE\n\n"), -1, nullptr},
        {"status 1001 refused", crlf("SIP/2.0 1001 High\nCSeq: 1 INVITE\n\n"), -1, nullptr},
        {"status line ending after the code", crlf("SIP/2.0 200\nCSeq: 1 INVITE\n\n"), -1, nullptr},
        {"folded header joins its line", crlf("OPTIONS sip:cam SIP/2.0\nSubject: first\n  second\nCSeq: 4 OPTIONS\n\n"),
         0,
         [](SIPMsg& m) {
             // Four blanks stand between the words: CR and LF each become one, and the two that
             // began the folded line are kept.
             EXPECT_EQ(paramValue(m.otherHeaders, "Subject"), "first    second");
             EXPECT_EQ(m.cseq.number, 4);
         }},
        {"compact Via with bare rport, a second Via, an upper-case V",
         crlf(
             "OPTIONS sip:cam SIP/2.0\nv: SIP/2.0/UDP 10.0.0.7;branch=z9hG4bK-x;rport\nVia: SIP/2.0/TCP 10.0.0.8:5070\n"
             "V: SIP/2.0/UDP 10.0.0.9\nCSeq: 1 OPTIONS\n\n"),
         0,
         [](SIPMsg& m) {
             // The compact name v counts as Via, in lower case. The upper-case V is filed as an
             // unknown header under its own name.
             EXPECT_STREQ(m.via.version, "SIP/2.0");
             EXPECT_EQ(m.via.transport, SIP_TRANSPORT_UDP);
             EXPECT_STREQ(m.via.host, "10.0.0.7");
             // The Via names no port, so 5060 is filled in. A bare rport likewise stores 5060 as
             // the requested port.
             EXPECT_EQ(m.via.port, 5060);
             EXPECT_STREQ(m.via.branch, "z9hG4bK-x");
             EXPECT_EQ(m.via.rportRequest, 5060);
             // A further Via is kept as unparsed text, so its transport and port are not split
             // into fields.
             EXPECT_EQ(strings(m.vias), std::vector<std::string>{"SIP/2.0/TCP 10.0.0.8:5070"});
             EXPECT_EQ(paramValue(m.otherHeaders, "V"), "SIP/2.0/UDP 10.0.0.9");
         }},
        {"lower-case transport leaves no top Via",
         crlf("OPTIONS sip:cam SIP/2.0\nVia: SIP/2.0/udp 10.0.0.7;branch=z9hG4bK-x\nCSeq: 1 OPTIONS\n\n"), 0,
         [](SIPMsg& m) {
             // The message is still accepted with 0. An empty via.version is the sign that no top
             // Via could be read.
             EXPECT_STREQ(m.via.version, "");
             EXPECT_STREQ(m.via.host, "");
         }},
        {"body of 998 bytes", response("", body998), 0,
         [&](SIPMsg& m) {
             // Building a std::string from a null pointer is undefined, so the check must stop
             // here if there is no body.
             ASSERT_NE(m.body, nullptr);
             EXPECT_EQ(std::string(m.body), body998);
         }},
        {"body of 999 bytes", response("", std::string(999, 'b')), -4, nullptr},
        {"Content-Length beyond the bytes present",
         crlf(std::string(kResponseHead) + "Content-Length: 20\n\n") + "short", -4, nullptr},
        {"LF LF ends the block, a body follows", "SIP/2.0 200 OK\nCSeq: 1 INVITE\nContent-Length: 4\n\nbody", -1,
         nullptr},
        {"LF LF ends the block, the text ends there", "SIP/2.0 200 OK\nCSeq: 1 INVITE\n\n", -8, nullptr},
        {"Digest challenge with qop",
         response("WWW-Authenticate: Digest realm=\"cam\", nonce=\"4f1c\", algorithm=MD5, qop=\"auth\"\n"), 0,
         [](SIPMsg& m) {
             EXPECT_EQ(m.credentials.kind, SIP_CREDENTIALS_WWW_AUTHENTICATE);
             EXPECT_STREQ(m.credentials.realm, "cam");
             EXPECT_STREQ(m.credentials.nonce, "4f1c");
         }},
        {"algorithm other than MD5 before the nonce",
         response("WWW-Authenticate: Digest realm=\"cam\", algorithm=SHA-256, nonce=\"4f1c\"\n"), 0,
         [](SIPMsg& m) {
             // Reading ends at the unsupported algorithm. What came before it stays, and the nonce
             // behind it is not stored, so the order of the parameters matters.
             EXPECT_STREQ(m.credentials.realm, "cam");
             EXPECT_STREQ(m.credentials.nonce, "");
         }},
        {"quoted Digest value holding a comma is kept whole",
         response("WWW-Authenticate: Digest realm=\"cam, lobby\", nonce=\"ab,cd\", opaque=\"x\"\n"), 0,
         [](SIPMsg& m) {
             EXPECT_STREQ(m.credentials.realm, "cam, lobby");
             EXPECT_STREQ(m.credentials.nonce, "ab,cd");
             EXPECT_STREQ(m.credentials.opaque, "x");
         }},
        {"Content-Type with a parameter", response("Content-Type: application/sdp; charset=utf-8\n"), 0,
         [](SIPMsg& m) {
             // The value is split at the semicolon and the blank after it is dropped, so the media
             // type can be compared directly.
             EXPECT_STREQ(m.contentType, "application/sdp");
             EXPECT_STREQ(m.contentTypeParams, "charset=utf-8");
         }},
        {"To with a quoted name, a tag and a parameter",
         crlf("INVITE sip:cam SIP/2.0\nTo: \"Front Door\" <sip:cam@10.0.0.5:5060>;tag=9z;x-cam=2\nCSeq: 1 INVITE\n\n"),
         0,
         [](SIPMsg& m) {
             EXPECT_STREQ(m.to.displayName, "Front Door");
             EXPECT_STREQ(m.to.uri, "sip:cam@10.0.0.5:5060");
             EXPECT_STREQ(m.to.tag, "9z");
             // The tag has a field of its own and is not counted among the parameters, which
             // leaves x-cam alone in the list.
             EXPECT_EQ(VUList_Count(m.to.params), 1);
             EXPECT_EQ(paramValue(m.to.params, "x-cam"), "2");
         }},
        {"every body buffer in use", response("", "v=0\r\n"), -1, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Record> record;
        if (c.bodySlots == 0) {
            // One slot, already taken.
            record = std::make_unique<Record>(1);
            // Takes the only slot, so the parser finds none when it comes to store the body and
            // has to refuse the message.
            char* taken = nullptr;
            ASSERT_EQ(SIPMsg_GetMsgBodyBuf(record->pool(), 1, &taken), 0);
        } else {
            record = std::make_unique<Record>(c.bodySlots);
        }
        // Must exist before the parse, since it collects the log lines written during its
        // lifetime.
        LogLines log;
        int offset = -1;
        EXPECT_EQ(record->parse(c.text, &offset), c.result);
        if (c.result == 0) {
            // On success the offset has moved past the whole text, body included. A caller can use
            // it to find where the next message begins.
            EXPECT_EQ(offset, static_cast<int>(c.text.size()));
            c.check(*record->get());
        } else {
            // A refusal leaves kind at 0, which is neither a request nor a response.
            EXPECT_EQ(record->get()->kind, 0);
        }
        if (c.bodySlots == 0) {
            EXPECT_TRUE(log.contains("[SIPMsg_GetMsgBodyBuf] No available message body buffer 1"));
        }
    }
}

// Covers quoting, escapes, blanks and length in Digest parameters. The header is wrapped in a full
// response, so the values take the same path as in a real message.
TEST(SIPMsgParse, DigestValuesAreReadWhole) {
    const std::string nonce200(200, 'n');
    struct Case {
        const char* name;
        std::string header;
        const char* field;
        std::string expected;
    };
    // The escape rows are escaped twice, once for C++ and once for SIP. The text on the wire is
    // realm="say \"hi\"", and the stored value is say "hi" with the backslashes gone.
    const std::vector<Case> cases = {
        {"200-character nonce", "Digest realm=\"cam\", nonce=\"" + nonce200 + "\"", "nonce", nonce200},
        {"realm holding a quoted comma", "Digest realm=\"north, gate\", nonce=\"1\"", "realm", "north, gate"},
        {"escaped quote", "Digest realm=\"say \\\"hi\\\"\", nonce=\"1\"", "realm", "say \"hi\""},
        {"escaped backslash", "Digest realm=\"a\\\\b\", nonce=\"1\"", "realm", "a\\b"},
        {"blanks inside quotes stay", "Digest realm=\"Front Door\", nonce=\"1\"", "realm", "Front Door"},
        {"unquoted token loses blanks", "Digest realm = cam , nonce=\"1\"", "realm", "cam"},
        {"255 characters fit", "Digest nonce=\"" + std::string(255, 'x') + "\"", "nonce", std::string(255, 'x')},
        {"stale in any case", "Digest nonce=\"1\", stale=TrUe", "stale", "1"},
        {"stale false", "Digest nonce=\"1\", stale=false", "stale", "0"},
        {"qop with commas skipped", "Digest qop=\"auth,auth-int\", nonce=\"q\"", "nonce", "q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record record;
        ASSERT_EQ(record.parse(response("WWW-Authenticate: " + c.header + "\n")), 0);
        const SIPCredentials& cred = record->credentials;
        const std::string field = c.field;
        // A field name other than nonce or realm reads stale, as "1" or "0". A row for a further
        // field needs its own branch here.
        const std::string got = field == "nonce"   ? cred.nonce
                                : field == "realm" ? cred.realm
                                                   : std::to_string(cred.stale);
        EXPECT_EQ(got, c.expected);
    }
}

// 256 characters are one more than the 255 that fit. A shortened nonce would look valid and give a
// wrong digest, so the field stays empty and reading stops there, which leaves opaque empty too.
// The message as a whole is still accepted.
TEST(SIPMsgParse, DigestValueLongerThanItsFieldIsRefusedNotCut) {
    Record record;
    LogLines log;
    ASSERT_EQ(record.parse(response("WWW-Authenticate: Digest realm=\"cam\", nonce=\"" + std::string(256, 'n') +
                                    "\", opaque=\"o\"\n")),
              0);
    EXPECT_STREQ(record->credentials.realm, "cam");
    EXPECT_STREQ(record->credentials.nonce, "");
    EXPECT_STREQ(record->credentials.opaque, "");
    EXPECT_TRUE(log.contains("[SIPMsg_ParseCredentials]"));
}

// The value has no end within its header line, so it is not stored. The realm read before it
// stays, and the message still parses with 0.
TEST(SIPMsgParse, UnterminatedQuoteStopsTheCredentials) {
    Record record;
    LogLines log;
    ASSERT_EQ(record.parse(response("WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\n")), 0);
    EXPECT_STREQ(record->credentials.realm, "cam");
    EXPECT_STREQ(record->credentials.nonce, "");
    EXPECT_TRUE(log.contains("no closing quote"));
}

// The second value is shorter or has fewer parts than the first, so anything left over from the
// first would show. After longidentifier@host, for example, the plain "short" must leave the host
// empty.
TEST(SIPMsgParse, RepeatedSingleValuedHeaderReplacesTheWholeField) {
    Record record;
    ASSERT_EQ(record.parse(crlf("INVITE sip:cam SIP/2.0\n"
                                "To: \"Long Name\" <sip:longuser@10.0.0.5:5060>;tag=first;x=1\n"
                                "To: <sip:b@h>\n"
                                "CSeq: 1234 INVITE\nCSeq: 7 ACK\n"
                                "Call-ID: longidentifier@host\nCall-ID: short\n\n")),
              0);
    EXPECT_STREQ(record->to.displayName, "");
    EXPECT_STREQ(record->to.uri, "sip:b@h");
    EXPECT_STREQ(record->to.tag, "");
    // The x=1 of the first To must leave the list along with the other parts.
    EXPECT_EQ(VUList_Count(record->to.params), 0);
    EXPECT_EQ(record->cseq.number, 7);
    EXPECT_STREQ(record->cseq.method, "ACK");
    EXPECT_STREQ(record->callID.id, "short");
    EXPECT_STREQ(record->callID.host, "");
}

// A number that does not fit makes the parser drop that header while the message still gives 0.
// The checks therefore look for an empty field: cseq.method or via.version tells whether the
// header was taken. Content-Length is the exception and refuses the message.
TEST(SIPMsgParse, NumbersOutOfRangeAreRefused) {
    struct Case {
        const char* name;
        std::string header;
        std::function<void(SIPMsg&)> check;
    };
    // The rport row has a valid port, 5060, yet 65536 is one too high and drops the whole Via, not
    // just the parameter. The last three rows show that a given rport replaces the default, that
    // branch needs a value and that blanks around the slashes are allowed.
    const std::vector<Case> cases = {
        {"CSeq beyond 32 bits", "CSeq: 99999999999 INVITE\n", [](SIPMsg& m) { EXPECT_STREQ(m.cseq.method, ""); }},
        {"CSeq without a number", "CSeq: INVITE x\n", [](SIPMsg& m) { EXPECT_STREQ(m.cseq.method, ""); }},
        {"Via port beyond 65535", "Via: SIP/2.0/UDP 10.0.0.1:70000;branch=z9hG4bK-p\n",
         [](SIPMsg& m) { EXPECT_STREQ(m.via.version, ""); }},
        {"rport beyond 65535", "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-p;rport=65536\n",
         [](SIPMsg& m) { EXPECT_STREQ(m.via.version, ""); }},
        {"rport with a value", "Via: SIP/2.0/UDP 10.0.0.1:5070;rport=5071;branch=z9hG4bK-p\n",
         [](SIPMsg& m) { EXPECT_EQ(m.via.rportRequest, 5071); }},
        {"Via branch without a value", "Via: SIP/2.0/UDP 10.0.0.1;branch\n",
         [](SIPMsg& m) { EXPECT_STREQ(m.via.version, ""); }},
        {"Via written with spaces", "Via: SIP / 2.0 / UDP 10.0.0.1:5062;received=10.0.0.2\n",
         [](SIPMsg& m) {
             EXPECT_EQ(m.via.port, 5062);
             EXPECT_EQ(paramValue(m.via.params, "received"), "10.0.0.2");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record record;
        // The header brings its own line end, so the extra LF forms the blank line that closes the
        // header block.
        ASSERT_EQ(record.parse(crlf("OPTIONS sip:cam SIP/2.0\n" + c.header + "\n")), 0);
        c.check(*record.get());
    }
    // A negative length, one beyond 32 bits and one too large for a body buffer all give the same
    // result as a body that has not fully arrived.
    for (const char* length : {"-1", "99999999999", "1000"}) {
        SCOPED_TRACE(length);
        Record record;
        EXPECT_EQ(record.parse(crlf(std::string("OPTIONS sip:cam SIP/2.0\nContent-Length: ") + length + "\n\n") + "x"),
                  SIPMSG_BODY_INCOMPLETE);
        EXPECT_TRUE(record.isEmpty());
    }
}

// A refused message leaves the record as fresh: no field, no list item, no body buffer.
TEST(SIPMsgParse, RefusedMessageLeavesNothingBehind) {
    // Each text fails after some fields are already filled: a body too long, a line without a
    // colon, three body bytes where five were announced, and a header block that never ends.
    const std::vector<std::string> refused = {
        response("Route: <sip:a>\nX-Extra: 1\nv: SIP/2.0/UDP 1.2.3.4\n", std::string(999, 'b')),
        crlf("INVITE sip:cam SIP/2.0\nRoute: <sip:a>\nVia: SIP/2.0/UDP 1.2.3.4\nVia: SIP/2.0/UDP 1.2.3.5\nno colon "
             "here\n\n"),
        crlf("SIP/2.0 200 OK\nTo: <sip:a>;tag=1;x=2\nContent-Length: 5\n\n") + "abc",
        crlf("INVITE sip:cam SIP/2.0\nTo: <sip:a>;tag=1;x=2\n"),
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text.substr(0, 40));
        Record record(1);
        EXPECT_NE(record.parse(text), 0);
        EXPECT_TRUE(record.isEmpty());
    }
}

// Every message sipp sent or received in the recorded scenarios parses whole.
TEST(SIPMsgParse, RecordedSippMessages) {
    const auto names = siptest::sippMessageNames();
    // Without this an empty or missing directory would let the loop run zero times and the test
    // pass.
    ASSERT_GE(names.size(), 10u);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string text = siptest::readData("sipp/" + name);
        Record record;
        int offset = -1;
        ASSERT_EQ(record.parse(text, &offset), 0);
        EXPECT_EQ(offset, static_cast<int>(text.size()));
        EXPECT_STREQ(record->via.version, "SIP/2.0");
        EXPECT_NE(record->callID.id[0], '\0');
        EXPECT_NE(record->cseq.number, 0);
        // A body buffer is held exactly when a length above zero was announced.
        EXPECT_EQ(record->body != nullptr, record->contentLength > 0);
    }
    Record challenge;
    ASSERT_EQ(challenge.parse(siptest::readData("sipp/invite-401.txt")), 0);
    EXPECT_EQ(challenge->statusCode, 401);
    EXPECT_STREQ(challenge->credentials.realm, "sipp-test");
    EXPECT_NE(challenge->credentials.nonce[0], '\0');

    Record authorized;
    ASSERT_EQ(authorized.parse(siptest::readData("sipp/invite-authorized.txt")), 0);
    EXPECT_EQ(authorized->credentials.kind, SIP_CREDENTIALS_AUTHORIZATION);
    EXPECT_STREQ(authorized->credentials.username, "alice");
    // An MD5 digest written in hex has 32 characters.
    EXPECT_EQ(std::string(authorized->credentials.response).size(), 32u);

    Record answer;
    const std::string text = siptest::readData("sipp/invite-200.txt");
    ASSERT_EQ(answer.parse(text), 0);
    ASSERT_NE(answer->body, nullptr);
    // The body is whatever follows the first blank line; the 4 skips the two CRLF pairs.
    EXPECT_EQ(std::string(answer->body), text.substr(text.find("\r\n\r\n") + 4));
    EXPECT_STREQ(answer->contentType, "application/sdp");
    EXPECT_STREQ(answer->to.tag, std::string(answer->to.tag).c_str());
    EXPECT_NE(answer->to.tag[0], '\0');
}

// What a stream delivers in pieces: every prefix of a whole message asks for more (-8 or -4)
// and leaves the record empty; the whole message then parses.
TEST(SIPMsgParse, EveryPrefixAsksForMore) {
    for (const char* name : {"invite-200.txt", "invite-authorized.txt", "options.txt"}) {
        SCOPED_TRACE(name);
        const std::string text = siptest::readData(std::string("sipp/") + name);
        Record record;
        // One record serves for all cuts, which works because a refused parse leaves it empty.
        // Starting at 1 leaves out the empty text.
        for (std::size_t cut = 1; cut < text.size(); ++cut) {
            const int result = record.parse(text.substr(0, cut));
            if (result != SIPMSG_HEADERS_INCOMPLETE && result != SIPMSG_BODY_INCOMPLETE) {
                ADD_FAILURE() << "cut at " << cut << " gave " << result;
                // Reports the first wrong cut and stops, since the cuts after it could fail the
                // same way and flood the output.
                break;
            }
            ASSERT_TRUE(record.isEmpty()) << "cut at " << cut;
        }
        EXPECT_EQ(record.parse(text), 0);
    }
}

TEST(SIPMsgParse, TextEndsAtItsLengthOrAtANul) {
    Record record;
    std::string text = response("");
    // The NUL goes in before Call-ID, so the blank line lies behind it and the header block seems
    // unfinished. It is built with a count because a literal "\0" would be converted to an empty
    // string.
    text.insert(text.find("Call-ID"), std::string(1, '\0'));
    EXPECT_EQ(record.parse(text), SIPMSG_HEADERS_INCOMPLETE);
}

// Walks a pool of two slots through taking, running out, releasing and bad arguments.
TEST(SIPMsgBodyPool, HandsOutFreeSlotsAndTakesThemBack) {
    // The pool is raw memory without a header, so the slot count has to be passed in every call.
    // Zeroed bytes mean that the slots are free.
    std::vector<unsigned char> pool(2 * SIPMSG_BODY_SLOT_SIZE, 0);
    LogLines log;
    char* first = nullptr;
    char* second = nullptr;
    char* third = nullptr;
    ASSERT_EQ(SIPMsg_GetMsgBodyBuf(pool.data(), 2, &first), 0);
    ASSERT_EQ(SIPMsg_GetMsgBodyBuf(pool.data(), 2, &second), 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(SIPMsg_CountUsedBodyBufs(pool.data(), 2), 2);
    EXPECT_EQ(SIPMsg_GetMsgBodyBuf(pool.data(), 2, &third), -1);
    EXPECT_TRUE(log.contains("[SIPMsg_GetMsgBodyBuf] No available message body buffer 2"));
    // Releasing clears the slot. The x written here must read as NUL afterwards, so no text is
    // left for the next user.
    first[0] = 'x';
    ASSERT_EQ(SIPMsg_ReleaseMsgBodyBuf(pool.data(), 2, first), 0);
    EXPECT_EQ(first[0], '\0');
    EXPECT_EQ(SIPMsg_CountUsedBodyBufs(pool.data(), 2), 1);
    // Releasing a null pointer counts as success, so a message without a body needs no special
    // case. A pointer from outside the pool is refused.
    EXPECT_EQ(SIPMsg_ReleaseMsgBodyBuf(pool.data(), 2, nullptr), 0);
    char stranger[8];
    EXPECT_EQ(SIPMsg_ReleaseMsgBodyBuf(pool.data(), 2, stranger), -1);
    EXPECT_TRUE(log.contains("[SIPMsg_ReleaseMsgBodyBuf] Unknow message body buffer pointer"));
    EXPECT_EQ(SIPMsg_GetMsgBodyBuf(nullptr, 2, &third), -1);
    EXPECT_TRUE(log.contains("[SIPMsg_GetMsgBodyBuf] Invalid arguments"));
}

TEST(SIPMsgRecord, ResetReturnsTheBodyAndEmptiesTheLists) {
    Record record(1);
    // Fills a body slot, the routes, the other headers and, because the head already has a Via,
    // the list of further Vias, so Reset has something to release in each.
    ASSERT_EQ(
        record.parse(response("Route: <sip:a>\nRecord-Route: <sip:b>\nX-A: 1\nVia: SIP/2.0/UDP 1.2.3.4\n", "v=0\r\n")),
        0);
    // Route and Record-Route share one list, in the order in which they stand in the message.
    EXPECT_EQ(strings(record->routes), (std::vector<std::string>{"<sip:a>", "<sip:b>"}));
    EXPECT_EQ(record.usedBodies(), 1);
    EXPECT_EQ(SIPMsg_Reset(record.get()), 0);
    EXPECT_TRUE(record.isEmpty());
    EXPECT_EQ(SIPMsg_Reset(nullptr), -1);
    // Destroy takes the address of the pointer; a pointer that is already null gives -1.
    SIPMsg* none = nullptr;
    EXPECT_EQ(SIPMsg_Destroy(&none), -1);
}

// Parses one text into two records, which must match, and then changes single fields of b to see
// which of them count.
TEST(SIPMsgMatch, CallIDViaCSeqAndParams) {
    Record a;
    Record b;
    const std::string text = siptest::readData("sipp/invite-200.txt");
    ASSERT_EQ(a.parse(text), 0);
    ASSERT_EQ(b.parse(text), 0);
    EXPECT_EQ(SIPMsg_MatchCallID(&a->callID, &b->callID), 1);
    EXPECT_EQ(SIPMsg_MatchVia(&a->via, &b->via), 1);
    EXPECT_EQ(SIPMsg_MatchCSeq(&a->cseq, &b->cseq, 1), 1);
    // The id is still the same, so this shows that the host takes part in the comparison.
    b->callID.host[0] = '\0';
    EXPECT_EQ(SIPMsg_MatchCallID(&a->callID, &b->callID), 0);
    b->via.branch[3] = 'X';
    EXPECT_EQ(SIPMsg_MatchVia(&a->via, &b->via), 0);
    std::strcpy(b->cseq.method, "ACK");
    EXPECT_EQ(SIPMsg_MatchCSeq(&a->cseq, &b->cseq, 1), 0);
    // The last argument decides whether the method counts. With 0 the number alone is compared, so
    // b matches again although its method is now ACK.
    EXPECT_EQ(SIPMsg_MatchCSeq(&a->cseq, &b->cseq, 0), 1);

    Record withParams;
    ASSERT_EQ(withParams.parse(crlf(
                  "OPTIONS sip:c SIP/2.0\nVia: SIP/2.0/UDP 1.2.3.4:5066;branch=z9hG4bK-q;received=9.9.9.9;ttl\n\n")),
              0);
    char composed[128];
    // The composed value must equal the parsed one, including ttl, which has no value and is
    // written without an equals sign.
    ASSERT_GT(SIPMsg_ComposeViaValue(&withParams->via, composed, sizeof composed), 0);
    EXPECT_STREQ(composed, "SIP/2.0/UDP 1.2.3.4:5066;branch=z9hG4bK-q;received=9.9.9.9;ttl");
    SIPParam* found = nullptr;
    // The lookup ignores case and compares over the length of the name asked for, so RECEIV finds
    // received. A short name can therefore hit a longer parameter.
    ASSERT_EQ(SIPMsg_FindParam(withParams->via.params, "RECEIV", &found), 0);
    EXPECT_STREQ(found->name, "received");
    EXPECT_EQ(SIPMsg_FindParam(withParams->via.params, "maddr", &found), -1);
}

// The third argument of SIPMsg_CopyVUList selects the direction: 0 keeps r1 to r4 as they are, 1
// turns them into r4 to r1.
TEST(SIPMsgLists, CopyKeepsOrderInBothDirections) {
    Record source;
    ASSERT_EQ(
        source.parse(crlf("OPTIONS sip:c SIP/2.0\nRoute: r1\nRoute: r2\nRecord-Route: r3\nRoute: r4\nA: 1\nB: 2\n\n")),
        0);
    VUList* forward = nullptr;
    VUList* backward = nullptr;
    ASSERT_EQ(VUList_Initial(&forward, 3), 0u);
    ASSERT_EQ(VUList_Initial(&backward, 3), 0u);
    EXPECT_EQ(SIPMsg_CopyVUList(forward, source->routes, 0, SIPMsg_CopyRouteSet, SIPMsg_FreeItem), 0);
    EXPECT_EQ(SIPMsg_CopyVUList(backward, source->routes, 1, SIPMsg_CopyRouteSet, SIPMsg_FreeItem), 0);
    EXPECT_EQ(strings(forward), (std::vector<std::string>{"r1", "r2", "r3", "r4"}));
    EXPECT_EQ(strings(backward), (std::vector<std::string>{"r4", "r3", "r2", "r1"}));
    VUList* params = nullptr;
    ASSERT_EQ(VUList_Initial(&params, 1), 0u);
    // The copy function has to fit the item type: otherHeaders holds SIPParam items, while the
    // routes above are strings.
    EXPECT_EQ(SIPMsg_CopyVUList(params, source->otherHeaders, 0, SIPMsg_CopyUnknownParam, SIPMsg_FreeItem), 0);
    EXPECT_EQ(paramValue(params, "B"), "2");
    // The copies belong to this test and not to source, so they are freed here; the record keeps
    // its own items.
    for (VUList** list : {&forward, &backward, &params}) {
        VUList_Empty(*list, SIPMsg_FreeItem);
        VUList_Destroy(list);
    }
}

// The text is passed with its length. The name is cut to 15 characters, unlike a Digest value,
// which is refused when too long, and the blanks around the colon belong to neither name nor
// value.
TEST(SIPMsgLists, UnknownHeaderNeedsAColon) {
    VUList* list = nullptr;
    ASSERT_EQ(VUList_Initial(&list, 3), 0u);
    const std::string good = "X-Long-Header-Name-Here :   value with spaces";
    EXPECT_EQ(SIPMsg_AddUnknownHeader(list, good.data(), static_cast<int>(good.size())), 0);
    EXPECT_EQ(SIPMsg_AddUnknownHeader(list, "no colon", 8), -1);
    auto* param = static_cast<SIPParam*>(VUList_First(list));
    ASSERT_NE(param, nullptr);
    EXPECT_STREQ(param->name, "X-Long-Header-N");
    EXPECT_STREQ(param->value, "value with spaces");
    VUList_Empty(list, SIPMsg_FreeItem);
    VUList_Destroy(&list);
}

// The results are exactly -1, 0 or 1, with a shorter text before a longer one that begins the
// same. The counted form stops after 8 characters, so the X behind RECEIVED is not seen, while rec
// ends early and sorts lower.
TEST(SIPMsgText, CaseInsensitiveComparisons) {
    EXPECT_EQ(SIPMsg_StrCaseCmp("Content-Length", "content-length"), 0);
    EXPECT_EQ(SIPMsg_StrCaseCmp("abc", "abd"), -1);
    EXPECT_EQ(SIPMsg_StrCaseCmp("abd", "ABC"), 1);
    EXPECT_EQ(SIPMsg_StrCaseCmp("ab", "abc"), -1);
    EXPECT_EQ(SIPMsg_StrNCaseCmp("received", "RECEIVEDX", 8), 0);
    EXPECT_EQ(SIPMsg_StrNCaseCmp("rec", "received", 8), -1);
}

}  // namespace
