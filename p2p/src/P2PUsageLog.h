// The P2P layer's usage records ("Port Predict", "Hole Punching"). The usage log that sends them
// is an application service above this layer, so this layer never links it: the application
// hands its sender over once, before it starts a proxy, and until then the records go nowhere.
#pragma once

#include <cstdarg>

// level, module and message as the usage log takes them; format and args: the record's extra
// fields, printf-style, which the sender formats (escaping %s and %c text for JSON) and sends.
// args is read once and is not valid after the call.
using P2PUsageSender = void (*)(int level, const char* module, const char* message, const char* format, va_list args);

// Any thread, any time; null takes the sender away again.
void setP2PUsageSender(P2PUsageSender sender);

// Hands one record to the sender, if one is set.
void p2pUsageRecord(int level, const char* module, const char* message, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
