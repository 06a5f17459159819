/*
 * Drives a timeline strip through simulated drags, flicks and clock steps, then checks which
 * minute it selects, what it draws and what it tells its delegate. Time maps to place by two fixed
 * scales: one bar per minute counted from the start date, and 3 points per bar. Tests therefore
 * predict a selection by dividing points by 3. Most build the view through the fixture, which sets
 * zone, range and selection before the first reload and layout. The selection is then read in two
 * independent ways, from the view's date and from the cell drawn under the centre line.
 */
#include "QNTRTimelineView.h"

#include "UITestSupport.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <vector>

namespace playback {
namespace {

using platform::Calendar;
using platform::Date;
using std::chrono::seconds;

// The result is dereferenced unchecked, so the fields must name a real moment.
Date utc(int y, int mo, int d, int h, int mi, int s = 0) { return *Calendar("UTC").date({y, mo, d, h, mi, s}); }

// Either end may be nullopt, which the coverage test uses to build clips that must be ignored.
std::shared_ptr<devices::QNTRRecordingClip> clip(std::optional<Date> start, std::optional<Date> end) {
    auto c = std::make_shared<devices::QNTRRecordingClip>();
    c->startDate = start;
    c->endDate = end;
    return c;
}

// Counts drag starts and keeps each reported end, so tests can check how many reports came as well
// as their dates. The comparison inside the end callback requires the view's own selection to be
// up to date already when the delegate is called.
struct Delegate : QNTRTimelineViewDelegate {
    int began = 0;
    std::vector<Date> ended;
    void timelineViewWillBeginDragging(QNTRTimelineView*) override { ++began; }
    void timelineViewDidEndDragging(QNTRTimelineView* view, Date selected) override {
        EXPECT_EQ(selected, view->selectedDate());
        ended.push_back(selected);
    }
};

// A view 600 points wide (200 bars in sight) and 80 high.
class TimelineTest : public uitest::UITest {
protected:
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 80;

    // The delegate member is declared after the view, so it would be destroyed first. Resetting
    // the view here ends it while the delegate it points to still exists, and before the base
    // fixture tears down.
    void TearDown() override {
        view.reset();
        UITest::TearDown();
    }

    // A view in `zone` over [start, end), selection at `selected`, shown and laid out.
    QNTRTimelineView& make(const char* zone, Date start, Date end, Date selected) {
        view = std::make_unique<QNTRTimelineView>(QRect(0, 0, kWidth, kHeight));
        view->setTimezone(zone);
        // Range and selection go in before the reload and the first layout, so the strip is built
        // once with its final bars and the selection has a range to be fitted to.
        view->setStartDate(start);
        view->setEndDate(end);
        view->setSelectedDate(selected);
        view->reloadData();
        view->setDelegate(&delegate);
        view->show();
        settle();
        // Layout is what brings the selection onto a bar: the out-of-range test calls it again
        // after setSelectedDate and only then expects the clamped date.
        view->layoutSubviews();
        return *view;
    }

