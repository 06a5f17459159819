/*
 * Draws a horizontally scrolling strip of time, one bar per fixed step of seconds, and turns its
 * scroll position into a selected moment. Clips are reduced to sorted, separate intervals when
 * they are set, and each bar is coloured from them when the collection view asks for its cell, so
 * bars already drawn change only once they are asked for again, as reloadData does. Scrolling runs
 * the other way: the bar under the centre line gives the selected date and both labels, and the
 * delegate receives that date when the movement ends. The range from startDate_ to endDate_ ties
 * both directions together, since bar indexes count from its start.
 */
#include "QNTRTimelineView.h"

#include <QLocale>
#include <QResizeEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace playback {

namespace {

using std::chrono::seconds;

constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerDay = 86400;
const QColor kLightGrey(0xC8, 0xC8, 0xC8);

// Rounds down rather than towards zero, so half a second before 1970 gives -1, not 0.
std::int64_t epochSeconds(platform::Date date) { return std::chrono::floor<seconds>(date.time_since_epoch()).count(); }

// The device's locale for the time label, as ICU names it.
std::string deviceLocaleName() {
    const QString name = QLocale::system().name();
    // Qt names its locale "C" when the system sets none; the time label then uses US English.
    if (name.isEmpty() || name == QLatin1String("C")) {
        return "en_US";
    }
    return name.toStdString();
}

// Seconds from 1970 of the wall-clock fields read as if they were UTC.
std::int64_t wallSeconds(const platform::DateComponents& c) {
    using namespace std::chrono;
    // The days since 1970 carry the date and the rest is added in seconds: 2 January 1970,
    // 01:00:00 gives 1 * 86400 + 3600 = 90000.
    const sys_days day{year{c.year} / month{static_cast<unsigned>(c.month)} / static_cast<unsigned>(c.day)};
    return day.time_since_epoch().count() * kSecondsPerDay + c.hour * kSecondsPerHour + c.minute * 60 + c.second;
}

QLabel* makeLabel(QWidget* parent, QColor colour, Qt::Alignment alignment, QSize size) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setAlignment(alignment);
    label->resize(size);
    // These labels lie over the strip, so a drag that starts on one has to pass through to what is
    // beneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

void fill(QWidget* view, QColor colour) {
    // Cells are recycled and filled again for each bar they show, so an unchanged colour skips the
    // palette update. The first fill of a view still goes through, as its background is not yet
    // switched on.
    if (view->autoFillBackground() && view->palette().color(QPalette::Window) == colour) {
        return;
    }
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, colour);
    view->setPalette(palette);
    // A plain QWidget does not paint its palette's window colour unless this is set.
    view->setAutoFillBackground(true);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The cell

QNTRTimelineCollectionViewCell::QNTRTimelineCollectionViewCell(QWidget* parent) : CollectionViewCell(parent) {
    setObjectName(QString::fromLatin1(kNibName));
    bar = new QWidget(contentView());
    bar->setObjectName(QStringLiteral("bar"));
    fill(bar, Qt::black);
    hourLine = new QWidget(contentView());
    hourLine->setObjectName(QStringLiteral("hourLine"));
    fill(hourLine, kLightGrey);
    // Both ticks start hidden; cellForItemAtIndexPath shows one when the cell's moment falls on an
    // hour or a half hour.
    hourLine->hide();
    halfHourLine = new QWidget(contentView());
    halfHourLine->setObjectName(QStringLiteral("halfHourLine"));
    fill(halfHourLine, kLightGrey);
    halfHourLine->hide();
    // Covers the bar and the ticks as well, since the attribute also applies to a widget's
    // children.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QNTRTimelineCollectionViewCell::resizeEvent(QResizeEvent* event) {
    CollectionViewCell::resizeEvent(event);
    const int w = width();
    const int h = height();
    // Everything is measured up from the bottom edge. cellForItemAtIndexPath repeats this sum to
    // place the hour labels, so the two must change together.
    const int barTop = h - kBottomMargin - kBarHeight;
    // The bar spans the cell, so neighbouring minutes form one band; the ticks are one point
    // wide in the middle of the cell.
    bar->setGeometry(0, barTop, w, kBarHeight);
    hourLine->setGeometry(w / 2, barTop - kHourLineHeight, 1, kHourLineHeight);
    halfHourLine->setGeometry(w / 2, barTop - kHalfHourLineHeight, 1, kHalfHourLineHeight);
}

// ---------------------------------------------------------------------------------------------
// Coverage of the clips

RecordingCoverage::RecordingCoverage(const std::vector<std::shared_ptr<devices::QNTRRecordingClip>>& clips) {
    for (const auto& clip : clips) {
        // Null clips, clips missing either date and clips ending before they start are dropped. A
        // clip with equal dates stays and covers that single instant.
        if (clip && clip->startDate && clip->endDate && *clip->startDate <= *clip->endDate) {
            intervals_.emplace_back(*clip->startDate, *clip->endDate);
        }
    }
    // The merge below compares each interval only with the last merged one, which works only in
    // order of start.
    std::sort(intervals_.begin(), intervals_.end());
    std::vector<std::pair<platform::Date, platform::Date>> merged;
    for (const auto& interval : intervals_) {
        // Overlapping and touching intervals join: 10:00-11:00, 10:30-12:00 and 13:00-14:00 become
        // 10:00-12:00 and 13:00-14:00. Taking the later end keeps a long clip whole when a shorter
        // one lies inside it.
        if (!merged.empty() && interval.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, interval.second);
        } else {
            merged.push_back(interval);
        }
    }
    intervals_ = std::move(merged);
}

