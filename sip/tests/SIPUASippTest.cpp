// The user agent against sipp on 127.0.0.1: sipp as the camera (UAS) and as a stranger calling
// the agent (UAC). Each run ends with sipp's own verdict, its exit code.
#include "SIPUATestSupport.h"

#include "MonotonicClock.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using QNTR::MonotonicClock::ManualMonotonicClock;
using siptest::Agent;
using siptest::finishSipp;
using siptest::passed;
using siptest::startSipp;

const char* const kOffer =
    "v=0\r\no=SIP 1 1 IN IP4 127.0.0.1\r\ns=SIPUA\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 5556 RTP/AVP 0\r\nb=AS:64\r\na=rtpmap:0 pcmu/8000\r\na=sendonly\r\n";

std::string camera(const testpeers::PeerProcess& sipp) { return "cam@127.0.0.1:" + std::to_string(sipp.port()); }

// How many client transactions of the agent carry a request of this method.
int inFlight(Agent& agent, const char* method) {
    int n = 0;
    for (SIPTransTable* table : {&agent.context()->nict, &agent.context()->ict}) {
        for (int i = 0; i < table->size; ++i) {
            const SIPTransaction& t = table->entries[i];
            n += t.id != 0 && t.request != nullptr && std::strcmp(t.request->method, method) == 0 ? 1 : 0;
        }
    }
    return n;
}

// True when a client transaction of an INFO holds a final answer with this status.
bool infoAnswered(Agent& agent, int status) {
    const SIPTransTable& table = agent.context()->nict;
    for (int i = 0; i < table.size; ++i) {
        const SIPTransaction& t = table.entries[i];
        if (t.id != 0 && t.request != nullptr && std::strcmp(t.request->method, "INFO") == 0 &&
            t.lastResponse != nullptr && t.lastResponse->statusCode == status) {
            return true;
        }
    }
    return false;
}

int keepAliveSlots(Agent& agent) {
    int n = 0;
    for (const SIPKeepAliveSlot& slot : agent.context()->keepAlive->slots) {
        n += slot.kind == SIPKA_TIMER || slot.kind == SIPKA_LOSS_CHECK ? 1 : 0;
    }
    return n;
}

std::string verdict(int status, testpeers::PeerProcess& sipp) {
    return testpeers::describeWaitStatus(status) + "\n" + sipp.stderrText();
}

// 401, then the INVITE with credentials passes sipp's check; the camera rings (an early dialog)
// and answers 200 with its SDP; the agent acknowledges, and its BYE ends the call.
TEST(SIPUAWithCamera, AuthenticatedCallIsAnsweredAndEndedWithBye) {
    Agent agent;
    auto sipp = startSipp("uas_auth.xml");
    ASSERT_EQ(SIPUA_Invite(agent.get(), camera(sipp).c_str(), kOffer), 0);
    ASSERT_TRUE(agent.runUntil([&] { return agent.seen(SIPUA_CALLBACKFLAG_INVITE_ANSWERED); }));
    EXPECT_TRUE(agent.seen(SIPUA_CALLBACKFLAG_EARLY_DIALOG));
    EXPECT_EQ(agent.last(SIPUA_CALLBACKFLAG_EARLY_DIALOG).text, "sip:" + camera(sipp));
    const siptest::Callback answered = agent.last(SIPUA_CALLBACKFLAG_INVITE_ANSWERED);
    EXPECT_NE(answered.dialog, 0u);
    EXPECT_NE(answered.body.find("a=recvonly"), std::string::npos);
    EXPECT_FALSE(agent.seen(SIPUA_CALLBACKFLAG_AUTH_FAIL));
    ASSERT_EQ(SIPUA_Bye(agent.get(), answered.dialog), 0);
    EXPECT_EQ(agent.last(SIPUA_CALLBACKFLAG_DIALOG_TERMINATED).number, 2);
    const int status = finishSipp(agent, sipp);
    EXPECT_TRUE(passed(status)) << verdict(status, sipp);
    EXPECT_TRUE(agent.seen(SIPUA_CALLBACKFLAG_BYE_SENT));
    EXPECT_EQ(SIPUA_Bye(agent.get(), answered.dialog), -1);
}