    // Whole minutes from the start date, with any remainder cut off. With a start at 00:00, a
    // selection of 12:33 is 45180 seconds, which gives 45180 / 60 = 753.
    int selectedIndex() const {
        return static_cast<int>(std::chrono::duration_cast<seconds>(view->selectedDate() - view->startDate()).count() /
                                60);
    }
    // The bar index of a drawn cell.
    int indexOf(platform::ui::CollectionViewCell* cell) const {
        // The index path is dereferenced unchecked, so pass only a cell the collection view is
        // showing now, such as one from visibleCells().
        return view->collectionView->indexPathForCell(cell)->item;
    }
    // An unchecked cast, valid only while the strip's cells are all of this one class.
    static QNTRTimelineCollectionViewCell* timelineCell(platform::ui::CollectionViewCell* cell) {
        return static_cast<QNTRTimelineCollectionViewCell*>(cell);
    }
    // The colour is read from the bar's palette, not from rendered pixels, so a bar coloured by
    // other means would not be noticed here.
    static QColor barColour(platform::ui::CollectionViewCell* cell) {
        return timelineCell(cell)->bar->palette().color(QPalette::Window);
    }
    // Cells exist only for bars in sight, so choose an index within about 100 bars of the
    // selection; a test that dereferences the result relies on that.
    QNTRTimelineCollectionViewCell* cellOf(int index) const {
        return timelineCell(view->collectionView->cellForItemAtIndexPath({index, 0}));
    }
    // The bar under the centre line, from the drawn cells' places on screen.
    int barUnderCentreLine() const {
        // Cells are mapped into the view's coordinates, which takes the scroll offset into account
        // and makes them comparable with the line's x. The range test is half open, so a line
        // exactly on the border of two bars belongs to the right-hand one alone.
        const int x = view->centerLine->x();
        for (auto* cell : view->collectionView->visibleCells()) {
            const QPoint left = cell->mapTo(view.get(), QPoint(0, 0));
            if (x >= left.x() && x < left.x() + cell->width())
                return indexOf(cell);
        }
        // No drawn cell lies under the line; -1 can never equal a real bar index, so a comparison
        // with one fails.
        return -1;
    }

