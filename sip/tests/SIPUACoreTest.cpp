#include "SIPUATestSupport.h"

#include "MD5.h"
#include "MonotonicClock.h"

#include <fcntl.h>

#include <atomic>
#include <cstdlib>

namespace {

using QNTR::MonotonicClock::ManualMonotonicClock;
using siptest::Agent;

// A UDP socket on 127.0.0.1 that never answers: it only notes when each datagram arrived.
class SilentPeer {
public:
    // On a free port of a loopback address (any of 127.0.0.0/8 is this machine).
    explicit SilentPeer(const char* host = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, host, &address.sin_addr);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << host;
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~SilentPeer() { ::close(fd_); }
    std::uint16_t port() const { return port_; }
    std::string target() const { return "cam@127.0.0.1:" + std::to_string(port_); }

    // Every datagram waiting now, stamped with the test clock's time.
    void collect(std::int64_t at) {
        char buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = 0;
        while ((n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length)) > 0) {
            arrivals.push_back({at, std::string(buffer, static_cast<std::size_t>(n))});
            source = from;
        }
    }
    void send(const std::string& text, const sockaddr_in& to) {
        ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void reply(const std::string& text) {
        ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&source), sizeof source);
    }

    struct Arrival {
        std::int64_t at;
        std::string text;
    };
    std::vector<Arrival> arrivals;
    sockaddr_in source{};

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

std::string header(const std::string& text, const std::string& name) {
    const std::size_t at = text.find("\r\n" + name + ":");
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = text.find(':', at + 2) + 1;
    return text.substr(start, text.find("\r\n", start) - start);
}

// A response to the request text: its Via, From, To, Call-ID and CSeq copied back.
std::string responseTo(const std::string& request, int code, const std::string& reason) {
    return "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\nVia:" + header(request, "Via") +
           "\r\nFrom:" + header(request, "From") + "\r\nTo:" + header(request, "To") +
           "\r\nCall-ID:" + header(request, "Call-ID") + "\r\nCSeq:" + header(request, "CSeq") +
           "\r\nContent-Length: 0\r\n\r\n";
}

// Steps the agent one test-clock millisecond at a time, noting what the silent peer receives.
void runClock(Agent& agent, ManualMonotonicClock& clock, SilentPeer& peer, std::int64_t start, std::int64_t untilMs,
              const std::function<bool()>& stop = {}) {
    while (static_cast<std::int64_t>(clock.now()) - start <= untilMs) {
        agent.step();
        peer.collect(static_cast<std::int64_t>(clock.now()) - start);
        if (stop && stop()) {
            return;
        }
        clock.advance(1);
    }
}

// Steps on the test clock until the agent reports a send failure (at most 31 s); when it did.
std::int64_t runUntilSendFailure(Agent& agent, ManualMonotonicClock& clock, SilentPeer& peer) {
    const auto start = static_cast<std::int64_t>(clock.now());
    std::int64_t failedAt = -1;
    runClock(agent, clock, peer, start, 31000, [&] {
        if (failedAt < 0 && agent.seen(SIPUA_CALLBACKFLAG_SEND_FAIL)) {
            failedAt = static_cast<std::int64_t>(clock.now()) - start;
        }
        return failedAt >= 0;
    });
    return failedAt;
}

std::vector<std::int64_t> times(const SilentPeer& peer, const std::string& method) {
    std::vector<std::int64_t> out;
    for (const auto& a : peer.arrivals) {
        if (a.text.rfind(method + " ", 0) == 0) {
            out.push_back(a.at);
        }
    }
    return out;
}

// The agent's tables follow from the session counts, with this system's five server sessions
// and one client session.
TEST(SIPUACore, TablesAreSizedFromTheSessionCounts) {
    Agent agent;
    SIPUAContext* c = agent.context();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ict.size, 2);
    EXPECT_EQ(c->ist.size, 12);
    EXPECT_EQ(c->nict.size, 14);
    EXPECT_EQ(c->nist.size, 17);
    EXPECT_EQ(c->dialogs->size, 6);
    EXPECT_EQ(c->bodyCount, 14);
    EXPECT_EQ(static_cast<int>(c->pool->size), 90);
    EXPECT_EQ(c->sockets->count, 7);
}

// A configuration is refused before anything is made: a wrong version word, even with session
// counts no memory could hold; bad counts or transports; a server thread it does not offer.
TEST(SIPUACore, CreationRefusesBadConfigurations) {
    struct Case {
        const char* what;
        std::function<void(SIPUAConfig&)> change;
        int expected;
    };
    const std::vector<Case> cases = {
        {"version",
         [](SIPUAConfig& c) {
             c.version = 0x05000002;
             c.serverSessions = 0x3fffffff;
         },
         SIPUA_VERSION_REFUSED},
        {"negative sessions", [](SIPUAConfig& c) { c.clientSessions = -1; }, SIPUA_CREATE_FAILED},
        {"client transport 5",
         [](SIPUAConfig& c) {
             c.serverSessions = 0;
             c.serverTransport = 2;
             c.clientTransport = 5;
         },
         SIPUA_CREATE_FAILED},
        {"unknown transport",
         [](SIPUAConfig& c) {
             c.serverTransport = 9;
             c.clientTransport = 9;
         },
         SIPUA_CREATE_FAILED},
        {"server thread", [](SIPUAConfig& c) { c.serverThread = 1; }, SIPUA_THREAD_FAILED},
    };
    for (const Case& test : cases) {
        SIPUAConfig config = siptest::agentConfig();
        test.change(config);
        SIPUA_Handle handle = reinterpret_cast<SIPUA_Handle>(&config);
        EXPECT_EQ(SIPUA_Create(&handle, &config), test.expected) << test.what;
        EXPECT_EQ(handle, nullptr) << test.what;
    }
    SIPUA_Handle handle = nullptr;
    EXPECT_EQ(SIPUA_Create(&handle, nullptr), SIPUA_INVALID_ARGUMENT);
    EXPECT_EQ(SIPUA_CommandDeQueue(nullptr), SIPUA_INVALID_ARGUMENT);
    EXPECT_EQ(SIPUA_TimerCheck(nullptr), SIPUA_INVALID_ARGUMENT);
    EXPECT_EQ(SIPUA_ExecuteFSM(nullptr), SIPUA_INVALID_ARGUMENT);
    EXPECT_EQ(SIPUA_SetCallback(nullptr, nullptr, nullptr), SIPUA_INVALID_ARGUMENT);
}

std::atomic<std::uint32_t> injectedTicks{0};
std::uint32_t readInjectedTicks() { return injectedTicks.load(); }

