// A small RTSP server on 127.0.0.1 that serves one H.264 track over UDP and opens its own UDP
// ports late: its SETUP reply names a server_port pair (P, P+1) whose ports it binds only at PLAY,
// or never. The client's opener to a port not yet bound draws the kernel's ICMP port unreachable,
// as from servers that open their RTCP port only at PLAY, or have none. From PLAY on it sends an
// RTP packet (payload type 96) to the client's RTP port every 10 ms from P and, once P+1 is bound,
// an RTCP sender report every 100 ms from P+1; TEARDOWN stops both. It keeps every request's
// method. One connection at a time, on a thread of its own.
#pragma once

#include "UDPTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <vector>

namespace udptest {

// The thread that owns the object reads port_ and serverRtp_, which are fixed before the server
// thread starts, and methods_ under mutex_. The UDP descriptors, clientRtp_, sequence_ and
// playing_ belong to the server thread while it runs. Setting stop_ and writing to the wake_ pipe
// ends it from either of its poll loops.
class LatePortsServer {
public:
    // When each of the server's two UDP ports is bound.
    enum class Open { AtSetup, AtPlay, Never };

    LatePortsServer(Open rtp, Open rtcp) : rtpOpen_(rtp), rtcpOpen_(rtcp) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0) {
            throw std::runtime_error("late-ports server: cannot listen on 127.0.0.1");
        }
        // The bind asked for port 0, so the port the kernel chose has to be read back.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        choosePorts();
        if (::pipe2(wake_, O_CLOEXEC) != 0) {
            throw std::runtime_error("late-ports server: no pipe");
        }
        // Started last, because run() uses the listener, the ports and the pipe at once.
        thread_ = std::thread([this] { run(); });
    }

    ~LatePortsServer() {
        // Set before the byte is written, so the woken thread finds it true. The descriptors are
        // closed after the join, since the thread may still be polling them.
        stop_.store(true);
        const char byte = 0;
        [[maybe_unused]] const auto n = ::write(wake_[1], &byte, 1);
        thread_.join();
        closeUdp();
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    LatePortsServer(const LatePortsServer&) = delete;
    LatePortsServer& operator=(const LatePortsServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Returns P whether or not anything is bound there; the RTCP port is P + 1.
    std::uint16_t rtpPort() const { return serverRtp_; }

    // The methods of the requests read so far, in order.
    std::vector<std::string> methods() {
        std::lock_guard lock(mutex_);
        return methods_;
    }
    // True at once if the method was ever recorded, as the list is not cleared between
    // connections; false on timeout. A method is recorded before it is acted on, so PLAY can be
    // seen here before its ports are bound or its reply is sent.
    bool waitForMethod(const std::string& method, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const std::string& m : methods_) {
                if (m == method) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

    // The caller owns the returned descriptor; -1 means the port could not be bound. Port 0 lets
    // the kernel choose.
    static int bindUdp(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(port);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }

    // An even port P with P and P+1 free; the ones that open later are let go again until then.
    void choosePorts() {
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int probe = bindUdp(0);
            sockaddr_in address{};
            socklen_t length = sizeof address;
            ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
            const std::uint16_t p = ntohs(address.sin_port);
            ::close(probe);
            // If the kernel offers 40001 the attempt is dropped; 40002 goes on to try 40002 and
            // 40003. P is at most 65532.
            if (p % 2 != 0 || p == 65534) {
                continue;
            }
            // Both are bound together even if one is to stay closed, to show that the whole pair
            // is free at this moment.
            const int rtp = bindUdp(p);
            const int rtcp = bindUdp(static_cast<std::uint16_t>(p + 1));
            if (rtp >= 0 && rtcp >= 0) {
                serverRtp_ = p;
                rtpFd_ = rtp;
                rtcpFd_ = rtcp;
                if (rtpOpen_ != Open::AtSetup) {
                    ::close(rtpFd_);
                    rtpFd_ = -1;
                }
                if (rtcpOpen_ != Open::AtSetup) {
                    ::close(rtcpFd_);
                    rtcpFd_ = -1;
                }
                return;
            }
            // One of the two may have succeeded; it is let go before the next attempt.
            if (rtp >= 0) {
                ::close(rtp);
            }
            if (rtcp >= 0) {
                ::close(rtcp);
            }
        }
        throw std::runtime_error("late-ports server: no free UDP port pair");
    }

    void closeUdp() {
        // Goes through pointers so that the fields themselves return to -1, the mark for a closed
        // port.
        for (int* fd : {&rtpFd_, &rtcpFd_}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }

    void run() {
        while (!stop_.load()) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // The wake byte is not read here or in serve(), so the pipe stays readable and the
            // loop condition decides when to leave.
            if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) {
                continue;
            }
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // Blocks until this client is done; others wait in the listen queue.
                serve(client);
                ::close(client);
            }
        }
    }

    void serve(int client) {
        std::string buffer;
        char chunk[4096];
        // A client that left without TEARDOWN must not leave the next one streaming before its own
        // PLAY.
        playing_ = false;
        // Both times are already due, so the first RTP packet and report leave right after the
        // PLAY reply.
        auto nextRtp = std::chrono::steady_clock::now();
        auto nextReport = nextRtp;
        while (!stop_.load()) {
            pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // While playing, a 5 ms timeout keeps the loop coming round for the 10 ms packets;
            // otherwise it sleeps until a request or the wake byte.
            if (::poll(fds, 2, playing_ ? 5 : -1) < 0 || (fds[1].revents & POLLIN) != 0) {
                return;
            }
            // Hang-up and error count as readable so that recv() reports the end; ignored, they
            // would make poll() return at once over and over.
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    playing_ = false;
                    return;
                }
                buffer.append(chunk, static_cast<std::size_t>(n));
                // A request ends at its first blank line, as bodies are not expected. Several in
                // one chunk are answered in order, and an incomplete one stays in the buffer.
                for (std::size_t end; (end = buffer.find("\r\n\r\n")) != std::string::npos;) {
                    const std::string request = buffer.substr(0, end + 4);
                    buffer.erase(0, end + 4);
                    const std::string reply = answer(request);
                    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a
                    // short send ends the connection too.
                    if (::send(client, reply.data(), reply.size(), MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(reply.size())) {
                        return;
                    }
                }
            }
            const auto now = std::chrono::steady_clock::now();
            if (playing_ && now >= nextRtp && rtpFd_ >= 0) {
                sendTo(rtpFd_, rtpPacket(96, sequence_++), clientRtp_);
                // Counted from now and not from the missed time, so a delay is not made up by a
                // burst.
                nextRtp = now + std::chrono::milliseconds(10);
            }
            if (playing_ && now >= nextReport && rtcpFd_ >= 0) {
                sendTo(rtcpFd_, senderReport(), static_cast<std::uint16_t>(clientRtp_ + 1));
                nextReport = now + std::chrono::milliseconds(100);
            }
        }
    }

    static void sendTo(int fd, const std::vector<std::uint8_t>& bytes, std::uint16_t port) {
        sockaddr_in peer = loopback(port);
        // A refusal (the client's port closed after TEARDOWN) only loses this datagram.
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    }

    static std::vector<std::uint8_t> senderReport() {
        // The same 28 bytes every time. The length field is in 32-bit words less one: 28 / 4 - 1 =
        // 6.
        return {0x80, 200,  0,    6,    0x12, 0x34, 0x56, 0x78,                  // SSRC
                0xE9, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,                  // NTP time
                0,    0,    0x10, 0,    0,    0,    0,    10,   0, 0, 0x04, 0};  // RTP time, packets, octets
    }

    static std::string header(const std::string& request, const std::string& name) {
        // The leading line break keeps the request line from matching. The name must match in case
        // and be followed directly by the colon; a missing header gives an empty string.
        const std::string key = "\r\n" + name + ":";
        const std::size_t at = request.find(key);
        if (at == std::string::npos) {
            return {};
        }
        std::size_t from = at + key.size();
        while (from < request.size() && request[from] == ' ') {
            ++from;
        }
        return request.substr(from, request.find("\r\n", from) - from);
    }

    std::string answer(const std::string& request) {
        const std::string method = request.substr(0, request.find(' '));
        {
            std::lock_guard lock(mutex_);
            methods_.push_back(method);
        }
        changed_.notify_all();
        std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + header(request, "CSeq") + "\r\n";
        const std::string session = "Session: 5A0C3E21;timeout=60\r\n";
        if (method == "DESCRIBE") {
            // The track's control value is relative, so the client joins it to this base, which
            // therefore ends in a slash.
            const std::string base = "rtsp://127.0.0.1:" + std::to_string(port_) + "/late/";
            const std::string sdp =
                "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=late ports\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
                "a=control:*\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n";
            return reply + "Content-Base: " + base +
                   "\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" +
                   sdp;
        }
        if (method == "SETUP") {
            const std::string transport = header(request, "Transport");
            const std::size_t at = transport.find("client_port=");
            // stoi stops at the dash: "client_port=5000-5001" gives 5000, the 12 being the length
            // of the key. Without that parameter the port becomes 0, and PLAY then sends nothing.
            clientRtp_ = at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(transport.substr(at + 12)));
            return reply + session + "Transport: RTP/AVP;unicast;client_port=" + std::to_string(clientRtp_) + "-" +
                   std::to_string(clientRtp_ + 1) + ";server_port=" + std::to_string(serverRtp_) + "-" +
                   std::to_string(serverRtp_ + 1) + "\r\n\r\n";
        }
        if (method == "PLAY") {
            // Bound before the reply is returned, so the port is open once the client reads it. If
            // the bind fails the descriptor stays -1 and the send loop passes it over.
            if (rtpOpen_ == Open::AtPlay && rtpFd_ < 0) {
                rtpFd_ = bindUdp(serverRtp_);
            }
            if (rtcpOpen_ == Open::AtPlay && rtcpFd_ < 0) {
                rtcpFd_ = bindUdp(static_cast<std::uint16_t>(serverRtp_ + 1));
            }
            playing_ = clientRtp_ != 0;
            return reply + session + "Range: npt=0.000-\r\n\r\n";
        }
        if (method == "TEARDOWN") {
            // Stops the sending but leaves the UDP ports bound, so a later session finds those
            // opened at PLAY already open.
            playing_ = false;
        }
        return reply + session + "\r\n";
    }

    Open rtpOpen_;
    Open rtcpOpen_;
    int listener_ = -1;
    // The destructor writes to [1]; both poll loops watch [0].
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::uint16_t serverRtp_ = 0;
    int rtpFd_ = -1;  // server thread only, once it runs
    int rtcpFd_ = -1;
    std::uint16_t clientRtp_ = 0;
    std::uint16_t sequence_ = 0;
    bool playing_ = false;
    std::atomic<bool> stop_{false};
    // Guards methods_ alone.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> methods_;
    std::thread thread_;
};

}  // namespace udptest
