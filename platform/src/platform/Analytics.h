// The usage-analytics client: super-properties that go with every later event, and named events
// with properties. The system ships a logging implementation; tests use a recording one.
#pragma once

#include "platform/Value.h"

#include <mutex>
#include <string>

namespace platform {

class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;
    // Adds (or replaces) properties that every later event carries.
    virtual void registerSuperProperties(const Dictionary& properties) = 0;
    virtual void track(const std::string& event, const Dictionary& properties) = 0;
};

// Logs one line per registration and per event (the event with its own and the super
// properties) under the tag "analytics". Safe from any thread.
class LoggingAnalyticsClient : public AnalyticsClient {
public:
    explicit LoggingAnalyticsClient(std::string token = {});

    // The process's client; the token of the first call names the project.
    static LoggingAnalyticsClient& sharedInstanceWithToken(const std::string& token);

    void registerSuperProperties(const Dictionary& properties) override;
    void track(const std::string& event, const Dictionary& properties) override;

    const std::string& token() const { return token_; }
    Dictionary superProperties() const;

private:
    void write(const std::string& line);

    const std::string token_;
    mutable std::mutex mutex_;
    Dictionary superProperties_;
};

}  // namespace platform
