// One multicast-mode client session for the tests: the client handle on a Worker of its own, and a
// recorder of the events and datagrams the Worker delivers.
#pragma once

#include "MulticastMode.h"
#include "RTSPClient.h"
#include "Worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mcastmode {

using namespace QNTR::Network::RTSP;
using namespace std::chrono_literals;

struct Event {
    std::uint64_t code;
    std::uint64_t value;
    std::uint64_t extra;
};

class Recorder {
public:
    void event(std::uint64_t code, std::uint64_t value, std::uint64_t extra) {
        std::lock_guard lock(mutex_);
        events_.push_back({code, value, extra});
        changed_.notify_all();
    }
    static void media(void* owner, void* reserved, t_RTSPPacket* packet, std::int32_t length, std::int32_t size) {
        auto* self = static_cast<Recorder*>(owner);
        std::lock_guard lock(self->mutex_);
        EXPECT_EQ(reserved, nullptr);
        EXPECT_EQ(length, size);
        EXPECT_EQ(packet->length, length);
        self->datagrams_.emplace_back(packet->data, packet->data + length);
        self->changed_.notify_all();
    }

    bool waitFor(std::uint64_t code, std::chrono::milliseconds timeout, int count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return countLocked(code) >= count; });
    }
    bool waitForDatagrams(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return datagrams_.size() >= count; });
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
    std::vector<std::vector<std::uint8_t>> datagrams() {
        std::lock_guard lock(mutex_);
        return datagrams_;
    }
    std::size_t datagramCount() {
        std::lock_guard lock(mutex_);
        return datagrams_.size();
    }
    std::string describe() {
        std::lock_guard lock(mutex_);
        std::string text = "events:";
        for (const Event& e : events_) {
            text += " " + std::to_string(e.code) + "(" + std::to_string(e.value) + "," + std::to_string(e.extra) + ")";
        }
        return text + ", datagrams: " + std::to_string(datagrams_.size());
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
    std::vector<std::vector<std::uint8_t>> datagrams_;
};

// One client session on its own Worker, in the multicast mode.
struct Session {
    QNTR::Worker worker{true};
    t_RTSPClientOption option;
    Recorder recorder;
    RTSPClient* client = nullptr;

    Session(const std::string& host, std::uint16_t port, const std::string& path,
            std::int32_t mask = kRTSPMediaVideo) {
        option.transport = eRTSPModeMulticast;
        option.mediaMask = mask;
        option.host = host;
        option.rtspPort = port;
        option.requestPath = path;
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
    MulticastMode* mode() const {
        return client != nullptr ? dynamic_cast<MulticastMode*>(client->imp()->mode()) : nullptr;
    }
};

}  // namespace mcastmode
