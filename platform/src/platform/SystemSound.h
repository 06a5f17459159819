// Short interface sounds (the shutter click) as the screens use them: a sound is registered
// once from a file and played by its identifier. Qt Multimedia's QSoundEffect plays it; a file
// that is not a readable PCM WAV gives identifier 0, and playing 0 or an unknown identifier
// does nothing.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

class QSoundEffect;

namespace platform {

class SystemSound {
public:
    SystemSound();
    ~SystemSound();
    SystemSound(const SystemSound&) = delete;
    SystemSound& operator=(const SystemSound&) = delete;

    // The sound's identifier (from 1), or 0 when the file cannot be read as a PCM WAV.
    std::uint32_t createSystemSound(const std::filesystem::path& file);
    void play(std::uint32_t sound);
    void dispose(std::uint32_t sound);
    // How often play() started the sound (the sound card may play nothing).
    int playCount(std::uint32_t sound) const;

    // True for a RIFF/WAVE file with a PCM format chunk and a data chunk inside its length.
    static bool isPlayableWave(const std::filesystem::path& file);

private:
    struct Entry {
        std::unique_ptr<QSoundEffect> effect;
        int plays = 0;
    };
    std::map<std::uint32_t, Entry> sounds_;
    std::uint32_t next_ = 1;
};

}  // namespace platform
