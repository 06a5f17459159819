// Driving a SIP user agent as its client does: the three steps, and a receive whenever the
// socket is readable, in a small loop; every callback recorded for the test to wait on.
#pragma once

#include "SIPUA.h"
#include "SIPUACore.h"

#include "SIPTestSupport.h"
#include "testpeers/PeerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace siptest {

// One callback of the agent, with what its arguments pointed to.
struct Callback {
    int type = 0;
    std::uint32_t dialog = 0;
    int number = 0;  // reason, status code
    std::string text;
    std::string second;
    std::string body;
};

inline SIPUAConfig agentConfig() {
    SIPUAConfig c{};
    c.version = SIPUA_CONFIG_VERSION;
    c.serverSessions = 5;
    c.clientSessions = 1;
    c.serverTransport = SIPUA_TRANSPORT_BOTH;
    c.clientTransport = SIPUA_TRANSPORT_UDP;
    inet_pton(AF_INET, "127.0.0.1", &c.localAddress);
    std::strcpy(c.uriName, "talk");
    std::strcpy(c.uriDomain, "127.0.0.1");
    std::strcpy(c.authUser, "alice");
    std::strcpy(c.authPassword, "secret");
    return c;
}

// An agent on a UDP socket of its own, stepped by the test.
class Agent {
public:
    explicit Agent(SIPUAConfig config = agentConfig()) {
        EXPECT_EQ(SIPUA_Create(&ua_, &config), 0);
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (ua_ != nullptr) {
            EXPECT_EQ(SIPUA_SetCallback(ua_, &Agent::onCallback, this), 0);
            EXPECT_EQ(SIPUA_SetSocket(ua_, fd_, 2), 0);
        }
    }
    ~Agent() {
        if (ua_ != nullptr) {
            SIPUA_Destroy(ua_);
        }
        ::close(fd_);
    }
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    SIPUA_Handle get() const { return ua_; }
    SIPUAContext* context() const { return ua_; }
    std::uint16_t port() const { return SIPUA_GetLocalPort(ua_); }

    // One pass: the three steps, then every message that waits on the socket (up to waitMs).
    void step(int waitMs = 0) {
        SIPUA_CommandDeQueue(ua_);
        SIPUA_TimerCheck(ua_);
        SIPUA_ExecuteFSM(ua_);
        pollfd readable{fd_, POLLIN, 0};
        int timeout = waitMs;
        while (::poll(&readable, 1, timeout) == 1) {
            SIPUA_RecvSIPMessage(ua_, fd_);
            timeout = 0;
        }
    }

    // Steps until the condition holds, for at most the real time given.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            step(5);
        }
        return true;
    }

    std::vector<Callback> callbacks() const {
        std::lock_guard<std::mutex> guard(lock_);
        return callbacks_;
    }
    int count(int type) const {
        int n = 0;
        for (const Callback& c : callbacks()) {
            n += c.type == type ? 1 : 0;
        }
        return n;
    }
    Callback last(int type) const {
        Callback found;
        for (const Callback& c : callbacks()) {
            if (c.type == type) {
                found = c;
            }
        }
        return found;
    }
    bool seen(int type) const { return count(type) > 0; }

    // What the SDP callback answers an incoming INVITE with; a non-zero refusal gives 415.
    std::string sdpAnswer =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=talk\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 5556 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendonly\r\n";
    int refuseSdp = 0;
    // What the password callback writes for the user name (the stand-in for HA1); empty refuses.
    std::string passwordHA1;
    // Called after each callback is recorded (on the stepping thread).
    std::function<void(const Callback&)> onEvent;

    int messagesInUse() const { return SIPMsgPool_CountInUse(ua_->pool); }

