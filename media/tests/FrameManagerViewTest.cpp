// The stream driver drawing into a real view on the test display, driven by a scripted library:
// the status pictures of the status codes, the notifications naming the view, and decoded
// pictures of a real coded stream up to the disconnected picture after the stop.
#include "FrameManager.h"

#include "CodecTestSupport.h"
#include "FakeTidewell.h"
#include "FisheyeFrames.h"
#include "ViewTestSupport.h"

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace media {
namespace {

namespace fake = faketidewell;
using namespace std::chrono_literals;

// Each test runs a FrameManager against the fake library and a real view on the event loop, then
// checks the view's state and the notifications collected in seen_. Scripted input enters through
// fake::status and fake::deliver, and its effects reach the view through queued work, so tests
// pump events with eventually or settle before they assert. SetUp installs the fake, clears the
// device facts, registers the observer and makes the view; TearDown removes the observer and
// resets the library hook. Managers are local to a test or to one table row, while the view is
// shared by the rows unless a test calls makeView again.
class FrameManagerViewTest : public viewtest::ViewFixture {
protected:
    void SetUp() override {
        platform::MainQueue::main().useEventLoop();
        fake::install();
        // Empty facts replace those of an earlier test; the certificate test installs a callback
        // that captures its own locals by reference, so it must not stay in use after that test.
        FrameManager::setDeviceFacts({});
        // No name or sender is given because the tests compare several names and tell the view
        // from other senders. The callback captures this, so TearDown has to remove it before the
        // fixture goes away.
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            std::nullopt, nullptr, nullptr,
            [this](const platform::Notification& n) { seen_.emplace_back(n.name, n.sender); });
        makeView();
    }

    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(token_);
        FrameManager::resetTidewellForTesting();
    }

    // Runs the event loop until the condition holds or a generous limit passes.
    template <typename Condition>
    static bool eventually(Condition condition) {
        // The condition is tested before any event runs, so one that already holds succeeds at
        // once. A caller that waits for a change must therefore make sure the old state does not
        // satisfy it.
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > 20000) {
                return false;
            }
            QApplication::processEvents();
            std::this_thread::sleep_for(2ms);
        }
        // Settling after success lets work that is still queued run, so a surplus notification or
        // a later picture change shows up in the caller's next checks.
        settle();
        return true;
    }

    // The frames of an H.264 test pattern of `size` ("320x240"), a key frame every 5.
    static std::vector<std::vector<std::uint8_t>> testPattern(const char* name, const char* size, int count) {
        const auto file = codectest::workDir() / name;
        // With -g 5, 40 frames hold a key frame at least every fifth one, giving a decoder that
        // dropped frames several places to restart. -bf 0 leaves out B-frames, so pictures come
        // out in the order the frames are delivered.
        codectest::run(std::string("ffmpeg -y -f lavfi -i testsrc=size=") + size + ":rate=25 -frames:v " +
                       std::to_string(count) + " -c:v libx264 -g 5 -bf 0 -f h264 " + file.string());
        return codectest::splitFrames(AV_CODEC_ID_H264, codectest::readFile(file));
    }

    // Name and sender of each notification in order of arrival. The sender is only compared as an
    // address, not dereferenced.
    std::vector<std::pair<std::string, const void*>> seen_;
    platform::NotificationCenter::Token token_;
};

