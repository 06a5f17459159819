/*
 * Checks the mutex, event, semaphore and thread-name calls through the handles they work on. Each
 * handle starts as nullptr, is filled by a create call that must return kOSResultOk, and is passed
 * by address to its destroy call. Helper threads show blocking and waking, and they are joined
 * before a test ends. The thread-name test works in threads of its own and reads the names back
 * from pthreads.
 */
#include "OSIsolate.h"
#include "OSThreadName.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <pthread.h>

namespace {

TEST(OSMutex, SameThreadLocksTwiceAndOtherThreadsWaitForBothUnlocks) {
    OSMutex mutex = nullptr;
    ASSERT_EQ(OSMutex_Create(&mutex), kOSResultOk);
    ASSERT_NE(mutex, nullptr);

    ASSERT_EQ(OSMutex_Lock(mutex), 0);
    ASSERT_EQ(OSMutex_Lock(mutex), 0);  // recursive: does not block

    // After one unlock the recursive mutex still has one lock left, so the helper must still be
    // blocked when the 30 ms sleep ends. A helper that starts late also leaves the flag false, so
    // a slow machine cannot make this check fail.
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        OSMutex_Lock(mutex);
        acquired = true;
        OSMutex_Unlock(mutex);
    });
    ASSERT_EQ(OSMutex_Unlock(mutex), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(acquired.load()) << "one unlock of two released the mutex";
    ASSERT_EQ(OSMutex_Unlock(mutex), 0);
    other.join();
    EXPECT_TRUE(acquired.load());

    EXPECT_EQ(OSMutex_Destroy(&mutex), 0);
    EXPECT_EQ(mutex, nullptr);
    EXPECT_EQ(OSMutex_Destroy(&mutex), 0);  // second destroy is harmless
    EXPECT_EQ(OSMutex_Destroy(nullptr), 0);
}

TEST(OSMutexGuard, ReleaseUnlocksAtScopeEnd) {
    OSMutex mutex = nullptr;
    ASSERT_EQ(OSMutex_Create(&mutex), kOSResultOk);
    {
        OSMutex_Lock(mutex);
        // The guard takes over a lock that is already held; the locking is the line before it.
        OSMutexGuard_Release guard(mutex);
    }
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        OSMutex_Lock(mutex);
        acquired = true;
        OSMutex_Unlock(mutex);
    });
    // If the guard had not unlocked, the helper would block in OSMutex_Lock and this join would
    // hang rather than reach the check.
    other.join();
    EXPECT_TRUE(acquired.load());
    { OSMutexGuard_Destroy destroyer(&mutex); }
    EXPECT_EQ(mutex, nullptr);
}

TEST(OSEvent, CountNeverExceedsOne) {
    OSEvent event = nullptr;
    ASSERT_EQ(OSEvent_Create(&event, false), kOSResultOk);
    EXPECT_EQ(OSEvent_TryWait(event), -1);
    // Two posts with no wait between them leave a count of one: the first try-wait takes it and
    // the second finds nothing.
    OSEvent_Post(event);
    OSEvent_Post(event);
    EXPECT_EQ(OSEvent_TryWait(event), 0);
    EXPECT_EQ(OSEvent_TryWait(event), -1);
    OSEvent_Destroy(&event);
    EXPECT_EQ(event, nullptr);
    OSEvent_Destroy(&event);

    // Created with true the event starts out signalled, so a wait of zero succeeds without a post.
    ASSERT_EQ(OSEvent_Create(&event, true), kOSResultOk);
    EXPECT_EQ(OSEvent_Wait(event, 0), 0);
    OSEvent_Destroy(&event);
}

TEST(OSSema, CountsUpToItsMaximum) {
    OSSema sema = nullptr;
    ASSERT_EQ(OSSema_Create(&sema, 1, 3), kOSResultOk);
    // Starting at 1, two of the five posts bring the count to the maximum of 3 and the other three
    // add nothing, so the loop below takes exactly 3.
    for (int i = 0; i < 5; ++i) {
        OSSema_Post(sema);
    }
    int taken = 0;
    while (OSSema_Wait(sema, 0) == 0) {
        ++taken;
    }
    EXPECT_EQ(taken, 3);
    OSSema_Destroy(&sema);
    EXPECT_EQ(sema, nullptr);
}

TEST(OSSema, TimedWaitOnEmptySemaphoreTimesOutNoEarlier) {
    OSSema sema = nullptr;
    ASSERT_EQ(OSSema_Create(&sema, 0, 1), kOSResultOk);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OSSema_Wait(sema, 50), -1);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Only the lower bound is checked, because how late a thread wakes depends on the load of the
    // machine.
    EXPECT_GE(waited, std::chrono::milliseconds(50));
    OSSema_Destroy(&sema);
}

TEST(OSSema, PostFromAnotherThreadWakesTimedAndUnlimitedWaiters) {
    OSSema sema = nullptr;
    ASSERT_EQ(OSSema_Create(&sema, 0, 10), kOSResultOk);
    // The first post comes after about 20 ms, far inside the 10,000 ms limit; the second serves
    // the wait without a limit. The zero wait after the join shows that two waits used up both
    // posts.
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        OSSema_Post(sema);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        OSSema_Post(sema);
    });
    EXPECT_EQ(OSSema_Wait(sema, 10'000), 0);
    EXPECT_EQ(OSSema_Wait(sema, kOSWaitForever), 0);
    poster.join();
    EXPECT_EQ(OSSema_Wait(sema, 0), -1);
    OSSema_Destroy(&sema);
}

TEST(OSSema, NullHandlesAreRefused) {
    EXPECT_EQ(OSSema_Wait(nullptr, 0), -1);
    EXPECT_EQ(OSSema_Post(nullptr), -1);
    OSSema_Destroy(nullptr);
    EXPECT_NE(OSMutex_Lock(nullptr), 0);
}

// The name /proc shows for the calling thread.
std::string shownName() {
    // Linux thread names take up to 16 bytes with the terminator, so 32 is ample. The array is
    // zeroed, so a failed call gives an empty string.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(OSThreadName, NamesTheCallingThreadCutToFifteenBytesAndItsLaterThreadsInheritIt) {
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"tw-worker", "tw-worker"},
        {"a-name-longer-than-fifteen", "a-name-longer-t"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string own, inherited;
        // A fresh thread per case leaves the test runner's own name alone. The inner thread is
        // started after the naming, because a new Linux thread copies its creator's name at that
        // moment. Both strings are read only after the joins, so they need no lock.
        std::thread([&] {
            OSThread_SetName(c.given);
            own = shownName();
            std::thread([&] { inherited = shownName(); }).join();
        }).join();
        EXPECT_EQ(own, c.shown) << c.given;
        EXPECT_EQ(inherited, c.shown) << c.given;
    }
    // No name keeps the one there is.
    std::string kept;
    std::thread([&] {
        OSThread_SetName("before");
        OSThread_SetName(nullptr);
        kept = shownName();
    }).join();
    EXPECT_EQ(kept, "before");
}

}  // namespace
