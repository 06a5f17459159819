// The main queue and the notification centre on the Qt event loop, as the application runs them.
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::MainQueue;
using platform::Notification;
using platform::NotificationCenter;

// Shares one QCoreApplication across the suite, while every test gets its own loop_ and timedOut_
// from a fresh fixture object. A test queues its work first, then blocks in runLoop() until a task
// calls quit(). quit() must come from work that the loop itself runs, because QEventLoop::exec()
// clears an earlier quit when it starts.
class EventLoopQueue : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QCoreApplication takes argc by reference and keeps using argc and argv as long as it
        // lives, so they are static rather than locals of this function.
        static int argc = 1;
        static char name[] = "platform_runtime_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    void SetUp() override { MainQueue::main().useEventLoop(); }
    void TearDown() override { MainQueue::main().useEventLoop(); }

    // Runs the application's event loop until quit() or a generous safety limit.
    void runLoop() {
        // Being a local, the guard stops when runLoop() returns, so its timeout cannot fire into a
        // later loop. A loop that is never told to quit ends after 20000 ms with a failed
        // expectation instead of hanging the run.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop_, [this] {
            timedOut_ = true;
            loop_.quit();
        });
        guard.start(20000);
        loop_.exec();
        EXPECT_FALSE(timedOut_) << "the event loop never got to the tasks";
    }
    void quit() { loop_.quit(); }

    static QCoreApplication* app_;
    QEventLoop loop_;
    bool timedOut_ = false;
};

QCoreApplication* EventLoopQueue::app_ = nullptr;

// Delivering Qt's posted calls from inside a running task (as the tests' animation driver does
// when a widget starts an animation) runs no queued task nested inside it while a DeferTasks
// lives; the tasks run on the loop's next turn, in order.
TEST_F(EventLoopQueue, DeferredTasksWaitForTheLoopInsteadOfRunningNested) {
    // Task 1 posts task 2 and then delivers posted calls by hand while it is still running. Were 2
    // run nested there, ran would already hold two entries and nestedRan would become true. Task 3
    // is posted last and is the one that quits, so the loop ends with {1, 2, 3} only if 2 ran
    // before it.
    MainQueue& queue = MainQueue::main();
    std::vector<int> ran;
    bool nestedRan = false;
    queue.post([&] {
        ran.push_back(1);
        queue.post([&] { ran.push_back(2); });
        {
            const MainQueue::DeferTasks later;
            // A null receiver delivers the pending MetaCall events of every object in this thread,
            // not just the queue's own.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            nestedRan = ran.size() > 1;
        }
        queue.post([&] {
            ran.push_back(3);
            quit();
        });
    });
    runLoop();
    EXPECT_FALSE(nestedRan);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST_F(EventLoopQueue, PostsFromAWorkerRunOnTheApplicationThreadInOrder) {
    MainQueue& queue = MainQueue::main();
    constexpr int kTasks = 200;
    std::vector<int> seen;
    bool onAppThread = true;
    // seen and onAppThread have no lock: the tasks that write them are expected on the application
    // thread, which is also the one that reads them after the loop. The worker only posts, and may
    // do so before or during exec().
    std::thread worker([&] {
        for (int i = 0; i < kTasks; ++i)
            queue.post([&, i] {
                seen.push_back(i);
                onAppThread = onAppThread && QThread::currentThread() == app_->thread();
                // Quitting on index 199 also tests the order: if that task overtook others, the
                // loop would end early and the size check below would fail.
                if (i == kTasks - 1)
                    quit();
            });
    });
    runLoop();
    worker.join();
    EXPECT_TRUE(onAppThread);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i)
        ASSERT_EQ(seen[i], i);
}

TEST_F(EventLoopQueue, DelaysAndTimersFireAndCancelOnTheEventLoop) {
    MainQueue& queue = MainQueue::main();
    std::vector<std::string> ran;
    int ticks = 0;
    bool lateRan = false;
    // Both the timer and the late task call this, since either can finish last. Normally the third
    // tick comes near 15 ms, finds lateRan false and leaves the loop running until the 30 ms task
    // quits it; on a loaded machine the third tick may be the one that quits.
    auto maybeQuit = [&] {
        if (ticks == 3 && lateRan)
            quit();
    };
    // Posted first: whatever the machine's load, it is due before every delay below.
    queue.post([&] { ran.push_back("now"); });
    // Declared before it is assigned so that the callback can capture it by reference and cancel
    // its own timer. The callback runs from the loop, by which time the handle is set.
    MainQueue::Handle timer;
    timer = queue.timer(5ms, [&] {
        ran.push_back("tick");
        if (++ticks == 3)
            queue.cancel(timer);
        maybeQuit();
    });
    // Due at 10 ms, well before the 30 ms task that the loop has to wait for, so a cancel that did
    // not work would show up in ran.
    auto cancelled = queue.postAfter(10ms, [&] { ran.push_back("cancelled"); });
    queue.postAfter(30ms, [&] {
        ran.push_back("late");
        lateRan = true;
        maybeQuit();
    });
    EXPECT_TRUE(queue.cancel(cancelled));
    EXPECT_TRUE(ran.empty()) << "a post runs from the event loop, never inside post()";
    runLoop();
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran.front(), "now");
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "tick"), 3);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "cancelled"), 0);
    // Nothing may be left behind: two tasks have run, one was cancelled, and the timer cancelled
    // itself on its third tick.
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(EventLoopQueue, NotificationsFromAWorkerReachMainQueueObserversOnTheApplicationThread) {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    std::vector<std::int64_t> seen;
    bool onAppThread = true;
    auto token = center.addObserver("Progress", nullptr, &MainQueue::main(), [&](const Notification& n) {
        // A missing or non-integer step becomes -1, which matches no expected value from 0 to 49.
        seen.push_back(n.userInfo["step"].asInt64().value_or(-1));
        onAppThread = onAppThread && QThread::currentThread() == app_->thread();
        if (seen.size() == 50)
            quit();
    });
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            center.post("Progress", nullptr, platform::Dictionary{{"step", i}});
    });
    runLoop();
    worker.join();
    // The handler refers to this test's locals, so it has to be removed before they go out of
    // scope. By now the worker has been joined and posts nothing more.
    center.removeObserver(token);
    EXPECT_TRUE(onAppThread);
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(seen[i], i);
}

}  // namespace
