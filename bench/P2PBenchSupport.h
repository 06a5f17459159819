// What the P2P benchmarks share: echo paths through a player's TCP socket or a direct UDT
// socket, the measurement of round trips and echo throughput over a set of them, and the
// per-session rates (slowest, median, fastest and each one) that show whether sessions are
// served evenly.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <udt/udt.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace p2pbench {

using Clock = std::chrono::steady_clock;
// The same constant sets how long the throughput phase sleeps and what its byte counts are divided
// by, so changing it here keeps the rates right.
constexpr auto kThroughputWindow = std::chrono::seconds(10);
constexpr int kRoundTrips = 300;
constexpr int kMessageSize = 1024;

// One end of an echo path: a player's TCP socket through the relay, or a direct UDT socket.
class Pipe {
public:
    // Callers hold sessions as unique_ptr<Pipe>, so the destructor must be virtual for the derived
    // class to close its socket.
    virtual ~Pipe() = default;
    virtual int send(const char* bytes, int size) = 0;  // > 0 sent, <= 0 stop
    virtual int recv(char* buffer, int size) = 0;       // > 0 received, 0 time-out, < 0 stop
};

// Owns the descriptor it is given and closes it on destruction, so the caller must not close it as
// well.
class TcpPipe final : public Pipe {
public:
    explicit TcpPipe(int fd) : fd_(fd) {
        // 200,000 microseconds, or 200 ms. The limit makes a blocked call return, so the loops
        // below can look at their deadline or stop flag.
        timeval tv{0, 200'000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    }
    ~TcpPipe() override { ::close(fd_); }
    int send(const char* bytes, int size) override {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE could end the whole benchmark.
        const ssize_t n = ::send(fd_, bytes, static_cast<size_t>(size), MSG_NOSIGNAL);
        return n < 0 && errno == EAGAIN ? 0 : static_cast<int>(n);
    }
    int recv(char* buffer, int size) override {
        const ssize_t n = ::recv(fd_, buffer, static_cast<size_t>(size), 0);
        // TCP reports the peer's orderly close as 0, which in the Pipe contract means a time-out.
        // It becomes -1 here, otherwise readers would keep polling a finished connection.
        return n < 0 && errno == EAGAIN ? 0 : (n == 0 ? -1 : static_cast<int>(n));
    }

private:
    int fd_;
};

class UdtPipe final : public Pipe {
public:
    explicit UdtPipe(UDTSOCKET s) : s_(s) {
        // UDT takes these time-outs as an int in milliseconds, not as a timeval; the value matches
        // TcpPipe's 200 ms.
        const int ms = 200;
        UDT::setsockopt(s_, 0, UDT_RCVTIMEO, &ms, sizeof(ms));
        UDT::setsockopt(s_, 0, UDT_SNDTIMEO, &ms, sizeof(ms));
    }
    ~UdtPipe() override { UDT::close(s_); }
    int send(const char* bytes, int size) override {
        const int n = UDT::send(s_, bytes, size, 0);
        // Error 6003 is passed on as the contract's time-out, so callers try again; any other
        // error stays negative and ends the session.
        return n < 0 && UDT::getlasterror_code() == 6003 ? 0 : n;
    }
    int recv(char* buffer, int size) override {
        const int n = UDT::recv(s_, buffer, size, 0);
        return n < 0 && UDT::getlasterror_code() == 6003 ? 0 : n;
    }

private:
    UDTSOCKET s_;
};

// Collects partial reads until size bytes are in. A time-out adds 0 and the loop goes on; the
// deadline is checked only between calls, so the last one can overrun the 10 s by its own
// time-out.
inline bool receiveExactly(Pipe& pipe, char* buffer, int size) {
    int got = 0;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (got < size && Clock::now() < end) {
        const int n = pipe.recv(buffer + got, size - got);
        if (n < 0) {
            return false;
        }
        got += n;
    }
    return got == size;
}

inline bool sendAll(Pipe& pipe, const char* bytes, int size) {
    int sent = 0;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (sent < size && Clock::now() < end) {
        const int n = pipe.send(bytes + sent, size - sent);
        if (n < 0) {
            return false;
        }
        sent += n;
    }
    // False here means the deadline passed with only part of the message sent; those bytes are not
    // taken back.
    return sent == size;
}

struct Results {
    double mbitPerSession = 0;  // the slowest session
    double medianMs = 0;
    double p99Ms = 0;
    std::vector<double> sessionMbit;  // each session's echo throughput, in session order

    double minMbit() const { return sorted().empty() ? 0 : sorted().front(); }
    double maxMbit() const { return sorted().empty() ? 0 : sorted().back(); }
    double medianMbit() const {
        const std::vector<double> s = sorted();
        if (s.empty()) {
            return 0;
        }
        // An even count averages the two middle rates: 10, 20, 30, 40 gives (20 + 30) / 2 = 25. An
        // odd count takes the middle one, s[1] of three.
        return s.size() % 2 == 1 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
    double totalMbit() const { return std::accumulate(sessionMbit.begin(), sessionMbit.end(), 0.0); }
    // Every session's rate, one decimal, in session order.
    std::string allMbit() const {
        std::string text;
        char number[32];
        for (const double rate : sessionMbit) {
            std::snprintf(number, sizeof(number), "%s%.1f", text.empty() ? "" : " ", rate);
            text += number;
        }
        return text;
    }

private:
    // Sorts a copy, because sessionMbit has to stay in session order for allMbit().
    std::vector<double> sorted() const {
        std::vector<double> s = sessionMbit;
        std::sort(s.begin(), s.end());
        return s;
    }
};

inline Results measure(std::vector<std::unique_ptr<Pipe>>& pipes) {
    Results results;
    // Round trips of 1 KB, all sessions at once.
    std::vector<std::vector<double>> samples(pipes.size());
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < pipes.size(); ++i) {
            threads.emplace_back([&, i] {
                std::vector<char> message(kMessageSize, static_cast<char>('a' + i));
                std::vector<char> back(kMessageSize);
                for (int k = 0; k < kRoundTrips; ++k) {
                    const auto start = Clock::now();
                    if (!sendAll(*pipes[i], message.data(), kMessageSize) ||
                        !receiveExactly(*pipes[i], back.data(), kMessageSize)) {
                        return;
                    }
                    // Each thread appends only to its own samples[i], and the outer vector is not
                    // resized meanwhile, so no lock is needed.
                    samples[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
    }
    std::vector<double> all;
    for (const auto& s : samples) {
        all.insert(all.end(), s.begin(), s.end());
    }
    // A session that fails stops early and leaves fewer than kRoundTrips samples. Returning here
    // also leaves sessionMbit empty, which the rate methods read as 0.
    if (all.size() != pipes.size() * kRoundTrips) {
        return results;  // a path broke: everything reads 0
    }
    std::sort(all.begin(), all.end());
    results.medianMs = all[all.size() / 2];
    // With 4 sessions there are 1200 samples, and 1200 * 99 / 100 picks index 1188 of the sorted
    // list.
    results.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];

    // Echo throughput: each session sends without pause and counts what comes back.
    std::vector<std::atomic<long long>> received(pipes.size());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < pipes.size(); ++i) {
        // Sending and receiving need separate threads: a sender blocked on full buffers is freed
        // only when the echo is drained. A time-out returns 0, so this loop carries on until stop
        // or an error.
        threads.emplace_back([&, i] {
            std::vector<char> chunk(64 * 1024, 'x');
            while (!stop.load() && pipes[i]->send(chunk.data(), static_cast<int>(chunk.size())) >= 0) {
            }
        });
        threads.emplace_back([&, i] {
            std::vector<char> buffer(64 * 1024);
            while (!stop.load()) {
                const int n = pipes[i]->recv(buffer.data(), static_cast<int>(buffer.size()));
                if (n < 0) {
                    break;
                }
                received[i].fetch_add(n);
            }
        });
    }
    std::this_thread::sleep_for(kThroughputWindow);
    std::vector<long long> counted;
    // The counts are copied before stop is set, so bytes that arrive while the threads wind down
    // are not credited to the window.
    for (auto& r : received) {
        counted.push_back(r.load());
    }
    stop.store(true);
    // Each thread sees the flag once its current call returns, which the pipes' 200 ms time-outs
    // bound.
    for (auto& t : threads) {
        t.join();
    }
    const double seconds = std::chrono::duration<double>(kThroughputWindow).count();
    for (const long long bytes : counted) {
        // Bytes to megabits per second: 125,000,000 bytes in 10 s are 100 Mbit/s.
        results.sessionMbit.push_back(static_cast<double>(bytes) * 8 / seconds / 1e6);
    }
    results.mbitPerSession = results.minMbit();
    return results;
}

}  // namespace p2pbench
