// One recorded time interval of a server channel, as the server's recording query gives it.
// The playback screens read these records; the server client makes them.
#pragma once

#include "platform/Value.h"

#include <chrono>
#include <optional>

namespace devices {

class QNTRRecordingClip : public platform::Object {
public:
    using Date = std::chrono::system_clock::time_point;

    // Both dates start at the reference date 1970-01-01 00:00:00 UTC; a date whose text could
    // not be read is absent.
    std::optional<Date> startDate = Date{};
    std::optional<Date> endDate = Date{};
};

}  // namespace devices