    std::unique_ptr<QNTRTimelineView> view;
    Delegate delegate;
};

// --- The strip and its default range --------------------------------------------------------

TEST_F(TimelineTest, NewViewShowsFourteenDaysOfBlackBarsWithTheSelectionInTheMiddle) {
    view = std::make_unique<QNTRTimelineView>(QRect(0, 0, kWidth, kHeight));
    // Read before the view is shown, so that the later comparison proves that the first layout
    // leaves the default selection as it was.
    const Date created = view->selectedDate();
    view->show();
    settle();

    // 604800 seconds are 7 days. Both sides together make 1209600 seconds, or 20160 bars of a
    // minute, and the selection in the middle is bar 10080.
    EXPECT_EQ(view->startDate(), created - seconds(604800));
    EXPECT_EQ(view->endDate(), created + seconds(604800));
    EXPECT_EQ(view->numberOfBars(), 20160);
    EXPECT_EQ(view->collectionView->numberOfItemsInSection(0), 20160);
    EXPECT_EQ(view->collectionView->contentSize().width(), 20160 * 3);
    EXPECT_EQ(view->selectedDate(), created) << "the first layout pass selects the middle bar";
    EXPECT_EQ(barUnderCentreLine(), 10080);
    EXPECT_FALSE(view->dateLabel->text().isEmpty()) << "the first layout pass fills the labels";
    EXPECT_FALSE(view->timeLabel->text().isEmpty());

    // Only the bars in sight have cells, and each is 3 points wide and as tall as the view was.
    const auto cells = view->collectionView->visibleCells();
    // 200 bars fill the width exactly. The upper limit of 202 leaves room for bars cut by the
    // edges, and still fails if cells were made for all 20160 bars.
    EXPECT_LE(cells.size(), static_cast<std::size_t>(kWidth / 3 + 2));
    EXPECT_GE(cells.size(), static_cast<std::size_t>(kWidth / 3));
    for (auto* cell : cells) {
        EXPECT_EQ(cell->size(), QSize(3, kHeight));
        EXPECT_EQ(barColour(cell), QColor(Qt::black));
    }
    // One label for each hour of the day, indexed by local hour; the labels are reused for
    // whatever day is in sight.
    EXPECT_EQ(view->timelineLabels.size(), 24u);
}

TEST_F(TimelineTest, BarCountIsWholeMinutesOfTheRange) {
    struct Case {
        const char* name;
        std::int64_t seconds;
        int bars;
    };
    // 86459 / 60 leaves 1440 whole minutes and 59 / 60 leaves none. The negative range would give
    // -10, so the count has to be held at zero.
    const Case cases[] = {
        {"one day", 86400, 1440},
        {"a part minute is dropped", 86400 + 59, 1440},
        {"under a minute", 59, 0},
        {"end before start", -600, 0},
    };
    view = std::make_unique<QNTRTimelineView>(QRect(0, 0, kWidth, kHeight));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setStartDate(utc(2026, 3, 10, 0, 0));
        view->setEndDate(utc(2026, 3, 10, 0, 0) + seconds(c.seconds));
        // The counts are compared after a reload because the collection view must be told that its
        // number of items changed.
        view->reloadData();
        EXPECT_EQ(view->numberOfBars(), c.bars);
        EXPECT_EQ(view->collectionView->numberOfItemsInSection(0), c.bars);
    }
    // An empty range draws nothing and scrolling to any moment is harmless.
    view->show();
    // The last case of the loop left the end before the start, so the view is shown here with no
    // bars at all.
    settle();
    view->scrollToDate(utc(2026, 3, 10, 0, 0), true);
    advance(1);
    EXPECT_TRUE(view->collectionView->visibleCells().empty());
}

// --- Colouring ------------------------------------------------------------------------------

TEST_F(TimelineTest, ClipColoursTheBarsOfItsMinutesBothEndsIncluded) {
    auto& v = make("UTC", utc(2026, 3, 10, 0, 0), utc(2026, 3, 11, 0, 0), utc(2026, 3, 10, 10, 1));
    // 10:00 is bar 10 * 60 = 600. The selection at 10:01 puts the clip in the middle of the strip,
    // so all of its bars have cells to look at.
    v.setRecordingClips({clip(utc(2026, 3, 10, 10, 0), utc(2026, 3, 10, 10, 2))});
    v.reloadData();
    settle();

    std::set<int> coloured;
    int black = 0;
    for (auto* cell : v.collectionView->visibleCells()) {
        const QColor colour = barColour(cell);
        if (colour == QNTRTimelineView::kRecordedColour) {
            coloured.insert(indexOf(cell));
        } else {
            EXPECT_EQ(colour, QColor(Qt::black)) << indexOf(cell);
            ++black;
        }
    }
    EXPECT_EQ(coloured, (std::set<int>{600, 601, 602})) << "10:00, 10:01 and 10:02";
    // About 200 bars are in sight and 3 are coloured, which leaves about 197. The lower limit of
    // 190 allows for cells at the edges while proving that the loop saw a full strip.
    EXPECT_GT(black, 190);
    EXPECT_EQ(QNTRTimelineView::kRecordedColour, QColor(0x3A, 0xAB, 0xB4));

    // A reused cell loses the colour of the bar it drew before.
    v.setRecordingClips({});
    v.reloadData();
    for (auto* cell : v.collectionView->visibleCells()) {
        EXPECT_EQ(barColour(cell), QColor(Qt::black)) << indexOf(cell);
    }
}

TEST(RecordingCoverage, AnswersLikeTestingEveryClip) {
    const Date t0 = utc(2026, 3, 10, 0, 0);
    // Minutes relative to t0; a negative value gives a moment before it, as used below for minute
    // -1.
    auto at = [t0](int minutes) { return t0 + seconds(60 * minutes); };
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<devices::QNTRRecordingClip>> clips;
        std::set<int> covered;  // minutes 0..20
    };
    // The last case is the trap for a lookup that checks only the latest clip to start before the
    // moment. For minute 10 that clip is 2 to 3, which does not hold it, although the earlier clip
    // 0 to 20 does. The inside and overlapping cases test the same merging on a smaller scale.
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"unsorted and overlapping",
         {clip(at(10), at(12)), clip(at(2), at(4)), clip(at(3), at(6))},
         {2, 3, 4, 5, 6, 10, 11, 12}},
        {"one inside another", {clip(at(1), at(9)), clip(at(3), at(4))}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"touching ends", {clip(at(5), at(7)), clip(at(7), at(8))}, {5, 6, 7, 8}},
        {"a single moment", {clip(at(15), at(15))}, {15}},
        {"end before start covers nothing", {clip(at(9), at(3))}, {}},
        {"clips without a date are left out", {clip(std::nullopt, at(3)), clip(at(4), std::nullopt), nullptr}, {}},
        {"a long clip after a short one that ends later",
         {clip(at(0), at(20)), clip(at(2), at(3))},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingCoverage coverage(c.clips);
        for (int m = 0; m <= 20; ++m) {
            // Both ends count as covered, so a clip from 15 to 15 still holds minute 15, and clips
            // that meet at 7 leave no gap.
            EXPECT_EQ(coverage.contains(at(m)), c.covered.count(m) == 1) << "minute " << m;
        }
        EXPECT_FALSE(coverage.contains(at(-1)));
        EXPECT_FALSE(coverage.contains(at(21)));
    }
    // Seconds count: a clip ending at 10:00:30 does not hold 10:01.
    const RecordingCoverage part({clip(at(0), at(0) + seconds(30))});
    EXPECT_TRUE(part.contains(at(0) + seconds(30)));
    EXPECT_FALSE(part.contains(at(1)));
}

