/*
 * Works as an adapter between two talk interfaces: calls from the screen go down to an owned
 * upload controller, and its events come back through the overrides here to the screen. The
 * controller lives exactly as long as the adapter, so setup, start and stop need no null check.
 * The factory at the end builds one adapter per call.
 */
#include "SingleViewTalk.h"

#include <limits>

namespace appshell {

SingleViewTalk::SingleViewTalk(livesingle::TalkDelegate* screen, AQRecorder::InputFactory input)
    : livesingle::TalkController(screen) {
    ::AudioUploadControllerDelegate* self = this;
    // make_unique could not convert a plain this to the privately inherited delegate base, so the
    // conversion is done beforehand in self.
    talk_ = std::make_unique<::AudioUploadController>(self, std::move(input));
}

// The real controller goes first: once it is gone, none of its queued callbacks reaches this.
SingleViewTalk::~SingleViewTalk() { talk_.reset(); }

void SingleViewTalk::setupWithIP(const std::string& ip, std::int64_t port, const std::string& mac,
                                 const std::string& username, const std::string& password) {
    // A port no socket can have is dialled as none (0), not wrapped onto some other port.
    const bool valid = port > 0 && port <= std::numeric_limits<std::uint16_t>::max();
    // For example, 65535 passes unchanged, while 65536, 0 and -1 all become 0.
    talk_->setupWithIP(ip, valid ? static_cast<int>(port) : 0, mac, username, password);
}

void SingleViewTalk::start() { talk_->start(); }

void SingleViewTalk::stop() { talk_->stop(); }

void SingleViewTalk::audioUploadDidConnected() {
    // The delegate is fetched afresh for each event; when it is null, the event is dropped.
    if (auto* screen = delegate())
        screen->audioUploadDidConnected();
}
void SingleViewTalk::audioUploadInitFail() {
    if (auto* screen = delegate())
        screen->audioUploadInitFail();
}
void SingleViewTalk::audioUploadAuthFail() {
    if (auto* screen = delegate())
        screen->audioUploadAuthFail();
}
void SingleViewTalk::audioUploadConnectFail() {
    if (auto* screen = delegate())
        screen->audioUploadConnectFail();
}
void SingleViewTalk::audioUploadDidDisconnected() {
    if (auto* screen = delegate())
        screen->audioUploadDidDisconnected();
}
void SingleViewTalk::audioUploadNoMicrophone() {
    if (auto* screen = delegate())
        screen->audioUploadNoMicrophone();
}
void SingleViewTalk::audioUploadSoundLost() {
    if (auto* screen = delegate())
        screen->audioUploadSoundLost();
}

std::function<std::unique_ptr<livesingle::TalkController>(livesingle::TalkDelegate*)> singleViewTalkFactory(
    AQRecorder::InputFactory input) {
    return [input = std::move(input)](livesingle::TalkDelegate* screen) {
        // Copied, not moved, so the factory can be called again with its input intact.
        return std::make_unique<SingleViewTalk>(screen, input);
    };
}

}  // namespace appshell