// A CANCEL after the 180 goes out; the camera answers 200 and 487, and the 487 is acknowledged
// and reported as a failed call.
TEST(SIPUAWithCamera, CancelAfterRingingEndsTheInvite) {
    Agent agent;
    auto sipp = startSipp("uas_auth.xml");
    ASSERT_EQ(SIPUA_Invite(agent.get(), camera(sipp).c_str(), kOffer), 0);
    ASSERT_TRUE(agent.runUntil([&] { return agent.seen(SIPUA_CALLBACKFLAG_EARLY_DIALOG); }));
    ASSERT_EQ(SIPUA_Cancel(agent.get(), camera(sipp).c_str()), 0);
    ASSERT_TRUE(agent.runUntil([&] { return agent.seen(SIPUA_CALLBACKFLAG_CALL_FAIL); }));
    EXPECT_EQ(agent.last(SIPUA_CALLBACKFLAG_CALL_FAIL).number, 487);
    const int status = finishSipp(agent, sipp);
    EXPECT_TRUE(passed(status)) << verdict(status, sipp);
    EXPECT_FALSE(agent.seen(SIPUA_CALLBACKFLAG_INVITE_ANSWERED));
    EXPECT_EQ(agent.context()->dialogs->active, 0);
}

// Refused credentials: a second 401 without stale ends at once; stale=TRUE every time gives two
// resends and then ends (sipp fails the run on any further INVITE).
TEST(SIPUAWithCamera, RefusedCredentialsAreReportedAfterAtMostTwoResends) {
    for (const char* scenario : {"uas_401_twice.xml", "uas_stale.xml"}) {
        Agent agent;
        auto sipp = startSipp(scenario);
        ASSERT_EQ(SIPUA_Invite(agent.get(), camera(sipp).c_str(), kOffer), 0);
        ASSERT_TRUE(agent.runUntil([&] { return agent.seen(SIPUA_CALLBACKFLAG_AUTH_FAIL); })) << scenario;
        EXPECT_EQ(agent.last(SIPUA_CALLBACKFLAG_AUTH_FAIL).text, camera(sipp)) << scenario;
        const int status = finishSipp(agent, sipp);
        EXPECT_TRUE(passed(status)) << scenario << " " << verdict(status, sipp);
        EXPECT_EQ(agent.count(SIPUA_CALLBACKFLAG_AUTH_FAIL), 1) << scenario;
        EXPECT_FALSE(agent.seen(SIPUA_CALLBACKFLAG_INVITE_ANSWERED)) << scenario;
    }
}

// Final refusals: 486 is acknowledged and reported with its status; a 407 is met with
// Proxy-Authorization that echoes the opaque value (sipp checks it) before the 486.
TEST(SIPUAWithCamera, BusyIsAcknowledgedAndReportedAsFailedCall) {
    for (const char* scenario : {"uas_busy.xml", "uas_407.xml"}) {
        Agent agent;
        auto sipp = startSipp(scenario);
        ASSERT_EQ(SIPUA_Invite(agent.get(), camera(sipp).c_str(), kOffer), 0);
        ASSERT_TRUE(agent.runUntil([&] { return agent.seen(SIPUA_CALLBACKFLAG_CALL_FAIL); })) << scenario;
        const siptest::Callback failed = agent.last(SIPUA_CALLBACKFLAG_CALL_FAIL);
        EXPECT_EQ(failed.number, 486) << scenario;
        EXPECT_EQ(failed.text, "INVITE") << scenario;
        EXPECT_EQ(failed.second, camera(sipp)) << scenario;
        const int status = finishSipp(agent, sipp);
        EXPECT_TRUE(passed(status)) << scenario << " " << verdict(status, sipp);
    }
}

