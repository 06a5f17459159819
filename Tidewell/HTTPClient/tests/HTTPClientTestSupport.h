// Helpers of the HTTP client's tests: a recorder of the client's reports and of the tunnel's
// events, the request options record, and the fixture peers started on 127.0.0.1.
#pragma once

#include "HTTPClientObj.h"
#include "ITunnelInfo.h"
#include "Worker.h"
#include "testpeers/PeerProcess.h"

#include "EventLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace httptest {

using namespace std::chrono_literals;
using QNTR::Network::HTTP::t_httprequest_option;

inline t_httprequest_option options(std::uint32_t timeoutSeconds = 0, bool stream = false, bool http10 = false) {
    t_httprequest_option o{};
    o.size = QNTR::Network::HTTP::kHTTPRequestOptionSize;
    o.flags[0] = 1;
    o.flags[2] = 1;
    o.streamMode = stream ? 1 : 0;
    o.useHTTP10 = http10 ? 1 : 0;
    o.timeoutSeconds = timeoutSeconds;
    return o;
}

// One report of the client, with a copy of its bytes.
struct Report {
    std::uint32_t status = 0;
    std::string data;
    std::uint32_t length = 0;
    std::intptr_t code = 0;
    bool nullData = true;
    std::thread::id thread;
};

// Collects the reports of one request (or of a stream), from the Worker thread.
class Reports {
public:
    QNTR::HTTPResponseCallback callback() {
        return [this](std::uint32_t status, const std::uint8_t* data, std::uint32_t length, std::intptr_t code) {
            add(status, data, length, code);
        };
    }
    static void stream(void* user, std::uint32_t status, const std::uint8_t* data, std::uint32_t length,
                       std::intptr_t code) {
        static_cast<Reports*>(user)->add(status, data, length, code);
    }

    void add(std::uint32_t status, const std::uint8_t* data, std::uint32_t length, std::intptr_t code) {
        Report r;
        r.status = status;
        r.length = length;
        r.code = code;
        r.nullData = data == nullptr;
        if (data != nullptr) {
            r.data.assign(reinterpret_cast<const char*>(data), length);
        }
        r.thread = std::this_thread::get_id();
        // Notified under the lock: a waiter that wakes may destroy the recorder at once.
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(std::move(r));
        changed_.notify_all();
    }

