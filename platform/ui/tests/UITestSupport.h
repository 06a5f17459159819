// Shared by the widget tests: the main queue on its virtual clock with Qt's animations driven
// from it, windows of a chosen size, clicks and drags, and screenshots written as PNG files to
// the build tree and read back from them.
#pragma once

#include "MainQueuePump.h"

#include "platform/MainQueue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace uitest {

class UITest : public ::testing::Test {
protected:
    void SetUp() override {
        queue().useVirtualClock();
        driver_ = std::make_unique<platform::ui::MainQueueAnimationDriver>(queue());
    }
    void TearDown() override {
        settle();
        windows_.clear();
        settle();
        driver_.reset();
        queue().useVirtualClock();
    }

    static platform::MainQueue& queue() { return platform::MainQueue::main(); }

    // Delivers what Qt has posted (queued calls, deferred deletions, layout requests).
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Moves the main queue's clock, running timers, delayed tasks and animations as they fall due.
    static void advance(double seconds) {
        settle();
        queue().advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
        settle();
    }

    // Runs the main queue's due tasks and what Qt has posted until done() holds or `limit` of
    // real time passes, for replies that come from another process; true when it held.
    static bool pumpUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return pumpMainQueueUntil(done, &UITest::settle, limit);
    }
    // A key window of `size` (which fixes the idiom), shown; it lives until the test ends.
    platform::ui::Window& makeWindow(QSize size = {320, 568}) {
        windows_.push_back(std::make_unique<platform::ui::Window>(size));
        windows_.back()->makeKeyAndVisible();
        settle();
        return *windows_.back();
    }

    static void click(QWidget& widget, QPoint at = {-1, -1}) {
        QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, at == QPoint(-1, -1) ? widget.rect().center() : at);
        settle();
    }

    // Press at `from`, move in `steps` equal moves to `to`, release there.
    static void drag(QWidget& widget, QPoint from, QPoint to, int steps = 5) {
        auto send = [&widget](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent e(type, QPointF(at), widget.mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(&widget, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int i = 1; i <= steps; ++i) {
            send(QEvent::MouseMove, from + (to - from) * i / steps, Qt::LeftButton);
        }
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
        settle();
    }

    // A drag with speed: press at `from`, then `steps` equal moves to `to`, each after
    // `secondsPerStep` of the main queue's clock, and release at once after the last. With
    // `holdSeconds`, the finger rests that long on `to` before it lifts.
    static void flick(QWidget& widget, QPoint from, QPoint to, int steps = 4, double secondsPerStep = 0.016,
                      double holdSeconds = 0) {
        auto send = [&widget](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent e(type, QPointF(at), widget.mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(&widget, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int i = 1; i <= steps; ++i) {
            advance(secondsPerStep);
            send(QEvent::MouseMove, from + (to - from) * i / steps, Qt::LeftButton);
        }
        if (holdSeconds > 0) {
            advance(holdSeconds);
        }
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
        settle();
    }

    // Mouse events through a window, so they reach whatever widget lies under the point (window
    // coordinates): press, move in `steps` equal moves, release.
    static void pressIn(QWindow* window, QPoint at) { QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at); }
    static void moveIn(QWindow* window, QPoint at) { QTest::mouseMove(window, at); }
    static void releaseIn(QWindow* window, QPoint at) {
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at);
        settle();
    }
    static void tapIn(QWindow* window, QPoint at) {
        pressIn(window, at);
        releaseIn(window, at);
    }
    static void dragIn(QWindow* window, QPoint from, QPoint to, int steps = 6) {
        pressIn(window, from);
        for (int i = 1; i <= steps; ++i)
            moveIn(window, from + (to - from) * i / steps);
        releaseIn(window, to);
    }

    // The widget as drawn now, written to the screenshot folder and read back from the file.
    static QImage screenshot(QWidget& widget, const std::string& name) {
        settle();
        const QString dir = QStringLiteral(TIDEWELL_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        const QString path = dir + u'/' + QString::fromStdString(name) + QStringLiteral(".png");
        const QImage picture = widget.grab().toImage();
        EXPECT_TRUE(picture.save(path, "PNG")) << path.toStdString();
        QImage back(path);
        EXPECT_FALSE(back.isNull()) << path.toStdString();
        return back.convertToFormat(QImage::Format_RGB32);
    }

    static int brightness(QRgb c) { return qRed(c) + qGreen(c) + qBlue(c); }

    // What the display shows at the centre of `widget`: its window read back from the display
    // server, as a person sees it. A GL view can draw every picture into its own framebuffer while
    // the window composes black in its place; only this read shows that. Invalid while the window
    // is not on the display. With `shot`, the whole window as read.
    static QColor displayedCentreOf(QWidget& widget, QImage* shot = nullptr) {
        QWidget* top = widget.window();
        QWindow* native = top->windowHandle();
        if (native == nullptr || !native->isExposed() || native->screen() == nullptr)
            return {};
        const QImage read = native->screen()->grabWindow(top->winId()).toImage();
        if (shot != nullptr)
            *shot = read;
        const QPointF at = QPointF(widget.mapTo(top, widget.rect().center())) * read.devicePixelRatio();
        return read.valid(at.toPoint()) ? read.pixelColor(at.toPoint()) : QColor();
    }

private:
    std::unique_ptr<platform::ui::MainQueueAnimationDriver> driver_;
    std::vector<std::unique_ptr<platform::ui::Window>> windows_;
};

}  // namespace uitest
