#include "Logger.h"

Logger& Logger::getInstance() {
    static Logger* const logger = new Logger();
    return *logger;
}

Logger& Logger::setServer(std::uint32_t address, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    address_ = address;
    port_ = port;
    return *this;
}

Logger& Logger::setKey(std::string_view hexKey) {
    std::lock_guard lock(mutex_);
    key_ = std::string(hexKey);
    return *this;
}

bool Logger::hasKey() const {
    std::lock_guard lock(mutex_);
    return !key_.empty();
}

Logger::SendResult Logger::sendLog(int, const char*, const char*, const char*, ...) {
    return SendResult::noKey;
}

std::string Logger::formatRecord(int, const char*, const char*, const char*, ...) {
    return {};
}

std::string Logger::jsonEscape(std::string_view text) {
    return std::string(text);
}

void Logger::setConsoleSink(std::function<void(const std::string&)>) {}
