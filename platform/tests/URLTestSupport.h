// What the URL session's tests share: a session on a virtual-clock main queue with a bounded
// real-time wait for completions, self-made certificates, and the url_peer.py test peer.
#pragma once

#include "platform/MainQueue.h"
#include "platform/URLSession.h"
#include "testpeers/PeerProcess.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace urltest {

using namespace std::chrono_literals;

// The session's network thread runs a Qt event loop, which needs the process's
// QCoreApplication to exist (the application has one); tests make one on first use, on their main
// thread, and never run it.
inline void ensureCoreApplication() {
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "url-test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication* app = new QCoreApplication(argc, argv);
        (void)app;
    }
}

// Runs queue's due tasks until done() holds or limit passes (real time); true when it held.
template <typename Done>
bool pumpQueueUntil(platform::MainQueue& queue, Done done, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        queue.runPending();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
}

// The session's completions run on a virtual-clock queue that the test pumps in real time.
class SessionHarness {
public:
    SessionHarness() : queue_((ensureCoreApplication(), platform::MainQueue::Driver::VirtualClock)), session_(queue_) {}

    platform::URLSession& session() { return session_; }
    platform::MainQueue& queue() { return queue_; }

    // Runs the queue until done() holds or limit passes (real time); true when it held.
    template <typename Done>
    bool pumpUntil(Done done, std::chrono::milliseconds limit = 15s) {
        return pumpQueueUntil(queue_, done, limit);
    }
    // Runs the queue for a while whatever happens (to see that nothing comes).
    void pumpFor(std::chrono::milliseconds span) {
        pumpUntil([] { return false; }, span);
    }

    // Sends and waits for the one completion; a missing completion fails the test.
    platform::URLResponse fetch(platform::URLRequest request, std::chrono::milliseconds limit = 15s) {
        std::optional<platform::URLResponse> response;
        session_.send(std::move(request), [&](const platform::URLResponse& r) { response = r; });
        EXPECT_TRUE(pumpUntil([&] { return response.has_value(); }, limit)) << "no completion";
        return response.value_or(platform::URLResponse{});
    }

private:
    platform::MainQueue queue_;
    platform::URLSession session_;
};

inline platform::URLRequest get(std::string url) {
    platform::URLRequest request;
    request.url = std::move(url);
    return request;
}

// A temporary folder for certificates, removed with the object.
using TempDir = testsupport::TempDir;

struct Certificate {
    std::string cert;
    std::string key;
};

// A self-signed certificate for 127.0.0.1 (as its name and its IP address).
inline Certificate makeCertificate(const std::filesystem::path& dir, const std::string& name) {
    Certificate c{(dir / (name + ".crt")).string(), (dir / (name + ".key")).string()};
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 2 -keyout " +
        c.key + " -out " + c.cert + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return c;
}

// url_peer.py over HTTP, or over TLS with a certificate.
class UrlPeer {
public:
    // On `port` when given (a peer restarted where its predecessor listened), else a free one.
    explicit UrlPeer(const std::optional<Certificate>& tls = std::nullopt, std::uint16_t port = 0) {
        std::vector<std::string> argv{testpeers::python(), testpeers::peerScript("url_peer.py")};
        if (tls) {
            argv.insert(argv.end(), {"--cert", tls->cert, "--key", tls->key});
        }
        if (port != 0) {
            argv.insert(argv.end(), {"--port", std::to_string(port)});
        }
        process_ = std::make_unique<testpeers::PeerProcess>(argv);
        scheme_ = tls ? "https" : "http";
    }
    std::uint16_t port() const { return process_->port(); }
    std::string url(const std::string& path) const { return scheme_ + "://127.0.0.1:" + std::to_string(port()) + path; }
    // The REQUEST lines so far.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::istringstream in(process_->stdoutText());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("REQUEST ", 0) == 0)
                lines.push_back(line);
        return lines;
    }

private:
    std::unique_ptr<testpeers::PeerProcess> process_;
    std::string scheme_;
};

}  // namespace urltest