// --- Ticks and hour labels ------------------------------------------------------------------

TEST_F(TimelineTest, HourTicksCarryTheirLabelAndHalfHourTicksStandAtMinuteThirtyOnly) {
    auto& v = make("UTC", utc(2026, 3, 10, 0, 0), utc(2026, 3, 11, 0, 0), utc(2026, 3, 10, 7, 20));
    // In sight: 05:40 to 09:00.
    for (auto* c : v.collectionView->visibleCells()) {
        auto* cell = timelineCell(c);
        // The index gives the minute of the hour only because the range starts on a full hour and
        // the zone is UTC. The Kolkata test shows the same indexes carrying other ticks.
        const int minute = indexOf(c) % 60;
        // isVisibleTo asks whether the tick would show within its cell, so the answer does not
        // depend on whether the window itself is on screen.
        EXPECT_EQ(cell->hourLine->isVisibleTo(cell), minute == 0) << indexOf(c);
        EXPECT_EQ(cell->halfHourLine->isVisibleTo(cell), minute == 30) << indexOf(c);
    }

    // "07:00" stands centred on the 07:00 bar, above its hour tick.
    QLabel* seven = v.timelineLabels[7];
    EXPECT_EQ(seven->text(), "07:00");
    ASSERT_TRUE(seven->isVisibleTo(v.collectionView));
    auto* bar = cellOf(420);
    ASSERT_NE(bar, nullptr);
    EXPECT_NEAR(seven->geometry().center().x(), bar->geometry().center().x(), 1);
    // The tick's position is mapped into the content view, which is the label's parent, so that
    // both heights are measured from the same origin.
    const int tickTop = bar->mapTo(v.collectionView->contentView(), bar->hourLine->geometry().topLeft()).y();
    // The label's bottom edge stands 3 points above the tick, which puts its centre half its
    // height higher still. The tolerance of 1 absorbs rounding to whole points.
    EXPECT_NEAR(seven->geometry().center().y(), tickTop - seven->height() / 2.0 - 3, 1);
    EXPECT_EQ(seven->parentWidget(), v.collectionView->contentView()) << "it scrolls with the strip";

    // 19:10 is bar 1150, so bars from about 1050 to 1250 are in sight and the 19:00 bar, 1140, has
    // a cell to compare with.
    v.scrollToDate(utc(2026, 3, 10, 19, 10), false);
    QLabel* nineteen = v.timelineLabels[19];
    EXPECT_EQ(nineteen->text(), "19:00");
    EXPECT_NEAR(nineteen->geometry().center().x(), cellOf(19 * 60)->geometry().center().x(), 1);
    // These hours are not in sight now; their labels must still hold the right text, with a
    // leading zero below 10.
    EXPECT_EQ(v.timelineLabels[0]->text(), "00:00");
    EXPECT_EQ(v.timelineLabels[9]->text(), "09:00");
    EXPECT_EQ(v.timelineLabels[10]->text(), "10:00");
    EXPECT_EQ(v.timelineLabels[23]->text(), "23:00");
}

