// Tells a request that failed because the device's certificate was refused as changed (another
// certificate than the one pinned for its address) from one that failed for any other reason,
// so that the adding and configuration screens say which.
#pragma once

#include "DeviceTLSPolicy.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace adding {

class CertificateWatch {
public:
    // Before the request to host and port (the port as typed: a port that does not read as a
    // number watches nothing).
    void start(const std::string& host, const std::string& port) {
        int number = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        start(host, error == std::errc() && end == port.data() + port.size() ? number : 0);
    }
    void start(const std::string& host, std::int64_t port) {
        host_ = host;
        port_ = port > 0 && port <= 65535 ? static_cast<int>(port) : 0;
        before_ = port_ != 0 ? devices::certificateRefusals(host_, port_) : 0;
    }
    // Whether a certificate of host and port was refused since the start.
    bool refused() const { return port_ != 0 && devices::certificateRefusals(host_, port_) > before_; }

private:
    std::string host_;
    int port_ = 0;
    std::uint64_t before_ = 0;
};

}  // namespace adding
