// The application window and what the screens ask of the "application": the key window, the
// device idiom and the interface orientation.
//
// The idiom is fixed by the window's size when it is made (the launch): a shorter side of 768
// points or more is a pad, anything smaller a phone. One point is one device-independent pixel.
// The orientation is landscape while the window is wider than tall, unless one is set (a test
// sets Unknown or PortraitUpsideDown, which the size cannot tell).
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

inline bool isLandscape(Orientation o) {
    return o == Orientation::LandscapeLeft || o == Orientation::LandscapeRight;
}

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
    Idiom idiom_;
    std::optional<Orientation> forced_;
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