TEST_F(TimelineTest, NewZoneAndReloadMoveTicksAndLabelsAndTheTextsFollowAtTheNextSelection) {
    // 07:00 UTC is 12:30 in Kolkata (UTC+05:30): there the hour tick stands at 06:30 UTC.
    auto& v = make("UTC", utc(2026, 3, 10, 0, 0), utc(2026, 3, 11, 0, 0), utc(2026, 3, 10, 7, 0));
    EXPECT_TRUE(cellOf(420)->hourLine->isVisibleTo(cellOf(420)));
    EXPECT_EQ(v.timeLabel->text(), "07:00:00");

    v.setTimezone("Asia/Kolkata");
    // Ticks and hour labels are worked out again on reload. Bar 390 is 06:30 UTC, which is 12:00
    // in Kolkata, so the hour tick and the label for 12 belong there.
    v.reloadData();
    settle();
    EXPECT_EQ(v.timezone(), "Asia/Kolkata");
    EXPECT_FALSE(cellOf(420)->hourLine->isVisibleTo(cellOf(420)));
    EXPECT_TRUE(cellOf(420)->halfHourLine->isVisibleTo(cellOf(420)));
    EXPECT_TRUE(cellOf(390)->hourLine->isVisibleTo(cellOf(390)));
    QLabel* noon = v.timelineLabels[12];
    ASSERT_TRUE(noon->isVisibleTo(v.collectionView));
    EXPECT_NEAR(noon->geometry().center().x(), cellOf(390)->geometry().center().x(), 1);
    EXPECT_FALSE(v.timelineLabels[7]->isVisibleTo(v.collectionView)) << "07:00 Kolkata is out of sight";
    EXPECT_EQ(v.timeLabel->text(), "07:00:00") << "the texts wait for the next selection";

    // One bar further is enough to make a new selection, and with it the texts are written in the
    // new zone: 07:01 UTC plus 5:30 is 12:31.
    v.scrollToDate(utc(2026, 3, 10, 7, 1), false);
    EXPECT_EQ(v.timeLabel->text(), "12:31:00");
}

TEST_F(TimelineTest, TicksFollowTheZoneAcrossADaylightSavingChange) {
    // Berlin moves from 02:00 to 03:00 on 2026-03-29 (01:00 UTC): 00:00 UTC is 01:00 local,
    // 01:00 UTC is 03:00 local, so the bar of 00:30 UTC is 01:30 and the next hour tick reads 03:00.
    auto& v = make("Europe/Berlin", utc(2026, 3, 29, 0, 0), utc(2026, 3, 30, 0, 0), utc(2026, 3, 29, 0, 40));
    EXPECT_TRUE(cellOf(0)->hourLine->isVisibleTo(cellOf(0)));
    EXPECT_TRUE(cellOf(30)->halfHourLine->isVisibleTo(cellOf(30)));
    // Bar 60 is one hour after a bar reading 01:00, yet reads 03:00. A zone offset taken once for
    // the whole range would label it 02:00, so each bar's local time has to come from its own
    // moment.
    EXPECT_TRUE(cellOf(60)->hourLine->isVisibleTo(cellOf(60)));
    EXPECT_NEAR(v.timelineLabels[3]->geometry().center().x(), cellOf(60)->geometry().center().x(), 1);
    EXPECT_NEAR(v.timelineLabels[1]->geometry().center().x(), cellOf(0)->geometry().center().x(), 1);
    EXPECT_FALSE(v.timelineLabels[2]->isVisibleTo(v.collectionView)) << "02:00 never happens that night";
}

// --- The selected moment and its labels -----------------------------------------------------

