/*
 * Drives a playback session against a fake stream that writes down the calls it receives as short
 * strings. A test calls the session as the screen would, then compares stream.take(), the calls
 * gathered since the last take, with the exact list expected. The fixture owns what the session
 * works on: a defaults file for the time kept per tile, a main queue on a virtual clock for the
 * delayed restart, and counters fed by its hooks. Starting, reporting the start and reporting a
 * recording time are separate steps, and a speed change acts differently depending on which have
 * happened.
 */
#include "PlaybackSession.h"

#include "FakePlaybackStream.h"
#include "LogCapture.h"

#include "RecordingTime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace playback {
namespace {

using platform::Calendar;
using platform::Date;
using Calls = std::vector<std::string>;

// The address for picked(). The end is 365 days after the start, not the same date a year on: 7
// March 2015 plus 365 days is 6 March 2016, because 29 February 2016 lies between.
constexpr const char* kPicked = "/mod.sdp?stime=20150307_090500&etime=20160306_090500&loctime=1";
// A restart from 09:05:30 moves stime alone; etime still belongs to the moment first picked.
constexpr const char* kRestart = "/mod.sdp?stime=20150307_090530&etime=20160306_090500&loctime=1";

platform::Dictionary timeInfo(std::int64_t second) {
    return {{"second", platform::Value(static_cast<long long>(second))}};
}

// Owns what the sessions point to. environment() hands out raw pointers to defaults_ and queue_,
// so a session must be gone before TearDown frees the defaults; the tests hold theirs in local
// variables, which end with the test body.
class PlaybackSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Calendar::setLocalTimeZone("Asia/Tokyo");  // no daylight saving
        std::random_device random;
        file_ = std::filesystem::temp_directory_path() / ("playback-defaults-" + std::to_string(random()) + ".ini");
        defaults_ = std::make_unique<platform::UserDefaults>(file_);
    }
    void TearDown() override {
        // The object goes before its file, so it cannot write the file again after the removal.
        defaults_.reset();
        std::filesystem::remove(file_);
        Calendar::setLocalTimeZone("");
    }

    PlaybackEnvironment environment() {
        PlaybackEnvironment env;
        env.defaults = defaults_.get();
        env.queue = &queue_;
        // Both look-ups read the fixture's fields when called and ignore the tile, so a test sets
        // source_ or rollingType_ first and then builds its session.
        env.recordingSource = [this](const PlaybackTile&) { return source_; };
        env.rollingType = [this](const PlaybackTile&) { return rollingType_; };
        return env;
    }
    // The session keeps using the stream it was given, so the stream has to outlive it. The tests
    // declare the stream first; locals are destroyed in reverse order, which ends the session
    // before its stream.
    std::unique_ptr<PlaybackSession> session(FakePlaybackStream& stream,
                                             PlaybackTile tile = {"cam-1", "00AABBCCDDEE", 1}) {
        auto s = std::make_unique<PlaybackSession>(std::move(tile), stream, environment());
        s->setHooks({.changed = {},
                     .updateInfoView = {},
                     .hidePIP = [this] { ++hidePIPs_; },
                     .datePopoverDone = [this] { ++popoverDones_; },
                     .showIdleAlert = [this] { ++idleAlerts_; }});
        return s;
    }
    // 09:05 in the zone SetUp chose, which is 00:05 UTC. Recording times are different: they hold
    // the wall clock's digits as if they were UTC, so utcSeconds(2015, 3, 7, 9, 5, 30) is the time
    // that gives stime=20150307_090530. Mixing the two would shift an address by nine hours.
    static Date picked() { return *Calendar::local().date({2015, 3, 7, 9, 5, 0}); }
    void advance(double seconds) {
        queue_.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    }

    platform::MainQueue queue_{platform::MainQueue::Driver::VirtualClock};
    std::filesystem::path file_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    testsupport::LogCapture capture_;
    RecordingSource source_;
    int rollingType_ = 1;
    int hidePIPs_ = 0;
    int popoverDones_ = 0;
    int idleAlerts_ = 0;
};

TEST_F(PlaybackSessionTest, AStartByDateStreamsTheAddressOnce) {
    FakePlaybackStream stream;
    auto s = session(stream);
    s->playbackSearchByDate(picked());
    EXPECT_EQ(stream.take(), (Calls{"setup " + std::string(kPicked), "tcp", "audio on", "start"}));
    EXPECT_EQ(s->currentSelectedDate(), picked());
    EXPECT_TRUE(s->areTimeLabelsShown());
    EXPECT_EQ(popoverDones_, 1);
    // The address is logged too, as a line of its own: std::find compares whole strings, so a
    // prefix on the line would fail this.
    auto lines = capture_.lines("playback");
    EXPECT_NE(std::find(lines.begin(), lines.end(), kPicked), lines.end());

    // A new start ends the running stream first.
    s->playbackSearchByDate(picked() + std::chrono::minutes(1));
    auto calls = stream.take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "end");
    EXPECT_EQ(calls[1], "setup /mod.sdp?stime=20150307_090600&etime=20160306_090600&loctime=1");
}

