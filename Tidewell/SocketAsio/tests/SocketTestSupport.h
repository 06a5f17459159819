// Helpers shared by the socket tests: waiting with a generous bound, recording completions, and
// plain POSIX peers on 127.0.0.1 (a TCP listener and a UDP socket) that the tests drive directly.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ISocket.h"
#include "TidewellLog.h"

namespace sockettest {

using namespace std::chrono_literals;

// Waits for a condition with a generous upper bound; never a statement about speed.
template <class Predicate>
bool waitFor(Predicate predicate, std::chrono::milliseconds limit = 10000ms) {
    // The deadline is fixed once, on the steady clock, so a change of the wall clock during a test
    // neither shortens nor lengthens the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The predicate is tried before the deadline is looked at, so a condition that already holds
    // gives true even with a limit of zero. It runs on the caller's thread while other threads
    // work, so it should read shared state through atomics or a lock.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Every completion a test receives: (code, bytes), in order, with the thread it ran on.
class Recorder {
public:
    // bytes is 0 for completions that came through resultHandler(), which have no count to give.
    struct Entry {
        std::intptr_t code;
        std::size_t bytes;
        std::thread::id thread;
    };

    // The handler keeps a bare pointer to this Recorder, so the Recorder must outlive the
    // operations it was handed to.
    QNTR::SocketIoHandler handler() {
        return [this](std::intptr_t code, std::size_t bytes) { add(code, bytes); };
    }
    QNTR::SocketResultHandler resultHandler() {
        return [this](std::intptr_t code) { add(code, 0); };
    }
    // For interfaces that take a function pointer and a context. The context must be the address
    // of a Recorder, as the cast checks nothing.
    static void direct(void* context, std::intptr_t code, std::size_t bytes) {
        static_cast<Recorder*>(context)->add(code, bytes);
    }

    void add(std::intptr_t code, std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The thread id is taken inside the completion, so it names the thread that ran it and not
        // the one that reads the entry later.
        entries_.push_back({code, bytes, std::this_thread::get_id()});
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.size();
    }
    // True for n or more entries, so a test that expects exactly n has to check count() as well.
    // The lock is taken anew for each look, which lets completions get in between.
    bool waitCount(std::size_t n, std::chrono::milliseconds limit = 10000ms) const {
        return waitFor([&] { return count() >= n; }, limit);
    }
    // Returns a copy made under the lock, since a push_back on another thread may move the
    // vector's storage. An index that has not arrived throws std::out_of_range, so wait for i + 1
    // entries first.
    Entry at(std::size_t i) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.at(i);
    }
    std::vector<Entry> all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Collects library log lines for the duration of a test.
class LogCapture {
public:
    // The hook is a plain function with no object behind it, so the lines live in statics that all
    // instances share. Use one capture at a time: the first one destroyed removes the hook and
    // empties the list for the others too.
    LogCapture() { TidewellLog_SetHook(&LogCapture::hook); }
    ~LogCapture() {
        // Unhooking comes before clearing. In the other order, a line logged between the two steps
        // would stay in the list for the next capture to find.
        TidewellLog_SetHook(nullptr);
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex());
        for (const auto& line : lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    static void hook(const char* /*tag*/, int /*level*/, const char* format, va_list args) {
        // A line longer than 1023 characters is cut there, so contains() cannot find text beyond
        // that point.
        char buffer[1024];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        std::lock_guard<std::mutex> lock(mutex());
        lines().emplace_back(buffer);
    }
};

// port is in host byte order, and address must be a dotted IPv4 literal, as names are not
// resolved.
inline sockaddr_in loopback(std::uint16_t port, const char* address = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// Meant for a socket already bound to port 0: the system picks the port in bind(), and this reads
// it back in host byte order.
inline std::uint16_t boundPort(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// Waits until fd is readable (or the bound passes).
inline bool readable(int fd, std::chrono::milliseconds limit = 10000ms) {
    // A closed or failed connection also makes poll() return 1, and the read that follows then
    // tells the cases apart.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// A TCP listener on 127.0.0.1 with a free port, and the one connection it accepted.
class TcpPeer {
public:
    // receiveBuffer > 0 makes the accepted connection's receive buffer small (a slow reader).
    explicit TcpPeer(int receiveBuffer = 0) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set on the listener before listen(), because accepted connections inherit the size and
        // TCP settles its window scaling during the handshake.
        if (receiveBuffer > 0) {
            ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        // Port 0 lets the system choose, so tests running side by side do not compete for a fixed
        // port.
        const sockaddr_in a = loopback(0);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0) {
            throw std::runtime_error(std::string("TcpPeer: ") + std::strerror(errno));
        }
        port_ = boundPort(listener_);
    }
    ~TcpPeer() {
        closeClient();
        ::close(listener_);
    }
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    std::uint16_t port() const { return port_; }

    bool accept(std::chrono::milliseconds limit = 10000ms) {
        if (!readable(listener_, limit)) {
            return false;
        }
        // The former connection is closed only once a new one is waiting, so a timeout leaves the
        // current client usable.
        closeClient();
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return client_ >= 0;
    }

    // Reads until n bytes arrived, the peer closed, or the bound passed.
    std::string receive(std::size_t n, std::chrono::milliseconds limit = 10000ms) {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (out.size() < n) {
            // The time left is worked out again for each read, so limit bounds the whole call. The
            // check for zero or less matters too: poll() takes a negative timeout as no timeout.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readable(client_, left)) {
                break;
            }
            char buffer[65536];
            // Asks for no more than is still missing, so later bytes stay in the socket for the
            // next call. For n = 100000, the first read takes at most 65536 bytes, and if it gets
            // them all the second takes at most 34464.
            const ssize_t got = ::recv(client_, buffer, std::min(sizeof buffer, n - out.size()), 0);
            if (got <= 0) {
                break;
            }
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }

    void send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // One call may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL,
            // writing to a connection the other side has closed would raise SIGPIPE and end the
            // test process.
            const ssize_t n = ::send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    void closeClient() {
        if (client_ >= 0) {
            ::close(client_);
            // Resetting to -1 makes a second call harmless, as happens when a test closes the
            // client and the destructor follows.
            client_ = -1;
        }
    }

    int client() const { return client_; }

private:
    int listener_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
};

// A UDP socket bound to an address of the loopback net with a free port.
class UdpPeer {
public:
    explicit UdpPeer(const char* address = "127.0.0.1") : address_(address) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = loopback(0, address);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            throw std::runtime_error(std::string("UdpPeer: ") + std::strerror(errno));
        }
        port_ = boundPort(fd_);
    }
    ~UdpPeer() { ::close(fd_); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& address() const { return address_; }
    int fd() const { return fd_; }

    // Sent from the bound socket, so the receiver sees port() as the source and can reply to it.
    void sendTo(const std::string& bytes, std::uint16_t port, const char* address = "127.0.0.1") {
        const sockaddr_in a = loopback(port, address);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }

    // One datagram, with the sender's port; nothing when none arrives within the bound.
    std::optional<std::pair<std::string, std::uint16_t>> receive(std::chrono::milliseconds limit = 10000ms) {
        if (!readable(fd_, limit)) {
            return std::nullopt;
        }
        // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut
        // short.
        char buffer[65536];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // Zero is a valid result here: an empty datagram comes back as an empty string, distinct
        // from nullopt.
        if (n < 0) {
            return std::nullopt;
        }
        return std::make_pair(std::string(buffer, static_cast<std::size_t>(n)), ntohs(from.sin_port));
    }

private:
    std::string address_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Takes IPv4 and IPv6 literals; make_address throws on other text.
inline QNTR::SocketEndpoint endpoint(const char* address, std::uint16_t port) {
    return QNTR::SocketEndpoint{boost::asio::ip::make_address(address), port};
}

// Bytes that make every position distinguishable (a counter run through a small mix).
inline std::string patternBytes(std::size_t n, std::uint32_t seed = 1) {
    std::string out(n, '\0');
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps by definition, so the same seed gives the same bytes on every
        // run, and a shorter string is a prefix of a longer one. The top byte is used because the
        // low bits of such a generator repeat quickly. With seed 1, x becomes 1015568748 and the
        // first byte is 60.
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

}  // namespace sockettest
