/*
 * Drives a MainQueue by its virtual clock and checks when, and in what order, posted, delayed and
 * repeating tasks run, and what cancelling does to them. Time stands still until advance moves it,
 * so the tests can name exact milliseconds without waiting for them; runPending runs what is due
 * and leaves the clock alone. Two tests add real threads that post while the test's own thread
 * drives. The last one borrows the process-wide queue and hands it back to the event loop.
 */
#include "platform/MainQueue.h"

#include "PostersInOrder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::MainQueue;
using std::chrono::milliseconds;

class VirtualQueue : public ::testing::Test {
protected:
    MainQueue queue{MainQueue::Driver::VirtualClock};

    // Inside a task this is the time the task fell due, not the end of the advance under way.
    milliseconds nowMs() const { return std::chrono::duration_cast<milliseconds>(queue.now()); }
};

TEST_F(VirtualQueue, ADelayFiresAtItsTimeAndNotBefore) {
    std::vector<milliseconds> firedAt;
    queue.postAfter(3s, [&] { firedAt.push_back(nowMs()); });
    // One millisecond short of the delay: the clock moves, but the task must stay where it is.
    queue.advance(2999ms);
    EXPECT_TRUE(firedAt.empty());
    EXPECT_EQ(nowMs(), 2999ms);
    queue.advance(1ms);
    ASSERT_EQ(firedAt.size(), 1u);
    EXPECT_EQ(firedAt[0], 3000ms);
    queue.advance(10s);
    EXPECT_EQ(firedAt.size(), 1u);
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(VirtualQueue, ARepeatingTimerFiresOncePerPeriodAtEachPeriod) {
    std::vector<milliseconds> firedAt;
    queue.timer(1s, [&] { firedAt.push_back(nowMs()); });
    queue.advance(5s);
    EXPECT_EQ(firedAt, (std::vector<milliseconds>{1000ms, 2000ms, 3000ms, 4000ms, 5000ms}));
    // This reaches 5999 ms, just short of the sixth firing at 6000 ms. The period carries on
    // across separate calls of advance.
    queue.advance(999ms);
    EXPECT_EQ(firedAt.size(), 5u);
    queue.advance(1ms);
    EXPECT_EQ(firedAt.size(), 6u);
}

TEST_F(VirtualQueue, CancelInsideTheCallbackStopsTheRepeat) {
    int fired = 0;
    bool cancelled = false;
    // Declared ahead of the timer and captured by reference, because the callback needs a handle
    // that exists only once timer has returned.
    MainQueue::Handle handle;
    handle = queue.timer(1s, [&] {
        if (++fired == 3)
            cancelled = queue.cancel(handle);
    });
    queue.advance(10s);
    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(VirtualQueue, CancelStopsWhatHasNotRunAndReportsWhetherItDid) {
    int fired = 0;
    auto delayed = queue.postAfter(2s, [&] { ++fired; });
    auto once = queue.postAfter(1s, [&] { ++fired; });
    auto timer = queue.timer(500ms, [&] { ++fired; });
    // By 1000 ms the timer has fired at 500 and 1000 and the one-second task once, which makes
    // three. The task due at 2000 ms is still waiting.
    queue.advance(1s);
    EXPECT_EQ(fired, 3);  // once, and the timer twice
    EXPECT_FALSE(queue.cancel(once)) << "a task that ran is no longer to run";
    EXPECT_TRUE(queue.cancel(delayed));
    EXPECT_TRUE(queue.cancel(timer));
    EXPECT_FALSE(queue.cancel(timer));
    EXPECT_FALSE(queue.cancel(MainQueue::Handle{}));
    queue.advance(10s);
    EXPECT_EQ(fired, 3);
}

TEST_F(VirtualQueue, TasksRunInTimeOrderAndTiesInPostingOrder) {
    std::vector<std::string> ran;
    auto record = [&](std::string what) { return [&ran, what] { ran.push_back(what); }; };
    queue.postAfter(2s, record("b@2"));
    queue.timer(1s, record("timer"));
    queue.postAfter(1s, record("a@1"));
    queue.post(record("now"));
    queue.postAfter(1s, record("a2@1"));
    queue.post(record("now2"));
    queue.advance(2s);
    // The two due at once come first, then the three due at 1 s in the order they were posted. At
    // 2 s the timer comes after "b@2", although it was created before the "a" tasks: its second
    // firing ranks behind a task already waiting for that time.
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "now2", "timer", "a@1", "a2@1", "b@2", "timer"}));
}

