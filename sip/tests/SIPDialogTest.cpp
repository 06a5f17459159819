/*
 * Checks the digest answers, the dialog table and the statistics line of the SIP user agent
 * against fixed texts and numbers. Messages are parsed from literal text or composed from an
 * identity, handed to the SIPDialog functions, and the outcome is read from the dialog's fields,
 * the composed header text or the log. The dialog tests share a fixture with a small message pool,
 * a table of two dialogs built on that pool, and one parsed INVITE. Order matters there: the table
 * needs the pool at creation and is freed before it.
 */
#include "SIPDialog.h"
#include "SIPMsgPool.h"
#include "SIPMsgRequests.h"

#include "SIPTestSupport.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using siptest::compose;
using siptest::identity;
using siptest::Record;

// Both known answers below are bound to this nonce, as well as to the user, realm and password.
// Changing one of these means computing both answers again by separate means, not copying what the
// code prints.
const char* const kNonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
// Known answers for user "talk", realm "cams", password "s3cret" and kNonce, computed apart from
// this code: HA1 = MD5("talk:cams:s3cret"), HA2 = MD5(method ":" uri), MD5(HA1 ":" nonce ":" HA2).
const char* const kInviteResponse = "abecb5f76800df3a20d4ff7ebfdd2e48";  // INVITE sip:cam@192.168.1.30
const char* const kByeResponse = "b5c63b6315e3392c4af67f8ff3ed2895";     // BYE sip:cam@192.168.1.30:5070
// The body does not enter the digest: HA2 covers just the method and the URI. This offer can
// therefore change without touching the known answers.
const char* const kOffer = "v=0\r\nm=audio 4000 RTP/AVP 0\r\n";

// Builds a 401 or 407 answer whose challenge sits in the header named by the caller. The text of
// extra is appended straight after the closing quote of the nonce, so it must bring its own
// leading comma, as in ",opaque=\"...\"", or be empty.
std::string challenge(int code, const char* header, const char* extra) {
    return siptest::crlf("SIP/2.0 " + std::to_string(code) +
                         " Challenge\nVia: SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bK-x\n"
                         "From: <sip:talk@192.168.1.20>;tag=1\nTo: <sip:cam@192.168.1.30>;tag=2\nCall-ID: c@h\n"
                         "CSeq: 1 INVITE\n" +
                         header + ": Digest realm=\"cams\",nonce=\"" + kNonce + "\"" + extra +
                         ",algorithm=MD5\nContent-Length: 0\n\n");
}

// The parsed challenge supplies realm and nonce, the identity supplies user and password, and the
// composed INVITE supplies method and URI. ComputeDigest writes its result into the INVITE's
// credentials, so the request must be composed before it is called.
TEST(Digest, WwwChallengeGivesAuthorizationWithTheKnownAnswer) {
    SIPUAIdentity id = identity();
    Record answer;
    ASSERT_EQ(answer.parse(challenge(401, "WWW-Authenticate", "")), 0);
    ASSERT_EQ(answer->credentials.kind, SIP_CREDENTIALS_WWW_AUTHENTICATE);
    Record invite;
    ASSERT_EQ(SIPMsg_ComposeInvite(invite.get(), &id, "cam@192.168.1.30", kOffer), 0);
    ASSERT_EQ(SIPDialog_ComputeDigest(&id, &answer->credentials, invite.get()), 0);
    const std::string text = compose(invite.get());
    // The line breaks at both ends pin the whole header line, so an added, missing or reordered
    // parameter fails the search as surely as a wrong response value.
    const std::string line = std::string("\r\nAuthorization: Digest username=\"talk\",realm=\"cams\",nonce=\"") +
                             kNonce + "\",uri=\"sip:cam@192.168.1.30\",response=\"" + kInviteResponse +
                             "\",algorithm=MD5\r\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    Record back;
    // The composed text ends at the blank line after the headers. The body is appended here so
    // that the parser finds as many bytes as Content-Length announces.
    ASSERT_EQ(back.parse(text + invite->body), 0);
    EXPECT_STREQ(back->credentials.response, kInviteResponse);
}

