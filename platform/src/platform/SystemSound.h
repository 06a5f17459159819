// Short interface sounds (the shutter click) as the screens use them: a sound is registered
// once from a file and played by its identifier. The file's PCM samples are read once and played
// from memory through a Qt Multimedia audio sink (QSoundEffect's shared cache loads files in a
// thread of its own and leaves that load behind when the process ends during it); a file that is
// not a readable PCM WAV gives identifier 0, and playing 0 or an unknown identifier does nothing.
//
// Main thread only.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

class QAudioSink;
class QBuffer;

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
        Entry();
        Entry(Entry&&) noexcept;
        ~Entry();
        int rate = 0;
        int channels = 0;
        int bits = 0;
        QByteArray samples;
        std::unique_ptr<QBuffer> reader;   // what the sink reads; outlives it
        std::unique_ptr<QAudioSink> sink;  // made at the first play
        int plays = 0;
    };
    std::map<std::uint32_t, Entry> sounds_;
    std::uint32_t next_ = 1;
};

}  // namespace platform
