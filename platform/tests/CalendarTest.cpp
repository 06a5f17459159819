/*
 * Checks the conversion between instants and the wall-clock fields of a time zone, and the
 * arithmetic and formatting built on it. Expected instants are mostly written in UTC through
 * utcDate and compared with what a calendar in another zone makes of them. New York in 2015 serves
 * for most cases because its clock changes, on March 8 and November 1, are where fields and
 * elapsed seconds part company. The zone of local calendars is process-wide, so the one fixture
 * that injects it also undoes it.
 */
#include "platform/Calendar.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr const char* kNewYork = "America/New_York";

// Takes the result without checking it, so it is only for fields that make a date, with a year the
// calendar accepts.
Date utcDate(int y, int mo, int d, int h, int mi, int s = 0) { return *Calendar::utc().date({y, mo, d, h, mi, s}); }

class LocalZone : public ::testing::Test {
protected:
    void SetUp() override { Calendar::setLocalTimeZone(kNewYork); }
    void TearDown() override { Calendar::setLocalTimeZone(""); }
};

TEST_F(LocalZone, InjectedZoneServesLocalCalendars) {
    EXPECT_EQ(Calendar::localTimeZone(), kNewYork);
    auto local = Calendar::local();
    EXPECT_EQ(local.zoneID(), kNewYork);
    // March 7 is the day before the clocks change, so New York is still at -5: 14:05:30 becomes
    // 09:05:30.
    EXPECT_EQ(local.components(utcDate(2015, 3, 7, 14, 5, 30)), (DateComponents{2015, 3, 7, 9, 5, 30}));
    Calendar::setLocalTimeZone("Asia/Tokyo");
    // Tokyo is at +9, so 14:05 reads as 23:05. A calendar asked for after the change uses the new
    // zone.
    EXPECT_EQ(Calendar::local().components(utcDate(2015, 3, 7, 14, 5)).hour, 23);
    Calendar::setLocalTimeZone("");
    EXPECT_FALSE(Calendar::localTimeZone().empty());
    EXPECT_NE(Calendar::localTimeZone(), "Asia/Tokyo");
}

