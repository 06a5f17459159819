// The P2P server fixture (testpeers/p2p_server.py) and the camera fixture registered with it,
// shared by the client and facade tests.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "P2PProtocolTestSupport.h"
#include "P2PRecords.h"
#include "testpeers/PeerProcess.h"

namespace p2ptest {

using namespace std::chrono_literals;

struct ServerMode {
    int portOffset = 0;
    const char* predict = "all";
    const char* predictReply = "good";
    const char* invite = "silent";
    int acceptPort = 0;
    int acceptStep = 0;
};

class P2PServerPeer {
public:
    // launcher goes in front of the command (nsenter into the namespace of the "internet").
    P2PServerPeer(const std::string& host, const ServerMode& mode, const std::vector<std::string>& launcher = {})
        : host_(host) {
        p2ptest::writeText(dir_.file("key"), testKey());
        std::vector<std::string> argv = {testpeers::python(),
                                         testpeers::peerScript("p2p_server.py"),
                                         "--key-file",
                                         dir_.file("key"),
                                         "--host",
                                         host,
                                         "--port-offset",
                                         std::to_string(mode.portOffset),
                                         "--predict",
                                         mode.predict,
                                         "--predict-reply",
                                         mode.predictReply,
                                         "--invite",
                                         mode.invite,
                                         "--accept-ip",
                                         "127.0.0.5",
                                         "--accept-port",
                                         std::to_string(mode.acceptPort),
                                         "--accept-step",
                                         std::to_string(mode.acceptStep),
                                         "--request-log",
                                         dir_.file("requests.log"),
                                         "--lifetime",
                                         "60"};
        argv.insert(argv.begin(), launcher.begin(), launcher.end());
        testpeers::PeerOptions options;
        options.name = "p2p_server " + host;
        options.stopGrace = 2s;
        process_ = std::make_unique<testpeers::PeerProcess>(argv, options);
    }
    const std::string& host() const { return host_; }
    t_P2PServerEntry entry() const { return {inet_addr(host_.c_str()), process_->port()}; }
    // The lines of the requests it received, as it logged them.
    std::string requestLog() const { return p2ptest::readText(dir_.file("requests.log")); }
    // How many datagrams of the named request it received.
    int count(const std::string& request) const {
        const std::string text = p2ptest::readText(dir_.file("requests.log"));
        // Each line starts with the name; the opened body repeats it further on.
        const std::string needle = "{\"request\": \"" + request + "\"";
        int n = 0;
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            n += at == 0 || text[at - 1] == '\n';
        }
        return n;
    }
    // The count once it reached atLeast, or the last one seen when the wait ran out: the server
    // logs each datagram after answering it, so the client can hear the answer to the first of
    // its copies before the server has logged the others.
    int awaitCount(const std::string& request, int atLeast, std::chrono::milliseconds timeout = 20s) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        int n = count(request);
        while (n < atLeast && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(10ms);
            n = count(request);
        }
        return n;
    }

private:
    std::string host_;
    p2ptest::TempDir dir_;
    std::unique_ptr<testpeers::PeerProcess> process_;
};

// p2p_test_camera in camera mode on bindIP, registered with the server, relaying to services on
// 127.0.0.1; launcher goes in front of the command (nsenter into the camera's namespace).
inline testpeers::PeerProcess startCamera(const P2PServerPeer& server, const std::string& bindIP = "127.0.0.5",
                                          const std::vector<std::string>& launcher = {}) {
    std::vector<std::string> argv = launcher;
    argv.insert(argv.end(),
                {P2P_TEST_CAMERA, "camera", server.host(), std::to_string(server.entry().port), bindIP, "127.0.0.1"});
    return testpeers::PeerProcess(argv, {.name = "p2p_test_camera camera"});
}

// A player that asks again when its first connection came before the hole was open (the relay
// closes such a connection after 3 s, as the library and the rolling engine expect).
inline std::string withRetries(const std::function<std::string()>& attempt) {
    for (int i = 0; i < 3; ++i) {
        std::string reply = attempt();
        if (!reply.empty()) {
            return reply;
        }
    }
    return {};
}

// What curl -k gets from https://127.0.0.1:<port>/, asking again as withRetries does.
inline std::string httpsPage(std::uint16_t port) {
    return withRetries(
        [&] { return run("curl -sk --max-time 20 https://127.0.0.1:" + std::to_string(port) + "/ || true"); });
}

}  // namespace p2ptest
