// A scripted stand-in for the streaming library's functions, installed into FrameManager's seam:
// it records every call in order, keeps the option record and lets a test decide the results.
// The tests then play the library's side themselves by calling the status and media callbacks
// with crafted frame records.
#pragma once

#include "FrameManager.h"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace media::faketidewell {

struct State {
    std::mutex lock;
    std::vector<std::string> calls;
    // Tidewell_Initial.
    std::intptr_t initialResult = 0;
    std::uint32_t maxConnections = 0;
    std::uint32_t mediaTypeMask = 0;
    std::uint32_t apiVersion = 0;
    TTidewellStatusCallback statusCallback = nullptr;
    TTidewellMediaCallback mediaCallback = nullptr;
    // Tidewell_CreateConnection, _Connect, _DeleteConnection.
    std::intptr_t createResult = 0;
    std::intptr_t connectResult = 0;
    std::intptr_t deleteResult = 0;
    // The option record as the driver filled it, with copies of its texts.
    TConnectionOption option{};
    std::string serverType, host, user, password, url;
    // Run inside Tidewell_Connect, Tidewell_Disconnect and Tidewell_DeleteConnection (outside the lock), to play a
    // library that calls back from there or waits for a running callback.
    std::function<void()> onConnect;
    std::function<void()> onDisconnect;
    std::function<void()> onDelete;
    // Tidewell_SetPlaybackControl's last speed.
    float playbackSpeed = 0;

    std::vector<std::string> takeCalls() {
        std::lock_guard guard(lock);
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }
    void record(std::string call) {
        std::lock_guard guard(lock);
        calls.push_back(std::move(call));
    }
};

inline State& state() {
    static State s;
    return s;
}

// The one connection the fake hands out.
inline int connectionObject = 0;
inline TTidewellConnection fakeConnection() { return &connectionObject; }
inline int handleObject = 0;

inline std::intptr_t initial(TTidewellHandle* handle, std::uint32_t maxConnections, TTidewellStatusCallback status,
                             TTidewellMediaCallback media, std::uint32_t mask, void*, std::uint32_t version) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.calls.push_back("initial");
    s.maxConnections = maxConnections;
    s.statusCallback = status;
    s.mediaCallback = media;
    s.mediaTypeMask = mask;
    s.apiVersion = version;
    *handle = s.initialResult == 0 ? &handleObject : nullptr;
    return s.initialResult;
}

inline std::intptr_t createConnection(TTidewellHandle handle, TTidewellConnection* connection) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.calls.push_back(handle == &handleObject ? "create" : "create without handle");
    *connection = s.createResult == 0 ? fakeConnection() : nullptr;
    return s.createResult;
}

// Records the call, runs its hook outside the lock (the hook may call back into the driver),
// and gives the scripted result.
inline std::intptr_t recordThenRun(std::string call, std::function<void()> State::*hook, std::intptr_t State::*result) {
    State& s = state();
    std::function<void()> run;
    {
        std::lock_guard guard(s.lock);
        s.calls.push_back(std::move(call));
        run = s.*hook;
    }
    if (run) {
        run();
    }
    std::lock_guard guard(s.lock);
    return result != nullptr ? s.*result : 0;
}

inline std::intptr_t deleteConnection(TTidewellHandle, TTidewellConnection* connection) {
    const bool known = *connection == fakeConnection();
    const std::intptr_t result =
        recordThenRun(known ? "delete" : "delete unknown", &State::onDelete, &State::deleteResult);
    *connection = nullptr;
    return result;
}

inline std::intptr_t connect(TTidewellConnection) {
    return recordThenRun("connect", &State::onConnect, &State::connectResult);
}

inline std::intptr_t disconnect(TTidewellConnection) {
    return recordThenRun("disconnect", &State::onDisconnect, nullptr);
}

inline std::intptr_t setConnectionOption(TTidewellConnection, TConnectionOption* option) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.calls.push_back("option");
    s.option = *option;
    s.serverType = option->serverType != nullptr ? option->serverType : "";
    s.host = option->host != nullptr ? option->host : "";
    s.user = option->user != nullptr ? option->user : "";
    s.password = option->password != nullptr ? option->password : "";
    return 0;
}