// The local port is 5060 plus the tick count modulo 60475, or the next free one above it; the
// tick count comes from the source the test installs.
TEST(SIPUACore, LocalPortFollowsTheInjectedTickCount) {
    std::uint16_t taken = 0;
    int held = -1;
    for (int attempt = 0; attempt < 20 && held < 0; ++attempt) {
        held = siptest::loopbackUdp(&taken);
        if (taken < SIPSOCK_FIRST_PORT || taken == 65535) {
            ::close(held);
            held = -1;
        }
    }
    ASSERT_GE(held, 0);
    SIPUA_SetTickSource(readInjectedTicks);
    injectedTicks = static_cast<std::uint32_t>(taken - SIPSOCK_FIRST_PORT) + 3 * SIPSOCK_PORT_SPAN;
    {
        // The port is held on 127.0.0.1 only, which a bind to every address still meets.
        Agent agent;
        EXPECT_GT(agent.port(), taken);
    }
    ::close(held);
    {
        Agent agent;
        EXPECT_EQ(agent.port(), taken);
    }
    SIPUA_SetTickSource(nullptr);
}

// Ten commands fit the queue; the eleventh is refused with -1 and its record is free again.
// Texts that could break a header are refused whole, and nothing is queued for them.
TEST(SIPUACore, FullQueueAndUnsafeTextsQueueNothing) {
    Agent agent;
    for (int i = 0; i < SIPUA_QUEUE_SIZE; ++i) {
        ASSERT_EQ(SIPUA_Options(agent.get(), "cam@127.0.0.1:5999"), 0) << i;
    }
    EXPECT_EQ(agent.messagesInUse(), 10);
    EXPECT_EQ(SIPUA_Options(agent.get(), "cam@127.0.0.1:5999"), -1);
    EXPECT_EQ(agent.messagesInUse(), 10);
    SIPEvent left{};
    while (SIPUA_QueueGet(agent.context(), &left, 0) == 0) {
        SIPTU_FreeMessage(agent.context(), left.msg);
    }
    for (const char* target : {"cam@127.0.0.1\r\nX-Evil: 1", "cam @127.0.0.1", "cam\"@127.0.0.1"}) {
        EXPECT_EQ(SIPUA_Options(agent.get(), target), SIPUA_INVALID_ARGUMENT) << target;
        EXPECT_EQ(SIPUA_Invite(agent.get(), target, "v=0\r\n"), SIPUA_INVALID_ARGUMENT) << target;
    }
    EXPECT_EQ(agent.messagesInUse(), 0);
    EXPECT_EQ(SIPUA_Options(agent.get(), "cam@127.0.0.1:5999"), 0);
}

// Over UDP an unanswered INVITE goes out at 0, 480, 1440, 3360, 7200, 14880 and 30240 ms of the
// agent's clock, and timer B ends it at 30720 ms with a send failure; no real time passes.
TEST(SIPUACore, UnansweredInviteIsResentOnTheTimerAScheduleUntilTimerB) {
    ManualMonotonicClock clock;
    SilentPeer peer;
    Agent agent;
    ASSERT_EQ(SIPUA_Invite(agent.get(), peer.target().c_str(), "v=0\r\n"), 0);
    const std::int64_t failedAt = runUntilSendFailure(agent, clock, peer);
    EXPECT_EQ(times(peer, "INVITE"), (std::vector<std::int64_t>{0, 480, 1440, 3360, 7200, 14880, 30240}));
    EXPECT_EQ(failedAt, 30720);
    EXPECT_EQ(agent.last(SIPUA_CALLBACKFLAG_SEND_FAIL).text, "INVITE");
    EXPECT_EQ(agent.last(SIPUA_CALLBACKFLAG_SEND_FAIL).second, peer.target());
    agent.step();
    EXPECT_EQ(agent.context()->transactionsInUse, 0);
    EXPECT_EQ(agent.messagesInUse(), 0);
}

// An unanswered OPTIONS is resent after 480, 960, 1920 and 3840 ms, then every 3900 ms, until
// timer F at 30720 ms.
TEST(SIPUACore, UnansweredOptionsIsResentUntilTimerF) {
    ManualMonotonicClock clock;
    SilentPeer peer;
    Agent agent;
    ASSERT_EQ(SIPUA_Options(agent.get(), peer.target().c_str()), 0);
    const std::int64_t failedAt = runUntilSendFailure(agent, clock, peer);
    EXPECT_EQ(times(peer, "OPTIONS"),
              (std::vector<std::int64_t>{0, 480, 1440, 3360, 7200, 11100, 15000, 18900, 22800, 26700, 30600}));
    EXPECT_EQ(failedAt, 30720);
}

// After a provisional answer the OPTIONS is resent every 3900 ms (the resend already armed
// before the answer still goes out at 1440 ms).
TEST(SIPUACore, OptionsAfterAProvisionalAnswerIsResentEveryT2) {
    ManualMonotonicClock clock;
    SilentPeer peer;
    Agent agent;
    ASSERT_EQ(SIPUA_Options(agent.get(), peer.target().c_str()), 0);
    const auto start = static_cast<std::int64_t>(clock.now());
    runClock(agent, clock, peer, start, 600, [&] { return times(peer, "OPTIONS").size() == 2; });
    ASSERT_EQ(times(peer, "OPTIONS").size(), 2u);
    const std::int64_t answeredAt = static_cast<std::int64_t>(clock.now()) - start;
    peer.reply(responseTo(peer.arrivals.front().text, 100, "Trying"));
    agent.step(1000);
    runClock(agent, clock, peer, start, answeredAt + 12000);
    const auto sent = times(peer, "OPTIONS");
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[1], 480);
    EXPECT_EQ(sent[2], 1440);
    EXPECT_EQ(sent[3], 1440 + 3900);
    EXPECT_EQ(sent[4], 1440 + 2 * 3900);
}

// An INVITE whose headers and body would reach 1472 bytes is never sent, not even cut: the
// send-failure callback says so, and its records go back.
TEST(SIPUACore, InviteTooLargeForOneDatagramIsReportedNotSent) {
    ManualMonotonicClock clock;
    SilentPeer peer;
    Agent agent;
    const std::string sdp = "v=0\r\n" + std::string(990, 'a') + "\r\n";
    const std::string target = std::string(80, 'c') + "@127.0.0.1:" + std::to_string(peer.port());
    ASSERT_EQ(SIPUA_Invite(agent.get(), target.c_str(), sdp.c_str()), 0);
    agent.step();
    agent.step();
    peer.collect(0);
    EXPECT_TRUE(peer.arrivals.empty());
    EXPECT_EQ(agent.last(SIPUA_CALLBACKFLAG_SEND_FAIL).text, "INVITE");
    EXPECT_EQ(agent.messagesInUse(), 0);
    EXPECT_EQ(SIPMsg_CountUsedBodyBufs(agent.context()->bodyPool, agent.context()->bodyCount), 0);
}

// A CANCEL asked for before any provisional answer sends nothing and ends the INVITE.
TEST(SIPUACore, CancelBeforeAnyProvisionalAnswerSendsNothing) {
    ManualMonotonicClock clock;
    SilentPeer peer;
    Agent agent;
    ASSERT_EQ(SIPUA_Invite(agent.get(), peer.target().c_str(), "v=0\r\n"), 0);
    agent.step();
    peer.collect(0);
    ASSERT_EQ(times(peer, "INVITE").size(), 1u);
    ASSERT_EQ(SIPUA_Cancel(agent.get(), peer.target().c_str()), 0);
    const auto start = static_cast<std::int64_t>(clock.now());
    runClock(agent, clock, peer, start, 2000);
    EXPECT_EQ(times(peer, "INVITE").size(), 1u);
    EXPECT_TRUE(times(peer, "CANCEL").empty());
    EXPECT_EQ(agent.context()->transactionsInUse, 0);
    EXPECT_EQ(SIPUA_Cancel(agent.get(), peer.target().c_str()), -1);
}

