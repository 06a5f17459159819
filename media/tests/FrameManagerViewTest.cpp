// The stream driver drawing into a real view on the test display, driven by a scripted library:
// the status pictures of the status codes, the notifications naming the view, and decoded
// pictures of a real coded stream up to the disconnected picture after the stop.
#include "FrameManager.h"

#include "CodecTestSupport.h"
#include "FakeTidewell.h"
#include "ViewTestSupport.h"

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <chrono>
#include <thread>

namespace media {
namespace {

namespace fake = faketidewell;
using namespace std::chrono_literals;

class FrameManagerViewTest : public viewtest::EAGLViewTest {
protected:
  void SetUp() override {
    platform::MainQueue::main().useEventLoop();
    fake::install();
    FrameManager::setDeviceFacts({});
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::nullopt, nullptr, nullptr, [this](const platform::Notification& n) {
          seen_.emplace_back(n.name, n.sender);
        });
    makeView();
  }

  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(token_);
    FrameManager::resetTidewellForTesting();
  }

  // Runs the event loop until the condition holds or a generous limit passes.
  template <typename Condition>
  static bool eventually(Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
      if (timer.elapsed() > 20000) {
        return false;
      }
      QApplication::processEvents();
      std::this_thread::sleep_for(2ms);
    }
    settle();
    return true;
  }

  std::vector<std::pair<std::string, const void*>> seen_;
  platform::NotificationCenter::Token token_;
};

TEST_F(FrameManagerViewTest, StatusCodesShowTheirPicturesAndNameTheView) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> statuses;
    EAGLView::Status picture;
    std::vector<std::string> posted;
  };
  const Case cases[] = {
      {"connecting", {}, EAGLView::Status::kConnecting, {}},
      {"auth failed then stopped",
       {{1, 0}, {11, 0}},
       EAGLView::Status::kAuthFail,
       {"StreamingAuthFailedNotification", "StreamingDisconnectedNotification"}},
      {"error 403 then stopped", {{10, 403}, {11, 0}}, EAGLView::Status::kAuthFail,
       {"StreamingDisconnectedNotification"}},
      {"error 415 then stopped", {{10, 415}, {11, 0}}, EAGLView::Status::kUnsupportedCodec,
       {"StreamingDisconnectedNotification"}},
      {"stopped", {{11, 0}}, EAGLView::Status::kDisconnected, {"StreamingDisconnectedNotification"}},
      {"connected", {{0, 0}}, EAGLView::Status::kConnecting, {"StreamingConnectedNotification"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen_.clear();
    FrameManager manager;
    manager.setEAGLView(view_.get());
    ASSERT_EQ(manager.connectCamera(1, 0), 0);
    for (auto [code, value] : c.statuses) {
      fake::status(manager, code, value);
    }
    ASSERT_TRUE(eventually([&] { return seen_.size() >= c.posted.size() && view_->status() == c.picture; }))
        << "shows " << static_cast<int>(view_->status());
    std::vector<std::string> names;
    for (const auto& [name, sender] : seen_) {
      names.push_back(name);
      EXPECT_EQ(sender, view_.get()) << name;
    }
    EXPECT_EQ(names, c.posted);
    manager.stopStreaming();
    settle();
  }
}

TEST_F(FrameManagerViewTest, DecodedPicturesAreDrawnUntilTheStopLeavesTheDisconnectedPicture) {
  const auto dir = codectest::workDir();
  const auto file = dir / "stream.h264";
  codectest::run("ffmpeg -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 40 -c:v libx264 -g 5 -bf 0 -f h264 " +
                 file.string());
  const auto frames = codectest::splitFrames(AV_CODEC_ID_H264, codectest::readFile(file));
  ASSERT_FALSE(frames.empty());

  FrameManager manager;
  manager.setVideoEnabled(true);
  manager.setEAGLView(view_.get());
  ASSERT_EQ(manager.connectCamera(1, 0), 0);
  // Paced like a camera; a slow decode thread restarts at a later key frame (the drop rule).
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::vector<std::uint8_t> copy(frames[i]);
    TMediaDataPacketInfo info = fake::frameRecord(kTidewellMediaH264, copy, fake::isKeyFrame(frames[i], kTidewellMediaH264));
    info.width = 320;
    info.height = 240;
    fake::deliver(manager, info);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(eventually([&] { return manager.picturesDecoded() >= 1; }));
  EXPECT_EQ(manager.getStatus(), FrameManager::kStreaming);
  ASSERT_TRUE(eventually([&] { return view_->status() == EAGLView::Status::kNone; }));
  const QImage shown = screenshot(*view_, "frame-manager-decoded");
  // The test pattern's colour bars: far from a black or single-coloured picture.
  int bright = 0;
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
    std::vector<std::uint8_t> payload(64, 0x11);
    fake::deliver(manager, fake::frameRecord(kTidewellMediaJPEG, payload));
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
  fake::state().onConnect = [&] { fake::status(manager, kTidewellStatusStopped); };
  ASSERT_EQ(manager.connectCamera(1, 0), 0);
  settle();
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
  manager.setScaleWithXY(2.0, 2.0);
  manager.setLocationWithXY(20, 0);
  EXPECT_NE(view_->xLocation(), 0.0);
  manager.resetLocation();
  EXPECT_EQ(view_->xLocation(), 0.0);
}

}  // namespace
}  // namespace media
