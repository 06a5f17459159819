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

void AQRecorder::inputCallback(std::span<const std::int16_t> samples) {
    // The input runs while this is called, and input_ is not changed until it has stopped.
    if (!soundLostTold_ && input_ && input_->droppedBuffers() > 0) {
        soundLostTold_ = true;
        TidewellLog_Print("talk", QNTR::Log::kError, "Error: captured sound was lost (%llu buffers)",
                          static_cast<unsigned long long>(input_->droppedBuffers()));
        if (soundLost_)
            soundLost_();
    }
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