// A 200 sent again after the ACK is acknowledged again, and the call goes on to its BYE.
TEST(SIPUAWithCamera, RepeatedOkIsAcknowledgedAgain) {
    siptest::LogLines log;
    Agent agent;
    auto sipp = startSipp("uas_repeat_200.xml");
    ASSERT_EQ(SIPUA_Invite(agent.get(), camera(sipp).c_str(), kOffer), 0);
    ASSERT_TRUE(agent.runUntil([&] { return agent.seen(SIPUA_CALLBACKFLAG_INVITE_ANSWERED); }));
    const std::uint32_t dialog = agent.last(SIPUA_CALLBACKFLAG_INVITE_ANSWERED).dialog;
    const auto acks = [&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("send 2xx ACK") != std::string::npos; });
    };
    ASSERT_TRUE(agent.runUntil([&] { return acks() == 2; }));
    ASSERT_EQ(SIPUA_Bye(agent.get(), dialog), 0);
    const int status = finishSipp(agent, sipp);
    EXPECT_TRUE(passed(status)) << verdict(status, sipp);
    EXPECT_EQ(agent.count(SIPUA_CALLBACKFLAG_INVITE_ANSWERED), 1);
}

// An INVITE cancelled before any provisional answer sends no CANCEL; the camera's late 200 is
// acknowledged and the call it opened is ended with BYE.
TEST(SIPUAWithCamera, LateOkAfterEarlyCancelIsAcknowledgedAndEnded) {
    Agent agent;
    auto sipp = startSipp("uas_late_200.xml");
    ASSERT_EQ(SIPUA_Invite(agent.get(), camera(sipp).c_str(), kOffer), 0);
    agent.step();
    ASSERT_EQ(inFlight(agent, "INVITE"), 1);
    ASSERT_EQ(SIPUA_Cancel(agent.get(), camera(sipp).c_str()), 0);
    const int status = finishSipp(agent, sipp);
    EXPECT_TRUE(passed(status)) << verdict(status, sipp);
    EXPECT_FALSE(agent.seen(SIPUA_CALLBACKFLAG_INVITE_ANSWERED));
    EXPECT_EQ(agent.context()->dialogs->active, 0);
}

// Keep-alive on the test clock: the INFO goes out 35 s after the first timer check that follows
// the 200 (not earlier); a 200 re-arms it; a 403 is a lost connection, ended with BYE, and the
// call's slots are freed. sipp verifies the credentials of both INFOs and of the BYE (the
// INVITE's nonce, each with its own response).
TEST(SIPUAWithCamera, KeepAliveInfoEveryThirtyFiveSecondsAndByeOnLoss) {
    ManualMonotonicClock clock;
    siptest::LogLines log;
    Agent agent;
    auto sipp = startSipp("uas_keepalive.xml");
    ASSERT_EQ(SIPUA_Invite(agent.get(), camera(sipp).c_str(), kOffer), 0);
    ASSERT_TRUE(agent.runUntil([&] { return agent.seen(SIPUA_CALLBACKFLAG_INVITE_ANSWERED); }));
    EXPECT_FALSE(agent.seen(SIPUA_CALLBACKFLAG_EARLY_DIALOG));
    clock.advance(10000);  // the 200 came at some point; the watch starts at the next check
    agent.step();
    EXPECT_EQ(keepAliveSlots(agent), 2);
    clock.advance(34999);
    agent.step();
    EXPECT_EQ(inFlight(agent, "INFO"), 0);
    clock.advance(1);
    agent.step();
    EXPECT_EQ(inFlight(agent, "INFO"), 1);
    // The 200 re-arms the timer for 35 s from when it came (the test clock stands still while
    // it is awaited); timer K ends the INFO's transaction meanwhile.
    ASSERT_TRUE(agent.runUntil([&] { return infoAnswered(agent, 200); }));
    clock.advance(34999);
    agent.step();
    EXPECT_EQ(inFlight(agent, "INFO"), 0);
    EXPECT_FALSE(log.contains("Lost Connection!!"));
    clock.advance(1);
    agent.step();
    EXPECT_EQ(inFlight(agent, "INFO"), 1);
    ASSERT_TRUE(agent.runUntil([&] { return agent.seen(SIPUA_CALLBACKFLAG_DIALOG_TERMINATED); }));
    EXPECT_TRUE(log.contains("Lost Connection!!"));
    EXPECT_EQ(agent.last(SIPUA_CALLBACKFLAG_DIALOG_TERMINATED).number, 2);
    const int status = finishSipp(agent, sipp);
    EXPECT_TRUE(passed(status)) << verdict(status, sipp);
    agent.step();
    EXPECT_EQ(keepAliveSlots(agent), 0);
    EXPECT_FALSE(agent.seen(SIPUA_CALLBACKFLAG_AUTH_FAIL));
}

