// The desktop services of launch: reachability statuses as notifications, the crash reporter's
// log, which sound files are played, and the screen kept awake only where a screen saver answers.
#include "platform/Reachability.h"

#include "platform/CrashReporter.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/ScreenAwake.h"
#include "platform/SystemSound.h"

#include "LogCapture.h"
#include "TempHome.h"
#include "testpeers/PeerProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using platform::Reachability;
namespace fs = std::filesystem;

struct ReachabilityFixture : ::testing::Test {
    ReachabilityFixture() {
        queue.useVirtualClock();
        token = center.addObserver(std::string(Reachability::kChangedNotification), nullptr, &queue,
                                   [this](const platform::Notification& n) {
                                       // 99 stands for a notification without a status; no status
                                       // used here has that number.
                                       const auto status = n.userInfo[Reachability::kStatusKey].asInt64();
                                       seen.push_back(status ? static_cast<int>(*status) : 99);
                                   });
    }
    // Declared before the center, so it is destroyed after it: the observer registered there
    // points to this queue. Time moves only when a test advances it, so seconds of polling take no
    // real time.
    platform::MainQueue queue{platform::MainQueue::Driver::VirtualClock};
    platform::NotificationCenter center;
    platform::NotificationCenter::Token token;
    // Statuses in order of arrival, as numbers: -1 Unknown, 0 NotReachable, 1 ReachableViaWWAN, 2
    // ReachableViaWiFi.
    std::vector<int> seen;
};

TEST_F(ReachabilityFixture, PollingPostsEachChangeOnceEveryTwoSeconds) {
    Reachability reachability(center, queue);
    Reachability::Status link = Reachability::ReachableViaWiFi;
    // Reads the variable by reference, so assigning to link is all it takes to change what the
    // next poll finds.
    reachability.setInterfaceProbe([&] { return link; });
    // No application object: Qt's backend cannot load, so the interfaces are polled.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    reachability.startNotifier();
    EXPECT_FALSE(reachability.usesBackend());
    // The observer runs on the queue, so nothing is seen until it is run. The first status comes
    // at the start, without waiting for a poll.
    queue.runPending();
    EXPECT_EQ(seen, (std::vector<int>{2}));

    link = Reachability::NotReachable;
    // One millisecond short of the interval; the single millisecond that follows completes the 2 s
    // and brings the change.
    queue.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(seen, (std::vector<int>{2})) << "polled before 2 s";
    queue.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(seen, (std::vector<int>{2, 0}));
    // Long enough for five more polls, all finding the same status.
    queue.advance(std::chrono::seconds(10));
    EXPECT_EQ(seen, (std::vector<int>{2, 0})) << "an unchanged status is not posted again";

    link = Reachability::ReachableViaWiFi;
    queue.advance(std::chrono::seconds(2));
    EXPECT_EQ(seen, (std::vector<int>{2, 0, 2}));

    reachability.stopNotifier();
    link = Reachability::NotReachable;
    queue.advance(std::chrono::seconds(10));
    EXPECT_EQ(seen, (std::vector<int>{2, 0, 2})) << "a stopped monitor posts nothing";
}

TEST_F(ReachabilityFixture, InjectedStatusesArePostedAsTheyCome) {
    Reachability reachability(center, queue);
    // Unlike polling, post() does not compare with the last status: NotReachable given twice
    // arrives twice.
    for (const auto status : {Reachability::NotReachable, Reachability::NotReachable, Reachability::ReachableViaWWAN,
                              Reachability::Unknown, Reachability::ReachableViaWiFi})
        reachability.post(status);
    queue.runPending();
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 1, -1, 2}));
    EXPECT_EQ(reachability.currentStatus(), Reachability::ReachableViaWiFi);
}

TEST_F(ReachabilityFixture, ADestroyedMonitorLeavesNoTimerBehind) {
    {
        Reachability reachability(center, queue);
        reachability.setInterfaceProbe([] { return Reachability::NotReachable; });
        reachability.startNotifier();
    }
    // A timer that outlived the monitor would fire during these ten seconds and call into a
    // destroyed object. The one status seen is that of the start.
    queue.advance(std::chrono::seconds(10));
    EXPECT_EQ(seen, (std::vector<int>{0}));
}

