// What every stream driver of the process shares (FrameManagerProcess.cpp): the library instance
// and its function table, the facts about devices the application provides, and the thread that
// finishes the stops drivers leave to the background. Internal to media_stream.
#pragma once

#include "FrameManager.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace media::process {

// The library instance is started once per process and counted by the drivers that use it.
// The lock is held for the whole of every connect, stop and release, so that no two tiles
// create, connect or delete connections at the same time.
struct TidewellGlobal {
    std::mutex lock;  // TidewellGlobalLock
    TTidewellHandle handle = nullptr;
    int refCount = 0;
    std::intptr_t lastInitError = 0;
    // The real library's instance once made. It cannot be ended, so a test's reset forgets only
    // the handle above and the next manager on the real library takes this one up again (a fake's
    // handle is not kept).
    TTidewellHandle realHandle = nullptr;
};

TidewellGlobal& global();
// A copy of the function table drivers call the library through (the real one unless a test set
// another).
TidewellFunctions tidewell();

// The application's facts about a device; empty ones when it provides none.
ConnectionFacts connectionFactsFor(const std::string& deviceID);
std::optional<int> digitalOutputsFor(const std::string& deviceID, const std::string& mac);

// What a background stop leaves behind: nothing in it points back to the driver.
struct StopRemains {
    TidewellFunctions api;
    TTidewellHandle handle = nullptr;
    TTidewellConnection connection = nullptr;
    std::shared_ptr<void> gate;  // the connection's callback context, kept until the delete
    std::unique_ptr<HWDecoder> hwDecoder;
    std::unique_ptr<VideoDecoder> videoDecoder;

    void tearDown();
};

// Starts the thread that tears down background stops; called right after the library instance is
// made, so that the thread ends before what the library made when it started.
void startReaper();
// Hands a stop's remains to that thread; they are torn down in the order they came.
void reap(StopRemains remains);
// Waits until every stop handed over is torn down.
void drainReaper();

}  // namespace media::process
