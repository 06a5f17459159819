// A streaming view's playback side that records each call as one word ("setup <address>",
// "tcp", "audio on", "start", "end", "forward", "speed 4"...) and reports the status a test
// sets.
#pragma once

#include "PlaybackSession.h"

#include <string>
#include <vector>

namespace playback {

class FakePlaybackStream : public PlaybackStream {
public:
    void setupPlayback(const std::string&, const std::string&, const std::string& address) override {
        calls.push_back("setup " + address);
    }
    void preferProtocolHTTPS() override { calls.push_back("https"); }
    void preferProtocolTCP() override { calls.push_back("tcp"); }
    void enableAudio() override { calls.push_back("audio on"); }
    void disableAudio() override { calls.push_back("audio off"); }
    void startStreaming() override {
        calls.push_back("start");
        streamStatus = 0;
    }
    void endStreaming() override {
        calls.push_back("end");
        streamStatus = 2;
    }
    int status() const override { return streamStatus; }
    void playbackPause() override { calls.push_back("pause"); }
    void playbackResume() override { calls.push_back("resume"); }
    void playbackForward() override { calls.push_back("forward"); }
    void playbackBackward() override { calls.push_back("backward"); }
    void playbackForwardSpeed(int speed) override { calls.push_back("speed " + std::to_string(speed)); }

    // The calls since the last take.
    std::vector<std::string> take() {
        auto out = std::move(calls);
        calls.clear();
        return out;
    }
    std::size_t starts() const {
        std::size_t n = 0;
        for (const auto& c : calls) {
            n += c == "start";
        }
        return n;
    }

    std::vector<std::string> calls;
    int streamStatus = 2;
};

}  // namespace playback
