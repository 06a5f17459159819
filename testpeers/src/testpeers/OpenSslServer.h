// openssl s_server as a test peer: a TLS server on 127.0.0.1 presenting a certificate the test
// made, in its line-reversing mode (-rev): every line a client sends comes back reversed, and a
// line "CLOSE" ends the session with a TLS close notification. The mode also keeps a connection
// open with no input of its own. In its web mode (-www) it answers every HTTP request with a
// status page and closes.
#pragma once

#include "testpeers/PeerProcess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testpeers {

enum class OpenSslServerMode { reverseLines, web };

class OpenSslServer {
public:
    // Port 0 lets the server choose a free port. A given port may still be held by a server the
    // test just stopped: the start is tried again for about two seconds. extra is appended to
    // the s_server arguments. launcher goes in front of the command (nsenter into a namespace).
    OpenSslServer(const std::string& certFile, const std::string& keyFile, std::uint16_t port,
                  const std::vector<std::string>& extra = {}, OpenSslServerMode mode = OpenSslServerMode::reverseLines,
                  const std::vector<std::string>& launcher = {});

    std::uint16_t port() const { return process_->port(); }
    void stop() { process_->stop(); }
    // What s_server wrote (its standard output and error).
    std::string output() const { return process_->stdoutText(); }

private:
    std::unique_ptr<PeerProcess> process_;
};

}  // namespace testpeers