// The camera's final answer to the INVITE in the text: its To gets a tag and a Contact.
std::string answerInvite(const SilentPeer& peer, const std::string& invite, int code, const std::string& tag) {
    std::string text = responseTo(invite, code, code == 200 ? "OK" : "Trying");
    const std::size_t to = text.find("\r\nTo:");
    text.insert(text.find("\r\n", to + 2), ";tag=" + tag);
    text.insert(text.find("Content-Length"), "Contact: <sip:cam@127.0.0.1:" + std::to_string(peer.port()) + ">\r\n");
    return text;
}

const SilentPeer::Arrival* lastOf(const SilentPeer& peer, const std::string& method) {
    const SilentPeer::Arrival* found = nullptr;
    for (const auto& a : peer.arrivals) {
        if (a.text.rfind(method + " ", 0) == 0) {
            found = &a;
        }
    }
    return found;
}

// Steps until the peer has received a message of this method (real time, at most 5 s).
bool waitFor(Agent& agent, SilentPeer& peer, const std::string& method, std::size_t count = 1) {
    return agent.runUntil(
        [&] {
            peer.collect(0);
            return times(peer, method).size() >= count;
        },
        std::chrono::seconds(5));
}

// Sets up a call with the silent peer answering 200 by hand; the dialog's ID.
std::uint32_t establish(Agent& agent, SilentPeer& peer, const std::string& tag, std::size_t invites = 1) {
    EXPECT_EQ(SIPUA_Invite(agent.get(), peer.target().c_str(), "v=0\r\n"), 0);
    EXPECT_TRUE(waitFor(agent, peer, "INVITE", invites));
    peer.reply(answerInvite(peer, lastOf(peer, "INVITE")->text, 200, tag));
    EXPECT_TRUE(waitFor(agent, peer, "ACK", invites));
    return agent.last(SIPUA_CALLBACKFLAG_INVITE_ANSWERED).dialog;
}

// A 2xx that no dialog can hold (the table is full) is acknowledged, ended with BYE and reported
// as a failed call: the camera must not keep a call the agent cannot end.
TEST(SIPUACore, OkThatNoDialogCanHoldIsAcknowledgedEndedAndReported) {
    ManualMonotonicClock clock;
    SilentPeer peer;
    SIPUAConfig config = siptest::agentConfig();
    config.serverSessions = 0;
    config.serverTransport = SIPUA_TRANSPORT_UDP;
    Agent agent(config);
    ASSERT_EQ(agent.context()->dialogs->size, 1);
    ASSERT_NE(establish(agent, peer, "first"), 0u);
    ASSERT_EQ(SIPUA_Invite(agent.get(), peer.target().c_str(), "v=0\r\n"), 0);
    ASSERT_TRUE(waitFor(agent, peer, "INVITE", 2));
    const std::string second = lastOf(peer, "INVITE")->text;
    peer.reply(answerInvite(peer, second, 200, "second"));
    ASSERT_TRUE(waitFor(agent, peer, "BYE"));
    ASSERT_TRUE(agent.seen(SIPUA_CALLBACKFLAG_CALL_FAIL));
    EXPECT_EQ(agent.last(SIPUA_CALLBACKFLAG_CALL_FAIL).number, 200);
    EXPECT_EQ(times(peer, "ACK").size(), 2u);
    EXPECT_EQ(header(lastOf(peer, "ACK")->text, "Call-ID"), header(second, "Call-ID"));
    const std::string bye = lastOf(peer, "BYE")->text;
    EXPECT_EQ(header(bye, "Call-ID"), header(second, "Call-ID"));
    EXPECT_NE(header(bye, "To").find("tag=second"), std::string::npos) << bye;
    EXPECT_EQ(agent.count(SIPUA_CALLBACKFLAG_INVITE_ANSWERED), 1);
}

// Any provisional answer, 100 included, lets the CANCEL go out.
TEST(SIPUACore, CancelAfterTryingGoesOut) {
    ManualMonotonicClock clock;
    SilentPeer peer;
    Agent agent;
    ASSERT_EQ(SIPUA_Invite(agent.get(), peer.target().c_str(), "v=0\r\n"), 0);
    ASSERT_TRUE(waitFor(agent, peer, "INVITE"));
    peer.reply(responseTo(lastOf(peer, "INVITE")->text, 100, "Trying"));
    ASSERT_TRUE(agent.runUntil([&] { return agent.context()->ict.entries[0].state == ICT_PROCEEDING; }));
    ASSERT_EQ(SIPUA_Cancel(agent.get(), peer.target().c_str()), 0);
    ASSERT_TRUE(waitFor(agent, peer, "CANCEL"));
    const std::string cancel = lastOf(peer, "CANCEL")->text;
    EXPECT_EQ(header(cancel, "Call-ID"), header(lastOf(peer, "INVITE")->text, "Call-ID"));
    EXPECT_EQ(header(cancel, "Via"), header(lastOf(peer, "INVITE")->text, "Via"));
}

// A keep-alive INFO skipped because no record was free is sent at a later check, once one is.
TEST(SIPUACore, KeepAliveSkippedForWantOfARecordIsTriedAgain) {
    ManualMonotonicClock clock;
    SilentPeer peer;
    Agent agent;
    ASSERT_NE(establish(agent, peer, "call"), 0u);
    agent.step();  // the call is watched from this check on
    std::vector<SIPMsg*> taken;
    for (SIPMsg* msg = nullptr; SIPMsgPool_GetAvailable(agent.context()->pool, &msg) != -1; msg = nullptr) {
        taken.push_back(msg);
    }
    clock.advance(35000);
    agent.step();
    agent.step();
    peer.collect(0);
    EXPECT_TRUE(times(peer, "INFO").empty());
    for (SIPMsg* msg : taken) {
        SIPTU_FreeMessage(agent.context(), msg);
    }
    ASSERT_TRUE(waitFor(agent, peer, "INFO"));
    EXPECT_EQ(header(lastOf(peer, "INFO")->text, "Call-ID"), header(lastOf(peer, "INVITE")->text, "Call-ID"));
}

