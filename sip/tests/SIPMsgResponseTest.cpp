/*
 * Composes SIP messages from in-memory records and checks the exact text that comes out. The first
 * fixture parses an INVITE, stamps it with a source address and lets SIPTU_ComposeResponse fill a
 * second record from it. The second fixture fills a SIPDialog by hand and lets
 * SIPDialog_ComposeRequest derive a request from it, which also moves the dialog's local CSeq
 * forward. In both, compose() turns the filled record into text, and several tests parse that text
 * again to show that the parser accepts what was written.
 */
#include "SIPDialog.h"
#include "SIPMsgRequests.h"

#include "SIPTestSupport.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

using siptest::compose;
using siptest::identity;
using siptest::Record;

// An INVITE as a stranger sends it: rport asked, two Vias, two Record-Routes, no To tag.
const std::string kInvite = siptest::crlf(
    "INVITE sip:talk@192.168.1.20:5062 SIP/2.0\n"
    "Via: SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bK-abc;rport\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-proxy\n"
    "Record-Route: <sip:p1.example;lr>\n"
    "Record-Route: <sip:p2.example;lr>\n"
    "From: \"Cam\" <sip:cam@10.0.0.7>;tag=f00d\n"
    "To: <sip:talk@192.168.1.20>\n"
    "Call-ID: c4ll@10.0.0.7\n"
    "CSeq: 7 INVITE\n"
    "Contact: <sip:cam@10.0.0.7:5070>\n"
    "Content-Length: 0\n\n");

// Holds one parsed INVITE that the tests use as the source of several responses. GoogleTest builds
// a new fixture for each test, so a change made to the request in one test does not reach the
// next.
class Responses : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so the tests may rely on a fully
    // parsed request.
    void SetUp() override {
        ASSERT_EQ(request.parse(kInvite), 0);
        // As the transport stamps a received request with its source.
        inet_pton(AF_INET, "198.51.100.4", &request->via.received);
        request->via.rportValue = 40123;
    }
    Record request;
};

