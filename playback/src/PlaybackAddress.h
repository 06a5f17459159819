// The recording address of a playback start: the span's start and end fields and the path with
// its query for a camera, a video server or a substation of one, with every name and ID
// percent-encoded so a location such as "Hall & Yard #2" stays one query value. Also the
// recording time as the screen reads it from the media pipeline and shows it.
//
// The start fields are the moment's own in the local calendar (a picked moment) or, for a
// restart, the recording time's UTC fields as they are: the recording time encodes the device's
// wall clock as if it were UTC, so no local zone may shift it (02:30 on a spring-forward day
// stays 02:30). The end lies kPlaybackTotalTime seconds after the start's whole minute, counted
// in the local calendar, so across a daylight-saving change its hour moves by the change.
//
// No state; any thread.
#pragma once

#include "platform/Calendar.h"
#include "platform/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace playback {

// 365 days of 86,400 s.
inline constexpr std::int64_t kPlaybackTotalTime = 31'536'000;

// What the address needs to know of the tile's device.
struct RecordingSource {
    std::int64_t deviceType = 0;  // 0 camera, 1 video server; any other builds nothing
    bool isSubstation = false;
    std::vector<std::string> parentSubstationIDs;  // from the owner down to the parent
    std::string substationID;
    // The channel's recording location (servers only); none when the server lists none for the
    // channel's camera name, which sends an empty LOCATION the server refuses.
    std::optional<std::string> locationName;
};

struct RecordingSpan {
    platform::DateComponents start;
    platform::DateComponents end;
    friend bool operator==(const RecordingSpan&, const RecordingSpan&) = default;
};

// Escapes everything but RFC 3986's unreserved characters as %XX (upper-case hex), byte by
// byte of the UTF-8 text: safe both as a query value and as a path segment.
std::string percentEncode(std::string_view text);

// The span of a start at `moment`: its fields in `local` (its second included), the end from
// the start of its minute.
RecordingSpan spanForMoment(platform::Date moment, const platform::Calendar& local);
// The span of a restart from a recording time (seconds since 1970 encoding the wall clock as
// UTC): its UTC fields, the end from those fields' whole minute read in `local`. Nothing for a
// time at or before 1970 or one whose fields `local` cannot place.
std::optional<RecordingSpan> spanForRecordingTime(std::int64_t recordingTime, const platform::Calendar& local);

// The address (path and query) for the source, or nothing for a device type other than 0 and 1.
std::optional<std::string> recordingAddress(const RecordingSource& source, const RecordingSpan& span);

// The time label's text for a recording time: "2015/03/07 09:05:30" from its UTC fields.
std::string recordingTimeText(std::int64_t recordingTime);

// The recording time carried by a "PlaybackTimeUpdateNotification": its "second", an integer
// from 1 to 2^31-1. Anything else (missing, of another type, 0, negative, larger) gives nothing
// and, for all but 0 (a stream that stopped), a reason in `why`.
std::optional<std::int64_t> recordingTimeFromUserInfo(const platform::Dictionary& userInfo, std::string* why = nullptr);

}  // namespace playback
