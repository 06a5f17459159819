/*
 * Checks whom a NotificationCenter calls, on which thread, and until when. An observer is added
 * with an optional name and sender to filter by, and with a queue or none: without a queue it is
 * called inside post on the posting thread, with one the delivery waits until that queue is
 * driven. The tests therefore post first, look at what has already happened, and then call
 * runPending. Those with several threads check that order holds for each poster and that no
 * callback is running or still to come once removeObserver has returned.
 */
#include "platform/NotificationCenter.h"

#include "PostersInOrder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::Dictionary;
using platform::MainQueue;
using platform::Notification;
using platform::NotificationCenter;
using platform::Value;

// Derives from platform::Object so that a Value can hold it by shared pointer and give it back by
// its type.
struct Record : platform::Object {
    int n = 0;
};

class Notifications : public ::testing::Test {
protected:
    NotificationCenter center;
    MainQueue queue{MainQueue::Driver::VirtualClock};
};

TEST_F(Notifications, ObserversReceiveByNameAndSender) {
    // Only the addresses of these two matter: a sender is compared by identity and its content is
    // not read.
    int senderA = 0, senderB = 0;
    const void* a = &senderA;
    const void* b = &senderB;
    struct Observer {
        const char* label;
        std::optional<std::string> name;
        const void* sender;
    };
    // nullopt takes notifications of any name and nullptr those of any sender; where both are
    // given, both must match.
    const Observer observers[] = {
        {"X from anyone", "X", nullptr}, {"anything from A", std::nullopt, a},  {"X from A", "X", a},
        {"Y from anyone", "Y", nullptr}, {"everything", std::nullopt, nullptr},
    };
    std::map<std::string, std::vector<std::string>> got;
    for (const auto& o : observers)
        center.addObserver(o.name, o.sender, nullptr,
                           [&got, label = std::string(o.label), a, b](const Notification& n) {
                               got[label].push_back(n.name + (n.sender == a ? "/A" : n.sender == b ? "/B" : "/-"));
                           });
    center.post("X", a);
    center.post("X", b);
    center.post("Y");
    // No observer asks for Z by name, so it reaches only the two that take any name.
    center.post("Z", a);
    using V = std::vector<std::string>;
    EXPECT_EQ(got["X from anyone"], (V{"X/A", "X/B"}));
    EXPECT_EQ(got["anything from A"], (V{"X/A", "Z/A"}));
    EXPECT_EQ(got["X from A"], (V{"X/A"}));
    EXPECT_EQ(got["Y from anyone"], (V{"Y/-"}));
    EXPECT_EQ(got["everything"], (V{"X/A", "X/B", "Y/-", "Z/A"}));
}

TEST_F(Notifications, UserInfoArrivesWholeWithObjectsSharedByIdentity) {
    auto record = std::make_shared<Record>();
    // Keys may be strings or integers, and a dictionary can hold another. The record goes in as a
    // pointer, not as a copy of its content.
    Dictionary info{{"camera", Value(record)}, {"count", 3}, {7, "integer key"}, {"nested", Dictionary{{"ok", true}}}};
    std::optional<Notification> received;
    center.addObserver("Changed", nullptr, &queue, [&](const Notification& n) { received = n; });
    center.post("Changed", nullptr, info);
    queue.runPending();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->userInfo, info);
    // This compares pointers: the same object must come out, not an equal one.
    EXPECT_EQ(received->userInfo["camera"].object<Record>(), record);
    EXPECT_EQ(received->userInfo.at(7).asString(), "integer key");
}

TEST_F(Notifications, QueuedObserversRunOnTheQueueAndDirectOnesOnThePostingThread) {
    std::thread::id queuedOn, directOn;
    center.addObserver("N", nullptr, &queue, [&](const Notification&) { queuedOn = std::this_thread::get_id(); });
    center.addObserver("N", nullptr, nullptr, [&](const Notification&) { directOn = std::this_thread::get_id(); });
    std::thread poster([&] { center.post("N"); });
    // Read before the join, since a joined thread reports the empty id.
    const auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(directOn, posterId);
    // A default-made id belongs to no thread, so finding it here means the callback has not run
    // yet.
    EXPECT_EQ(queuedOn, std::thread::id()) << "a queued observer must wait for the queue";
    queue.runPending();
    EXPECT_EQ(queuedOn, std::this_thread::get_id());
}

TEST_F(Notifications, ARemovedObserverIsNotCalledForDeliveriesAlreadyQueued) {
    int calls = 0;
    auto token = center.addObserver("N", nullptr, &queue, [&](const Notification&) { ++calls; });
    // This delivery is already in the queue when the observer is removed, while the second post
    // comes after the removal. Neither may reach the callback.
    center.post("N");
    center.removeObserver(token);
    center.removeObserver(token);  // twice is harmless
    center.post("N");
    queue.runPending();
    EXPECT_EQ(calls, 0);
}

TEST_F(Notifications, RemovingFromInsideACallback) {
    std::vector<std::string> calls;
    // Both are captured by reference and read when the callback runs. By then later holds its
    // token, although that observer is added after this callback is written.
    NotificationCenter::Token self, later;
    self = center.addObserver("N", nullptr, nullptr, [&](const Notification&) {
        calls.push_back("self");
        // Removal from inside the observer's own call must not wait for that call to end, or it
        // would never return.
        center.removeObserver(self);
        center.removeObserver(later);
    });
    center.addObserver("N", nullptr, nullptr, [&](const Notification&) { calls.push_back("bystander"); });
    later = center.addObserver("N", nullptr, nullptr, [&](const Notification&) { calls.push_back("later"); });
    center.post("N");
    center.post("N");
    // In the first post, "self" removes itself and "later" before the turn of "later" comes, and
    // "bystander" is still called. The second post finds "bystander" alone.
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "bystander", "bystander"}));
}

