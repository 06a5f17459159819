/*
 * Holds the values that the tunnel's getters hand out; the constructor moves in the callback and
 * path and range-checks the POST kind, so 3 or -1 is kept as 0.
 */
#include "RTSPTunnelInfo.h"

#include <utility>

namespace QNTR::Network::RTSP {

std::int32_t RTSPTunnelInfo_PostType(std::int32_t value) { return value >= 0 && value <= 2 ? value : 0; }

RTSPTunnelInfo::RTSPTunnelInfo(void* context, std::int32_t contextValue, HTTP::TunnelStatusCallback notification,
                               std::string path, std::int32_t postType)
    : context_(context),
      contextValue_(contextValue),
      notification_(std::move(notification)),
      path_(std::move(path)),
      postType_(RTSPTunnelInfo_PostType(postType)) {}

}  // namespace QNTR::Network::RTSP
