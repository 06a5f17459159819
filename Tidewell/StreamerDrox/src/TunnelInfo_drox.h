// How a Drox mode describes its control tunnel to the HTTP client: "/cgi-bin/control.cgi" with the
// content type "application/x-qntr-tunnelled", one long-lived POST, and a first device message
// (after the GET reply head) that must be the framed "OPEN WXM/1.0" greeting.
#pragma once

#include "ITunnelInfo.h"

#include <cstdint>

namespace QNTR::Network {

inline constexpr char kDroxControlPath[] = "/cgi-bin/control.cgi";
inline constexpr char kDroxTunnelContentType[] = "application/x-qntr-tunnelled";
inline constexpr std::int32_t kDroxTunnelSizeLimit = 2000;

// Built by a mode and owned by it; the HTTP client reads it on its Worker (and on the thread that
// makes the tunnel), so it outlives the client's tunnel. Nothing in it changes after construction.
class TunnelInfo_drox final : public HTTP::ITunnelInfo {
public:
    TunnelInfo_drox(void* context, std::int32_t contextValue, HTTP::TunnelStatusCallback notification);

    std::int32_t useTunnelHeaders() override { return 1; }
    std::int32_t postType() override { return 0; }
    void* context() override { return context_; }
    std::int32_t contextValue() override { return contextValue_; }
    const char* path() override { return kDroxControlPath; }
    const char* contentType() override { return kDroxTunnelContentType; }
    std::int32_t sizeLimit() override { return kDroxTunnelSizeLimit; }
    std::int32_t sizeLimit2() override { return kDroxTunnelSizeLimit; }
    // 1 when the bytes are one framed message (two length bytes equal to the rest) whose text
    // starts with "OPEN WXM/1.0"; else 2.
    std::int32_t checkReply(const std::uint8_t* data, std::uint32_t length) override;
    std::int32_t optionFlag() override { return 1; }
    std::int32_t needsReplyCheck() override { return 1; }
    HTTP::TunnelStatusCallback notify() override { return notification_; }
    // The greeting is framed: 2 + its 16-bit length; 0 until two bytes are there.
    std::int32_t replyLength(const std::uint8_t* data, std::uint32_t length) override;

private:
    void* context_;
    std::int32_t contextValue_;
    HTTP::TunnelStatusCallback notification_;
};

}  // namespace QNTR::Network