bool RecordingCoverage::contains(platform::Date moment) const {
    // The last interval starting at or before the moment is the only one that can hold it.
    auto after = std::upper_bound(intervals_.begin(), intervals_.end(), moment,
                                  [](platform::Date m, const auto& interval) { return m < interval.first; });
    // Either there are no intervals or all of them start after the moment.
    if (after == intervals_.begin()) {
        return false;
    }
    // The end counts as covered: with 10:00-12:00 stored, 12:00 is inside and a moment later is
    // not.
    return moment <= std::prev(after)->second;
}

// ---------------------------------------------------------------------------------------------
// The view

QNTRTimelineView::QNTRTimelineView(QRect frame, QWidget* parent)
    : QWidget(parent), calendar_(platform::Calendar::local()) {
    customInit(frame);
}

QNTRTimelineView::~QNTRTimelineView() {
    // The scroll callbacks test this flag, so one that arrives during destruction does nothing.
    alive_ = false;
    // The collection view is a child and goes with this widget; it must not call back meanwhile.
    if (collectionView != nullptr) {
        collectionView->setDelegate(nullptr);
        collectionView->setDataSource(nullptr);
    }
}

void QNTRTimelineView::customInit(QRect frame) {
    setGeometry(frame);
    fill(this, QColor(0x20, 0x20, 0x20));

    // Assigned directly, because setSelectedDate writes to labels that are not made until further
    // down.
    selectedDate_ = std::chrono::time_point_cast<platform::Date::duration>(std::chrono::system_clock::now());
    startDate_ = selectedDate_ - seconds(kDefaultHalfRangeSeconds);
    endDate_ = selectedDate_ + seconds(kDefaultHalfRangeSeconds);

    auto layout = std::make_unique<platform::ui::CollectionViewFlowLayout>();
    // The collection view takes ownership of the layout below; this plain pointer stays for later
    // queries and must not be deleted here.
    collectionViewLayout = layout.get();
    collectionViewLayout->setScrollDirection(platform::ui::CollectionViewFlowLayout::ScrollDirection::Horizontal);
    // Without gaps the bars form one band, and followCentre can divide a position by kBarWidth to
    // find a bar.
    collectionViewLayout->setMinimumLineSpacing(0);
    collectionViewLayout->setMinimumInteritemSpacing(0);
    // At least one point high, so a frame without height still gives the items a size.
    collectionViewLayout->setItemSize(QSizeF(kBarWidth, std::max(1, frame.height())));

    collectionView = new platform::ui::CollectionView(std::move(layout), this);
    collectionView->setObjectName(QStringLiteral("collectionView"));
    collectionView->setGeometry(0, 0, width(), height());
    collectionView->setBounces(true);
    collectionView->registerCellBuilder(QNTRTimelineCollectionViewCell::kNibName,
                                        [](QWidget* parent) { return new QNTRTimelineCollectionViewCell(parent); });
    collectionView->setDelegate(this);

    centerLine = new QWidget(this);
    centerLine->setObjectName(QStringLiteral("centerLine"));
    fill(centerLine, kLightGrey);
    centerLine->setAttribute(Qt::WA_TransparentForMouseEvents);

    dateLabel = makeLabel(this, Qt::white, Qt::AlignLeft | Qt::AlignVCenter, QSize(150, 12));
    dateLabel->setObjectName(QStringLiteral("dateLabel"));
    timeLabel = makeLabel(this, Qt::white, Qt::AlignCenter, QSize(150, 12));
    timeLabel->setObjectName(QStringLiteral("timeLabel"));

    // Made once and moved onto the strip as their hours are drawn.
    for (int h = 0; h < 24; ++h) {
        // The position in timelineLabels is the hour itself, which cellForItemAtIndexPath relies
        // on. One label serves its hour on every date, so it moves to the cell drawn last for that
        // hour.
        QLabel* label = makeLabel(nullptr, kLightGrey, Qt::AlignCenter, QSize(35, 12));
        label->setText(QString::asprintf(h < 10 ? "0%d:00" : "%d:00", h));
        // Inside the content view the labels scroll along with the bars.
        label->setParent(collectionView->contentView());
        label->hide();
        timelineLabels.push_back(label);
    }

    // The last one raised ends on top, so the centre line and the two text labels stay visible
    // over the strip.
    collectionView->raise();
    centerLine->raise();
    dateLabel->raise();
    timeLabel->raise();
    placeFixedViews();
    // Set last, so that any cell requested from here on finds the layout and all 24 hour labels
    // ready.
    collectionView->setDataSource(this);
}

