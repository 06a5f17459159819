// The small widgets the screens are made of: a button with a title per state, an image view
// with a still or an animated picture, a toolbar of bar button items, a page control, a
// one-column picker, a tap recogniser and the dark blur behind overlays.
//
// Main thread only.
#pragma once

#include "platform/ui/Animation.h"
#include "platform/ui/ViewController.h"

#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QVariantAnimation;

namespace platform::ui {

enum class ControlState { Normal, Highlighted, Disabled, Selected };

// A push button whose title and background picture depend on its state; a state without its own
// title shows the normal one. Underlined titles are drawn underlined (the sign-in screen's links).
// A click handler may delete the button (a bar item whose screen leaves).
class Button : public QPushButton {
public:
    explicit Button(QWidget* parent = nullptr);
    void setTitle(const QString& title, ControlState state = ControlState::Normal);
    QString titleForState(ControlState state) const;
    void setBackgroundImage(const QImage& image, ControlState state = ControlState::Normal);
    void setUnderlined(bool underlined);
    ControlState state() const;
    // The name of the picture the button shows in its normal state (images::imageNamed), or
    // nothing for a picture that was not loaded by name.
    QString imageName() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    std::map<ControlState, QString> titles_;
    std::map<ControlState, QImage> backgrounds_;
};

// A picture scaled to the view, or a sequence of pictures played in a loop (1.0 s per cycle
// unless set otherwise). setImage() stops an animation.
class ImageView : public QWidget {
public:
    explicit ImageView(QWidget* parent = nullptr);
    explicit ImageView(const QImage& image, QWidget* parent = nullptr);
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    void setAnimationImages(std::vector<QImage> images);
    const std::vector<QImage>& animationImages() const { return frames_; }
    void setAnimationDuration(Seconds duration) { duration_ = duration; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const;
    // The picture drawn now: the current frame while animating, else the still picture.
    QImage currentImage() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    std::vector<QImage> frames_;
    Seconds duration_{1.0};
    QVariantAnimation* animation_ = nullptr;
    int frame_ = 0;
    // The pictures as last drawn at this view's size, by their cache key: a view under a live
    // picture is painted again for each of its frames, and scaling each time would cost more
    // than the frame. Emptied when the size or the pictures change.
    struct Scaled {
        qint64 key = 0;
        QImage image;
    };
    std::vector<Scaled> scaled_;
    QSize scaledFor_;
};

// A label whose text may cast a sharp shadow: the text drawn once in the shadow's colour at the
// offset, then in its own colour. Painted by the label itself, so that a label over a live
// picture costs two text draws per picture and no offscreen pass. With a shadow the text is
// plain text.
class Label : public QLabel {
public:
    explicit Label(QWidget* parent = nullptr);
    // No colour (the default) draws no shadow.
    void setShadowColor(const QColor& color);
    QColor shadowColor() const { return shadowColor_; }
    void setShadowOffset(QPoint offset);
    QPoint shadowOffset() const { return shadowOffset_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor shadowColor_;
    QPoint shadowOffset_{0, -1};
};

// A bar of bar button items laid from the left, flexible spaces taking what is left.
class Toolbar : public QWidget {
public:
    explicit Toolbar(QWidget* parent = nullptr);
    void setItems(std::vector<BarButtonItem> items);
    const std::vector<BarButtonItem>& items() const { return items_; }
    // The button made for an item, by index.
    Button* buttonAt(std::size_t index) const;
    void setBackgroundImage(const QImage& image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<BarButtonItem> items_;
    std::vector<Button*> buttons_;
    QImage background_;
};

// Dots for the pages of a paged view, the current one drawn bright.
class PageControl : public QWidget {
public:
    explicit PageControl(QWidget* parent = nullptr);
    int numberOfPages() const { return pages_; }
    void setNumberOfPages(int pages);
    int currentPage() const { return current_; }
    // Clamped to the pages there are.
    void setCurrentPage(int page);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Where the dots are drawn.
    QRect dotsRect() const;
    // The control takes only its dots' place (its mask): laid over live tiles, a see-through
    // widget as wide as the grid would make Qt paint everything under those tiles again for
    // each of their pictures.
    void updateMask();

    int pages_ = 0;
    int current_ = 0;
};

class Picker;

class PickerDataSource {
public:
    virtual ~PickerDataSource() = default;
    virtual int numberOfComponents(Picker* /*picker*/) { return 1; }
    virtual int numberOfRows(Picker* picker, int component) = 0;
    virtual QString titleForRow(Picker* picker, int row, int component) = 0;
};

// A one-column picker. Its selected row is -1 while it has no rows.
class Picker : public QListWidget {
public:
    explicit Picker(QWidget* parent = nullptr);
    void setDataSource(PickerDataSource* source) { source_ = source; }
    void reloadAllComponents();
    int selectedRowInComponent(int component) const;
    void selectRow(int row, int component, bool animated);
    int numberOfRowsInComponent(int component) const;

private:
    PickerDataSource* source_ = nullptr;
};

// A tap (press and release within a few points) on the view or a child that does not take the
// mouse itself runs the action, which may destroy the view (and this recogniser with it).
class TapGestureRecognizer : public QObject {
public:
    TapGestureRecognizer(QWidget& view, std::function<void()> action);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    QWidget* view() const { return view_; }
    // Asked at each press with its point in the view: false lets the touch pass unrecognised.
    void setShouldReceive(std::function<bool(QPoint at, const QWidget& view)> filter) { filter_ = std::move(filter); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> view_;
    std::function<void()> action_;
    std::function<bool(QPoint, const QWidget&)> filter_;
    QPoint pressedAt_;
    bool pressed_ = false;
    bool enabled_ = true;
};

// The dark blur behind overlays: a blurred copy of what lies beneath (taken by
// captureBackdrop) under a dark veil, so what is beneath shows darkened even before a copy is
// taken. It takes no mouse events of its own.
class BlurView : public QWidget {
public:
    explicit BlurView(QWidget* parent = nullptr);
    // Takes `below`'s picture (as it is drawn now) for the area this view covers once placed
    // over it at `frame` (in `below`'s coordinates).
    void captureBackdrop(QWidget& below, QRect frame);
    const QImage& backdrop() const { return backdrop_; }
    static constexpr double kVeil = 0.55;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage backdrop_;
};

// Stretches a view to its parent now and whenever the parent resizes (both "flexible" sizes and
// all four margins). Call it again after moving the view to another parent.
void fillParent(QWidget& view);

}  // namespace platform::ui
