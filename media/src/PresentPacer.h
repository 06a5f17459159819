// When the video views' new pictures reach the window: every view that received a picture is
// marked, and the marked views are repainted together, so the window is painted and flushed once
// for all of them, at most once per display interval.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace media {

// A flush goes out at most once per display interval: a picture that arrives when nothing was
// flushed during the current interval goes out on the next pass of the event loop; pictures of
// other views that arrive before then, out of step, join it. Each flush repaints only the views
// that changed, so flushing at the display rate costs no more drawing than the pictures
// themselves, and every picture a stream delivers at up to the display rate is shown.
//
// Main thread only. One pacer serves the whole process: views come and go, it stays.
class PresentPacer {
public:
  static PresentPacer& instance();

  // Marks `view` as holding a new picture; it is repainted at the next flush.
  void add(QWidget* view);

  // Tests: with the manual clock the pacer flushes only when tick() is called (one display
  // refresh), so what a flush gathers is decided by the order of events, not by time.
  void setManualClock(bool manual);
  void tick();
  // Flushes so far, and views marked and not yet flushed.
  std::uint64_t flushes() const { return flushes_; }
  std::size_t pendingViews() const { return pending_.size(); }

private:
  static constexpr qint64 kDisplayIntervalMs = 16;

  PresentPacer();
  void flush();

  std::vector<QPointer<QWidget>> pending_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 lastFlush_ = -1;
  bool manual_ = false;
  std::uint64_t flushes_ = 0;
};

} // namespace media
