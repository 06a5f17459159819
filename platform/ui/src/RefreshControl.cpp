/*
 * Draws a ring of spokes above a scroll view's content that fills as the content is pulled down
 * and turns while a refresh runs. The scroll view drives it: each move calls
 * scrollViewDidScroll(), which places the ring and arms it on a long enough pull, and the release
 * calls scrollViewDidEndDragging(), which starts an armed refresh and runs the action. A refresh
 * holds the top inset open until endRefreshing() closes it and scrolls the content back.
 */
#include "platform/ui/RefreshControl.h"

#include "platform/ui/Animation.h"
#include "platform/ui/ScrollView.h"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace platform::ui {
namespace {
constexpr int kSpokes = 12;
constexpr int kTurnMilliseconds = 1000;
}  // namespace

RefreshControl::RefreshControl(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);  // a press on it is a drag of the scroll view
    resize(parent != nullptr ? parent->width() : 0, kHeight);
    hide();
}

RefreshControl::~RefreshControl() = default;

// Null without a parent or when the parent is not a ScrollView, so callers check it.
ScrollView* RefreshControl::scrollView() const { return dynamic_cast<ScrollView*>(parentWidget()); }

void RefreshControl::setTintColor(QColor colour) {
    tint_ = colour;
    update();
}

void RefreshControl::scrollViewDidScroll() {
    ScrollView* view = scrollView();
    if (view == nullptr)
        return;
    const double y = view->contentOffset().y();
    // The bottom edge follows the top of the content: at offset -30 the content starts at 30 and
    // this control at 30 - kHeight.
    setGeometry(0, -static_cast<int>(std::lround(y)) - kHeight, view->width(), kHeight);
    pulled_ = std::clamp(-y / kHeight, 0.0, 1.0);
    // Only a drag arms, not a glide or an animated move; once armed, pulling back before the
    // release does not disarm.
    if (view->isDragging() && -y > kHeight)
        armed_ = true;
    setVisible(y < 0);
    update();
}

void RefreshControl::scrollViewDidEndDragging() {
    // The flag is cleared even during a refresh, so that pull cannot start another one later.
    const bool start = std::exchange(armed_, false) && !refreshing_;
    if (!start)
        return;
    setRefreshing(true);
    // The action may end refreshing at once or replace this control: it runs last, from a copy.
    if (valueChanged_) {
        const auto action = valueChanged_;
        action();
    }
}

// Starts the refresh without running the action.
void RefreshControl::beginRefreshing() {
    if (!refreshing_)
        setRefreshing(true);
}

void RefreshControl::endRefreshing() {
    if (!refreshing_)
        return;
    setRefreshing(false);
    ScrollView* view = scrollView();
    // A drag in progress is left alone: its release settles the content against the closed inset.
    if (view != nullptr && !view->isDragging() && view->contentOffset().y() < 0)
        view->setContentOffset(QPointF(view->contentOffset().x(), 0), true);
}

void RefreshControl::setRefreshing(bool on) {
    refreshing_ = on;
    if (ScrollView* view = scrollView()) {
        QMargins inset = view->contentInset();
        // The scroll view clamps to minus this inset, so released content rests at -kHeight with
        // the whole control showing.
        inset.setTop(on ? kHeight : 0);
        view->setContentInset(inset);
    }
    if (on && spin_ == nullptr) {
        spin_ = new QVariantAnimation(this);
        spin_->setStartValue(0);
        spin_->setEndValue(kSpokes);
        spin_->setDuration(kTurnMilliseconds);
        spin_->setLoopCount(-1);
        QObject::connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            // The end value 12 can itself be reported; it is held at 11, the last spoke.
            const int phase = std::clamp(v.toInt(), 0, kSpokes - 1);
            if (phase != phase_) {
                phase_ = phase;
                update();
            }
        });
        spin_->start();
        MainQueueAnimationDriver::startPendingAnimations();
    } else if (!on && spin_ != nullptr) {
        spin_->stop();
        delete spin_;
        spin_ = nullptr;
        phase_ = 0;
    }
    update();
}

void RefreshControl::paintEvent(QPaintEvent*) {
    // Idle, as many spokes as the pull has uncovered; refreshing, all of them, the brightest
    // one going round.
    const int shown = refreshing_ ? kSpokes : static_cast<int>(std::floor(pulled_ * kSpokes));
    if (shown <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const double inner = 7;
    const double outer = 14;
    for (int i = 0; i < shown; ++i) {
        QColor colour = tint_;
        if (refreshing_) {
            // Adding kSpokes keeps the remainder from going negative: at phase 2, spoke 2 has age
            // 0 and full alpha, spoke 3 has age 11 and about 36% of it.
            const int age = (phase_ - i + kSpokes) % kSpokes;
            colour.setAlphaF(static_cast<float>(tint_.alphaF() * (1.0 - 0.7 * age / kSpokes)));
        }
        painter.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
        // Spoke 0 points straight up and the rest follow clockwise, as y grows downwards: spoke 3
        // is at 0 degrees, to the right.
        const double angle = (i * 360.0 / kSpokes - 90.0) * M_PI / 180.0;
        painter.drawLine(QPointF(inner * std::cos(angle), inner * std::sin(angle)),
                         QPointF(outer * std::cos(angle), outer * std::sin(angle)));
    }
}

}  // namespace platform::ui
