// Network utilities of the SIP stack that other parts of the system share: the local clock.
#pragma once

#include <cstdint>

// Local standard time: seconds = wall-clock seconds minus the time-zone offset west of UTC (no
// daylight-saving correction, truncated to 32 bits); subSecond = microseconds >> 10 (0 to 976).
// Either pointer may be null. Refreshes the process's time-zone setting first.
void NetUtility_GetLocalTime(std::int32_t* seconds, std::int32_t* subSecond);
