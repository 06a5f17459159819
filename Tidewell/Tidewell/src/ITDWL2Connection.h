// The interface behind a connection handle of the function API: one stream from one device.
#pragma once

#include <cstdint>

#include "IStreamer.h"
#include "Tidewell.h"

namespace QNTR {

// The optional server description of connectTo.
struct t_TDWL2ServerRecord {
    const char* serverType;  // as TConnectionOption::serverType
    std::int32_t mediaMode;
    std::int32_t protocol;  // kTidewellTransport*
    std::uint16_t port;
    std::uint32_t streamIndex;  // handed on as parameter 10
};

// Operations in their fixed order. Results: 0 success, -1 failure (no streamer, refused state),
// or a library code.
class ITDWL2Connection {
public:
    virtual ~ITDWL2Connection() = default;

    // Builds an option record (server type "Auto", port 80, TCP, media mode 3 without a server
    // record), sets it and connects.
    virtual int connectTo(const char* host, const char* user, const char* password,
                          const t_TDWL2ServerRecord* server) = 0;
    virtual int disconnect() = 0;
    virtual int setParameter(std::uint32_t id, std::uintptr_t value, std::uintptr_t extra) = 0;
    virtual int setMediaCallback(void* context, TTidewellMediaCallback callback) = 0;
    virtual int setStatusCallback(void* context, TTidewellStatusCallback callback) = 0;
    virtual int pause() = 0;
    virtual int resume() = 0;
    virtual int forceIFrame() = 0;
    virtual int stepFrames() = 0;
    virtual int startTalk(std::uint32_t value) = 0;
    virtual int stopTalk() = 0;
    virtual int sendTalkData(const t_TalkFrame& frame) = 0;
    virtual int setTalkSourceCallback(std::uint32_t context, TTidewellTalkSourceCallback callback) = 0;
    virtual int setFrameRate(std::uint32_t value) = 0;
};

}  // namespace QNTR