inline std::intptr_t setParameter(TTidewellConnection, std::uint32_t id, std::uintptr_t value, std::uintptr_t extra) {
    state().record("param " + std::to_string(id) + " " + std::to_string(value) + " " + std::to_string(extra));
    return 0;
}

inline std::intptr_t setURL(TTidewellConnection, const char* path, const char*) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.calls.push_back("url");
    s.url = path != nullptr ? path : "";
    return 0;
}

inline std::intptr_t pause(TTidewellConnection) {
    state().record("pause");
    return 0;
}

inline std::intptr_t resume(TTidewellConnection) {
    state().record("resume");
    return 0;
}

inline std::intptr_t setPlaybackControl(TTidewellConnection, const TPlaybackControl* control) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.calls.push_back("control " + std::to_string(static_cast<int>(control->speed)));
    s.playbackSpeed = control->speed;
    return 0;
}

// Resets the process-wide start and the fake, and installs the fake into the seam.
inline void install() {
    FrameManager::resetTidewellForTesting();
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        s.calls.clear();
        s.initialResult = s.createResult = s.connectResult = s.deleteResult = 0;
        s.option = TConnectionOption{};
        s.serverType.clear();
        s.host.clear();
        s.user.clear();
        s.password.clear();
        s.url.clear();
        s.onConnect = nullptr;
        s.onDisconnect = nullptr;
        s.onDelete = nullptr;
        s.playbackSpeed = 0;
    }
    TidewellFunctions f;
    f.initial = &initial;
    f.createConnection = &createConnection;
    f.deleteConnection = &deleteConnection;
    f.connect = &connect;
    f.disconnect = &disconnect;
    f.setConnectionOption = &setConnectionOption;
    f.setParameter = &setParameter;
    f.setURL = &setURL;
    f.pause = &pause;
    f.resume = &resume;
    f.setPlaybackControl = &setPlaybackControl;
    FrameManager::setTidewellFunctions(f);
}

// A frame record over bytes the caller keeps alive for the call; audio at 8000 Hz, mono.
inline TMediaDataPacketInfo frameRecord(std::uint32_t mediaType, std::vector<std::uint8_t>& payload,
                                        bool keyFrame = true) {
    TMediaDataPacketInfo info;
    std::memset(&info, 0, sizeof(info));
    info.data = payload.data();
    info.headerLength = 0;
    info.payloadLength = static_cast<std::uint32_t>(payload.size());
    info.mediaType = mediaType;
    info.frameCount = 1;
    info.frameType = keyFrame ? 0 : 1;
    info.recordSize = kTidewellMediaPacketInfoSize;
    if (mediaType > 255) {  // audio: narrow band mono unless a test says otherwise
        info.sampleRate = 8000;
        info.channels = 1;
    }
    return info;
}

// Whether a coded frame starts a picture that decodes alone: an H.264 IDR slice, an H.265
// random-access picture.
inline bool isKeyFrame(const std::vector<std::uint8_t>& frame, std::uint32_t type) {
    for (std::size_t i = 0; i + 3 < frame.size(); ++i) {
        if (frame[i] != 0 || frame[i + 1] != 0 || frame[i + 2] != 1) {
            continue;
        }
        const std::uint8_t header = frame[i + 3];
        if (type == kTidewellMediaH264 && (header & 0x1F) == 5) {
            return true;
        }
        const int hevcType = (header >> 1) & 0x3F;
        if (type == kTidewellMediaH265 && hevcType >= 16 && hevcType <= 21) {
            return true;
        }
    }
    return false;
}

// Passes a frame to the driver the way the library does, through the registered media callback.
inline void deliver(FrameManager& manager, TMediaDataPacketInfo info) {
    FrameManager::onMediaCallback(&manager, &info);
}

inline std::intptr_t status(FrameManager& manager, std::uint32_t code, std::uintptr_t value = 0,
                            std::uintptr_t value2 = 0) {
    return FrameManager::onStatusCallback(&manager, code, value, value2);
}

}  // namespace media::faketidewell