TEST_F(VirtualQueue, WhatTasksPostWhileAdvancingRunWhenItFallsDueInTheWindow) {
    std::vector<std::pair<std::string, milliseconds>> ran;
    queue.postAfter(1s, [&] {
        ran.push_back({"first", nowMs()});
        queue.post([&] { ran.push_back({"posted", nowMs()}); });
        // The delay counts from the time of the running task: 1000 + 1500 = 2500 ms lies inside
        // the window that ends at 3000. The next one falls due at 1000 + 5000 = 6000 ms and stays
        // pending.
        queue.postAfter(1500ms, [&] { ran.push_back({"delayed", nowMs()}); });
        queue.postAfter(5s, [&] { ran.push_back({"too late", nowMs()}); });
    });
    queue.advance(3s);
    using P = std::pair<std::string, milliseconds>;
    EXPECT_EQ(ran, (std::vector<P>{{"first", 1000ms}, {"posted", 1000ms}, {"delayed", 2500ms}}));
    EXPECT_EQ(nowMs(), 3000ms);
    EXPECT_EQ(queue.pendingCount(), 1u);
}

TEST_F(VirtualQueue, RunPendingRunsOnlyWhatIsDueNow) {
    std::vector<std::string> ran;
    queue.post([&] {
        ran.push_back("posted");
        queue.post([&] { ran.push_back("chained"); });
    });
    queue.postAfter(1ms, [&] { ran.push_back("later"); });
    // A negative delay counts as due now, but it does not jump ahead of what was posted earlier.
    queue.postAfter(-5s, [&] { ran.push_back("negative delay"); });
    queue.runPending();
    // "chained" was posted by a task on the driving thread, so it still runs in this same call,
    // behind what was already due.
    EXPECT_EQ(ran, (std::vector<std::string>{"posted", "negative delay", "chained"}));
    EXPECT_EQ(nowMs(), 0ms);
}

TEST_F(VirtualQueue, AZeroIntervalIsTakenAsAMillisecond) {
    int fired = 0;
    // Taken literally, a zero period would fall due again at the same instant and the clock could
    // never get past it. At 1 ms each, ten firings fit in 10 ms.
    queue.timer(0s, [&] { ++fired; });
    queue.advance(10ms);
    EXPECT_EQ(fired, 10);
}

TEST_F(VirtualQueue, TheQueueLetsGoOfTasksThatRanOrWereCancelled) {
    auto token = std::make_shared<int>(0);
    queue.post([token] {});
    auto delayed = queue.postAfter(1s, [token] {});
    auto timer = queue.timer(1s, [token] {});
    // The use count shows which tasks still hold their closure: the local pointer, the posted
    // task, the delayed one and the timer make 4.
    EXPECT_EQ(token.use_count(), 4);
    queue.runPending();
    EXPECT_EQ(token.use_count(), 3);
    queue.cancel(delayed);
    queue.advance(3s);
    EXPECT_EQ(token.use_count(), 2) << "the timer alone should still hold it";
    queue.cancel(timer);
    EXPECT_EQ(token.use_count(), 1);

    queue.postAfter(1s, [token] {});
    // Choosing the virtual clock anew also restarts it: the time goes from 3 s back to 0.
    queue.useVirtualClock();
    EXPECT_EQ(token.use_count(), 1) << "switching drivers drops pending tasks";
    EXPECT_EQ(nowMs(), 0ms);
}

