// The streaming views on the test display, driving the real stream driver through its scripted
// library and scripted device look-ups, with the main queue on its virtual clock: the status and
// transport of a new view, which notifications reach its delegate, the one-sound rule, the
// reconnect attempts and what ends them, the stream choice, the status art, the cached-snapshot
// test, the activity gate, and the gestures fed in as real mouse and wheel events.
#include "QNTRStreamingView.h"

#include "CodecTestSupport.h"
#include "FakeTidewell.h"
#include "LogCapture.h"
#include "ViewTestSupport.h"

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/ImageCache.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"

#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

namespace live {
namespace {

namespace fake = media::faketidewell;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// What a delegate heard, in order, with the gesture state and the view's PIP values at the time.
struct RecordingDelegate : QNTRStreamingViewDelegate {
    Strings heard;
    // The scale is read from the view inside the callback, so a recorded value tells whether the
    // view's own zoom step had already run when the delegate was called.
    std::vector<double> scalesSeen;
    std::vector<QPointF> translationsSeen;
    void streamingViewConnected(StreamingView&) override { heard.push_back("connected"); }
    void streamingViewDisconnected(StreamingView&) override { heard.push_back("disconnected"); }
    void streamingViewAuthFailed(StreamingView&) override { heard.push_back("auth failed"); }
    void streamingViewGestureDidPinch(QNTRStreamingView& v, platform::ui::PinchGestureRecognizer& r) override {
        // The recognizer's state goes into the text as its number, which the tests match
        // literally: "pinch 1" opens a touch pinch, "pinch 2" comes with each wheel notch, and
        // "pinch 3" is an injected kEnded.
        heard.push_back("pinch " + std::to_string(static_cast<int>(r.state())));
        scalesSeen.push_back(v.pinchScale());
    }
    void streamingViewGestureDidPan(QNTRStreamingView& v, platform::ui::PanGestureRecognizer& r) override {
        heard.push_back("pan " + std::to_string(static_cast<int>(r.state())));
        translationsSeen.push_back(v.panTranslation());
    }
    void streamingViewGestureDidSwipe(QNTRStreamingView&, platform::ui::SwipeGestureRecognizer& r) override {
        heard.push_back("swipe " + std::to_string(r.direction()));
    }
    void streamingViewPtzDidOperate(QNTRStreamingView&, PTZOperation operation) override {
        // The tests read these numbers as the camera order sent: 0 for zooming in, 1 for zooming
        // out and 3 for a swipe to the right.
        heard.push_back("ptz " + std::to_string(operation));
    }
};

// The fixture owns the views and replaces both the library and the device look-ups for the length
// of one test. Those replacements are shared static state, so TearDown has to put them back. Tests
// make things happen in two steps: a report is queued with fake::status, and nothing comes of it
// until runPending or advance runs the main queue.
class StreamingViewTest : public media::viewtest::ViewFixture {
protected:
    void SetUp() override {
        queue().useVirtualClock();
        fake::install();
        media::DeviceFacts facts;
        // Both look-ups know CAM1 and CAM2 and answer nullopt for another id, so a test that uses
        // a new id has to extend both of them.
        facts.connection = [](const std::string& id) -> std::optional<media::ConnectionFacts> {
            if (id != "CAM1" && id != "CAM2") {
                return std::nullopt;
            }
            media::ConnectionFacts c;
            c.host = "127.0.0.1";
            c.port = 80;
            return c;
        };
        facts.camera = [](const std::string& id, const std::string&, int) -> std::optional<media::CameraFacts> {
            if (id != "CAM1" && id != "CAM2") {
                return std::nullopt;
            }
            // The 2 names the smallest stream of this record. StreamChoiceFromTheAddress depends
            // on it: a setup without a usable stream number has to end at stream 2, which the
            // library receives as index 1.
            return media::CameraFacts{"M", "", 2, std::string("640x480")};
        };
        media::FrameManager::setDeviceFacts(std::move(facts));
    }

    void TearDown() override {
        // The views go first, while the look-ups and the scripted library are still in place,
        // because destroying a view can still reach its driver. The queue is then run so that
        // whatever the views left on it is finished before those replacements are taken away.
        views_.clear();
        queue().runPending();
        media::FrameManager::setDeviceFacts({});
        media::FrameManager::resetTidewellForTesting();
        // The cache is handed over as a plain pointer to an object local to one test, so it is
        // reset here and no view of a later test can reach it.
        QNTRStreamingView::setImageCache(nullptr);
        // Every test leaves the application active, as the next one expects.
        platform::NotificationCenter::defaultCenter().post("UIApplicationDidBecomeActiveNotification");
        queue().runPending();
        queue().useVirtualClock();
    }

    static platform::MainQueue& queue() { return platform::MainQueue::main(); }

    // The returned reference stays valid when views_ grows, since the vector moves the pointers
    // and not the widgets. With a parent the view has two owners, the QWidget parent and views_,
    // so it must be destroyed through views_ before the parent goes; a parent deleted first would
    // delete the view and leave views_ to delete it again.
    QNTRStreamingView& makeView(QWidget* parent = nullptr) {
        views_.push_back(std::make_unique<QNTRStreamingView>(parent, QRect(0, 0, 320, 240)));
        return *views_.back();
    }

    // A view addressed to CAM1 and started; its driver's connect has been issued.
    QNTRStreamingView& startedView(RecordingDelegate* delegate = nullptr, bool reconnect = true) {
        // The delegate and the reconnect choice are set before the start, so nothing the start
        // brings about can come ahead of them. The last two arguments of the setup are channel 1
        // and stream 1.
        QNTRStreamingView& view = makeView();
        view.setDelegate(delegate);
        view.setAutoReconnect(reconnect);
        view.setupDeviceID("CAM1", "00:11", 1, 1);
        view.startStreaming();
        return view;
    }

