// What the single-camera screen asks of the screens and the talk controller it opens or drives,
// which other modules provide: the settings popover's content reports to the screen and reads
// its rows from it, and the talk controller places the call and tells the screen how it went.
// The program hands the screen the real ones through SingleViewServices.
//
// Main thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

namespace livesingle {

// ---- Settings popover --------------------------------------------------------------------------

// What the settings popover's content reads from the screen.
class SettingsPopoverDataSource {
public:
    virtual ~SettingsPopoverDataSource() = default;
    virtual std::int64_t numberOfResolution() = 0;
    virtual QString titleOfResolution(std::int64_t row) = 0;
    virtual std::int64_t numberOfDO() = 0;
    virtual std::int64_t statusOfDO(std::int64_t index) = 0;
};

// What the settings popover's content reports to the screen.
class SettingsPopoverDelegate {
public:
    virtual ~SettingsPopoverDelegate() = default;
    // Stream counted from 1.
    virtual void setStream(std::int64_t stream) = 0;
    // Output index from 0; state 1 on, 0 off.
    virtual void setDO(std::int64_t index, std::int64_t state) = 0;
};

// What the screen asks of any settings popover content: follow the device's outputs again.
class SettingsPopoverContent {
public:
    virtual ~SettingsPopoverContent() = default;
    virtual void reloadDOTable() = 0;
};

// ---- Talk --------------------------------------------------------------------------------------

// How a call the screen placed went.
class TalkDelegate {
public:
    virtual ~TalkDelegate() = default;
    virtual void audioUploadDidConnected() = 0;
    virtual void audioUploadDidDisconnected() = 0;
    virtual void audioUploadAuthFail() = 0;
    virtual void audioUploadConnectFail() = 0;
    virtual void audioUploadInitFail() = 0;
    // The machine has no microphone: no call was placed.
    virtual void audioUploadNoMicrophone() = 0;
    // Sound was lost while the call was up, and the talk goes on: the camera did not hear all of it.
    virtual void audioUploadSoundLost() {}
};

// The talk controller as the screen drives it: setup stores the target, start places the call,
// stop ends it; the outcome reaches the delegate on the main queue.
class TalkController {
public:
    explicit TalkController(TalkDelegate* delegate) : delegate_(delegate) {}
    virtual ~TalkController() = default;
    TalkController(const TalkController&) = delete;
    TalkController& operator=(const TalkController&) = delete;

    virtual void setupWithIP(const std::string& ip, std::int64_t port, const std::string& mac,
                             const std::string& username, const std::string& password) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;

protected:
    TalkDelegate* delegate() const { return delegate_; }

private:
    TalkDelegate* delegate_;
};

}  // namespace livesingle
