#include "DeviceClientLog.h"

#include "LogSink.h"

#include <regex>

namespace devices {
namespace {

LogSink& clientLog() {
    static LogSink sink(stdout);
    return sink;
}

}  // namespace

void setDeviceClientLogSink(std::function<void(const std::string&)> sink) {
    clientLog().set(std::move(sink));
}

void deviceClientLog(const std::string& line) {
    clientLog().write(line);
}

std::string maskedURL(const std::string& url) {
    static const std::regex session(R"((sessionid=)[^&#;/]*)", std::regex::icase);
    return std::regex_replace(url, session, "$1***");
}

}  // namespace devices