// An INFO refused with 401 and a new nonce (not stale) is sent once more with it, and the call
// goes on: its BYE carries the new nonce too.
TEST(SIPUAWithCamera, InfoRefusedWithNewNonceIsAnsweredOnceAndTheCallGoesOn) {
    ManualMonotonicClock clock;
    Agent agent;
    auto sipp = startSipp("uas_info_nonce.xml");
    ASSERT_EQ(SIPUA_Invite(agent.get(), camera(sipp).c_str(), kOffer), 0);
    ASSERT_TRUE(agent.runUntil([&] { return agent.seen(SIPUA_CALLBACKFLAG_INVITE_ANSWERED); }));
    const std::uint32_t dialog = agent.last(SIPUA_CALLBACKFLAG_INVITE_ANSWERED).dialog;
    agent.step();
    clock.advance(35000);
    agent.step();
    ASSERT_EQ(inFlight(agent, "INFO"), 1);
    // The refused INFO is sent once more with the new nonce, and that one is answered 200; timer
    // K then ends its transaction.
    ASSERT_TRUE(agent.runUntil([&] { return infoAnswered(agent, 200); }));
    clock.advance(5000);
    agent.step();
    EXPECT_EQ(inFlight(agent, "INFO"), 0);
    EXPECT_FALSE(agent.seen(SIPUA_CALLBACKFLAG_AUTH_FAIL));
    EXPECT_FALSE(agent.seen(SIPUA_CALLBACKFLAG_DIALOG_TERMINATED));
    ASSERT_EQ(SIPUA_Bye(agent.get(), dialog), 0);
    const int status = finishSipp(agent, sipp);
    EXPECT_TRUE(passed(status)) << verdict(status, sipp);
}

// The route set of the 2xx, reversed, decides the BYE: with a loose first route the Request-URI
// is the camera's Contact and every route a Route header; with a strict one that route is the
// Request-URI and the Contact comes last.
TEST(SIPUAWithCamera, ByeFollowsTheRouteSetOfTheAnswer) {
    struct Case {
        const char* flag;
        const char* uriStart;
        std::vector<std::string> routes;
    };
    const std::vector<Case> cases = {
        {";lr", "BYE sip:cam@127.0.0.1:", {"<sip:127.0.0.1:PORT;lr>", "<sip:proxy1.invalid;lr>"}},
        {";x=1",
         "BYE sip:127.0.0.1:PORT SIP/2.0",
         {"<sip:proxy1.invalid;lr>", "<sip:cam@127.0.0.1:PORT;transport=UDP>"}},
    };
    for (const Case& test : cases) {
        const std::string trace =
            (std::filesystem::temp_directory_path() / ("sip3-routes-" + std::to_string(::getpid()) + ".log")).string();
        std::filesystem::remove(trace);
        Agent agent;
        auto sipp = startSipp("uas_routes.xml",
                              {"-key", "route1", "<sip:proxy1.invalid;lr>", "-key", "lrflag", test.flag}, trace);
        const std::string port = std::to_string(sipp.port());
        ASSERT_EQ(SIPUA_Invite(agent.get(), camera(sipp).c_str(), kOffer), 0);
        ASSERT_TRUE(agent.runUntil([&] { return agent.seen(SIPUA_CALLBACKFLAG_INVITE_ANSWERED); })) << test.flag;
        ASSERT_EQ(SIPUA_Bye(agent.get(), agent.last(SIPUA_CALLBACKFLAG_INVITE_ANSWERED).dialog), 0);
        const int status = finishSipp(agent, sipp);
        EXPECT_TRUE(passed(status)) << test.flag << " " << verdict(status, sipp);
        std::ifstream in(trace);
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        const std::size_t bye = all.find("BYE sip:");
        ASSERT_NE(bye, std::string::npos) << all;
        const std::string message = all.substr(bye, all.find("\r\n\r\n", bye) - bye);
        auto replace = [&](std::string s) {
            for (std::size_t at = s.find("PORT"); at != std::string::npos; at = s.find("PORT")) {
                s.replace(at, 4, port);
            }
            return s;
        };
        EXPECT_EQ(message.rfind(replace(test.uriStart), 0), 0u) << message;
        std::vector<std::string> routes;
        std::istringstream lines(message);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Route:", 0) == 0) {
                std::string value = line.substr(6);
                value.erase(0, value.find_first_not_of(' '));
                if (!value.empty() && value.back() == '\r') {
                    value.pop_back();
                }
                routes.push_back(value);
            }
        }
        std::vector<std::string> expected;
        for (const std::string& r : test.routes) {
            expected.push_back(replace(r));
        }
        EXPECT_EQ(routes, expected) << message;
        std::filesystem::remove(trace);
    }
}

