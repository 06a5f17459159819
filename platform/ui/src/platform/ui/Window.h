// The application window and what the screens ask of the "application": the key window, the
// device idiom and the interface orientation.
//
// The idiom is fixed by the window's size when it is made (the launch): a shorter side of 768
// points or more is a pad, anything smaller a phone. One point is one device-independent pixel.
// The orientation is landscape while the window is wider than tall, unless one is set (a test
// sets Unknown or PortraitUpsideDown, which the size cannot tell).
//
// Rotation: when a resize of the shown window turns its aspect between portrait and landscape
// (and no orientation is set), the window asks the top screen (the deepest presented one, or a
// container's screen on display) shouldAutorotate. When it agrees, every screen on display
// hears willRotate(to, 0) before the layout for the new size and didRotate(from) after it; a
// desktop window takes its new size at once, so the duration is 0. When it refuses, the
// orientation stays the old one, laid out in the new size, and the next resize asks again.
// Resizes within one aspect rotate nothing.
//
// Main thread only.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>

namespace platform::ui {

class ViewController;

enum class Idiom { Phone, Pad };
enum class Orientation { Unknown, Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

inline bool isLandscape(Orientation o) { return o == Orientation::LandscapeLeft || o == Orientation::LandscapeRight; }

Idiom idiomForSize(QSize size);

class Window : public QWidget {
public:
    explicit Window(QSize size);
    ~Window() override;

    Idiom idiom() const { return idiom_; }
    Orientation orientation() const;
    void setOrientation(std::optional<Orientation> forced);

    // The root controller's view becomes the window's first subview and fills the window.
    void setRootViewController(std::shared_ptr<ViewController> controller);
    ViewController* rootViewController() const { return root_.get(); }

    // Makes this the key window and shows it; the root controller appears.
    void makeKeyAndVisible();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Orientation orientationOfSize() const;

    Idiom idiom_;
    std::optional<Orientation> forced_;
    // The orientation the screens were last told of, and the one a refused rotation keeps.
    Orientation delivered_;
    std::optional<Orientation> kept_;
    std::shared_ptr<ViewController> root_;
};

namespace application {
// The key window, or nullptr before any window was made key (or after it went away).
Window* keyWindow();
// The key window's idiom; a phone when there is no window to ask.
Idiom idiom();
// The key window's orientation; Unknown without a window.
Orientation statusBarOrientation();
// The key window's bounds ("the main screen"); empty without one.
QRect mainScreenBounds();
}  // namespace application

}  // namespace platform::ui
