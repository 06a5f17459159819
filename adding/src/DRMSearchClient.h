// The LAN device search: one probe to the LAN, then every reply for about 5 s parsed into the
// device map of that search, and the screen's searchEnd handed the map when the search ends.
#pragma once

#include "DRMSearchMessage.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct DRMSearchSettings {
    // Where the probe goes: the limited broadcast address and port 10000 on a LAN; tests aim it.
    std::string address = kDRMSearchAddress;
    std::uint16_t port = kDRMSearchPort;
    // How long replies are collected, on QNTR::MonotonicClock (which tests drive by hand).
    std::chrono::milliseconds duration{5000};
    // How often the real timer looks at that clock: the search ends at most this much after
    // its duration.
    std::chrono::milliseconds tick{20};
    // Called on the search thread after each reply was taken (or left out), with the count so
    // far: for a "found so far" indication, and for tests to wait on.
    std::function<void(std::size_t replies)> onReply{};
};

// What one search counted beside its devices.
struct DRMSearchStats {
    std::size_t replies = 0;  // datagrams received
    std::size_t cut = 0;      // longer than kDRMReceiveBufferSize: parsed only within it
    std::size_t foreign = 0;  // naming an address other than their sender's: left out
};

// One search's socket, timer and receive buffer.
//
// Threads and ownership: every handler runs on the thread that runs the I/O context, which
// owns nothing of the client; the handlers capture `this`, which is safe because the client is
// made and destroyed on that thread around io.run() and outlives every handler that run calls
// (a handler still pending when the client goes is destroyed with the context, never called).
// The receive buffer belongs to the client and only one receive is in flight at a time. The
// device map is the search's own, not shared with any other search.
class DRMSearchClient {
public:
    // Opens a UDP socket for the destination's family, enables broadcast, starts the timer
    // and sends the probe. Throws boost::system::system_error when the socket cannot be opened
    // or configured.
    DRMSearchClient(boost::asio::io_context& io, const boost::asio::ip::address& destination, DRMDeviceMap* devicemap,
                    const DRMSearchSettings& settings = {});

    void handleTimeout(const boost::system::error_code& error);
    void handleSend(const boost::system::error_code& error, std::size_t bytes);
    void handleReceive(const boost::system::error_code& error, std::size_t bytes);

    const DRMSearchStats& stats() const { return stats_; }

private:
    void startReceive();
    void replyTaken();
    void startWait();

    boost::asio::ip::udp::endpoint destination_;
    boost::asio::ip::udp::socket socket_;
    boost::asio::steady_timer timer_;
    std::uint64_t deadlineMs_;
    std::chrono::milliseconds tick_;
    std::function<void(std::size_t)> onReply_;
    // One byte more than a reply may use, so a longer datagram shows as cut.
    std::array<std::uint8_t, kDRMReceiveBufferSize + 1> buffer_{};
    boost::asio::ip::udp::endpoint sender_;
    DRMDeviceMap* devicemap_;
    DRMSearchStats stats_;
};

// The result searchEnd receives.
struct DRMSearchResult {
    DRMDeviceMap devicemap;
    DRMSearchStats stats;
    bool failed = false;  // set up or I/O failed ("DRM fail"); devicemap holds what came before
};

// The search a screen runs: at most one at a time, each on a background thread of its own with
// a private I/O context and a map of its own, handed over whole at its end.
//
// Threads: searchStart and running may be called from any thread. The result is handed to
// `post` (which a screen gives as "run this on the main thread, without waiting"); without one,
// searchEnd runs on the search thread. The destructor stops a running search at once and waits
// for its thread; that search's searchEnd is then never called (its screen is going).
class DRMSearch {
public:
    using SearchEnd = std::function<void(DRMSearchResult result)>;
    using Post = std::function<void(std::function<void()> task)>;

    explicit DRMSearch(DRMSearchSettings settings = {}, Post post = {});
    ~DRMSearch();
    DRMSearch(const DRMSearch&) = delete;
    DRMSearch& operator=(const DRMSearch&) = delete;

    // Starts a search whose result goes to searchEnd. While one runs the request is ignored
    // (false): the running search's result is the one shown.
    bool searchStart(SearchEnd searchEnd);
    bool running() const { return running_.load(); }

private:
    void run(const SearchEnd& searchEnd);

    const DRMSearchSettings settings_;
    const Post post_;
    std::mutex mutex_;  // guards thread_
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::mutex ioMutex_;                     // guards io_ and cancelled_
    boost::asio::io_context* io_ = nullptr;  // the running search's, while it runs
    bool cancelled_ = false;
};
