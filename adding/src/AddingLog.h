// Console lines of the adding screens, on the process's one log under the tag "adding". No line
// carries a password.
#pragma once

#include <string>

namespace adding {

void addingLog(const std::string& line);

}  // namespace adding
