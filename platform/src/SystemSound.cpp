#include "platform/SystemSound.h"

#include <QSoundEffect>
#include <QUrl>

#include <cstring>
#include <fstream>
#include <vector>

namespace platform {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// A shutter click is a fraction of a second; a file far larger is not one.
constexpr std::uintmax_t kMaxSoundFileBytes = 4u << 20;

}  // namespace

SystemSound::SystemSound() = default;
SystemSound::~SystemSound() = default;

bool SystemSound::isPlayableWave(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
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
        if (length > bytes.size() - body)
            return false;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) {
            if (length < 16)
                return false;
            const auto format = le16(bytes.data() + body);
            const auto channels = le16(bytes.data() + body + 2);
            const auto bits = le16(bytes.data() + body + 14);
            pcm = format == 1 && channels >= 1 && channels <= 2 && (bits == 8 || bits == 16);
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            data = length > 0;
        }
        at = body + length + (length & 1u);
    }
    return pcm && data;
}

std::uint32_t SystemSound::createSystemSound(const std::filesystem::path& file) {
    if (!isPlayableWave(file))
        return 0;
    Entry entry;
    entry.effect = std::make_unique<QSoundEffect>();
    entry.effect->setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    const auto id = next_++;
    sounds_.emplace(id, std::move(entry));
    return id;
}

void SystemSound::play(std::uint32_t sound) {
    auto it = sounds_.find(sound);
    if (it == sounds_.end())
        return;
    ++it->second.plays;
    it->second.effect->play();
}

void SystemSound::dispose(std::uint32_t sound) { sounds_.erase(sound); }

int SystemSound::playCount(std::uint32_t sound) const {
    auto it = sounds_.find(sound);
    return it == sounds_.end() ? 0 : it->second.plays;
}

}  // namespace platform
