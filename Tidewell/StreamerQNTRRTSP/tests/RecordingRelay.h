// A TCP relay on 127.0.0.1 in front of a real server that keeps every byte the client sent, so
// a test can see the requests on the wire (TEARDOWN after the client is gone, PAUSE and PLAY
// with their headers). One connection at a time; the relay runs on a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace streamer_test {

class RecordingRelay {
public:
    explicit RecordingRelay(std::uint16_t upstreamPort) : upstreamPort_(upstreamPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 4) != 0) {
            throw std::runtime_error("relay: cannot listen on 127.0.0.1");
        }
        socklen_t length = sizeof(address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (::pipe(wake_) != 0) {
            throw std::runtime_error("relay: no pipe");
        }
        thread_ = std::thread([this] { run(); });
    }

    ~RecordingRelay() {
        stop_.store(true);
        const char byte = 0;
        [[maybe_unused]] const auto n = ::write(wake_[1], &byte, 1);
        thread_.join();
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    std::uint16_t port() const { return port_; }

    // Everything the clients sent so far.
    std::string sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }

    // Waits until the client's bytes contain the text (after position `from`); its position or npos.
    std::size_t waitFor(const std::string& text, std::chrono::milliseconds timeout, std::size_t from = 0) {
        std::unique_lock lock(mutex_);
        std::size_t at = std::string::npos;
        changed_.wait_for(lock, timeout, [&] {
            at = sent_.find(text, from);
            return at != std::string::npos;
        });
        return at;
    }

    // Whether the server closed the relayed connection (after the client's TEARDOWN, say).
    bool connectionEnded() {
        std::lock_guard lock(mutex_);
        return ended_;
    }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

    void run() {
        while (!stop_.load()) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) {
                continue;
            }
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address = loopback(upstreamPort_);
            if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
                relay(client, upstream);
            }
            ::close(upstream);
            ::close(client);
        }
    }

    void relay(int client, int upstream) {
        {
            std::lock_guard lock(mutex_);
            ended_ = false;
        }
        char buffer[65536];
        bool clientOpen = true;
        while (!stop_.load()) {
            pollfd fds[3] = {
                {client, static_cast<short>(clientOpen ? POLLIN : 0), 0}, {upstream, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) <= 0) {
                continue;
            }
            if ((fds[2].revents & POLLIN) != 0) {
                return;
            }
            if (clientOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
                if (n <= 0) {
                    // The client is gone: let the server see it too, and keep reading its answer.
                    clientOpen = false;
                    ::shutdown(upstream, SHUT_WR);
                } else {
                    {
                        std::lock_guard lock(mutex_);
                        sent_.append(buffer, static_cast<std::size_t>(n));
                    }
                    changed_.notify_all();
                    if (!sendAll(upstream, buffer, static_cast<std::size_t>(n))) {
                        break;
                    }
                }
            }
            if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t n = ::recv(upstream, buffer, sizeof(buffer), 0);
                if (n <= 0) {
                    break;
                }
                if (clientOpen) {
                    sendAll(client, buffer, static_cast<std::size_t>(n));  // a closed client only drops them
                }
            }
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
    }

    static bool sendAll(int fd, const char* data, std::size_t length) {
        while (length > 0) {
            const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            data += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

    std::uint16_t upstreamPort_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string sent_;
    bool ended_ = false;
    std::thread thread_;
};

}  // namespace streamer_test