void QNTRTimelineView::placeFixedViews() {
    collectionView->setGeometry(0, 0, width(), height());
    centerLine->setGeometry(width() / 2, height() - 5 - 15, 1, 15);
    dateLabel->move(8, 6);
    timeLabel->move((width() - timeLabel->width()) / 2, 6);
}

void QNTRTimelineView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutSubviews();
}

void QNTRTimelineView::layoutSubviews() {
    if (collectionView == nullptr) {
        return;  // a resize during construction
    }
    placeFixedViews();
    // Room on both sides, so the first and the last bar can each stand under the centre line.
    const int side = std::max(0, (width() - kBarWidth) / 2);
    // The right side takes the remainder, so an odd difference is not lost: 301 spare points
    // become 150 on the left and 151 on the right.
    collectionView->setContentInset(QMargins(side, 0, width() - kBarWidth - side, 0));
    // The new insets have to be laid out before the scroll below works out its target.
    collectionView->layoutIfNeeded();
    // Brings the selected moment back under the centre line after a change of size.
    scrollToDate(selectedDate_, false);
}

void QNTRTimelineView::setRecordingClips(std::vector<std::shared_ptr<devices::QNTRRecordingClip>> clips) {
    recordingClips_ = std::move(clips);
    // Built once per set of clips, so colouring a bar costs a binary search instead of a pass over
    // all clips.
    coverage_ = RecordingCoverage(recordingClips_);
}

void QNTRTimelineView::reloadData() {
    // An hour label whose hour is no longer drawn must not stay behind at its old place.
    for (QLabel* label : timelineLabels) {
        label->hide();
    }
    collectionView->reloadData();
}

int QNTRTimelineView::numberOfBars() const {
    // Whole seconds are compared, and an empty or reversed range has no bars. A remainder shorter
    // than a bar is dropped: with 60-second bars, a 90-second range would have one. The limit is
    // applied before narrowing to int, so a huge range cannot overflow.
    const std::int64_t span = epochSeconds(endDate_) - epochSeconds(startDate_);
    if (span <= 0) {
        return 0;
    }
    return static_cast<int>(std::min<std::int64_t>(span / kSecondsPerBar, std::numeric_limits<int>::max()));
}

