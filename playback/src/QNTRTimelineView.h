// The day timeline: time as a horizontal strip that the user drags under a fixed centre line.
// Every minute is a bar 3 points wide (an hour is 180 points, a day 4,320), bars of minutes that
// hold a recording are coloured, hour and half-hour ticks and hour labels mark the strip, and the
// moment under the centre line is written at the top (date and time in the view's time zone).
// The delegate hears when the user starts dragging and which moment rests under the line when
// the strip stops: at once when the finger lifts without speed, else when the glide ends.
//
// Bar i stands for startDate + 60 x i seconds, so the selected moment moves in whole minutes from
// startDate and keeps its seconds. Selections and scroll targets outside the range are held to
// the first or last bar, and the strip has room on both sides so that either end bar can reach
// the centre line.
//
// Setting the range, the zone or the clips only stores them; reloadData() redraws. The clips are
// merged into sorted, disjoint intervals when they are set, so colouring a bar is a binary
// search whatever their number. Main thread only.
#pragma once

#include "QNTRRecordingClip.h"

#include "platform/Calendar.h"
#include "platform/ui/CollectionView.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace playback {

class QNTRTimelineView;

// Called only where the delegate defines it; the defaults do nothing.
class QNTRTimelineViewDelegate {
public:
    virtual ~QNTRTimelineViewDelegate() = default;
    virtual void timelineViewWillBeginDragging(QNTRTimelineView* /*timelineView*/) {}
    virtual void timelineViewDidEndDragging(QNTRTimelineView* /*timelineView*/, platform::Date /*selectedDate*/) {}
};

// One minute of the strip, built in code after its nib: the minute's bar across the whole cell,
// and above it the hour tick (first minute of an hour) and the shorter half-hour tick (minute 30),
// both hidden until the view shows them.
class QNTRTimelineCollectionViewCell : public platform::ui::CollectionViewCell {
public:
    static constexpr const char* kNibName = "QNTRTimelineCollectionViewCell";
    // Heights, from the cell's bottom: a 5-point margin, the 20-point bar, then the ticks.
    static constexpr int kBottomMargin = 5;
    static constexpr int kBarHeight = 20;
    static constexpr int kHourLineHeight = 20;
    static constexpr int kHalfHourLineHeight = 10;

    explicit QNTRTimelineCollectionViewCell(QWidget* parent = nullptr);

