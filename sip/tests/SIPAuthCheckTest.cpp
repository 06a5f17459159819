#include "SIPDialog.h"
#include "SIPMsgRequests.h"

#include "SIPTestSupport.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using siptest::Record;

// The check of incoming requests with a password callback that gives HA1 for "talk"/"s3cret".
class AuthCheck : public ::testing::Test {
protected:
    void SetUp() override {
        check.enabled = 1;
        check.passwordRequest = &AuthCheck::password;
        check.user = this;
    }
    static int password(void* user, int flag, SIPUserCredentials* record) {
        auto* self = static_cast<AuthCheck*>(user);
        EXPECT_EQ(flag, SIPUA_CALLBACKFLAG_PASSWORD_REQUEST);
        self->askedFor = record->username;
        std::strcpy(record->password, self->ha1);
        return self->callbackResult;
    }
    // A request from 192.0.2.7:5070, with credentials answering challenge when one is given.
    void request(Record& msg, const char* method, const SIPCredentials* challenge) {
        const std::string text = siptest::crlf(std::string(method) +
                                               " sip:talk@192.168.1.20:5062 SIP/2.0\n"
                                               "Via: SIP/2.0/UDP 192.0.2.7:5070;branch=z9hG4bK-q\n"
                                               "From: <sip:cam@192.0.2.7>;tag=a\nTo: <sip:talk@192.168.1.20>;tag=b\n"
                                               "Call-ID: q@192.0.2.7\nCSeq: 3 " +
                                               method + "\nContent-Length: 0\n\n");
        ASSERT_EQ(msg.parse(text), 0);
        inet_pton(AF_INET, "192.0.2.7", &msg->peerAddress);
        msg->peerPort = 5070;
        if (challenge != nullptr) {
            ASSERT_EQ(SIPDialog_ComputeDigest(&id, challenge, msg.get()), 0);
        }
    }
    // Checks a request at now (ms) and returns the result with the prepared 401 in unauthorized.
    int checkAt(Record& msg, std::int64_t now) {
        SIPMsg_Reset(unauthorized.get());
        EXPECT_EQ(SIPTU_ComposeResponse(unauthorized.get(), msg.get(), 401), 0);
        return SIPDialog_CheckAuth(&check, unauthorized.get(), msg.get(), now);
    }

    SIPAuthCheck check{};
    SIPUAIdentity id = siptest::identity();
    // MD5 of "talk:streaming_server:s3cret", computed apart from this code.
    const char* ha1 = "41491e2be150155666ab9fedef68d337";
    int callbackResult = 0;
    std::string askedFor;
    Record unauthorized;
};

TEST_F(AuthCheck, OffAcceptsEverything) {
    check.enabled = 0;
    Record info;
    request(info, "INFO", nullptr);
    EXPECT_EQ(checkAt(info, 1000), 0);
}

TEST_F(AuthCheck, ChallengeThenRightAnswerThenStaleAfterTheNonceDies) {
    Record bare;
    request(bare, "INFO", nullptr);
    siptest::LogLines log;
    // No credentials: challenged with a fresh nonce kept for this source.
    ASSERT_EQ(checkAt(bare, 1'000'000), -1);
    const SIPCredentials challenge = unauthorized->credentials;
    EXPECT_EQ(std::strlen(challenge.nonce), 32u);
    EXPECT_EQ(challenge.stale, 0);
    EXPECT_STREQ(check.entries[0].nonce, challenge.nonce);

    Record info;
    request(info, "INFO", &challenge);
    EXPECT_EQ(checkAt(info, 1'030'000), 0);
    EXPECT_EQ(askedFor, "talk");
    EXPECT_EQ(check.entries[0].expiry, 1030 + 40);  // extended from its last use
    // 41 s after that use the nonce is gone: the right answer is refused as stale.
    EXPECT_EQ(checkAt(info, 1'071'000), -1);
    EXPECT_EQ(unauthorized->credentials.stale, 1);
    EXPECT_STRNE(unauthorized->credentials.nonce, challenge.nonce);
    char buffer[SIPMSG_COMPOSE_ROOM];
    const int n = SIPMsg_Compose(unauthorized.get(), buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(buffer, n).find(",stale=TRUE,algorithm=MD5\r\n"), std::string::npos);
    // Neither the HA1 stand-in nor an expected answer reaches the log.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(ha1), std::string::npos) << line;
    }
}

TEST_F(AuthCheck, WrongAnswersAndRefusingCallbackAreChallengedAgain) {
    Record bare;
    request(bare, "BYE", nullptr);
    ASSERT_EQ(checkAt(bare, 5000), -1);
    const SIPCredentials challenge = unauthorized->credentials;

    std::strcpy(id.authPassword, "wrong");
    Record wrong;
    request(wrong, "BYE", &challenge);
    EXPECT_EQ(checkAt(wrong, 6000), -1);
    EXPECT_EQ(unauthorized->credentials.stale, 0);
    EXPECT_STRNE(unauthorized->credentials.nonce, challenge.nonce);

    // The right answer to the nonce the last refusal gave; a refusing callback fails it.
    const SIPCredentials second = unauthorized->credentials;
    std::strcpy(id.authPassword, "s3cret");
    Record bye;
    request(bye, "BYE", &second);
    callbackResult = -1;
    EXPECT_EQ(checkAt(bye, 7000), -1);
    const SIPCredentials third = unauthorized->credentials;
    callbackResult = 0;
    Record accepted;
    request(accepted, "BYE", &third);
    EXPECT_EQ(checkAt(accepted, 8000), 0);
    // A BYE that passes ends its nonce: the same answer again is refused.
    EXPECT_EQ(checkAt(accepted, 8000), -1);
}

// A user name longer than the password record holds is refused without asking for a password;
// cut short it could name another user.
TEST_F(AuthCheck, OverLongUserNameIsRefusedUnasked) {
    Record bare;
    request(bare, "INFO", nullptr);
    ASSERT_EQ(checkAt(bare, 1'000'000), -1);
    const SIPCredentials challenge = unauthorized->credentials;
    Record info;
    request(info, "INFO", &challenge);
    std::strcpy(info->credentials.username, std::string(100, 't').c_str());
    EXPECT_EQ(checkAt(info, 1'001'000), -1);
    EXPECT_TRUE(askedFor.empty()) << askedFor;
    // The same answer under the user's own name passes.
    const SIPCredentials again = unauthorized->credentials;
    Record named;
    request(named, "INFO", &again);
    EXPECT_EQ(checkAt(named, 1'002'000), 0);
    EXPECT_EQ(askedFor, "talk");
}

TEST_F(AuthCheck, FullNonceTableStillSendsANonce) {
    for (int i = 0; i < SIPAUTH_NONCE_ENTRIES; ++i) {
        check.entries[i].expiry = 100;
        check.entries[i].address = static_cast<std::uint32_t>(i + 1);
    }
    Record bare;
    request(bare, "INFO", nullptr);
    siptest::LogLines log;
    EXPECT_EQ(checkAt(bare, 50'000), -1);
    EXPECT_TRUE(log.contains("[SIPUA] Nonce Table No Space"));
    EXPECT_EQ(std::strlen(unauthorized->credentials.nonce), 32u);
    // Once the entries expire, the first of them is reused and the others cleared.
    EXPECT_EQ(checkAt(bare, 101'000), -1);
    EXPECT_STREQ(check.entries[0].nonce, unauthorized->credentials.nonce);
    EXPECT_EQ(check.entries[1].expiry, 0);
}

}  // namespace
