// The application's modal alert: a full-screen view over a dark blur with a title and icon (or
// a centred icon alone), a message and up to three buttons; or, in its picture form, a centred
// picture that rises 60 points and reveals the buttons. It fades in and out, and dismisses itself
// after a delay, on a tap (when allowed) or after a delay followed by a return to an earlier
// screen. Its delegate hears which button was pressed.
//
// Ownership: before its first show() the alert is its caller's. Once shown it belongs to the
// screen: the view it is shown in owns it, and once it is out of every view (dismissed, or shown
// without a base view) it deletes itself at the main queue's next turn unless it was shown
// again. Callers that keep it past a dismissal hold it in a QPointer. Its delayed actions hold
// it the same way, so one that fires after the alert is gone does nothing.
//
// Main thread only.
#pragma once

#include "platform/ui/Widgets.h"

#include <QBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

namespace platform::ui {
class ViewController;
}

namespace appwidgets {

class QNTRAlertView;

// Each method is called only where the delegate defines it; the defaults do nothing.
class QNTRAlertViewDelegate {
public:
    virtual ~QNTRAlertViewDelegate() = default;
    virtual void clickedFirstButton(QNTRAlertView* /*alert*/) {}
    virtual void clickedSecondButton(QNTRAlertView* /*alert*/) {}
    virtual void clickedThirdButton(QNTRAlertView* /*alert*/) {}
};

class QNTRAlertView : public QWidget {
public:
    // The alert built from its interface file ("QNTRAlertViewiPad" on a pad, else
    // "QNTRAlertView"), configured, at transparency 0 and not shown; nullptr when the file's
    // last top-level object is not an alert. An absent or empty title shows the centre icon.
    static QNTRAlertView* viewWithTitle(const std::optional<QString>& title, const QImage& image,
                                        const QString& message, QNTRAlertViewDelegate* delegate,
                                        const QStringList& buttonTitles);
    // The picture form.
    static QNTRAlertView* viewWithImage(const QImage& image, QNTRAlertViewDelegate* delegate,
                                        const QStringList& buttonTitles);

    // The configuration step: shows one button per title (three at most), sets the texts and
    // adds the tap recogniser.
    void initWithTitle(const QString& title, const QString& message, const QStringList& buttonTitles);

    void show();
    void dismiss();
    void dismissAfter(double seconds);
    void dismissAndPopToViewController(platform::ui::ViewController* controller, double seconds);
    void handleTapGesture();

    void firstButtonDidTouch();
    void secondButtonDidTouch();
    void thirdButtonDidTouch();

    bool shouldTapToDismiss() const { return shouldTapToDismiss_; }
    void setShouldTapToDismiss(bool on) { shouldTapToDismiss_ = on; }
    platform::ui::TapGestureRecognizer* tapGestureRecognizer() const { return tap_; }
    QNTRAlertViewDelegate* delegate() const { return delegate_; }
    void setDelegate(QNTRAlertViewDelegate* delegate);

    // Outlets, set by the interface file.
    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    platform::ui::ImageView* sideTitleIcon = nullptr;
    platform::ui::ImageView* centerTitleIcon = nullptr;
    platform::ui::Button* firstButton = nullptr;
    platform::ui::Button* secondButton = nullptr;
    platform::ui::Button* thirdButton = nullptr;
    platform::ui::ImageView* centerImageView() const { return centerImageView_; }
    platform::ui::BlurView* blurView() const { return blur_; }

    // How far the picture of the picture form rises, and when.
    static constexpr int kPictureRise = 60;
    static constexpr double kPictureDelay = 1.0;
    static constexpr double kPictureRiseSeconds = 0.2;
    static constexpr double kFadeSeconds = 0.3;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void addBlur();
    void removeFromSuperview();
    void layoutSubviews();
    void placeMessagePanel();

    bool shouldTapToDismiss_ = false;
    platform::ui::TapGestureRecognizer* tap_ = nullptr;
    QNTRAlertViewDelegate* delegate_ = nullptr;
    std::weak_ptr<platform::ui::ViewController> delegateController_;
    QPointer<platform::ui::ImageView> centerImageView_;
    platform::ui::BlurView* blur_ = nullptr;

public:
    // The panel holding the labels, icons and buttons (placed by the interface file).
    QWidget* panel = nullptr;
    // The buttons' row: side by side while their titles fit the panel's width, one above the
    // other when they do not, so no title is cut.
    QBoxLayout* buttonRow = nullptr;
};

}  // namespace appwidgets