// A user that finds the answer unusable removes the dialog from inside the answered callback,
// as the talk client does: the BYE goes out, and neither the dialog nor a keep-alive slot stays.
TEST(SIPUAWithCamera, RemovingTheDialogFromTheAnsweredCallbackEndsTheCall) {
    Agent agent;
    agent.onEvent = [&](const siptest::Callback& c) {
        if (c.type == SIPUA_CALLBACKFLAG_INVITE_ANSWERED) {
            EXPECT_EQ(SIPUA_RemoveDialog(agent.get(), c.dialog), 0);
        }
    };
    auto sipp = startSipp("uas_routes.xml", {"-key", "route1", "<sip:127.0.0.1;lr>", "-key", "lrflag", ";lr"});
    ASSERT_EQ(SIPUA_Invite(agent.get(), camera(sipp).c_str(), kOffer), 0);
    const int status = finishSipp(agent, sipp);
    EXPECT_TRUE(passed(status)) << verdict(status, sipp);
    agent.step();
    agent.step();
    EXPECT_TRUE(agent.seen(SIPUA_CALLBACKFLAG_BYE_SENT));
    EXPECT_EQ(agent.context()->dialogs->active, 0);
    EXPECT_EQ(keepAliveSlots(agent), 0);
}

// OPTIONS answers with "received" in the Via: each, the 100 too, is reported; a private address
// replaces the local one every time, while the public address and its rport are learnt once.
TEST(SIPUAWithCamera, OptionsAnswersTeachTheAddressesOnce) {
    Agent agent;
    auto sipp = testpeers::PeerProcess(
        {testpeers::python(), testpeers::peerScript("sipp_peer.py"), "--scenario",
         testpeers::peersDir() + "/sip/uas_options_received.xml", "--calls", "2", "--timeout", "60"},
        testpeers::PeerOptions{.name = "sipp"});
    const auto address = [](const char* text) {
        std::uint32_t a = 0;
        inet_pton(AF_INET, text, &a);
        return a;
    };
    ASSERT_EQ(SIPUA_Options(agent.get(), camera(sipp).c_str()), 0);
    ASSERT_TRUE(agent.runUntil([&] { return agent.count(SIPUA_CALLBACKFLAG_OPTIONS_ANSWERED) == 2; }));
    const SIPUAIdentity& id = agent.context()->identity;
    EXPECT_EQ(id.localAddress, address("10.1.2.1"));
    EXPECT_EQ(id.publicAddress, address("203.0.113.1"));
    EXPECT_EQ(id.publicPort, 40001);
    ASSERT_EQ(SIPUA_Options(agent.get(), camera(sipp).c_str()), 0);
    ASSERT_TRUE(agent.runUntil([&] { return agent.count(SIPUA_CALLBACKFLAG_OPTIONS_ANSWERED) == 4; }));
    EXPECT_EQ(id.localAddress, address("10.1.2.2"));
    EXPECT_EQ(id.publicAddress, address("203.0.113.1"));
    EXPECT_EQ(id.publicPort, 40001);
    EXPECT_EQ(agent.last(SIPUA_CALLBACKFLAG_OPTIONS_ANSWERED).number, 200);
    const int status = finishSipp(agent, sipp);
    EXPECT_TRUE(passed(status)) << verdict(status, sipp);
}

