/*
 * Builds the start and end fields of a playback request, then writes them into the path and query
 * for the device. Both span builders get their end from endFromWholeMinute, so the start's second
 * never moves the end. They differ in the calendar that reads the start: local for a picked
 * moment, UTC for a recording time. recordingAddress stamps whatever span it is given without
 * checking it, so a bad time has to be turned away earlier, as spanForRecordingTime and
 * recordingTimeFromUserInfo do by returning nothing.
 */
#include "PlaybackAddress.h"

#include <cstdio>
#include <limits>

namespace playback {

namespace {

// Pads to at least two digits but never cuts: 7 gives "07" and 123 stays "123". Sixteen bytes hold
// any 32-bit int with the added zero and the terminator.
std::string twoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, value <= 9 ? "0%d" : "%d", value);
    return text;
}

// "20150307_090500": the year as a number, the other fields on two digits.
std::string stamp(const platform::DateComponents& f) {
    return std::to_string(f.year) + twoDigits(f.month) + twoDigits(f.day) + "_" + twoDigits(f.hour) +
           twoDigits(f.minute) + twoDigits(f.second);
}

platform::Date fromSeconds(std::int64_t seconds) {
    return platform::Date(std::chrono::duration_cast<platform::Date::duration>(std::chrono::seconds(seconds)));
}

std::optional<platform::DateComponents> endFromWholeMinute(platform::Date startMinute,
                                                           const platform::Calendar& local) {
    // Adds elapsed seconds, not a calendar year: in a zone without clock changes, 2015-03-07 09:05
    // ends at 2016-03-06 09:05, a day short of the anniversary because February 2016 has 29 days.
    auto end = local.components(platform::Calendar::dateByAddingSeconds(startMinute, kPlaybackTotalTime));
    if (end.year < 1) {
        return std::nullopt;
    }
    return end;
}

}  // namespace

std::string percentEncode(std::string_view text) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: a UTF-8 byte above 0x7f would be negative in a signed char, and c
    // >> 4 would then index outside the hex table. As it is, "é" (C3 A9) becomes "%C3%A9". The
    // percent sign is escaped too, so encode a text once: a second pass turns "%26" into "%2526".
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0f]);
        }
    }
    return out;
}

RecordingSpan spanForMoment(platform::Date moment, const platform::Calendar& local) {
    RecordingSpan span;
    span.start = local.components(moment);
    // This function has no way to report failure, so an end that cannot be given becomes default
    // fields, where spanForRecordingTime returns nothing.
    span.end = endFromWholeMinute(local.startOfMinute(moment), local).value_or(platform::DateComponents{});
    return span;
}

std::optional<RecordingSpan> spanForRecordingTime(std::int64_t recordingTime, const platform::Calendar& local) {
    if (recordingTime <= 0) {
        return std::nullopt;
    }
    RecordingSpan span;
    span.start = platform::Calendar::utc().components(fromSeconds(recordingTime));
    // The second is cleared in a copy, so span.start keeps its own: a start at 09:05:30 is sent as
    // such while the end counts from 09:05:00.
    platform::DateComponents minute = span.start;
    minute.second = 0;
    // The UTC fields are now read as local wall-clock time, which gives the real instant the end
    // is counted from. Adding to recordingTime itself would be off by the zone's offset.
    auto startMinute = local.date(minute);
    if (!startMinute) {
        return std::nullopt;
    }
    auto end = endFromWholeMinute(*startMinute, local);
    if (!end) {
        return std::nullopt;
    }
    span.end = *end;
    return span;
}

std::optional<std::string> recordingAddress(const RecordingSource& source, const RecordingSpan& span) {
    const std::string start = stamp(span.start);
    const std::string end = stamp(span.end);
    if (source.deviceType == 0) {
        return "/mod.sdp?stime=" + start + "&etime=" + end + "&loctime=1";
    }
    if (source.deviceType != 1) {
        return std::nullopt;
    }
    // A substation's path runs from the outermost parent inwards: parents "a" and "b" with ID "c"
    // give "/Media/Database/Normal/S_a/S_b/S_c". The IDs are encoded one by one, so a slash inside
    // an ID cannot pass for a path separator.
    std::string path = "/Media/Database/Normal";
    if (source.isSubstation) {
        path += "/";
        for (const auto& parent : source.parentSubstationIDs) {
            path += "S_" + percentEncode(parent) + "/";
        }
        path += "S_" + percentEncode(source.substationID);
    }
    return path + "?LOCATION=" + percentEncode(source.locationName.value_or("")) + "&STIME=" + start + "&ETIME=" + end +
           "&LOCTIME=true";
}

std::string recordingTimeText(std::int64_t recordingTime) {
    const auto f = platform::Calendar::utc().components(fromSeconds(recordingTime));
    return std::to_string(f.year) + "/" + twoDigits(f.month) + "/" + twoDigits(f.day) + " " + twoDigits(f.hour) + ":" +
           twoDigits(f.minute) + ":" + twoDigits(f.second);
}

std::optional<std::int64_t> recordingTimeFromUserInfo(const platform::Dictionary& userInfo, std::string* why) {
    // Writes the reason only when the caller passed a string. Success and a stopped stream leave
    // that string untouched, so a caller that reuses it must clear it first.
    auto refuse = [why](const char* reason) -> std::optional<std::int64_t> {
        if (why != nullptr) {
            *why = reason;
        }
        return std::nullopt;
    };
    const platform::Value* second = userInfo.find("second");
    if (second == nullptr) {
        return refuse("playback time without \"second\"");
    }
    const auto* value = second->get_if<std::int64_t>();
    if (value == nullptr) {
        return refuse("playback time \"second\" is not an integer");
    }
    // Zero needs its own test before the range checks, since neither of them catches it and it
    // would be returned as a valid time.
    if (*value == 0) {
        return std::nullopt;  // the stream stopped: nothing to refuse
    }
    if (*value < 0) {
        return refuse("playback time before 1970");
    }
    if (*value > std::numeric_limits<std::int32_t>::max()) {
        return refuse("playback time beyond a signed 32-bit second");
    }
    return *value;
}

}  // namespace playback