int QNTRTimelineView::barIndexForDate(platform::Date date) const {
    const int bars = numberOfBars();
    if (bars == 0) {
        return 0;
    }
    // A date before the range maps to the first bar and one at or past its end to the last, so the
    // result is a valid index whenever there are bars.
    const auto fromStart = std::chrono::duration_cast<seconds>(date - startDate_).count();
    const std::int64_t index = fromStart < 0 ? 0 : fromStart / kSecondsPerBar;
    return static_cast<int>(std::clamp<std::int64_t>(index, 0, bars - 1));
}

platform::Date QNTRTimelineView::dateOfBar(int index) const {
    // Gives the moment a bar starts. The index is widened first so that the product is computed in
    // 64 bits.
    return startDate_ + seconds(static_cast<std::int64_t>(index) * kSecondsPerBar);
}

void QNTRTimelineView::scrollToDate(platform::Date date, bool animated) {
    if (numberOfBars() == 0) {
        return;
    }
    collectionView->scrollToItemAtIndexPath(
        {barIndexForDate(date), 0}, platform::ui::CollectionView::ScrollPosition::CenteredHorizontally, animated);
}

void QNTRTimelineView::setSelectedDate(platform::Date date) {
    // Updates the stored date and the labels without moving the strip; scrollToDate does that. The
    // date uses a fixed locale, the time the device's own.
    selectedDate_ = date;
    dateLabel->setText(QString::fromStdString(calendar_.format(date, kDatePattern, kDateLocale)));
    timeLabel->setText(QString::fromStdString(calendar_.format(date, kTimePattern, deviceLocaleName())));
}

std::pair<int, int> QNTRTimelineView::hourAndMinute(platform::Date moment) const {
    // Asking the calendar per bar is slow, so the zone's offset is kept per UTC hour when it is
    // the same at both ends of that hour; an hour with a change in it asks per minute.
    const std::int64_t t = epochSeconds(moment);
    // Division rounded down for times before 1970: t = -1 gives -3600 / 3600 = -1, where plain
    // division would give hour 0 and share its cached offset.
    const std::int64_t hour = t >= 0 ? t / kSecondsPerHour : (t - kSecondsPerHour + 1) / kSecondsPerHour;
    std::int64_t offset = 0;
    if (auto found = hourOffsets_.find(hour); found != hourOffsets_.end()) {
        offset = found->second;
    } else {
        const std::int64_t first = hour * kSecondsPerHour;
        const std::int64_t last = first + kSecondsPerHour - 1;
        const auto at = [this](std::int64_t s) {
            // Wall-clock time minus UTC, so a zone two hours ahead gives 7200.
            return wallSeconds(calendar_.components(platform::Date(seconds(s)))) - s;
        };
        const std::int64_t offsetFirst = at(first);
        if (offsetFirst == at(last)) {
            // Only an hour with one offset throughout is kept. Entries hold for as long as
            // calendar_ stays in the same time zone.
            hourOffsets_.emplace(hour, offsetFirst);
            offset = offsetFirst;
        } else {
            const platform::DateComponents c = calendar_.components(moment);
            return {c.hour, c.minute};
        }
    }
    // Reduces to seconds since local midnight: 23:30 UTC with an offset of 7200 gives 91800 %
    // 86400 = 5400, which is 01:30. The remainder can be negative before 1970, so a day is added:
    // -3600 becomes 82800, or 23:00.
    std::int64_t local = (t + offset) % kSecondsPerDay;
    if (local < 0) {
        local += kSecondsPerDay;
    }
    return {static_cast<int>(local / kSecondsPerHour), static_cast<int>(local % kSecondsPerHour / 60)};
}

int QNTRTimelineView::numberOfItemsInSection(platform::ui::CollectionView*, int) { return numberOfBars(); }