// An OPTIONS answer whose Via is the request's own, without "received": the camera saw the
// address the agent already uses, so nothing is learnt, and the answer is reported all the same
// (the talk dials on it).
TEST(SIPUAWithCamera, OptionsAnswerWithoutReceivedIsReported) {
    Agent agent;
    auto sipp = startSipp("uas_options_plain.xml");
    const SIPUAIdentity before = agent.context()->identity;
    ASSERT_EQ(SIPUA_Options(agent.get(), camera(sipp).c_str()), 0);
    ASSERT_TRUE(agent.runUntil([&] { return agent.seen(SIPUA_CALLBACKFLAG_OPTIONS_ANSWERED); }));
    EXPECT_EQ(agent.last(SIPUA_CALLBACKFLAG_OPTIONS_ANSWERED).number, 200);
    const SIPUAIdentity& id = agent.context()->identity;
    EXPECT_EQ(id.localAddress, before.localAddress);
    EXPECT_EQ(id.publicAddress, 0u);
    EXPECT_EQ(id.publicPort, 0);
    const int status = finishSipp(agent, sipp);
    EXPECT_TRUE(passed(status)) << verdict(status, sipp);
    EXPECT_EQ(agent.count(SIPUA_CALLBACKFLAG_OPTIONS_ANSWERED), 1);
}

// A camera reachable only through a record-routing proxy (testpeers/sip_proxy.py), which rings
// first: the call confirmed from its early dialog is watched like one answered at once; its ACK,
// keep-alive INFOs and BYE go to the proxy with the Route it asked for (sipp fails the run for
// any request that did not come through it); a 488 to an INFO keeps the call, a 481 ends it.
TEST(SIPUAWithCamera, CallThroughARecordRoutingProxyIsKeptAliveAndEndedThroughIt) {
    ManualMonotonicClock clock;
    siptest::LogLines log;
    Agent agent;
    auto sipp = startSipp("uas_early_proxy.xml");
    testpeers::PeerProcess proxy({testpeers::python(), testpeers::peerScript("sip_proxy.py"), "--target",
                                  "127.0.0.1:" + std::to_string(sipp.port()), "--lifetime", "120"},
                                 testpeers::PeerOptions{.name = "sip proxy"});
    const std::string viaProxy = "cam@127.0.0.1:" + std::to_string(proxy.port());
    ASSERT_EQ(SIPUA_Invite(agent.get(), viaProxy.c_str(), kOffer), 0);
    ASSERT_TRUE(agent.runUntil([&] { return agent.seen(SIPUA_CALLBACKFLAG_INVITE_ANSWERED); })) << proxy.stdoutText();
    EXPECT_TRUE(agent.seen(SIPUA_CALLBACKFLAG_EARLY_DIALOG));
    agent.step();
    EXPECT_EQ(keepAliveSlots(agent), 2);
    clock.advance(35000);
    agent.step();
    ASSERT_EQ(inFlight(agent, "INFO"), 1);
    ASSERT_TRUE(agent.runUntil([&] { return infoAnswered(agent, 488); })) << proxy.stdoutText();
    agent.step();
    EXPECT_FALSE(log.contains("Lost Connection!!"));
    EXPECT_FALSE(agent.seen(SIPUA_CALLBACKFLAG_DIALOG_TERMINATED));
    EXPECT_EQ(keepAliveSlots(agent), 2);
    clock.advance(35000);
    agent.step();
    ASSERT_TRUE(agent.runUntil([&] { return agent.seen(SIPUA_CALLBACKFLAG_DIALOG_TERMINATED); })) << proxy.stdoutText();
    EXPECT_TRUE(log.contains("Lost Connection!!"));
    const int status = finishSipp(agent, sipp);
    EXPECT_TRUE(passed(status)) << verdict(status, sipp) << proxy.stdoutText();
    agent.step();
    EXPECT_EQ(keepAliveSlots(agent), 0);
    // At the proxy: each request inside the call named it in its top Route, and kept the
    // camera's Contact as its Request-URI.
    const std::string contact = "uri=sip:cam@127.0.0.1:" + std::to_string(sipp.port()) + ";transport=UDP ";
    std::vector<std::string> inCall;
    std::istringstream lines(proxy.stdoutText());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("REQUEST ", 0) == 0 && line.rfind("REQUEST INVITE ", 0) != 0) {
            inCall.push_back(line.substr(0, line.find(" uri=")));
            EXPECT_NE(line.find(contact), std::string::npos) << line;
        }
    }
    EXPECT_EQ(inCall, (std::vector<std::string>{"REQUEST ACK route=1", "REQUEST INFO route=1", "REQUEST INFO route=1",
                                                "REQUEST BYE route=1"}))
        << proxy.stdoutText();
}