TEST_F(PlaybackSessionTest, DeviceTypesWithoutAnAddressStartNothing) {
    FakePlaybackStream stream;
    source_.deviceType = 5;
    auto s = session(stream);
    s->playbackSearchByDate(picked());
    EXPECT_TRUE(stream.take().empty());
    EXPECT_FALSE(s->isStreamStarted());
    EXPECT_EQ(s->currentSelectedDate(), picked());
}

TEST_F(PlaybackSessionTest, SpeedLadderOverAStream) {
    FakePlaybackStream stream;
    auto s = session(stream);
    s->playbackSearchByDate(picked());
    s->playbackStarted();
    stream.take();
    // Six steps lead from 1X over 2, 4, 8, 16 and 32 to 64X; the seventh checks the top.
    for (int i = 0; i < 7; ++i) {
        s->playbackForward();
    }
    EXPECT_EQ(s->playbackSpeed(), 64);
    EXPECT_EQ(s->speedText(), "64X");
    Calls forward;
    for (int i = 0; i < 6; ++i) {
        forward.insert(forward.end(), {"audio off", "forward"});
    }
    EXPECT_EQ(stream.take(), forward);  // the seventh step at 64X does nothing

    // The restart at 4X needs a known recording time, so one is reported before the steps down.
    s->updateCurrentPlaybackTime(utcSeconds(2015, 3, 7, 9, 5, 30));
    s->playbackBackward();  // 32
    s->playbackBackward();  // 16
    s->playbackBackward();  // 8
    EXPECT_EQ(stream.take(), (Calls{"audio off", "backward", "audio off", "backward", "audio off", "backward"}));
    s->playbackBackward();  // 4: restart from the time reached, then the (new) stream's backward
    EXPECT_EQ(stream.take(),
              (Calls{"audio off", "end", "setup " + std::string(kRestart), "tcp", "audio on", "start", "backward"}));
    // The restart clears the time reached. A new one has to arrive before the next step that
    // restarts, which is why 09:05:30 is reported again below before the step to 1X.
    EXPECT_EQ(s->currentPlaybackTime(), 0);
    // The new stream is told 4X once it reports that it started.
    s->playbackStarted();
    // The start itself turned the sound on, so the report that follows turns it off again for 4X.
    EXPECT_EQ(stream.take(), (Calls{"audio off", "speed 4"}));
    s->updateCurrentPlaybackTime(utcSeconds(2015, 3, 7, 9, 5, 30));
    s->playbackBackward();  // 2: no restart
    EXPECT_EQ(stream.take(), (Calls{"audio off", "backward"}));
    s->playbackBackward();  // 1: restart with sound
    EXPECT_EQ(stream.take(),
              (Calls{"audio on", "end", "setup " + std::string(kRestart), "tcp", "audio on", "start", "backward"}));
    s->playbackStarted();
    EXPECT_EQ(stream.take(), (Calls{"audio on"}));
    s->playbackBackward();  // at 1X nothing happens
    EXPECT_TRUE(stream.take().empty());
}

TEST_F(PlaybackSessionTest, SlowingWhilePausedOrBeforeAnyTimeDoesNotRestart) {
    FakePlaybackStream stream;
    auto s = session(stream);
    s->playbackSearchByDate(picked());
    s->playbackStarted();
    // Three steps give 8X, since the step from 8X to 4X is one that would restart a playing
    // stream. The test takes that step twice: first with no time known, then paused with a time
    // known.
    for (int i = 0; i < 3; ++i) {
        s->playbackForward();
    }
    s->playbackBackward();  // 4X before any time: only the speed
    s->updateCurrentPlaybackTime(utcSeconds(2015, 3, 7, 9, 5, 30));
    s->playbackForward();
    s->playbackPause();
    stream.take();
    s->playbackBackward();  // paused at 8X: 4X without a restart
    EXPECT_EQ(stream.take(), (Calls{"audio off", "backward"}));
    EXPECT_EQ(s->playbackSpeed(), 4);
}

