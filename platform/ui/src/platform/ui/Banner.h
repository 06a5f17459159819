// An in-app warning banner along the bottom of a screen: a title that slides up, stays for its
// duration (3 s unless told otherwise) and slides away. A tap runs the tap callback and closes
// it; a swipe closes it without the callback. Closing it again, or after it closed, does nothing.
//
// Ownership: the view it is shown in owns it; once closed it deletes itself at the main queue's
// next turn, so callers keep it in a QPointer. Main thread only.
#pragma once

#include "platform/ui/Animation.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace platform::ui {

class WarningBanner : public QWidget {
public:
    static constexpr double kDefaultDuration = 3.0;
    static constexpr double kSlideSeconds = 0.25;
    static constexpr int kHeight = 44;
    static constexpr int kSwipeDistance = 20;

    // Shows a banner at the bottom of `view` and returns it.
    static WarningBanner* show(QWidget& view, const QString& title, std::function<void()> onTap = {},
                               Seconds duration = Seconds(kDefaultDuration));

    QString title() const { return label_->text(); }
    bool isClosing() const { return closing_; }
    // Slides away, then removes itself.
    void dismiss();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    WarningBanner(QWidget& parent, const QString& title, std::function<void()> onTap);
    QRect shownFrame() const;

    QLabel* label_;
    std::function<void()> onTap_;
    QPoint pressedAt_;
    bool pressed_ = false;
    bool swiped_ = false;
    bool closing_ = false;
};

}  // namespace platform::ui
