// The mode factory: one line per transport mode the library has. The transport modes (TCP
// interleaved, UDP, HTTP tunnel, multicast) are added here as they come; a kind without its mode
// gives null, which the client reports as a failed connect.
#include "RTSPClient.h"
#include "TCPMode.h"

#include <utility>

namespace QNTR::Network::RTSP {

std::unique_ptr<BaseMode> RTSPClient_MakeMode(RTSPModeKind kind, t_RTSPClientOption* option, void* owner,
                                              RTSPMediaCallback callback, RTSPEventFunction eventFunction) {
    switch (kind) {
    case RTSPModeKind::TCP:
        return std::make_unique<TCPMode>(option, owner, callback, std::move(eventFunction));
    case RTSPModeKind::HTTP:
    case RTSPModeKind::UDP:
    case RTSPModeKind::Multicast:
        break;
    }
    return nullptr;
}

}  // namespace QNTR::Network::RTSP
