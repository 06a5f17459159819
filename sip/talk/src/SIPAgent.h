// The talk client: one talk to a camera over one SIP call client. It probes the camera with
// OPTIONS, places the call once the OPTIONS is answered (once per talk), collects captured mu-law
// audio for the RTP sender, reports the call's progress as "SIPStatusUpdateNotification" and
// hangs up.
//
// Threads: the agent has no thread of its own. Its steps run on the thread of sendAudio (the
// capture thread) and then on the thread of close; the caller makes sure the two never overlap
// (the recorder stops the capture, and waits for its last callback, before it closes). Events
// arrive inside a step. Statuses are posted asynchronously on the main queue.
#pragma once

#include "SIPUAClient.h"

#include <atomic>
#include <cstdint>
#include <string>

// Posted on the main queue with no sender; userInfo "statusCode" (below) and "talk", the serial
// number of the talk client that posted it.
constexpr const char* kSIPStatusUpdateNotification = "SIPStatusUpdateNotification";
constexpr const char* kSIPStatusCodeKey = "statusCode";
constexpr const char* kSIPStatusTalkKey = "talk";

enum SIPStatusCode {
    SIPStatusCallUp = 0,
    SIPStatusCallEnded = 1,
    SIPStatusSendFail = 2,
    SIPStatusAuthFail = 3,
    SIPStatusCallFail = 4,  // also a hang-up that no end event confirmed
    SIPStatusSDPFail = 6,
};

class SIPAgent {
public:
    static constexpr int kHeaderRoom = RTPRTCP_HEADER_SIZE;
    static constexpr int kAudioCapacity = 640;  // 80 ms of PCMU
    static constexpr int kCloseSteps = 64;
    static constexpr int kCloseStepMs = 16;
    static constexpr int kDrainSteps = 8;
    // Steps one sendAudio runs at most while the client has work at hand (three step cycles).
    static constexpr int kMaxStepsPerBuffer = 12;
    // Longest texts accepted by open: nothing is ever cut.
    static constexpr std::size_t kMaxAddress = 63;
    static constexpr std::size_t kMaxMAC = 63;
    static constexpr std::size_t kMaxCredential = 64;

    SIPAgent();
    ~SIPAgent();
    SIPAgent(const SIPAgent&) = delete;
    SIPAgent& operator=(const SIPAgent&) = delete;

    // 0, or -1 (an empty address or MAC, port 0, a text too long, or an address, MAC or user
    // name holding CR, LF or a double quote: a password may hold anything, it is only hashed),
    // or the call client's code.
    int open(const std::string& ip, const std::string& mac, std::uint16_t port, const std::string& user,
             const std::string& password, int channel);
    // Appends the bytes when they fit (else drops them) and runs one step, then more while the
    // client has work at hand (SIPUAClient_HasWork); nothing once ended.
    int sendAudio(const std::uint8_t* bytes, std::size_t count);
    // Hangs up and steps until the end is confirmed, at most 64 steps 16 ms apart (the sleep goes
    // through SIPUAClient_Sleep), polling the socket without waiting; then statusCode 4 if
    // nothing confirmed the end. After an end, only runs a few steps, so that what the end left
    // queued (the answer to the camera's BYE) goes out. Never opened: statusCode 4 at once.
    void close();

    // The serial number posted with every status of this agent.
    std::int64_t serial() const { return serial_; }
    bool isTalking() const { return talking_.load(); }
    bool isEnded() const { return ended_.load(); }
    // Captured audio appended and not yet sent (on the stepping thread only).
    bool hasAudioWaiting() const { return audio_.length != 0; }
    std::uint16_t localSipPort() const { return SIPUAClient_GetLocalSipPort(client_); }

    static int eventCallback(void* user, int event, void* out, void* reserved, SIPUAClient_Handle handle);

private:
    int onEvent(int event, void* out);
    void dial();
    void postStatus(int code) const;
    SIPUAClientURI requestURI() const;

    const std::int64_t serial_;
    std::atomic<bool> talking_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> closing_{false};
    bool dialled_ = false;
    bool sdpFailed_ = false;
    SIPUAClient_Handle client_ = nullptr;
    unsigned char buffer_[kHeaderRoom + kAudioCapacity] = {};
    SIPUAClientAudioData audio_{};
    std::string mac_;
    std::string ip_;
    std::uint16_t port_ = 0;
    std::string user_;
    std::string password_;
    int channel_ = 0;
};
