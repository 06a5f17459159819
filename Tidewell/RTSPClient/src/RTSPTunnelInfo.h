// How RTSP over HTTP describes its tunnel to the HTTP client: both halves carry the stream's path
// and the content type "application/x-rtsp-tunnelled", the POST half is of the kind the option
// record asks for, and the device's first bytes after the GET reply need no check (they are
// already RTSP replies or interleaved data).
#pragma once

#include "ITunnelInfo.h"

#include <cstdint>
#include <string>

namespace QNTR::Network::RTSP {

inline constexpr char kRTSPTunnelContentType[] = "application/x-rtsp-tunnelled";
// The sizes the RTSP session works with (the tunnel itself does not read them).
inline constexpr std::int32_t kRTSPTunnelSizeLimit = 65536;

// The POST kind an option record's value stands for: 0, 1 or 2; anything else is 0.
std::int32_t RTSPTunnelInfo_PostType(std::int32_t value);

// Built by the HTTP-tunnel mode for its session and owned by it; the HTTP client reads it on its
// Worker (and on the caller's thread while the tunnel is made), so it must outlive the client's
// tunnel. Nothing in it changes after construction.
class RTSPTunnelInfo final : public HTTP::ITunnelInfo {
public:
    // postType is kept as RTSPTunnelInfo_PostType gives it.
    RTSPTunnelInfo(void* context, std::int32_t contextValue, HTTP::TunnelStatusCallback notification, std::string path,
                   std::int32_t postType);

    std::int32_t useTunnelHeaders() override { return 1; }
    std::int32_t postType() override { return postType_; }
    void* context() override { return context_; }
    std::int32_t contextValue() override { return contextValue_; }
    const char* path() override { return path_.c_str(); }
    const char* contentType() override { return kRTSPTunnelContentType; }
    std::int32_t sizeLimit() override { return kRTSPTunnelSizeLimit; }
    std::int32_t sizeLimit2() override { return kRTSPTunnelSizeLimit; }
    std::int32_t checkReply(const std::uint8_t* /*data*/, std::uint32_t /*length*/) override { return 1; }
    std::int32_t optionFlag() override { return 0; }
    std::int32_t needsReplyCheck() override { return 0; }
    // The mode follows its POST half's writes against the session time-out itself.
    std::int32_t postStallSeconds() override { return 0; }
    HTTP::TunnelStatusCallback notify() override { return notification_; }

private:
    void* context_;
    std::int32_t contextValue_;
    HTTP::TunnelStatusCallback notification_;
    std::string path_;
    std::int32_t postType_;
};

}  // namespace QNTR::Network::RTSP
