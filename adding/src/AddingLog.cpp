#include "AddingLog.h"

#include "LogSink.h"

namespace adding {

namespace {
devices::LogSink& sink() {
    static devices::LogSink instance(stderr);
    return instance;
}
}  // namespace

void addingLog(const std::string& line) {
    sink().write(line);
}

void setAddingLogSink(std::function<void(const std::string&)> function) {
    sink().set(std::move(function));
}

}  // namespace adding