TEST(CrashReporter, StartsOnceAndLogsReports) {
    std::vector<std::string> lines;
    platform::LoggingCrashReporter reporter([&](const std::string& line) { lines.push_back(line); });
    EXPECT_FALSE(reporter.isStarted());
    EXPECT_TRUE(reporter.start());
    // Starting again succeeds but logs nothing, which is why two lines in all are expected: one
    // start and one report.
    EXPECT_TRUE(reporter.start());
    EXPECT_TRUE(reporter.isStarted());
    reporter.reportException("DecryptionException.", "bad padding");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "crash reporter started");
    EXPECT_NE(lines[1].find("DecryptionException."), std::string::npos);
    EXPECT_NE(lines[1].find("bad padding"), std::string::npos);
}

// Without a sink of its own the reporter writes to the one log: its start is a normal event, a
// report a failure, so a log kept to failures hears of the report alone.
TEST(CrashReporter, WritesToTheOneLogAtTheLevelOfEachLine) {
    // Has to exist before the reporter starts, or the start line would be missed.
    testsupport::LogCapture log;
    platform::LoggingCrashReporter reporter;
    reporter.start();
    reporter.reportException("DecryptionException.", "bad padding");
    EXPECT_EQ(log.lines("crash"), (std::vector<std::string>{"crash reporter started",
                                                            "crash reporter: DecryptionException.: bad padding"}));
    EXPECT_EQ(log.linesUpTo(QNTR::Log::kError),
              (std::vector<std::string>{"crash reporter: DecryptionException.: bad padding"}));
}

// The project's shutter click, and damaged copies of it.
class SoundFiles : public ::testing::Test {
protected:
    static std::vector<char> click() {
        std::ifstream in(fs::path(TIDEWELL_SOURCE_DIR) / "app/shell/sounds/photoShutter.wav", std::ios::binary);
        // A missing file gives an empty vector, which the tests check for before using the bytes.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path write(const std::string& name, const std::vector<char>& bytes) {
        const auto path = home.root() / name;
        // The temporary stream closes at the end of the statement, so the file is complete when
        // its path is returned.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    platformtest::TempHome home;
};

TEST_F(SoundFiles, OnlyAWholePcmWaveGetsAnIdentifier) {
    const auto good = click();
    // Also guards the edits below, which write to fixed offsets up to byte 20 and copy the first
    // 12 bytes.
    ASSERT_GT(good.size(), 100u) << "the shutter sound is missing";
    auto cut = good;
    cut.resize(good.size() / 2);  // the data chunk claims more than the file holds
    auto notRiff = good;
    notRiff[0] = 'X';
    auto compressed = good;
    // Low byte of the little-endian format tag, which follows the 8-byte head of the fmt chunk at
    // offset 12.
    compressed[20] = 2;  // format tag 2: not PCM
    auto hugeChunk = good;
    // Bytes 16 to 19 hold the length of the fmt chunk. With all bits set it is 4294967295, so
    // adding it to an offset in 32 bits would wrap round and seem to fit; the chunk must still be
    // seen to end past the file.
    hugeChunk[16] = hugeChunk[17] = hugeChunk[18] = hugeChunk[19] = '\xff';  // fmt length 4 GiB
    struct Case {
        const char* name;
        std::vector<char> bytes;
        bool playable;
    } cases[] = {
        {"the click", good, true},
        {"cut short", cut, false},
        {"not RIFF", notRiff, false},
        {"compressed", compressed, false},
        {"chunk past the end", hugeChunk, false},
        {"empty", {}, false},
        {"header only", std::vector<char>(good.begin(), good.begin() + 12), false},
    };
    platform::SystemSound sounds;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write(std::string(c.name) + ".wav", c.bytes);
        EXPECT_EQ(platform::SystemSound::isPlayableWave(path), c.playable);
        const auto id = sounds.createSystemSound(path);
        // Identifier 0 means no sound, and it must be given in exactly the cases the check above
        // turns down.
        EXPECT_EQ(id != 0, c.playable);
    }
    EXPECT_EQ(sounds.createSystemSound(home.root() / "missing.wav"), 0u);
}

TEST_F(SoundFiles, PlayingCountsOnlyKnownSounds) {
    platform::SystemSound sounds;
    const auto id = sounds.createSystemSound(write("click.wav", click()));
    ASSERT_NE(id, 0u);
    sounds.play(id);
    sounds.play(id);
    sounds.play(0);
    // An identifier that was never handed out is ignored, as 0 is, so only two of the four calls
    // count.
    sounds.play(id + 1);
    EXPECT_EQ(sounds.playCount(id), 2);
    EXPECT_EQ(sounds.playCount(0), 0);
    // Disposing forgets the count as well: it reads 0 afterwards, not 2, and a further play does
    // not bring it back.
    sounds.dispose(id);
    sounds.play(id);
    EXPECT_EQ(sounds.playCount(id), 0);
}

