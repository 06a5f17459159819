#include "RemoteIOPlayer.h"

#include <algorithm>
#include <cstring>

#include "Tidewell.h"

RemoteIOPlayer::RemoteIOPlayer(OutputFactory factory) : factory_(std::move(factory)) {
    if (!factory_)
        factory_ = [](const platform::AudioFormat& f) { return platform::AudioOutput::create(f); };
}

RemoteIOPlayer::~RemoteIOPlayer() { cleanUp(); }

void RemoteIOPlayer::intialiseAudio(std::uint32_t mediaType, std::uint32_t sampleRate, std::uint32_t channels) {
    cleanUp();
    m_iBuffSize = 0;
    m_pbyTemBuff.assign(kBufferBytes, 0);
    m_pbyBuff.assign(kBufferBytes, 0);
    platform::AudioFormat format;
    format.sampleRate = static_cast<int>(sampleRate);
    format.channelCount = static_cast<int>(std::max<std::uint32_t>(channels, 1));
    if (mediaType == kTidewellMediaAAC || mediaType == kTidewellMediaAMRStorage) {
        format.sampleFormat = platform::SampleFormat::Float32;
    } else {
        format.sampleFormat = platform::SampleFormat::Int16;
    }
    // The AAC decoder always gives two interleaved channels; a stream that declares one would
    // otherwise play at half speed.
    if (mediaType == kTidewellMediaAAC)
        format.channelCount = 2;
    audioFormat_ = format;
    output_ = factory_(audioFormat_);
}

int RemoteIOPlayer::start() {
    if (!output_ || m_pbyBuff.empty())
        return -1;
    if (output_->isRunning())
        return 0;
    m_bExit = false;
    return output_->start([this](std::span<std::uint8_t> out) { renderCallback(out); }) ? 0 : -1;
}

int RemoteIOPlayer::stop() {
    m_bExit = true;
    // The output's stop returns only once the pull has ended, so the buffers are ours again.
    if (output_)
        output_->stop();
    return 0;
}

void RemoteIOPlayer::cleanUp() {
    stop();
    output_.reset();
    m_pbyTemBuff = {};
    m_pbyBuff = {};
    m_iBuffSize = 0;
}

void RemoteIOPlayer::keep(const std::uint8_t* data, std::uint32_t bytes) {
    // Bound the kept PCM: when a frame does not fit, the oldest PCM (in whole frames) makes room,
    // so the sound stays close to live instead of lagging or overrunning the buffer.
    bytes = std::min(bytes, kBufferBytes);
    if (m_iBuffSize + bytes > kBufferBytes) {
        const auto frame = static_cast<std::uint32_t>(audioFormat_.bytesPerFrame());
        std::uint32_t drop = m_iBuffSize + bytes - kBufferBytes;
        drop = std::min(m_iBuffSize, (drop + frame - 1) / frame * frame);
        std::memmove(m_pbyBuff.data(), m_pbyBuff.data() + drop, m_iBuffSize - drop);
        m_iBuffSize -= drop;
    }
    std::memcpy(m_pbyBuff.data() + m_iBuffSize, data, bytes);
    m_iBuffSize += bytes;
}

void RemoteIOPlayer::renderCallback(std::span<std::uint8_t> out) {
    // A request larger than half the kept buffer is served in parts, so the PCM it needs always
    // fits in what is kept.
    const auto frame = static_cast<std::size_t>(std::max(1, audioFormat_.bytesPerFrame()));
    const std::size_t part = kBufferBytes / 2 / frame * frame;
    if (out.size() > part) {
        for (std::size_t at = 0; at < out.size(); at += part) {
            renderCallback(out.subspan(at, std::min(part, out.size() - at)));
        }
        return;
    }
    const std::size_t n = out.size();
    // Every byte the output asked for is written: silence wherever no PCM is there, so the
    // device never plays what was left in its buffer.
    if (m_bExit || m_pbyBuff.empty()) {
        std::fill(out.begin(), out.end(), std::uint8_t{0});
        return;
    }
    for (;;) {
        if (m_iBuffSize >= n) {
            std::memcpy(out.data(), m_pbyBuff.data(), n);
            std::memmove(m_pbyBuff.data(), m_pbyBuff.data() + n, m_iBuffSize - n);
            m_iBuffSize -= static_cast<std::uint32_t>(n);
            return;
        }
        int bytes = static_cast<int>(kBufferBytes);
        const int result =
            m_pFrameMgr ? m_pFrameMgr->getAudioData(m_pbyTemBuff.data(), &bytes) : AudioPullSource::kNoData;
        if (result != AudioPullSource::kDecoded || m_bExit || bytes <= 0) {
            // What is kept plays first; the rest of the request is silence.
            std::memcpy(out.data(), m_pbyBuff.data(), m_iBuffSize);
            std::fill(out.begin() + m_iBuffSize, out.end(), std::uint8_t{0});
            m_iBuffSize = 0;
            return;
        }
        keep(m_pbyTemBuff.data(), static_cast<std::uint32_t>(std::min<int>(bytes, kBufferBytes)));
    }
}
