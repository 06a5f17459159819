#include "DeviceClientLog.h"

#include <cstdio>
#include <mutex>
#include <regex>

namespace devices {
namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& sinkSlot() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

}  // namespace

void setDeviceClientLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(sinkMutex());
    sinkSlot() = std::move(sink);
}

void deviceClientLog(const std::string& line) {
    std::lock_guard lock(sinkMutex());
    if (sinkSlot()) {
        sinkSlot()(line);
        return;
    }
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

std::string maskedURL(const std::string& url) {
    static const std::regex session(R"((sessionid=)[^&#;/]*)", std::regex::icase);
    return std::regex_replace(url, session, "$1***");
}

}  // namespace devices
