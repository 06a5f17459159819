/*
 * Formats into a stack buffer, then logs through "%s" so percent signs stay literal.
 */
#include "SIPLog.h"

#include "TidewellLog.h"

#include <cstdarg>
#include <cstdio>

void SIPLog(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    TidewellLog_Print("SIP", QNTR::Log::kInfo, "%s", text);
}
