// The one full-screen progress overlay of the process: a still or animated picture over a dark
// blur, with a message, that keeps touches from the screen beneath while a request runs. All of
// its interface is class operations on the shared instance.
//
// The shared instance is made on first use. The view it is shown in owns it while shown; should
// that view be destroyed with it (a window closed under it), the next use makes a new one.
// Main thread only.
#pragma once

#include "platform/ui/Widgets.h"

#include <QImage>
#include <QLabel>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace appwidgets {

class QNTRModalProgressView : public QWidget {
public:
    static QNTRModalProgressView* sharedView();
    // A new instance from the interface file ("QNTRModalProgressViewiPad" on a pad), at
    // transparency 0 with the main screen's bounds; nullptr when the file's last top-level
    // object is not one.
    static QNTRModalProgressView* loadView();

    static void setImage(const QImage& image);
    // Plays the pictures in a loop, 1.0 s per cycle, from now on.
    static void setAnimationImages(std::vector<QImage> images);
    static void setMessage(const QString& message);
    static void show();
    static void dismiss();

    // Outlets, set by the interface file.
    platform::ui::ImageView* imageView = nullptr;
    QLabel* messageLabel = nullptr;
    platform::ui::BlurView* blurView() const { return blur_; }

    static constexpr double kFadeSeconds = 0.3;
    // Posted (sender: the view) when a touch lands on the overlay, so a screen waiting under it
    // can offer to cancel.
    static constexpr const char* kDidReceiveTouchNotification = "QNTRModalProgressViewDidReceiveTouchNotification";

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    platform::ui::BlurView* blur_ = nullptr;
    // Counts the shows, so a dismissal's fade that ends after a later show removes nothing.
    std::uint64_t shows_ = 0;
};

}  // namespace appwidgets
