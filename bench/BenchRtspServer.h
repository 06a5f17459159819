// The RTSP test peer the live benchmarks stream from: one per benchmark program, started on first
// use (from the main thread, which outlives it) and kept for the program's life.
#pragma once

#include "testpeers/RtspServer.h"

#include <memory>

namespace benchsupport {

inline testpeers::RtspServer& rtspServer() {
    static std::unique_ptr<testpeers::RtspServer> instance = [] {
        testpeers::RtspServerOptions options;
        options.lifetimeSeconds = 3600;
        return std::make_unique<testpeers::RtspServer>(options);
    }();
    return *instance;
}

}  // namespace benchsupport
