// The HTTP client's stream mode (the MJPEG push stream's road): throughput in MB/s and the Worker
// thread's CPU time per MB, from a local peer sending a long body (plain, or in the chunked
// coding as ffmpeg's server sends it). A plain blocking recv() loop reading the same peer is the
// comparison: what the kernel alone costs. The tunnel's GET-half reader is measured on its own at
// several stream lengths: its time per byte must not grow with the length (no copy or shift of
// its buffer per packet).
#include "HTTPClientObj.h"
#include "TunnelReplyReader.h"
#include "Worker.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A local HTTP peer: serves each connection one reply whose body is `bodyBytes` bytes, sent in
// large writes, plain (ending with the close) or chunked; then closes.
class StreamPeer {
public:
    StreamPeer(std::size_t bodyBytes, bool chunked) : body_(bodyBytes), chunked_(chunked) {
        for (std::size_t i = 0; i < body_.size(); ++i) {
            body_[i] = static_cast<char>(i * 7 % 251);
        }
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            port_ = 0;
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~StreamPeer() {
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        while (!stopping_) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            std::string head;
            char c;
            while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) {
                head.push_back(c);
            }
            sendAll(fd, chunked_ ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            constexpr std::size_t kPiece = 64 * 1024;
            for (std::size_t at = 0; at < body_.size(); at += kPiece) {
                const std::size_t n = std::min(kPiece, body_.size() - at);
                if (chunked_) {
                    char size[32];
                    std::snprintf(size, sizeof size, "%zx\r\n", n);
                    sendAll(fd, size);
                }
                sendAll(fd, std::string_view(body_.data() + at, n));
                if (chunked_) {
                    sendAll(fd, "\r\n");
                }
            }
            if (chunked_) {
                sendAll(fd, "0\r\n\r\n");
            }
            shutdown(fd, SHUT_WR);
            while (recv(fd, &c, 1, 0) > 0) {
            }
            close(fd);
        }
    }
    static void sendAll(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::vector<char> body_;
    bool chunked_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// One stream request's pieces, counted on the Worker thread.
struct StreamCount {
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    std::uint64_t bytes = 0;
    std::uint32_t lastStatus = 0;
    double cpuStart = -1;
    double cpuEnd = 0;

    static void onPiece(void* user, std::uint32_t status, const std::uint8_t* data, std::uint32_t length,
                        std::intptr_t) {
        auto* self = static_cast<StreamCount*>(user);
        if (self->cpuStart < 0) {
            self->cpuStart = threadCpuSeconds();
        }
        benchmark::DoNotOptimize(data);
        if (status != QNTR::eHTTPStatusStreamEnd) {
            self->bytes += length;
            return;
        }
        self->cpuEnd = threadCpuSeconds();
        std::lock_guard<std::mutex> lock(self->mutex);
        self->lastStatus = status;
        self->ended = true;
        self->done.notify_all();
    }
};

void BM_HttpStreamMode(benchmark::State& state) {
    const bool chunked = state.range(0) != 0;
    const std::size_t body = static_cast<std::size_t>(state.range(1)) * kMiB;
    StreamPeer peer(body, chunked);
    if (peer.port() == 0) {
        state.SkipWithError("no local peer");
        return;
    }
    QNTR::Worker worker(true);
    QNTR::HTTPClientObj client(&worker, false);
    client.connect("127.0.0.1", "", "", peer.port());
    QNTR::Network::HTTP::t_httprequest_option options{};
    options.size = QNTR::Network::HTTP::kHTTPRequestOptionSize;
    options.streamMode = 1;
    double cpu = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        StreamCount count;
        if (client.asyncRequestStream("/stream", nullptr, 0, &count, &StreamCount::onPiece, &options, false) != 0) {
            state.SkipWithError("request refused");
            break;
        }
        std::unique_lock<std::mutex> lock(count.mutex);
        count.done.wait(lock, [&] { return count.ended; });
        cpu += count.cpuEnd - count.cpuStart;
        bytes += count.bytes;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    const double mb = static_cast<double>(bytes) / static_cast<double>(kMiB);
    state.counters["worker_cpu_ms_per_MB"] = mb > 0 ? cpu * 1000.0 / mb : 0;
}

// The comparison: the same peer read by a blocking recv() loop into a buffer of the client's size.
void BM_RawRecvStream(benchmark::State& state) {
    const bool chunked = state.range(0) != 0;
    const std::size_t body = static_cast<std::size_t>(state.range(1)) * kMiB;
    StreamPeer peer(body, chunked);
    std::vector<char> buffer(QNTR::kHTTPReceiveBufferSize);
    double cpu = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(peer.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            state.SkipWithError("cannot connect");
            break;
        }
        const char request[] = "GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        const double start = threadCpuSeconds();
        ssize_t n;
        while ((n = recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
            bytes += static_cast<std::uint64_t>(n);
        }
        cpu += threadCpuSeconds() - start;
        close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    const double mb = static_cast<double>(bytes) / static_cast<double>(kMiB);
    state.counters["reader_cpu_ms_per_MB"] = mb > 0 ? cpu * 1000.0 / mb : 0;
}

// The GET half's reader alone: a reply head, then `range(0)` bytes in reads of 1460 bytes. The
// time per byte stays flat as the stream grows.
void BM_TunnelGetReader(benchmark::State& state) {
    const std::size_t total = static_cast<std::size_t>(state.range(0));
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n";
    std::vector<std::uint8_t> packet(1460, 0x24);
    QNTR::Network::HTTP::TunnelGetReader reader;
    for (auto _ : state) {
        reader.reset();
        std::memcpy(reader.readArea(), head.data(), head.size());
        reader.onRead(head.size());
        std::size_t left = total;
        while (left > 0) {
            const std::size_t n = std::min({left, packet.size(), reader.readRoom()});
            std::memcpy(reader.readArea(), packet.data(), n);  // what the socket's read does
            benchmark::DoNotOptimize(reader.onRead(n));
            benchmark::DoNotOptimize(reader.data().data());
            left -= n;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

BENCHMARK(BM_HttpStreamMode)
    ->ArgNames({"chunked", "MB"})
    ->Args({0, 64})
    ->Args({1, 64})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRecvStream)
    ->ArgNames({"chunked", "MB"})
    ->Args({0, 64})
    ->Args({1, 64})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TunnelGetReader)->ArgName("bytes")->Arg(16 << 10)->Arg(1 << 20)->Arg(16 << 20);

}  // namespace
