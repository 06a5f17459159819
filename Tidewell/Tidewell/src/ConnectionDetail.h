// Scope helpers of the connection's implementation files.
#pragma once

#include "Connection.h"

namespace QNTR {

// Depth of the scopes on this thread in which no application callback may be made (a connection
// lock is held). Status codes raised inside wait in the queue and go out when the outermost
// scope ends.
inline thread_local int t_connectionCallbackFreeDepth = 0;

class Connection::CallbackFreeScope {
public:
    explicit CallbackFreeScope(Connection* connection) : connection_(connection) { ++t_connectionCallbackFreeDepth; }
    ~CallbackFreeScope() {
        if (--t_connectionCallbackFreeDepth == 0) {
            connection_->flushStatuses();
        }
    }
    CallbackFreeScope(const CallbackFreeScope&) = delete;
    CallbackFreeScope& operator=(const CallbackFreeScope&) = delete;

    static bool active() { return t_connectionCallbackFreeDepth > 0; }

private:
    Connection* connection_;
};

// Depth of the streamer's and parser's callbacks on this thread (events, frames, buffer
// requests, the talk pump). Status 11 is never delivered there: the application may answer it
// with a new connect, which destroys the streamer, and a streamer cannot be destroyed from inside
// its own completion. The monitor (or the thread that releases the delivery guard outside such a
// callback) delivers it instead.
inline thread_local int t_connectionStreamerCallbackDepth = 0;

class StreamerCallbackScope {
public:
    StreamerCallbackScope() { ++t_connectionStreamerCallbackDepth; }
    ~StreamerCallbackScope() { --t_connectionStreamerCallbackDepth; }
    StreamerCallbackScope(const StreamerCallbackScope&) = delete;
    StreamerCallbackScope& operator=(const StreamerCallbackScope&) = delete;

    static bool active() { return t_connectionStreamerCallbackDepth > 0; }
};

// The state lock, held for a scope; releasing it delivers what was raised while it was held.
class Connection::StateLock {
public:
    explicit StateLock(Connection* connection) : scope_(connection), connection_(connection) {
        OSMutex_Lock(connection_->stateLock_);
    }
    ~StateLock() { OSMutex_Unlock(connection_->stateLock_); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    CallbackFreeScope scope_;  // destroyed after the unlock
    Connection* connection_;
};

// Calls an operation of the streamer from a caller thread or the monitor: under the streamer
// lock, so the streamer cannot be detached and destroyed meanwhile. -1 without a streamer.
template <typename F>
int Connection::withStreamer(F&& operation) {
    CallbackFreeScope scope(this);
    std::lock_guard<std::recursive_mutex> lock(streamerLock_);
    IStreamer* streamer = streamer_.load();
    if (streamer == nullptr) {
        return -1;
    }
    return operation(*streamer);
}

}  // namespace QNTR
