// The register server fixture (testpeers/p2p_register_server.py) started on 127.0.0.1 with
// scripted replies, for the register exchange and the rolling engine's P2P access.
#pragma once

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "P2PProtocolTestSupport.h"
#include "testpeers/PeerProcess.h"

namespace p2ptest {

using namespace std::chrono_literals;

// Both members are file paths, handed to the server on its command line.
struct Certificate {
    std::string cert;
    std::string key;
};

// The tests fill this by position, as in {replies, &certificate, "length", 4092}, so a new field
// belongs at the end; one put in between would shift their values.
struct ServerOptions {
    std::string replies;                       // JSON object: request name to reply text
    const Certificate* certificate = nullptr;  // null: plain TCP
    std::string mode = "normal";
    long long bytes = 0;
    std::uint16_t port = 0;
};

// The register server fixture, started on 127.0.0.1 and stopped with the object.
class RegisterServer {
public:
    // The reply and key files are written before the process starts, since the command line only
    // names them. The options are read during construction and their strings copied into argv, so
    // the Certificate pointed to need not outlive this call.
    explicit RegisterServer(const ServerOptions& options) {
        writeText(dir_.file("replies.json"), options.replies);
        writeText(dir_.file("key"), testKey());
        std::vector<std::string> argv = {testpeers::python(),
                                         testpeers::peerScript("p2p_register_server.py"),
                                         "--replies",
                                         dir_.file("replies.json"),
                                         "--key-file",
                                         dir_.file("key"),
                                         "--mode",
                                         options.mode,
                                         "--bytes",
                                         std::to_string(options.bytes),
                                         "--request-log",
                                         dir_.file("requests.log"),
                                         "--port",
                                         std::to_string(options.port),
                                         "--lifetime",
                                         "60"};
        if (options.certificate != nullptr) {
            argv.insert(argv.end(), {"--cert", options.certificate->cert, "--key", options.certificate->key});
        }
        testpeers::PeerOptions peerOptions;
        peerOptions.name = "p2p_register_server";
        peerOptions.stopGrace = 2s;
        process_ = std::make_unique<testpeers::PeerProcess>(argv, peerOptions);
    }

    std::uint16_t port() const { return process_->port(); }
    void stop() { process_->stop(); }
    // The requests the server opened, one JSON line each.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::istringstream in(readText(dir_.file("requests.log")));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    std::string errors() const { return process_->stderrText(); }

private:
    // Declared before process_, so the process object is destroyed first, while the directory
    // holding its files still exists.
    TempDir dir_;
    std::unique_ptr<testpeers::PeerProcess> process_;
};

// Escapes quotes and backslashes only, so a"b becomes "a\"b". The text must not hold line breaks
// or other control characters, which JSON forbids unescaped in a string.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Returns the text for the file, not a path. The replies are embedded as JSON strings rather than
// objects, so a test can script one that is not JSON at all, such as "camera is fine".
std::string repliesFile(const std::string& cameraInfo, const std::string& serverList) {
    return "{" + jsonString("Get camera info") + ":" + jsonString(cameraInfo) + "," + jsonString("Get p2pserver list") +
           ":" + jsonString(serverList) + "}";
}

}  // namespace p2ptest
