// The single-camera screen's talk controller in the program. The screen drives the talk
// interface of its own module, which cannot reach the SIP talk module; the program, which links
// both, hands the screen this controller: it forwards setup, start and stop to the SIP talk
// controller and every callback of that controller to the screen.
//
// Main thread only, like both controllers it joins.
#pragma once

#include "AudioUploadController.h"
#include "SingleViewOpens.h"

#include <functional>
#include <memory>
#include <string>

namespace appshell {

class SingleViewTalk final : public livesingle::TalkController, private ::AudioUploadControllerDelegate {
public:
    // `screen` hears the callbacks; `input` is the microphone (empty: the system's).
    explicit SingleViewTalk(livesingle::TalkDelegate* screen, AQRecorder::InputFactory input = {});
    ~SingleViewTalk() override;

    void setupWithIP(const std::string& ip, std::int64_t port, const std::string& mac, const std::string& username,
                     const std::string& password) override;
    void start() override;
    void stop() override;

    ::AudioUploadController& controller() { return *talk_; }

private:
    void audioUploadDidConnected() override;
    void audioUploadInitFail() override;
    void audioUploadAuthFail() override;
    void audioUploadConnectFail() override;
    void audioUploadDidDisconnected() override;
    void audioUploadNoMicrophone() override;
    void audioUploadSoundLost() override;

    std::unique_ptr<::AudioUploadController> talk_;
};

// What the program hands the screen as SingleViewServices::makeTalk.
std::function<std::unique_ptr<livesingle::TalkController>(livesingle::TalkDelegate*)> singleViewTalkFactory(
    AQRecorder::InputFactory input = {});

}  // namespace appshell
