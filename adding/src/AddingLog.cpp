/*
 * Writes each line through one log object, built on first use.
 */
#include "AddingLog.h"

#include "ConsoleLog.h"

namespace adding {

void addingLog(const std::string& line) {
    static const devices::ConsoleLog log("adding");
    log.write(line);
}

}  // namespace adding