    // Taking the calls also empties the record, so the result counts the connects since the last
    // take and not since the start. That is why many tests call this once and drop the result: it
    // discards the connect of the start itself. Calls of other kinds recorded in the same span are
    // discarded too.
    static std::size_t connects() {
        const Strings calls = fake::state().takeCalls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "connect"));
    }

    // The library reports the stream of `view` stopped; its notification waits on the main queue.
    static void reportStopped(QNTRStreamingView& view, std::uint32_t code = 11) {
        // Code 11 is what the tests send for a stopped stream. They call fake::status directly
        // with 0 for a connection and with 1 for a failed authentication.
        fake::status(view.frameManager(), code);
    }

    static void advance(std::chrono::nanoseconds d) {
        queue().advance(d);
        settle();
    }

    // Plays a coded stream into the view's driver, paced like a camera, until its first picture
    // is drawn (the decoder gives its first picture some frames after the first key frame).
    static bool streamPictures(QNTRStreamingView& view) {
        // The clip is encoded once per process, at the first use, and needs an ffmpeg with libx264
        // on the path. It has a key frame at least every 5 frames and no B-frames, so a decoder
        // that joins at a key frame soon has a picture to give.
        static const std::vector<codectest::Bytes> frames = [] {
            const auto file = codectest::workDir() / "view.h264";
            codectest::run(
                "ffmpeg -y -f lavfi -i testsrc=size=160x120:rate=25 -frames:v 50 -c:v libx264 -g 5 -bf 0 -f h264 " +
                file.string());
            return codectest::splitFrames(AV_CODEC_ID_H264, codectest::readFile(file));
        }();
        QElapsedTimer timer;
        timer.start();
        // The limit of 30 s and the pauses of 10 ms are real time, not the queue's virtual time.
        // The index wraps after the last frame back to the first, which is a key frame, so the
        // repeated clip can still be decoded. The result is false when the time runs out, and
        // callers assert on it.
        for (std::size_t i = 0; view.status() != kStreamingStreaming && timer.elapsed() < 30000; ++i) {
            const auto& frame = frames[i % frames.size()];
            // The frames are constant and shared by the tests of this process, so each delivery
            // works on its own copy of the bytes.
            std::vector<std::uint8_t> copy(frame);
            TMediaDataPacketInfo info =
                fake::frameRecord(kTidewellMediaH264, copy, fake::isKeyFrame(frame, kTidewellMediaH264));
            // The size has to agree with the 160x120 that the clip was encoded with.
            info.width = 160;
            info.height = 120;
            fake::deliver(view.frameManager(), info);
            settle();
            std::this_thread::sleep_for(10ms);
        }
        settle();
        return view.status() == kStreamingStreaming;
    }

    // sendEvent calls the widget's handlers before it returns, so a gesture test can check its
    // delegate right after the event. The buttons argument is the state after the event, as Qt
    // defines it: left for a press or a move, none for a release.
    static void mouse(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, w.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&w, &e);
    }

    // A mouse drag from `from` in `steps` moves of `step` each.
    static void drag(QWidget& w, QPointF from, QPointF step, int steps) {
        mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
        // Each position is counted from the start point and not from the last one. From (100, 100)
        // with a step of (12, 0) and 4 steps, the moves land at x = 112, 124, 136 and 148. The
        // release is at 148 again, so it adds no distance of its own.
        for (int i = 1; i <= steps; ++i) {
            mouse(w, QEvent::MouseMove, from + step * i, Qt::LeftButton);
        }
        mouse(w, QEvent::MouseButtonRelease, from + step * steps, Qt::NoButton);
    }

    // All the notches travel in one event, 120 units of angle to a notch as Qt counts them, so
    // wheel(w, 3) sends a single delta of 360. The view still takes it as three separate pinch
    // steps. Positive notches turn away from the user and zoom in.
    static void wheel(QWidget& w, int notches) {
        QWheelEvent e(QPointF(10, 10), w.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&w, &e);
    }

    std::vector<std::unique_ptr<QNTRStreamingView>> views_;
};

// --- Status, transport, notifications ---------------------------------------------------------

TEST_F(StreamingViewTest, NewViewReadsStoppedAndConnectsOverThePreferredTransport) {
    EXPECT_EQ(makeView().status(), kStreamingStopped);
    // A state number without a known status, such as 7 or -1, reads as stopped, so an unexpected
    // value from the driver cannot pass for a running stream.
    EXPECT_EQ(StreamingView::statusFromState(7), kStreamingStopped);
    EXPECT_EQ(StreamingView::statusFromState(-1), kStreamingStopped);
    EXPECT_EQ(StreamingView::statusFromState(1), kStreamingStreaming);

    struct Case {
        const char* name;
        // Null leaves the view as it was made, which shows that the default is the same as
        // choosing HTTP.
        void (StreamingView::*prefer)();
        int protocol;
        bool https;
    };
    const Case cases[] = {
        {"new view", nullptr, 0, false},
        {"HTTP", &StreamingView::preferProtocolHTTP, 0, false},
        {"HTTPS", &StreamingView::preferProtocolHTTPS, 0, true},
        {"TCP", &StreamingView::preferProtocolTCP, 1, false},
        {"UDP", &StreamingView::preferProtocolUDP, 2, false},
    };
    // HTTP and HTTPS both give protocol 0, so the option alone cannot tell them apart. This
    // recorded parameter does: it has to appear once for HTTPS and not at all for the others.
    const std::string httpsParameter = "param " + std::to_string(kTidewellParamHTTPS) + " 1 0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNTRStreamingView& view = makeView();
        if (c.prefer != nullptr) {
            (view.*c.prefer)();
        }
        // Whatever was recorded up to here is dropped, so the count below covers this case's own
        // start.
        fake::state().takeCalls();
        view.setupDeviceID("CAM1", "00:11", 1, 1);
        view.startStreaming();
        const Strings calls = fake::state().takeCalls();
        EXPECT_EQ(fake::state().option.protocol, c.protocol);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), httpsParameter), c.https ? 1 : 0);
        EXPECT_EQ(view.status(), kStreamingConnecting);
        view.endStreaming();
    }
}