platform::ui::CollectionViewCell* QNTRTimelineView::cellForItemAtIndexPath(platform::ui::CollectionView* view,
                                                                           platform::ui::IndexPath path) {
    // The cast relies on the builder registered under this name in customInit, which makes cells
    // of this type.
    auto* cell = static_cast<QNTRTimelineCollectionViewCell*>(
        view->dequeueReusableCell(QNTRTimelineCollectionViewCell::kNibName, path));
    if (cell == nullptr) {
        return nullptr;
    }
    const platform::Date moment = dateOfBar(path.item);
    // The bar's first moment alone decides its colour.
    fill(cell->bar, coverage_.contains(moment) ? kRecordedColour : QColor(Qt::black));
    // A recycled cell still carries the ticks of the bar it showed before.
    cell->hourLine->hide();
    cell->halfHourLine->hide();

    const auto [hour, minute] = hourAndMinute(moment);
    if (minute == 30) {
        cell->halfHourLine->show();
    } else if (minute == 0 && hour >= 0 && hour < 24) {
        cell->hourLine->show();
        // The cell has its frame only after this returns; place the label from the layout's.
        const auto attributes = collectionViewLayout->layoutAttributesForItemAtIndexPath(path);
        QLabel* label = timelineLabels[static_cast<std::size_t>(hour)];
        if (attributes) {
            const QRectF& frame = attributes->frame;
            // The same sum as in the cell's resizeEvent, here in the content view's coordinates.
            const double hourLineTop = frame.top() + frame.height() - QNTRTimelineCollectionViewCell::kBottomMargin -
                                       QNTRTimelineCollectionViewCell::kBarHeight -
                                       QNTRTimelineCollectionViewCell::kHourLineHeight;
            // Leaves three points between label and tick: a label 12 high is centred 9 above the
            // tick's top, so it spans from 15 to 3 above it.
            const double centreY = hourLineTop - label->height() / 2.0 - 3;
            label->move(static_cast<int>(std::lround(frame.center().x() - label->width() / 2.0)),
                        static_cast<int>(std::lround(centreY - label->height() / 2.0)));
        }
        label->show();
        label->raise();
    }
    return cell;
}

void QNTRTimelineView::followCentre() {
    const int bars = numberOfBars();
    if (bars == 0) {
        return;
    }
    const QPointF offset = collectionView->contentOffset();
    // The middle of the visible area in content coordinates. With a width of 300 and an offset of
    // -150, which the left inset allows, x is 0, the left edge of the first bar.
    const QPointF centre(collectionView->width() / 2.0 + offset.x(), collectionView->height() / 2.0 + offset.y());
    int index = 0;
    if (const auto path = collectionView->indexPathForItemAtPoint(centre)) {
        index = path->item;
    } else {
        // Past either end (a bounce, or a view taller than its bars): the nearest bar.
        index = static_cast<int>(std::clamp<double>(std::floor(centre.x() / kBarWidth), 0, bars - 1));
    }
    // The selection snaps to the start of the bar, whatever point within it is under the line.
    setSelectedDate(dateOfBar(index));
}

void QNTRTimelineView::scrollViewDidScroll(platform::ui::ScrollView*) {
    if (alive_) {
        followCentre();
    }
}

void QNTRTimelineView::scrollViewWillBeginDragging(platform::ui::ScrollView*) {
    if (alive_ && delegate_ != nullptr) {
        delegate_->timelineViewWillBeginDragging(this);
    }
}

void QNTRTimelineView::scrollViewDidEndDragging(platform::ui::ScrollView*, bool willDecelerate) {
    // If the strip keeps gliding, the date is not final yet and scrollViewDidEndDecelerating
    // reports it instead, so the delegate is not told twice for one drag.
    if (alive_ && !willDecelerate && delegate_ != nullptr) {
        delegate_->timelineViewDidEndDragging(this, selectedDate_);
    }
}

void QNTRTimelineView::scrollViewDidEndDecelerating(platform::ui::ScrollView*) {
    if (alive_ && delegate_ != nullptr) {
        // By now followCentre has stored the date where the glide came to rest.
        delegate_->timelineViewDidEndDragging(this, selectedDate_);
    }
}

}  // namespace playback