// Composes a provisional and a final response from the same INVITE, whose To has no tag. The 180
// must leave To untagged, the 200 must add a tag, and a request that already carries a To tag must
// get that one back.
TEST_F(Responses, ProvisionalKeepsToAndFinalGetsATagOfItsOwn) {
    Record ringing;
    ASSERT_EQ(SIPTU_ComposeResponse(ringing.get(), request.get(), 180), 0);
    const std::string text = compose(ringing.get());
    // The whole text is compared, so header order and spacing are fixed here as well. The top Via
    // alone gains rport and received, the second Via comes back unchanged, and Contact carries the
    // same URI as the INVITE's request line.
    EXPECT_EQ(text,
              "SIP/2.0 180 Ringing\r\n"
              "To: <sip:talk@192.168.1.20>\r\n"
              "From: \"Cam\" <sip:cam@10.0.0.7>;tag=f00d\r\n"
              "Via: SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bK-abc;rport=40123;received=198.51.100.4\r\n"
              "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-proxy\r\n"
              "Call-ID: c4ll@10.0.0.7\r\n"
              "Contact: <sip:talk@192.168.1.20:5062>\r\n"
              "CSeq: 7 INVITE\r\n"
              "Record-Route: <sip:p1.example;lr>\r\n"
              "Record-Route: <sip:p2.example;lr>\r\n"
              "Content-Length: 0\r\n"
              "User-Agent:KWENSIPUA v0.1\r\n\r\n");
    Record back;
    ASSERT_EQ(back.parse(text), 0);
    EXPECT_EQ(back->statusCode, 180);
    EXPECT_STREQ(back->to.tag, "");
    // The match functions return 1 for equal and 0 for different, the reverse of strcmp.
    EXPECT_EQ(SIPMsg_MatchCallID(&back->callID, &request->callID), 1);

    Record ok;
    ASSERT_EQ(SIPTU_ComposeResponse(ok.get(), request.get(), 200), 0);
    const std::string okText = compose(ok.get());
    // The tag is not known beforehand, so a pattern asks for eight lower-case hex digits. The line
    // breaks at both ends make it match a complete To line.
    EXPECT_TRUE(std::regex_search(okText, std::regex("\r\nTo: <sip:talk@192\\.168\\.1\\.20>;tag=[0-9a-f]{8}\r\n")))
        << okText;
    // rfind with position 0 can match at the very start and nowhere else, which makes it a prefix
    // test.
    EXPECT_EQ(okText.rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    // The request keeps its own lists: the response frees only its copies.
    EXPECT_EQ(VUList_Count(request->routes), 2);
    // One, although the INVITE has two: the first Via is parsed into request->via and the later
    // one goes to this list.
    EXPECT_EQ(VUList_Count(request->vias), 1);

    // A final answer to a request whose To had a tag keeps that tag.
    Record tagged;
    ASSERT_EQ(tagged.parse(siptest::crlf("BYE sip:talk@192.168.1.20 SIP/2.0\n"
                                         "Via: SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bK-b\n"
                                         "From: <sip:cam@10.0.0.7>;tag=f00d\nTo: <sip:talk@192.168.1.20>;tag=beef\n"
                                         "Call-ID: c4ll@10.0.0.7\nCSeq: 8 BYE\nContent-Length: 0\n\n")),
              0);
    Record byeOk;
    ASSERT_EQ(SIPTU_ComposeResponse(byeOk.get(), tagged.get(), 200), 0);
    EXPECT_STREQ(byeOk->to.tag, "beef");
}

// Runs one response per status code from the shared request. The 603 row shows that a code can
// compose with the phrase "Undefined" and still give a message the parser accepts.
TEST_F(Responses, ReasonPhrasesAndTheirExtraHeaders) {
    struct Case {
        int code;
        const char* line;
        // A header line expected besides the status line. With nullptr the row makes no statement
        // about further headers.
        const char* extra;
    };
    const std::vector<Case> cases = {
        {100, "SIP/2.0 100 Trying", nullptr},
        {400, "SIP/2.0 400 Bad Request", nullptr},
        {401, "SIP/2.0 401 Unauthorized",
         "WWW-Authenticate: Digest "
         "realm=\"streaming_server\",nonce=\"0123456789abcdef0123456789abcdef\",algorithm=MD5"},
        {403, "SIP/2.0 403 Forbidden", nullptr},
        {415, "SIP/2.0 415 Unsupported Media Type", "Accept: application/sdp"},
        {481, "SIP/2.0 481 Call/Transaction Does Not Exist", nullptr},
        {486, "SIP/2.0 486 Busy Here", nullptr},
        {488, "SIP/2.0 488 Not Acceptable Here", nullptr},
        {500, "SIP/2.0 500 Server Internal Error", nullptr},
        {501, "SIP/2.0 501 Not Implemented", nullptr},
        {603, "SIP/2.0 603 Undefined", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Record response;
        ASSERT_EQ(SIPTU_ComposeResponse(response.get(), request.get(), c.code), 0);
        // The expected header needs a known nonce, so it is written over the composed one. This
        // has to happen before compose(), which reads the record to produce the text.
        if (c.code == 401) {
            std::strcpy(response->credentials.nonce, "0123456789abcdef0123456789abcdef");
        }
        const std::string text = compose(response.get());
        EXPECT_EQ(text.rfind(std::string(c.line) + "\r\n", 0), 0u) << text;
        if (c.extra != nullptr) {
            EXPECT_NE(text.find(std::string("\r\n") + c.extra + "\r\n"), std::string::npos) << text;
        }
        Record back;
        EXPECT_EQ(back.parse(text), 0) << text;
    }
    Record refused;
    // 99 lies just below 100, the lowest code in the table. It is refused with -1, and so is a
    // null request.
    EXPECT_EQ(SIPTU_ComposeResponse(refused.get(), request.get(), 99), -1);
    EXPECT_EQ(SIPTU_ComposeResponse(refused.get(), nullptr, 200), -1);
}

// A confirmed dialog as the client side keeps it after the 2xx to its INVITE.
class DialogRequests : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VUList_Initial(&dialog.routeSet, 3), 0);
        dialog.state = SIPDIALOG_STATE_CONFIRMED;
        std::strcpy(dialog.callID.id, "0123456789abcdef0123456789abcdef");
        std::strcpy(dialog.callID.host, "192.168.1.20");
        std::strcpy(dialog.local.uri, "sip:talk@192.168.1.20");
        std::strcpy(dialog.local.tag, "1a2b3c4d");
        std::strcpy(dialog.remote.uri, "sip:cam@192.168.1.30");
        std::strcpy(dialog.remote.tag, "cafe");
        // Differs from remote.uri by its port 5070, so a test can tell which of the two was used:
        // the target belongs in the request line, the URI in To.
        std::strcpy(dialog.remoteTarget, "sip:cam@192.168.1.30:5070");
        // The last number used. The next BYE or INFO must therefore carry 4, while an ACK repeats
        // 3.
        dialog.localCSeq = 3;
    }
    // The list holds copies made by SIPMsg_CopyRouteSet, so the items are released through
    // SIPMsg_FreeItem before the list itself is destroyed.
    void TearDown() override {
        VUList_Empty(dialog.routeSet, SIPMsg_FreeItem);
        VUList_Destroy(&dialog.routeSet);
    }
    // Appends at the end, so the order of calls is the order of the route set. A failed ASSERT
    // leaves this helper but not the test that called it.
    void addRoute(const char* route) {
        void* copy = nullptr;
        ASSERT_EQ(SIPMsg_CopyRouteSet(&copy, route), 0);
        ASSERT_EQ(VUList_Append(dialog.routeSet, copy), 0);
    }
    SIPUAIdentity id = identity();
    SIPDialog dialog{};
};

