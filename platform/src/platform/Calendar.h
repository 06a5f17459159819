// Gregorian calendar arithmetic on ICU: a moment broken down into its fields in a time zone (the
// local zone, UTC or a named one) and put back together, seconds added, the difference between
// two moments in whole years, months, days, hours and minutes, and dates written with UTS #35
// patterns ("EEE, MMMM dd, yyyy hh:mm a") in a given locale.
//
// The local zone is injectable: setLocalTimeZone("America/New_York") makes every calendar made
// by Calendar::local() use that zone whatever the machine says; an empty name goes back to the
// machine's own zone. Changing it does not touch ICU's process-wide default.
//
// A Calendar is a value; every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using Date = std::chrono::system_clock::time_point;

// Fields of a moment, month 1 to 12 and hour 0 to 23. As a difference, each field is a signed
// count and `second` stays 0.
struct DateComponents {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

class Calendar {
public:
    // A calendar in the named zone (an Olson ID such as "Europe/Berlin", or "UTC"). A name ICU
    // does not know gives a calendar in UTC whose isKnownZone() is false.
    explicit Calendar(std::string zoneID);
    // In the local zone (the injected one, else the machine's).
    static Calendar local();
    static Calendar utc();

    // Replaces the zone local() uses; "" returns to the machine's zone.
    static void setLocalTimeZone(std::string zoneID);
    // The zone local() uses now.
    static std::string localTimeZone();

    const std::string& zoneID() const { return zone_; }
    bool isKnownZone() const { return known_; }

    DateComponents components(Date date) const;
    // The moment whose fields in this zone are `fields` (out-of-range fields roll over, so a
    // second of 90 is the next minute and 30 s). A wall-clock time that a daylight-saving change
    // skips is taken as the time in the offset before the change (02:30 on a spring-forward day
    // becomes 03:30); one that occurs twice is the first of the two. Nothing for a year outside
    // 1 to 9999.
    std::optional<Date> date(const DateComponents& fields) const;
    // `date` plus a number of seconds: elapsed time, so across a daylight-saving change the
    // wall-clock hour moves by the change.
    static Date dateByAddingSeconds(Date date, std::int64_t seconds);
    // The start of the minute that holds `date`, in this zone.
    Date startOfMinute(Date date) const;

    // The whole years, months, days, hours and minutes from `from` to `to`, taken in that order
    // (1 day and 3 hours, never 27 hours); each is negative when `to` lies before `from`. What
    // is left under a minute is dropped.
    DateComponents difference(Date from, Date to) const;

    // `date` written with a UTS #35 pattern in `locale` (an ICU locale name such as "en_US")
    // and this calendar's zone. Empty when the pattern or the locale is refused.
    std::string format(Date date, std::string_view pattern, std::string_view locale) const;

private:
    std::string zone_;
    bool known_ = true;
};

}  // namespace platform
