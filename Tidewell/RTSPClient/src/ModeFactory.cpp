// The mode factory: one line per transport mode the library has. The transport modes (TCP
// interleaved, UDP, HTTP tunnel, multicast) are added here as they come; a kind without its mode
// gives null, which the client reports as a failed connect.
#include "RTSPClient.h"
#include "TCPMode.h"
#include "UDPMode.h"
#include "MulticastMode.h"
#include "HTTPMode.h"

#include <utility>

namespace QNTR::Network::RTSP {

std::unique_ptr<BaseMode> RTSPClient_MakeMode(RTSPModeKind kind, t_RTSPClientOption* option, void* owner,
                                              RTSPMediaCallback callback, RTSPEventFunction eventFunction) {
    switch (kind) {
    case RTSPModeKind::TCP:
        return std::make_unique<TCPMode>(option, owner, callback, std::move(eventFunction));
    case RTSPModeKind::HTTP:
        return std::make_unique<HTTPMode>(option, owner, callback, std::move(eventFunction));
    case RTSPModeKind::Multicast:
        return std::make_unique<MulticastMode>(option, owner, callback, std::move(eventFunction));
    case RTSPModeKind::UDP:
        return std::make_unique<UDPMode>(option, owner, callback, std::move(eventFunction));
    }
    return nullptr;
}

}  // namespace QNTR::Network::RTSP
