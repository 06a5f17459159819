// Console lines of the adding screens. Tests replace the destination to read them. No line
// carries a password.
#pragma once

#include <functional>
#include <string>

namespace adding {

void addingLog(const std::string& line);
// An empty function restores standard error.
void setAddingLogSink(std::function<void(const std::string&)> sink);

}  // namespace adding
