// The P2P server fixture (testpeers/p2p_server.py) and the camera fixture registered with it,
// shared by the client and facade tests.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <string>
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
    P2PServerPeer(const std::string& host, const ServerMode& mode) : host_(host) {
        p2ptest::writeFile(dir_.file("key"), testKey());
        std::vector<std::string> argv = {testpeers::python(), testpeers::peerScript("p2p_server.py"),
                                         "--key-file", dir_.file("key"), "--host", host,
                                         "--port-offset", std::to_string(mode.portOffset), "--predict", mode.predict,
                                         "--predict-reply", mode.predictReply, "--invite", mode.invite,
                                         "--accept-ip", "127.0.0.5", "--accept-port", std::to_string(mode.acceptPort),
                                         "--accept-step", std::to_string(mode.acceptStep),
                                         "--request-log", dir_.file("requests.log"), "--lifetime", "60"};
        testpeers::PeerOptions options;
        options.name = "p2p_server " + host;
        options.stopGrace = 2s;
        process_ = std::make_unique<testpeers::PeerProcess>(argv, options);
    }
    const std::string& host() const { return host_; }
    t_P2PServerEntry entry() const { return {inet_addr(host_.c_str()), process_->port()}; }
    // The lines of the requests it received, as it logged them.
    std::string requestLog() const { return p2ptest::readFile(dir_.file("requests.log")); }
    // How many datagrams of the named request it received.
    int count(const std::string& request) const {
        const std::string text = p2ptest::readFile(dir_.file("requests.log"));
        // Each line starts with the name; the opened body repeats it further on.
        const std::string needle = "{\"request\": \"" + request + "\"";
        int n = 0;
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            n += at == 0 || text[at - 1] == '\n';
        }
        return n;
    }

private:
    std::string host_;
    p2ptest::TempDir dir_;
    std::unique_ptr<testpeers::PeerProcess> process_;
};

// p2p_test_camera in camera mode, registered with the server, relaying to services on 127.0.0.1.
inline testpeers::PeerProcess startCamera(const P2PServerPeer& server) {
    return testpeers::PeerProcess({P2P_TEST_CAMERA, "camera", server.host(), std::to_string(server.entry().port)},
                                  {.name = "p2p_test_camera camera"});
}

}  // namespace p2ptest
