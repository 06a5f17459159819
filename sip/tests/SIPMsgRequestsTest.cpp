/*
 * Checks the requests that the user agent makes itself: INVITE, OPTIONS, CANCEL and ACK, along
 * with the identifiers in them and the address a request URI leads to. Requests are composed from
 * an identity, which also carries the CSeq counters, and are checked through their fields, their
 * text and a second parse. CANCEL and ACK are derived from an INVITE composed before them, and the
 * ACK also needs the answer. Input that cannot be written whole and unchanged into its field must
 * make composing fail.
 */
#include "SIPMsgRequests.h"

#include "SIPTestSupport.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>

namespace {

using siptest::compose;
using siptest::identity;
using siptest::Record;

const char* const kOffer =
    "v=0\r\no=- 1 1 IN IP4 192.168.1.20\r\ns=talk\r\nc=IN IP4 192.168.1.20\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendonly\r\n";

TEST(SIPMsgRequests, InviteTextInItsOrderAndReadBack) {
    SIPUAIdentity id = identity();
    Record invite;
    ASSERT_EQ(SIPMsg_ComposeInvite(invite.get(), &id, "cam@192.168.1.30:5060", kOffer), 0);
    const std::string text = compose(invite.get());
    // Tag, branch and Call-ID are generated anew each time, so they are matched by their form: 8
    // hex digits for the tag, 32 for the other two. The pattern must match the entire text, which
    // also fixes the order of the headers and rules out extra ones.
    const std::regex expected(
        "INVITE sip:cam@192\\.168\\.1\\.30:5060 SIP/2\\.0\r\n"
        "To: <sip:cam@192\\.168\\.1\\.30:5060>\r\n"
        "From: <sip:talk@192\\.168\\.1\\.20>;tag=[0-9a-f]{8}\r\n"
        "Via: SIP/2\\.0/UDP 192\\.168\\.1\\.20:5062;branch=z9hG4bK-[0-9a-f]{32};rport\r\n"
        "Call-ID: [0-9a-f]{32}@192\\.168\\.1\\.20\r\n"
        "Contact: <sip:talk@192\\.168\\.1\\.20:5062>\r\n"
        "CSeq: 1 INVITE\r\n"
        "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, INFO\r\n"
        "Max-Forwards: 70\r\n"
        "Content-Type: application/sdp\r\n"
        "Content-Length: " +
        std::to_string(std::strlen(kOffer)) + "\r\n\r\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    Record back;
    ASSERT_EQ(back.parse(text + invite->body), 0);
    EXPECT_STREQ(back->body, kOffer);
    EXPECT_EQ(SIPMsg_MatchVia(&back->via, &invite->via), 1);
    EXPECT_EQ(SIPMsg_MatchCallID(&back->callID, &invite->callID), 1);
    EXPECT_STREQ(back->from.tag, invite->from.tag);
}

TEST(SIPMsgRequests, CSeqCountersAndTheContactAddress) {
    SIPUAIdentity id = identity();
    Record first;
    Record options;
    Record second;
    ASSERT_EQ(SIPMsg_ComposeInvite(first.get(), &id, "cam@192.168.1.30", kOffer), 0);
    ASSERT_EQ(SIPMsg_ComposeOptions(options.get(), &id, "cam@192.168.1.30"), 0);
    // Only the public address is known at this point, and the Contact keeps the local address and
    // port. The public pair is used once the port is set as well; a mix of the two would name an
    // address nobody listens on.
    inet_pton(AF_INET, "203.0.113.9", &id.publicAddress);
    Record halfLearnt;
    ASSERT_EQ(SIPMsg_ComposeOptions(halfLearnt.get(), &id, "cam@192.168.1.30"), 0);
    id.publicPort = 40001;
    ASSERT_EQ(SIPMsg_ComposeInvite(second.get(), &id, "cam@192.168.1.30", kOffer), 0);
    EXPECT_EQ(first->cseq.number, 1);
    EXPECT_EQ(options->cseq.number, 1);
    // INVITE and OPTIONS count separately in the identity. The OPTIONS composed in between do not
    // use up a number, so the second INVITE gets 2.
    EXPECT_EQ(second->cseq.number, 2);
    EXPECT_STREQ(halfLearnt->contact.uri, "sip:talk@192.168.1.20:5062");
    EXPECT_STREQ(second->contact.uri, "sip:talk@203.0.113.9:40001");
    const std::string text = compose(options.get());
    // OPTIONS has no body, yet Content-Type is still written, with a length of 0. The Allow header
    // of the INVITE is left out.
    EXPECT_NE(text.find("Content-Type: application/sdp\r\nContent-Length: 0\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Allow:"), std::string::npos);
}

// Two requests in one clock tick never share a tag, a Call-ID or a branch.
TEST(SIPMsgRequests, IdentifiersAreUniqueWithinATick) {
    std::set<std::string> tags;
    std::set<std::string> callIDs;
    std::set<std::string> branches;
    for (int i = 0; i < 2000; ++i) {
        // GenerateTag and GenerateCallID are given no size, so the caller must supply enough room:
        // 8 + 1 bytes for the tag and 32 + 1 for the Call-ID.
        char tag[64];
        char id[64];
        char branch[64];
        SIPMsg_GenerateTag(tag);
        SIPMsg_GenerateCallID(id, "INVITE", "sip:cam@h");
        ASSERT_EQ(SIPMsg_GenerateBranch(branch, sizeof branch, "INVITE", "sip:cam@h"), 0);
        EXPECT_TRUE(std::regex_match(tag, std::regex("[0-9a-f]{8}")));
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
        EXPECT_TRUE(std::regex_match(branch, std::regex("z9hG4bK-[0-9a-f]{32}")));
        tags.insert(tag);
        callIDs.insert(id);
        branches.insert(branch);
    }
    EXPECT_EQ(callIDs.size(), 2000u);
    EXPECT_EQ(branches.size(), 2000u);
    EXPECT_GE(tags.size(), 1990u);  // 32 bits: a clash is possible, never systematic
    // A branch needs 8 characters of prefix, 32 hex digits and the closing zero, 41 bytes in all.
    // GenerateBranch knows the size of its buffer and refuses 8 bytes instead of cutting the
    // branch short.
    char small[8];
    EXPECT_EQ(SIPMsg_GenerateBranch(small, sizeof small, "INVITE", "sip:cam@h"), -1);
}

TEST(SIPMsgRequests, TextsThatCouldBreakAHeaderAreRefused) {
    struct Case {
        const char* name;
        const char* target;
        const char* uriName;
    };
    const Case cases[] = {
        {"line break in the target", "cam@h\r\nX-Injected: 1", "talk"},
        {"blank in the target", "cam@h x", "talk"},
        {"quote in the target", "cam\"@h", "talk"},
        {"angle bracket in the target", "cam@h>", "talk"},
        {"line feed in the URI name", "cam@h", "ta\nlk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SIPUAIdentity id = identity();
        std::strcpy(id.uriName, c.uriName);
        Record msg;
        EXPECT_EQ(SIPMsg_ComposeOptions(msg.get(), &id, c.target), SIPMSG_INVALID_TEXT);
        // The counter is still 0 after a refusal, so a request that was not made leaves no gap in
        // the CSeq numbers.
        EXPECT_EQ(id.optionsCSeq, 0);
    }
    SIPUAIdentity id = identity();
    Record msg;
    EXPECT_EQ(SIPMsg_ComposeOptions(msg.get(), &id, ""), -1);
    // A body of exactly SIPMSG_BODY_SIZE characters is already too long, and the INVITE fails as a
    // whole instead of carrying a shortened offer.
    EXPECT_EQ(SIPMsg_ComposeInvite(msg.get(), &id, "cam@h", std::string(SIPMSG_BODY_SIZE, 'x').c_str()), -1);
}

// A URI longer than its field is refused whole: cut short it would name another party.
TEST(SIPMsgRequests, AddressesTooLongForTheirFieldsAreRefused) {
    struct Case {
        const char* name;
        std::string target;
        std::string uriName;
        std::string uriDomain;
    };
    // The first target has 4 + 196 = 200 characters. In the second case the From URI would be 4 +
    // 64 + 1 + 64 = 133 long. In the third it is just 4 + 4 + 1 + 64 = 73, shorter than the 125
    // accepted below, so there the refusal comes from the domain's other use as the host of the
    // Call-ID.
    const Case cases[] = {
        {"target of 200 characters", "cam@" + std::string(196, 'h'), "talk", "h"},
        {"longest name and domain together", "cam@h", std::string(64, 'n'), std::string(64, 'd')},
        {"domain longer than the Call-ID's host", "cam@h", "talk", std::string(64, 'd')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SIPUAIdentity id = identity();
        std::strcpy(id.uriName, c.uriName.c_str());
        std::strcpy(id.uriDomain, c.uriDomain.c_str());
        Record msg;
        EXPECT_EQ(SIPMsg_ComposeOptions(msg.get(), &id, c.target.c_str()), -1);
        EXPECT_EQ(id.optionsCSeq, 0);
    }
    SIPUAIdentity id = identity();
    // The accepted counterpart: "sip:" with 60 + 1 + 60 characters makes 125, and the domain of 60
    // fits the Call-ID's host too.
    std::strcpy(id.uriName, std::string(60, 'n').c_str());
    std::strcpy(id.uriDomain, std::string(60, 'd').c_str());
    Record msg;
    EXPECT_EQ(SIPMsg_ComposeOptions(msg.get(), &id, "cam@h"), 0) << "a from URI of 125 characters fits";
    EXPECT_EQ(std::string(msg.get()->from.uri), "sip:" + std::string(60, 'n') + "@" + std::string(60, 'd'));
}

TEST(SIPMsgRequests, InviteWithoutAFreeBodyBufferFails) {
    SIPUAIdentity id = identity();
    Record msg(1);
    char* taken = nullptr;
    // The record's pool has a single body buffer, and it is taken here. ComposeInvite then finds
    // none for the offer and must report the failure, not produce an INVITE without its body.
    ASSERT_EQ(SIPMsg_GetMsgBodyBuf(msg.pool(), 1, &taken), 0);
    siptest::LogLines log;
    EXPECT_EQ(SIPMsg_ComposeInvite(msg.get(), &id, "cam@h", kOffer), -1);
    EXPECT_TRUE(log.contains("[SIPMsg_ComposeInvite] GetMsgBodyBuf failed"));
}

TEST(SIPMsgRequests, CancelAndAckFollowTheInvite) {
    SIPUAIdentity id = identity();
    Record invite;
    ASSERT_EQ(SIPMsg_ComposeInvite(invite.get(), &id, "cam@192.168.1.30", kOffer), 0);
    Record cancel;
    // The INVITE comes first and the request to fill second, whereas ComposeAck takes the request
    // to fill first.
    ASSERT_EQ(SIPTU_ComposeCancel(invite.get(), cancel.get()), 0);
    EXPECT_STREQ(cancel->method, "CANCEL");
    EXPECT_STREQ(cancel->requestURI, invite->requestURI);
    // CANCEL repeats the Via branch, Call-ID and CSeq number of the INVITE, since that is how the
    // other side finds the transaction to cancel. Only the method in CSeq differs.
    EXPECT_EQ(SIPMsg_MatchVia(&cancel->via, &invite->via), 1);
    EXPECT_EQ(SIPMsg_MatchCallID(&cancel->callID, &invite->callID), 1);
    EXPECT_EQ(cancel->cseq.number, invite->cseq.number);
    EXPECT_STREQ(cancel->cseq.method, "CANCEL");
    EXPECT_EQ(cancel->body, nullptr);

    Record busy;
    // The branch is generated, so the answer is built around the one this INVITE got. The received
    // and rport parameters are what a server adds to the Via, and the ACK's Via must still match
    // the INVITE's.
    ASSERT_EQ(busy.parse(siptest::crlf("SIP/2.0 486 Busy Here\nVia: SIP/2.0/UDP 192.168.1.20:5062;branch=" +
                                       std::string(invite->via.branch) +
                                       ";rport=5062;received=192.168.1.20\n"
                                       "To: <sip:cam@192.168.1.30>;tag=cam1;x=1\nRecord-Route: <sip:p1;lr>\n"
                                       "Record-Route: <sip:p2;lr>\nCSeq: 1 INVITE\nContent-Length: 0\n\n")),
              0);
    Record ack;
    ASSERT_EQ(SIPMsg_ComposeAck(ack.get(), invite.get(), busy.get()), 0);
    const std::string text = compose(ack.get());
    Record back;
    ASSERT_EQ(back.parse(text), 0);
    EXPECT_STREQ(back->method, "ACK");
    // The To tag comes from the answer, because the INVITE had none; the From tag, the branch and
    // the CSeq number come from the INVITE.
    EXPECT_STREQ(back->to.tag, "cam1");
    EXPECT_STREQ(back->from.tag, invite->from.tag);
    EXPECT_EQ(SIPMsg_MatchVia(&back->via, &invite->via), 1);
    EXPECT_EQ(back->cseq.number, 1);
    // The routes of the answer become Route headers in the order p1, p2. They are not reversed
    // here, unlike the route set of a dialog.
    EXPECT_NE(text.find("Route: <sip:p1;lr>\r\nRoute: <sip:p2;lr>\r\n"), std::string::npos) << text;
    // Each record frees its own copies of the lists (AddressSanitizer sees a double free).
    SIPMsg_Reset(busy.get());
    SIPMsg_Reset(ack.get());
}

TEST(SIPMsgRequests, DestinationOfARequestURI) {
    struct Case {
        const char* uri;
        int result;
        const char* address;
        std::uint16_t port;
    };
    // Port 5060 is used when the URI has no port or has port 0, and parameters after a semicolon
    // are skipped. 99999 exceeds the 65535 of a 16-bit port and is refused, not wrapped around.
    // Another scheme or an empty host fails too.
    const Case cases[] = {
        {"sip:cam@10.0.0.5:5070", 0, "10.0.0.5", 5070},
        {"sip:10.0.0.5", 0, "10.0.0.5", 5060},
        {"sip:cam@10.0.0.5:0", 0, "10.0.0.5", 5060},
        {"sip:cam@10.0.0.5;transport=udp", 0, "10.0.0.5", 5060},
        {"sip:cam@10.0.0.5:99999", -1, nullptr, 0},
        {"tel:12345", -1, nullptr, 0},
        {"sip:", -1, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        std::uint32_t address = 0;
        std::uint16_t port = 0;
        EXPECT_EQ(SIPMsg_ParseSipURI(c.uri, &address, &port), c.result);
        // The outputs are compared only on success; a failed call promises nothing about them
        // here.
        if (c.result == 0) {
            in_addr expected{};
            inet_pton(AF_INET, c.address, &expected);
            // The address is in network byte order, as inet_pton gives it, while the port is a
            // plain number in host order.
            EXPECT_EQ(address, expected.s_addr);
            EXPECT_EQ(port, c.port);
        }
    }
}

}  // namespace