TEST_F(StreamingViewTest, OnlyNotificationsNamingTheViewsOwnPictureReachItsDelegate) {
    RecordingDelegate mine;
    RecordingDelegate theirs;
    QNTRStreamingView& view = makeView();
    QNTRStreamingView& other = makeView();
    view.setDelegate(&mine);
    other.setDelegate(&theirs);
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name :
         {"StreamingConnectedNotification", "StreamingDisconnectedNotification", "StreamingAuthFailedNotification"}) {
        // Of the three senders only the other view's picture matches a listener. A null sender
        // must not act as a wildcard: if it did, both delegates would hear more than is expected
        // below.
        center.post(name, &other.eaglView());
        center.post(name, nullptr);
        center.post(name, &view);  // the view itself is not its picture
    }
    queue().runPending();
    EXPECT_TRUE(mine.heard.empty());
    EXPECT_EQ(theirs.heard, (Strings{"connected", "disconnected", "auth failed"}));
    center.post("StreamingConnectedNotification", &view.eaglView());
    queue().runPending();
    EXPECT_EQ(mine.heard, Strings{"connected"});
}

// --- Sound ------------------------------------------------------------------------------------

TEST_F(StreamingViewTest, OneViewHoldsTheSoundAndOnlyItGivesItUp) {
    struct Step {
        int view;  // 0, 1, 2
        const char* operation;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int owner;  // -1 none
        // This is the view's own flag, which is not the same as holding the sound. An enable
        // refused because another view holds the sound leaves the flag false, and a disable clears
        // it. Ending the stream gives up the sound but keeps the flag, so in "given up by end"
        // view 0 still reads true while view 1 is the holder.
        std::vector<bool> audioEnabled;
    };
    const std::vector<Case> cases = {
        {"first enable wins", {{0, "enable"}, {1, "enable"}}, 0, {true, false, false}},
        {"given up by disable", {{0, "enable"}, {0, "disable"}, {1, "enable"}}, 1, {false, true, false}},
        {"given up by end", {{0, "enable"}, {0, "end"}, {1, "enable"}}, 1, {true, true, false}},
        {"disable by a non-holder leaves the holder",
         {{0, "enable"}, {1, "disable"}, {2, "enable"}},
         0,
         {true, false, false}},
        {"a former holder's end leaves the new holder",
         {{0, "enable"}, {0, "disable"}, {1, "enable"}, {0, "end"}, {2, "enable"}},
         1,
         {false, true, false}},
        {"a former holder's destruction leaves the new holder",
         {{0, "enable"}, {0, "end"}, {1, "enable"}, {0, "destroy"}, {2, "enable"}},
         1,
         {false, true, false}},
        {"the holder's destruction frees the sound",
         {{0, "enable"}, {0, "destroy"}, {1, "enable"}},
         1,
         {false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These views are kept apart from views_ because a step may destroy one in the middle of a
        // case. Clearing them at the end has to leave the shared holder null, or the next case
        // would start with the sound already taken.
        std::vector<std::unique_ptr<QNTRStreamingView>> views;
        for (int i = 0; i < 3; ++i) {
            views.push_back(std::make_unique<QNTRStreamingView>());
        }
        for (const Step& s : c.steps) {
            QNTRStreamingView& v = *views[static_cast<std::size_t>(s.view)];
            const std::string op = s.operation;
            if (op == "enable") {
                v.enableAudio();
            } else if (op == "disable") {
                v.disableAudio();
            } else if (op == "end") {
                v.endStreaming();
            } else {
                // The new view is built before the old one is destroyed, so the two never share an
                // address and the holder check below cannot mistake one for the other. The
                // reference v is dangling after this line and must not be used again in the step.
                views[static_cast<std::size_t>(s.view)] = std::make_unique<QNTRStreamingView>();  // destroyed, replaced
            }
        }
        // The address is looked up after the steps, since a "destroy" step puts a new object into
        // its slot.
        const StreamingView* owner = c.owner < 0 ? nullptr : views[static_cast<std::size_t>(c.owner)].get();
        EXPECT_EQ(StreamingView::audioOwner(), owner);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(views[i]->isAudioEnabled(), c.audioEnabled[i]) << "view " << i;
        }
        views.clear();
        EXPECT_EQ(StreamingView::audioOwner(), nullptr);
    }
}

// --- Reconnection -----------------------------------------------------------------------------

TEST_F(StreamingViewTest, StoppedStreamIsRetriedAtOnceThenEveryThreeSecondsUntilEnded) {
    // The timer ticks every 3 s from the first disconnection, and a tick makes an attempt only
    // when the stream is stopped again. That is why the test reports a new stop before each
    // attempt it expects.
    RecordingDelegate delegate;
    QNTRStreamingView& view = startedView(&delegate);
    EXPECT_EQ(connects(), 1u);
    reportStopped(view);
    queue().runPending();
    EXPECT_TRUE(view.hasReconnectTimer());
    EXPECT_EQ(connects(), 1u) << "the first attempt at 0 s";
    advance(2900ms);
    EXPECT_EQ(connects(), 0u) << "connecting (status 0): no attempt";
    // This stop comes at 2.9 s, yet the attempt follows 100 ms later. A further stop therefore
    // neither restarts the running interval nor makes an attempt of its own; it only leaves the
    // stream in a state that the next tick will act on.
    reportStopped(view);
    advance(100ms);
    EXPECT_EQ(connects(), 1u) << "the attempt at 3 s";
    reportStopped(view);
    advance(3s);
    EXPECT_EQ(connects(), 1u) << "the attempt at 6 s";
    EXPECT_EQ(delegate.heard, (Strings{"disconnected", "disconnected", "disconnected"}));
    // The stream is stopped and the timer is running when the end comes, so the ticks in the 30 s
    // that follow would each be free to connect if the end had not cancelled the timer.
    reportStopped(view);
    queue().runPending();
    view.endStreaming();
    advance(30s);
    EXPECT_EQ(connects(), 0u) << "none after the end";
    EXPECT_FALSE(view.hasReconnectTimer());
}

TEST_F(StreamingViewTest, DisconnectionsThatStartNoTimer) {
    struct Case {
        const char* name;
        bool autoReconnect;
        bool endFirst;
    };
    const Case cases[] = {
        {"reconnection off", false, false},
        {"disconnection queued before the end", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNTRStreamingView& view = startedView(nullptr, c.autoReconnect);
        connects();
        reportStopped(view);  // waits on the main queue
        // In this case the disconnection is delivered after the end, though it was reported before
        // it. The view has to judge it by its state at delivery, or a stream that the user has
        // closed would start again.
        if (c.endFirst) {
            view.endStreaming();
        }
        advance(10s);
        EXPECT_FALSE(view.hasReconnectTimer());
        EXPECT_EQ(connects(), 0u);
        view.endStreaming();
    }
}

TEST_F(StreamingViewTest, StopReportOfTheEndItselfRestartsNothing) {
    QNTRStreamingView& view = startedView();
    connects();
    // The hook makes the library report a stop while its handle is being deleted, which is the
    // latest moment at which the end can produce a disconnection of its own.
    fake::state().onDelete = [&view] { reportStopped(view); };
    view.endStreaming();
    // The delete runs on the background stop's thread: the report is made there before the test
    // goes on (on a busy machine that thread came to it after the view was gone).
    media::FrameManager::waitForBackgroundStops();
    // The hook refers to this view and lives in shared state, so it is removed before the view is
    // destroyed. The wait above comes first, so the background thread is no longer using the hook
    // when it is replaced.
    fake::state().onDelete = nullptr;
    advance(10s);
    EXPECT_EQ(connects(), 0u);
    EXPECT_FALSE(view.hasReconnectTimer());
}

TEST_F(StreamingViewTest, SecondDisconnectionStartsNoSecondTimer) {
    QNTRStreamingView& view = startedView();
    connects();
    // Both reports are queued before either is delivered, so the second one meets the timer and
    // the attempt that the first has just started.
    reportStopped(view);
    reportStopped(view);
    queue().runPending();
    EXPECT_EQ(connects(), 1u) << "one attempt at 0 s, not two";
    view.endStreaming();
}

TEST_F(StreamingViewTest, AuthenticationFailureIsHeardThenRetried) {
    RecordingDelegate delegate;
    QNTRStreamingView& view = startedView(&delegate);
    connects();
    // The failure and the stop are queued in this order and heard in the same order, and together
    // they lead to one attempt and not one each. Later stops follow the usual interval of 3 s, so
    // a failed login does not end the retries.
    fake::status(view.frameManager(), 1);  // authentication failed
    reportStopped(view);
    queue().runPending();
    EXPECT_EQ(delegate.heard, (Strings{"auth failed", "disconnected"}));
    EXPECT_EQ(connects(), 1u);
    reportStopped(view);
    advance(3s);
    EXPECT_EQ(connects(), 1u);
    view.endStreaming();
}

TEST_F(StreamingViewTest, ConnectionCancelsTheTimerWithoutAPicture) {
    RecordingDelegate delegate;
    QNTRStreamingView& view = startedView(&delegate);
    connects();
    reportStopped(view);
    queue().runPending();
    EXPECT_EQ(connects(), 1u);
    // No frame is delivered in this test, so the connection report alone has to end the timer. If
    // the view waited for a picture instead, the timer would outlive this point.
    fake::status(view.frameManager(), 0);  // connected
    queue().runPending();
    EXPECT_EQ(delegate.heard, (Strings{"disconnected", "connected"}));
    EXPECT_FALSE(view.hasReconnectTimer()) << "the cancel report has run";
    reportStopped(view);
    queue().runPending();
    EXPECT_TRUE(view.hasReconnectTimer()) << "a later disconnection starts a new timer";
    view.endStreaming();
}

// Each reconnect attempt is one event of the stream's life on the one log, and the timer's end a
// detail: nothing at the failures' level and nothing printed around the log.
TEST_F(StreamingViewTest, ReconnectsAreLoggedAsEventsThroughTheOneLog) {
    QNTRStreamingView& view = startedView();
    connects();
    // The capture starts after the view has been started, so the lines of the first connect are
    // not part of the comparison.
    testsupport::LogCapture log;
    ::testing::internal::CaptureStdout();
    reportStopped(view);
    queue().runPending();
    reportStopped(view);
    advance(3s);
    fake::status(view.frameManager(), 0);  // connected
    queue().runPending();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "");
    std::vector<std::pair<int, std::string>> lines;
    for (const auto& line : log.all())
        if (line.tag == "live")
            lines.emplace_back(line.level, line.text);
    // The stop at 0 s and the one retried at 3 s give one line each, and the connection that
    // follows gives the cancel line.
    EXPECT_EQ(lines, (std::vector<std::pair<int, std::string>>{{QNTR::Log::kEvent, "Reconnect..."},
                                                               {QNTR::Log::kEvent, "Reconnect..."},
                                                               {QNTR::Log::kInfo, "timer canceled"}}));
    EXPECT_EQ(log.linesUpTo(QNTR::Log::kError), Strings{});
    view.endStreaming();
}

// A device whose certificate is refused (the count of refusals for its address grows during each
// attempt) is tried again less and less often, from 3 s up to once a minute, since it may change
// back; it is said once when the refusals start and once when the device streams again, and a
// later stop of another kind reconnects every 3 s again.
TEST_F(StreamingViewTest, RefusedCertificateIsRetriedRarelyAndSaidOnce) {
    // The look-up that reads this counter is stored in shared state until TearDown replaces it,
    // which is after the locals of the test are gone. The shared pointer keeps the counter alive
    // for as long as the look-up exists.
    auto refusals = std::make_shared<std::atomic<std::uint64_t>>(0);
    media::DeviceFacts facts;
    facts.connection = [](const std::string&) -> std::optional<media::ConnectionFacts> {
        media::ConnectionFacts c;
        c.host = "127.0.0.1";
        c.port = 443;
        return c;
    };
    facts.camera = [](const std::string&, const std::string&, int) -> std::optional<media::CameraFacts> {
        return media::CameraFacts{"M", "", 2, std::string("640x480")};
    };
    facts.certificateRefusals = [refusals](const std::string&, int) { return refusals->load(); };
    // This replaces the look-ups from SetUp as a whole, and it comes before the view starts, so
    // even the first connect runs against the refusal count.
    media::FrameManager::setDeviceFacts(std::move(facts));

    RecordingDelegate delegate;
    QNTRStreamingView& view = startedView(&delegate);
    connects();
    testsupport::LogCapture log;
    // The count has to be raised before the queue delivers the disconnection, because its growth
    // is what marks the stop as a refusal. A plain reportStopped leaves the count alone and so
    // stands for a stop of another kind.
    const auto refused = [&] {
        ++*refusals;
        reportStopped(view);
        queue().runPending();
    };

    // Each gap is the wait before the next attempt, counted from the refusal.
    const std::vector<std::chrono::seconds> gaps{3s, 6s, 12s, 24s, 48s, 60s, 60s, 60s};
    int n = 0;
    for (const std::chrono::seconds gap : gaps) {
        SCOPED_TRACE(++n);
        refused();
        EXPECT_EQ(view.certificateRefusalsInARow(), n);
        EXPECT_EQ(StreamingView::refusedRetryInterval(n), gap);
        EXPECT_EQ(connects(), 0u) << "no attempt at once after a refusal";
        advance(gap - 100ms);
        EXPECT_EQ(connects(), 0u) << "none before the gap is over";
        advance(100ms);
        EXPECT_EQ(connects(), 1u) << "one attempt when it is";
    }
    // A device may go on refusing for days, so the interval must also hold for a large count,
    // where plain doubling would run far past the range of an integer.
    EXPECT_EQ(StreamingView::refusedRetryInterval(1000), StreamingView::kRefusedRetryLimit);

    std::vector<std::pair<int, std::string>> said;
    // More serious lines have lower level numbers, so this keeps notices and anything graver and
    // leaves out the "Reconnect..." events that the attempts write.
    for (const auto& line : log.all())
        if (line.tag == "live" && line.level <= QNTR::Log::kNotice)
            said.emplace_back(line.level, line.text);
    EXPECT_EQ(said, (std::vector<std::pair<int, std::string>>{
                        {QNTR::Log::kNotice,
                         "The device's certificate was refused; trying again less and less often, at last once a "
                         "minute"}}))
        << "said once over " << gaps.size() << " refusals";

    // The device streams again (its certificate was trusted, or changed back): said once, and a
    // later stop of another kind is retried at once and every 3 s as before.
    fake::status(view.frameManager(), 0);  // connected
    queue().runPending();
    EXPECT_EQ(view.certificateRefusalsInARow(), 0);
    // The refusal count has not grown since the connection, so this stop is treated as an ordinary
    // one, with an attempt at once and the next at 3 s.
    reportStopped(view);
    queue().runPending();
    EXPECT_EQ(connects(), 1u) << "at once";
    reportStopped(view);
    advance(3s);
    EXPECT_EQ(connects(), 1u) << "after 3 s";

    // A refusal after a stop of another kind backs off again, from 3 s.
    refused();
    // The row starts again at one here, so the wait is 3 s and not the 60 s that the earlier run
    // had reached. The next refusal is the second in the row and waits 6 s, checked below as two
    // halves of 3 s.
    advance(3s);
    EXPECT_EQ(connects(), 1u);
    refused();
    advance(3s);
    EXPECT_EQ(connects(), 0u) << "the second refusal in a row waits 6 s";
    advance(3s);
    EXPECT_EQ(connects(), 1u);

    said.clear();
    for (const auto& line : log.all())
        if (line.tag == "live" && line.level <= QNTR::Log::kNotice)
            said.emplace_back(line.level, line.text);
    // The three notices are the start of the first run of refusals, the acceptance after its 8
    // attempts, and the start of the second run. The second refusal of that later run adds no
    // line.
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[1], (std::pair<int, std::string>{QNTR::Log::kNotice,
                                                    "The device's certificate is accepted again after 8 refused "
                                                    "attempts; streaming"}));
    EXPECT_EQ(log.linesUpTo(QNTR::Log::kError), Strings{}) << "nothing at the failures' level from the view";

    // The screen's end forgets the refusals and stops the attempts.
    view.endStreaming();
    EXPECT_EQ(view.certificateRefusalsInARow(), 0);
    // Twice the longest gap is enough for an attempt left waiting at any stage of the back-off to
    // show itself.
    advance(120s);
    EXPECT_EQ(connects(), 0u);
    EXPECT_FALSE(view.hasReconnectTimer());
    EXPECT_EQ(delegate.heard.front(), "disconnected");
}

