#include "NetUtility.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
            had_ = true;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

std::int64_t wallSeconds() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return tv.tv_sec;
}

TEST(NetUtilityGetLocalTime, SubtractsTheStandardOffsetWestOfUtcWithoutDaylightSaving) {
    struct Case {
        const char* tz;
        std::int64_t eastOfUtc;  // standard time, daylight saving ignored
    };
    const Case cases[] = {{"UTC0", 0}, {"EST5EDT", -5 * 3600}, {"CET-1CEST", 3600}, {"<+0530>-5:30", 19800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        ScopedTimeZone tz(c.tz);
        const std::int64_t before = wallSeconds();
        std::int32_t seconds = 0;
        std::int32_t sub = -1;
        NetUtility_GetLocalTime(&seconds, &sub);
        const std::int64_t after = wallSeconds();
        const auto got = static_cast<std::int64_t>(static_cast<std::uint32_t>(seconds));
        EXPECT_GE(got, static_cast<std::int64_t>(static_cast<std::uint32_t>(before + c.eastOfUtc)));
        EXPECT_LE(got, static_cast<std::int64_t>(static_cast<std::uint32_t>(after + c.eastOfUtc)));
        EXPECT_GE(sub, 0);
        EXPECT_LE(sub, 976);
    }
}

TEST(NetUtilityGetLocalTime, NullPointersSkipThatValue) {
    std::int32_t sub = -1;
    NetUtility_GetLocalTime(nullptr, &sub);
    EXPECT_GE(sub, 0);
    std::int32_t seconds = 0;
    NetUtility_GetLocalTime(&seconds, nullptr);
    EXPECT_NE(seconds, 0);
    NetUtility_GetLocalTime(nullptr, nullptr);
}

}  // namespace
