/*
 * Checks how a recording is asked for: spanForMoment() or spanForRecordingTime() computes a start
 * and an end, and recordingAddress() writes them in the camera form or the server form. The server
 * test hands in a fixed span, which keeps paths and escaping apart from the time arithmetic. The
 * other tests cover what feeds a restart: reading the time from a notification, refusing one that
 * cannot be placed, and writing its label.
 */
#include "PlaybackAddress.h"

#include "RecordingTime.h"

#include <gtest/gtest.h>

#include <limits>

namespace playback {
namespace {

using platform::Calendar;
using platform::Date;

constexpr const char* kNewYork = "America/New_York";

TEST(PlaybackAddress, CameraAddressesFromPickedMomentsAndRestarts) {
    struct Case {
        const char* name;
        const char* zone;
        // A picked moment (local fields) or, when restart is set, a recording time (UTC fields).
        platform::DateComponents fields;
        bool restart;
        const char* expected;
    };
    // The end lies 365 x 86,400 seconds after the start and is written with its seconds as 00, so
    // its wall-clock hour can move: 10:00 on 9 March 2015 is summer time in New York, but on 8
    // March 2016 winter time still holds and the clock says 09:00. With a 29 February inside the
    // span, the date falls one day short of the anniversary.
    const Case cases[] = {
        {"picked, zone without daylight saving",
         "Asia/Tokyo",
         {2015, 3, 7, 9, 5, 0},
         false,
         "/mod.sdp?stime=20150307_090500&etime=20160306_090500&loctime=1"},
        {"restart keeps the recording's second",
         "Asia/Tokyo",
         {2015, 3, 7, 9, 5, 30},
         true,
         "/mod.sdp?stime=20150307_090530&etime=20160306_090500&loctime=1"},
        {"summer start ends an hour earlier in winter",
         kNewYork,
         {2015, 3, 9, 10, 0, 0},
         false,
         "/mod.sdp?stime=20150309_100000&etime=20160308_090000&loctime=1"},
        {"winter start ends an hour later in summer",
         kNewYork,
         {2015, 11, 1, 10, 0, 0},
         false,
         "/mod.sdp?stime=20151101_100000&etime=20161031_110000&loctime=1"},
        {"restart inside the spring-forward gap keeps 02:30",
         kNewYork,
         {2015, 3, 8, 2, 30, 15},
         true,
         "/mod.sdp?stime=20150308_023015&etime=20160307_023000&loctime=1"},
        {"January at nine",
         "UTC",
         {2016, 1, 4, 9, 7, 0},
         false,
         "/mod.sdp?stime=20160104_090700&etime=20170103_090700&loctime=1"},
        {"a span over 29 February",
         "UTC",
         {2015, 12, 10, 10, 0, 0},
         false,
         "/mod.sdp?stime=20151210_100000&etime=20161209_100000&loctime=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Calendar local(c.zone);
        RecordingSpan span;
        if (c.restart) {
            const auto& f = c.fields;
            // utcSeconds() takes the wall-clock fields as UTC, which lets 02:30:15 on 8 March 2015
            // through, a time that New York's clocks skip.
            auto restarted =
                spanForRecordingTime(utcSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second), local);
            ASSERT_TRUE(restarted);
            span = *restarted;
        } else {
            // The optional is dereferenced unchecked, so a picked case must name a local time that
            // exists.
            span = spanForMoment(*local.date(c.fields), local);
        }
        EXPECT_EQ(recordingAddress(RecordingSource{}, span), c.expected);
    }
}

TEST(PlaybackAddress, ServerAndSubstationPathsWithEscapedNames) {
    RecordingSpan span{{2015, 3, 7, 9, 5, 0}, {2016, 3, 6, 9, 5, 0}};
    const std::string times = "&STIME=20150307_090500&ETIME=20160306_090500&LOCTIME=true";
    struct Case {
        const char* name;
        RecordingSource source;
        std::string expected;
    };
    // Parents come before the substation's own ID, each as a segment prefixed with S_. The names
    // are escaped one by one, so a slash inside an ID becomes %2F and cannot add a segment. A
    // location that is not set leaves the LOCATION parameter in place without a value.
    const Case cases[] = {
        {"server", {1, false, {}, "", "Front door"}, "/Media/Database/Normal?LOCATION=Front%20door" + times},
        {"space, ampersand and a non-ASCII letter",
         {1, false, {}, "", "Caf\xC3\xA9 & Yard"},
         "/Media/Database/Normal?LOCATION=Caf%C3%A9%20%26%20Yard" + times},
        {"hash, question mark and equals",
         {1, false, {}, "", "a#b?c=d/e"},
         "/Media/Database/Normal?LOCATION=a%23b%3Fc%3Dd%2Fe" + times},
        {"substation without parents",
         {1, true, {}, "7", "Lobby"},
         "/Media/Database/Normal/S_7?LOCATION=Lobby" + times},
        {"substation with two parents",
         {1, true, {"P1", "P2"}, "S3", "Lobby"},
         "/Media/Database/Normal/S_P1/S_P2/S_S3?LOCATION=Lobby" + times},
        {"substation IDs escaped as segments",
         {1, true, {"a/b"}, "c d", "L"},
         "/Media/Database/Normal/S_a%2Fb/S_c%20d?LOCATION=L" + times},
        {"server channel without a location",
         {1, false, {}, "", std::nullopt},
         "/Media/Database/Normal?LOCATION=" + times},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recordingAddress(c.source, span), c.expected);
    }
    RecordingSource unknownType;
    for (const std::int64_t type : {2, -1}) {
        unknownType.deviceType = type;
        EXPECT_FALSE(recordingAddress(unknownType, span)) << type;
    }
}

TEST(PlaybackAddress, PercentEncodingKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(percentEncode("AZaz09-._~"), "AZaz09-._~");
    // Each byte becomes two capital hex digits, so 0x01 keeps its leading zero, and the percent
    // sign is itself escaped to %25.
    EXPECT_EQ(percentEncode(" %+&#?/\x01\xFF"), "%20%25%2B%26%23%3F%2F%01%FF");
    EXPECT_EQ(percentEncode(""), "");
}

TEST(PlaybackAddress, RestartRefusesTimesItCannotPlace) {
    Calendar local(kNewYork);
    EXPECT_FALSE(spanForRecordingTime(0, local));
    EXPECT_FALSE(spanForRecordingTime(-86400, local));
    auto latest = spanForRecordingTime(std::numeric_limits<std::int32_t>::max(), local);
    ASSERT_TRUE(latest);
    // 2147483647 is the last second of a signed 32-bit time. The start is given in UTC fields
    // although the calendar is New York's, where the clock then says 22:14:07 on 18 January.
    EXPECT_EQ(latest->start, (platform::DateComponents{2038, 1, 19, 3, 14, 7}));
}

TEST(PlaybackAddress, TimeLabelFromUtcFields) {
    EXPECT_EQ(recordingTimeText(utcSeconds(2015, 3, 7, 9, 5, 30)), "2015/03/07 09:05:30");
    EXPECT_EQ(recordingTimeText(utcSeconds(2016, 12, 31, 23, 59, 59)), "2016/12/31 23:59:59");
}

TEST(PlaybackAddress, RecordingTimeFromNotifications) {
    struct Case {
        const char* name;
        platform::Dictionary userInfo;
        std::optional<std::int64_t> expected;
        bool reasoned;
    };
    // Zero means stopped, an ordinary message that gives neither a time nor a reason. The other
    // refused values are malformed and must say why; 5,000,000,000 is above the 32-bit limit of
    // 2,147,483,647.
    const Case cases[] = {
        {"a time", {{"second", 1425719130}}, 1425719130, false},
        {"stopped", {{"second", 0}}, std::nullopt, false},
        {"missing", {}, std::nullopt, true},
        {"text", {{"second", "1425719130"}}, std::nullopt, true},
        {"double", {{"second", 1.5}}, std::nullopt, true},
        {"negative", {{"second", -5}}, std::nullopt, true},
        {"beyond 32 bits", {{"second", 5'000'000'000LL}}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(recordingTimeFromUserInfo(c.userInfo, &why), c.expected);
        EXPECT_EQ(!why.empty(), c.reasoned) << why;
    }
}

}  // namespace
}  // namespace playback