// --- Addressing and stream choice -------------------------------------------------------------

TEST_F(StreamingViewTest, StreamChoiceFromTheAddress) {
    // The space at the end keeps a parameter whose number merely begins with the same digits from
    // matching, as 1 would otherwise match 12.
    const std::string streamParameter = "param " + std::to_string(kTidewellParamStreamIndex) + " ";
    struct Case {
        const char* name;
        int stream;  // below -100: the three-argument setup
        std::string index;
    };
    // The library counts streams from 0, so a stream number from 1 up is sent less one: 3 becomes
    // 2 and 1 becomes 0. Zero, a negative number and the setup without a stream all fall back to
    // the smallest stream.
    const Case cases[] = {
        {"tile setup: smallest stream", -1000, "1"},  // the record's smallest is stream 2
        {"stream 0: smallest", 0, "1"},
        {"negative stream: smallest", -3, "1"},
        {"stream 3: index 2", 3, "2"},
        {"stream 1: index 0", 1, "0"},
    };
    // One view serves all the cases, so each setup also has to replace the stream chosen by the
    // one before it.
    QNTRStreamingView& view = makeView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::state().takeCalls();
        if (c.stream < -100) {
            view.setupDeviceID("CAM1", "00:11", 2);
        } else {
            view.setupDeviceID("CAM1", "00:11", 2, c.stream);
        }
        view.startStreaming();
        const Strings calls = fake::state().takeCalls();
        const auto found = std::find_if(calls.begin(), calls.end(),
                                        [&](const std::string& s) { return s.starts_with(streamParameter); });
        ASSERT_NE(found, calls.end());
        // The recorded text continues after the index with a further value, so only as many
        // characters as the expected index has are compared.
        EXPECT_EQ(found->substr(streamParameter.size(), c.index.size()), c.index);
        EXPECT_EQ(fake::state().option.channel, 2);
        view.endStreaming();
    }

    // The path is used as the stream's address as it stands. No channel is passed, so channel 2
    // from the cases above remains, and the later live setup has to undo both the playback flag
    // and the server type.
    view.setupDeviceIDPlayback("CAM1", "00:11", "/rec/file.sdp");
    EXPECT_TRUE(view.isPlayback());
    EXPECT_EQ(view.channel(), 2) << "playback keeps the channel";
    view.startStreaming();
    EXPECT_EQ(fake::state().url, "/rec/file.sdp");
    EXPECT_EQ(fake::state().serverType, "Darwin");
    view.endStreaming();
    view.setupDeviceID("CAM2", "00:22", 1);
    EXPECT_FALSE(view.isPlayback());
    view.startStreaming();
    EXPECT_EQ(fake::state().serverType, "auto") << "live again after playback";
    view.endStreaming();
}

