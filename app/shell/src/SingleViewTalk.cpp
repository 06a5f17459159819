#include "SingleViewTalk.h"

#include <limits>

namespace appshell {

SingleViewTalk::SingleViewTalk(livesingle::AudioUploadControllerDelegate* screen, AQRecorder::InputFactory input)
    : livesingle::AudioUploadController(screen) {
    ::AudioUploadControllerDelegate* self = this;
    talk_ = std::make_unique<::AudioUploadController>(self, std::move(input));
}

// The real controller goes first: once it is gone, none of its queued callbacks reaches this.
SingleViewTalk::~SingleViewTalk() { talk_.reset(); }

void SingleViewTalk::setupWithIP(const std::string& ip, std::int64_t port, const std::string& mac,
                                 const std::string& username, const std::string& password) {
    livesingle::AudioUploadController::setupWithIP(ip, port, mac, username, password);
    // A port no socket can have is dialled as none (0), not wrapped onto some other port.
    const bool valid = port > 0 && port <= std::numeric_limits<std::uint16_t>::max();
    talk_->setupWithIP(ip, valid ? static_cast<int>(port) : 0, mac, username, password);
}

void SingleViewTalk::start() { talk_->start(); }

void SingleViewTalk::stop() { talk_->stop(); }

void SingleViewTalk::audioUploadDidConnected() { raiseConnected(); }
void SingleViewTalk::audioUploadInitFail() { raiseInitFail(); }
void SingleViewTalk::audioUploadAuthFail() { raiseAuthFail(); }
void SingleViewTalk::audioUploadConnectFail() { raiseConnectFail(); }
void SingleViewTalk::audioUploadDidDisconnected() { raiseDisconnected(); }
void SingleViewTalk::audioUploadNoMicrophone() { raiseNoMicrophone(); }

std::function<std::unique_ptr<livesingle::AudioUploadController>(livesingle::AudioUploadControllerDelegate*)>
singleViewTalkFactory(AQRecorder::InputFactory input) {
    return [input = std::move(input)](livesingle::AudioUploadControllerDelegate* screen) {
        return std::make_unique<SingleViewTalk>(screen, input);
    };
}

}  // namespace appshell
