/*
 * Turns analytics calls into log lines instead of sending them anywhere. Super properties gather
 * in one mutex-guarded dictionary, and a tracked event is logged with a copy of them merged with
 * its own properties. Formatting and logging happen after the lock is released.
 */
#include "platform/Analytics.h"

#include "TidewellLog.h"

#include <cstdio>

namespace platform {
namespace {

std::string describe(const Value& value) {
    if (const auto* s = value.string())
        return "\"" + *s + "\"";
    // A double is kept out of this branch so that its fraction survives: 2.5 prints as 2.500000
    // below.
    if (const auto i = value.asInt64(); i && !value.is<double>())
        return std::to_string(*i);
    if (const auto d = value.asDouble())
        return std::to_string(*d);
    return "?";
}

std::string describe(const Dictionary& properties) {
    std::string text = "{";
    for (const auto& [key, value] : properties) {
        // Size 1 means only the brace is there, so no comma precedes the first entry.
        if (text.size() > 1)
            text += ", ";
        if (const auto* name = std::get_if<std::string>(&key))
            text += *name;
        else
            text += std::to_string(std::get<std::int64_t>(key));
        text += ": " + describe(value);
    }
    return text + "}";
}

}  // namespace

LoggingAnalyticsClient::LoggingAnalyticsClient(std::string token) : token_(std::move(token)) {}

LoggingAnalyticsClient& LoggingAnalyticsClient::sharedInstanceWithToken(const std::string& token) {
    // Only the first call's token is used; later calls get the same client whatever they pass. It
    // is never deleted, so it stays usable during static destruction.
    static LoggingAnalyticsClient* const client = new LoggingAnalyticsClient(token);
    return *client;
}

void LoggingAnalyticsClient::registerSuperProperties(const Dictionary& properties) {
    {
        std::lock_guard lock(mutex_);
        superProperties_.merge(properties);
    }
    write("analytics: super properties " + describe(properties));
}

void LoggingAnalyticsClient::track(const std::string& event, const Dictionary& properties) {
    Dictionary all;
    {
        std::lock_guard lock(mutex_);
        all = superProperties_;
    }
    all.merge(properties);
    write("analytics: event \"" + event + "\" " + describe(all));
}

Dictionary LoggingAnalyticsClient::superProperties() const {
    std::lock_guard lock(mutex_);
    return superProperties_;
}

void LoggingAnalyticsClient::write(const std::string& line) {
    // The line is passed as an argument, so a percent sign in an event name is not read as a
    // format.
    TidewellLog_Print("analytics", QNTR::Log::kInfo, "%s", line.c_str());
}

}  // namespace platform