    // Waits (generously) for at least n reports.
    bool wait(std::size_t n, std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return reports_.size() >= n; });
    }
    // Waits for a report with this status.
    bool waitStatus(std::uint32_t status, std::chrono::milliseconds limit = 30s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return std::any_of(reports_.begin(), reports_.end(), [&](const Report& r) { return r.status == status; });
        });
    }
    std::vector<Report> all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_.size();
    }
    Report at(std::size_t i) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_.at(i);
    }
    // The one report of a request: waits for it, then a little longer to see that no second comes.
    Report only() {
        EXPECT_TRUE(wait(1)) << "no report";
        std::this_thread::sleep_for(150ms);
        const std::vector<Report> got = all();
        EXPECT_EQ(got.size(), 1u) << "a request gets exactly one report";
        return got.empty() ? Report{} : got.front();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

// The events of one tunnel, with a copy of the tunnel object's bytes at each.
struct TunnelEvent {
    QNTR::Network::HTTP::t_tunnelinfo_status_code code;
    std::string data;
};

class TunnelEvents : public testsupport::EventLog<TunnelEvent> {
public:
    using Event = TunnelEvent;

    QNTR::Network::HTTP::TunnelStatusCallback callback(QNTR::Network::HTTP::ITunnelObject** object) {
        return [this, object](QNTR::Network::HTTP::t_tunnelinfo_status_code code) {
            Event e{code, {}};
            QNTR::Network::HTTP::ITunnelObject* const tunnel = *object;
            if (tunnel != nullptr && tunnel->data() != nullptr) {
                e.data.assign(reinterpret_cast<const char*>(tunnel->data()), tunnel->length());
                tunnel->data()[tunnel->length()] = 0;  // receivers may terminate the text
            }
            if (onEvent) {
                onEvent(code);
            }
            add(std::move(e));
        };
    }

    // Set before the tunnel is made; runs on the Worker inside the callback.
    std::function<void(QNTR::Network::HTTP::t_tunnelinfo_status_code)> onEvent;

    bool waitFor(QNTR::Network::HTTP::t_tunnelinfo_status_code code, std::chrono::milliseconds limit = 20s) const {
        return EventLog::waitFor(code, limit);
    }
    bool waitUntil(const std::function<bool(const std::vector<Event>&)>& done,
                   std::chrono::milliseconds limit = 20s) const {
        return EventLog::waitUntil(done, limit);
    }
    std::vector<Event> all() const { return events(); }
    // Everything the GET half delivered after its reply head, in order.
    std::string stream() const {
        std::string out;
        bool first = true;
        for (const Event& e : events()) {
            if (e.code != QNTR::Network::HTTP::eGetData) {
                continue;
            }
            if (first) {
                first = false;
                continue;
            }
            out += e.data;
        }
        return out;
    }
};

// A tunnel info as the protocols build them.
class TestTunnelInfo : public QNTR::Network::HTTP::ITunnelInfo {
public:
    TestTunnelInfo(std::string path, std::string contentType, std::int32_t postType, bool replyCheck)
        : path_(std::move(path)), contentType_(std::move(contentType)), postType_(postType), replyCheck_(replyCheck) {}

    std::int32_t useTunnelHeaders() override { return 1; }
    std::int32_t postType() override { return postType_; }
    const char* path() override { return path_.c_str(); }
    const char* contentType() override { return contentType_.c_str(); }
    std::int32_t needsReplyCheck() override { return replyCheck_ ? 1 : 0; }
    // A 16-bit big-endian length, then a text that must begin "OPEN WXM/1.0".
    std::int32_t checkReply(const std::uint8_t* data, std::uint32_t length) override {
        checked.push_back(std::string(reinterpret_cast<const char*>(data), length));
        if (length < 2 || length != 2u + ((data[0] << 8) | data[1])) {
            return 2;
        }
        const std::string_view text(reinterpret_cast<const char*>(data) + 2, length - 2);
        return text.starts_with("OPEN WXM/1.0") ? 1 : 2;
    }
    std::int32_t replyLength(const std::uint8_t* data, std::uint32_t length) override {
        if (!replyCheck_) {
            return -1;
        }
        return length < 2 ? 0 : 2 + ((data[0] << 8) | data[1]);
    }

    std::int32_t postStallSeconds() override { return stallSeconds; }

    std::vector<std::string> checked;  // the replies given to checkReply (Worker thread)
    std::int32_t stallSeconds = -1;    // set before the tunnel is made

private:
    std::string path_;
    std::string contentType_;
    std::int32_t postType_;
    bool replyCheck_;
};

// A fixture script of testpeers started once per test suite.
class ScriptPeer {
public:
    explicit ScriptPeer(std::vector<std::string> arguments) {
        std::vector<std::string> argv = {testpeers::python(), testpeers::peerScript(arguments.front())};
        argv.insert(argv.end(), arguments.begin() + 1, arguments.end());
        process_ = std::make_unique<testpeers::PeerProcess>(std::move(argv));
    }
    std::uint16_t port() const { return process_->port(); }
    // Lines of the peer's stdout that start with the prefix.
    std::vector<std::string> lines(const std::string& prefix) const {
        std::vector<std::string> out;
        std::istringstream text(process_->stdoutText());
        std::string line;
        while (std::getline(text, line)) {
            if (line.rfind(prefix, 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }
    // Waits until at least n such lines were written.
    std::vector<std::string> waitLines(const std::string& prefix, std::size_t n,
                                       std::chrono::milliseconds limit = 10s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::vector<std::string> out = lines(prefix);
        while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            out = lines(prefix);
        }
        return out;
    }

private:
    std::unique_ptr<testpeers::PeerProcess> process_;
};

// The bytes of a report of a whole body: the body and the NUL the client puts after it.
inline std::string withNul(const std::string& body) { return body + std::string(1, '\0'); }

}  // namespace httptest
