// The usage log as its server sees it: a UDP socket on 127.0.0.1 that takes the datagrams, and an
// independent decryption of each with `openssl enc -d`, whose plain text Python's json reads.
#pragma once

#include "testpeers/PeerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace usagelog {

// A test key (never a real one): 64 hex digits.
inline constexpr const char* kTestKey = "8F3A9C1E5B7D2046A1C3E5F7092B4D6E8F0A1C3E5B7D9F1A2C4E6081A3C5E7F9";

class UsageLogServer {
public:
    UsageLogServer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw std::runtime_error("cannot open the UDP socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot bind the UDP socket");
        port_ = ntohs(address.sin_port);
    }
    ~UsageLogServer() { ::close(fd_); }
    UsageLogServer(const UsageLogServer&) = delete;
    UsageLogServer& operator=(const UsageLogServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

    // The next datagram, or nothing when none comes within the wait.
    std::optional<std::string> receive(std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0)
            return std::nullopt;
        std::vector<char> buffer(65536);
        const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (got < 0)
            return std::nullopt;
        return std::string(buffer.data(), static_cast<std::size_t>(got));
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

inline std::string runCapture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    std::array<char, 4096> chunk{};
    while (std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe))
        out.append(chunk.data(), got);
    const int status = ::pclose(pipe);
    if (status != 0)
        return "<command failed: " + command + ">";
    return out;
}

// The plain text of a datagram (upper-case hex of AES-256-CBC under key, the IV being the first
// 16 key bytes), decrypted by openssl.
inline std::string decryptWithOpenSSL(const std::string& hex, const std::string& key = kTestKey) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    const auto file = std::filesystem::temp_directory_path() / ("usagelog-" + std::to_string(::getpid()) + "-" +
                                                                std::to_string(reinterpret_cast<std::uintptr_t>(&hex)));
    {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }
    const std::string plain =
        runCapture("openssl enc -d -aes-256-cbc -K " + key + " -iv " + key.substr(0, 32) + " -in " + file.string());
    std::filesystem::remove(file);
    return plain;
}

// Python's reading of a record: the value of field as json.dumps writes it, or a text starting
// "<" when the record is not JSON.
inline std::string jsonField(const std::string& record, const std::string& field) {
    const auto file =
        std::filesystem::temp_directory_path() / ("usagelog-json-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(reinterpret_cast<std::uintptr_t>(&record)));
    {
        std::ofstream out(file, std::ios::binary);
        out << record;
    }
    std::string value = runCapture(
        testpeers::python() + " -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))[sys.argv[2]]))' " +
        file.string() + " '" + field + "' 2>/dev/null");
    std::filesystem::remove(file);
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

}  // namespace usagelog