// A sender outside the call, on a loopback address and a port of its own, that sends OPTIONS to
// the agent and counts the answers it gets.
class Stranger {
public:
    Stranger(std::uint16_t agentPort, const std::string& address) : address_(address) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &self.sin_addr);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
        socklen_t length = sizeof self;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &length);
        port_ = ntohs(self.sin_port);
        agent_.sin_family = AF_INET;
        agent_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        agent_.sin_port = htons(agentPort);
    }
    ~Stranger() { ::close(fd_); }
    Stranger(const Stranger&) = delete;
    Stranger& operator=(const Stranger&) = delete;

    // The n-th OPTIONS, each its own transaction; the same n again is a retransmission.
    void options(int n) {
        const std::string text = "OPTIONS sip:talk@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + address_ + ":" +
                                 std::to_string(port_) + ";branch=z9hG4bK-stranger" + std::to_string(n) +
                                 "\r\nFrom: <sip:stranger@" + address_ + ">;tag=s" + std::to_string(n) +
                                 "\r\nTo: <sip:talk@127.0.0.1>\r\nCall-ID: stranger" + std::to_string(n) + "@" +
                                 address_ + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
        ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&agent_), sizeof agent_);
    }
    // The answers that have come so far, by the number of the OPTIONS they answer.
    std::map<int, int> answers() {
        char buffer[2048];
        ssize_t n = 0;
        while ((n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            const std::string text(buffer, static_cast<std::size_t>(n));
            const std::size_t at = text.find("Call-ID: stranger");
            if (text.rfind("SIP/2.0 200", 0) == 0 && at != std::string::npos) {
                ++answers_[std::atoi(text.c_str() + at + 17)];
            }
        }
        return answers_;
    }

    std::uint16_t port() const { return port_; }

private:
    std::string address_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    sockaddr_in agent_{};
    std::map<int, int> answers_;
};

// A stranger's burst of 30 OPTIONS during a held call, and its flood that goes on while the
// camera speaks, leave room for the camera's own requests, whether the stranger sends from
// another host or from the camera's own address: the agent's clock stands still, so no
// transaction of the stranger ends, and still the camera's OPTIONS and BYE inside the call are
// answered 200 and the end of the call is reported. The stranger's OPTIONS take no transaction:
// they are answered at once up to the burst of such answers, the rest it sends is dropped
// without a line for each datagram, and once a second of the agent's clock has passed its
// retransmission is answered again.
TEST(SIPUAWithCamera, StrangersFloodLeavesRoomForTheCamerasRequests) {
    for (const std::string address : {"127.0.0.2", "127.0.0.1"}) {
        SCOPED_TRACE("stranger at " + address);
        ManualMonotonicClock clock;
        siptest::LogLines log;
        Agent agent;
        auto sipp = startSipp("uas_held_bye.xml");
        ASSERT_EQ(SIPUA_Invite(agent.get(), camera(sipp).c_str(), kOffer), 0);
        ASSERT_TRUE(agent.runUntil([&] { return agent.seen(SIPUA_CALLBACKFLAG_INVITE_ANSWERED); }));
        const std::uint32_t dialog = agent.last(SIPUA_CALLBACKFLAG_INVITE_ANSWERED).dialog;
        Stranger stranger(agent.port(), address);
        constexpr int kBurst = 30;
        for (int n = 0; n < kBurst; ++n) {
            stranger.options(n);
            agent.step();
        }
        ASSERT_TRUE(agent.runUntil([&] { return stranger.answers().count(0) == 1; }));
        EXPECT_LE(static_cast<int>(stranger.answers().size()), SIPUA_STATELESS_BURST);
        clock.advance(1000);
        stranger.options(0);
        ASSERT_TRUE(agent.runUntil([&] { return stranger.answers()[0] == 2; }));
        // The camera speaks when the agent sends an INFO in the call; the flood goes on meanwhile.
        SIPDialog* held = SIPDialog_FindByID(agent.context()->dialogs, dialog);
        ASSERT_NE(held, nullptr);
        SIPMsg* info = SIPUA_TakeMessage(agent.context());
        ASSERT_NE(info, nullptr);
        ASSERT_EQ(SIPTU_ComposeInfo(agent.context(), held, info), 0);
        ASSERT_EQ(SIPUA_QueuePut(agent.context(), SIPEvent{0, SIPEV_SEND_REQUEST, info, 0}), 0);
        int flood = kBurst;
        ASSERT_TRUE(agent.runUntil([&] {
            stranger.options(flood++);
            return agent.seen(SIPUA_CALLBACKFLAG_DIALOG_TERMINATED);
        })) << sipp.stderrText();
        EXPECT_EQ(agent.last(SIPUA_CALLBACKFLAG_DIALOG_TERMINATED).dialog, dialog);
        EXPECT_EQ(agent.last(SIPUA_CALLBACKFLAG_DIALOG_TERMINATED).number, 1);
        const int status = finishSipp(agent, sipp);
        EXPECT_TRUE(passed(status)) << verdict(status, sipp);
        EXPECT_EQ(agent.context()->dialogs->active, 0);
        const auto answered = stranger.answers();
        // The burst, and what one second of the agent's clock adds to it.
        EXPECT_LE(static_cast<int>(answered.size()), SIPUA_STATELESS_BURST + SIPUA_STATELESS_PER_SECOND);
        const std::string from = "addr=" + address + " port=" + std::to_string(stranger.port());
        const auto lines = log.lines();
        EXPECT_LE(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) {
                                    return l.find("RecvMsg") != std::string::npos && l.find(from) != std::string::npos;
                                }),
                  static_cast<long>(answered.size()) + 1)
            << "a line for each of the " << flood << " OPTIONS";
    }
}

