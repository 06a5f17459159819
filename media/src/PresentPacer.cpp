/*
 * Gathers views in pending_ and repaints them together, from a single-shot timer or, under the
 * manual clock, from tick(). The first add() after a flush arms the timer, and later ones only
 * join the list.
 */
#include "PresentPacer.h"

#include <algorithm>

namespace media {

PresentPacer& PresentPacer::instance() {
  static PresentPacer* pacer = new PresentPacer; // lives for the process: views come and go
  return *pacer;
}

PresentPacer::PresentPacer() {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] { flush(); });
}

void PresentPacer::add(QWidget* view) {
  if (!clock_.isValid()) {
    clock_.start();
  }
  const qint64 now = clock_.elapsed();
  for (const QPointer<QWidget>& queued : pending_) {
    if (queued == view) {
      return;
    }
  }
  pending_.emplace_back(view);
  if (manual_ || timer_.isActive()) {
    return;
  }
  // 10 ms after a flush the wait is 6 ms; after 16 ms or more, or before any flush, it is 0.
  const qint64 sinceFlush = lastFlush_ >= 0 ? now - lastFlush_ : kDisplayIntervalMs;
  timer_.start(static_cast<int>(std::max<qint64>(0, kDisplayIntervalMs - sinceFlush)));
}

void PresentPacer::setManualClock(bool manual) {
  manual_ = manual;
  timer_.stop();
  // Views queued under the manual clock have no timer running, so one is started for them.
  if (!manual_ && !pending_.empty()) {
    timer_.start(0);
  }
}

void PresentPacer::tick() {
  if (!pending_.empty()) {
    flush();
  }
}

void PresentPacer::flush() {
  lastFlush_ = clock_.isValid() ? clock_.elapsed() : 0;
  ++flushes_;
  std::vector<QPointer<QWidget>> views;
  views.swap(pending_);
  // update() only marks: the window paints every marked view in one pass and flushes once.
  for (const QPointer<QWidget>& view : views) {
    // QPointer turns null when its widget is destroyed, so a view deleted while queued is skipped.
    if (view != nullptr) {
      view->update();
    }
  }
}

} // namespace media
