// One client session of any transport mode for the tests against a peer: the client handle on a
// Worker of its own, and a recorder of the events, RTP packets and datagrams the Worker delivers.
// Every mode's tests drive their sessions through this one helper.
#pragma once

#include "HTTPMode.h"
#include "MulticastMode.h"
#include "RTSPClient.h"
#include "TCPMode.h"
#include "Worker.h"

#include "EventLog.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace modetest {

using namespace QNTR::Network::RTSP;

struct Event {
    std::uint64_t code;
    std::uint64_t value;
    std::uint64_t extra;
};

// Events that end a session: stopped, unavailable, auth failed, connect failed, step failed.
inline bool endsSession(std::uint64_t code) { return code >= eRTSPEventStopped && code <= eRTSPEventSetupFailed; }

// Records events and media packets (their bytes, lengths and RTP payload types) as the Worker
// delivers them.
class Recorder {
public:
    void event(std::uint64_t code, std::uint64_t value, std::uint64_t extra) { events_.add({code, value, extra}); }
    static void media(void* owner, void* reserved, t_RTSPPacket* packet, std::int32_t length, std::int32_t size) {
        auto* self = static_cast<Recorder*>(owner);
        std::function<void()> hook;
        {
            std::lock_guard lock(self->mutex_);
            EXPECT_EQ(reserved, nullptr);
            EXPECT_EQ(length, size);
            EXPECT_EQ(packet->length, length);
            self->lengths_.push_back(length);
            if (self->recordDatagrams_) {
                self->datagrams_.emplace_back(packet->data, packet->data + (length > 0 ? length : 0));
            }
            if (length >= 12 && packet->data != nullptr && self->expectRTP_) {
                EXPECT_EQ(packet->data[0] >> 6, 2) << "an RTP version 2 header starts the packet";
            }
            if (length >= 12 && packet->data != nullptr) {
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
    // From now on every packet's bytes are kept (datagrams()).
    void recordDatagrams() {
        std::lock_guard lock(mutex_);
        recordDatagrams_ = true;
    }
    // From now on every packet of 12 bytes or more must start with an RTP version 2 header.
    void expectRTPHeaders() {
        std::lock_guard lock(mutex_);
        expectRTP_ = true;
    }

    bool waitFor(std::uint64_t code, std::chrono::milliseconds timeout, int count = 1) {
        return events_.waitFor(code, timeout, static_cast<std::size_t>(count));
    }
    bool waitForStop(std::chrono::milliseconds timeout) {
        return events_.waitUntil(
            [](const std::vector<Event>& all) {
                return std::any_of(all.begin(), all.end(), [](const Event& e) { return endsSession(e.code); });
            },
            timeout);
    }
    // Waits until `count` more packets of that payload type than `from` have arrived.
    bool waitForPackets(int payloadType, int from, int count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return packetsByType_[payloadType] >= from + count; });
    }
    // Waits until `count` packets of any kind have arrived.
    bool waitForPackets(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return lengths_.size() >= count; });
    }
    bool waitForType(int type, int count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return packetsByType_[type] >= count; });
    }
    bool waitForDatagrams(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return datagrams_.size() >= count; });
    }
    std::size_t count(std::uint64_t code) { return events_.count(code); }
    std::vector<Event> stops() {
        std::vector<Event> out;
        for (const Event& e : events_.events()) {
            if (endsSession(e.code)) {
                out.push_back(e);
            }
        }
        return out;
    }
    int packets(int payloadType) {
        std::lock_guard lock(mutex_);
        return packetsByType_[payloadType];
    }
    std::size_t packetCount() {
        std::lock_guard lock(mutex_);
        return lengths_.size();
    }
    std::vector<std::int32_t> lengths() {
        std::lock_guard lock(mutex_);
        return lengths_;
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
        std::string text = "events:";
        for (const Event& e : events_.events()) {
            text += " " + std::to_string(e.code) + "(" + std::to_string(e.value) + "," + std::to_string(e.extra) + ")";
        }
        return text + ", datagrams: " + std::to_string(datagramCount());
    }

