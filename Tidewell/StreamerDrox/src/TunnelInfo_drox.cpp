/*
 * Tests whether a device's first tunnel message is the framed greeting and works out how many
 * bytes that message takes, both from the same big-endian 16-bit length at its front.
 */
#include "TunnelInfo_drox.h"

#include <cstring>
#include <utility>

namespace QNTR::Network {

namespace {
constexpr char kGreeting[] = "OPEN WXM/1.0";
constexpr std::size_t kGreetingLength = sizeof(kGreeting) - 1;
}  // namespace

TunnelInfo_drox::TunnelInfo_drox(void* context, std::int32_t contextValue, HTTP::TunnelStatusCallback notification)
    : context_(context), contextValue_(contextValue), notification_(std::move(notification)) {}

std::int32_t TunnelInfo_drox::checkReply(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length < 2) {
        return 2;
    }
    const std::uint32_t framed = (static_cast<std::uint32_t>(data[0]) << 8) | data[1];
    // With length at least 2 the subtraction cannot wrap, and the lower bound of 12 keeps memcmp
    // inside the message: 18 bytes must carry the length 16.
    if (framed != length - 2 || framed < kGreetingLength) {
        return 2;
    }
    return std::memcmp(data + 2, kGreeting, kGreetingLength) == 0 ? 1 : 2;
}

std::int32_t TunnelInfo_drox::replyLength(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length < 2) {
        return 0;
    }
    return 2 + static_cast<std::int32_t>((static_cast<std::uint32_t>(data[0]) << 8) | data[1]);
}

}  // namespace QNTR::Network
