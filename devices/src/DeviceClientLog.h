// Console lines of the device clients (the CGI client and the camera collector): built URLs,
// answer statuses and lengths, errors. Never an answer body or a password: the URL is logged
// with the value of any sessionID masked.
#pragma once

#include <functional>
#include <string>

namespace devices {

// Logs one line under the tag "device client". May be called from any thread.
void deviceClientLog(const std::string& line);

// The URL with the value of every "sessionID" query or path parameter (any case) replaced by
// "***", so that a logged URL gives no session away.
std::string maskedURL(const std::string& url);

}  // namespace devices