// The expected response is the same as for the 401, since the kind of challenge does not enter the
// hash. What changes is the header name and the opaque value, which is returned unchanged and
// stands before algorithm in this form.
TEST(Digest, ProxyChallengeGivesProxyAuthorizationAndEchoesTheOpaque) {
    SIPUAIdentity id = identity();
    Record answer;
    ASSERT_EQ(answer.parse(challenge(407, "Proxy-Authenticate", ",opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"")), 0);
    Record invite;
    ASSERT_EQ(SIPMsg_ComposeInvite(invite.get(), &id, "cam@192.168.1.30", kOffer), 0);
    ASSERT_EQ(SIPDialog_ComputeDigest(&id, &answer->credentials, invite.get()), 0);
    const std::string text = compose(invite.get());
    const std::string line = std::string("\r\nProxy-Authorization: Digest username=\"talk\",realm=\"cams\",nonce=\"") +
                             kNonce + "\",uri=\"sip:cam@192.168.1.30\",response=\"" + kInviteResponse +
                             "\",opaque=\"5ccc069c403ebaf9f0171e9517f40e41\",algorithm=MD5\r\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
}

TEST(Digest, UserNameThatWouldBreakTheHeaderIsRefused) {
    Record answer;
    ASSERT_EQ(answer.parse(challenge(401, "WWW-Authenticate", "")), 0);
    // The three names hold a CR LF pair, a double quote and a bare line feed. Written into the
    // quoted username, each would end the value or the header line early.
    for (const char* user : {"talk\r\nX-Evil: 1", "ta\"lk", "talk\n"}) {
        SCOPED_TRACE(user);
        SIPUAIdentity id = identity();
        std::strcpy(id.authUser, user);
        Record invite;
        ASSERT_EQ(SIPMsg_ComposeInvite(invite.get(), &id, "cam@192.168.1.30", kOffer), 0);
        EXPECT_EQ(SIPDialog_ComputeDigest(&id, &answer->credentials, invite.get()), SIPMSG_INVALID_TEXT);
        // A refusal leaves the request without credentials, so a caller cannot go on to send a
        // half-filled Authorization header.
        EXPECT_EQ(invite->credentials.kind, SIP_CREDENTIALS_NONE);
    }
    SIPUAIdentity id = identity();
    // Credentials without a challenge and a missing identity give the plain -1.
    // SIPMSG_INVALID_TEXT is kept apart for text that cannot be written into a header.
    SIPCredentials none{};
    Record invite;
    EXPECT_EQ(SIPDialog_ComputeDigest(&id, &none, invite.get()), -1);
    EXPECT_EQ(SIPDialog_ComputeDigest(nullptr, &answer->credentials, invite.get()), -1);
}

// Dialogs of a table over a pool of records, as the agent holds them.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // Six message records share two body slots. The slots are memory of the fixture itself, so
        // the vector must outlive the pool; TearDown destroys the pool while the vector still
        // exists.
        ASSERT_EQ(SIPMsgPool_Create(&pool, 6, bodies.data(), 2), 0);
        ASSERT_EQ(SIPDialog_CreateTable(&table, 2, pool), 0);
        // The INVITE is parsed from fixed text instead of composed, because composing generates a
        // new tag and Call-ID each time. The tests rely on tag 1a2b3c4d, CSeq 5 and the still
        // missing To tag.
        ASSERT_EQ(invite.parse(siptest::crlf("INVITE sip:cam@192.168.1.30 SIP/2.0\n"
                                             "Via: SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bK-i;rport\n"
                                             "From: <sip:talk@192.168.1.20>;tag=1a2b3c4d\nTo: <sip:cam@192.168.1.30>\n"
                                             "Call-ID: 0123@192.168.1.20\nCSeq: 5 INVITE\n"
                                             "Contact: <sip:talk@192.168.1.20:5062>\nContent-Length: 0\n\n")),
                  0);
    }
    void TearDown() override {
        // The table goes first because a dialog can hold a record of the pool and gives it back
        // when it is freed. FreeTable takes the address of the pointer and clears it.
        SIPDialog_FreeTable(&table);
        EXPECT_EQ(table, nullptr);
        SIPMsgPool_Destroy(pool);
    }
    // An answer to the INVITE with the camera's tag, Contact and Record-Route values.
    static std::string answer(int code, const std::string& routes) {
        // The routes text is placed directly before the Contact header, so each Record-Route line
        // in it must end with its own line feed. An empty string gives an answer without routes.
        return siptest::crlf("SIP/2.0 " + std::to_string(code) +
                             " X\nVia: SIP/2.0/UDP 192.168.1.20:5062;branch=z9hG4bK-i\n"
                             "From: <sip:talk@192.168.1.20>;tag=1a2b3c4d\nTo: <sip:cam@192.168.1.30>;tag=cafe\n"
                             "Call-ID: 0123@192.168.1.20\nCSeq: 5 INVITE\n" +
                             routes + "Contact: <sip:cam@192.168.1.30:5070>\nContent-Length: 0\n\n");
    }
    static std::vector<std::string> routesOf(const SIPDialog* dialog) {
        std::vector<std::string> out;
        // Next receives the list and not the current item, so the position of the walk is kept
        // outside this function. Do not start a second walk over the same list inside this loop.
        for (void* item = VUList_First(dialog->routeSet); item != nullptr; item = VUList_Next(dialog->routeSet)) {
            out.emplace_back(static_cast<const char*>(item));
        }
        return out;
    }

    std::vector<unsigned char> bodies = std::vector<unsigned char>(2 * SIPMSG_BODY_SLOT_SIZE, 0);
    SIPMsgPool* pool = nullptr;
    SIPDialogTable* table = nullptr;
    Record invite;
};

// Follows one outgoing call from the 180 through the 200 to the BYE and the release of the entry.
// The 180 lists routes a, b and the 200 lists c, d, so the test can tell a replaced route set from
// an extended one.
TEST_F(Dialogs, EarlyDialogTakesTheRoutesOfTheTwoHundredReversed) {
    Record ringing;
    ASSERT_EQ(ringing.parse(answer(180, "Record-Route: <sip:a;lr>\nRecord-Route: <sip:b;lr>\n")), 0);
    siptest::LogLines log;
    SIPDialog* dialog = nullptr;
    ASSERT_EQ(SIPDialog_ClientCreate(table, SIPDIALOG_STATE_EARLY, invite.get(), ringing.get(), &dialog), 0);
    EXPECT_TRUE(log.contains("Early Dialog Call-ID 0123, Session ID"));
    EXPECT_EQ(dialog->state, SIPDIALOG_STATE_EARLY);
    // The caller's route set is the Record-Route list read backwards: a, b in the answer becomes
    // b, a in the dialog.
    EXPECT_EQ(routesOf(dialog), (std::vector<std::string>{"<sip:b;lr>", "<sip:a;lr>"}));
    EXPECT_EQ(dialog->localCSeq, 5);
    EXPECT_STREQ(dialog->remote.tag, "cafe");
    EXPECT_NE(dialog->id, 0u);
    EXPECT_EQ(SIPDialog_FindByID(table, dialog->id), dialog);

    Record ok;
    ASSERT_EQ(ok.parse(answer(200, "Record-Route: <sip:c;lr>\nRecord-Route: <sip:d;lr>\n")), 0);
    // Confirm works on the existing entry and rebuilds its route set from the 200. The routes b, a
    // of the early dialog are gone afterwards, and table->active is still 1 further down.
    ASSERT_EQ(SIPDialog_Confirm(dialog, ok.get()), 0);
    EXPECT_EQ(dialog->state, SIPDIALOG_STATE_CONFIRMED);
    EXPECT_EQ(routesOf(dialog), (std::vector<std::string>{"<sip:d;lr>", "<sip:c;lr>"}));
    EXPECT_STREQ(dialog->remoteTarget, "sip:cam@192.168.1.30:5070");

    // The BYE of the call goes to the target through the reversed routes.
    SIPUAIdentity id = identity();
    Record bye;
    ASSERT_EQ(SIPDialog_ComposeRequest(bye.get(), SIPDIALOG_METHOD_BYE, &id, dialog), 0);
    const std::string text = compose(bye.get());
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the text begins with the request line. The URI is the Contact of the 200, with port 5070,
    // and not the address the INVITE was sent to.
    EXPECT_EQ(text.rfind("BYE sip:cam@192.168.1.30:5070 SIP/2.0\r\n", 0), 0u) << text;
    // The INVITE had CSeq 5, so the next request of the dialog carries 5 + 1 = 6. The Route lines
    // follow the stored order d, c without being reversed again.
    EXPECT_NE(text.find("CSeq: 6 BYE\r\nRoute: <sip:d;lr>\r\nRoute: <sip:c;lr>\r\n"), std::string::npos) << text;
    EXPECT_EQ(table->active, 1);
    EXPECT_EQ(SIPDialog_FreeOccupied(table, dialog), 0);
    EXPECT_EQ(table->active, 0);
    // A second release of the same entry is refused. These checks still read through dialog after
    // the free, so releasing an entry must leave its memory with the table.
    EXPECT_EQ(SIPDialog_FreeOccupied(table, dialog), -1);
    EXPECT_EQ(SIPDialog_FindByID(table, dialog->id), nullptr);
}

// One Record-Route header may hold several values: each is a route of its own (a comma inside
// a quoted display name or inside the brackets does not split).
TEST_F(Dialogs, RecordRouteValuesSeparatedByCommasAreRoutesOfTheirOwn) {
    Record ok;
    ASSERT_EQ(ok.parse(answer(200,
                              "Record-Route: <sip:a;lr>, \"Edge, west\" <sip:b;lr>\n"
                              "Record-Route: <sip:c;lr;x=1,2>\n")),
              0);
    SIPDialog* dialog = nullptr;
    ASSERT_EQ(SIPDialog_ClientCreate(table, SIPDIALOG_STATE_CONFIRMED, invite.get(), ok.get(), &dialog), 0);
    // Reading order is a, b, c across the two headers, and the reversal runs over the single
    // values, not over the header lines. Reversing by lines would give c, a, b.
    EXPECT_EQ(routesOf(dialog),
              (std::vector<std::string>{"<sip:c;lr;x=1,2>", "\"Edge, west\" <sip:b;lr>", "<sip:a;lr>"}));
}

// The last argument of Find says whose tag the From header holds: 1 for this side, 0 for the other
// side. With 1, From is compared with the local tag and To with the remote one; with 0 the two are
// swapped.
TEST_F(Dialogs, MessagesMatchByCallIDAndTagsFromEitherSide) {
    Record ok;
    ASSERT_EQ(ok.parse(answer(200, "")), 0);
    SIPDialog* dialog = nullptr;
    ASSERT_EQ(SIPDialog_ClientCreate(table, SIPDIALOG_STATE_CONFIRMED, invite.get(), ok.get(), &dialog), 0);
    // The answer to our own request: From is this side.
    EXPECT_EQ(SIPDialog_Find(table, ok.get(), 1), dialog);
    // The same answer read from the wrong side compares tag cafe with the local 1a2b3c4d, and so
    // finds nothing.
    EXPECT_EQ(SIPDialog_Find(table, ok.get(), 0), nullptr);
    // The camera's BYE: From is the camera.
    Record bye;
    ASSERT_EQ(
        bye.parse(siptest::crlf("BYE sip:talk@192.168.1.20:5062 SIP/2.0\n"
                                "Via: SIP/2.0/UDP 192.168.1.30:5070;branch=z9hG4bK-b\n"
                                "From: <sip:cam@192.168.1.30>;tag=cafe\nTo: <sip:talk@192.168.1.20>;tag=1a2b3c4d\n"
                                "Call-ID: 0123@192.168.1.20\nCSeq: 9 BYE\nContent-Length: 0\n\n")),
        0);
    EXPECT_EQ(SIPDialog_Find(table, bye.get(), 0), dialog);
    std::strcpy(bye->from.tag, "other");
    EXPECT_EQ(SIPDialog_Find(table, bye.get(), 0), nullptr);
    // The tag is put back before the host of the Call-ID is changed, so the next failure is due to
    // the host alone. Both parts of the Call-ID take part in the match.
    std::strcpy(bye->from.tag, "cafe");
    std::strcpy(bye->callID.host, "elsewhere");
    EXPECT_EQ(SIPDialog_Find(table, bye.get(), 0), nullptr);
    siptest::LogLines log;
    EXPECT_EQ(SIPDialog_Find(table, ok.get(), 2), nullptr);
    EXPECT_TRUE(log.contains("[MatchDialogID] Invalid SIPUA type:2"));
}

TEST_F(Dialogs, FullTableRefusesAndIdentifiersStayDistinct) {
    Record ok;
    ASSERT_EQ(ok.parse(answer(200, "")), 0);
    SIPDialog* first = nullptr;
    SIPDialog* second = nullptr;
    SIPDialog* third = nullptr;
    ASSERT_EQ(SIPDialog_ClientCreate(table, SIPDIALOG_STATE_CONFIRMED, invite.get(), ok.get(), &first), 0);
    // The same INVITE and answer are used again: creating a dialog does not look for an equal one,
    // so this takes the second and last entry.
    ASSERT_EQ(SIPDialog_ClientCreate(table, SIPDIALOG_STATE_CONFIRMED, invite.get(), ok.get(), &second), 0);
    // Made within one clock tick, they still differ.
    EXPECT_NE(first->id, second->id);
    siptest::LogLines log;
    EXPECT_EQ(SIPDialog_ClientCreate(table, SIPDIALOG_STATE_CONFIRMED, invite.get(), ok.get(), &third), -1);
    EXPECT_TRUE(log.contains("[SIPDialog_ClientCreate] Create Dialog Fail!"));
    // The table is still full here, yet the log names the bad state and then the missing INVITE.
    // Arguments are therefore checked before a lack of entries ends the call.
    EXPECT_EQ(SIPDialog_ClientCreate(table, 3, invite.get(), ok.get(), &third), -1);
    EXPECT_TRUE(log.contains("[SIPDialog_ClientCreate] Invalid Dialog state 3"));
    EXPECT_EQ(SIPDialog_ClientCreate(table, SIPDIALOG_STATE_EARLY, nullptr, ok.get(), &third), -1);
    EXPECT_TRUE(log.contains("[SIPDialog_ClientCreate] Invalid arguments"));
}

// In the server's role the sides swap: the local tag comes from the To of our 200, and the remote
// CSeq and target come from the incoming INVITE.
TEST_F(Dialogs, ServerDialogKeepsItsTwoHundredAndTimesTheAck) {
    Record incoming;
    ASSERT_EQ(incoming.parse(siptest::crlf("INVITE sip:talk@192.168.1.20:5062 SIP/2.0\n"
                                           "Via: SIP/2.0/UDP 192.168.1.30:5070;branch=z9hG4bK-s\n"
                                           "From: <sip:cam@192.168.1.30>;tag=cafe\nTo: <sip:talk@192.168.1.20>\n"
                                           "Call-ID: srv@192.168.1.30\nCSeq: 11 INVITE\n"
                                           "Contact: <sip:cam@192.168.1.30:5070>\nContent-Length: 0\n\n")),
              0);
    SIPMsg* ok = nullptr;
    // The 200 must come from the pool the table was created with. ServerCreate takes it over, and
    // the caller does not free it: the pool's count stays at 1 until the dialog is released.
    ASSERT_EQ(SIPMsgPool_GetAvailable(pool, &ok), 0);
    ASSERT_EQ(SIPTU_ComposeResponse(ok, incoming.get(), 200), 0);
    SIPDialog* dialog = nullptr;
    siptest::LogLines log;
    ASSERT_EQ(SIPDialog_ServerCreate(table, incoming.get(), ok, 0x0100007f, 4000, 4002, 10000, &dialog), 0);
    EXPECT_TRUE(log.contains("Dialog Call-ID srv, Session ID"));
    EXPECT_EQ(dialog->state, SIPDIALOG_STATE_EARLY);
    EXPECT_EQ(dialog->remoteCSeq, 11);
    EXPECT_STREQ(dialog->local.tag, ok->to.tag);
    EXPECT_STREQ(dialog->remoteTarget, "sip:cam@192.168.1.30:5070");
    EXPECT_EQ(SIPDialog_Find(table, incoming.get(), 0), nullptr);  // the INVITE had no To tag yet
    // The dialog was created at time 10000. A resend is due once more than 480 has passed: 10480
    // is still too early and 10481 is due. The wait for the ACK ends in the same manner after
    // 30720, so 40720 is inside it and 40721 is over.
    EXPECT_EQ(SIPDialog_ResendDue(dialog, 10480), 0);
    EXPECT_EQ(SIPDialog_ResendDue(dialog, 10481), 1);
    EXPECT_EQ(SIPDialog_AckWaitOver(dialog, 40720), 0);
    EXPECT_EQ(SIPDialog_AckWaitOver(dialog, 40721), 1);
    EXPECT_EQ(pool->count, 1u);
    ASSERT_EQ(SIPDialog_FreeOccupied(table, dialog), 0);
    EXPECT_EQ(pool->count, 0u);  // the kept 2xx is back in the pool
    // A released entry reports nothing due even long after its time, so a loop over the table will
    // not resend a response that has gone back to the pool.
    EXPECT_EQ(SIPDialog_ResendDue(dialog, 99999), 0);
    EXPECT_EQ(SIPDialog_ServerCreate(table, incoming.get(), nullptr, 0, 0, 0, 0, &dialog), -1);
    EXPECT_TRUE(log.contains("Create Dialog Fail!"));
}

TEST_F(Dialogs, RequestsOfAnAuthenticatedCallReuseTheNonce) {
    Record ok;
    ASSERT_EQ(ok.parse(answer(200, "")), 0);
    SIPDialog* dialog = nullptr;
    ASSERT_EQ(SIPDialog_ClientCreate(table, SIPDIALOG_STATE_CONFIRMED, invite.get(), ok.get(), &dialog), 0);
    Record challenged;
    ASSERT_EQ(challenged.parse(challenge(401, "WWW-Authenticate", "")), 0);
    SIPUAIdentity id = identity();
    Record authenticated;
    ASSERT_EQ(SIPMsg_ComposeInvite(authenticated.get(), &id, "cam@192.168.1.30", kOffer), 0);
    ASSERT_EQ(SIPDialog_ComputeDigest(&id, &challenged->credentials, authenticated.get()), 0);
    // The credentials that answered the challenge are stored in the dialog by hand, and the flag
    // tells ComposeRequest to use them. Later requests then need no new challenge.
    dialog->credentials = authenticated->credentials;
    dialog->hasCredentials = 1;

    Record bye;
    ASSERT_EQ(SIPDialog_ComposeRequest(bye.get(), SIPDIALOG_METHOD_BYE, &id, dialog), 0);
    EXPECT_EQ(bye->credentials.kind, SIP_CREDENTIALS_AUTHORIZATION);
    EXPECT_STREQ(bye->credentials.nonce, kNonce);
    // The nonce is reused but the response is not. Method BYE and the dialog's target with port
    // 5070 give another HA2, hence a different known answer from the INVITE's.
    EXPECT_STREQ(bye->credentials.uri, "sip:cam@192.168.1.30:5070");
    EXPECT_STREQ(bye->credentials.response, kByeResponse);
    const std::string text = compose(bye.get());
    EXPECT_NE(text.find(std::string("response=\"") + kByeResponse + "\""), std::string::npos) << text;
}

}  // namespace

namespace {

TEST(Statistics, LineOnTheFirstCallAndThenEveryFiftieth) {
    // The fields fill the line in their order: 1(6), then 3(2 12 14 17), then 5(90), then 2(10).
    const SIPStatistics counts{1, 6, 3, 2, 12, 14, 17, 5, 90, 2, 10};
    int calls = 0;
    siptest::LogLines log;
    std::vector<int> printed;
    // The counter belongs to the caller and is advanced by the function, which returns 1 when it
    // has printed. With a line on call 1 and each fiftieth after it, 101 calls print at 1, 51 and
    // 101.
    for (int i = 1; i <= 101; ++i) {
        if (SIPDialog_PrintStatistics(&calls, counts) == 1) {
            printed.push_back(i);
        }
    }
    EXPECT_EQ(printed, (std::vector<int>{1, 51, 101}));
    EXPECT_TRUE(log.contains("Current Dialog | Transaction | Msg | MsgBody: 1(6) | 3(2 12 14 17) | 5(90) | 2(10)"));
}

}  // namespace
