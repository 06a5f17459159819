/*
 * Passes messages between threads in the order they were pushed, and releases sockets still aboard
 * a message when it is destroyed. Pushing stores the message under the mutex and then raises an
 * eventfd counter that the reader can poll. The reader clears the counter first and then pops
 * until it gets null.
 */
#include "MessageQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "ProxyLog.h"
#include "UdtSocket.h"

namespace {

// Cuts an ID to N - 1 characters, so 64 bytes hold 63 and a zero. The length test keeps memcpy
// away from the null pointer of an empty view.
template <std::size_t N>
void copyID(char (&target)[N], std::string_view id) {
    const std::size_t n = std::min(id.size(), N - 1);
    if (n != 0) {
        std::memcpy(target, id.data(), n);
    }
    target[n] = '\0';
}

}  // namespace

AppMessage::AppMessage(std::int32_t type) : Message(type) {}

AppMessage::AppMessage(std::int32_t type, const t_P2PCameraInfo& info) : Message(type), cameraInfo(info) {}

AppMessage::AppMessage(std::int32_t type, std::string_view cameraID, int socket) : Message(type), iSocket(socket) {
    copyID(cameraInfo.cameraID, cameraID);
}

AppMessage::~AppMessage() {
    if (eType == eAppMessageAddListenSocket && iSocket >= 0) {
        ::close(iSocket);
    }
}

std::string_view AppMessage::cameraID() const {
    return {cameraInfo.cameraID, strnlen(cameraInfo.cameraID, kCameraIDCapacity)};
}

P2PMessage::P2PMessage(std::int32_t type, std::int32_t sessionID, std::uint16_t servicePort, std::int32_t udtSocket)
    : Message(type), iSessionID(sessionID), iServicePort(servicePort), iUDTSocket(udtSocket) {}

P2PMessage::~P2PMessage() {
    if (iUDTSocket != -1) {
        P2PUdt::close(iUDTSocket);
    }
}

ManagerMessage::ManagerMessage(std::int32_t type, std::int32_t sessionID, std::int32_t serviceType,
                               std::string_view cameraID)
    : Message(type), iSessionID(sessionID), eServiceType(serviceType) {
    copyID(acCameraID, cameraID);
}

MessageQueue::MessageQueue() {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        P2P_ERROR("MessageQueue::MessageQueue", "wake-up descriptor failed");
    }
}

MessageQueue::~MessageQueue() {
    for (Message* message : messages_) {
        delete message;
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

void MessageQueue::push(Message* message) {
    {
        const std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    // Woken only after the message is in the queue and the lock released, so the reader finds it
    // at once.
    wake();
}

Message* MessageQueue::pop() {
    const std::lock_guard lock(mutex_);
    if (messages_.empty()) {
        return nullptr;
    }
    Message* message = messages_.front();
    messages_.pop_front();
    return message;
}

void MessageQueue::wake() {
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof(one));
    }
}

// Call this before popping: a push between the last pop and a later drain would lose its wake-up.
// One read resets the counter, however many pushes raised it.
void MessageQueue::drainWake() {
    if (wakeFd_ >= 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof(count));
    }
}
