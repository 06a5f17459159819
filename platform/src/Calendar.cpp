/*
 * Converts between moments and wall-clock fields or text in one time zone, using ICU. Each
 * conversion builds its own ICU calendar from the stored zone id, so calls share no ICU calendar.
 * A failure inside ICU comes back as an empty result, not an exception. The local zone is the one
 * set for the process, if any, and otherwise the machine's.
 */
#include "platform/Calendar.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace platform {
namespace {

std::mutex& zoneMutex() {
    static std::mutex m;
    return m;
}

std::string& injectedZone() {
    static std::string zone;
    return zone;
}

std::string machineZone() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    zone->getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

std::unique_ptr<icu::TimeZone> makeZone(const std::string& id) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
}

// For an id it cannot find, ICU returns its unknown zone, which acts like GMT, and never null.
// Only this comparison tells a misspelt id from a real one.
bool zoneIsKnown(const std::string& id) {
    auto zone = makeZone(id);
    return *zone != icu::TimeZone::getUnknown();
}

UDate toUDate(Date date) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

Date fromUDate(UDate millis) {
    return Date(
        std::chrono::duration_cast<Date::duration>(std::chrono::milliseconds(static_cast<std::int64_t>(millis))));
}

// The ICU calendar adopts the zone, hence release(). GregorianCalendar switches to Julian rules
// before 15 October 1582, so older dates follow those. Callers must handle the null of a failure.
std::unique_ptr<icu::Calendar> makeCalendar(const std::string& zoneID) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(makeZone(zoneID).release(), status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return calendar;
}

}  // namespace

Calendar::Calendar(std::string zoneID) : zone_(std::move(zoneID)) {
    known_ = zoneIsKnown(zone_);
    if (!known_) {
        zone_ = "UTC";
    }
}

Calendar Calendar::local() { return Calendar(localTimeZone()); }

Calendar Calendar::utc() { return Calendar("UTC"); }

// An empty id brings the machine's zone back. Calendars that already exist keep the zone they were
// made with.
void Calendar::setLocalTimeZone(std::string zoneID) {
    std::lock_guard lock(zoneMutex());
    injectedZone() = std::move(zoneID);
}

std::string Calendar::localTimeZone() {
    {
        std::lock_guard lock(zoneMutex());
        if (!injectedZone().empty()) {
            return injectedZone();
        }
    }
    return machineZone();
}

DateComponents Calendar::components(Date date) const {
    DateComponents out;
    auto calendar = makeCalendar(zone_);
    if (!calendar) {
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    // ICU calls do nothing once status holds a failure, so the one check after the last field
    // covers them all.
    calendar->setTime(toUDate(date), status);
    int era = calendar->get(UCAL_ERA, status);
    int year = calendar->get(UCAL_YEAR, status);
    // Years run on through zero: 1 BC becomes 0 and 2 BC becomes -1.
    out.year = era == icu::GregorianCalendar::BC ? 1 - year : year;
    out.month = calendar->get(UCAL_MONTH, status) + 1;
    out.day = calendar->get(UCAL_DATE, status);
    out.hour = calendar->get(UCAL_HOUR_OF_DAY, status);
    out.minute = calendar->get(UCAL_MINUTE, status);
    out.second = calendar->get(UCAL_SECOND, status);
    if (U_FAILURE(status)) {
        return DateComponents{};
    }
    return out;
}

std::optional<Date> Calendar::date(const DateComponents& fields) const {
    if (fields.year < 1 || fields.year > 9999) {
        return std::nullopt;
    }
    auto calendar = makeCalendar(zone_);
    if (!calendar) {
        return std::nullopt;
    }
    // A new ICU calendar holds the current time; without clear() its milliseconds would end up in
    // the result.
    calendar->clear();
    // Only the year is range-checked. Other fields roll over: month 14 of 2024 is February 2025,
    // and day 0 is the last day of the month before.
    calendar->setLenient(true);
    // Where clocks jump from 2:00 to 3:00, a 2:30 that does not exist becomes 3:30. Where an hour
    // repeats, the earlier of the two moments is taken.
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar->set(fields.year, fields.month - 1, fields.day, fields.hour, fields.minute, fields.second);
    UErrorCode status = U_ZERO_ERROR;
    UDate millis = calendar->getTime(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return fromUDate(millis);
}

// Adds elapsed time without regard to the zone: 86400 seconds across a clock change land on a
// different wall-clock time.
Date Calendar::dateByAddingSeconds(Date date, std::int64_t seconds) { return date + std::chrono::seconds(seconds); }

Date Calendar::startOfMinute(Date date) const {
    auto fields = components(date);
    fields.second = 0;
    auto start = this->date(fields);
    // Outside the years 1 to 9999 date() gives nothing, and the moment is returned unrounded.
    if (!start) {
        return date;
    }
    // A zone whose offset carries seconds (old local mean times) could round the other way;
    // the start never lies after the moment itself.
    return *start <= date ? *start : date;
}

DateComponents Calendar::difference(Date from, Date to) const {
    DateComponents out;
    auto calendar = makeCalendar(zone_);
    if (!calendar) {
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(toUDate(from), status);
    UDate target = toUDate(to);
    // Each fieldDifference moves the calendar forward by what it returns, so the next call
    // measures only the rest; the units must go from largest to smallest. From 15 January 2024
    // 10:00 to 20 March 2025 12:30 in UTC gives 1 year, 2 months, 5 days, 2 hours, 30 minutes.
    out.year = calendar->fieldDifference(target, UCAL_YEAR, status);
    out.month = calendar->fieldDifference(target, UCAL_MONTH, status);
    out.day = calendar->fieldDifference(target, UCAL_DATE, status);
    out.hour = calendar->fieldDifference(target, UCAL_HOUR_OF_DAY, status);
    out.minute = calendar->fieldDifference(target, UCAL_MINUTE, status);
    if (U_FAILURE(status)) {
        return DateComponents{};
    }
    return out;
}

std::string Calendar::format(Date date, std::string_view pattern, std::string_view locale) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale icuLocale(std::string(locale).c_str());
    if (icuLocale.isBogus()) {
        return {};
    }
    icu::SimpleDateFormat formatter(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), icuLocale,
        status);
    if (U_FAILURE(status)) {
        return {};
    }
    auto calendar = makeCalendar(zone_);
    if (!calendar) {
        return {};
    }
    // The formatter takes ownership. Without this calendar it would use ICU's default zone and,
    // for some locales, a calendar that is not Gregorian.
    formatter.adoptCalendar(calendar.release());
    icu::UnicodeString text;
    formatter.format(toUDate(date), text, nullptr, status);
    if (U_FAILURE(status)) {
        return {};
    }
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace platform