// sipp as a stranger calling the agent: 180, then 200 with the callback's answer; the ACK
// confirms the dialog, and the stranger's BYE ends it and leaves no keep-alive slot.
TEST(SIPUAWithStranger, IncomingInviteIsAnsweredAndConfirmedByTheAck) {
    Agent agent;
    auto sipp = startSipp("uac_invite.xml", {"-s", "talk", "127.0.0.1:" + std::to_string(agent.port())});
    ASSERT_TRUE(agent.runUntil([&] { return agent.seen(SIPUA_CALLBACKFLAG_DIALOG_TERMINATED); }));
    ASSERT_TRUE(agent.seen(SIPUA_CALLBACKFLAG_DIALOG_CONFIRMED));
    EXPECT_EQ(agent.last(SIPUA_CALLBACKFLAG_DIALOG_CONFIRMED).dialog,
              agent.last(SIPUA_CALLBACKFLAG_DIALOG_TERMINATED).dialog);
    EXPECT_EQ(agent.last(SIPUA_CALLBACKFLAG_DIALOG_TERMINATED).number, 1);
    EXPECT_TRUE(agent.seen(SIPUA_CALLBACKFLAG_SDP_REQUEST));
    const int status = finishSipp(agent, sipp);
    EXPECT_TRUE(passed(status)) << verdict(status, sipp);
    agent.step();
    EXPECT_EQ(keepAliveSlots(agent), 0);
    EXPECT_EQ(agent.context()->dialogs->active, 0);
}

// Requests the agent answers on its own: a refused offer gets 415; a BYE or INFO for no
// dialog 481; an OPTIONS 200.
TEST(SIPUAWithStranger, RequestsAreAnsweredByTheirCase) {
    for (const char* scenario : {"uac_refused.xml", "uac_bye_unknown.xml", "uac_options.xml"}) {
        Agent agent;
        agent.refuseSdp = 1;
        auto sipp = startSipp(scenario, {"-s", "talk", "127.0.0.1:" + std::to_string(agent.port())});
        const int status = finishSipp(agent, sipp);
        EXPECT_TRUE(passed(status)) << scenario << " " << verdict(status, sipp);
        EXPECT_EQ(agent.context()->dialogs->active, 0) << scenario;
    }
}

}  // namespace