// Over TCP a server transaction resends nothing, and its timers I and J fire at the next check
// without any time passing.
TEST(SIPUACore, TcpServerTransactionsResendNothingAndEndAtTheNextCheck) {
    ManualMonotonicClock clock;
    Agent agent;
    agent.refuseSdp = 1;
    int peer = -1;
    int served = -1;
    ASSERT_TRUE(siptest::loopbackTcpPair(&peer, &served));
    ASSERT_EQ(SIPUA_SetSocket(agent.get(), served, 1), 0);
    const auto request = [&](const std::string& method, const std::string& cseq, const std::string& branch) {
        const std::string text =
            method + " sip:talk@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5999;branch=" + branch +
            "\r\nFrom: <sip:cam@127.0.0.1>;tag=peer\r\nTo: <sip:talk@127.0.0.1>" + (method == "ACK" ? ";tag=x" : "") +
            "\r\nCall-ID: tcp-" + method.substr(0, 3) + "@127.0.0.1\r\nCSeq: " + cseq + "\r\nContent-Length: 0\r\n\r\n";
        ASSERT_EQ(::send(peer, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    };
    std::string received;
    const auto readAll = [&] {
        char buffer[4096];
        pollfd readable{peer, POLLIN, 0};
        while (::poll(&readable, 1, 0) == 1) {
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
    };
    const auto stepServed = [&] {
        SIPUA_CommandDeQueue(agent.get());
        SIPUA_TimerCheck(agent.get());
        SIPUA_ExecuteFSM(agent.get());
        pollfd readable{served, POLLIN, 0};
        if (::poll(&readable, 1, 50) == 1) {
            SIPUA_RecvSIPMessage(agent.get(), served);
        }
        readAll();
    };
    request("OPTIONS", "1 OPTIONS", "z9hG4bK-tcp-options");
    for (int i = 0; i < 20 && received.find("SIP/2.0 200") == std::string::npos; ++i) {
        stepServed();
    }
    ASSERT_NE(received.find("SIP/2.0 200"), std::string::npos) << received;
    stepServed();
    stepServed();
    EXPECT_EQ(agent.context()->transactionsInUse, 0);

    received.clear();
    request("INVITE", "1 INVITE", "z9hG4bK-tcp-invite");
    for (int i = 0; i < 20 && received.find("SIP/2.0 415") == std::string::npos; ++i) {
        stepServed();
    }
    ASSERT_NE(received.find("SIP/2.0 415"), std::string::npos) << received;
    clock.advance(10000);
    stepServed();
    stepServed();
    std::size_t finals = 0;
    for (std::size_t at = received.find("SIP/2.0 415"); at != std::string::npos;
         at = received.find("SIP/2.0 415", at + 1)) {
        ++finals;
    }
    EXPECT_EQ(finals, 1u) << received;
    EXPECT_EQ(agent.context()->transactionsInUse, 1);
    request("ACK", "1 ACK", "z9hG4bK-tcp-invite");
    stepServed();
    stepServed();
    stepServed();
    EXPECT_EQ(agent.context()->transactionsInUse, 0);
    ::close(peer);
}

// A user that hangs up as soon as the incoming call is confirmed (from inside the callback)
// ends it cleanly: the BYE goes out and no dialog slot is left half in use.
TEST(SIPUACore, HangingUpFromTheConfirmedCallbackLeavesNoDialog) {
    ManualMonotonicClock clock;
    SilentPeer peer;
    Agent agent;
    agent.onEvent = [&](const siptest::Callback& c) {
        if (c.type == SIPUA_CALLBACKFLAG_DIALOG_CONFIRMED) {
            EXPECT_EQ(SIPUA_Bye(agent.get(), c.dialog), 0);
        }
    };
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(agent.port());
    const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port());
    const std::string common = "From: <sip:cam@127.0.0.1>;tag=cam\nCall-ID: hangup@127.0.0.1\n";
    peer.send(siptest::crlf("INVITE sip:talk@127.0.0.1 SIP/2.0\n" + via + ";branch=z9hG4bK-inv\n" + common +
                            "To: <sip:talk@127.0.0.1>\nCSeq: 1 INVITE\nContact: <sip:cam@127.0.0.1:" +
                            std::to_string(peer.port()) + ">\nContent-Length: 0\n\n"),
              to);
    ASSERT_TRUE(agent.runUntil([&] {
        peer.collect(0);
        return std::any_of(peer.arrivals.begin(), peer.arrivals.end(),
                           [](const auto& a) { return a.text.rfind("SIP/2.0 200", 0) == 0; });
    }));
    std::string ok;
    for (const auto& a : peer.arrivals) {
        ok = a.text.rfind("SIP/2.0 200", 0) == 0 ? a.text : ok;
    }
    peer.send(siptest::crlf("ACK sip:talk@127.0.0.1 SIP/2.0\n" + via + ";branch=z9hG4bK-ack\n" + common) +
                  "To:" + header(ok, "To") + "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n",
              to);
    ASSERT_TRUE(waitFor(agent, peer, "BYE"));
    EXPECT_EQ(agent.last(SIPUA_CALLBACKFLAG_DIALOG_TERMINATED).number, 2);
    EXPECT_EQ(agent.context()->dialogs->active, 0);
    for (int i = 0; i < agent.context()->dialogs->size; ++i) {
        EXPECT_EQ(agent.context()->dialogs->slots[i].state, SIPDIALOG_STATE_FREE) << i;
    }
}

// With the check of incoming requests on, an INFO without credentials is challenged with a
// nonce of realm "streaming_server"; the right answer passes (481: no such call), a wrong one
// is challenged again; neither HA1 nor the expected answer reaches the log.
TEST(SIPUACore, CredentialCheckChallengesAndAcceptsIncomingRequests) {
    ManualMonotonicClock clock;
    siptest::LogLines log;
    SilentPeer peer;
    SIPUAConfig config = siptest::agentConfig();
    config.checkCredentials = 1;
    Agent agent(config);
    char ha1[kMD5HexSize];
    MD5_HashStrings(ha1, "alice:streaming_server:secret", static_cast<const char*>(nullptr));
    agent.passwordHA1 = ha1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(agent.port());
    int sequence = 0;
    const auto info = [&](const std::string& authorization) {
        ++sequence;
        const std::string text =
            "INFO sip:talk@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
            ";branch=z9hG4bK-check" + std::to_string(sequence) +
            "\r\nFrom: <sip:cam@127.0.0.1>;tag=cam\r\nTo: <sip:talk@127.0.0.1>;tag=talk\r\n"
            "Call-ID: check@127.0.0.1\r\nCSeq: " +
            std::to_string(sequence) + " INFO\r\n" + authorization + "Content-Length: 0\r\n\r\n";
        peer.send(text, to);
        const std::size_t before = peer.arrivals.size();
        agent.runUntil(
            [&] {
                peer.collect(0);
                return peer.arrivals.size() > before;
            },
            std::chrono::seconds(5));
        return peer.arrivals.size() > before ? peer.arrivals.back().text : std::string();
    };
    const std::string challenge = info("");
    ASSERT_EQ(challenge.rfind("SIP/2.0 401", 0), 0u) << challenge;
    EXPECT_NE(challenge.find("realm=\"streaming_server\""), std::string::npos) << challenge;
    const std::size_t at = challenge.find("nonce=\"") + 7;
    const std::string nonce = challenge.substr(at, challenge.find('"', at) - at);
    ASSERT_FALSE(nonce.empty());
    char ha2[kMD5HexSize];
    char response[kMD5HexSize];
    MD5_HashStrings(ha2, "INFO:sip:talk@127.0.0.1", static_cast<const char*>(nullptr));
    MD5_HashStrings(response, ha1, ":", nonce.c_str(), ":", ha2, static_cast<const char*>(nullptr));
    const auto authorization = [&](const std::string& answer) {
        return "Authorization: Digest username=\"alice\",realm=\"streaming_server\",nonce=\"" + nonce +
               "\",uri=\"sip:talk@127.0.0.1\",response=\"" + answer + "\",algorithm=MD5\r\n";
    };
    const std::string passed = info(authorization(response));
    EXPECT_EQ(passed.rfind("SIP/2.0 481", 0), 0u) << passed;
    const std::string refused = info(authorization(std::string(32, '0')));
    EXPECT_EQ(refused.rfind("SIP/2.0 401", 0), 0u) << refused;
    EXPECT_EQ(agent.last(SIPUA_CALLBACKFLAG_PASSWORD_REQUEST).text, "alice");
    EXPECT_FALSE(log.contains(ha1));
    EXPECT_FALSE(log.contains(response));
}

// The agent's address on 127.0.0.1, where the tests' requests go.
sockaddr_in agentAddress(const Agent& agent) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(agent.port());
    return to;
}

// Steps the agent until the peer has received more than `seen` datagrams (at most 5 s); the
// newest one, or "".
std::string awaitArrival(Agent& agent, SilentPeer& peer, std::size_t seen) {
    agent.runUntil(
        [&] {
            peer.collect(0);
            return peer.arrivals.size() > seen;
        },
        std::chrono::seconds(5));
    return peer.arrivals.size() > seen ? peer.arrivals.back().text : std::string();
}

// A stranger's OPTIONS is answered where it came from, whatever its top Via names: another
// loopback host that listens, another port of the sender's host, the broadcast address, a
// multicast group, "this host" or a name; the answer tells where the request came from.
TEST(SIPUAAnswers, StrangerIsAnsweredAtItsSourceNotWhereItsViaPoints) {
    Agent agent;
    SilentPeer sender;
    SilentPeer otherHost("127.0.0.2");
    SilentPeer otherPort;
    const std::string a = std::to_string(sender.port());
    const std::string b = std::to_string(otherHost.port());
    const std::string c = std::to_string(otherPort.port());
    const std::string vias[] = {"127.0.0.2:" + b,       "127.0.0.2:" + b + ";rport",   "127.0.0.1:" + c,
                                "255.255.255.255:5060", "239.255.0.7:" + b + ";rport", "224.0.0.1:" + b,
                                "0.0.0.0:" + c,         "camera.invalid:" + c};
    int sequence = 0;
    for (const std::string& via : vias) {
        SCOPED_TRACE(via);
        ++sequence;
        const std::string branch = "z9hG4bK-stranger" + std::to_string(sequence);
        const std::string params = via.find(";rport") != std::string::npos ? ";rport" : "";
        const std::string sentBy = via.substr(0, via.find(';'));
        sender.send("OPTIONS sip:talk@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + sentBy + ";branch=" + branch + params +
                        "\r\nFrom: <sip:cam@127.0.0.1>;tag=cam\r\nTo: <sip:talk@127.0.0.1>\r\nCall-ID: stranger" +
                        std::to_string(sequence) + "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
                    agentAddress(agent));
        const std::string answer = awaitArrival(agent, sender, static_cast<std::size_t>(sequence - 1));
        ASSERT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << answer;
        // received is added when rport is asked or the sent-by host is not the source.
        const bool sameHost = sentBy.rfind("127.0.0.1:", 0) == 0;
        const std::string told = !params.empty() ? ";rport=" + a + ";received=127.0.0.1"
                                 : sameHost      ? ""
                                                 : ";received=127.0.0.1";
        EXPECT_NE(answer.find("Via: SIP/2.0/UDP " + sentBy + ";branch=" + branch + told + "\r\n"), std::string::npos)
            << answer;
    }
    otherHost.collect(0);
    otherPort.collect(0);
    EXPECT_TRUE(otherHost.arrivals.empty()) << otherHost.arrivals.front().text;
    EXPECT_TRUE(otherPort.arrivals.empty()) << otherPort.arrivals.front().text;
}

// What a camera asks outside any call is answered at the pace it asks, a minute long at one
// request a second of the agent's clock (and four a second after it), every one on its own,
// whatever came before: a keep-alive OPTIONS 200 with what the agent takes, a NOTIFY 481 (the
// agent subscribes to nothing), a SUBSCRIBE 489 (it serves no event), MESSAGE and REFER 405 with
// what it takes. No transaction holds any of them; a resent OPTIONS gets the same To tag.
TEST(SIPUAAnswers, CameraRequestsOutsideACallAreAnsweredAtTheirPace) {
    ManualMonotonicClock clock;
    Agent agent;
    SilentPeer camera;
    struct Case {
        const char* method;
        const char* extra;
        int status;
    };
    const Case cases[] = {
        {"OPTIONS", "", 200},
        {"NOTIFY", "Event: keep-alive\r\nSubscription-State: active;expires=3600\r\n", 481},
        {"SUBSCRIBE", "Event: dialog\r\nExpires: 600\r\n", 489},
        {"MESSAGE", "Content-Type: text/plain\r\n", 405},
        {"REFER", "Refer-To: <sip:other@127.0.0.1>\r\n", 405},
    };
    const auto request = [&](const Case& c, int n) {
        return std::string(c.method) +
               " sip:talk@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(camera.port()) +
               ";branch=z9hG4bK-cam" + std::to_string(n) +
               "\r\nFrom: <sip:cam@127.0.0.1>;tag=cam\r\nTo: <sip:talk@127.0.0.1>\r\nCall-ID: cam" + std::to_string(n) +
               "@127.0.0.1\r\nCSeq: " + std::to_string(n) + " " + c.method + "\r\n" + c.extra +
               "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    };
    std::size_t seen = 0;
    for (int n = 1; n <= 60 + 60; ++n) {
        SCOPED_TRACE(n);
        const Case& c = n % 6 == 0 ? cases[1 + (n / 6) % 4] : cases[0];
        camera.send(request(c, n), agentAddress(agent));
        const std::string answer = awaitArrival(agent, camera, seen);
        ASSERT_EQ(camera.arrivals.size(), ++seen) << "request " << n << " got no answer";
        EXPECT_EQ(answer.rfind("SIP/2.0 " + std::to_string(c.status) + " ", 0), 0u) << answer;
        EXPECT_EQ(header(answer, "CSeq"), " " + std::to_string(n) + " " + c.method) << answer;
        if (c.status == 200 || c.status == 405) {
            EXPECT_EQ(header(answer, "Allow"), " INVITE, ACK, CANCEL, OPTIONS, BYE, INFO") << answer;
        }
        EXPECT_EQ(agent.context()->transactionsInUse, 0);
        clock.advance(n <= 60 ? 1000 : 250);
    }
    // A retransmission of an OPTIONS is answered again, with the same To tag.
    const Case& options = cases[0];
    camera.send(request(options, 500), agentAddress(agent));
    const std::string first = awaitArrival(agent, camera, seen++);
    camera.send(request(options, 500), agentAddress(agent));
    const std::string again = awaitArrival(agent, camera, seen++);
    ASSERT_EQ(camera.arrivals.size(), seen);
    EXPECT_NE(header(first, "To").find(";tag="), std::string::npos) << first;
    EXPECT_EQ(header(first, "To"), header(again, "To"));
    EXPECT_EQ(agent.messagesInUse(), 0);
}

// The agent listens where it is configured (127.0.0.1): a request sent to another address of
// this machine finds no socket there, and its sender is told the port is unreachable, while the
// same request to the configured address is answered.
TEST(SIPUAAnswers, RequestToAnotherAddressOfTheMachineFindsNoAgent) {
    Agent agent;
    SilentPeer sender("127.0.0.2");
    const std::string request =
        "OPTIONS sip:talk@127.0.0.3 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:" + std::to_string(sender.port()) +
        ";branch=z9hG4bK-elsewhere\r\nFrom: <sip:x@127.0.0.2>;tag=x\r\nTo: <sip:talk@127.0.0.3>\r\n"
        "Call-ID: elsewhere@127.0.0.2\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in elsewhere = agentAddress(agent);
    inet_pton(AF_INET, "127.0.0.3", &elsewhere.sin_addr);
    ASSERT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&elsewhere), sizeof elsewhere), 0);
    ASSERT_EQ(::send(probe, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    pollfd waiting{probe, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 10000), 1) << "the datagram was taken in at 127.0.0.3";
    char buffer[64];
    EXPECT_EQ(::recv(probe, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    ::close(probe);
    sender.send(request, agentAddress(agent));
    const std::string answer = awaitArrival(agent, sender, 0);
    EXPECT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << answer;
}

// A call from a stranger whose Via names another host: the ringing, the answer, the answer
// sent again while no ACK comes, and the answer to its BYE all reach the caller's socket, and
// nothing reaches the host its Via names.
TEST(SIPUAAnswers, CallFromBehindAnotherViaIsAnsweredAtItsSourceThroughout) {
    ManualMonotonicClock clock;
    Agent agent;
    SilentPeer caller;
    SilentPeer named("127.0.0.2");
    const std::string via = "Via: SIP/2.0/UDP 127.0.0.2:" + std::to_string(named.port()) + ";branch=z9hG4bK-call";
    const std::string dialog = "From: <sip:cam@127.0.0.1>;tag=cam\r\nCall-ID: behind@127.0.0.1\r\n";
    const std::string offer =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=talk\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    caller.send("INVITE sip:talk@127.0.0.1 SIP/2.0\r\n" + via + "1\r\n" + dialog +
                    "To: <sip:talk@127.0.0.1>\r\nCSeq: 1 INVITE\r\nContact: <sip:cam@127.0.0.1:" +
                    std::to_string(caller.port()) + ">\r\nContent-Type: application/sdp\r\nContent-Length: " +
                    std::to_string(offer.size()) + "\r\n\r\n" + offer,
                agentAddress(agent));
    const auto answers = [&](const std::string& start) {
        int n = 0;
        for (const auto& arrival : caller.arrivals) {
            n += arrival.text.rfind(start, 0) == 0 ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(agent.runUntil([&] {
        caller.collect(0);
        return answers("SIP/2.0 200 OK\r\n") == 1;
    }));
    EXPECT_EQ(answers("SIP/2.0 180 Ringing\r\n"), 1);
    // No ACK yet: the answer goes out again on the test clock, to the caller again.
    ASSERT_TRUE(agent.runUntil([&] {
        clock.advance(50);
        caller.collect(0);
        return answers("SIP/2.0 200 OK\r\n") == 2;
    }));
    const std::string& ok = caller.arrivals.back().text;
    const std::size_t tagAt = ok.find(";tag=", ok.find("\r\nTo:"));
    ASSERT_NE(tagAt, std::string::npos) << ok;
    const std::string tag = ok.substr(tagAt + 5, ok.find("\r\n", tagAt) - tagAt - 5);
    const std::string to = "To: <sip:talk@127.0.0.1>;tag=" + tag + "\r\n";
    caller.send(
        "ACK sip:talk@127.0.0.1 SIP/2.0\r\n" + via + "2\r\n" + dialog + to + "CSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n",
        agentAddress(agent));
    ASSERT_TRUE(agent.runUntil([&] { return agent.seen(SIPUA_CALLBACKFLAG_DIALOG_CONFIRMED); }));
    caller.send(
        "BYE sip:talk@127.0.0.1 SIP/2.0\r\n" + via + "3\r\n" + dialog + to + "CSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n",
        agentAddress(agent));
    ASSERT_TRUE(agent.runUntil([&] {
        caller.collect(0);
        return agent.seen(SIPUA_CALLBACKFLAG_DIALOG_TERMINATED) && answers("SIP/2.0 200 OK\r\n") >= 3;
    }));
    EXPECT_NE(caller.arrivals.back().text.find("CSeq: 2 BYE\r\n"), std::string::npos) << caller.arrivals.back().text;
    named.collect(0);
    EXPECT_TRUE(named.arrivals.empty()) << named.arrivals.front().text;
}

// A request from a user agent that names itself truly is answered as ever: at its address,
// its Via given back as it came (with rport and received filled when it asked for rport).
TEST(SIPUAAnswers, TruthfulViaIsAnsweredAsItCame) {
    Agent agent;
    SilentPeer sender;
    const std::string sentBy = "127.0.0.1:" + std::to_string(sender.port());
    int sequence = 0;
    for (const std::string params : {"", ";rport"}) {
        ++sequence;
        const std::string branch = "z9hG4bK-true" + std::to_string(sequence);
        sender.send("OPTIONS sip:talk@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + sentBy + ";branch=" + branch + params +
                        "\r\nFrom: <sip:cam@127.0.0.1>;tag=cam\r\nTo: <sip:talk@127.0.0.1>\r\nCall-ID: true" +
                        std::to_string(sequence) + "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
                    agentAddress(agent));
        const std::string answer = awaitArrival(agent, sender, static_cast<std::size_t>(sequence - 1));
        ASSERT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << answer;
        const std::string told =
            params.empty() ? "" : ";rport=" + std::to_string(sender.port()) + ";received=127.0.0.1";
        EXPECT_NE(answer.find("Via: SIP/2.0/UDP " + sentBy + ";branch=" + branch + told + "\r\n"), std::string::npos)
            << answer;
    }
}

// A stranger's burst of INVITEs and OPTIONS from another address, with the agent's clock
// standing still so that none of its transactions ends, leaves a call of another caller whole:
// the caller's ACK confirms the call, and ten INFOs of the call are all answered. The stranger
// is still answered: its INVITEs up to its share of the table, its OPTIONS without a transaction
// up to the burst of such answers; what it sends beyond is dropped without a line.
TEST(SIPUAAnswers, StrangersBurstLeavesTheCallItsAckAndItsRequests) {
    ManualMonotonicClock clock;
    siptest::LogLines log;
    Agent agent;
    SilentPeer caller;
    SilentPeer stranger("127.0.0.2");
    const std::string offer =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=talk\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    const auto invite = [&](SilentPeer& from, const std::string& host, const std::string& id) {
        from.send("INVITE sip:talk@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + host + ":" + std::to_string(from.port()) +
                      ";branch=z9hG4bK-" + id + "\r\nFrom: <sip:" + id + "@" + host + ">;tag=" + id +
                      "\r\nTo: <sip:talk@127.0.0.1>\r\nCall-ID: " + id + "@" + host +
                      "\r\nCSeq: 1 INVITE\r\nContact: <sip:" + id + "@" + host + ":" + std::to_string(from.port()) +
                      ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(offer.size()) +
                      "\r\n\r\n" + offer,
                  agentAddress(agent));
    };
    const auto answers = [](const SilentPeer& peer, const std::string& start, const std::string& method) {
        return std::count_if(peer.arrivals.begin(), peer.arrivals.end(), [&](const auto& a) {
            return a.text.rfind(start, 0) == 0 && a.text.find(" " + method + "\r\n") != std::string::npos;
        });
    };
    invite(caller, "127.0.0.1", "call");
    ASSERT_TRUE(agent.runUntil([&] {
        caller.collect(0);
        return answers(caller, "SIP/2.0 200", "INVITE") == 1;
    }));
    const std::string& ok = caller.arrivals.back().text;
    const std::size_t tagAt = ok.find(";tag=", ok.find("\r\nTo:"));
    ASSERT_NE(tagAt, std::string::npos) << ok;
    const std::string dialog = "From: <sip:call@127.0.0.1>;tag=call\r\nTo: <sip:talk@127.0.0.1>" +
                               ok.substr(tagAt, ok.find("\r\n", tagAt) - tagAt) + "\r\nCall-ID: call@127.0.0.1\r\n";

    // The burst is read as the call client reads: one datagram in each pass (a datagram sent on
    // loopback waits on the agent's socket when the send returns).
    agent.refuseSdp = 1;
    constexpr int kBurst = 30;
    for (int n = 0; n < kBurst; ++n) {
        invite(stranger, "127.0.0.2", "inv" + std::to_string(n));
        agent.step();
        stranger.send("OPTIONS sip:talk@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:" +
                          std::to_string(stranger.port()) + ";branch=z9hG4bK-opt" + std::to_string(n) +
                          "\r\nFrom: <sip:s@127.0.0.2>;tag=s\r\nTo: <sip:talk@127.0.0.1>\r\nCall-ID: opt" +
                          std::to_string(n) + "@127.0.0.2\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
                      agentAddress(agent));
        agent.step();
    }
    agent.step();
    agent.step();

    caller.send("ACK sip:talk@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(caller.port()) +
                    ";branch=z9hG4bK-ack\r\n" + dialog + "CSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n",
                agentAddress(agent));
    ASSERT_TRUE(agent.runUntil([&] { return agent.seen(SIPUA_CALLBACKFLAG_DIALOG_CONFIRMED); }));
    constexpr int kInfos = 10;
    for (int n = 0; n < kInfos; ++n) {
        SCOPED_TRACE(n);
        caller.send("INFO sip:talk@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(caller.port()) +
                        ";branch=z9hG4bK-info" + std::to_string(n) + "\r\n" + dialog +
                        "CSeq: " + std::to_string(n + 2) + " INFO\r\nContent-Length: 0\r\n\r\n",
                    agentAddress(agent));
        ASSERT_TRUE(agent.runUntil([&] {
            caller.collect(0);
            return answers(caller, "SIP/2.0 200", "INFO") == n + 1;
        }));
    }
    stranger.collect(0);
    EXPECT_GT(answers(stranger, "SIP/2.0 415", "INVITE"), 0);
    EXPECT_GT(answers(stranger, "SIP/2.0 200", "OPTIONS"), 0);
    const auto lines = log.lines();
    const auto read = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("RecvMsg") != std::string::npos && l.find("addr=127.0.0.2") != std::string::npos;
    });
    EXPECT_LE(read, SIPUA_StrangerShare(agent.context()->ist) + SIPUA_STATELESS_BURST);
}

// What nobody waits for is dropped for a parse and a look-up, from any port of the host, the
// agent's own peer's included: responses to no request of the agent (a 2xx to an INVITE it never
// sent among them), datagrams that do not parse, ACKs of no call, and requests answered without a
// transaction (OPTIONS naming a call the agent does not know: 481) beyond the burst of such
// answers. No record is kept and no transaction made for them, no line is written for each;
// one summary line, 5 s on, tells how many and from where.
TEST(SIPUACore, StrangersTrafficIsDroppedAndSummarisedNotLoggedPerDatagram) {
    ManualMonotonicClock clock;
    siptest::LogLines log;
    Agent agent;
    SilentPeer responder;
    SilentPeer asker;
    const auto datagram = [](const std::string& start, const std::string& method, int n, std::uint16_t port) {
        return start + "\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port) + ";branch=z9hG4bK-drop" +
               std::to_string(n) + "\r\nFrom: <sip:x@127.0.0.1>;tag=x" + std::to_string(n) +
               "\r\nTo: <sip:talk@127.0.0.1>;tag=y\r\nCall-ID: drop" + std::to_string(n) + "@127.0.0.1\r\nCSeq: 1 " +
               method + "\r\nContact: <sip:x@127.0.0.1>\r\nContent-Length: 0\r\n\r\n";
    };
    constexpr int kEach = 10;
    for (int n = 0; n < kEach; ++n) {
        responder.send(datagram("SIP/2.0 200 OK", "INVITE", n, responder.port()), agentAddress(agent));
        responder.send(datagram("SIP/2.0 486 Busy Here", "OPTIONS", n, responder.port()), agentAddress(agent));
        responder.send("\x01 not a message " + std::to_string(n), agentAddress(agent));
        responder.send(datagram("ACK sip:talk@127.0.0.1 SIP/2.0", "ACK", n, responder.port()), agentAddress(agent));
    }
    for (int n = 0; n < 2 * kEach; ++n) {
        asker.send(datagram("OPTIONS sip:talk@127.0.0.1 SIP/2.0", "OPTIONS", 100 + n, asker.port()),
                   agentAddress(agent));
    }
    agent.step();
    EXPECT_EQ(agent.context()->transactionsInUse, 0);
    for (int i = 0; i < agent.context()->ict.size; ++i) {
        EXPECT_EQ(agent.context()->ict.entries[i].id, 0u) << "a transaction for a stray 2xx";
    }
    // The OPTIONS were answered at once: nothing of them is kept.
    EXPECT_EQ(agent.messagesInUse(), 0);
    asker.collect(0);
    ASSERT_EQ(static_cast<int>(asker.arrivals.size()), SIPUA_STATELESS_BURST);
    for (const auto& arrival : asker.arrivals) {
        EXPECT_EQ(arrival.text.rfind("SIP/2.0 481 ", 0), 0u) << arrival.text;
    }
    const auto count = [&](const std::string& text) {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_EQ(count("RecvMsg"), SIPUA_STATELESS_BURST);
    EXPECT_EQ(count("Dropped"), 0);
    const auto before = log.lines().size();
    clock.advance(SIPUA_DROP_REPORT_MS);
    agent.step();
    const auto lines = log.lines();
    const auto summary = std::find_if(lines.begin() + static_cast<long>(before), lines.end(),
                                      [](const std::string& l) { return l.find("Dropped ") != std::string::npos; });
    ASSERT_NE(summary, lines.end());
    const int dropped = 4 * kEach + 2 * kEach - SIPUA_STATELESS_BURST;
    EXPECT_NE(summary->find("Dropped " + std::to_string(dropped) + " datagrams"), std::string::npos) << *summary;
    EXPECT_NE(summary->find("127.0.0.1:" + std::to_string(responder.port())), std::string::npos) << *summary;
    EXPECT_NE(summary->find("127.0.0.1:" + std::to_string(asker.port())), std::string::npos) << *summary;
    EXPECT_EQ(count("Dropped"), 1);
    EXPECT_EQ(count("fails to get transaction"), 0);
    EXPECT_EQ(count("parse error"), 0);
}

// Datagrams that parse but give no transaction, and datagrams that do not parse, are dropped
// whole: after the flood every one of the 90 records can be taken again.
TEST(SIPUACore, FloodLeavesEveryRecordFree) {
    ManualMonotonicClock clock;
    Agent agent;
    testpeers::PeerProcess flood({testpeers::python(), testpeers::peerScript("sip_flood.py"), "--target",
                                  "127.0.0.1:" + std::to_string(agent.port()), "--rounds", "40"},
                                 testpeers::PeerOptions{.name = "sip_flood"});
    agent.runUntil([&] { return !flood.running(); }, std::chrono::seconds(30));
    EXPECT_EQ(flood.stop(), 0) << flood.stderrText();
    // What is still on its way is read too; then the server transactions end with their timers.
    agent.runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_GT(agent.context()->transactionsInUse, 0);
    for (int i = 0; i < 4; ++i) {
        clock.advance(40000);
        agent.step();
    }
    EXPECT_EQ(agent.context()->transactionsInUse, 0);
    EXPECT_EQ(agent.messagesInUse(), 0);
    std::vector<SIPMsg*> taken;
    for (int i = 0; i < 90; ++i) {
        SIPMsg* msg = nullptr;
        const int result = SIPMsgPool_GetAvailable(agent.context()->pool, &msg);
        EXPECT_TRUE(result == 0 || result == SIPMSGPOOL_LAST_RECORD) << i;
        taken.push_back(msg);
    }
    for (SIPMsg* msg : taken) {
        SIPTU_FreeMessage(agent.context(), msg);
    }
}

// Requests queued from a second thread while the steps run on this one (the peer answers each
// one, and the test clock lets every transaction end): each OPTIONS and INVITE reaches the peer
// once.
TEST(SIPUACoreThreads, RequestsQueuedFromAnotherThreadWhileStepsRun) {
    ManualMonotonicClock clock;
    SilentPeer peer;
    Agent agent;
    constexpr int kRequests = 30;
    std::atomic<int> answered{0};
    std::atomic<bool> failed{false};
    std::thread other([&] {
        for (int i = 0; i < kRequests && !failed; ++i) {
            // Every third request is an INVITE: its body buffer is taken here while the steps
            // release others.
            const auto queue = [&] {
                return i % 3 == 2 ? SIPUA_Invite(agent.get(), peer.target().c_str(), "v=0\r\n")
                                  : SIPUA_Options(agent.get(), peer.target().c_str());
            };
            while (queue() != 0 && !failed) {
                std::this_thread::yield();
            }
            SIPUA_SetAuth(agent.get(), "alice", "secret");
            while (answered.load() <= i && !failed) {
                std::this_thread::yield();
            }
        }
    });
    std::vector<std::string> calls;
    const bool all = agent.runUntil([&] {
        const std::size_t before = peer.arrivals.size();
        peer.collect(0);
        for (std::size_t i = before; i < peer.arrivals.size(); ++i) {
            const std::string call = header(peer.arrivals[i].text, "Call-ID");
            if (std::find(calls.begin(), calls.end(), call) == calls.end()) {
                calls.push_back(call);
                const bool invite = peer.arrivals[i].text.rfind("INVITE", 0) == 0;
                peer.reply(invite ? responseTo(peer.arrivals[i].text, 486, "Busy Here")
                                  : responseTo(peer.arrivals[i].text, 200, "OK"));
                ++answered;
            }
        }
        // Ten seconds a pass: an INVITE's transaction (timer D, 31.9 s) is over before the two
        // INVITE slots are both wanted again, three requests later.
        clock.advance(10000);
        return answered.load() >= kRequests && agent.count(SIPUA_CALLBACKFLAG_CALL_FAIL) == kRequests / 3;
    });
    failed = !all;
    other.join();
    EXPECT_TRUE(all);
    EXPECT_EQ(calls.size(), static_cast<std::size_t>(kRequests));
    EXPECT_EQ(agent.count(SIPUA_CALLBACKFLAG_CALL_FAIL), kRequests / 3);
}

}  // namespace

namespace {

// Two agents step on two threads at once (one call ending while the next starts): each keeps
// its own CSeq counter and its messages, and every OPTIONS of each is answered.
TEST(SIPUACoreThreads, TwoAgentsStepOnTwoThreadsAtOnce) {
    constexpr int kRequests = 8;
    std::vector<std::string> cseqs[2];
    bool finished[2] = {false, false};
    auto run = [&](int which) {
        SilentPeer peer;
        Agent agent;
        std::vector<std::string> calls;
        for (int i = 0; i < kRequests; ++i) {
            if (SIPUA_Options(agent.get(), peer.target().c_str()) != 0) {
                return;
            }
            const bool answered = agent.runUntil([&] {
                const std::size_t before = peer.arrivals.size();
                peer.collect(0);
                for (std::size_t k = before; k < peer.arrivals.size(); ++k) {
                    const std::string call = header(peer.arrivals[k].text, "Call-ID");
                    if (std::find(calls.begin(), calls.end(), call) == calls.end()) {
                        calls.push_back(call);
                        cseqs[which].push_back(header(peer.arrivals[k].text, "CSeq"));
                        peer.reply(responseTo(peer.arrivals[k].text, 200, "OK"));
                    }
                }
                return calls.size() == static_cast<std::size_t>(i + 1);
            });
            if (!answered) {
                return;
            }
        }
        finished[which] = true;
    };
    std::thread first(run, 0);
    std::thread second(run, 1);
    first.join();
    second.join();
    for (int which = 0; which < 2; ++which) {
        EXPECT_TRUE(finished[which]) << which;
        ASSERT_EQ(cseqs[which].size(), static_cast<std::size_t>(kRequests)) << which;
        for (int i = 0; i < kRequests; ++i) {
            EXPECT_EQ(cseqs[which][static_cast<std::size_t>(i)], " " + std::to_string(i + 1) + " OPTIONS") << which;
        }
    }
}

}  // namespace
