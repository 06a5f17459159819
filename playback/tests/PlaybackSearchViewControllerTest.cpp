/*
 * Drives the search screen as a user would, with a clock and a time zone set by the test: the
 * screen appears, the picker is changed, the labels are read, and the button reports a date to a
 * recording delegate. The wording of the distance is checked separately, from date components
 * alone. Expected moments are built from New York fields, so the results do not depend on the
 * machine's zone.
 */
#include "PlaybackSearchViewController.h"

#include "UITestSupport.h"

#include <QDateTimeEdit>

#include <optional>
#include <vector>

namespace playback {
namespace {

using platform::Calendar;
using platform::Date;
using platform::DateComponents;

Date newYork(int y, int mo, int d, int h, int mi, int s = 0) {
    // Dereferenced unchecked, so the fields must name a time that exists in New York.
    return *Calendar("America/New_York").date({y, mo, d, h, mi, s});
}

struct RecordingDelegate : PlaybackSearchViewControllerDelegate {
    void playbackSearchByDate(Date date) override { dates.push_back(date); }
    std::vector<Date> dates;
};

TEST(PlaybackDistanceText, PartsInOrderWithTheirNumbers) {
    struct Case {
        const char* name;
        DateComponents fromNow;
        const char* expected;
    };
    // Parts that are zero are left out, the sign chooses "ago" or "later", and with no part left
    // the text is "Now".
    const Case cases[] = {
        {"under a minute", {}, "Now"},
        {"the picker's opening minute", {0, 0, 0, 0, -1, 0}, "1 minute ago"},
        {"one year two months five minutes ago", {-1, -2, 0, 0, -5, 0}, "1 year 2 months 5 minutes ago"},
        {"a day and three hours ahead", {0, 0, 1, 3, 0, 0}, "1 day 3 hours later"},
        {"every plural", {2, 3, 4, 5, 6, 0}, "2 years 3 months 4 days 5 hours 6 minutes later"},
        {"every singular, past", {-1, -1, -1, -1, -1, 0}, "1 year 1 month 1 day 1 hour 1 minute ago"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(distanceText(c.fromNow).toStdString(), c.expected);
    }
}

class PlaybackSearchScreen : public uitest::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        // Set before the screen is created, so that the screen is built under New York time.
        Calendar::setLocalTimeZone("America/New_York");
        screen_ = std::make_shared<PlaybackSearchViewController>();
        // The clock reads now_ on each call, so a test moves time on by changing the member.
        screen_->setNow([this] { return now_; });
        screen_->setDelegate(&delegate_);
    }
    void TearDown() override {
        // The screen goes first, while the zone and the base set-up it was created under are still
        // in place.
        screen_.reset();
        Calendar::setLocalTimeZone("");
        UITest::TearDown();
    }
    void appear() {
        screen_->view();
        screen_->beginAppearance(true, false);
        screen_->endAppearance();
    }
    void disappear() {
        screen_->beginAppearance(false, false);
        screen_->endAppearance();
    }
    // The user sets the picker's fields (New York wall clock).
    void userPicks(int y, int mo, int d, int h, int mi, int s = 0) {
        // The editor holds wall-clock fields labelled as UTC, so the host's zone and its clock
        // changes cannot alter what was picked.
        screen_->datePicker->editor()->setDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC));
    }

    Date now_ = newYork(2015, 3, 7, 9, 5, 20);
    RecordingDelegate delegate_;
    std::shared_ptr<PlaybackSearchViewController> screen_;
};

TEST_F(PlaybackSearchScreen, OpensOneMinuteBeforeNow) {
    appear();
    EXPECT_EQ(screen_->datePicker->date(), now_ - std::chrono::seconds(60));
    EXPECT_EQ(screen_->selectedDateLabel->text().toStdString(), "Sat, March 07, 2015 09:04 AM");
    EXPECT_EQ(screen_->differDateLabel->text().toStdString(), "1 minute ago");

    // Each showing starts again from now, whatever the user left.
    userPicks(2014, 1, 1, 0, 0);
    disappear();
    // Now becomes 11:05:20, so the picker must open at 11:04:20 and not at the date left in 2014.
    now_ += std::chrono::hours(2);
    appear();
    EXPECT_EQ(screen_->datePicker->date(), now_ - std::chrono::seconds(60));
}

TEST_F(PlaybackSearchScreen, LabelsFollowThePicker) {
    appear();
    struct Case {
        const char* name;
        DateComponents picked;  // New York fields
        const char* selected;
        const char* distance;
    };
    // With now_ at 09:05:20, half a minute either way is less than a whole minute and reads "Now",
    // even where the label shows 09:04. In the last case just 26 hours pass, because the clocks
    // skip one on 8 March; counted in the zone's calendar they make one day and three hours.
    const Case cases[] = {
        {"half a minute ahead", {2015, 3, 7, 9, 5, 50}, "Sat, March 07, 2015 09:05 AM", "Now"},
        {"half a minute back", {2015, 3, 7, 9, 4, 50}, "Sat, March 07, 2015 09:04 AM", "Now"},
        {"one year two months five minutes back",
         {2014, 1, 7, 9, 0, 20},
         "Tue, January 07, 2014 09:00 AM",
         "1 year 2 months 5 minutes ago"},
        {"across the spring change, in the zone's days",
         {2015, 3, 8, 12, 5, 20},
         "Sun, March 08, 2015 12:05 PM",
         "1 day 3 hours later"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        userPicks(c.picked.year, c.picked.month, c.picked.day, c.picked.hour, c.picked.minute, c.picked.second);
        EXPECT_EQ(screen_->selectedDateLabel->text().toStdString(), c.selected);
        EXPECT_EQ(screen_->differDateLabel->text().toStdString(), c.distance);
    }
}

TEST_F(PlaybackSearchScreen, ReportsTheStartOfThePickedMinute) {
    appear();
    userPicks(2015, 3, 7, 14, 37, 45);
    uitest::UITest::click(*screen_->playbackButton());
    ASSERT_EQ(delegate_.dates.size(), 1u);
    // The 45 seconds are dropped from the report, while the picker keeps them.
    EXPECT_EQ(delegate_.dates[0], newYork(2015, 3, 7, 14, 37, 0));
    // The screen stays as it was: the owner closes it.
    EXPECT_EQ(screen_->datePicker->date(), newYork(2015, 3, 7, 14, 37, 45));
}

TEST_F(PlaybackSearchScreen, ADelegateWithoutTheMethodOrNoneHearsNothing) {
    // The interface can be created as it is because its method has a default, so searchDone() must
    // cope with this object as well as with no delegate.
    PlaybackSearchViewControllerDelegate silent;  // defines nothing
    screen_->setDelegate(&silent);
    appear();
    screen_->searchDone();
    screen_->setDelegate(nullptr);
    screen_->searchDone();
    EXPECT_TRUE(delegate_.dates.empty());
}

TEST_F(PlaybackSearchScreen, BarsAreWhiteWithTheLocalisedButton) {
    appear();
    auto* button = screen_->playbackButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->titleForState(platform::ui::ControlState::Normal).toStdString(), "Playback");
    // The view is sized, shown and settled before the grab, so that the toolbar has been laid out;
    // the pixel is then taken near its left edge at mid-height.
    screen_->view()->resize(320, 300);
    screen_->view()->show();
    settle();
    QImage bar = screen_->toolbar->grab().toImage();
    EXPECT_EQ(QColor(bar.pixel(2, bar.height() / 2)), QColor(Qt::white));
}

}  // namespace
}  // namespace playback
