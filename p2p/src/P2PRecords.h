// The records and codes of the register-server and P2P-server protocol: what the register
// server says about one camera and about the P2P servers, and the request, response, reason
// and service numbers that the P2P threads hand each other.
#pragma once

#include <cstddef>
#include <cstdint>

// Plain records without operations. Each is allocated on the heap by the code that fills it,
// zeroed before it is filled, and freed by whoever receives it. Addresses are IPv4 addresses in
// network byte order held in a 64-bit field (an unparsable text gives the all-ones address
// 0xFFFFFFFF); ports are in host order.

// Request types (the "request" of a composed request, and the kind a reply is parsed as).
enum e_P2PRequestType : std::int32_t {
    eP2PRequestGetCameraInfo = 1,
    eP2PRequestSetCameraInfo = 2,  // camera role
    eP2PRequestGetP2PServerList = 3,
    eP2PRequestCameraLogin = 4,      // camera role
    eP2PRequestCameraLogout = 5,     // camera role
    eP2PRequestCameraKeepAlive = 6,  // camera role
    eP2PRequestInvite = 7,
    eP2PRequestAccept = 8,  // camera role
    eP2PRequestReject = 9,  // camera role
    eP2PRequestPortPredict = 10,
};

// The "response" codes of register-server replies, the kinds a P2P server's own messages are
// parsed as, and the reject reasons. One numbering, as the parsed objects carry any of them.
enum e_P2PResponseCode : std::int32_t {
    eP2PResponseSuccess = 11,
    eP2PResponseExceedMaxConnection = 12,
    eP2PResponseDeviceLoggedIn = 13,
    eP2PResponseDeviceLoggedOut = 14,
    eP2PResponseInvalidDeviceID = 15,
    eP2PResponseInvalidRequest = 16,
    eP2PResponseInternalServerError = 17,
    eP2PTagInviteNotify = 18,              // "P2P invite notify" (camera role)
    eP2PTagAcceptNotify = 19,              // the reply to "P2P invite"
    eP2PTagRejectNotify = 20,              // the refusal of "P2P invite"
    eP2PReasonExceedMaxListenSocket = 21,  // "Exceed max listen socket number"
};

// The service of a relay listener, of a relay session and of ManagerMessage 0.
enum eServiceType : std::int32_t {
    eServiceTypeHTTP = 0,
    eServiceTypeRTSP = 1,
    eServiceTypeHTTPS = 2,
    eServiceTypeNone = 4,
};

// One camera as the register server describes it ("Get camera info"), and what the camera role
// sends with "Set camera info".
struct t_P2PCameraInfo {
    char cameraID[17];   // 16 characters, zero-terminated
    char fwVersion[33];  // 32 characters, zero-terminated
    std::uint64_t lanIP;
    std::uint16_t lanHTTPPort;
    std::uint16_t lanRTSPPort;
    std::uint16_t lanHTTPSPort;
    std::uint64_t publicIP;
    std::uint16_t publicHTTPPort;
    std::uint16_t publicRTSPPort;
    std::uint16_t publicHTTPSPort;
    std::uint64_t p2pServerIP;
    std::uint64_t p2pCameraIP;
    std::uint16_t p2pServerPort;
    std::uint16_t p2pCameraPort;
    std::uint64_t relayServerIP;
    std::uint64_t relayCameraIP;
    std::uint16_t relayVPNPort;
    std::uint16_t relayHTTPPort;
    std::uint16_t relayRTSPPort;
    std::uint16_t relayHTTPSPort;
    std::uint8_t reset;  // not filled from a reply; sent as "reset" by "Set camera info"
};

constexpr std::size_t kP2PMaxServers = 8;

struct t_P2PServerEntry {
    std::uint64_t ip;
    std::uint16_t port;  // UDP
};

// The P2P servers the register server names ("Get p2pserver list"); at most 8 are kept.
struct t_P2PServerList {
    t_P2PServerEntry servers[kP2PMaxServers];
    std::int32_t count;
};

struct t_P2PRelayServerEntry {
    std::uint64_t ip;
    std::uint64_t onlineNumber;
    std::uint16_t vpnPort;
    std::uint16_t httpPort;
    std::uint16_t rtspPort;
    std::uint16_t httpsPort;
    char vpnProtocol[10];  // 9 characters, zero-terminated
};

// The relay servers of a "Camera login" reply (camera role); at most 8 are kept.
struct t_P2PRelayServerList {
    t_P2PRelayServerEntry servers[kP2PMaxServers];
    std::int32_t count;
};