// --- Accessors, status art, cached snapshots --------------------------------------------------

TEST_F(StreamingViewTest, FisheyeAccessorsReadOnlyTheKnownValues) {
    struct Case {
        int in;
        int dewarp;
        int installation;
    };
    // Of the values tried, 3 is kept as it is, while 4, 7, 255 and -1 read as 0. A view without a
    // lens record therefore reports the same as one whose record holds 0.
    const Case cases[] = {{0, 0, 0}, {3, 3, 3}, {4, 0, 0}, {7, 0, 0}, {255, 0, 0}, {-1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(QNTRStreamingView::dewarpTypeFromView(c.in), c.dewarp);
        EXPECT_EQ(QNTRStreamingView::installationFromMount(c.in), c.installation);
    }
    QNTRStreamingView& view = makeView();
    EXPECT_EQ(view.fisheyeInstallation(), 0) << "no lens record yet (255)";
    EXPECT_EQ(view.fisheyeDewarpType(), 0);
    EXPECT_FALSE(view.isFisheyeDewarping());
}

TEST_F(StreamingViewTest, StatusPicturesOfOtherTypesChangeNothing) {
    QNTRStreamingView& view = makeView();
    view.show();
    view.eaglView().drawDisconnect();
    const QImage before = composedScreenshot(view.eaglView(), "streaming-view-disconnected");
    QImage red(32, 32, QImage::Format_RGB32);
    red.fill(Qt::red);
    view.setBackgroundImage(red, 0);
    view.setBackgroundImage(red, 9);
    const QImage same = composedScreenshot(view.eaglView(), "streaming-view-disconnected-types-0-9");
    EXPECT_LT(meanDifference(before, same), 1.0);
    // Type 1 is the picture shown for a disconnected stream. It is drawn again here so that the
    // screenshot below shows the new art.
    view.setBackgroundImage(red, 1);
    view.eaglView().drawDisconnect();
    const QImage changed = composedScreenshot(view.eaglView(), "streaming-view-disconnected-red");
    EXPECT_GT(meanDifference(before, changed), 10.0);
}

TEST_F(StreamingViewTest, CachedSnapshotIsFoundInMemoryOrOnDiskForTheSameChannelOnly) {
    const auto folder = codectest::workDir() / "snapshots";
    platform::ui::ImageCache cache(folder);
    QNTRStreamingView::setImageCache(&cache);
    QNTRStreamingView& view = makeView();
    view.setupDeviceID("CAM1", "00:11", 2);
    // The disk is consulted as well as the memory, so this holds only if the folder has no picture
    // stored under this key when the test begins.
    EXPECT_FALSE(view.hasCacheSnapshot());
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    ASSERT_TRUE(cache.storeImage(picture, QNTRStreamingView::snapshotKey("CAM1", "00:11", 2)));
    EXPECT_TRUE(view.hasCacheSnapshot());
    // With the memory emptied, the next check can succeed only through the file that storeImage
    // wrote.
    cache.clearMemory();
    EXPECT_TRUE(view.hasCacheSnapshot()) << "on disk only";
    view.setupDeviceID("CAM1", "00:11", 3);
    EXPECT_FALSE(view.hasCacheSnapshot()) << "another channel";
    view.setupDeviceID("CAM1", "00:11", 2);
    view.startStreaming();
    EXPECT_TRUE(view.eaglView().displayTransparentImage()) << "a cached tile shows the transparent pictures";
    view.endStreaming();
}

// --- Application activity ---------------------------------------------------------------------

TEST_F(StreamingViewTest, TopScreensViewIsActivatedAndACoveredOneAtItsNextStart) {
    using platform::ui::NavigationController;
    using platform::ui::ViewController;
    auto layout = std::make_shared<ViewController>();
    auto single = std::make_shared<ViewController>();
    auto navigation = std::make_shared<NavigationController>(layout);
    navigation->view();
    navigation->pushViewController(single, false);
    settle();
    ASSERT_EQ(navigation->topViewController(), single.get());
    // The three views stand for the three cases of the activity gate: one on a screen covered by
    // another, one on the top screen, and one that belongs to no screen.
    QNTRStreamingView& tile = makeView(layout->view());
    QNTRStreamingView& full = makeView(single->view());
    QNTRStreamingView& loose = makeView();
    EXPECT_EQ(tile.parentViewController(), layout.get());
    EXPECT_EQ(full.parentViewController(), single.get());
    EXPECT_EQ(loose.parentViewController(), nullptr);

    auto& center = platform::NotificationCenter::defaultCenter();
    center.post("UIApplicationWillResignActiveNotification");
    queue().runPending();
    for (QNTRStreamingView* v : {&tile, &full, &loose}) {
        EXPECT_FALSE(v->frameManager().isActive());
    }
    center.post("UIApplicationDidBecomeActiveNotification");
    queue().runPending();
    EXPECT_TRUE(full.frameManager().isActive()) << "the top screen's view";
    EXPECT_TRUE(loose.frameManager().isActive()) << "no host compares with no top";
    EXPECT_FALSE(tile.frameManager().isActive()) << "covered by the single-camera screen";

    tile.setupDeviceID("CAM1", "00:11", 1);
    tile.endStreaming();
    // The tile is still covered at this point, so a start looks at whether the application is
    // active and not at which screen is on top. The test on the top screen applies only when the
    // application becomes active.
    tile.startStreaming();
    EXPECT_TRUE(tile.frameManager().isActive()) << "its next start while the application is active";
    tile.endStreaming();

    center.post("UIApplicationWillResignActiveNotification");
    queue().runPending();
    tile.startStreaming();
    EXPECT_FALSE(tile.frameManager().isActive()) << "a start while inactive keeps dropping frames";
    tile.endStreaming();
    views_.clear();  // before the controllers that hold them
}

// --- Gestures ---------------------------------------------------------------------------------

TEST_F(StreamingViewTest, DelegateHearsEachGestureBeforeThePIPStep) {
    RecordingDelegate delegate;
    QNTRStreamingView& view = startedView(&delegate, false);
    view.show();
    // The zoom and pan steps run only while the stream is showing pictures, as the next test
    // confirms from the other side, so a real picture has to be on screen first.
    ASSERT_TRUE(streamPictures(view));
    view.enablePIPGesture();
    // Each notch adds 0.05, so the scale goes 1.00, 1.05, 1.10, 1.15. The delegate, called before
    // each step, sees the first three of these.
    wheel(view, 3);
    EXPECT_NEAR(view.pinchScale(), 1.15, 1e-9);
    EXPECT_NEAR(view.eaglView().xScale(), 1.15, 1e-9);
    ASSERT_EQ(delegate.scalesSeen.size(), 3u);
    EXPECT_NEAR(delegate.scalesSeen[0], 1.0, 1e-9) << "the delegate sees the scale before the step";
    EXPECT_NEAR(delegate.scalesSeen[2], 1.10, 1e-9);
    // Five notches back from 1.15 would give 0.90, but the scale stops at 1.0, the picture's full
    // size.
    wheel(view, -5);
    EXPECT_NEAR(view.pinchScale(), 1.0, 1e-9);

    // Pan events 12 points apart: the delegate sees the translation before each step.
    drag(view, {100, 100}, {12, 0}, 4);
    // The four moves and the release make five events. The first move is seen at 0 because its own
    // 12 points are not added yet, and the release is seen at 48, the whole distance, just before
    // the view clears it.
    const std::vector<QPointF> expected = {{0, 0}, {12, 0}, {24, 0}, {36, 0}, {48, 0}};
    EXPECT_EQ(delegate.translationsSeen, expected);
    EXPECT_EQ(view.panTranslation(), QPointF(0, 0)) << "the end clears it";
    view.endStreaming();
}

TEST_F(StreamingViewTest, PIPIgnoresGesturesWhileConnectingButTheDelegateHearsThem) {
    RecordingDelegate delegate;
    QNTRStreamingView& view = startedView(&delegate, false);
    ASSERT_EQ(view.status(), kStreamingConnecting);
    view.enablePIPGesture();
    wheel(view, 2);
    EXPECT_EQ(view.pinchScale(), 1.0);
    EXPECT_EQ(delegate.heard, (Strings{"pinch 2", "pinch 2"}));
    view.endStreaming();
}

TEST_F(StreamingViewTest, PTZSwipeReportsOnceWhenItEndsAndRunsNoPIPStep) {
    RecordingDelegate delegate;
    QNTRStreamingView& view = startedView(&delegate, false);
    // PIP mode is turned on first so that entering PTZ mode has something to take away: its flag
    // and its targets on both recognizers.
    view.enablePIPGesture();
    view.enablePTZGesture();
    EXPECT_FALSE(view.isPIPGestureEnabled());
    EXPECT_FALSE(view.pinchRecognizer().hasTarget("pipDidPinch"));
    EXPECT_FALSE(view.panRecognizer().hasTarget("pipDidPan"));
    view.enablePTZGesture();  // twice adds nothing twice
    drag(view, {40, 120}, {40, 0}, 5);
    // A drag may raise other gestures beside the swipe, such as pans, so only the swipe and the
    // camera orders are compared, in the order they came.
    const Strings ptz = [&] {
        Strings only;
        std::copy_if(delegate.heard.begin(), delegate.heard.end(), std::back_inserter(only),
                     [](const std::string& s) { return s.starts_with("ptz") || s.starts_with("swipe"); });
        return only;
    }();
    EXPECT_EQ(ptz, (Strings{"swipe 1", "ptz 3"}));
    EXPECT_EQ(view.pinchScale(), 1.0);
    view.endStreaming();
}

TEST_F(StreamingViewTest, PTZZoomsAtEachWheelNotchAndOnceAtATouchPinchsEnd) {
    RecordingDelegate delegate;
    QNTRStreamingView& view = startedView(&delegate, false);
    view.enablePTZGesture();
    wheel(view, -1);
    EXPECT_EQ(delegate.heard, (Strings{"pinch 2", "ptz 1"})) << "a notch toward the user zooms out";
    delegate.heard.clear();
    wheel(view, 2);
    EXPECT_EQ(delegate.heard, (Strings{"pinch 2", "ptz 0", "pinch 2", "ptz 0"})) << "each notch away zooms in";

    // Two fingers parting until they lift: moves in between send nothing, the lift one zoom.
    static QPointingDevice* const screen = QTest::createTouchDevice();
    view.show();
    ASSERT_TRUE(eventually([&] { return view.windowHandle() != nullptr && view.windowHandle()->isExposed(); }));
    delegate.heard.clear();
    // Each statement is one touch event, sent when the temporary sequence is destroyed at its end.
    // The fingers are 40, 80, 120 and 160 points apart in turn, so the pinch opens throughout and
    // its end has to zoom in.
    QTest::touchEvent(&view, screen).press(0, {100, 120}).press(1, {140, 120});
    QTest::touchEvent(&view, screen).move(0, {80, 120}).move(1, {160, 120});
    QTest::touchEvent(&view, screen).move(0, {60, 120}).move(1, {180, 120});
    QTest::touchEvent(&view, screen).release(0, {40, 120}).release(1, {200, 120});
    const auto zooms = std::count_if(delegate.heard.begin(), delegate.heard.end(),
                                     [](const std::string& s) { return s.starts_with("ptz"); });
    EXPECT_EQ(zooms, 1) << ::testing::PrintToString(delegate.heard);
    ASSERT_FALSE(delegate.heard.empty());
    EXPECT_EQ(delegate.heard.back(), "ptz 0");
    EXPECT_EQ(delegate.heard.front(), "pinch 1");

    delegate.heard.clear();
    view.pinchRecognizer().injectPinch(platform::ui::GestureState::kEnded, 1.0, 0.0);
    EXPECT_EQ(delegate.heard, (Strings{"pinch 3", "ptz 1"})) << "velocity 0 zooms out";

    view.disablePTZGesture();
    delegate.heard.clear();
    wheel(view, 1);
    EXPECT_EQ(delegate.heard, Strings{"pinch 2"}) << "out of PTZ mode the wheel moves no camera";
    view.endStreaming();
}

TEST_F(StreamingViewTest, GesturesOffSilenceEverything) {
    RecordingDelegate delegate;
    QNTRStreamingView& view = startedView(&delegate, false);
    view.enablePTZGesture();
    view.setAllowGestures(false);
    drag(view, {40, 120}, {40, 0}, 5);
    wheel(view, 1);
    // An injected pinch goes straight to the recognizer and not through the widget's events, so
    // the switch has to silence the recognizer's listeners as well as the mouse and the wheel.
    view.pinchRecognizer().injectPinch(platform::ui::GestureState::kEnded, 1.0, 1.0);
    EXPECT_TRUE(delegate.heard.empty());
    view.endStreaming();
}

TEST_F(StreamingViewTest, EnteringPTZModeResetsAZoomedPicture) {
    QNTRStreamingView& view = startedView(nullptr, false);
    view.show();
    ASSERT_TRUE(streamPictures(view));
    view.enablePIPGesture();
    // Ten notches of 0.05 bring the scale to 1.5. Entering PTZ mode then has to reset both the
    // view's own scale and the one applied to the picture, or the two would disagree at the next
    // zoom.
    wheel(view, 10);
    EXPECT_NEAR(view.pinchScale(), 1.5, 1e-9);
    view.enablePTZGesture();
    EXPECT_EQ(view.pinchScale(), 1.0);
    EXPECT_EQ(view.eaglView().xScale(), 1.0);
    EXPECT_TRUE(view.isPTZGestureEnabled());
    view.endStreaming();
}

}  // namespace
}  // namespace live
