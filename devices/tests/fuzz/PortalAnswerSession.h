// The portal client's fuzz entry answers the requests of its stand-in URL session
// (PortalAnswerSession.cpp) itself: no request leaves the process.
#pragma once

#include "platform/URLSession.h"

#include <cstddef>
#include <functional>

namespace portalfuzz {

// Answers every request sent and not cancelled, in the order sent, with reply(request): its
// Set-Cookie lines go to the session's jar (for a request that keeps cookies), then its
// completion runs on the calling thread. Returns how many were answered.
std::size_t answerPending(const std::function<platform::URLResponse(const platform::URLRequest&)>& reply);

}  // namespace portalfuzz
