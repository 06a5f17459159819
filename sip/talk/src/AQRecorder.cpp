#include "AQRecorder.h"

#include "TidewellLog.h"
#include "G711.h"
#include "SIPLog.h"

#include <cmath>
#include <cstdio>

AQRecorder::AQRecorder(InputFactory factory) : factory_(std::move(factory)) {
    if (!factory_)
        factory_ = [] { return platform::AudioInput::create(); };
}

AQRecorder::~AQRecorder() {
    EndRecord();
    closeTalk();
    waitForHangUps();
}

int AQRecorder::openTalk(const std::string& ip, int port, const std::string& mac, const std::string& user,
                         const std::string& password) {
    closeTalk();
    ip_ = ip == "localhost" ? "127.0.0.1" : ip;
    port_ = port;
    mac_ = mac;
    user_ = user;
    password_ = password;
    agent_ = std::make_unique<SIPAgent>();
    // A port outside 0 to 65535 is no port: the agent refuses it as it does 0.
    const auto sipPort = port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : std::uint16_t{0};
    return agent_->open(ip_, mac_, sipPort, user_, password_, 0);
}

void AQRecorder::closeTalk() {
    if (!agent_)
        return;
    std::shared_ptr<SIPAgent> agent(agent_.release());
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(closersMutex_);
    // Hang-ups that have ended are joined here, so that threads do not pile up over many talks.
    std::erase_if(closers_, [](Closer& closer) {
        if (!closer.done->load())
            return false;
        closer.thread.join();
        return true;
    });
    closers_.push_back(Closer{std::thread([agent, done] {
                                  agent->close();
                                  *done = true;
                              }),
                              done});
}

void AQRecorder::waitForHangUps() {
    std::vector<Closer> closers;
    {
        std::lock_guard lock(closersMutex_);
        closers.swap(closers_);
    }
    for (auto& closer : closers)
        closer.thread.join();
}

std::int64_t AQRecorder::talkSerial() const { return agent_ ? agent_->serial() : 0; }

std::uint64_t AQRecorder::droppedBuffers() const { return input_ ? input_->droppedBuffers() : 0; }

std::uint32_t AQRecorder::computeBufferSize(double sampleRate, std::uint32_t bytesPerFrame, double seconds) {
    const auto frames = static_cast<std::uint32_t>(std::ceil(seconds * sampleRate));
    return frames * bytesPerFrame;
}

AQRecorder::Capture AQRecorder::StartRecord() {
    SIPLog("[AQRecorder] StartRecord");
    input_ = factory_();
    droppedBeforeCall_ = 0;
    callSeenUp_ = false;
    soundLostTold_ = false;
    if (!input_) {
        TidewellLog_Print("talk", QNTR::Log::kNotice, "AudioQueueNewInput failed (no sound input)");
        return Capture::noMicrophone;
    }
    if (!input_->start([this](std::span<const std::int16_t> samples) { inputCallback(samples); })) {
        // A talk that went on without its capture would carry nothing, and nobody would know.
        TidewellLog_Print("talk", QNTR::Log::kError, "Error: AudioQueueStart failed (-1)");
        input_.reset();
        return Capture::failed;
    }
    running_ = true;
    return Capture::started;
}

void AQRecorder::EndRecord() {
    running_ = false;
    if (input_) {
        input_->stop();  // returns after a running callback has returned
        input_.reset();
    }
}

bool AQRecorder::callIsUp() const {
    // agent_ is read only once sending is on: it is set before sending goes on and let go only
    // after the capture has stopped.
    return sending_ && agent_ && agent_->isTalking() && !agent_->isEnded();
}

void AQRecorder::inputCallback(std::span<const std::int16_t> samples) {
    // The input runs while this is called, and input_ is not changed until it has stopped.
    // Only sound lost while the call is up counts. The call comes up, and ends, only inside a
    // step of this thread (below), so between two callbacks it is what the last one left.
    if (input_ && callSeenUp_ && !soundLostTold_ && callIsUp()) {
        const std::uint64_t dropped = input_->droppedBuffers();
        if (dropped > droppedBeforeCall_) {
            soundLostTold_ = true;
            TidewellLog_Print("talk", QNTR::Log::kError,
                              "Error: captured sound was lost during the call (%llu buffers)",
                              static_cast<unsigned long long>(dropped - droppedBeforeCall_));
            if (soundLost_)
                soundLost_();
        }
    }
    sendCaptured(samples);
    // Until the call is seen up, what the input dropped is the baseline: it includes the drops
    // during the step that brought the call up, which held the capture mostly before it was up.
    if (input_ && !callSeenUp_) {
        droppedBeforeCall_ = input_->droppedBuffers();
        callSeenUp_ = callIsUp();
    }
}

void AQRecorder::sendCaptured(std::span<const std::int16_t> samples) {
    if (samples.empty() || !sending_ || !agent_)
        return;
    std::uint8_t codes[platform::AudioInput::bufferSamples];
    const std::size_t count = std::min(samples.size(), std::size(codes));
    G711_EncodeMuLaw(samples.data(), count, codes);
    agent_->sendAudio(codes, count);
    // The call client sends what waits once in a cycle of its steps. While the call is up, step
    // on until this buffer has gone out, so that every 20 ms leaves as a packet of its own when it
    // is heard, instead of four at a time 80 ms apart. (Before the call is up a step may wait on
    // the socket: one step per buffer then.)
    for (int step = 0; step < kStepsPerCycle && agent_->isTalking() && !agent_->isEnded() && agent_->hasAudioWaiting();
         ++step) {
        agent_->sendAudio(nullptr, 0);
    }
}
