/*
 * Checks and classifies IPv4 text, switches descriptors to non-blocking mode and reads the local
 * clock. The two address functions share one parser, readDotted, and keep no state; the clock
 * function holds a lock while it uses the C library's process-wide time zone.
 */
#include "NetUtility.h"

#include "SIPLog.h"

#include <fcntl.h>
#include <sys/time.h>

#include <ctime>
#include <mutex>

namespace {

// The four parts of a valid dotted address.
bool readDotted(const char* text, int length, unsigned (&parts)[4]) {
    if (length < 7 || length > 15 || text[0] < '0' || text[0] > '9') {
        return false;
    }
    int part = 0;
    int digits = 0;
    unsigned value = 0;
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            if (++digits > 3) {
                return false;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        } else if (c == '.') {
            // Every part needs a digit: "1..2.3" and "1.2.3." are not addresses.
            if (digits == 0 || value > 255 || part == 3) {
                return false;
            }
            parts[part++] = value;
            digits = 0;
            value = 0;
        } else {
            return false;
        }
    }
    // No dot follows the last part, so it gets its own check here; "10.20.30" fails because part
    // is only 2.
    if (part != 3 || digits == 0 || value > 255) {
        return false;
    }
    parts[3] = value;
    return true;
}

}  // namespace

int NetUtility_IsValidIP(const char* text, int length) {
    if (text == nullptr) {
        SIPLog("[NetUtility_IsValidIP] Invalid arguments");
        return 0;
    }
    unsigned parts[4];
    return readDotted(text, length, parts) ? 1 : 0;
}

int NetUtility_ClassifyIP(const char* text, int length) {
    unsigned p[4];
    if (text == nullptr || !readDotted(text, length, p) || (p[0] | p[1] | p[2] | p[3]) == 0) {
        return 0;
    }
    if (p[0] == 10 || (p[0] == 172 && p[1] >= 16 && p[1] <= 31) || (p[0] == 192 && p[1] == 168)) {
        return 1;
    }
    if (p[0] == 169 && p[1] == 254) {
        return 3;
    }
    return 2;
}

int NetUtility_SetNonBlocking(int fd) {
    if (fd == -1) {
        return -1;
    }
    // Reads the present flags first, because F_SETFL replaces the whole set and would otherwise
    // clear the others.
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return -1;
    }
    return 0;
}

void NetUtility_GetLocalTime(std::int32_t* seconds, std::int32_t* subSecond) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    long offset = 0;
    {
        // tzset rewrites the process-wide offset that is read here: two agents composing on two
        // threads must not read it while the other refreshes it.
        static std::mutex zoneLock;
        const std::lock_guard<std::mutex> guard(zoneLock);
        tzset();
        offset = timezone;
    }
    if (seconds != nullptr) {
        // timezone counts seconds west of UTC, so one hour east is -3600 and the subtraction adds
        // 3600.
        const long long local = static_cast<long long>(tv.tv_sec) - static_cast<long long>(offset);
        *seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(local));
    }
    if (subSecond != nullptr) {
        *subSecond = static_cast<std::int32_t>(tv.tv_usec >> 10);
    }
}
