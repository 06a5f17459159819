/*
 * Plays short WAVE files by id through Qt's default audio output. createSystemSound() checks a
 * file and copies its samples into memory, so the file is not read again; play() makes the sink on
 * first use and restarts it on later calls. Each entry owns its sink and the buffer the sink reads
 * from, and the sink must stop before that buffer is replaced or destroyed.
 */
#include "platform/SystemSound.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>

#include <cstring>
#include <fstream>
#include <vector>

namespace platform {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not overflow a
    // signed int.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// A shutter click is a fraction of a second; a file far larger is not one.
constexpr std::uintmax_t kMaxSoundFileBytes = 4u << 20;

// A RIFF/WAVE file with a PCM format chunk and a data chunk inside its length: its format and
// samples.
struct Wave {
    int rate = 0;
    int channels = 0;
    int bits = 0;
    std::vector<std::uint8_t> samples;
};

// Walks the chunks after the 12-byte header and skips those it does not know. In the plainest file
// the format chunk starts at 12 with a 16-byte body, the data chunk at 36 and the samples at 44.
// On failure wave may be partly filled.
bool readWave(const std::filesystem::path& file, Wave& wave) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // At least 12 bytes must be there for the two tag comparisons below; the upper limit bounds
    // the allocation.
    if (error || size < 12 || size > kMaxSoundFileBytes)
        return false;
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes(size);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        return false;
    if (std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    bool pcm = false;
    bool data = false;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t length = le32(bytes.data() + at + 4);
        const std::size_t body = at + 8;
        // Compared by subtraction, which cannot wrap because the loop condition keeps body within
        // the file; adding a huge length could.
        if (length > bytes.size() - body)
            return false;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) {
            if (length < 16)
                return false;
            const auto format = le16(bytes.data() + body);
            wave.channels = le16(bytes.data() + body + 2);
            wave.rate = static_cast<int>(le32(bytes.data() + body + 4));
            wave.bits = le16(bytes.data() + body + 14);
            // Format tag 1 is plain PCM. Only mono or stereo at 8 or 16 bits passes, which are the
            // two sample formats play() chooses between.
            pcm = format == 1 && wave.channels >= 1 && wave.channels <= 2 && (wave.bits == 8 || wave.bits == 16) &&
                  wave.rate > 0;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            data = length > 0;
            wave.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(body),
                                bytes.begin() + static_cast<std::ptrdiff_t>(body + length));
        }
        // Chunks are padded to an even length: a body of 5 bytes moves on by 6.
        at = body + length + (length & 1u);
    }
    return pcm && data;
}

}  // namespace

SystemSound::Entry::Entry() = default;
// Declared because the destructor suppresses the implicit move, which createSystemSound() needs to
// put the entry into the map.
SystemSound::Entry::Entry(Entry&&) noexcept = default;
SystemSound::Entry::~Entry() {
    sink.reset();  // stops reading before its buffer goes
}

SystemSound::SystemSound() = default;
SystemSound::~SystemSound() = default;

bool SystemSound::isPlayableWave(const std::filesystem::path& file) {
    Wave wave;
    return readWave(file, wave);
}

// Returns 0 when the file cannot be used.
std::uint32_t SystemSound::createSystemSound(const std::filesystem::path& file) {
    Wave wave;
    if (!readWave(file, wave))
        return 0;
    Entry entry;
    entry.rate = wave.rate;
    entry.channels = wave.channels;
    entry.bits = wave.bits;
    entry.samples =
        QByteArray(reinterpret_cast<const char*>(wave.samples.data()), static_cast<qsizetype>(wave.samples.size()));
    const auto id = next_++;
    sounds_.emplace(id, std::move(entry));
    return id;
}

void SystemSound::play(std::uint32_t sound) {
    auto it = sounds_.find(sound);
    if (it == sounds_.end())
        return;
    Entry& entry = it->second;
    // Counts requests for a known sound, whether or not the device then plays it.
    ++entry.plays;
    if (!entry.sink) {
        QAudioFormat format;
        format.setSampleRate(entry.rate);
        format.setChannelCount(entry.channels);
        format.setSampleFormat(entry.bits == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
        // The output device is picked at the first play and kept for the later ones.
        entry.sink = std::make_unique<QAudioSink>(QMediaDevices::defaultAudioOutput(), format);
    }
    // From the start again, as a click pressed twice sounds twice.
    entry.sink->stop();
    // The old buffer may go only now that the sink is stopped. A new one starts at position zero,
    // and its data must be set before it is opened.
    entry.reader = std::make_unique<QBuffer>();
    entry.reader->setData(entry.samples);
    entry.reader->open(QIODevice::ReadOnly);
    entry.sink->start(entry.reader.get());
}

// Cuts off a sound still playing, through the entry's destructor; an unknown id is ignored.
void SystemSound::dispose(std::uint32_t sound) { sounds_.erase(sound); }

int SystemSound::playCount(std::uint32_t sound) const {
    auto it = sounds_.find(sound);
    return it == sounds_.end() ? 0 : it->second.plays;
}

}  // namespace platform
