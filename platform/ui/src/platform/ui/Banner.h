// An in-app warning banner along the bottom of a screen: a title that slides up, stays for its
// duration (the title's automatic duration unless told otherwise) and slides away. A tap runs the tap callback and closes
// it; a swipe closes it without the callback. Closing it again, or after it closed, does nothing.
//
// One banner at a time: showing one closes the banner that is up, wherever it is shown, and
// dismissActive() closes it from anywhere (a field that gains the focus does so). A banner that
// the user may not dismiss ignores swipes; a tap still runs its callback and closes it.
// Automatic duration grows with the title's length, from 4 s up to 10 s: time to read it after
// looking down to it (a banner gone after 2 s went before its message was read).
//
// Ownership: the view it is shown in owns it; once closed it deletes itself at the main queue's
// next turn, so callers keep it in a QPointer. Main thread only.
#pragma once

#include "platform/ui/Animation.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace platform::ui {

// How a banner is shown. Only the warning kind and the bottom position exist.
struct BannerOptions {
    std::function<void()> onTap;
    // Nothing: the automatic duration of the title.
    std::optional<Seconds> duration;
    bool dismissible = true;
};

class WarningBanner : public QWidget {
public:
    static constexpr double kSlideSeconds = 0.25;
    static constexpr int kHeight = 44;
    static constexpr int kSwipeDistance = 20;

    // Shows a banner at the bottom of `view` and returns it.
    static WarningBanner* show(QWidget& view, const QString& title, std::function<void()> onTap = {},
                               std::optional<Seconds> duration = std::nullopt);

    static WarningBanner* show(QWidget& view, const QString& title, BannerOptions options);
    // The banner that is up (not closing), or null.
    static WarningBanner* active();
    // Closes the banner that is up, if any (without its tap callback).
    static void dismissActive();
    static Seconds automaticDuration(const QString& title);
    static constexpr double kMinimumAutomaticSeconds = 4.0;
    static constexpr double kMaximumAutomaticSeconds = 10.0;

    QString title() const { return label_->text(); }
    bool isDismissible() const { return dismissible_; }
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
    bool dismissible_ = true;
};

}  // namespace platform::ui
