// The RTSP client: a small handle over an implementation that owns exactly one transport mode
// (HTTP tunnel, TCP interleaved, UDP, multicast), chosen from the option record when it connects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "BaseMode.h"
#include "RTSPClientOption.h"

namespace QNTR::Network::RTSP {

// The mode kinds the factory creates (transport 4 and every unknown value give TCP).
enum class RTSPModeKind { HTTP, TCP, UDP, Multicast };

// Makes the mode of a kind: (kind, option record, owner, media callback, event function). It
// returns null when the kind cannot be made; it may throw (a mode whose constructor fails).
using RTSPModeMaker =
    std::function<std::unique_ptr<BaseMode>(RTSPModeKind kind, t_RTSPClientOption* option, void* owner,
                                            RTSPMediaCallback callback, RTSPEventFunction eventFunction)>;

// The library's mode factory (every mode the library has).
std::unique_ptr<BaseMode> RTSPClient_MakeMode(RTSPModeKind kind, t_RTSPClientOption* option, void* owner,
                                              RTSPMediaCallback callback, RTSPEventFunction eventFunction);

// Threads: the operations are called on the owner's thread. The mode runs its handlers on the
// option record's Worker under its close guard, so deleting the implementation (which deletes the
// mode) waits for a running handler and prevents later ones. Never delete it from inside one of
// the mode's handlers (the event function or the media callback).
class RTSPClientImp {
public:
    RTSPClientImp();
    // Uses another mode factory (tests).
    explicit RTSPClientImp(RTSPModeMaker maker);
    ~RTSPClientImp();

    RTSPClientImp(const RTSPClientImp&) = delete;
    RTSPClientImp& operator=(const RTSPClientImp&) = delete;

    // kRTSPInvalidState for null; else keeps the pointer, sets ready, 0.
    int setOptions(t_RTSPClientOption* option);
    // -1 unless setOptions succeeded; otherwise creates the mode and returns its connect result
    // (-1 when it cannot be created). The request path is not read: the mode reads the record.
    int connect(const char* requestPath, void* owner, RTSPMediaCallback callback, RTSPEventFunction eventFunction);
    int checkMode() const;
    int stopStreaming(int reason);
    int streamingAction(const t_RTSPStreamAction& action);
    int pauseSocketReceive();
    int resumeSocketReceive();
    int getTrafficCounters(std::int32_t* first, std::int32_t* second);
    int getBitrate(float* bitrate);
    int getSocketInfo(std::int32_t* info);

    // Creates the mode of the option record's transport and calls its connect. A mode that
    // cannot be made, or whose constructor throws, gives -1 and no mode.
    int createMode();

    static RTSPModeKind modeKind(std::int32_t transport);

    BaseMode* mode() const { return mode_.get(); }

private:
    RTSPModeMaker maker_;
    std::unique_ptr<BaseMode> mode_;
    t_RTSPClientOption* option_ = nullptr;
    bool ready_ = false;
    RTSPEventFunction eventFunction_;
    void* owner_ = nullptr;
    RTSPMediaCallback callback_ = nullptr;
};

class RTSPClient {
public:
    // Creates a handle and its implementation; 0, kRTSPInvalidState for a null address, -1 when
    // memory runs out.
    static int create(RTSPClient** handle);
    // Deletes the handle, its implementation and the mode; kRTSPInvalidState for null.
    static int destroy(RTSPClient* handle);

    // -1 for null; otherwise as RTSPClientImp. Every other call is the implementation's.
    int setOptions(t_RTSPClientOption* option) { return option == nullptr ? -1 : imp_->setOptions(option); }
    int connect(const char* requestPath, void* owner, RTSPMediaCallback callback, RTSPEventFunction events) {
        return imp_->connect(requestPath, owner, callback, std::move(events));
    }
    int checkMode() const { return imp_->checkMode(); }
    int stopStreaming(int reason) { return imp_->stopStreaming(reason); }
    int streamingAction(const t_RTSPStreamAction& action) { return imp_->streamingAction(action); }
    int pauseSocketReceive() { return imp_->pauseSocketReceive(); }
    int resumeSocketReceive() { return imp_->resumeSocketReceive(); }
    int getTrafficCounters(std::int32_t* first, std::int32_t* second) {
        return imp_->getTrafficCounters(first, second);
    }
    int getBitrate(float* bitrate) { return imp_->getBitrate(bitrate); }
    int getSocketInfo(std::int32_t* info) { return imp_->getSocketInfo(info); }

    RTSPClientImp* imp() const { return imp_; }

private:
    explicit RTSPClient(RTSPClientImp* imp) : imp_(imp) {}
    ~RTSPClient();

    RTSPClientImp* imp_;
};

}  // namespace QNTR::Network::RTSP
