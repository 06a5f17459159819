#include "LATMConfig.h"

#include <cctype>

#include "TextCompare.h"

namespace QNTR {

namespace {

constexpr std::uint32_t kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                            22050, 16000, 12000, 11025, 8000,  7350};
constexpr std::uint32_t kAOTSBR = 5;
constexpr std::uint32_t kAOTPS = 29;
constexpr std::uint32_t kSyncExtension = 0x2B7;  // backward-compatible SBR signalling
// A length byte of 255 is followed by more (PayloadLengthInfo); 8191 is the largest AU size the
// 13-bit AU header holds.
constexpr std::uint32_t kMaxAUSize = 8191;

// MSB-first bits; past the end every bit reads as zero.
class Bits {
public:
    explicit Bits(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint32_t get(unsigned count) {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i) {
            std::uint32_t bit = 0;
            if (position_ < data_.size() * 8) {
                bit = (data_[position_ / 8] >> (7 - position_ % 8)) & 1u;
            }
            value = (value << 1) | bit;
            ++position_;
        }
        return value;
    }
    std::uint32_t peek(unsigned count) {
        const std::size_t at = position_;
        const std::uint32_t value = get(count);
        position_ = at;
        return value;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

std::uint32_t audioObjectType(Bits& b) {
    const std::uint32_t type = b.get(5);
    return type == 31 ? 32 + b.get(6) : type;
}

// A sampling frequency index and, for index 15, the explicit rate; 0 for a reserved index.
std::uint32_t samplingFrequency(Bits& b) {
    const std::uint32_t index = b.get(4);
    if (index == 15) {
        return b.get(24);
    }
    return index < 13 ? kSampleRates[index] : 0;
}

bool refuse(t_LATMConfig* config, const char* why) {
    config->refusal = why;
    return false;
}

// AudioSpecificConfig of AAC (ISO/IEC 14496-3 1.6.2.1 with GASpecificConfig 4.4.1).
bool readAudioSpecificConfig(Bits& b, t_LATMConfig* config) {
    std::uint32_t type = audioObjectType(b);
    std::uint32_t rate = samplingFrequency(b);
    const std::uint32_t channels = b.get(4);
    if (type == kAOTSBR || type == kAOTPS) {
        samplingFrequency(b);  // the SBR output rate; the core rate stays the one decoders open with
        type = audioObjectType(b);
    }
    if (type < 1 || type > 4) {
        return refuse(config, "an audio object type other than AAC Main, LC, SSR or LTP");
    }
    if (rate == 0) {
        return refuse(config, "a reserved sampling frequency index");
    }
    if (channels == 0 || channels > 7) {
        return refuse(config, "channels given by a program config element");
    }
    b.get(1);  // frameLengthFlag
    if (b.get(1) != 0) {
        b.get(14);  // coreCoderDelay
    }
    if (b.get(1) != 0) {
        return refuse(config, "an extension flag AAC does not use");
    }
    // A backward-compatible SBR (and PS) signal after the AAC configuration: its length is not
    // given in this mux version, so it is recognised by its sync word, as decoders do.
    if (b.peek(11) == kSyncExtension) {
        b.get(11);
        if (audioObjectType(b) == kAOTSBR && b.get(1) != 0) {
            samplingFrequency(b);
            if (b.peek(11) == 0x548) {
                b.get(11);
                b.get(1);  // psPresentFlag
            }
        }
    }
    config->audioObjectType = type;
    config->sampleRate = rate;
    config->channels = channels == 7 ? 8 : channels;
    return true;
}

}  // namespace

bool LATM_ParseStreamMuxConfig(std::span<const std::uint8_t> bytes, t_LATMConfig* config) {
    *config = t_LATMConfig{};
    if (bytes.empty()) {
        return refuse(config, "an empty config");
    }
    Bits b(bytes);
    if (b.get(1) != 0) {  // audioMuxVersion
        return refuse(config, "audio mux version 1");
    }
    if (b.get(1) == 0) {
        return refuse(config, "streams in different time framing");
    }
    config->subFrames = b.get(6) + 1;
    if (b.get(4) != 0) {
        return refuse(config, "more than one program");
    }
    if (b.get(3) != 0) {
        return refuse(config, "more than one layer");
    }
    if (!readAudioSpecificConfig(b, config)) {
        return false;
    }
    if (b.get(3) != 0) {
        return refuse(config, "a frame length type other than byte lengths");
    }
    b.get(8);  // latmBufferFullness
    config->otherData = b.get(1) != 0;
    // Other data's length and the CRC flag follow; the unpacking needs neither: other data comes
    // after the access units, which are found by their lengths.
    return true;
}

bool LATM_ParseSDP(std::string_view sdp, t_LATMConfig* config) {
    *config = t_LATMConfig{};
    const std::size_t rtpmap = Text_FindNoCase(sdp, "MP4A-LATM/");
    if (rtpmap == std::string_view::npos) {
        return refuse(config, "no MP4A-LATM rtpmap");
    }
    std::size_t sectionEnd = sdp.find("\nm=", rtpmap);
    const std::string_view section =
        sdp.substr(rtpmap, sectionEnd == std::string_view::npos ? sdp.npos : sectionEnd - rtpmap);
    // A parameter's name counts where a parameter starts: after "a=fmtp:<pt> ", ';' or blanks.
    auto value = [&section](std::string_view key) -> std::string_view {
        for (std::size_t found = Text_FindNoCase(section, key); found != std::string_view::npos;
             found = Text_FindNoCase(section, key, found + 1)) {
            const char before = found == 0 ? ' ' : section[found - 1];
            if (before == ';' || std::isspace(static_cast<unsigned char>(before))) {
                std::size_t end = found + key.size();
                while (end < section.size() && section[end] != ';' &&
                       !std::isspace(static_cast<unsigned char>(section[end]))) {
                    ++end;
                }
                return section.substr(found + key.size(), end - found - key.size());
            }
        }
        return {};
    };
    const std::string_view present = value("cpresent=");
    if (present != "0") {
        // The default (cpresent=1): the configuration travels in-band with the audio.
        return refuse(config, "the configuration in-band (cpresent is not 0)");
    }
    const std::string_view hex = value("config=");
    if (hex.empty() || hex.size() % 2 != 0) {
        return refuse(config, "no config of whole bytes");
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = Text_HexDigitValue(hex[i]);
        const int low = Text_HexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0) {
            return refuse(config, "a config that is not hexadecimal");
        }
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return LATM_ParseStreamMuxConfig(bytes, config);
}

LATMUnpackStatus LATM_ToAUHeaderPayload(std::span<const std::uint8_t> element, const t_LATMConfig& config,
                                        std::vector<std::uint8_t>* out) {
    // First the lengths and places of the access units, then the payload they become.
    struct Unit {
        std::size_t at;
        std::size_t size;
    };
    std::vector<Unit> units;
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < config.subFrames; ++i) {
        std::size_t size = 0;
        for (;;) {
            if (at >= element.size()) {
                return LATMUnpackStatus::Short;
            }
            const std::uint8_t byte = element[at++];
            size += byte;
            if (byte != 0xFF) {
                break;
            }
        }
        if (size > element.size() - at) {
            return LATMUnpackStatus::Short;
        }
        if (size > kMaxAUSize) {
            return LATMUnpackStatus::TooLarge;
        }
        units.push_back({at, size});
        at += size;
    }
    // What remains is other data (or padding); it is not audio.
    out->clear();
    const std::size_t headerBits = 16 * units.size();
    out->push_back(static_cast<std::uint8_t>(headerBits >> 8));
    out->push_back(static_cast<std::uint8_t>(headerBits));
    for (const Unit& u : units) {
        const std::uint32_t header = static_cast<std::uint32_t>(u.size) << 3;  // index 0
        out->push_back(static_cast<std::uint8_t>(header >> 8));
        out->push_back(static_cast<std::uint8_t>(header));
    }
    for (const Unit& u : units) {
        out->insert(out->end(), element.begin() + static_cast<std::ptrdiff_t>(u.at),
                    element.begin() + static_cast<std::ptrdiff_t>(u.at + u.size));
    }
    return LATMUnpackStatus::Ok;
}

}  // namespace QNTR