TEST_F(PlaybackSessionTest, PauseAndResume) {
    FakePlaybackStream stream;
    auto s = session(stream);
    s->playbackSearchByDate(picked());
    s->playbackStarted();
    // Resuming depends on this status: with 1 the same stream goes on, with 2 a new one is set up.
    stream.streamStatus = 1;
    stream.take();
    s->playbackPause();
    EXPECT_TRUE(s->isPlayButtonShown());
    s->playbackResume();
    EXPECT_TRUE(s->isPauseButtonShown());
    EXPECT_EQ(stream.take(), (Calls{"pause", "audio on", "resume"}));

    // A stream that stopped starts again from the latest start moment.
    stream.streamStatus = 2;
    s->playbackPause();
    s->playbackResume();
    EXPECT_EQ(stream.take(), (Calls{"pause", "end", "setup " + std::string(kPicked), "tcp", "audio on", "start"}));
}

TEST_F(PlaybackSessionTest, TimeLabelIgnoresRefusedNotifications) {
    FakePlaybackStream stream;
    auto s = session(stream);
    s->playbackSearchByDate(picked());
    const auto t = utcSeconds(2015, 3, 7, 9, 5, 30);
    s->playbackTimeUpdate(timeInfo(t));
    EXPECT_EQ(s->currentPlaybackTime(), t);
    // In order: zero, a negative second, one too large even for 32 unsigned bits (the limit is
    // 4,294,967,295), a string in place of the number, and no entry at all. The good time set
    // before them makes a wrongly accepted value show.
    const platform::Dictionary refused[] = {
        timeInfo(0), timeInfo(-3), timeInfo(5'000'000'000LL), {{"second", "now"}}, {}};
    for (const auto& info : refused) {
        s->playbackTimeUpdate(info);
        EXPECT_EQ(s->currentPlaybackTime(), t);
    }
}

// The label says the time of the picture on the screen, never the decoder's newest: the decode
// side's report (which a busy main thread may take long before or after the picture is shown)
// moves the restart time only. A picture time outside what a recording can hold leaves the label.
TEST_F(PlaybackSessionTest, TimeLabelFollowsThePictureShownNotTheDecodersReport) {
    FakePlaybackStream stream;
    auto s = session(stream);
    int changes = 0;
    s->setHooks({.changed = [&] { ++changes; }});
    s->playbackSearchByDate(picked());
    EXPECT_EQ(s->timeText(), "");
    const auto shown = utcSeconds(2015, 3, 7, 9, 5, 30);
    const auto decoded = utcSeconds(2015, 3, 7, 9, 5, 39);

    s->playbackTimeUpdate(timeInfo(decoded));
    EXPECT_EQ(s->timeText(), "") << "the label ran ahead of the picture";
    EXPECT_EQ(s->currentPlaybackTime(), decoded);

    // Counting begins here, as the start and the decoder's report may have asked for updates of
    // their own.
    changes = 0;
    s->pictureShown(shown);
    EXPECT_EQ(s->timeText(), "2015/03/07 09:05:30");
    EXPECT_EQ(changes, 1) << "the screen was not told in the same pass";
    s->pictureShown(shown);
    EXPECT_EQ(changes, 1) << "the same second repaints nothing";

    for (const std::int64_t refused : {std::int64_t{0}, std::int64_t{-3}, std::int64_t{5'000'000'000LL}}) {
        s->pictureShown(refused);
        EXPECT_EQ(s->timeText(), "2015/03/07 09:05:30") << refused;
    }
    // The end of the stream keeps the last picture's time.
    s->updateCurrentPlaybackTime(0);
    EXPECT_EQ(s->timeText(), "2015/03/07 09:05:30");
    s->pictureShown(decoded);
    EXPECT_EQ(s->timeText(), "2015/03/07 09:05:39");
}

TEST_F(PlaybackSessionTest, BecomingActiveRestartsHalfASecondLaterFromTheTileTime) {
    FakePlaybackStream stream;
    auto s = session(stream);
    s->playbackSearchByDate(picked());
    s->playbackStarted();
    s->playbackForward();
    s->updateCurrentPlaybackTime(utcSeconds(2015, 3, 7, 9, 5, 30));
    s->applicationResignActive();
    EXPECT_FALSE(s->isStreamStarted());
    EXPECT_GE(hidePIPs_, 1);
    stream.take();

    s->applicationBecomeActive();
    // 0.49 s falls just short of the half second, and 0.02 s more, 0.51 s in all, goes just past
    // it.
    advance(0.49);
    EXPECT_TRUE(stream.take().empty());
    advance(0.02);
    EXPECT_EQ(stream.take(), (Calls{"setup " + std::string(kRestart), "tcp", "audio on", "start"}));
    EXPECT_EQ(s->playbackSpeed(), 1);
    EXPECT_EQ(s->speedText(), "1X");
    // The kept time was used up.
    EXPECT_FALSE(LastPlaybackTimes::take(*defaults_, s->tile().key()));
}

TEST_F(PlaybackSessionTest, LeavingOrResigningWithinHalfASecondStartsNothing) {
    FakePlaybackStream stream;
    auto s = session(stream);
    s->playbackSearchByDate(picked());
    s->updateCurrentPlaybackTime(utcSeconds(2015, 3, 7, 9, 5, 30));
    s->applicationResignActive();
    s->applicationBecomeActive();
    advance(0.2);
    s->screenWillDisappear();
    advance(2);
    EXPECT_EQ(stream.starts(), 1u);
    EXPECT_FALSE(s->hasPendingRestart());

    // Resigning again in between keeps the stream down as well.
    s->applicationBecomeActive();
    advance(0.2);
    s->applicationResignActive();
    advance(2);
    EXPECT_EQ(stream.starts(), 1u);

    // A session gone before its restart leaves nothing behind to run.
    s->applicationBecomeActive();
    s.reset();
    // Well past the delay: a restart still queued would run here, on a session that no longer
    // exists.
    advance(2);
    EXPECT_EQ(stream.starts(), 1u);
    EXPECT_EQ(queue_.pendingCount(), 0u);
}

TEST_F(PlaybackSessionTest, ASecondCameraDoesNotRestartFromTheFirstOnesTime) {
    FakePlaybackStream first;
    auto a = session(first, {"cam-1", "00AABBCCDDEE", 1});
    a->playbackSearchByDate(picked());
    a->updateCurrentPlaybackTime(utcSeconds(2015, 3, 7, 9, 5, 30));
    a->applicationResignActive();
    a->screenWillDisappear();
    a.reset();

    FakePlaybackStream second;
    auto b = session(second, {"cam-2", "00AABBCCDDFF", 1});
    // With no recording time of its own, the second camera starts again from this moment. 365 days
    // from 2 January 2016 is 1 January 2017, as 2016 has 366 days.
    const Date other = *Calendar::local().date({2016, 1, 2, 3, 4, 0});
    b->playbackSearchByDate(other);
    b->applicationResignActive();  // no time arrived: nothing kept for this tile
    second.take();
    b->applicationBecomeActive();
    advance(0.6);
    EXPECT_EQ(second.take(), (Calls{"setup /mod.sdp?stime=20160102_030400&etime=20170101_030400&loctime=1", "tcp",
                                    "audio on", "start"}));
    // The first camera's time is still kept for it.
    EXPECT_EQ(LastPlaybackTimes::take(*defaults_, PlaybackTile{"cam-1", "00AABBCCDDEE", 1}.key()),
              utcSeconds(2015, 3, 7, 9, 5, 30));
}

TEST_F(PlaybackSessionTest, AKeptValueOfAnotherShapeIsIgnored) {
    // A bare number where times kept by tile belong. Reading must give nothing, and the store that
    // follows must write over it.
    defaults_->set(LastPlaybackTimes::kKey, platform::Value(1425719130));
    EXPECT_FALSE(LastPlaybackTimes::take(*defaults_, "cam-1+00AABBCCDDEE+1"));
    LastPlaybackTimes::store(*defaults_, "cam-1+00AABBCCDDEE+1", 42);
    EXPECT_EQ(LastPlaybackTimes::take(*defaults_, "cam-1+00AABBCCDDEE+1"), 42);
}

TEST_F(PlaybackSessionTest, IdleTimeOutAlertsOnceUntilAnswered) {
    FakePlaybackStream stream;
    rollingType_ = 4;  // relay
    auto s = session(stream);
    s->playbackSearchByDate(picked());
    stream.take();
    // 180 ticks are still allowed; the 181st ends the stream and shows the alert.
    for (int i = 0; i < 180; ++i) {
        s->idleTimerTick();
    }
    EXPECT_EQ(idleAlerts_, 0);
    s->idleTimerTick();
    EXPECT_EQ(idleAlerts_, 1);
    EXPECT_EQ(stream.take(), (Calls{"end"}));
    for (int i = 0; i < 50; ++i) {
        s->idleTimerTick();
    }
    EXPECT_EQ(idleAlerts_, 1);

    s->idleAlertAnswered(true);
    EXPECT_FALSE(s->isIdleAlertShown());
    EXPECT_EQ(stream.take(), (Calls{"setup " + std::string(kPicked), "tcp", "audio on", "start"}));
    // The answer also began a new count: carried on from 181, this tick would alert again.
    s->idleTimerTick();
    EXPECT_EQ(idleAlerts_, 1);
}

TEST_F(PlaybackSessionTest, IdleTicksCountOnlyOnRelayRoutes) {
    FakePlaybackStream stream;
    rollingType_ = 3;
    auto s = session(stream);
    s->playbackSearchByDate(picked());
    for (int i = 0; i < 400; ++i) {
        s->idleTimerTick();
    }
    EXPECT_EQ(idleAlerts_, 0);
    EXPECT_TRUE(s->isStreamStarted());
}

}  // namespace
}  // namespace playback
