/*
 * Sends the device clients' lines to one shared ConsoleLog and masks session values by pattern.
 */
#include "DeviceClientLog.h"

#include "ConsoleLog.h"

#include <regex>

namespace devices {
namespace {

const ConsoleLog& clientLog() {
    static const ConsoleLog log("device client");
    return log;
}

}  // namespace

void deviceClientLog(const std::string& line) { clientLog().write(line); }

std::string maskedURL(const std::string& url) {
    // The name keeps its spelling: "?SessionID=ab12&x=1" becomes "?SessionID=***&x=1".
    static const std::regex session(R"((sessionid=)[^&#;/]*)", std::regex::icase);
    return std::regex_replace(url, session, "$1***");
}

}  // namespace devices