TEST_F(Notifications, ANotificationPostedByADirectObserverDoesNotOvertakeItsCause) {
    std::vector<std::string> order;
    center.addObserver("first", nullptr, nullptr, [&](const Notification&) { center.post("second"); });
    // Added after the direct observer on purpose: a center that served its observers strictly one
    // by one would queue "second", posted from inside the direct callback, before "first" had got
    // here.
    center.addObserver(std::nullopt, nullptr, &queue, [&](const Notification& n) { order.push_back(n.name); });
    center.post("first");
    queue.runPending();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

// The observer's owner may go away once removeObserver returns: a call running on another
// thread has finished by then.
TEST_F(Notifications, RemoveWaitsForACallRunningOnAnotherThread) {
    // entered tells the test that the callback has begun and release lets it end, so the test
    // decides how long the call stays open.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> callbackDone{false};
    auto token = center.addObserver("N", nullptr, nullptr, [&](const Notification&) {
        entered.set_value();
        released.wait();
        callbackDone = true;
    });
    std::thread poster([&] { center.post("N"); });
    // Without this wait the removal could come before the post, and the callback would never run.
    entered.get_future().wait();
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        center.removeObserver(token);
        removed = true;
        EXPECT_TRUE(callbackDone.load()) << "removeObserver returned while the callback ran";
    });
    // Gives a removal that does not wait the time to return and be noticed. However slowly the
    // remover starts, the pause cannot make a correct center fail.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(removed.load());
    // This has to come before the joins: the remover waits for the callback, and the callback
    // waits for this.
    release.set_value();
    remover.join();
    poster.join();
    EXPECT_TRUE(removed.load());
}

// Several threads post while the main thread drains the queue: each poster's notifications
// arrive complete and in its order, all on the draining thread.
TEST_F(Notifications, PostsFromSeveralThreadsArriveInOrderPerPoster) {
    constexpr int kThreads = 4;
    constexpr int kEach = 400;
    std::vector<std::vector<std::int64_t>> seen(kThreads);
    bool onDriver = true;
    const auto driver = std::this_thread::get_id();
    center.addObserver("Tick", nullptr, &queue, [&](const Notification& n) {
        // The post below sets both keys to integers each time, so both dereferences have a value.
        seen[*n.userInfo["thread"].asInt64()].push_back(*n.userInfo["seq"].asInt64());
        onDriver = onDriver && std::this_thread::get_id() == driver;
    });
    platformtest::postFromThreadsWhileDriving(queue, kThreads, kEach, [&](int t, int i) {
        center.post("Tick", nullptr, Dictionary{{"thread", t}, {"seq", i}});
    });
    EXPECT_TRUE(onDriver);
    platformtest::expectEachPosterInOrder(seen, kEach);
}

// Observers come and go on other threads while notifications flow.
TEST_F(Notifications, AddingAndRemovingWhilePostingFromOtherThreads) {
    std::atomic<bool> stop{false};
    // Direct observers count on the poster's thread and queued ones on the test's thread, so this
    // must be atomic. stable is only changed from the queue and can be a plain int.
    std::atomic<int> calls{0};
    std::thread poster([&] {
        while (!stop)
            center.post("N");
    });
    std::thread churn([&] {
        for (int i = 0; i < 300; ++i) {
            // Odd rounds use the queue and even ones do not, so removals meet both kinds of
            // delivery.
            auto token = center.addObserver("N", nullptr, i % 2 ? &queue : nullptr,
                                            [&](const Notification&) { calls.fetch_add(1); });
            center.removeObserver(token);
        }
    });
    int stable = 0;
    auto token = center.addObserver("N", nullptr, &queue, [&](const Notification&) { ++stable; });
    // Each call returns although the poster never pauses, because runPending leaves what other
    // threads post meanwhile for the next call.
    for (int i = 0; i < 50; ++i)
        queue.runPending();
    churn.join();
    // The poster loops until it sees this, so it must be set before the join.
    stop = true;
    poster.join();
    center.removeObserver(token);
    // Deliveries for this observer may still be waiting in the queue; the run below must pass over
    // them.
    const int before = stable;
    queue.runPending();
    EXPECT_EQ(stable, before) << "called after its removal";
}

TEST(DefaultCenter, DeliversOnTheMainQueue) {
    MainQueue::main().useVirtualClock();
    NotificationCenter& center = NotificationCenter::defaultCenter();
    EXPECT_EQ(&center, &NotificationCenter::defaultCenter());
    int calls = 0;
    auto token = center.addObserver("Hello", nullptr, &MainQueue::main(), [&](const Notification&) { ++calls; });
    center.post("Hello");
    EXPECT_EQ(calls, 0);
    MainQueue::main().runPending();
    EXPECT_EQ(calls, 1);
    // The default center outlives this test and the callback refers to a local variable, so the
    // observer has to go before the test returns.
    center.removeObserver(token);
    MainQueue::main().useEventLoop();
}

}  // namespace
