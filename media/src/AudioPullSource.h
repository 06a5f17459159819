// What the audio output pulls decoded PCM from: the stream driver of a tile.
#pragma once

#include <cstdint>

class AudioPullSource {
public:
    // Results of getAudioData.
    static constexpr int kDecoded = 0;
    static constexpr int kNoData = -1;    // nothing queued, paused, or the decoder gave nothing
    static constexpr int kStopping = -2;  // the stream is stopping

    virtual ~AudioPullSource() = default;
    // Decodes the next queued audio frame into buffer. byteCount: the capacity in bytes on entry,
    // the bytes written on return. Called on the audio pull thread.
    virtual int getAudioData(std::uint8_t* buffer, int* byteCount) = 0;
};