// Several threads post while the main thread drives: every task runs once, on the driving
// thread, and each poster's tasks run in the order it posted them.
TEST_F(VirtualQueue, PostsFromManyThreadsKeepEachPostersOrder) {
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    // These lists and the flag below need no lock, because only tasks on the driving thread write
    // to them.
    std::vector<std::vector<std::int64_t>> seen(kThreads);
    const auto driver = std::this_thread::get_id();
    bool allOnDriver = true;
    platformtest::postFromThreadsWhileDriving(queue, kThreads, kEach, [&](int t, int i) {
        queue.post([&, t, i] {
            seen[t].push_back(i);
            allOnDriver = allOnDriver && std::this_thread::get_id() == driver;
        });
    });
    EXPECT_TRUE(allOnDriver);
    platformtest::expectEachPosterInOrder(seen, kEach);
}

// A thread that posts again each time the driver runs its task (a stream's status reports, as
// fast as the driver) cannot keep one call from returning: what it posts once the call started
// waits for the next call, and nothing is lost. Without that the first call would run until the
// guard stopped the poster.
TEST_F(VirtualQueue, AThreadPostingWithoutPauseCannotHoldACallForEver) {
    constexpr int kGuard = 1000;
    std::mutex m;
    std::condition_variable changed;
    // Both counters are guarded by m. When they are equal, the poster has nothing left to do and
    // waits.
    int requested = 0;
    int posted = 0;
    bool quit = false;
    int ran = 0;
    // Filled in only after the poster has started. The poster reads it once requested has gone up
    // under m, and that happens after the assignment.
    std::function<void()> task;
    std::thread poster([&] {
        std::unique_lock lock(m);
        for (;;) {
            changed.wait(lock, [&] { return quit || requested > posted; });
            if (quit)
                return;
            queue.post(task);
            ++posted;
            changed.notify_all();
        }
    });
    // Each task has the poster post the next one and waits until it did.
    task = [&] {
        std::unique_lock lock(m);
        // At the guard the task asks for no further post, so a call that kept running such tasks
        // would end and fail the checks instead of hanging.
        if (++ran >= kGuard)
            return;
        ++requested;
        changed.notify_all();
        // Waiting here makes sure the next post is in the queue while runPending is still under
        // way, so the test does not depend on thread timing.
        changed.wait(lock, [&] { return posted == requested; });
    };
    {
        std::unique_lock lock(m);
        ++requested;
        changed.notify_all();
        changed.wait(lock, [&] { return posted == requested; });
    }
    // The first post was made before the loop and each run asks for one more, so after call n
    // there are n tasks run and n + 1 posted.
    for (int call = 1; call <= 3; ++call) {
        queue.runPending();
        std::lock_guard lock(m);
        EXPECT_EQ(ran, call) << "a call ran what another thread posted while it ran";
        EXPECT_EQ(posted, call + 1);
    }
    EXPECT_EQ(queue.pendingCount(), 1u) << "the last post waits for the next call";
    {
        std::lock_guard lock(m);
        // Set under m, so that the poster cannot miss it between testing its condition and going
        // to sleep.
        quit = true;
    }
    changed.notify_all();
    poster.join();
}

TEST(MainQueueProcess, TheMainQueueCanBeDrivenByTheVirtualClock) {
    MainQueue& main = MainQueue::main();
    EXPECT_EQ(&main, &MainQueue::main());
    main.useVirtualClock();
    int fired = 0;
    main.postAfter(3s, [&] { ++fired; });
    main.advance(3s);
    EXPECT_EQ(fired, 1);
    // The queue is shared by the whole process, so later tests must not find it on a clock that
    // moves only when told.
    main.useEventLoop();
    EXPECT_EQ(main.driver(), MainQueue::Driver::EventLoop);
}

}  // namespace
