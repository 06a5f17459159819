// What the add flows share of the collectors' replies: observing the four completion
// notifications they count, and reading an information completion for a device of the right
// kind (a camera's from the camera collector, a server's from the server collector).
//
// Main thread only.
#pragma once

#include "BatchJob.h"
#include "ConnectionInfo.h"

#include "platform/NotificationCenter.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace adding {

// Observes the camera information, server information, server name and server topology
// completions of the shared collectors on the main queue.
std::vector<platform::NotificationCenter::Token> observeCollectorReplies(
    std::function<void(const platform::Notification&)> handler);
// Removes the observers and empties the list.
void stopObservingCollectorReplies(std::vector<platform::NotificationCenter::Token>& tokens);

// An information completion (camera or server collector), or nothing for any other
// notification; a malformed one is logged with `who` and gives nothing.
struct InformationReply {
    Completion completion;
    bool fromCameraCollector = false;
};
std::optional<InformationReply> informationReplyOf(const platform::Notification& notification, const std::string& who);
// True when the record under the reply's ID is of the kind its collector asks (a camera for the
// camera collector); otherwise logged with `who`.
bool replyMatchesRecord(const InformationReply& reply, const std::map<std::string, devices::ConnectionInfo>& records,
                        const std::string& who);

}  // namespace adding
