/*
 * Checks that a date picker turns a moment into the fields of its calendar's zone, and edited
 * fields back into a moment, around the start of daylight saving time. The fixture makes New York
 * the local zone before a picker is made. Moments go in through setDate and user edits through the
 * picker's editor, and only the latter may run the value-changed action.
 */
#include "platform/ui/DatePicker.h"

#include <gtest/gtest.h>

#include <QDateTimeEdit>
#include <QTest>

namespace platform::ui {
namespace {

// The result is dereferenced unchecked, so the fields must form a real date.
Date utcDate(int y, int mo, int d, int h, int mi, int s = 0) { return *Calendar::utc().date({y, mo, d, h, mi, s}); }

// Marked as UTC so that the numbers stay as written: a time such as 02:30 on 8 March has no gap to
// fall into there.
QDateTime shownFields(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

class DatePickerTest : public ::testing::Test {
protected:
    // The local zone is static state shared by all calendars, so it is set again after each test
    // as well.
    void SetUp() override { Calendar::setLocalTimeZone("America/New_York"); }
    void TearDown() override { Calendar::setLocalTimeZone(""); }
};

TEST_F(DatePickerTest, ShowsTheLocalFieldsAndTellsOnlyTheUsersEdits) {
    DatePicker picker;
    int changes = 0;
    picker.setValueChangedAction([&] { ++changes; });
    picker.setDate(utcDate(2015, 3, 7, 19, 37, 45));
    // New York is five hours behind UTC in winter: 19:37:45 becomes 14:37:45.
    EXPECT_EQ(picker.editor()->dateTime(), shownFields(2015, 3, 7, 14, 37, 45));
    EXPECT_EQ(changes, 0);

    // The user moves the minutes: the seconds set in code stay.
    picker.editor()->setDateTime(shownFields(2015, 3, 7, 14, 40, 45));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(picker.date(), utcDate(2015, 3, 7, 19, 40, 45));
}

TEST_F(DatePickerTest, KeysStepTheFieldUnderTheCursor) {
    DatePicker picker;
    int changes = 0;
    picker.setValueChangedAction([&] { ++changes; });
    picker.setDate(utcDate(2015, 3, 7, 19, 37, 0));
    picker.editor()->setCurrentSection(QDateTimeEdit::DaySection);
    QTest::keyClick(picker.editor(), Qt::Key_Up);
    EXPECT_EQ(changes, 1);
    // 14:37 on the 8th is already daylight time.
    EXPECT_EQ(picker.date(), utcDate(2015, 3, 8, 18, 37, 0));
}

TEST_F(DatePickerTest, AnEditIntoTheSpringForwardGapLandsAfterIt) {
    DatePicker picker;
    picker.setDate(utcDate(2015, 3, 8, 6, 0));  // 01:00 EST
    picker.editor()->setDateTime(shownFields(2015, 3, 8, 2, 30));
    // Clocks jump from 02:00 to 03:00 that night, so 02:30 does not exist. Read with the winter
    // offset it is 07:30 UTC, which shows as 03:30.
    EXPECT_EQ(picker.date(), utcDate(2015, 3, 8, 7, 30));
}

TEST_F(DatePickerTest, AnotherCalendarShowsTheSameMomentInItsZone) {
    DatePicker picker;
    picker.setDate(utcDate(2015, 3, 7, 19, 37));
    picker.setCalendar(Calendar("Asia/Tokyo"));
    // Tokyo is nine hours ahead of UTC, so 19:37 becomes 04:37 on the next day while the moment
    // stays the same.
    EXPECT_EQ(picker.editor()->dateTime(), shownFields(2015, 3, 8, 4, 37));
    EXPECT_EQ(picker.date(), utcDate(2015, 3, 7, 19, 37));
}

}  // namespace
}  // namespace platform::ui