TEST_F(TimelineTest, DateLabelUsesTheCalendarYearAndTheViewsZone) {
    view = std::make_unique<QNTRTimelineView>(QRect(0, 0, kWidth, kHeight));
    struct Case {
        const char* name;
        const char* zone;
        Date date;
        const char* dateText;
        const char* timeText;
    };
    // The first and third cases catch a week-based year in the date pattern. With weeks from
    // Sunday and 1 January always in week 1, 28 December 2015 counts as 2016; by ISO weeks, 1
    // January 2016 still counts as 2015.
    const Case cases[] = {
        {"the last week of a year belongs to the next week-year", "UTC", utc(2015, 12, 28, 9, 5, 7), "Dec.28.2015",
         "09:05:07"},
        {"new year's eve", "UTC", utc(2015, 12, 31, 23, 59, 59), "Dec.31.2015", "23:59:59"},
        {"the first days of a year in the old week-year", "UTC", utc(2016, 1, 1, 0, 0), "Jan.01.2016", "00:00:00"},
        {"the zone's date, not UTC's", "Europe/Berlin", utc(2015, 12, 31, 23, 30), "Jan.01.2016", "00:30:00"},
        {"behind UTC", "America/New_York", utc(2016, 1, 1, 3, 0), "Dec.31.2015", "22:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setTimezone(c.zone);
        // The view is never shown or laid out here, so the date is kept to the second and is not
        // pulled into the default range around the present. The zone is set first because the
        // texts are written when the selection changes.
        view->setSelectedDate(c.date);
        EXPECT_EQ(view->selectedDate(), c.date);
        EXPECT_EQ(view->dateLabel->text().toStdString(), c.dateText);
        EXPECT_EQ(view->timeLabel->text().toStdString(), c.timeText);
    }
}

TEST_F(TimelineTest, SelectionKeepsTheSecondsOfTheStart) {
    const Date start = utc(2026, 3, 10, 9, 12, 37);
    auto& v = make("UTC", start, start + seconds(2 * 86400), start + seconds(3 * 3600));
    // Seconds within the minute, counted from the epoch. Bars begin at start + n * 60 seconds, so
    // a start at 09:12:37 means each bar begins at second 37.
    auto secondsOf = [&] {
        return std::chrono::duration_cast<seconds>(v.selectedDate().time_since_epoch()).count() % 60;
    };
    EXPECT_EQ(secondsOf(), 37);
    EXPECT_EQ(v.timeLabel->text(), "12:12:37");

    // From 09:12:37 to 15:00:05 are 20848 seconds; divided by 60 that is bar 347, which begins 5
    // hours 47 minutes after the start, at 14:59:37.
    v.scrollToDate(utc(2026, 3, 10, 15, 0, 5), false);
    EXPECT_EQ(secondsOf(), 37);
    EXPECT_EQ(v.timeLabel->text(), "14:59:37") << "the bar that holds 15:00:05 began at 14:59:37";

    drag(*v.collectionView, {400, 40}, {250, 40});
    EXPECT_EQ(secondsOf(), 37);
    flick(*v.collectionView, {500, 40}, {100, 40});
    // The flick reports only once its glide is over, so time must pass before the second report
    // can be counted.
    advance(5);
    EXPECT_EQ(secondsOf(), 37);
    EXPECT_EQ(delegate.ended.size(), 2u);
    for (Date d : delegate.ended) {
        EXPECT_EQ(std::chrono::duration_cast<seconds>(d.time_since_epoch()).count() % 60, 37);
    }
}

TEST_F(TimelineTest, SelectionsAndScrollTargetsOutsideTheRangeTakeTheNearestEndBar) {
    const Date start = utc(2026, 3, 10, 0, 0);
    const Date end = start + seconds(86400);
    auto& v = make("UTC", start, end, start - seconds(3 * 86400));
    EXPECT_EQ(v.selectedDate(), start) << "a date before the range selects the first bar";
    EXPECT_EQ(barUnderCentreLine(), 0);

    // The end is exclusive: a day has 1440 bars, and the last, 1439, begins 60 seconds before the
    // end.
    v.setSelectedDate(end + seconds(86400));
    v.layoutSubviews();
    EXPECT_EQ(v.selectedDate(), end - seconds(60)) << "a date after the range selects the last bar";
    EXPECT_EQ(barUnderCentreLine(), 1439);

    struct Case {
        const char* name;
        Date target;
        int bar;
    };
    // The cases run on one view, each starting where the one before stopped, so some targets ask
    // for the bar already selected and must leave it there.
    const Case cases[] = {
        {"long before", start - seconds(86400 * 400), 0},
        {"a second before", start - seconds(1), 0},
        {"the start", start, 0},
        {"the end itself", end, 1439},
        {"long after", end + seconds(86400 * 400), 1439},
        {"inside", start + seconds(61), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        v.scrollToDate(c.target, true);
        // The scroll is animated; the clock must move on before the resting place can be read.
        advance(1);
        EXPECT_EQ(selectedIndex(), c.bar);
        EXPECT_EQ(barUnderCentreLine(), c.bar);
    }
}

// --- Dragging -------------------------------------------------------------------------------

TEST_F(TimelineTest, LiftWithoutSpeedReportsAtOnce) {
    const Date start = utc(2026, 3, 10, 0, 0);
    auto& v = make("UTC", start, start + seconds(86400), utc(2026, 3, 10, 12, 0));
    ASSERT_EQ(selectedIndex(), 720);

    // Moving the finger left brings later bars under the line. 99 / 3 = 33 bars take the selection
    // from 720 to 753, which is 12:33.
    drag(*v.collectionView, {400, 40}, {301, 40}, 3);  // 99 points: 33 bars later
    EXPECT_EQ(delegate.began, 1);
    ASSERT_EQ(delegate.ended.size(), 1u) << "no glide: the delegate hears it on release";
    EXPECT_EQ(delegate.ended[0], utc(2026, 3, 10, 12, 33));
    EXPECT_EQ(barUnderCentreLine(), 753);

    // A finger that moves fast and then rests before lifting has no speed left either.
    flick(*v.collectionView, {300, 40}, {360, 40}, 3, 0.016, 0.2);  // 60 points back: 20 bars
    ASSERT_EQ(delegate.ended.size(), 2u);
    EXPECT_EQ(delegate.ended[1], utc(2026, 3, 10, 12, 13));

    // Gives a late or repeated report the time to arrive, which the count below would then show.
    advance(3);
    EXPECT_EQ(delegate.ended.size(), 2u) << "nothing more follows";
    EXPECT_EQ(delegate.began, 2);
    EXPECT_EQ(v.selectedDate(), utc(2026, 3, 10, 12, 13));
}

TEST_F(TimelineTest, FlickReportsWhenTheGlideEnds) {
    const Date start = utc(2026, 3, 10, 0, 0);
    // Two days give 2880 bars, so more than 2000 remain beyond the release point and the glide can
    // come to rest without meeting the end.
    auto& v = make("UTC", start, start + seconds(2 * 86400), utc(2026, 3, 10, 12, 0));

    flick(*v.collectionView, {450, 40}, {150, 40});  // 300 points in 64 ms
    EXPECT_EQ(delegate.began, 1);
    EXPECT_TRUE(delegate.ended.empty()) << "the strip still moves";
    const int released = selectedIndex();
    // The finger alone accounts for 300 / 3 = 100 bars, from 720 to 820; whatever comes after that
    // is glide.
    EXPECT_EQ(released, 820);

    advance(0.5);
    EXPECT_TRUE(delegate.ended.empty());
    EXPECT_GT(selectedIndex(), released) << "it glides on";
    advance(5);
    ASSERT_EQ(delegate.ended.size(), 1u);
    EXPECT_GT(selectedIndex(), released + 100);
    EXPECT_EQ(delegate.ended[0], v.selectedDate());
    // Compares the bar worked out from the date with the one found on screen, so a selection that
    // lags behind the strip fails here.
    EXPECT_EQ(barUnderCentreLine(), selectedIndex());
    advance(3);
    EXPECT_EQ(delegate.ended.size(), 1u);
}

TEST_F(TimelineTest, BouncePastEitherEndSelectsTheNearestEndBar) {
    const Date start = utc(2026, 3, 10, 0, 0);
    const Date end = start + seconds(86400);
    auto& v = make("UTC", start, end, end - seconds(600));  // bar 1430, 9 bars from the last
    std::vector<int> seen;
    // Pulled 150 points past the last bar: the selection stays on it, during and after.
    auto* cv = v.collectionView;
    // The mouse events are sent one by one because the selection has to be read after each move,
    // while the finger is still down.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(500, 40), cv->mapToGlobal(QPointF(500, 40)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(cv, &press);
    // From 500 to 300 the finger travels 200 points, but only 9 bars, or 27 points, remain, so
    // most of the moves pull beyond the last bar.
    for (int x = 480; x >= 300; x -= 20) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 40), cv->mapToGlobal(QPointF(x, 40)), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(cv, &move);
        seen.push_back(selectedIndex());
    }
    EXPECT_EQ(seen.back(), 1439);
    for (int index : seen) {
        EXPECT_GE(index, 1430) << "never a jump back to the first bar";
    }
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(300, 40), cv->mapToGlobal(QPointF(300, 40)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(cv, &release);
    settle();
    EXPECT_TRUE(delegate.ended.empty()) << "it springs back first";
    advance(1);
    ASSERT_EQ(delegate.ended.size(), 1u);
    EXPECT_EQ(delegate.ended[0], end - seconds(60));
    EXPECT_EQ(barUnderCentreLine(), 1439);

    // A flick that runs into the last bar glides past it, springs back and rests on it.
    v.scrollToDate(end - seconds(100 * 60), false);
    ASSERT_EQ(selectedIndex(), 1340);
    seen.clear();
    flick(*cv, {260, 40}, {200, 40});
    EXPECT_TRUE(cv->isDecelerating());
    // Small steps of 20 ms sample the selection during overrun and return. The loop stops at the
    // second report and is capped at 300 steps, or 6 seconds, so a missing report fails the test
    // instead of hanging it.
    for (int i = 0; i < 300 && delegate.ended.size() < 2; ++i) {
        advance(0.02);
        seen.push_back(selectedIndex());
    }
    ASSERT_EQ(delegate.ended.size(), 2u);
    EXPECT_EQ(delegate.ended[1], end - seconds(60));
    EXPECT_GT(std::count(seen.begin(), seen.end(), 1439), 3) << "it ran past the end for a while";
    for (int index : seen) {
        EXPECT_GE(index, 1340) << "never a jump back to the first bar";
    }

    // Pulled past the first bar, it rests on the first.
    v.scrollToDate(start + seconds(5 * 60), false);
    // Only 5 bars, or 15 points, lie before the selection, so a pull of 300 points goes far past
    // the start. The selection must be 0 even before the strip has sprung back.
    drag(*cv, {100, 40}, {400, 40});
    EXPECT_EQ(selectedIndex(), 0);
    advance(1);
    ASSERT_EQ(delegate.ended.size(), 3u);
    EXPECT_EQ(delegate.ended[2], start);
    EXPECT_EQ(barUnderCentreLine(), 0);
}

TEST_F(TimelineTest, DelegateIsOptionalAndATapAloneIsNoDrag) {
    auto& v = make("UTC", utc(2026, 3, 10, 0, 0), utc(2026, 3, 11, 0, 0), utc(2026, 3, 10, 12, 0));
    // A press and release in one place, on the middle of the strip, must neither start a drag nor
    // change the selected bar.
    click(*v.collectionView, {300, 40});
    advance(1);
    EXPECT_EQ(delegate.began, 0);
    EXPECT_TRUE(delegate.ended.empty());
    EXPECT_EQ(selectedIndex(), 720);

    // Both gestures below must run to their end with nobody to report to. They pull in the same
    // direction, so their movements add up and the selection cannot land on 720 again.
    v.setDelegate(nullptr);
    drag(*v.collectionView, {400, 40}, {300, 40});
    flick(*v.collectionView, {400, 40}, {100, 40});
    advance(5);
    EXPECT_NE(selectedIndex(), 720);
}

}  // namespace
}  // namespace playback
