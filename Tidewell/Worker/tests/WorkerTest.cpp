/*
 * Checks how a Worker runs, orders and drops its handlers, both with a thread of its own and when
 * the test polls it. With an own thread the test watches atomics until a deadline; without one,
 * handlers run inside poll() on the test's thread, so plain variables and exact handler counts
 * will do. Handlers usually leave marks in captured locals, which the test compares after waiting,
 * polling or destroying the Worker. Log lines written on the run thread are gathered through a
 * hook into storage shared behind a mutex. Tests that count handlers put the tick an hour away, so
 * that it adds nothing to what poll() returns.
 */
#include "Worker.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TidewellLog.h"

namespace {

using namespace std::chrono_literals;
using QNTR::Worker;

// Short ticks so the tests need not wait whole seconds; a tick far away where ticks would only
// get in the way of counting handlers.
constexpr auto kFastTick = 20ms;
// An hour lies far beyond the 5 s wait limit, so the tick armed by the constructor does not
// complete during a test and poll() counts just the handlers the test queued.
constexpr auto kNoTick = std::chrono::hours(1);

// Waits for a condition with a generous upper bound; never a statement about speed.
template <class Predicate>
bool waitFor(Predicate predicate, std::chrono::milliseconds limit = 5000ms) {
    // The steady clock keeps the limit unaffected by changes to the wall clock. The condition is
    // tested before the deadline in each round, so one that becomes true during the last 1 ms
    // sleep still counts as met.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Drives a Worker without its own thread the way its owner does, until the condition holds.
template <class Predicate>
bool pollUntil(Worker& worker, Predicate predicate) {
    // Polls before each look at the condition, so at least one poll takes place even if the
    // condition already holds. Handlers and predicate run on the calling thread, which is why the
    // callers may share plain variables between them. An exception from a handler leaves through
    // here.
    return waitFor([&] {
        worker.poll();
        return predicate();
    });
}

// Collects library log lines for the duration of a test.
class LogCapture {
public:
    // Declare a LogCapture before the Worker under test: locals are destroyed in reverse order, so
    // the run thread has been joined before the hook is taken away.
    LogCapture() { TidewellLog_SetHook(&LogCapture::hook); }
    ~LogCapture() {
        // The hook goes first, then the lines, so that what one test captured cannot satisfy has()
        // in a later one.
        TidewellLog_SetHook(nullptr);
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Matches a substring at exactly the given level; the same text logged at another level does
    // not count.
    static bool has(int level, const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex());
        for (const auto& [lineLevel, text] : lines()) {
            if (lineLevel == level && text.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    // The hook receives no pointer to an object, so it is a static function and writes to static
    // storage. Text is cut to 511 characters plus the terminator, so has() cannot find anything
    // past that. Formatting happens before the lock is taken, which keeps the locked part short.
    static void hook(const char* /*tag*/, int level, const char* format, va_list args) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        std::lock_guard<std::mutex> lock(mutex());
        lines().emplace_back(level, text);
    }
    // A function-local static is initialised once even if two threads arrive together, as the run
    // thread and the test thread may.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<int, std::string>>& lines() {
        static std::vector<std::pair<int, std::string>> captured;
        return captured;
    }
};

// ---------------------------------------------------------------------------------------------
// Tick slots

TEST(WorkerTimerSlots, FillInIndexOrderAndRefuseThe65thWithoutWritingTheIndex) {
    Worker worker(false, kNoTick);
    for (int i = 0; i < Worker::kTimerSlotCount; ++i) {
        int index = -7;
        ASSERT_EQ(worker.registerTimer([] {}, &index), 1);
        EXPECT_EQ(index, i);
    }
    // 12345 is no slot index, so finding it unchanged proves that the refused registration wrote
    // nothing.
    int index = 12345;
    EXPECT_EQ(worker.registerTimer([] {}, &index), 0) << "a full table must not report success";
    EXPECT_EQ(index, 12345);

    // A freed slot is the first free one again.
    EXPECT_EQ(worker.unregisterTimer(17), 1);
    // Registration searches from slot 0 upwards; with the other 63 slots taken, 17 is the one it
    // can find.
    EXPECT_EQ(worker.registerTimer([] {}, &index), 1);
    EXPECT_EQ(index, 17);
}

// The result tells whether the index lies in 0..63, not whether a callback was registered there:
// slot 5 was not filled in this test and still gives 1. The -1 case is a caller's index variable
// that no registration has written yet.
TEST(WorkerTimerSlots, UnregisterAcceptsOnlySlotIndices) {
    struct Case {
        const char* name;
        int index;
        int expected;
    };
    const Case cases[] = {
        {"first", 0, 1},       {"last", 63, 1},         {"one past the end", 64, 0},
        {"far past", 1000, 0}, {"largest", INT_MAX, 0}, {"negative (no slot held)", -1, 0},
        {"free slot", 5, 1},
    };
    Worker worker(false, kNoTick);
    int index = -1;
    ASSERT_EQ(worker.registerTimer([] {}, &index), 1);
    ASSERT_EQ(worker.registerTimer([] {}, nullptr), 1);  // no index wanted
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(worker.unregisterTimer(c.index), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Tick

TEST(WorkerTick, WithoutOwnThreadNothingTicksBeforeTheFirstPoll) {
    // The constructor arms the tick, but a timer that expires is noticed only when somebody runs
    // the service.
    Worker worker(false, kFastTick);
    std::atomic<int> calls{0};
    ASSERT_EQ(worker.registerTimer([&] { ++calls; }, nullptr), 1);

    // Eight periods, 160 ms, is time enough for a tick to show up if anything were running the
    // service.
    std::this_thread::sleep_for(kFastTick * 8);
    EXPECT_EQ(calls.load(), 0) << "a tick callback ran with nobody polling";
    EXPECT_EQ(worker.runThread(), std::thread::id());

    // Missed periods are not made up: the first poll delivers one late tick, which arms the next a
    // full 20 ms ahead. Reaching two calls therefore also shows that the tick re-arms itself.
    EXPECT_TRUE(pollUntil(worker, [&] { return calls.load() >= 2; }));
    EXPECT_EQ(worker.runThread(), std::this_thread::get_id());
}

// A, B and C take slots 0, 1 and 2. Freeing slot 0 lets D replace A there, so a tick calls D, B, C
// although D was registered last, and two ticks give DBCDBC.
TEST(WorkerTick, CallsTheSlotsInIndexOrderOncePerTick) {
    Worker worker(false, kFastTick);
    std::vector<char> seen;
    int index = -1;
    ASSERT_EQ(worker.registerTimer([&] { seen.push_back('A'); }, &index), 1);
    ASSERT_EQ(worker.registerTimer([&] { seen.push_back('B'); }, nullptr), 1);
    ASSERT_EQ(worker.registerTimer([&] { seen.push_back('C'); }, nullptr), 1);
    ASSERT_EQ(worker.unregisterTimer(index), 1);
    ASSERT_EQ(worker.registerTimer([&] { seen.push_back('D'); }, &index), 1);
    ASSERT_EQ(index, 0);

    // This must be an ASSERT, since the next line reads six elements. One tick adds three, so the
    // size goes from 0 to 3 to 6.
    ASSERT_TRUE(pollUntil(worker, [&] { return seen.size() >= 6; }));
    EXPECT_EQ(std::string(seen.begin(), seen.begin() + 6), "DBCDBC");
}

// A callback that unregisters its own slot, optionally registering a replacement: no deadlock,
// the old callback is never called again, and it keeps working on its own captures after the
// slot has been handed over (the address sanitizer catches a callback freed while running).
TEST(WorkerTick, CallbackThatUnregistersItselfIsNotCalledAgain) {
    struct Case {
        const char* name;
        bool registerReplacement;
    };
    for (const Case& c : {Case{"unregister only", false}, Case{"unregister and register another", true}}) {
        SCOPED_TRACE(c.name);
        Worker worker(true, kFastTick);
        std::atomic<int> witness{0};
        std::atomic<int> witnessAtSelfCall{-1};
        std::atomic<int> selfCalls{0};
        std::atomic<int> replacementCalls{0};
        std::atomic<int> payloadSeen{0};
        int selfIndex = -1;
        int replacementIndex = -1;

        ASSERT_EQ(worker.registerTimer([&] { ++witness; }, nullptr), 1);
        const std::string payload(4096, 'x');  // a heap-held capture
        // The index is written while registerTimer holds the slot lock, and the tick needs that
        // lock to call anything, so the callback finds selfIndex already set even if a tick is due
        // at once.
        ASSERT_EQ(worker.registerTimer(
                      [&, payload] {
                          ++selfCalls;
                          // The witness holds slot 0 and runs earlier in the same tick, so this
                          // records the current tick's number. Three more witness calls then mean
                          // three further ticks in which the unregistered callback had its chance
                          // to be called.
                          witnessAtSelfCall = witness.load();
                          EXPECT_EQ(worker.unregisterTimer(selfIndex), 1);
                          if (c.registerReplacement) {
                              // The replacement lands in the slot being run, which drops the
                              // table's reference to this very callback; the tick's local
                              // reference is what keeps the captures alive for the next line. The
                              // loop has already passed this slot, so the replacement is first
                              // called on the next tick.
                              EXPECT_EQ(worker.registerTimer([&] { ++replacementCalls; }, &replacementIndex), 1);
                          }
                          // 4096 characters do not fit inside the string object itself, so this
                          // touches heap memory that would be gone had the callback been destroyed
                          // with its slot.
                          payloadSeen = static_cast<int>(payload.size());
                      },
                      &selfIndex),
                  1);

        ASSERT_TRUE(
            waitFor([&] { return witnessAtSelfCall.load() >= 0 && witness.load() >= witnessAtSelfCall.load() + 3; }));
        EXPECT_EQ(selfCalls.load(), 1);
        EXPECT_EQ(payloadSeen.load(), 4096);
        if (c.registerReplacement) {
            EXPECT_EQ(replacementIndex, selfIndex) << "the freed slot is the first free one";
            EXPECT_TRUE(waitFor([&] { return replacementCalls.load() >= 2; }));
        }
    }
}

TEST(WorkerTick, RegistrationFromAnotherThreadIsSerialisedWithTheTick) {
    Worker worker(true, 1ms);
    std::atomic<int> witness{0};
    ASSERT_EQ(worker.registerTimer([&] { ++witness; }, nullptr), 1);

    // Churn the table while ticks run (the thread sanitizer build checks the slot lock).
    std::atomic<int> churned{0};
    // The witness keeps slot 0, so these rounds reuse slot 1. The short sleep in one round of
    // three lets ticks fall between registering and unregistering as well as around them. How
    // often the callback runs is chance, so churned is not checked.
    for (int round = 0; round < 300; ++round) {
        int index = -1;
        ASSERT_EQ(worker.registerTimer([&] { ++churned; }, &index), 1);
        if (round % 3 == 0) {
            std::this_thread::sleep_for(100us);
        }
        ASSERT_EQ(worker.unregisterTimer(index), 1);
    }

    // Once unregisterTimer has returned, the callback is neither running nor called again.
    std::atomic<int> calls{0};
    int index = -1;
    ASSERT_EQ(worker.registerTimer([&] { ++calls; }, &index), 1);
    ASSERT_TRUE(waitFor([&] { return calls.load() > 0; }));
    ASSERT_EQ(worker.unregisterTimer(index), 1);
    // Unregistering waits for the slot lock, which a tick holds while it calls callbacks, so no
    // call is in progress and this count is final. Five more witness ticks below give a late call
    // time to show.
    const int callsAtUnregister = calls.load();
    const int witnessAtUnregister = witness.load();
    ASSERT_TRUE(waitFor([&] { return witness.load() >= witnessAtUnregister + 5; }));
    EXPECT_EQ(calls.load(), callsAtUnregister);
}

// The exception leaves the tick handler after it has re-armed the timer, and unwinding releases
// the slot lock and clears the tick thread. The run loop logs it and goes on, and the slot stays
// in use, so the same callback gets its second and third calls.
TEST(WorkerTick, CallbackThatThrowsIsLoggedAndTheTickGoesOn) {
    LogCapture log;
    Worker worker(true, kFastTick);
    std::atomic<int> calls{0};
    ASSERT_EQ(worker.registerTimer(
                  [&] {
                      if (++calls == 1) {
                          throw std::runtime_error("tick callback failure");
                      }
                  },
                  nullptr),
              1);
    EXPECT_TRUE(waitFor([&] { return calls.load() >= 3; }));
    // No wait is needed: the run thread logged the first call's exception before it could make the
    // third call.
    EXPECT_TRUE(LogCapture::has(QNTR::Log::kError, "tick callback failure"));
}

// ---------------------------------------------------------------------------------------------
// Poll and the deferred list

TEST(WorkerPoll, RunsReadyHandlersThenDeferredOnesInOrderThenEmptiesTheList) {
    Worker worker(false, kNoTick);
    std::vector<std::string> order;
    const int ownerA = 0;
    const int ownerB = 0;

    worker.post([&] { order.push_back("P1"); });
    worker.queueDeferred(
        [&] {
            order.push_back("D1");
            worker.queueDeferred([&] { order.push_back("D3"); }, &ownerB);  // appended while running
            worker.post([&] { order.push_back("P2"); });                    // ready only for the next poll
        },
        &ownerA);
    worker.queueDeferred([&] { order.push_back("D2"); }, &ownerB);

    // P1 comes from the service, then D1, D2 and the D3 appended by D1 from the deferred list: 1 +
    // 3 = 4. P2 was posted after the service's part of this poll was over, so it is the single
    // handler of the next one.
    EXPECT_EQ(worker.poll(), 4u);
    EXPECT_EQ(order, (std::vector<std::string>{"P1", "D1", "D2", "D3"}));
    EXPECT_EQ(worker.poll(), 1u) << "deferred handlers ran twice";
    EXPECT_EQ(order.back(), "P2");
    EXPECT_EQ(worker.poll(), 0u);
}

TEST(WorkerPoll, CancelDeferredRemovesOneOwnersHandlersAndKeepsTheOrder) {
    Worker worker(false, kNoTick);
    // Keys are compared by address, so these equal values are still four different owners.
    const int k1 = 0;
    const int k2 = 0;
    const int k3 = 0;
    const int unknown = 0;
    std::string order;
    worker.queueDeferred([&] { order += '1'; }, &k1);
    worker.queueDeferred(
        [&] {
            order += '2';
            // Works in the middle of the poll because each handler is taken off the list before it
            // runs, and the list is looked at afresh for the next one.
            worker.cancelDeferred(&k3);  // cancelled by a running deferred handler
        },
        &k2);
    worker.queueDeferred([&] { order += '3'; }, &k1);
    worker.queueDeferred([&] { order += '4'; }, &k3);
    worker.queueDeferred([&] { order += '5'; }, &k2);
    // A null key is an ordinary key: cancelling other owners leaves this handler in place.
    worker.queueDeferred([&] { order += '6'; }, nullptr);

    worker.cancelDeferred(&k1);
    worker.cancelDeferred(&unknown);
    // Cancelling k1 removes 1 and 3, and the unknown key removes nothing. Of 2, 4, 5, 6, handler 2
    // removes 4, so three run and leave "256".
    EXPECT_EQ(worker.poll(), 3u);
    EXPECT_EQ(order, "256");
}

TEST(WorkerPoll, MarksTheCallerAsRunThread) {
    Worker worker(false, kNoTick);
    EXPECT_EQ(worker.runThread(), std::thread::id());
    std::thread::id other;
    std::thread([&] {
        worker.poll();
        other = std::this_thread::get_id();
    }).join();
    // poll() does not clear the mark when it returns, so the Worker still names a thread that has
    // already ended.
    EXPECT_EQ(worker.runThread(), other);
    worker.poll();
    EXPECT_EQ(worker.runThread(), std::this_thread::get_id());
}

// ---------------------------------------------------------------------------------------------
// Post and dispatch

enum class Context { PostedHandler, DeferredHandler, TickCallback };

// On the Worker's own thread - whatever kind of handler is running - dispatch runs inline and
// post queues.
TEST(WorkerDispatch, OnTheRunThreadRunsInlineWhilePostQueues) {
    struct Case {
        const char* name;
        bool ownThread;
        Context context;
    };
    const Case cases[] = {
        {"own thread, posted handler", true, Context::PostedHandler},
        {"own thread, deferred handler", true, Context::DeferredHandler},
        {"own thread, tick callback", true, Context::TickCallback},
        {"polled, posted handler", false, Context::PostedHandler},
        {"polled, deferred handler", false, Context::DeferredHandler},
        {"polled, tick callback", false, Context::TickCallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Worker worker(c.ownThread, kFastTick);
        std::atomic<bool> dispatchedRan{false};
        std::atomic<bool> postedRan{false};
        // Both results start at the value that fails the checks, so they pass only if the probe
        // has set them.
        bool dispatchedInline = false;
        bool postedInline = true;
        std::thread::id probeThread;
        std::atomic<bool> probed{false};
        const int owner = 0;

        auto probe = [&] {
            probeThread = std::this_thread::get_id();
            // Reading the flag right after the call shows whether the handler ran inside it. The
            // posted handler needs the run thread, which is busy with this probe, so its flag must
            // still be false.
            worker.dispatch([&] { dispatchedRan = true; });
            dispatchedInline = dispatchedRan.load();
            worker.post([&] { postedRan = true; });
            postedInline = postedRan.load();
            probed = true;
        };
        switch (c.context) {
        case Context::PostedHandler:
            worker.post(probe);
            break;
        case Context::DeferredHandler:
            // The deferred list has no lock and belongs to the run thread, so the test queues from
            // a posted handler instead of from its own thread.
            worker.post([&] { worker.queueDeferred(probe, &owner); });
            break;
        case Context::TickCallback: {
            // The tick keeps calling the slot, and a second probe would overwrite the results
            // while the test reads them. The flag is held by pointer because std::function needs a
            // callable it can copy, and an atomic cannot be copied.
            auto once = std::make_shared<std::atomic<bool>>(false);
            ASSERT_EQ(worker.registerTimer(
                          [&, once] {
                              if (!once->exchange(true)) {
                                  probe();
                              }
                          },
                          nullptr),
                      1);
            break;
        }
        }
        // Waits for the posted handler too: when polled, one posted from a deferred handler is not
        // ready until the following poll.
        const auto done = [&] { return probed.load() && postedRan.load(); };
        ASSERT_TRUE(c.ownThread ? waitFor(done) : pollUntil(worker, done));
        EXPECT_TRUE(dispatchedInline);
        EXPECT_FALSE(postedInline);
        EXPECT_EQ(probeThread, worker.runThread());
        if (c.ownThread) {
            EXPECT_NE(probeThread, std::this_thread::get_id());
        }
    }
}

TEST(WorkerDispatch, FromAnotherThreadIsQueued) {
    {
        // Before the first poll the run thread is the default id, which equals no running thread,
        // so dispatch has to queue.
        Worker worker(false, kNoTick);
        bool ran = false;
        worker.dispatch([&] { ran = true; });
        EXPECT_FALSE(ran) << "ran inline on a thread that never polled";
        EXPECT_EQ(worker.poll(), 1u);
        EXPECT_TRUE(ran);
    }
    {
        Worker worker(true, kNoTick);
        std::atomic<bool> ran{false};
        std::thread::id ranOn;
        worker.dispatch([&] {
            // A plain variable is enough, as it is written before the atomic flag and read after
            // the flag was seen.
            ranOn = std::this_thread::get_id();
            ran = true;
        });
        ASSERT_TRUE(waitFor([&] { return ran.load(); }));
        EXPECT_NE(ranOn, std::this_thread::get_id());
        EXPECT_EQ(ranOn, worker.runThread());
    }
}

// ---------------------------------------------------------------------------------------------
// Run loop

TEST(WorkerRunLoop, StdExceptionFromAHandlerIsLoggedAndTheLoopGoesOn) {
    LogCapture log;
    Worker worker(true, kNoTick);
    std::atomic<bool> afterHandler{false};
    std::atomic<bool> afterDeferred{false};
    const int owner = 0;

    worker.post([] { throw std::runtime_error("posted handler failure"); });
    worker.post([&] { afterHandler = true; });
    // The handler that throws has already been taken off the list, so the second one is left
    // behind. The run loop sees the list is not empty and polls again without blocking; if it
    // blocked, nothing would wake it, with the tick an hour away, and the wait below would time
    // out.
    worker.post([&] {
        worker.queueDeferred([] { throw std::logic_error("deferred handler failure"); }, &owner);
        worker.queueDeferred([&] { afterDeferred = true; }, &owner);
    });

    EXPECT_TRUE(waitFor([&] { return afterHandler.load() && afterDeferred.load(); }));
    EXPECT_TRUE(LogCapture::has(QNTR::Log::kError, "posted handler failure"));
    EXPECT_TRUE(LogCapture::has(QNTR::Log::kError, "deferred handler failure"));
}

// An idle Worker thread waits for work instead of spinning: over a stretch with nothing to do,
// its thread uses a small part of the elapsed time (a spinning loop uses all of it).
TEST(WorkerRunLoop, IdleThreadWaitsInsteadOfSpinning) {
    Worker worker(true, kNoTick);
    const auto threadCpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    std::atomic<std::int64_t> cpuBefore{-1};
    std::atomic<std::int64_t> cpuAfter{-1};
    // This clock counts the CPU time of the thread that reads it, so both readings are taken in
    // handlers on the run thread. The -1 start value means no reading yet.
    worker.post([&] { cpuBefore = std::chrono::nanoseconds(threadCpu()).count(); });
    ASSERT_TRUE(waitFor([&] { return cpuBefore.load() >= 0; }));
    const auto idleStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(300ms);
    worker.post([&] { cpuAfter = std::chrono::nanoseconds(threadCpu()).count(); });
    ASSERT_TRUE(waitFor([&] { return cpuAfter.load() >= 0; }));
    const auto idle = std::chrono::nanoseconds(std::chrono::steady_clock::now() - idleStart).count();
    // After a sleep of 300 ms the bound is at least about 150 ms: far more than a blocked thread
    // uses, well below what a spinning one would.
    EXPECT_LT(cpuAfter.load() - cpuBefore.load(), idle / 2);
}

// ---------------------------------------------------------------------------------------------
// Destruction

TEST(WorkerDestruction, WaitsForTheHandlerThatIsRunning) {
    auto worker = std::make_unique<Worker>(true, kNoTick);
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    auto state = std::make_shared<std::vector<int>>(1000, 7);  // what the handler works on
    worker->post([&, state] {
        entered = true;
        std::this_thread::sleep_for(200ms);
        (*state)[999] = 8;
        finished = true;
    });
    // Destroying the Worker before the handler has begun would drop it unrun, so the test waits
    // for its start; the 200 ms sleep then keeps it busy when the destructor is called.
    ASSERT_TRUE(waitFor([&] { return entered.load(); }));
    worker.reset();
    EXPECT_TRUE(finished.load()) << "the destructor returned while a handler was still running";
    // The handler's copy is gone as well, so by the time the destructor returns the queue no
    // longer holds on to what it captured.
    EXPECT_EQ(state.use_count(), 1);
}

TEST(WorkerDestruction, PendingHandlersAreDestroyedWithoutRunning) {
    for (const bool ownThread : {true, false}) {
        SCOPED_TRACE(ownThread ? "own thread" : "polled");
        auto worker = std::make_unique<Worker>(ownThread, kNoTick);
        auto sentinel = std::make_shared<int>(0);
        std::atomic<bool> ran{false};
        std::atomic<bool> entered{false};
        const int owner = 0;
        if (ownThread) {
            // Keep the thread busy so that what follows stays queued.
            worker->post([&] {
                entered = true;
                std::this_thread::sleep_for(100ms);
            });
            ASSERT_TRUE(waitFor([&] { return entered.load(); }));
        }
        worker->post([&, sentinel] { ran = true; });
        worker->queueDeferred([&, sentinel] { ran = true; }, &owner);
        ASSERT_EQ(worker->registerTimer([&, sentinel] { ran = true; }, nullptr), 1);
        worker.reset();
        EXPECT_FALSE(ran.load());
        // The service's queue, the deferred list and the tick slot held one copy each, so the
        // count falls from 4 to 1 when the Worker's state is destroyed.
        EXPECT_EQ(sentinel.use_count(), 1);
    }
}

TEST(WorkerDestruction, HandlerOnTheOwnThreadMayDeleteItsWorker) {
    // A raw pointer, because the handler does the deleting and a smart pointer here would delete a
    // second time.
    auto* worker = new Worker(true, kNoTick);
    auto sentinel = std::make_shared<int>(0);
    std::atomic<bool> deleted{false};
    std::atomic<bool> laterRan{false};
    std::atomic<bool> gate{false};
    // Hold the thread until everything is queued: the Worker must not be gone while we post.
    worker->post([&] { waitFor([&] { return gate.load(); }); });
    // The destructor finds itself on its own thread and detaches instead of joining. The flag
    // therefore turns true while the thread still holds the state, and the sentinel's count has to
    // be waited for rather than compared once.
    worker->post([&, worker] {
        delete worker;
        deleted = true;
    });
    worker->post([&, sentinel] { laterRan = true; });
    gate = true;
    ASSERT_TRUE(waitFor([&] { return deleted.load(); }));
    // The thread frees the Worker's state, and with it the queued handler, once it has left
    // the run loop.
    EXPECT_TRUE(waitFor([&] { return sentinel.use_count() == 1; }));
    EXPECT_FALSE(laterRan.load());
}

TEST(WorkerDestruction, HandlerOnThePollingThreadMayDeleteItsWorker) {
    auto* worker = new Worker(false, kNoTick);
    bool deleted = false;
    bool deferredRan = false;
    const int owner = 0;
    worker->queueDeferred([&] { deferredRan = true; }, &owner);
    // Runs before the deferred handler although it was queued later, since a poll serves the
    // service first. Worker::poll() holds its own reference to the state, so the loop can still
    // read the stop request after the delete and leave the deferred list alone.
    worker->post([&, worker] {
        delete worker;
        deleted = true;
    });
    worker->poll();
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(deferredRan) << "a deferred handler ran after its Worker was deleted";
}

// The shutdown handlers run once, in order, when the Worker goes - after a handler still queued
// was dropped unrun, while the service still exists - and a cancelled owner's do not run; a
// Worker deleted from its own handler runs them on that thread before it returns.
TEST(WorkerDestruction, ShutdownHandlersRunOnceWhenTheWorkerGoes) {
    for (const bool fromOwnHandler : {false, true}) {
        SCOPED_TRACE(fromOwnHandler ? "deleted from its own handler" : "deleted by its owner");
        // In one case the run thread deletes this Worker and in the other the test does, so no
        // smart pointer owns it.
        auto* worker = new Worker(true, kNoTick);
        std::vector<int> ran;  // written on the thread that destroys the Worker, read after
        std::atomic<bool> queuedRan{false};
        std::atomic<bool> serviceAlive{false};
        const int kept = 0;
        const int cancelled = 0;
        worker->queueAtShutdown([&] { ran.push_back(1); }, &kept);
        worker->queueAtShutdown([&] { ran.push_back(99); }, &cancelled);
        worker->queueAtShutdown(
            [&, worker] {
                // The service is still there: a timer can still be made on it and dropped.
                boost::asio::steady_timer timer(worker->ioService());
                // Reached only if a timer could be built on the service, so it shows that the
                // service outlasts the stop and the join.
                serviceAlive = true;
                ran.push_back(2);
            },
            &kept);
        EXPECT_EQ(worker->shutdownHandlerCount(), 3u);
        worker->cancelAtShutdown(&cancelled);
        EXPECT_EQ(worker->shutdownHandlerCount(), 2u) << "what is still to finish, the cancelled one not";
        std::atomic<bool> deleted{false};
        std::atomic<bool> gate{false};
        // Holds the run thread so that the handler posted after it is still queued when the
        // destructor stops the service.
        worker->post([&] { waitFor([&] { return gate.load(); }); });
        if (fromOwnHandler) {
            worker->post([&, worker] {
                delete worker;
                deleted = true;
            });
            worker->post([&] { queuedRan = true; });
            gate = true;
            ASSERT_TRUE(waitFor([&] { return deleted.load(); }));
        } else {
            worker->post([&] { queuedRan = true; });
            // The delete below blocks until the gate handler returns, so another thread has to
            // open the gate. The 50 ms delay lets the destructor request the stop first; a gate
            // opened earlier would let the queued handler run.
            std::thread([&] {
                std::this_thread::sleep_for(50ms);
                gate = true;
            }).detach();
            delete worker;
        }
        // Exactly 1 and 2 shows that the kept handlers ran once and in order, and that the
        // cancelled 99 did not run.
        EXPECT_EQ(ran, (std::vector<int>{1, 2}));
        EXPECT_TRUE(serviceAlive.load());
        EXPECT_FALSE(queuedRan.load());
    }
}

}  // namespace
