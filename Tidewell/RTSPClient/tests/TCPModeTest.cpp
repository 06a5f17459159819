/*
 * Drives the TCP mode directly, with no client handle, through two connects that fail: one inside
 * connect() itself, the other only after connect() has returned 0. Each test collects what the
 * event callback receives and expects exactly one connect failure, told apart by its stop code,
 * even after a further stopStreaming(0).
 */
#include "TCPMode.h"

#include "Worker.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace QNTR::Network::RTSP;
using namespace std::chrono_literals;

// The callback keeps a pointer to this object, so it must outlive the mode that holds the
// callback. The mutex lets a test poll while another thread appends.
struct Events {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> list;
    RTSPEventFunction function() {
        return [this](std::uint64_t code, std::uint64_t value, std::uint64_t) {
            std::lock_guard lock(mutex);
            list.emplace_back(code, value);
        };
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> get() {
        std::lock_guard lock(mutex);
        return list;
    }
};

TEST(TCPModeConnect, FailureInsideConnectIsReportedAtOnce) {
    // Without a Worker the socket cannot be created: no completion would ever follow.
    t_RTSPClientOption option;
    option.host = "127.0.0.1";
    option.rtspPort = 554;
    option.requestPath = "/h264";
    Events events;
    TCPMode mode(&option, nullptr, nullptr, events.function());
    EXPECT_EQ(mode.connect(), -1);
    const auto got = events.get();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, eRTSPEventConnectFailed);
    EXPECT_EQ(got[0].second, static_cast<std::uint64_t>(kRTSPStopConnectNotStarted));
    EXPECT_EQ(mode.state(), kTCPStateStopped);
    mode.stopStreaming(0);
    EXPECT_EQ(events.get().size(), 1u) << "the stop after a failure reports nothing more";
}

TEST(TCPModeConnect, RefusedConnectionIsOneConnectFailure) {
    // A port that was free a moment ago: nobody listens there.
    boost::asio::io_context io;
    // Port 0 makes the system pick a free port; closing the acceptor leaves it without a listener.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    const int port = acceptor.local_endpoint().port();
    acceptor.close();

    QNTR::Worker worker(true);
    t_RTSPClientOption option;
    option.host = "127.0.0.1";
    option.rtspPort = port;
    option.requestPath = "/h264";
    option.worker = &worker;
    Events events;
    {
        TCPMode mode(&option, nullptr, nullptr, events.function());
        ASSERT_EQ(mode.connect(), 0);
        // Waits at most 100 x 20 ms = 2 s, and leaves at the first event.
        for (int i = 0; i < 100 && events.get().empty(); ++i) {
            std::this_thread::sleep_for(20ms);
        }
        mode.stopStreaming(0);
    }
    // Read after the mode is destroyed, so a second report from the stop or the destructor would
    // be counted too.
    const auto got = events.get();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, eRTSPEventConnectFailed);
    EXPECT_EQ(got[0].second, static_cast<std::uint64_t>(kTCPStopConnect));
}

}  // namespace
