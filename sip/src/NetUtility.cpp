#include "NetUtility.h"

#include <sys/time.h>

#include <ctime>

void NetUtility_GetLocalTime(std::int32_t* seconds, std::int32_t* subSecond) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tzset();
    if (seconds != nullptr) {
        const long long local = static_cast<long long>(tv.tv_sec) - static_cast<long long>(timezone);
        *seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(local));
    }
    if (subSecond != nullptr) {
        *subSecond = static_cast<std::int32_t>(tv.tv_usec >> 10);
    }
}
