/*
 * Checks the text that SIPMsg_Compose writes, byte for byte where the input is fixed and by
 * reading it back through the parser elsewhere. Records are filled by parsing recorded or minimal
 * messages, some are then altered field by field, and a local helper turns them into strings. The
 * composed text covers the start line and headers up to the blank line; a body has to be added by
 * whoever sends or parses it. A message that cannot be written as a whole comes back as a marker
 * string.
 */
#include "SIPMsg.h"

#include "SIPTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using siptest::Record;

// Compose returns the length of the text, or a negative value on failure. The buffer is cut to
// that length so that comparisons do not see the zero bytes behind it, and the marker for a
// failure cannot be confused with a real message.
std::string compose(SIPMsg* msg, int size = SIPMSG_COMPOSE_ROOM) {
    std::string buffer(static_cast<std::size_t>(size), '\0');
    const int n = SIPMsg_Compose(msg, buffer.data(), size);
    return n < 0 ? std::string("<refused>") : buffer.substr(0, static_cast<std::size_t>(n));
}

TEST(SIPMsgCompose, GoldenTextsOfRecordedMessages) {
    struct Case {
        const char* file;
        std::string expected;
    };
    // The header order is fixed by the composer and starts with To, From, Via and Call-ID.
    // Content-Length keeps the size of the body, 125 in the second case, although the body itself
    // is not part of the text.
    const Case cases[] = {
        {"sipp/invite-401.txt",
         siptest::crlf("SIP/2.0 401 Unauthorized\n"
                       "To: <sip:cam@127.0.0.1:53829>;tag=1650SIPpTag012\n"
                       "From: <sip:caller@127.0.0.1:40842>;tag=1856SIPpTag091\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:40842;branch=z9hG4bK-1856-1-0\n"
                       "Call-ID: 1-1856@127.0.0.1\n"
                       "WWW-Authenticate: Digest realm=\"sipp-test\",nonce=\"1650n2c0ffee\",algorithm=MD5\n"
                       "CSeq: 1 INVITE\n"
                       "Content-Length: 0\n\n")},
        {"sipp/invite-authorized.txt",
         siptest::crlf("INVITE sip:cam@127.0.0.1:53829 SIP/2.0\n"
                       "To: <sip:cam@127.0.0.1:53829>\n"
                       "From: <sip:caller@127.0.0.1:40842>;tag=1856SIPpTag091\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:40842;branch=z9hG4bK-1856-1-3\n"
                       "Call-ID: 1-1856@127.0.0.1\n"
                       "Contact: <sip:caller@127.0.0.1:40842>\n"
                       "Authorization: Digest username=\"alice\",realm=\"sipp-test\",nonce=\"1650n2c0ffee\","
                       "uri=\"sip:127.0.0.1:53829\",response=\"824fc2d5453460f300eee871c1c5dc97\",algorithm=MD5\n"
                       "CSeq: 2 INVITE\n"
                       "Max-Forwards: 70\n"
                       "Content-Type: application/sdp\n"
                       "Content-Length: 125\n\n")},
        {"sipp/options-200.txt", siptest::crlf("SIP/2.0 200 OK\n"
                                               "To: <sip:cam@127.0.0.1:53829>;tag=1650SIPpTag001\n"
                                               "From: <sip:probe@127.0.0.1:38349>;tag=1747SIPpTag071\n"
                                               "Via: SIP/2.0/UDP 127.0.0.1:38349;branch=z9hG4bK-1747-1-0\n"
                                               "Call-ID: 1-1747@127.0.0.1\n"
                                               "CSeq: 1 OPTIONS\n"
                                               "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS\n"
                                               "Accept: application/sdp\n"
                                               "Content-Length: 0\n\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Record record;
        ASSERT_EQ(record.parse(siptest::readData(c.file)), 0);
        EXPECT_EQ(compose(record.get()), c.expected);
    }
}

// Every recorded message composes to a text that parses back to the same fields and composes
// again to the same text.
TEST(SIPMsgCompose, RoundTripThroughTheParser) {
    for (const auto& name : siptest::sippMessageNames()) {
        SCOPED_TRACE(name);
        Record first;
        ASSERT_EQ(first.parse(siptest::readData("sipp/" + name)), 0);
        std::string text = compose(first.get());
        ASSERT_NE(text, "<refused>");
        std::string withBody = text;
        // Messages without a body have a null pointer here, which must not be appended. For the
        // others the body is needed, since the text still announces its length.
        if (first->body != nullptr) {
            withBody += first->body;
        }
        Record second;
        ASSERT_EQ(second.parse(withBody), 0);
        // Comparing the second text with the first catches what the field checks below do not
        // name: a header lost, doubled or changed on the way through the parser.
        EXPECT_EQ(compose(second.get()), text);
        EXPECT_EQ(SIPMsg_MatchVia(&first->via, &second->via), 1);
        EXPECT_EQ(SIPMsg_MatchCallID(&first->callID, &second->callID), 1);
        EXPECT_EQ(SIPMsg_MatchCSeq(&first->cseq, &second->cseq, 1), 1);
        EXPECT_STREQ(first->to.tag, second->to.tag);
        EXPECT_STREQ(first->credentials.response, second->credentials.response);
    }
}

TEST(SIPMsgCompose, DigestFormsAndEscapedValues) {
    struct Case {
        int kind;
        const char* opaque;
        int stale;
        const char* expected;
    };
    // The position of opaque depends on the header: after algorithm in Authorization, before it in
    // the other two cases that have one. An empty opaque leaves the parameter out altogether.
    // WWW-Authenticate writes neither username, uri nor response, even though the loop sets them
    // for each case, and it is the one case here with stale.
    const Case cases[] = {
        {SIP_CREDENTIALS_AUTHORIZATION, "op", 0,
         "Authorization: Digest username=\"u\",realm=\"say \\\"hi\\\" \\\\ "
         "here\",nonce=\"n,1\",uri=\"sip:c\",response=\"r\",algorithm=MD5,opaque=\"op\"\r\n"},
        {SIP_CREDENTIALS_PROXY_AUTHORIZATION, "op", 0,
         "Proxy-Authorization: Digest username=\"u\",realm=\"say \\\"hi\\\" \\\\ "
         "here\",nonce=\"n,1\",uri=\"sip:c\",response=\"r\",opaque=\"op\",algorithm=MD5\r\n"},
        {SIP_CREDENTIALS_PROXY_AUTHENTICATE, "", 0,
         "Proxy-Authenticate: Digest username=\"u\",realm=\"say \\\"hi\\\" \\\\ "
         "here\",nonce=\"n,1\",uri=\"sip:c\",response=\"r\",algorithm=MD5\r\n"},
        {SIP_CREDENTIALS_WWW_AUTHENTICATE, "op", 1,
         "WWW-Authenticate: Digest realm=\"say \\\"hi\\\" \\\\ "
         "here\",nonce=\"n,1\",opaque=\"op\",stale=TRUE,algorithm=MD5\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Record record;
        // A minimal message gives a record that can be composed; its credentials are then filled
        // directly. That way each header form is tested without depending on the parser for its
        // input.
        ASSERT_EQ(record.parse(siptest::crlf("SIP/2.0 401 Unauthorized\nCSeq: 1 INVITE\n\n")), 0);
        SIPCredentials& cred = record->credentials;
        cred.kind = c.kind;
        std::strcpy(cred.username, "u");
        std::strcpy(cred.realm, "say \"hi\" \\ here");
        // The comma lies inside a quoted value, so reading the header back fails if parameters are
        // split at each comma without regard to quotes.
        std::strcpy(cred.nonce, "n,1");
        std::strcpy(cred.uri, "sip:c");
        std::strcpy(cred.response, "r");
        std::strcpy(cred.opaque, c.opaque);
        cred.stale = c.stale;
        const std::string text = compose(record.get());
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        // Read back, the values are the ones written.
        Record back;
        ASSERT_EQ(back.parse(text), 0);
        EXPECT_STREQ(back->credentials.realm, cred.realm);
        EXPECT_STREQ(back->credentials.nonce, "n,1");
        EXPECT_STREQ(back->credentials.opaque, c.opaque);
        EXPECT_EQ(back->credentials.stale, c.stale);
    }
}

TEST(SIPMsgCompose, NumberHeadersUserAgentAndRecordRoutes) {
    Record record;
    // The message is a response, so the route read from a Route header is written as Record-Route.
    // The name of the header follows the kind of message, not the name it was read under.
    ASSERT_EQ(record.parse(siptest::crlf("SIP/2.0 200 OK\nCSeq: 1 INVITE\nRoute: <sip:p1;lr>\n\n")), 0);
    std::strcpy(record->userAgent, "KWENSIPUA v0.1");
    record->expires = 1000000000;  // too large to write
    record->maxForwards = 70;
    const std::string text = compose(record.get());
    EXPECT_NE(text.find("Record-Route: <sip:p1;lr>\r\n"), std::string::npos) << text;
    // A value of ten digits drops the Expires header while the rest of the message is still
    // written. The largest value that is written has nine digits, 999999999, as checked below.
    EXPECT_EQ(text.find("Expires"), std::string::npos) << text;
    // User-Agent comes last, after Content-Length, and has no blank after its colon.
    EXPECT_NE(text.find("Max-Forwards: 70\r\nContent-Length: 0\r\nUser-Agent:KWENSIPUA v0.1\r\n\r\n"),
              std::string::npos)
        << text;
    record->expires = 999999999;
    EXPECT_NE(compose(record.get()).find("Expires: 999999999\r\n"), std::string::npos);
}

// A message is written whole or not at all: nothing is left out to make it fit.
TEST(SIPMsgCompose, TextThatDoesNotFitIsRefused) {
    Record record;
    ASSERT_EQ(record.parse(siptest::readData("sipp/invite-authorized.txt")), 0);
    const std::string whole = compose(record.get());
    const int length = static_cast<int>(whole.size());
    // The buffer needs room for the text and one more byte for its end. A size of length + 1
    // succeeds and a size of exactly length is refused.
    EXPECT_EQ(compose(record.get(), length + 1), whole);
    // The sizes stop the writing at different places, from the closing blank line back to the
    // first byte, so the check for room has to hold at each step and not just at the end.
    for (int size : {length, length - 3, 200, 30, 1}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(compose(record.get(), size), "<refused>");
    }
    // The default room was enough for this record before, so the refusal now comes from the
    // transport value alone.
    record->via.transport = 7;
    EXPECT_EQ(compose(record.get()), "<refused>");
}

}  // namespace
