// What the SIP suites share: the SIP log read back, the recorded messages of tests/data, and a
// message record with its own body pool.
#pragma once

#include "Fixture.h"
#include "LogCapture.h"
#include "SIPLog.h"
#include "SIPMsg.h"
#include "SIPMsgRequests.h"
#include "fuzz/SIPMsgFresh.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace siptest {

// Collects the SIP log lines while it lives.
class LogLines {
public:
    LogLines() = default;
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    std::vector<std::string> lines() const { return capture_.lines("SIP"); }
    bool contains(const std::string& text) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

private:
    testsupport::LogCapture capture_;
};

inline std::filesystem::path dataDir() { return std::filesystem::path(TIDEWELL_SOURCE_DIR) / "sip/tests/data"; }

// A fixture file's bytes; a missing file fails the test that needs it.
inline std::string readData(const std::string& relative) {
    return testsupport::readFixtureText((dataDir() / relative).string());
}

inline std::vector<std::uint8_t> readBytes(const std::string& relative) {
    const std::string text = readData(relative);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline std::vector<std::string> sippMessageNames() {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(dataDir() / "sipp")) {
        if (item.path().extension() == ".txt") {
            names.push_back(item.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One SIPMsg with a body pool of its own.
class Record {
public:
    explicit Record(int bodySlots = 2) : pool_(static_cast<std::size_t>(bodySlots) * SIPMSG_BODY_SLOT_SIZE, 0) {
        EXPECT_EQ(SIPMsg_Create(&msg_, pool_.data(), bodySlots), 0);
        slots_ = bodySlots;
    }
    ~Record() { SIPMsg_Destroy(&msg_); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    SIPMsg* operator->() { return msg_; }
    SIPMsg* get() { return msg_; }
    int usedBodies() const { return SIPMsg_CountUsedBodyBufs(pool_.data(), slots_); }
    unsigned char* pool() { return pool_.data(); }
    int slots() const { return slots_; }

    // Parses a copy of exactly text.size() bytes (no NUL after it), so a read past the length
    // is an AddressSanitizer report.
    int parse(const std::string& text, int* offset = nullptr) {
        std::vector<char> copy(text.begin(), text.end());
        int reached = 0;
        const int result = SIPMsg_Parse(msg_, copy.data(), static_cast<int>(copy.size()), &reached);
        if (offset != nullptr) {
            *offset = reached;
        }
        return result;
    }

    // True when the record holds nothing: as SIPMsg_Create or SIPMsg_Reset leave it.
    bool isEmpty() const { return SIPMsgIsFresh(msg_); }

private:
    std::vector<unsigned char> pool_;
    int slots_ = 0;
    SIPMsg* msg_ = nullptr;
};

inline std::string crlf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// The header text of a composed message; a failed composition fails the test.
inline std::string compose(SIPMsg* msg) {
    char buffer[SIPMSG_COMPOSE_ROOM];
    const int n = SIPMsg_Compose(msg, buffer, sizeof buffer);
    EXPECT_GT(n, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The talk client at 192.168.1.20:5062 over UDP, user "talk" with password "s3cret".
inline SIPUAIdentity identity() {
    SIPUAIdentity id{};
    id.transport = SIP_TRANSPORT_UDP;
    inet_pton(AF_INET, "192.168.1.20", &id.localAddress);
    id.localPort = 5062;
    std::strcpy(id.uriName, "talk");
    std::strcpy(id.uriDomain, "192.168.1.20");
    std::strcpy(id.authUser, "talk");
    std::strcpy(id.authPassword, "s3cret");
    return id;
}

// A UDP socket bound to a free port of 127.0.0.1; the port is written to *port.
inline int loopbackUdp(std::uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

// Both ends of a TCP connection on 127.0.0.1; false when it could not be made.
inline bool loopbackTcpPair(int* client, int* server) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool listening = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::listen(listener, 1) == 0 &&
                           ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    *client = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool connected = listening && ::connect(*client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    *server = connected ? ::accept(listener, nullptr, nullptr) : -1;
    ::close(listener);
    return *server >= 0;
}

}  // namespace siptest
