// The cloud portal fixture for tests: testpeers/portal_server.py on 127.0.0.1 over HTTPS under
// the test CA, with a script of answers, and the requests it saw as it printed them.
#pragma once

#include "testpeers/PeerProcess.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace portaltest {

// One folder per test process for the test CA and the fixture's certificates.
inline const std::string& caDirectory() {
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "portal-ca-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        return pattern;
    }();
    return dir;
}

// One request as the portal fixture saw it.
struct SeenRequest {
    std::string service;
    std::string body;
    std::string cookie;  // "-" for none
    std::string contentType;
};

// testpeers/portal_server.py with a script of answers.
class PortalFixture {
public:
    explicit PortalFixture(const std::string& script, bool untrusted = false) : peer_(argv(script, untrusted)) {
        ca_ = testpeers::outputLineValue(peer_.stdoutText(), "CA");
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(peer_.port()); }
    const std::string& caFile() const { return ca_; }

    // The ServiceID of each request, in order.
    std::vector<std::string> services() const {
        std::vector<std::string> names;
        for (const auto& r : requests())
            names.push_back(r.service);
        return names;
    }

    std::vector<SeenRequest> requests() const {
        std::vector<SeenRequest> seen;
        std::istringstream lines(peer_.stdoutText());
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("REQUEST ", 0) != 0)
                continue;
            SeenRequest r;
            const auto body = line.find(" body=");
            const auto cookie = line.rfind(" cookie=");
            const auto ctype = line.rfind(" ctype=");
            r.service = line.substr(8, body - 8);
            r.body = line.substr(body + 6, cookie - body - 6);
            r.cookie = line.substr(cookie + 8, ctype - cookie - 8);
            r.contentType = line.substr(ctype + 7);
            seen.push_back(r);
        }
        return seen;
    }

private:
    static std::vector<std::string> argv(const std::string& script, bool untrusted) {
        std::vector<std::string> args = {testpeers::python(), testpeers::peerScript("portal_server.py"),
                                         "--ca-dir",          caDirectory(),
                                         "--script",          script};
        if (untrusted)
            args.push_back("--untrusted");
        return args;
    }
    testpeers::PeerProcess peer_;
    std::string ca_;
};

}  // namespace portaltest
