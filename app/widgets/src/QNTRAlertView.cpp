/*
 * Builds alerts that cover the window, either a titled message or a picture that rises to uncover
 * its buttons, and runs their life from creation to deletion. A factory method loads the interface
 * file and returns a transparent alert, show() puts it over the base window and fades it in, and a
 * button, tap or timer leads to its removal. Removal only detaches the alert; the deletion is
 * posted to the main queue. Delayed work therefore holds guarded pointers, and callers must not
 * keep a plain pointer after removal.
 */
#include "QNTRAlertView.h"

#include "AppWidgets.h"
#include "WindowOverlay.h"
#include "platform/MainQueue.h"
#include "platform/ui/EscapeKey.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Window.h"

#include <QMouseEvent>

#include <chrono>

namespace appwidgets {

using namespace platform::ui;

namespace {

// Fractions of a second survive the conversion: 0.5 becomes 500,000,000 nanoseconds.
std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// The resources come first because loading them registers the builder that nib::load() looks up.
// release() hands the alert to the caller as a plain pointer; from then on its parent or
// deleteWhenOrphaned() disposes of it.
QNTRAlertView* loadAlert() {
    loadResources();
    return nib::takeLast<QNTRAlertView>(nib::load(nib::nameForIdiom(QStringLiteral("QNTRAlertView")))).release();
}

// Deletes an alert that is in no view by the queue's next turn (see the header).
void deleteWhenOrphaned(QWidget* alert) {
    // Deleting at once would destroy the alert while one of its own handlers may still be running.
    // By the queue's turn the alert may be gone already, which the guard detects, or be back in a
    // window, which the parent check detects.
    platform::MainQueue::main().post([guard = QPointer<QWidget>(alert)] {
        if (guard != nullptr && guard->parentWidget() == nullptr) {
            delete guard.data();
        }
    });
}

}  // namespace

QNTRAlertView* QNTRAlertView::viewWithTitle(const std::optional<QString>& title, const QImage& image,
                                            const QString& message, QNTRAlertViewDelegate* delegate,
                                            const QStringList& buttonTitles) {
    QNTRAlertView* alert = loadAlert();
    if (alert == nullptr) {
        return nullptr;
    }
    // No title and an empty title are treated alike: both move the icon above the message.
    const QString shownTitle = title.value_or(QString());
    alert->initWithTitle(shownTitle, message, buttonTitles);
    alert->sideTitleIcon->setImage(image);
    alert->centerTitleIcon->setImage(image);
    const bool hasTitle = !shownTitle.isEmpty();
    alert->sideTitleIcon->setVisible(hasTitle);
    alert->centerTitleIcon->setVisible(!hasTitle);
    alert->setDelegate(delegate);
    setAlpha(*alert, 0.0);
    // The geometry must be set before addBlur(), which sizes the blur to the alert's current
    // rectangle.
    alert->setGeometry(application::mainScreenBounds());
    alert->addBlur();
    return alert;
}

QNTRAlertView* QNTRAlertView::viewWithImage(const QImage& image, QNTRAlertViewDelegate* delegate,
                                            const QStringList& buttonTitles) {
    QNTRAlertView* alert = loadAlert();
    if (alert == nullptr) {
        return nullptr;
    }
    alert->initWithTitle(QString(), QString(), buttonTitles);
    alert->sideTitleIcon->hide();
    alert->centerTitleIcon->hide();
    alert->setDelegate(delegate);
    setAlpha(*alert, 0.0);
    alert->setGeometry(application::mainScreenBounds());
    // The buttons start transparent and fade in while the picture rises.
    for (Button* b : {alert->firstButton, alert->secondButton, alert->thirdButton}) {
        setAlpha(*b, 0.0);
    }
    const int side = application::idiom() == Idiom::Pad ? 50 : 40;
    auto* picture = new ImageView(image, alert);
    picture->setGeometry(0, 0, side, side);
    alert->centerImageView_ = picture;
    alert->addBlur();
    // Centre the picture on the alert's centre.
    const QPointF centre = QRectF(alert->rect()).center();
    // For an alert of 320 by 568 and a side of 40, the centre is (160, 284) and the picture goes
    // to (140, 264).
    picture->move(static_cast<int>(std::lround(centre.x() - side / 2.0)),
                  static_cast<int>(std::lround(centre.y() - side / 2.0)));
    picture->show();
    picture->raise();
    // Needed again now that centerImageView_ is set, because the panel then goes below the middle
    // instead of being centred.
    alert->placeMessagePanel();

    QPointer<QNTRAlertView> guard(alert);
    // The delay counts from creation, not from show(), so an alert should be shown promptly. The
    // guard covers an alert deleted in the meantime.
    platform::MainQueue::main().postAfter(seconds(kPictureDelay), [guard] {
        if (guard == nullptr || guard->centerImageView_ == nullptr) {
            return;
        }
        ImageView* view = guard->centerImageView_;
        animateFrame(*view, view->geometry().translated(0, -kPictureRise), Seconds(kPictureRiseSeconds));
        for (Button* b : {guard->firstButton, guard->secondButton, guard->thirdButton}) {
            animateAlpha(*b, 1.0, Seconds(kPictureRiseSeconds));
        }
    });
    return alert;
}

void QNTRAlertView::initWithTitle(const QString& title, const QString& message, const QStringList& buttonTitles) {
    Button* buttons[] = {firstButton, secondButton, thirdButton};
    // There are three buttons at most: titles beyond the third are ignored, and a button without a
    // title stays hidden as it was built.
    for (int i = 0; i < 3; ++i) {
        if (i < buttonTitles.size()) {
            buttons[i]->setTitle(buttonTitles[i]);
            buttons[i]->show();
        }
    }
    titleLabel->setText(title);
    descriptionLabel->setText(message);
    // The check keeps a second call from adding another recogniser, which would handle each tap
    // twice.
    if (tap_ == nullptr) {
        tap_ = new TapGestureRecognizer(*this, [this] { handleTapGesture(); });
        // Escape does what a tap does: an alert that a tap closes, Escape closes; one that waits
        // for its buttons keeps Escape from the screen behind it (its Cancel, if any, is taken).
        platform::ui::setEscapeAction(*this, [this] { handleTapGesture(); });
    }
}

void QNTRAlertView::setDelegate(QNTRAlertViewDelegate* delegate) {
    delegate_ = delegate;
    // The weak reference is cleared first, so a delegate that is no view controller, or is null,
    // leaves none behind from its predecessor. Only dismissAndPopToViewController() reads it, to
    // find the navigation controller.
    delegateController_.reset();
    if (auto* controller = dynamic_cast<ViewController*>(delegate)) {
        delegateController_ = controller->weak_from_this();
    }
}

void QNTRAlertView::addBlur() {
    setAttribute(Qt::WA_NoSystemBackground);
    blur_ = new BlurView(this);
    blur_->setGeometry(rect());
    fillParent(*blur_);
    // Added after the panel, the blur would otherwise cover it and take its touches.
    blur_->lower();
    blur_->show();
}

void QNTRAlertView::removeFromSuperview() {
    // An alert that was never shown has no parent, so calling this from show() does not schedule
    // its deletion.
    if (parentWidget() == nullptr) {
        return;
    }
    hide();
    setParent(nullptr);
    deleteWhenOrphaned(this);
}

void QNTRAlertView::show() {
    // An alert already on screen is taken out first, which also keeps it out of the backdrop
    // captured below. The deletion this posts finds a parent again by its turn and does nothing.
    removeFromSuperview();
    QWidget* base = baseWindowView();
    // Without a window there is nowhere to show the alert, so it deletes itself on a later turn of
    // the queue; the caller's pointer is then no longer valid.
    if (base == nullptr) {
        setGeometry(QRect());
        deleteWhenOrphaned(this);
        return;
    }
    if (blur_ != nullptr) {
        // The capture must come before addWindowOverlay(), or the alert would be part of its own
        // backdrop.
        blur_->captureBackdrop(*base, base->rect());
    }
    setGeometry(base->rect());
    addWindowOverlay(*this);
    animateAlpha(*this, 1.0, Seconds(kFadeSeconds));
}

// Fades out first and detaches the alert when the animation reports back, so the alert still
// exists after this returns.
void QNTRAlertView::dismiss() {
    QPointer<QNTRAlertView> guard(this);
    animateAlpha(*this, 0.0, Seconds(kFadeSeconds), [guard](bool) {
        if (guard != nullptr) {
            guard->removeFromSuperview();
        }
    });
}

void QNTRAlertView::dismissAfter(double delay) {
    platform::MainQueue::main().postAfter(seconds(delay), [guard = QPointer<QNTRAlertView>(this)] {
        if (guard != nullptr) {
            guard->dismiss();
        }
    });
}

void QNTRAlertView::dismissAndPopToViewController(ViewController* controller, double delay) {
    // Held weakly so that a pending pop does not keep a closed screen alive.
    std::weak_ptr<ViewController> target =
        controller != nullptr ? controller->weak_from_this() : std::weak_ptr<ViewController>();
    const bool named = controller != nullptr;
    platform::MainQueue::main().postAfter(seconds(delay), [guard = QPointer<QNTRAlertView>(this), target, named] {
        if (guard == nullptr) {
            return;
        }
        // Read before the alert is removed. The removal here has no fade, unlike dismiss(), and
        // happens even when nothing can be popped.
        auto presenter = guard->delegateController_.lock();
        guard->removeFromSuperview();
        if (!named || presenter == nullptr) {
            return;
        }
        auto to = target.lock();
        if (to == nullptr) {
            return;  // the screen to return to is gone: nothing to pop to
        }
        if (NavigationController* nav = presenter->navigationController()) {
            nav->popToViewController(to.get(), true);
        }
    });
}

void QNTRAlertView::handleTapGesture() {
    if (shouldTapToDismiss_) {
        dismiss();
    }
}

// The delegate hears of the touch before the fade starts. Since dismiss() then uses this object, a
// delegate must not delete the alert directly during the call; removeFromSuperview() is fine, as
// its deletion is posted.
void QNTRAlertView::firstButtonDidTouch() {
    if (delegate_ != nullptr) {
        delegate_->clickedFirstButton(this);
    }
    dismiss();
}

void QNTRAlertView::secondButtonDidTouch() {
    if (delegate_ != nullptr) {
        delegate_->clickedSecondButton(this);
    }
    dismiss();
}

void QNTRAlertView::thirdButtonDidTouch() {
    if (delegate_ != nullptr) {
        delegate_->clickedThirdButton(this);
    }
    dismiss();
}

void QNTRAlertView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutSubviews();
}

