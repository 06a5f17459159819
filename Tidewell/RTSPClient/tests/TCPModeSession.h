// One TCP-mode client session for the tests against a peer on 127.0.0.1: the client handle on a
// Worker of its own, and a recorder of the events and RTP packets the Worker delivers.
#pragma once

#include "RTSPClient.h"
#include "TCPMode.h"
#include "Worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tcpmode {

using namespace QNTR::Network::RTSP;

struct Event {
    std::uint64_t code;
    std::uint64_t value;
    std::uint64_t extra;
};

// Records events and RTP packets (by payload type) as the Worker delivers them.
class Recorder {
public:
    void event(std::uint64_t code, std::uint64_t value, std::uint64_t extra) {
        std::lock_guard lock(mutex_);
        events_.push_back({code, value, extra});
        changed_.notify_all();
    }
    static void media(void* owner, void* reserved, t_RTSPPacket* packet, std::int32_t length, std::int32_t size) {
        auto* self = static_cast<Recorder*>(owner);
        std::function<void()> hook;
        {
            std::lock_guard lock(self->mutex_);
            EXPECT_EQ(reserved, nullptr);
            EXPECT_EQ(length, size);
            EXPECT_EQ(packet->length, length);
            if (length >= 12 && packet->data != nullptr) {
                EXPECT_EQ(packet->data[0] >> 6, 2) << "an RTP version 2 header starts the packet";
                ++self->packetsByType_[packet->data[1] & 0x7F];
            }
            self->changed_.notify_all();
            hook = self->packetHook_;
        }
        if (hook) {
            hook();  // on the Worker, inside the mode's receive pass
        }
    }
    // Runs after each packet is counted, on the Worker thread.
    void setPacketHook(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        packetHook_ = std::move(hook);
    }

    bool waitFor(std::uint64_t code, std::chrono::milliseconds timeout, int count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return countLocked(code) >= count; });
    }
    // Waits until `count` more packets of that payload type than `from` have arrived.
    bool waitForPackets(int payloadType, int from, int count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return packetsByType_[payloadType] >= from + count; });
    }
    int count(std::uint64_t code) {
        std::lock_guard lock(mutex_);
        return countLocked(code);
    }
    // Events that end a session: stopped, unavailable, auth failed, connect failed, step failed.
    std::vector<Event> stops() {
        std::lock_guard lock(mutex_);
        std::vector<Event> out;
        for (const Event& e : events_) {
            if (e.code >= eRTSPEventStopped && e.code <= eRTSPEventSetupFailed) {
                out.push_back(e);
            }
        }
        return out;
    }
    int packets(int payloadType) {
        std::lock_guard lock(mutex_);
        return packetsByType_[payloadType];
    }

private:
    int countLocked(std::uint64_t code) const {
        int n = 0;
        for (const Event& e : events_) {
            n += e.code == code ? 1 : 0;
        }
        return n;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::map<int, int> packetsByType_;
    std::function<void()> packetHook_;
};

// One client session on its own Worker, in the TCP mode.
struct Session {
    QNTR::Worker worker{true};
    t_RTSPClientOption option;
    Recorder recorder;
    RTSPClient* client = nullptr;

    Session(std::uint16_t port, const std::string& path, std::int32_t mask, const std::string& user = {},
            const std::string& password = {}, std::int32_t httpPort = 0) {
        option.transport = eRTSPModeTCP;
        option.mediaMask = mask;
        option.host = "127.0.0.1";
        option.rtspPort = port;
        option.httpPort = httpPort;
        option.requestPath = path;
        option.userName = user;
        option.password = password;
        option.worker = &worker;
        EXPECT_EQ(RTSPClient::create(&client), 0);
        EXPECT_EQ(client->setOptions(&option), 0);
    }
    ~Session() { destroy(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int connect() {
        return client->connect(option.requestPath.c_str(), &recorder, &Recorder::media,
                               [this](std::uint64_t c, std::uint64_t v, std::uint64_t e) { recorder.event(c, v, e); });
    }
    // Destroys the client (and its mode) now, on the calling thread, as the owner does.
    void destroy() {
        if (client != nullptr) {
            RTSPClient::destroy(client);
            client = nullptr;
        }
    }
    TCPMode* mode() const {
        return client != nullptr ? dynamic_cast<TCPMode*>(client->imp()->mode()) : nullptr;
    }
};

// Polls a condition (on something outside the Worker, a peer's record say) until it holds.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace tcpmode
