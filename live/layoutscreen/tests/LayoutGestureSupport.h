// Shared by the layout screen's gesture tests: a finger (the mouse with its button held) that
// presses where a user would, on whatever widget lies there, with Qt's implicit grab (the
// widget pressed gets the moves and the release), and the points of tiles and drop targets in
// the window.
#pragma once

#include "LayoutScreenTestSupport.h"

#include "ScreenRoles.h"
#include "AppDelegate.h"

#include <QMouseEvent>
#include <QTest>

namespace livelayoutscreen::test {

class Finger {
public:
    explicit Finger(QWidget& window) : window_(&window) {}

    void press(QPoint at) {
        grabber_ = window_->childAt(at);
        if (grabber_ == nullptr)
            grabber_ = window_;
        send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    }
    void move(QPoint to, int steps = 4) {
        for (int i = 1; i <= steps; ++i)
            send(QEvent::MouseMove, last_ + (to - last_) * i / steps, Qt::LeftButton);
    }
    void release(QPoint at) {
        send(QEvent::MouseButtonRelease, at, Qt::NoButton);
        grabber_ = nullptr;
    }
    void release() { release(last_); }

private:
    void send(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        last_ = at;
        if (!grabber_)
            return;
        const QPointF local = grabber_->mapFrom(window_, at);
        QMouseEvent e(type, local, grabber_->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(grabber_, &e);
    }

    QWidget* window_;
    QPointer<QWidget> grabber_;
    QPoint last_;
};

class LayoutGestureTest : public LayoutScreenTest {
protected:
    void SetUp() override {
        LayoutScreenTest::SetUp();
        appshell::AppDelegate::setSingleViewFactory([this](std::int64_t index, const std::string& group) {
            singleViews_.emplace_back(index, group);
            return std::make_shared<appshell::SingleScreen>();
        });
    }
    void TearDown() override {
        LayoutScreenTest::TearDown();
        appshell::AppDelegate::setSingleViewFactory({});
    }

    // The centre of slot `item` of the page shown, in the window.
    QPoint tileCentre(int item) const {
        auto* cell = screen_->layoutCellAt({item, static_cast<int>(screen_->currentPage())});
        EXPECT_NE(cell, nullptr) << "slot " << item;
        return cell ? cell->mapTo(window_.get(), cell->rect().center()) : QPoint();
    }
    QPoint centreOf(QWidget* widget) const { return widget->mapTo(window_.get(), widget->rect().center()); }

    // Holds the finger on `at` until the press is long.
    Finger& longPress(QPoint at, double seconds = 0.5) {
        finger_ = std::make_unique<Finger>(*window_);
        finger_->press(at);
        advance(seconds);
        return *finger_;
    }
    // A long press at `from`, carried to `to` and lifted there; then the drop's animation ends.
    void dragAndDrop(QPoint from, QPoint to) {
        auto& finger = longPress(from);
        finger.move(to);
        finger.release(to);
        advance(0.25);
    }
    // The same onto a widget that shows only once a tile is picked up (the drag zone's buttons):
    // its place is read after the pick-up, when it has been laid out.
    void dragAndDrop(QPoint from, QWidget* onto) {
        auto& finger = longPress(from);
        const QPoint to = centreOf(onto);
        finger.move(to);
        finger.release(to);
        advance(0.25);
    }
    static void click(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
        settle();
    }
    static void click(QWidget& widget, QPoint at) {
        QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, at);
        settle();
    }
    void doubleTap(QPoint at) {
        Finger finger(*window_);
        finger.press(at);
        finger.release(at);
        advance(0.1);
        finger.press(at);
        finger.release(at);
    }
    std::vector<std::string> storedIDs(const std::string& group) const {
        std::vector<std::string> out;
        for (const auto& slot : LayoutSettingManager::layoutSettingForGroup(group)) {
            const auto t = LayoutSettingManager::tileOf(slot);
            out.push_back(t ? t->deviceID.value_or("?") : "");
        }
        return out;
    }

    std::unique_ptr<Finger> finger_;
    std::vector<std::pair<std::int64_t, std::string>> singleViews_;
};

}  // namespace livelayoutscreen::test