TEST_F(FrameManagerViewTest, StatusCodesShowTheirPicturesAndNameTheView) {
    // The statuses are code and value pairs, sent in order after the connect; posted is the exact
    // list of names expected, also in order.
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uintptr_t>> statuses;
        EAGLView::Status picture;
        std::vector<std::string> posted;
    };
    // A failure picture has to survive the stop that follows it: {10, 415} and then {11, 0} still
    // shows kUnsupportedCodec, although the disconnect is posted. Error 403 shares the picture of
    // code 1 but posts no StreamingAuthFailedNotification.
    const Case cases[] = {
        {"connecting", {}, EAGLView::Status::kConnecting, {}},
        {"auth failed then stopped",
         {{1, 0}, {11, 0}},
         EAGLView::Status::kAuthFail,
         {"StreamingAuthFailedNotification", "StreamingDisconnectedNotification"}},
        {"error 403 then stopped",
         {{10, 403}, {11, 0}},
         EAGLView::Status::kAuthFail,
         {"StreamingDisconnectedNotification"}},
        {"error 415 then stopped",
         {{10, 415}, {11, 0}},
         EAGLView::Status::kUnsupportedCodec,
         {"StreamingDisconnectedNotification"}},
        {"stopped", {{11, 0}}, EAGLView::Status::kDisconnected, {"StreamingDisconnectedNotification"}},
        {"connected", {{0, 0}}, EAGLView::Status::kConnecting, {"StreamingConnectedNotification"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen_.clear();
        // A fresh manager per row keeps an earlier failure from leaking: the plain stop comes
        // right after the 415 row on the same view and must show kDisconnected.
        FrameManager manager;
        manager.setEAGLView(view_.get());
        ASSERT_EQ(manager.connectCamera(1, 0), 0);
        for (auto [code, value] : c.statuses) {
            fake::status(manager, code, value);
        }
        // Picture and notifications are awaited together, as either may come last. The count is
        // only a lower bound here; the comparison of names below catches extras. For the
        // connecting row the bound is zero, so the picture alone decides.
        ASSERT_TRUE(eventually([&] { return seen_.size() >= c.posted.size() && view_->status() == c.picture; }))
            << "shows " << static_cast<int>(view_->status());
        std::vector<std::string> names;
        for (const auto& [name, sender] : seen_) {
            names.push_back(name);
            EXPECT_EQ(sender, view_.get()) << name;
        }
        EXPECT_EQ(names, c.posted);
        // Stopping and settling inside the iteration runs the leftovers of this row before the
        // manager is destroyed; what they post is dropped by the clear at the start of the next
        // row.
        manager.stopStreaming();
        settle();
    }
}

// A stop after the TLS clients refused the certificate of the stream's own address (the count
// grew while it was connected) shows the certificate picture with its message; a refusal before
// the connect, or of another address, leaves the plain disconnected picture.
TEST_F(FrameManagerViewTest, RefusedCertificateIsToldOverThePicture) {
    // Counts per host and port, shared by all rows. They are declared ahead of the managers so
    // that they outlive each one that may call back into them.
    std::map<std::pair<std::string, int>, std::uint64_t> refusals;
    std::mutex refusalsLock;
    DeviceFacts facts;
    facts.certificateRefusals = [&](const std::string& host, int port) {
        std::lock_guard lock(refusalsLock);
        // Indexing creates a missing entry as zero, so an address that was not refused yet reads
        // as 0.
        return refusals[{host, port}];
    };
    FrameManager::setDeviceFacts(facts);
    const auto refuse = [&](const std::string& host, int port) {
        std::lock_guard lock(refusalsLock);
        ++refusals[{host, port}];
    };
    view_->setStatusMessage(EAGLView::Status::kCertificateChanged, QStringLiteral("Certificate changed: refused."));
    struct Case {
        const char* name;
        bool beforeConnect;
        std::string host;
        int port;
        EAGLView::Status picture;
    };
    // The counts add up over the rows, which makes the second one telling: the first row leaves
    // the stream's address at 1, the second raises it to 2 before connecting, and the picture must
    // still be kDisconnected. A test for a nonzero count would fail there; only growth after the
    // connect matters.
    const Case cases[] = {
        {"refused while connected", false, "192.0.2.7", 8443, EAGLView::Status::kCertificateChanged},
        {"refused before the connect only", true, "192.0.2.7", 8443, EAGLView::Status::kDisconnected},
        {"another port refused", false, "192.0.2.7", 443, EAGLView::Status::kDisconnected},
        {"another host refused", false, "192.0.2.8", 8443, EAGLView::Status::kDisconnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameManager manager;
        manager.setEAGLView(view_.get());
        manager.setHostInfo("192.0.2.7", 8443, "admin", "pw");
        manager.setUseHTTPS(true);
        if (c.beforeConnect)
            refuse(c.host, c.port);
        ASSERT_EQ(manager.connectCamera(1, 0), 0);
        // Waiting for the connecting picture clears away the previous row's result. Without it, a
        // row expecting kDisconnected could pass on the picture left by the row before.
        ASSERT_TRUE(eventually([&] { return view_->status() == EAGLView::Status::kConnecting; }));
        if (!c.beforeConnect)
            refuse(c.host, c.port);
        fake::status(manager, kTidewellStatusStopped, kTidewellStopClose);
        ASSERT_TRUE(eventually([&] { return view_->status() == c.picture; }))
            << "shows " << static_cast<int>(view_->status());
        // The label must be hidden for the plain disconnect too, even though its text was set once
        // for the whole test.
        EXPECT_EQ(view_->messageLabel()->isVisible(), c.picture == EAGLView::Status::kCertificateChanged);
        if (c.picture == EAGLView::Status::kCertificateChanged) {
            EXPECT_EQ(view_->messageLabel()->text(), QStringLiteral("Certificate changed: refused."));
            composedScreenshot(*view_, "frame-manager-certificate-changed");
        }
        manager.stopStreaming();
        settle();
    }
}

TEST_F(FrameManagerViewTest, DecodedPicturesAreDrawnUntilTheStopLeavesTheDisconnectedPicture) {
    const auto frames = testPattern("stream.h264", "320x240", 40);
    ASSERT_FALSE(frames.empty());

    FrameManager manager;
    manager.setVideoEnabled(true);
    manager.setEAGLView(view_.get());
    ASSERT_EQ(manager.connectCamera(1, 0), 0);
    // Paced like a camera; a slow decode thread restarts at a later key frame (the drop rule).
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::vector<std::uint8_t> copy(frames[i]);
        // The key frame flag is read from the coded bytes rather than worked out from the index,
        // so it stays right wherever the encoder puts key frames.
        TMediaDataPacketInfo info =
            fake::frameRecord(kTidewellMediaH264, copy, fake::isKeyFrame(frames[i], kTidewellMediaH264));
        info.width = 320;
        info.height = 240;
        fake::deliver(manager, info);
        std::this_thread::sleep_for(10ms);
    }
    // One picture is enough, since the number decoded depends on how many frames the decode thread
    // had to drop.
    ASSERT_TRUE(eventually([&] { return manager.picturesDecoded() >= 1; }));
    EXPECT_EQ(manager.getStatus(), FrameManager::kStreaming);
    // Decoding and drawing finish at different times, so the status picture's disappearance is
    // awaited separately before the screenshot.
    ASSERT_TRUE(eventually([&] { return view_->status() == EAGLView::Status::kNone; }));
    const QImage shown = screenshot(*view_, "frame-manager-decoded");
    // The test pattern's colour bars: far from a black or single-coloured picture.
    int bright = 0;
    // Samples every eighth pixel of one row, a third of the way down. For a width of 320 that is
    // 40 samples, and the check below needs more than 20 of them brighter than 60, so over half
    // the row.
    for (int x = 0; x < shown.width(); x += 8) {
        bright += qGray(shown.pixel(x, shown.height() / 3)) > 60 ? 1 : 0;
    }
    EXPECT_GT(bright, shown.width() / 16) << "the picture is dark";

    manager.stopStreaming();
    EXPECT_TRUE(eventually([&] { return view_->status() == EAGLView::Status::kDisconnected; }))
        << "shows " << static_cast<int>(view_->status());
}

TEST_F(FrameManagerViewTest, RouteReportOnTheDebugLabelGetsOneFrameDelayLine) {
    for (const char* before : {"Rolling: relay", "Local"}) {
        SCOPED_TRACE(before);
        FrameManager manager;
        manager.setEAGLView(view_.get());
        view_->debugLabel()->setText(QString::fromUtf8(before));
        ASSERT_EQ(manager.connectCamera(1, 0), 0);
        // Filler bytes rather than a real JPEG: this test does not enable video and looks only at
        // the label.
        std::vector<std::uint8_t> payload(64, 0x11);
        fake::deliver(manager, fake::frameRecord(kTidewellMediaJPEG, payload));
        // The second frame is what tests for a single line: the text must still hold one "Frame"
        // after two deliveries, so the line is not appended again. A label that does not start
        // with "Rolling" must stay exactly as it was.
        fake::deliver(manager, fake::frameRecord(kTidewellMediaJPEG, payload));
        settle();
        const QString text = view_->debugLabel()->text();
        if (QString::fromUtf8(before).startsWith(QStringLiteral("Rolling"))) {
            EXPECT_TRUE(text.startsWith(QStringLiteral("Rolling: relay\nFrame: "))) << text.toStdString();
            EXPECT_TRUE(text.endsWith(QStringLiteral("sec"))) << text.toStdString();
            EXPECT_EQ(text.count(QStringLiteral("Frame")), 1) << text.toStdString();
        } else {
            EXPECT_EQ(text, QString::fromUtf8(before));
        }
        manager.stopStreaming();
        settle();
    }
}

TEST_F(FrameManagerViewTest, StopReportedBeforeTheConnectReturnsKeepsTheDisconnectedPicture) {
    FrameManager manager;
    manager.setEAGLView(view_.get());
    // The hook runs while connectCamera is still in progress, so the stop is reported first and
    // the connecting picture must not cover it afterwards. The connect itself still returns 0.
    fake::state().onConnect = [&] { fake::status(manager, kTidewellStatusStopped); };
    ASSERT_EQ(manager.connectCamera(1, 0), 0);
    settle();
    // Checked before stopStreaming, because a local stop also leads to the disconnected picture
    // and would hide a failure.
    EXPECT_EQ(view_->status(), EAGLView::Status::kDisconnected) << static_cast<int>(view_->status());
    manager.stopStreaming();
}

TEST_F(FrameManagerViewTest, GesturesReachTheView) {
    FrameManager manager;
    manager.setEAGLView(view_.get());
    manager.setScaleWithXY(2.0, 2.0);
    EXPECT_GT(view_->xScale(), 1.0);
    manager.resetScale();
    EXPECT_EQ(view_->xScale(), 1.0);
    // Scaled up again because resetScale has just undone the zoom. The scale and move checks
    // accept any change in value, while both resets must land exactly on 1.0 and 0.0.
    manager.setScaleWithXY(2.0, 2.0);
    manager.setLocationWithXY(20, 0);
    EXPECT_NE(view_->xLocation(), 0.0);
    manager.resetLocation();
    EXPECT_EQ(view_->xLocation(), 0.0);
}

// --- Fisheye lens hand-off ---------------------------------------------------------------------

// A video frame record whose information block carries `block`; video is not enabled, so only
// the lens hand-off sees it.
void deliverLens(FrameManager& manager, const fisheyeframes::Bytes& block, std::uint32_t width, std::uint32_t height) {
    fisheyeframes::Bytes bytes = block;
    // The payload is a start code and one H.264 key frame slice header byte, 5 bytes in all. The
    // two lengths below split the buffer: headerLength covers the information block in front,
    // payloadLength only these bytes.
    bytes.insert(bytes.end(), {0, 0, 0, 1, 0x65});
    TMediaDataPacketInfo info = fake::frameRecord(kTidewellMediaH264, bytes);
    info.headerLength = static_cast<std::uint32_t>(block.size());
    info.payloadLength = 5;
    info.width = width;
    info.height = height;
    fake::deliver(manager, info);
}

TEST_F(FrameManagerViewTest, LensRecordSwitchesTheViewsDewarping) {
    namespace ff = fisheyeframes;
    constexpr const char* kInfo = "FisheyeInfoUpdateNotification";
    constexpr const char* kType = "FisheyeDewrapTypeUpdateNotification";
    struct Frame {
        std::uint32_t width, height;
        ff::Bytes block;
    };
    // One delivered frame and the view's state after it. Steps of a case share a manager and a
    // view, so a later step also checks what a repeated or changed record does.
    struct Step {
        Frame frame;
        bool dewarping;
        int dewarpType;
        int mount;                                         // the view's mount type afterwards
        std::vector<std::pair<std::string, bool>> posted;  // name, sent by the view
    };
    struct Case {
        const char* name;
        bool dewarpingBefore;
        std::vector<Step> steps;
    };
    auto lens = [](std::uint8_t mount, std::uint16_t radius = 900) {
        return ff::infoBlock(ff::lensElement(ff::lensValue(960, 960, radius, mount)));
    };
    // A square picture with mount 0 posts the info notification only when dewarping starts;
    // repeating the record or changing the mount to 2 posts just the type. The wide picture gets
    // type 3 and is silent on repetition. Mount 3 switches dewarping off, posting only if it was
    // on. A zero radius or an unusable block changes nothing, so the mount stays at the new view's
    // 1.
    const Case cases[] = {
        {"square picture, wall mount",
         false,
         {{{1920, 1920, lens(0)}, true, 0, 0, {{kInfo, false}, {kType, true}}},
          {{1920, 1920, lens(0)}, true, 0, 0, {{kType, true}}},
          {{1920, 1920, lens(2)}, true, 0, 2, {{kType, true}}}}},
        {"picture that is not square, ceiling mount",
         false,
         {{{1920, 1080, lens(1)}, true, 3, 1, {{kInfo, false}, {kInfo, false}}},
          {{1920, 1080, lens(1)}, true, 3, 1, {}}}},
        {"a picture not to be dewarped", true, {{{1920, 1920, lens(3)}, false, 0, 1, {{kInfo, false}}}}},
        {"a picture not to be dewarped while not dewarping", false, {{{1920, 1920, lens(3)}, false, 0, 1, {}}}},
        {"zero radius", false, {{{1920, 1920, lens(0, 0)}, false, 0, 1, {}}}},
        {"lens element too short",
         false,
         {{{1920, 1920, ff::infoBlock(ff::cat({{19, 7}, ff::lensValue(960, 960, 900, 0)}))}, false, 0, 1, {}}}},
        {"no lens element", false, {{{1920, 1920, ff::infoBlock({5, 1, 0})}, false, 0, 1, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view per case, so that dewarping and mount type start from their defaults instead
        // of the last case's values.
        makeView();
        if (c.dewarpingBefore) {
            view_->shouldFisheyeDewarp(true);
        }
        FrameManager manager;
        manager.setEAGLView(view_.get());
        for (const Step& step : c.steps) {
            seen_.clear();
            deliverLens(manager, step.frame.block, step.frame.width, step.frame.height);
            // The blocks run on the main queue; a frame's notifications are all posted by its block.
            for (int i = 0; i < 20; ++i) {
                QApplication::processEvents();
                std::this_thread::sleep_for(1ms);
            }
            std::vector<std::pair<std::string, bool>> posted;
            for (const auto& [name, sender] : seen_) {
                // A prefix match that leaves out notifications unrelated to the lens.
                if (name.rfind("Fisheye", 0) == 0) {
                    posted.emplace_back(name, sender == view_.get());
                }
            }
            EXPECT_EQ(posted, step.posted);
            EXPECT_EQ(view_->isFisheyeDewarping(), step.dewarping);
            EXPECT_EQ(view_->getFisheyeDewarpType(), step.dewarpType);
            EXPECT_EQ(view_->fisheyeOptions().MountType, step.mount);
        }
        manager.setEAGLView(nullptr);
    }
}

TEST_F(FrameManagerViewTest, DewarpingViewDrawsDecodedPicturesThroughTheLibrary) {
    namespace ff = fisheyeframes;
    const auto frames = testPattern("square.h264", "240x240", 20);
    ASSERT_FALSE(frames.empty());
    FrameManager manager;
    manager.setVideoEnabled(true);
    manager.setEAGLView(view_.get());
    ASSERT_EQ(manager.connectCamera(1, 0), 0);
    // The radius of 120 and the mount value 1 come back in the checks at the end as FOVRadius and
    // eFisheyeMountCeiling. The block goes in front of every frame, so the lens data does not
    // depend on one particular frame.
    const ff::Bytes block = ff::infoBlock(ff::lensElement(ff::lensValue(120, 120, 120, 1)));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::vector<std::uint8_t> bytes(block);
        bytes.insert(bytes.end(), frames[i].begin(), frames[i].end());
        TMediaDataPacketInfo info =
            fake::frameRecord(kTidewellMediaH264, bytes, fake::isKeyFrame(frames[i], kTidewellMediaH264));
        info.headerLength = static_cast<std::uint32_t>(block.size());
        info.payloadLength = static_cast<std::uint32_t>(frames[i].size());
        info.width = 240;
        info.height = 240;
        fake::deliver(manager, info);
        // Events are pumped between frames so that queued lens updates and paints can run while
        // the stream is still arriving.
        QApplication::processEvents();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(eventually([&] { return manager.picturesDecoded() >= 1 && view_->isFisheyeDewarping(); }));
    // The paint path sent the decoded picture's geometry to the library.
    ASSERT_TRUE(eventually([&] { return view_->fisheyeOptions().InVPicture.Width == 240; }));
    EXPECT_EQ(view_->fisheyeOptions().FOVRadius, 120u);
    EXPECT_EQ(view_->fisheyeOptions().MountType, eFisheyeMountCeiling);
    EXPECT_DOUBLE_EQ(view_->widthScale(), 1.0);
    manager.stopStreaming();
    settle();
}

}  // namespace
}  // namespace media
