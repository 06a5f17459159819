/*
 * Hands one RTSP session from an owner to a transport mode. The expected order is create,
 * setOptions, connect, the stream operations, then destroy. connect stores the owner's callbacks
 * and lets createMode turn the record's transport number into a mode through the injected maker.
 * The stream operations are passed on to that mode, or give an error code while there is none.
 */
#include "RTSPClient.h"

#include "TidewellLog.h"

#include <exception>
#include <new>
#include <utility>

namespace QNTR::Network::RTSP {

RTSPClientImp::RTSPClientImp() : RTSPClientImp(RTSPModeMaker(&RTSPClient_MakeMode)) {}

RTSPClientImp::RTSPClientImp(RTSPModeMaker maker) : maker_(std::move(maker)) {}

// Members are destroyed in reverse order of declaration, so eventFunction_ would go before mode_.
// The explicit reset ends the mode while eventFunction_, option_ and owner_ still exist.
RTSPClientImp::~RTSPClientImp() { mode_.reset(); }

int RTSPClientImp::setOptions(t_RTSPClientOption* option) {
    if (option == nullptr) {
        return kRTSPInvalidState;
    }
    // A later call replaces this pointer but does not reach an existing mode, which was handed the
    // earlier record.
    option_ = option;
    ready_ = true;
    return 0;
}

int RTSPClientImp::connect(const char* /*requestPath*/, void* owner, RTSPMediaCallback callback,
                           RTSPEventFunction eventFunction) {
    if (!ready_) {
        return -1;
    }
    owner_ = owner;
    callback_ = callback;
    eventFunction_ = std::move(eventFunction);  // may be empty: the mode then raises nothing
    return createMode();
}

RTSPModeKind RTSPClientImp::modeKind(std::int32_t transport) {
    switch (transport) {
    case eRTSPModeHTTP:
        return RTSPModeKind::HTTP;
    case eRTSPModeUDP:
        return RTSPModeKind::UDP;
    case eRTSPModeMulticast:
        return RTSPModeKind::Multicast;
    default:
        return RTSPModeKind::TCP;
    }
}

int RTSPClientImp::createMode() {
    if (option_ == nullptr || !maker_) {
        return -1;
    }
    // connect is called once per client; a second one replaces the mode.
    mode_.reset();
    // Held in a local until the maker has returned: after an exception or a null result mode_
    // stays null, and checkMode gives kRTSPInvalidState.
    std::unique_ptr<BaseMode> mode;
    try {
        mode = maker_(modeKind(option_->transport), option_, owner_, callback_, eventFunction_);
    } catch (const std::exception& e) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient: %s%s create mode fail: %s", option_->host.c_str(),
                 option_->requestPath.c_str(), e.what());
        return -1;
    } catch (...) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient: %s%s create mode fail", option_->host.c_str(),
                 option_->requestPath.c_str());
        return -1;
    }
    if (!mode) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient: %s%s no mode for transport %d", option_->host.c_str(),
                 option_->requestPath.c_str(), static_cast<int>(option_->transport));
        return -1;
    }
    // Stored before connecting, so a failed connect leaves the mode in place: checkMode then gives
    // 0 although connect reported an error.
    mode_ = std::move(mode);
    return mode_->connect();
}

int RTSPClientImp::checkMode() const { return mode_ ? 0 : kRTSPInvalidState; }

int RTSPClientImp::stopStreaming(int reason) {
    if (!mode_) {
        return kRTSPInvalidState;
    }
    mode_->stopStreaming(reason);
    return 0;
}

int RTSPClientImp::streamingAction(const t_RTSPStreamAction& action) {
    return mode_ ? mode_->streamingAction(action) : kRTSPInvalidState;
}

// From here on the calls without a mode give -1, unlike checkMode, stopStreaming and
// streamingAction, which give kRTSPInvalidState.
int RTSPClientImp::pauseSocketReceive() { return mode_ ? mode_->PauseSocketReceive() : -1; }

int RTSPClientImp::resumeSocketReceive() { return mode_ ? mode_->ResumeSocketReceive() : -1; }

int RTSPClientImp::getTrafficCounters(std::int32_t* first, std::int32_t* second) {
    return mode_ ? mode_->getTrafficCounters(first, second) : -1;
}

int RTSPClientImp::getBitrate(float* bitrate) { return mode_ ? mode_->getBitrate(bitrate) : -1; }

int RTSPClientImp::getSocketInfo(std::int32_t* info) { return mode_ ? mode_->getSocketInfo(info) : -1; }

int RTSPClient::create(RTSPClient** handle) {
    if (handle == nullptr) {
        return kRTSPInvalidState;
    }
    auto* imp = new (std::nothrow) RTSPClientImp();
    if (imp == nullptr) {
        return -1;
    }
    auto* client = new (std::nothrow) RTSPClient(imp);
    if (client == nullptr) {
        // The handle would have owned imp, so it has to be freed here. The caller's *handle is
        // left unchanged on failure.
        delete imp;
        return -1;
    }
    *handle = client;
    return 0;
}

int RTSPClient::destroy(RTSPClient* handle) {
    if (handle == nullptr) {
        return kRTSPInvalidState;
    }
    delete handle;
    return 0;
}

RTSPClient::~RTSPClient() { delete imp_; }

}  // namespace QNTR::Network::RTSP