// With lr on the first route the request line names the remote target and the routes follow in
// their stored order. regex_match covers the whole text, so an extra or missing header fails; a
// pattern is needed because the 32 hex digits of the branch are not known beforehand.
TEST_F(DialogRequests, ByeWithALooseRouteSet) {
    addRoute("<sip:p1.example;lr>");
    addRoute("<sip:p2.example;lr>");
    Record bye;
    ASSERT_EQ(SIPDialog_ComposeRequest(bye.get(), SIPDIALOG_METHOD_BYE, &id, &dialog), 0);
    const std::string text = compose(bye.get());
    const std::regex expected(
        "BYE sip:cam@192\\.168\\.1\\.30:5070 SIP/2\\.0\r\n"
        "To: <sip:cam@192\\.168\\.1\\.30>;tag=cafe\r\n"
        "From: <sip:talk@192\\.168\\.1\\.20>;tag=1a2b3c4d\r\n"
        "Via: SIP/2\\.0/UDP 192\\.168\\.1\\.20:5062;branch=z9hG4bK-[0-9a-f]{32};rport\r\n"
        "Call-ID: 0123456789abcdef0123456789abcdef@192\\.168\\.1\\.20\r\n"
        "CSeq: 4 BYE\r\n"
        "Route: <sip:p1\\.example;lr>\r\n"
        "Route: <sip:p2\\.example;lr>\r\n"
        "Max-Forwards: 70\r\n"
        "Content-Length: 0\r\n\r\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    EXPECT_EQ(dialog.localCSeq, 4);
    Record back;
    ASSERT_EQ(back.parse(text), 0);
    EXPECT_STREQ(back->to.tag, "cafe");
    EXPECT_EQ(VUList_Count(back->routes), 2);
}

// Without lr on the first route, that route moves into the request line, stripped of its maddr
// parameter. The remaining routes follow and the remote target goes last, so it is not lost:
// strict, p2 with target cam becomes request URI strict, then Route p2, Route cam.
TEST_F(DialogRequests, InfoWithAStrictRouteSetGoesToTheFirstRoute) {
    addRoute("<sip:strict.example;maddr=10.0.0.1>");
    addRoute("<sip:p2.example>");
    Record info;
    ASSERT_EQ(SIPDialog_ComposeRequest(info.get(), SIPDIALOG_METHOD_INFO, &id, &dialog), 0);
    const std::string text = compose(info.get());
    EXPECT_EQ(text.rfind("INFO sip:strict.example SIP/2.0\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("\r\nCSeq: 4 INFO\r\nRoute: <sip:p2.example>\r\nRoute: <sip:cam@192.168.1.30:5070>\r\n"),
              std::string::npos)
        << text;
    Record back;
    EXPECT_EQ(back.parse(text), 0);
}

// Starting from 3, the ACK takes 3, INFO takes 4 and BYE takes 5, and the dialog ends at 5.
TEST_F(DialogRequests, AckKeepsTheNumberAndEachOtherRequestTakesTheNext) {
    Record ack;
    ASSERT_EQ(SIPDialog_ComposeRequest(ack.get(), SIPDIALOG_METHOD_ACK, &id, &dialog), 0);
    EXPECT_EQ(ack->cseq.number, 3);
    EXPECT_STREQ(ack->cseq.method, "ACK");
    // No route was added here, so the request URI is the remote target itself.
    EXPECT_STREQ(ack->requestURI, "sip:cam@192.168.1.30:5070");
    Record info;
    Record bye;
    ASSERT_EQ(SIPDialog_ComposeRequest(info.get(), SIPDIALOG_METHOD_INFO, &id, &dialog), 0);
    ASSERT_EQ(SIPDialog_ComposeRequest(bye.get(), SIPDIALOG_METHOD_BYE, &id, &dialog), 0);
    EXPECT_EQ(info->cseq.number, 4);
    EXPECT_EQ(bye->cseq.number, 5);
    // Two requests of one dialog must not share a branch, since the branch tells their
    // transactions apart.
    EXPECT_STRNE(info->via.branch, bye->via.branch);
    EXPECT_EQ(dialog.localCSeq, 5);

    Record other;
    // These method indexes are refused. Neither they nor the null dialog may use up a number,
    // which the last check shows by finding localCSeq still at 5.
    for (int index : {-1, 0, 1, 3, 5, 7}) {
        EXPECT_EQ(SIPDialog_ComposeRequest(other.get(), index, &id, &dialog), -1) << index;
    }
    EXPECT_EQ(SIPDialog_ComposeRequest(other.get(), SIPDIALOG_METHOD_BYE, &id, nullptr), -1);
    EXPECT_EQ(dialog.localCSeq, 5);
}

}  // namespace