private:
    static int onCallback(void* user, int type, void* first, void* second) {
        auto* self = static_cast<Agent*>(user);
        Callback c;
        c.type = type;
        switch (type) {
        case SIPUA_CALLBACKFLAG_SDP_REQUEST: {
            auto* request = static_cast<SIPUASDPRequest*>(first);
            if (self->refuseSdp != 0) {
                c.number = self->refuseSdp;
                break;
            }
            std::snprintf(request->body, static_cast<std::size_t>(request->size), "%s", self->sdpAnswer.c_str());
            inet_pton(AF_INET, "127.0.0.1", &request->media.address);
            request->media.ports[0] = 5556;
            break;
        }
        case SIPUA_CALLBACKFLAG_PASSWORD_REQUEST: {
            auto* record = static_cast<SIPUserCredentials*>(first);
            c.text = record->username;
            std::snprintf(record->password, sizeof record->password, "%s", self->passwordHA1.c_str());
            c.number = self->passwordHA1.empty() ? -1 : 0;
            break;
        }
        case SIPUA_CALLBACKFLAG_DIALOG_CONFIRMED:
        case SIPUA_CALLBACKFLAG_ANSWER_REPEATED:
        case SIPUA_CALLBACKFLAG_BYE_SENT:
            c.dialog = *static_cast<const std::uint32_t*>(first);
            break;
        case SIPUA_CALLBACKFLAG_DIALOG_TERMINATED:
            c.dialog = *static_cast<const std::uint32_t*>(first);
            c.number = *static_cast<const int*>(second);
            break;
        case SIPUA_CALLBACKFLAG_SEND_FAIL:
            c.text = static_cast<const char*>(first);
            c.second = static_cast<const char*>(second);
            break;
        case SIPUA_CALLBACKFLAG_AUTH_FAIL:
        case SIPUA_CALLBACKFLAG_EARLY_DIALOG:
            c.text = static_cast<const char*>(first);
            break;
        case SIPUA_CALLBACKFLAG_CALL_FAIL: {
            const auto* record = static_cast<const SIPUACallFail*>(first);
            c.text = record->method;
            c.second = record->target;
            c.number = record->statusCode;
            break;
        }
        case SIPUA_CALLBACKFLAG_INVITE_ANSWERED: {
            c.dialog = *static_cast<const std::uint32_t*>(first);
            const auto* answer = static_cast<const SIPUAAnswer*>(second);
            c.body = answer->body != nullptr ? std::string(answer->body, static_cast<std::size_t>(answer->length)) : "";
            break;
        }
        case SIPUA_CALLBACKFLAG_OPTIONS_ANSWERED:
            c.number = static_cast<const SIPMsg*>(first)->statusCode;
            break;
        default:
            break;
        }
        {
            std::lock_guard<std::mutex> guard(self->lock_);
            self->callbacks_.push_back(c);
        }
        if (self->onEvent) {
            self->onEvent(c);
        }
        if (type == SIPUA_CALLBACKFLAG_PASSWORD_REQUEST) {
            return c.number;
        }
        return type == SIPUA_CALLBACKFLAG_SDP_REQUEST ? self->refuseSdp : 0;
    }

    SIPUA_Handle ua_ = nullptr;
    int fd_ = -1;
    mutable std::mutex lock_;
    std::vector<Callback> callbacks_;
};

// sipp with a scenario of testpeers/sip, as the camera (UAS) or a stranger calling the agent.
inline testpeers::PeerProcess startSipp(const std::string& scenario, std::vector<std::string> extra = {},
                                        const std::string& trace = "") {
    std::vector<std::string> argv{testpeers::python(), testpeers::peerScript("sipp_peer.py"),
                                  "--scenario",        testpeers::peersDir() + "/sip/" + scenario,
                                  "--calls",           "1",
                                  "--timeout",         "60"};
    if (!trace.empty()) {
        argv.push_back("--trace");
        argv.push_back(trace);
    }
    if (!extra.empty()) {
        argv.push_back("--");
        argv.insert(argv.end(), extra.begin(), extra.end());
    }
    return testpeers::PeerProcess(argv, testpeers::PeerOptions{.name = "sipp"});
}

// Steps the agent until sipp ends by itself; its exit code is the scenario's verdict.
inline int finishSipp(Agent& agent, testpeers::PeerProcess& sipp) {
    agent.runUntil([&] { return !sipp.running(); }, std::chrono::seconds(60));
    return sipp.stop();
}

inline bool passed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace siptest
