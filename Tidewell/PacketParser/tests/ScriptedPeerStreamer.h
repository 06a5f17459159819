// The RTSP streamer as a connection sets it up, aimed at the scripted RTSP peer's "/scripted"
// stream over RTSP-over-TCP and feeding the given container: for the parser tests that take a
// whole stream from a real peer through the real streamer.
#pragma once

#include "StreamerQNTRRTSP.h"
#include "Worker.h"

#include <cstdint>
#include <memory>

namespace scripted_peer {

// Null when the streamer refuses its creation, its options or the parser.
inline std::unique_ptr<QNTR::StreamerQNTRRTSP> makeStreamer(QNTR::Worker& worker, QNTR::StreamerStatusCallback status,
                                                            QNTR::PacketParser& parser, std::uint32_t port,
                                                            std::uint32_t mediaMode) {
    QNTR::t_StreamerCreateInfo create;
    create.size = QNTR::kStreamerCreateInfoSize;
    create.streamType = QNTR::eStreamer_QNTRRTSP;
    create.host = "127.0.0.1";
    create.port = 80;
    create.statusCallback = status;
    create.worker = &worker;
    QNTR::IStreamer* made = nullptr;
    if (QNTR::StreamerQNTRRTSP_Create(&made, create) != 0) {
        return nullptr;
    }
    std::unique_ptr<QNTR::StreamerQNTRRTSP> streamer(static_cast<QNTR::StreamerQNTRRTSP*>(made));
    QNTR::t_StreamerOption options;
    options.size = QNTR::kStreamerOptionSize;
    options.transport = 1;  // RTSP over TCP
    options.mediaMode = mediaMode;
    options.mediaPath = "/scripted";
    options.streamPort = port;
    if (streamer->setOptions(options) != 0 || streamer->setPacketParser(&parser) != 0) {
        return nullptr;
    }
    return streamer;
}

}  // namespace scripted_peer
