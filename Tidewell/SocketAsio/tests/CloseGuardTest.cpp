/*
 * Checks that a completion wrapped with a close guard runs only while the guard is open, and that
 * closing waits for a completion already running. The tests read the shared flag directly to see
 * it return to idle after a call or stay closed after the wait.
 */
#include "CloseGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "SocketTestSupport.h"

namespace {

using namespace std::chrono_literals;
using QNTR::CloseGuard;
using sockettest::waitFor;

TEST(CloseGuard, RunsCompletionsUntilClosedAndNeverAfter) {
    CloseGuard guard = QNTR::CloseGuard_Reset();
    int calls = 0;
    // The calls add 1 and 2 to make 3; the 10 passed after the close must not be added.
    auto completion = QNTR::CloseGuard_Wrap(guard, [&calls](int add) { calls += add; });
    completion(1);
    completion(2);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(guard->load(), QNTR::kCloseGuardIdle);

    QNTR::CloseGuard_WaitClose(guard);
    EXPECT_EQ(guard->load(), QNTR::kCloseGuardClosed);
    completion(10);
    EXPECT_EQ(calls, 3);
    QNTR::CloseGuard_WaitClose(guard);  // a second wait returns at once
}

TEST(CloseGuard, ExceptionOfAHandlerIsDroppedAndTheFlagReturnsToIdle) {
    sockettest::LogCapture log;
    CloseGuard guard = QNTR::CloseGuard_Reset();
    auto throwing = QNTR::CloseGuard_Wrap(guard, [] { throw std::runtime_error("handler failed"); });
    EXPECT_NO_THROW(throwing());
    EXPECT_EQ(guard->load(), QNTR::kCloseGuardIdle);
    EXPECT_TRUE(log.contains("handler failed"));

    bool ran = false;
    // A second completion shows that the exception did not leave the flag marked as running, which
    // would drop later calls.
    auto next = QNTR::CloseGuard_Wrap(guard, [&ran] { ran = true; });
    next();
    EXPECT_TRUE(ran);
}

TEST(CloseGuard, NestedCallWithTheSameGuardIsDropped) {
    CloseGuard guard = QNTR::CloseGuard_Reset();
    bool inner = false;
    auto innerCompletion = QNTR::CloseGuard_Wrap(guard, [&inner] { inner = true; });
    // The inner call meets a flag held by its own thread. Waiting there could never end, so the
    // call is dropped.
    auto outer = QNTR::CloseGuard_Wrap(guard, [&] { innerCompletion(); });
    outer();
    EXPECT_FALSE(inner);
    EXPECT_EQ(guard->load(), QNTR::kCloseGuardIdle);
}

TEST(CloseGuard, WaitCloseWaitsForTheRunningCompletion) {
    CloseGuard guard = QNTR::CloseGuard_Reset();
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::thread runner([&] {
        auto completion = QNTR::CloseGuard_Wrap(guard, [&] {
            entered = true;
            while (!release) {
                std::this_thread::sleep_for(1ms);
            }
            finished = true;
        });
        completion();
    });
    // The handler must be inside its loop before the closer starts; otherwise the close could come
    // first and the handler would never run.
    ASSERT_TRUE(waitFor([&] { return entered.load(); }));

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        QNTR::CloseGuard_WaitClose(guard);
        closed = true;
    });
    // Gives a wait that returns too early time to show itself; release is still false here.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(closed.load()) << "WaitClose returned while a completion was running";
    release = true;
    closer.join();
    // The handler sets finished before its completion ends, so it must be visible once the closer
    // has returned.
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(guard->load(), QNTR::kCloseGuardClosed);
    runner.join();
}

TEST(CloseGuard, GuardOutlivesItsOwnerInQueuedCompletions) {
    std::function<void()> queued;
    {
        CloseGuard guard = QNTR::CloseGuard_Reset();
        // The wrapper holds its own share of the flag, so the flag outlives the local guard in
        // this block.
        queued = QNTR::CloseGuard_Wrap(guard, [] { FAIL() << "ran after its owner closed"; });
        QNTR::CloseGuard_WaitClose(guard);
    }
    queued();  // the flag still lives in the completion and says closed
}

}  // namespace