void QNTRAlertView::mousePressEvent(QMouseEvent* event) {
    event->accept();  // nothing beneath an alert takes a touch
}

void QNTRAlertView::placeMessagePanel() {
    if (panel == nullptr) {
        return;
    }
    // On a phone 320 wide this gives 290; at 300 wide it gives 280, leaving 10 free on each side.
    // The inner maximum keeps the width from going negative in an alert narrower than 20.
    const int width = std::min(application::idiom() == Idiom::Pad ? 420 : 290, std::max(0, this->width() - 20));
    if (buttonRow != nullptr) {
        int needed = 0;
        int shown = 0;
        for (Button* b : {firstButton, secondButton, thirdButton}) {
            // isHidden() tells whether the button itself was hidden; isVisible() would be false
            // for all of them until the alert is on screen.
            if (b != nullptr && !b->isHidden()) {
                needed += b->sizeHint().width();
                ++shown;
            }
        }
        // Three buttons of 100 with a spacing of 8 need 316, more than a panel of 290, and are
        // stacked; two need 208 and stay side by side.
        needed += buttonRow->spacing() * std::max(0, shown - 1);
        buttonRow->setDirection(needed > width ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    }
    panel->setFixedWidth(width);
    // A wrapped message is as tall as its lines at this width, not as the label's first guess.
    panel->layout()->activate();
    const int height = std::min(panel->hasHeightForWidth() ? panel->heightForWidth(width) : panel->sizeHint().height(),
                                this->height());
    // In an alert 568 high, a panel of 200 starts at 184 when centred, but at 304 when a picture
    // holds the middle.
    const int top = centerImageView_ != nullptr ? this->height() / 2 + 20 : (this->height() - height) / 2;
    panel->setGeometry((this->width() - width) / 2, top, width, height);
}

// Runs on each resize event, so the panel's width, button direction and height are worked out anew
// for the new size.
void QNTRAlertView::layoutSubviews() {
    placeMessagePanel();
    ImageView* picture = centerImageView_;
    if (picture == nullptr) {
        return;
    }
    // Re-centre a picture that has risen already, and raise it again; one still at the centre
    // waits for its animation.
    const QPointF centre = QRectF(rect()).center();
    const QRectF frame(picture->geometry());
    if (frame.center().y() != centre.y()) {
        picture->move(static_cast<int>(std::lround(centre.x() - frame.width() / 2)),
                      static_cast<int>(std::lround(centre.y() - frame.height() / 2)) - kPictureRise);
    }
}

}  // namespace appwidgets