private:
    testsupport::EventLog<Event> events_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::int32_t> lengths_;
    std::vector<std::vector<std::uint8_t>> datagrams_;
    std::map<int, int> packetsByType_;
    std::function<void()> packetHook_;
    bool expectRTP_ = false;
    bool recordDatagrams_ = false;
};

// One client session on its own Worker. The option record is read when the session connects,
// so a test may change it until then.
template <class Mode>
struct Session {
    QNTR::Worker worker{true};
    t_RTSPClientOption option;
    Recorder recorder;
    RTSPClient* client = nullptr;

    Session(std::int32_t transport, const std::string& host, std::uint16_t port, const std::string& path,
            std::int32_t mask) {
        option.transport = transport;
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
    Mode* mode() const { return client != nullptr ? dynamic_cast<Mode*>(client->imp()->mode()) : nullptr; }
};

// Three seconds of a streaming session whose peer floods sender reports and reads none of our
// bytes: the bytes waiting to be written (the write queue, or the tunnel's POST half) stay under
// the bound, receiver reports go at the RTCP interval rather than once per sender report, and
// the stream goes on.
template <class Mode>
void expectSenderReportFloodAbsorbed(Session<Mode>& s) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t most = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
        most = std::max(most, s.mode()->queuedBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(s.recorder.count(eRTSPEventSenderReport), 1000) << "the peer flooded";
    EXPECT_LE(most, kRTSPWriteQueueLimit);
    EXPECT_LE(s.mode()->reportsSent(), 2u) << "one report per interval, not one per sender report";
    EXPECT_TRUE(s.recorder.stops().empty()) << s.recorder.describe().substr(0, 200);
}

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

// Whether this machine has the IPv6 loopback address (a TCP socket binds to ::1).
inline bool hasIPv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    ::close(fd);
    return bound;
}

// How often a line occurs in a peer's output.
inline std::size_t occurrences(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(line, at)) != std::string::npos; ++at) {
        ++count;
    }
    return count;
}

}  // namespace modetest

// The sessions of each mode's tests, on the shared helper.
namespace tcpmode {

using namespace QNTR::Network::RTSP;
using modetest::Event;
using modetest::eventually;
using modetest::Recorder;

// A TCP-mode session against a peer on 127.0.0.1; every packet must carry an RTP header.
struct Session : modetest::Session<TCPMode> {
    Session(std::uint16_t port, const std::string& path, std::int32_t mask, const std::string& user = {},
            const std::string& password = {}, std::int32_t httpPort = 0)
        : modetest::Session<TCPMode>(eRTSPModeTCP, "127.0.0.1", port, path, mask) {
        option.userName = user;
        option.password = password;
        option.httpPort = httpPort;
        recorder.expectRTPHeaders();
    }
};

}  // namespace tcpmode

namespace mcastmode {

using namespace QNTR::Network::RTSP;
using namespace std::chrono_literals;
using modetest::Event;
using modetest::Recorder;

// A multicast-mode session; every datagram's bytes are kept.
struct Session : modetest::Session<MulticastMode> {
    Session(const std::string& host, std::uint16_t port, const std::string& path, std::int32_t mask = kRTSPMediaVideo)
        : modetest::Session<MulticastMode>(eRTSPModeMulticast, host, port, path, mask) {
        recorder.recordDatagrams();
    }
};

}  // namespace mcastmode

namespace tunnelmode {

using namespace QNTR::Network::RTSP;
using modetest::Event;
using modetest::Recorder;

// An HTTP-tunnel session on 127.0.0.1; the tunnel goes to the port (the device's HTTP port,
// which is also its RTSP port here).
struct Session : modetest::Session<HTTPMode> {
    Session(std::uint16_t port, const std::string& path, std::int32_t mask, const std::string& password = {})
        : modetest::Session<HTTPMode>(eRTSPModeHTTP, "127.0.0.1", port, path, mask) {
        option.httpPort = port;
        option.userName = "admin";
        option.password = password;
    }
};

}  // namespace tunnelmode
