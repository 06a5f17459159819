// A connection inside a hand-driven instance: no monitor thread, a Worker without a thread (the
// test thread stands in for it), library time on a manual clock. Every step runs when the test
// calls it, so time-outs of tens of seconds are tested without waiting.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "Connection.h"
#include "ConnectionOption.h"
#include "ConnectionTestSupport.h"
#include "LibraryClock.h"
#include "TidewellImp.h"

namespace QNTR::TestSupport {

class ConnectionFixture : public ::testing::Test {
protected:
    static TidewellImp::Threading handDriven() {
        TidewellImp::Threading threading;
        threading.ownMonitorThread = false;
        threading.workerOwnThread = false;
        threading.workerTick = std::chrono::hours(1);
        return threading;
    }

    void SetUp() override {
        ASSERT_EQ(imp.init(32, nullptr, nullptr, 0xF07, nullptr, 0x206), kTidewellOk);
        std::intptr_t code = 0;
        conn = imp.createConnection(&code);
        ASSERT_NE(conn, nullptr);
    }

    // Sets the option record (server type "Darwin": no probe, RTSP streamer) and connects.
    void connectServer(std::int32_t transport = kTidewellTransportTCP, const char* serverType = "Darwin") {
        TConnectionOption option = makeOption(serverType, "192.0.2.10", &app);
        option.protocol = transport;
        ASSERT_EQ(conn->setConnectionOption(&option), kTidewellOk);
        ASSERT_EQ(conn->connect(), 0);
        ASSERT_NE(streamer(), nullptr);
    }

    // Connects and reports the stream as set up (status 0, 2; status 1 internally).
    void connectStreaming(std::uint32_t mediaFlags = 0x2) {
        connectServer();
        streamer()->connected(mediaFlags, kTidewellMediaH264, 0);
    }

    // One monitor pass after advancing library time.
    void pass(std::uint64_t advanceMs = 0) {
        clock.advance(advanceMs);
        imp.monitorPass();
        imp.freeDeadConnections();
    }

    // One frame from the parser, as the Worker would hand it over.
    void frame(std::uint32_t mediaType, std::uint32_t tag, std::uint32_t frameType = 0) {
        IBlock* block = frames.make(mediaType, tag, frameType);
        ASSERT_NE(device.parser(), nullptr);
        device.parser()->emitFrame(block);
        block->release();
    }

    FakeStreamer* streamer() const { return device.streamer(); }

    std::vector<std::uint32_t> codesAfter(std::size_t index) const {
        std::vector<std::uint32_t> all = app.codes();
        return std::vector<std::uint32_t>(all.begin() + static_cast<std::ptrdiff_t>(std::min(index, all.size())),
                                          all.end());
    }

    // The last status 11 (reason, value).
    std::pair<std::uintptr_t, std::uintptr_t> lastStop() const {
        std::pair<std::uintptr_t, std::uintptr_t> stop{0, 0};
        for (const SeenStatus& status : app.statuses()) {
            if (status.code == kTidewellStatusStopped) {
                stop = {status.value1, status.value2};
            }
        }
        return stop;
    }

    Clock::ManualLibraryClock clock;
    FakeDevice device;
    Recorder app;  // outlives the instance: shutdown may still report to it
    FramePool frames;
    TidewellImp imp{handDriven()};
    Connection* conn = nullptr;
};

}  // namespace QNTR::TestSupport
