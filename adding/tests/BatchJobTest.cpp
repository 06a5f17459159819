// The batch job: which completions count, when a job ends, and its bound on the main queue's
// clock.
#include "BatchJob.h"

#include "platform/Config.h"
#include "platform/MainQueue.h"

#include <gtest/gtest.h>

#include <chrono>

namespace adding {
namespace {

using namespace std::chrono_literals;
using platform::Dictionary;
using platform::Value;

// The fixture puts the main queue on its virtual clock, so a test moves time with advance() and
// never really waits for a bound. The queue and the Config are shared between tests, so what one
// test changes there has to be undone before the next.
class BatchJobTest : public ::testing::Test {
protected:
    void SetUp() override { queue().useVirtualClock(); }
    void TearDown() override {
        // A job without setBound() takes its bound from this setting, so a value left here would
        // break the test that expects the 90-second default.
        platform::Config::shared().remove(BatchJob::kBoundSetting);
        queue().useVirtualClock();
    }
    static platform::MainQueue& queue() { return platform::MainQueue::main(); }
};

// A completion must match one outstanding pair of kind and ID. Topology for cam-1 is refused
// although both halves are known, because they belong to different requests.
TEST_F(BatchJobTest, OnlyAnOutstandingRequestOfItsKindCounts) {
    struct Case {
        const char* name;
        RequestKind kind;
        const char* deviceID;
        bool counts;
    };
    const Case cases[] = {
        {"the device asked about", RequestKind::Information, "cam-1", true},
        {"another device", RequestKind::Information, "cam-2", false},
        {"the device, another kind", RequestKind::Topology, "cam-1", false},
        {"the server's topology", RequestKind::Topology, "srv-1", true},
        {"the server's rename, never asked", RequestKind::Rename, "srv-1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatchJob job;
        int ends = 0;
        job.setEndHandler([&](BatchJob&) { ++ends; });
        job.expect(RequestKind::Information, "cam-1");
        job.expect(RequestKind::Topology, "srv-1");
        EXPECT_EQ(job.complete(c.kind, c.deviceID, true), c.counts);
        EXPECT_EQ(job.outstandingCount(), c.counts ? 1u : 2u);
        // Two requests were expected, so even a counted completion leaves one outstanding and the
        // end handler must not have run.
        EXPECT_EQ(ends, 0);
        // The same completion again never counts twice.
        EXPECT_FALSE(job.complete(c.kind, c.deviceID, true));
        EXPECT_EQ(job.outstandingCount(), c.counts ? 1u : 2u);
    }
}

TEST_F(BatchJobTest, TheJobEndsOnceWhenItsLastRequestIsCountedAndKeepsTheOutcomes) {
    BatchJob job;
    int ends = 0;
    job.setEndHandler([&](BatchJob& ended) {
        ++ends;
        // The job has already stopped running when its handler is called, which is what lets a
        // handler start the next job on the same object.
        EXPECT_FALSE(ended.isRunning());
        EXPECT_FALSE(ended.hasTimedOut());
    });
    EXPECT_FALSE(job.complete(RequestKind::Topology, "srv", true)) << "no job yet";
    job.expect(RequestKind::Topology, "srv");
    job.expect(RequestKind::Topology, "sub-a");
    job.expect(RequestKind::Name, "sub-a");
    job.expect(RequestKind::Topology, "sub-a");  // twice is once
    // Requests are counted per kind: srv and sub-a make two topology requests, while the name
    // request for sub-a is a third one that this overload leaves out.
    EXPECT_EQ(job.outstandingCount(RequestKind::Topology), 2u);
    EXPECT_TRUE(job.isRunning());

    // The return value says that the completion was counted, not that the request succeeded: a
    // failed outcome also takes its request off the outstanding ones.
    EXPECT_TRUE(job.complete(RequestKind::Topology, "sub-a", false));
    EXPECT_TRUE(job.complete(RequestKind::Topology, "srv", true));
    EXPECT_EQ(ends, 0) << "the name request is still outstanding";
    EXPECT_TRUE(job.complete(RequestKind::Name, "sub-a", true));
    // The queue has not been advanced since the last completion, so the handler runs inside
    // complete() and not at a later turn of the queue.
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(job.succeededIDs(RequestKind::Topology), std::vector<std::string>{"srv"});
    EXPECT_EQ(job.failedIDs(RequestKind::Topology), std::vector<std::string>{"sub-a"});
    EXPECT_EQ(job.succeededIDs(RequestKind::Name), std::vector<std::string>{"sub-a"});

    // After the end a stray completion changes nothing and ends nothing again.
    EXPECT_FALSE(job.complete(RequestKind::Name, "sub-a", true));
    // An hour is far beyond the 90-second default, so a bound still armed after the end would fire
    // here and call the handler a second time.
    queue().advance(std::chrono::hours(1));
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(job.hasTimedOut());
}

TEST_F(BatchJobTest, AtTheBoundWhatIsOutstandingFailsAndLateRepliesChangeNothing) {
    BatchJob job;
    ASSERT_EQ(job.bound(), std::chrono::duration_cast<BatchJob::Duration>(90s));
    std::vector<std::string> failedAtEnd;
    int ends = 0;
    job.setEndHandler([&](BatchJob& ended) {
        ++ends;
        // Reading the list inside the handler checks the order at the bound: outstanding requests
        // are moved to the failed ones first, then the handler is called.
        failedAtEnd = ended.failedIDs(RequestKind::Information);
    });
    job.expect(RequestKind::Information, "cam-1");
    queue().advance(30s);
    job.expect(RequestKind::Information, "cam-2");  // the bound counts from the first request
    job.expect(RequestKind::Information, "cam-3");
    EXPECT_TRUE(job.complete(RequestKind::Information, "cam-2", true));
    // This makes 30 + 59 = 89 seconds since cam-1 was asked, one short of the bound. Had cam-2
    // restarted the clock at 30 seconds, the end would come only at 120.
    queue().advance(59s);
    EXPECT_EQ(ends, 0);
    queue().advance(1s);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(job.hasTimedOut());
    EXPECT_EQ(failedAtEnd, (std::vector<std::string>{"cam-1", "cam-3"}));
    EXPECT_EQ(job.outstandingCount(), 0u);
    EXPECT_FALSE(job.complete(RequestKind::Information, "cam-1", true)) << "a reply after the bound is too late";
    EXPECT_EQ(job.succeededIDs(RequestKind::Information), std::vector<std::string>{"cam-2"});
}

TEST_F(BatchJobTest, AnEndHandlerMayStartTheNextJobWhichGetsItsOwnBound) {
    BatchJob job;
    job.setBound(10s);
    int ends = 0;
    job.setEndHandler([&](BatchJob& ended) {
        // The handler stays set for the next job and runs at its end too. Without this condition
        // each end would start yet another job.
        if (++ends == 1) {
            ended.expect(RequestKind::Rename, "srv");
        }
    });
    job.expect(RequestKind::Information, "srv");
    queue().advance(9s);
    EXPECT_TRUE(job.complete(RequestKind::Information, "srv", true));
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(job.isOutstanding(RequestKind::Rename, "srv"));
    EXPECT_TRUE(job.failedIDs(RequestKind::Information).empty());
    // The clock now stands at 18 seconds. The first job's bound would have fired at 10; the second
    // job began at 9, so its own bound falls at 19.
    queue().advance(9s);
    EXPECT_EQ(ends, 1) << "the first job's bound was stopped at its end";
    queue().advance(1s);
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(job.failedIDs(RequestKind::Rename), std::vector<std::string>{"srv"});
}

TEST_F(BatchJobTest, ACancelledOrDestroyedJobNeverCallsItsHandler) {
    // The counter is declared outside the block because the handler holds a reference to it and it
    // is read after the job is gone.
    int ends = 0;
    {
        BatchJob job;
        job.setEndHandler([&](BatchJob&) { ++ends; });
        job.expect(RequestKind::Topology, "srv");
        job.cancel();
        EXPECT_FALSE(job.isRunning());
        EXPECT_FALSE(job.complete(RequestKind::Topology, "srv", true));
        // Expecting again after cancel() starts a new job, so the object is destroyed with a
        // request outstanding and its bound still pending.
        job.expect(RequestKind::Topology, "srv-2");
    }
    queue().advance(std::chrono::hours(1));
    EXPECT_EQ(ends, 0);
}

TEST_F(BatchJobTest, TheBoundIsASettingAndNonsenseGivesTheDefault) {
    struct Case {
        const char* text;
        double seconds;
    };
    // The whole text must be a finite number above zero and not too large: "12s" fails for its
    // trailing letter, "1e9" for its size, while "2.5" keeps its fraction.
    const Case cases[] = {{"30", 30}, {"2.5", 2.5}, {"", 90},    {"abc", 90}, {"-5", 90},
                          {"0", 90},  {"12s", 90},  {"1e9", 90}, {"nan", 90}, {"inf", 90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        platform::Config::shared().set(BatchJob::kBoundSetting, c.text);
        EXPECT_EQ(BatchJob::configuredBound(),
                  std::chrono::duration_cast<BatchJob::Duration>(std::chrono::duration<double>(c.seconds)));
        // A new job picks up the setting when it is constructed, without a call to setBound().
        EXPECT_EQ(BatchJob().bound(), BatchJob::configuredBound());
    }
}

TEST_F(BatchJobTest, ACompletionNeedsATextDeviceIDAndAnIntegerStatus) {
    struct Case {
        const char* name;
        Dictionary userInfo;
        bool read;
    };
    const Case cases[] = {
        {"both",
         Dictionary{{std::string("DeviceID"), Value(std::string("d"))},
                    {std::string("Status"), Value(std::int64_t(401))}},
         true},
        {"no DeviceID", Dictionary{{std::string("Status"), Value(std::int64_t(200))}}, false},
        {"DeviceID a number",
         Dictionary{{std::string("DeviceID"), Value(std::int64_t(7))},
                    {std::string("Status"), Value(std::int64_t(200))}},
         false},
        {"DeviceID empty",
         Dictionary{{std::string("DeviceID"), Value(std::string())}, {std::string("Status"), Value(std::int64_t(200))}},
         false},
        {"no Status", Dictionary{{std::string("DeviceID"), Value(std::string("d"))}}, false},
        {"Status a text",
         Dictionary{{std::string("DeviceID"), Value(std::string("d"))},
                    {std::string("Status"), Value(std::string("200"))}},
         false},
        {"Status a fraction",
         Dictionary{{std::string("DeviceID"), Value(std::string("d"))}, {std::string("Status"), Value(200.5)}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Notification n{"ServerTopologyCollectCompletedNotification", nullptr, c.userInfo};
        std::string why;
        const auto completion = completionOf(n, &why);
        EXPECT_EQ(completion.has_value(), c.read);
        // The reason is filled in exactly when the notification is refused; a readable one leaves
        // the text empty.
        EXPECT_EQ(why.empty(), c.read);
        if (completion) {
            EXPECT_EQ(completion->deviceID, "d");
            // A status such as 401 is handed on as it came. Reading a completion does not judge
            // whether the request succeeded.
            EXPECT_EQ(completion->status, 401);
        }
    }
}

}  // namespace
}  // namespace adding