// A screen saver on a private session bus (testpeers/screensaver_service.py).
class ScreenSaverPeer {
public:
    explicit ScreenSaverPeer(bool refuse = false)
        : peer_(argv(refuse), testpeers::PeerOptions{.name = "screen saver"}) {
        // The bus is started by the peer, which prints the address on its BUS line; a client must
        // be given this address to reach it.
        address_ = testpeers::outputLineValue(peer_.stdoutText(), "BUS");
    }
    const std::string& address() const { return address_; }
    // The calls it saw ("INHIBIT ..." and "UNINHIBIT ..." lines), once `count` have come.
    std::vector<std::string> calls(std::size_t count) const {
        std::vector<std::string> seen;
        // The calls arrive from another process, so they are waited for. After 20 s whatever has
        // come is returned, and the caller's comparison then shows which lines are missing.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // Each round reads the peer's whole output again from the top; without clearing,
            // earlier lines would be counted twice.
            seen.clear();
            std::istringstream lines(peer_.stdoutText());
            std::string line;
            while (std::getline(lines, line)) {
                // rfind with position 0 matches only at the start of the line, so an UNINHIBIT
                // line is not taken for an INHIBIT one.
                if (line.rfind("INHIBIT ", 0) == 0 || line.rfind("UNINHIBIT ", 0) == 0)
                    seen.push_back(line);
            }
            if (seen.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return seen;
    }

private:
    // Static because it is called while peer_ is being initialised, before the object is complete.
    static std::vector<std::string> argv(bool refuse) {
        std::vector<std::string> args{testpeers::python(), testpeers::peerScript("screensaver_service.py")};
        if (refuse)
            args.push_back("--refuse");
        return args;
    }
    testpeers::PeerProcess peer_;
    std::string address_;
};

TEST(ScreenAwake, TheScreenSaverIsInhibitedOnceAndReleasedWithItsCookie) {
    ScreenSaverPeer saver;
    ASSERT_FALSE(saver.address().empty());
    {
        platform::ScreenAwake awake("Orvisto", "showing live video", saver.address());
        ASSERT_TRUE(awake.inhibit());
        // The peer numbers its cookies from 1. The second inhibit below must keep this one, since
        // a new request would bring a cookie that nobody releases.
        ASSERT_EQ(awake.cookie(), std::optional<std::uint32_t>(1));
        EXPECT_TRUE(awake.inhibit()) << "held already: no second request";
        awake.release();
        EXPECT_FALSE(awake.cookie().has_value());
        // With no cookie held there is nothing to send: a second UNINHIBIT 1 would show up in the
        // list of calls.
        awake.release();
        ASSERT_TRUE(awake.inhibit());
        EXPECT_EQ(awake.cookie(), std::optional<std::uint32_t>(2));
    }  // released when it goes
    // Four calls for two rounds: the last UNINHIBIT comes from the destructor at the end of the
    // block above, not from a call to release().
    EXPECT_EQ(saver.calls(4), (std::vector<std::string>{"INHIBIT 1 Orvisto|showing live video", "UNINHIBIT 1 known",
                                                        "INHIBIT 2 Orvisto|showing live video", "UNINHIBIT 2 known"}));
}

TEST(ScreenAwake, ARefusalHoldsNothing) {
    ScreenSaverPeer saver(true);
    platform::ScreenAwake awake("Orvisto", "showing live video", saver.address());
    EXPECT_FALSE(awake.inhibit());
    // A refusal must not leave a cookie behind, or a later release would send one that was never
    // given.
    EXPECT_FALSE(awake.cookie().has_value());
}

TEST(ScreenAwake, WithoutASessionBusNothingIsHeldAndNothingFails) {
    platformtest::TempHome home;
    // Names a socket that does not exist inside the temporary home, so the desktop's real session
    // bus is not touched. It is set before the object is made, which gets no address and so
    // depends on the environment.
    home.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string());
    platform::ScreenAwake awake("Orvisto", "watching live video");
    EXPECT_FALSE(awake.inhibit());
    EXPECT_FALSE(awake.cookie().has_value());
    // Must do nothing, as the failed inhibit left no cookie.
    awake.release();
    // The same for an address given outright: a bus that does not answer makes inhibit return
    // false.
    platform::ScreenAwake unreachable("Orvisto", "watching live video", "tcp:host=127.0.0.1,port=1");
    EXPECT_FALSE(unreachable.inhibit());
}

}  // namespace
