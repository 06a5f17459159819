// Recording times for the playback tests: the seconds since 1970 whose UTC fields are given.
#pragma once

#include "platform/Calendar.h"

#include <chrono>
#include <cstdint>

namespace playback {

inline std::int64_t utcSeconds(int y, int mo, int d, int h, int mi, int s) {
    auto date = *platform::Calendar::utc().date({y, mo, d, h, mi, s});
    return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

}  // namespace playback
