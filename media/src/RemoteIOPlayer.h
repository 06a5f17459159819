// Plays the audio of one stream: the output's pull thread takes decoded PCM from the stream
// driver one frame at a time, keeps what the output did not ask for yet, and plays silence when
// nothing is there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "AudioPullSource.h"
#include "platform/AudioOutput.h"

class RemoteIOPlayer {
public:
    // Size of the decode buffer and the most PCM kept between pulls.
    static constexpr std::uint32_t kBufferBytes = 192000;

    using OutputFactory = std::function<std::unique_ptr<platform::AudioOutput>(const platform::AudioFormat&)>;

    // factory: makes the output for the stream's format (the default sound device by default).
    explicit RemoteIOPlayer(OutputFactory factory = {});
    ~RemoteIOPlayer();
    RemoteIOPlayer(const RemoteIOPlayer&) = delete;
    RemoteIOPlayer& operator=(const RemoteIOPlayer&) = delete;

    // The source is not owned; it must outlive every start until the matching stop.
    void setFrameManager(AudioPullSource* source) { m_pFrameMgr = source; }
    AudioPullSource* frameManager() const { return m_pFrameMgr; }

    // Sets up the buffers and the output for a stream. AAC and AMR play 32-bit float, G.711 and
    // G.726 16-bit signed. AAC always plays two channels, as the decoder always gives two.
    void intialiseAudio(std::uint32_t mediaType, std::uint32_t sampleRate, std::uint32_t channels);

    // 0 on success; -1 when not set up or the output refused to start.
    int start();
    // Stops the pull and returns when it no longer runs; 0. At once when already stopped.
    int stop();
    // Stops, frees the buffers and the output.
    void cleanUp();

    // The pull: fills every byte of out (whole frames) from the kept PCM and the source.
    void renderCallback(std::span<std::uint8_t> out);

    const platform::AudioFormat& audioFormat() const { return audioFormat_; }
    std::uint32_t bufferedBytes() const { return m_iBuffSize; }
    const std::uint8_t* buffer() const { return m_pbyBuff.data(); }

private:
    void keep(const std::uint8_t* data, std::uint32_t bytes);

    OutputFactory factory_;
    std::unique_ptr<platform::AudioOutput> output_;
    platform::AudioFormat audioFormat_;
    AudioPullSource* m_pFrameMgr = nullptr;
    std::vector<std::uint8_t> m_pbyTemBuff;
    std::vector<std::uint8_t> m_pbyBuff;
    std::uint32_t m_iBuffSize = 0;
    std::atomic<bool> m_bExit{false};
};
