// A module's console lines on the process's one log (TidewellLog.h): each line goes out under the
// module's tag, so a test reads one module's lines and the program's level setting covers them.
// Safe from any thread.
#pragma once

#include "TidewellLog.h"

#include <string>

namespace devices {

class ConsoleLog {
public:
    explicit ConsoleLog(const char* tag) : tag_(tag) {}

    void write(const std::string& line, int level = QNTR::Log::kInfo) const {
        TidewellLog_Print(tag_, level, "%s", line.c_str());
    }

private:
    const char* tag_;
};

}  // namespace devices
