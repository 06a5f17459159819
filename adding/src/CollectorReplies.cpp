/*
 * Connects an add flow to the shared collectors and filters what they report. A flow registers one
 * handler for four completions, passes each notification through informationReplyOf to get a
 * parsed information reply, and then asks replyMatchesRecord whether the device's record fits the
 * collector that answered. Nothing is stored here: the caller keeps the tokens and hands them back
 * to end the observation.
 */
#include "CollectorReplies.h"

#include "AddingLog.h"
#include "BatchCameraInfoCollector.h"
#include "BatchServerInfoCollector.h"

#include "platform/MainQueue.h"

namespace adding {

using devices::BatchCameraInfoCollector;
using devices::BatchServerInfoCollector;

std::vector<platform::NotificationCenter::Token> observeCollectorReplies(
    std::function<void(const platform::Notification&)> handler) {
    std::vector<platform::NotificationCenter::Token> tokens;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto& queue = platform::MainQueue::main();
    auto observe = [&](const char* name, const void* sender) {
        tokens.push_back(center.addObserver(std::string(name), sender, &queue, handler));
    };
    // The sender given with each name ties the observation to the shared collector objects, so the
    // name and the sender must belong to the same collector.
    const void* cameras = &BatchCameraInfoCollector::sharedObject();
    const void* servers = &BatchServerInfoCollector::sharedObject();
    observe(BatchCameraInfoCollector::kCameraInfoCollectCompleted, cameras);
    observe(BatchServerInfoCollector::kServerInfoCollectCompleted, servers);
    observe(BatchServerInfoCollector::kServerNameCollectCompleted, servers);
    observe(BatchServerInfoCollector::kServerTopologyCollectCompleted, servers);
    return tokens;
}

void stopObservingCollectorReplies(std::vector<platform::NotificationCenter::Token>& tokens) {
    for (const auto& token : tokens) {
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    }
    // Emptied so that a second call finds no tokens and does nothing.
    tokens.clear();
}

std::optional<InformationReply> informationReplyOf(const platform::Notification& notification, const std::string& who) {
    const bool camera = notification.name == BatchCameraInfoCollector::kCameraInfoCollectCompleted;
    const bool server = notification.name == BatchServerInfoCollector::kServerInfoCollectCompleted;
    // The name and topology completions reach the same handler, so they leave here silently; only
    // an information completion that cannot be read is logged.
    if (!camera && !server) {
        return std::nullopt;
    }
    std::string why;
    std::optional<Completion> completion = completionOf(notification, &why);
    if (!completion) {
        addingLog(who + ": " + notification.name + " ignored: " + why);
        return std::nullopt;
    }
    return InformationReply{std::move(*completion), camera};
}

bool replyMatchesRecord(const InformationReply& reply, const std::map<std::string, devices::ConnectionInfo>& records,
                        const std::string& who) {
    const auto record = records.find(reply.completion.deviceID);
    // An ID without a record counts as not a camera. A camera collector's reply for it is
    // therefore dropped, while a server collector's passes, so true does not prove that a record
    // exists.
    const bool isCamera = record != records.end() && record->second.deviceType == devices::ConnectionInfo::kCamera;
    if (reply.fromCameraCollector != isCamera) {
        addingLog(who + ": an information reply for " + reply.completion.deviceID + " from the " +
                  (reply.fromCameraCollector ? "camera" : "server") + " collector, which is no such device; ignored");
        return false;
    }
    return true;
}

}  // namespace adding