TEST(Calendar, FieldsRoundTripInEachZone) {
    struct Case {
        const char* zone;
        DateComponents fields;
        Date expected;
    };
    // Each row is checked both ways, fields to instant and back. Kolkata brings a half-hour
    // offset: 23:59:59 less 5:30 is 18:29:59 UTC, here on a leap day.
    const Case cases[] = {
        {"UTC", {2015, 3, 7, 9, 5, 30}, utcDate(2015, 3, 7, 9, 5, 30)},
        {kNewYork, {2015, 1, 15, 9, 0, 0}, utcDate(2015, 1, 15, 14, 0)},  // EST, -5
        {kNewYork, {2015, 7, 15, 9, 0, 0}, utcDate(2015, 7, 15, 13, 0)},  // EDT, -4
        {"Asia/Kolkata", {2016, 2, 29, 23, 59, 59}, utcDate(2016, 2, 29, 18, 29, 59)},
        {"UTC", {1970, 1, 1, 0, 0, 0}, Date{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        Calendar calendar(c.zone);
        ASSERT_TRUE(calendar.isKnownZone());
        auto date = calendar.date(c.fields);
        ASSERT_TRUE(date);
        EXPECT_EQ(*date, c.expected);
        EXPECT_EQ(calendar.components(*date), c.fields);
    }
}

TEST(Calendar, OverflowingFieldsRollOver) {
    // 90 seconds after 23:59:00 is 00:00:30 of the next day, which carries through day, month and
    // year.
    EXPECT_EQ(Calendar::utc().date({2015, 12, 31, 23, 59, 90}), utcDate(2016, 1, 1, 0, 0, 30));
    EXPECT_EQ(Calendar::utc().date({2015, 2, 29, 0, 0, 0}), utcDate(2015, 3, 1, 0, 0));
}

// Unlike seconds or days, a year out of range is not rolled over: 0 and 10000 give no date at all.
TEST(Calendar, YearsOutsideTheCalendarGiveNothing) {
    EXPECT_FALSE(Calendar::utc().date({0, 1, 1, 0, 0, 0}));
    EXPECT_FALSE(Calendar::utc().date({10000, 1, 1, 0, 0, 0}));
    EXPECT_FALSE(Calendar::utc().date({-5, 1, 1, 0, 0, 0}));
}

TEST(Calendar, DaylightSavingGapsAndRepeats) {
    Calendar ny(kNewYork);
    // 02:30 does not exist on 2015-03-08: it is read in the offset before the change.
    auto skipped = ny.date({2015, 3, 8, 2, 30, 0});
    ASSERT_TRUE(skipped);
    // 02:30 read at -5 is 07:30 UTC. By then the zone is at -4, so the same instant reads back as
    // 03:30, and the fields do not round-trip.
    EXPECT_EQ(*skipped, utcDate(2015, 3, 8, 7, 30));
    EXPECT_EQ(ny.components(*skipped), (DateComponents{2015, 3, 8, 3, 30, 0}));
    // 01:30 occurs twice on 2015-11-01: the first (daylight) one.
    EXPECT_EQ(ny.date({2015, 11, 1, 1, 30, 0}), utcDate(2015, 11, 1, 5, 30));
}

TEST(Calendar, AddingSecondsMovesTheWallClockAcrossAChange) {
    Calendar ny(kNewYork);
    struct Case {
        const char* name;
        DateComponents start;
        DateComponents end;
    };
    // The sum is 365 days of 86400 seconds. From March 9, 2015 it passes February 29, 2016 and so
    // ends on March 8; the start is at -4 and the end at -5, which turns 10:00 into 09:00.
    const Case cases[] = {
        {"summer to winter", {2015, 3, 9, 10, 0, 0}, {2016, 3, 8, 9, 0, 0}},
        {"winter to summer", {2015, 11, 1, 10, 0, 0}, {2016, 10, 31, 11, 0, 0}},
        {"winter to winter", {2015, 1, 7, 10, 0, 0}, {2016, 1, 7, 10, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto end = Calendar::dateByAddingSeconds(*ny.date(c.start), 31'536'000);
        EXPECT_EQ(ny.components(end), c.end);
    }
    EXPECT_EQ(Calendar::dateByAddingSeconds(utcDate(2015, 1, 1, 0, 0), -1), utcDate(2014, 12, 31, 23, 59, 59));
}

TEST(Calendar, StartOfMinuteDropsSecondsAndFractions) {
    Calendar ny(kNewYork);
    auto moment = utcDate(2015, 3, 7, 19, 37, 45) + std::chrono::milliseconds(250);
    EXPECT_EQ(ny.startOfMinute(moment), utcDate(2015, 3, 7, 19, 37));
    EXPECT_EQ(ny.startOfMinute(utcDate(2015, 3, 7, 19, 37)), utcDate(2015, 3, 7, 19, 37));
}

TEST(Calendar, DifferenceTakesTheLargestFieldsFirst) {
    Calendar ny(kNewYork);
    const Date now = utcDate(2016, 5, 20, 15, 30, 20);
    struct Case {
        const char* name;
        Date other;
        DateComponents expected;  // from now to other
    };
    // The result counts whole minutes and drops the rest towards zero: 59 seconds either way gives
    // all zeros, 60 seconds back gives -1 minute. In the first row a year and two months back from
    // May 20, 2016 is March 20, 2015, which leaves 5 minutes.
    const Case cases[] = {
        {"one year two months five minutes ago", utcDate(2015, 3, 20, 15, 25, 20), {-1, -2, 0, 0, -5, 0}},
        {"a day and three hours ahead", utcDate(2016, 5, 21, 18, 30, 20), {0, 0, 1, 3, 0, 0}},
        {"under a minute ahead", now + std::chrono::seconds(59), {}},
        {"under a minute ago", now - std::chrono::seconds(59), {}},
        {"the picker's minute before now", now - std::chrono::seconds(60), {0, 0, 0, 0, -1, 0}},
        {"same moment", now, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ny.difference(now, c.other), c.expected);
    }
}

TEST(Calendar, DifferenceCountsDaysOfTheZone) {
    // 2015-03-08 has 23 hours in New York: from noon before to noon after is one day there, and
    // one day less an hour in UTC.
    Date before = *Calendar(kNewYork).date({2015, 3, 7, 12, 0, 0});
    Date after = *Calendar(kNewYork).date({2015, 3, 8, 12, 0, 0});
    EXPECT_EQ(Calendar(kNewYork).difference(before, after), (DateComponents{0, 0, 1, 0, 0, 0}));
    // The two noons are 17:00 UTC on March 7 and 16:00 UTC on March 8, which is 23 hours.
    EXPECT_EQ(Calendar::utc().difference(before, after), (DateComponents{0, 0, 0, 23, 0, 0}));
}

TEST(Calendar, FormatsPatternsInLocaleAndZone) {
    const Date moment = utcDate(2015, 3, 7, 14, 5, 30);
    const char* pattern = "EEE, MMMM dd, yyyy hh:mm a";
    EXPECT_EQ(Calendar(kNewYork).format(moment, pattern, "en_US"), "Sat, March 07, 2015 09:05 AM");
    EXPECT_EQ(Calendar("UTC").format(moment, pattern, "en_US"), "Sat, March 07, 2015 02:05 PM");
    auto german = Calendar(kNewYork).format(moment, pattern, "de_DE");
    // Only the month is looked for, so the check does not depend on how the locale data writes the
    // weekday or the AM mark.
    EXPECT_NE(german.find("März"), std::string::npos) << german;
    EXPECT_EQ(Calendar::utc().format(moment, "yyyyMMdd_HHmmss", "en_US"), "20150307_140530");
    // 'P' is no pattern letter.
    EXPECT_EQ(Calendar::utc().format(moment, "yyyy P", "en_US"), "");
}

TEST(Calendar, UnknownZoneFallsBackToUtcAndSaysSo) {
    Calendar nowhere("Mars/Olympus_Mons");
    // The fallback behaves just like a UTC calendar, so this flag is how a caller tells a mistyped
    // zone from a real UTC one.
    EXPECT_FALSE(nowhere.isKnownZone());
    EXPECT_EQ(nowhere.zoneID(), "UTC");
    EXPECT_EQ(nowhere.components(utcDate(2015, 3, 7, 14, 5)).hour, 14);
    EXPECT_TRUE(Calendar(kNewYork).isKnownZone());
}

}  // namespace
}  // namespace platform