    QPointer<QWidget> bar;
    QPointer<QWidget> hourLine;
    QPointer<QWidget> halfHourLine;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// The minutes covered by a set of clips: both ends of a clip included, clips without both dates
// or ending before they start left out. Built once, asked per bar in O(log n).
class RecordingCoverage {
public:
    RecordingCoverage() = default;
    explicit RecordingCoverage(const std::vector<std::shared_ptr<devices::QNTRRecordingClip>>& clips);
    bool contains(platform::Date moment) const;
    // The merged intervals, sorted and disjoint.
    const std::vector<std::pair<platform::Date, platform::Date>>& intervals() const { return intervals_; }

private:
    std::vector<std::pair<platform::Date, platform::Date>> intervals_;
};

class QNTRTimelineView : public QWidget,
                         private platform::ui::CollectionViewDataSource,
                         private platform::ui::ScrollViewDelegate {
public:
    static constexpr int kBarWidth = 3;
    static constexpr int kSecondsPerBar = 60;
    static constexpr std::int64_t kDefaultHalfRangeSeconds = 604800;  // 7 days
    static constexpr const char* kDatePattern = "MMM.dd.yyyy";
    static constexpr const char* kDateLocale = "en_US";
    static constexpr const char* kTimePattern = "HH:mm:ss";
    static inline const QColor kRecordedColour{0x3A, 0xAB, 0xB4};

    // The strip's bars are as tall as the view is now (`frame`'s height), and stay so.
    explicit QNTRTimelineView(QRect frame = QRect(0, 0, 320, 80), QWidget* parent = nullptr);
    ~QNTRTimelineView() override;

    void setDelegate(QNTRTimelineViewDelegate* delegate) { delegate_ = delegate; }
    QNTRTimelineViewDelegate* delegate() const { return delegate_; }

    platform::Date startDate() const { return startDate_; }
    void setStartDate(platform::Date date) { startDate_ = date; }
    platform::Date endDate() const { return endDate_; }
    void setEndDate(platform::Date date) { endDate_ = date; }
    platform::Date selectedDate() const { return selectedDate_; }
    // Stores the date and rewrites the date and time labels.
    void setSelectedDate(platform::Date date);
    // An Olson zone ID ("Europe/Berlin", "UTC"); an unknown name is taken as UTC.
    const std::string& timezone() const { return calendar_.zoneID(); }
    void setTimezone(const std::string& zoneID) {
        calendar_ = platform::Calendar(zoneID);
        hourOffsets_.clear();
    }
    const std::vector<std::shared_ptr<devices::QNTRRecordingClip>>& recordingClips() const { return recordingClips_; }
    void setRecordingClips(std::vector<std::shared_ptr<devices::QNTRRecordingClip>> clips);

    // Redraws the strip from the stored range, zone and clips.
    void reloadData();
    // Brings the bar of `date` (held to the range) under the centre line.
    void scrollToDate(platform::Date date, bool animated);
    // The layout pass: fits the strip's side room to the width and scrolls, without animation,
    // to the selected date. Runs on every resize; callers run it after changing the range.
    void layoutSubviews();

    // The number of bars: whole minutes from startDate to endDate (none for an empty range).
    int numberOfBars() const;
    // The bar of `date`, held to the first and last bar.
    int barIndexForDate(platform::Date date) const;
    platform::Date dateOfBar(int index) const;
    // Whether bar `index`'s minute holds a recording.
    bool isBarRecorded(int index) const { return coverage_.contains(dateOfBar(index)); }

    // The parts, for the screen that holds the view and for tests.
    platform::ui::CollectionView* collectionView = nullptr;
    platform::ui::CollectionViewFlowLayout* collectionViewLayout = nullptr;
    QWidget* centerLine = nullptr;
    QLabel* dateLabel = nullptr;
    QLabel* timeLabel = nullptr;
    // The labels of hours 0 to 23, shared by all days; each stands at the cell of its hour that
    // was drawn last.
    std::vector<QLabel*> timelineLabels;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void customInit(QRect frame);
    void placeFixedViews();
    // The hour and minute of `moment` in the view's zone.
    std::pair<int, int> hourAndMinute(platform::Date moment) const;
    void followCentre();

    // Data source.
    int numberOfItemsInSection(platform::ui::CollectionView* view, int section) override;
    platform::ui::CollectionViewCell* cellForItemAtIndexPath(platform::ui::CollectionView* view,
                                                             platform::ui::IndexPath path) override;
    // Scroll view delegate.
    void scrollViewDidScroll(platform::ui::ScrollView* scrollView) override;
    void scrollViewWillBeginDragging(platform::ui::ScrollView* scrollView) override;
    void scrollViewDidEndDragging(platform::ui::ScrollView* scrollView, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(platform::ui::ScrollView* scrollView) override;

    QNTRTimelineViewDelegate* delegate_ = nullptr;
    platform::Date startDate_;
    platform::Date endDate_;
    platform::Date selectedDate_;
    platform::Calendar calendar_;
    std::vector<std::shared_ptr<devices::QNTRRecordingClip>> recordingClips_;
    RecordingCoverage coverage_;
    // The zone's offset from UTC (seconds) per UTC hour that has one offset throughout; emptied
    // with a new zone.
    mutable std::unordered_map<std::int64_t, std::int64_t> hourOffsets_;
    bool alive_ = true;
};

}  // namespace playback
