#include "PacketParserJaskComponent.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#include "DataPacket.h"
#include "MediaUnpack.h"
#include "MediaUnpackMP4V.h"
#include "SPSReader.h"
#include "TextCompare.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {

// MPEG-4 video start codes (the byte after 00 00 01).
constexpr std::uint8_t kStartCodePrefix[3] = {0x00, 0x00, 0x01};
constexpr std::uint8_t kVisualObjectSequence = 0xB0;
constexpr std::uint8_t kVisualObject = 0xB5;
constexpr std::uint8_t kLastLayerCode = 0x2F;  // 00-1F video object, 20-2F video object layer

// The MPEG-4 video and RTP audio unpackers join the engine's hook table.
void registerUnpackHooks() { MediaUnpack_RegisterMP4V(); }

bool isTerminator(char c) { return c == ';' || c == '\n' || c == '\r'; }

// The first "m=video" section of an SDP, up to the next media line; without a video media line,
// the text before the first media line (all of it when there is none: a bare fmtp line).
std::string_view videoSection(std::string_view sdp) {
    auto mediaLine = [&sdp](std::string_view key, std::size_t from) {
        for (std::size_t at = sdp.find(key, from); at != std::string_view::npos; at = sdp.find(key, at + 1)) {
            if (at == 0 || sdp[at - 1] == '\n') {
                return at;
            }
        }
        return std::string_view::npos;
    };
    const std::size_t video = mediaLine("m=video", 0);
    if (video == std::string_view::npos) {
        return sdp.substr(0, mediaLine("m=", 0));
    }
    const std::size_t next = mediaLine("m=", video + 1);
    return sdp.substr(video, next == std::string_view::npos ? std::string_view::npos : next - video);
}

std::string_view sdpText(const void* text, std::uint32_t length) {
    const char* chars = static_cast<const char*>(text);
    return {chars, length != 0 ? length : std::strlen(chars)};
}

// A decimal number (optional sign) at the start of text, as "%hd" reads it; 0 when there is none.
std::int16_t readShort(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
        ++at;
    }
    if (at < text.size() && text[at] == '+') {
        ++at;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    (void)end;
    if (error != std::errc{} || value < std::numeric_limits<std::int16_t>::min() ||
        value > std::numeric_limits<std::int16_t>::max()) {
        return 0;
    }
    return static_cast<std::int16_t>(value);
}

std::int32_t readInt(std::string_view text, std::size_t* used) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    *used = error == std::errc{} ? static_cast<std::size_t>(end - text.data()) : 0;
    return error == std::errc{} ? value : 0;
}

}  // namespace

PacketParserJaskComponent::PacketParserJaskComponent(e_ParserKind kind, const t_PacketParserCreateInfo* info)
    : PacketParser(kind, info) {}

PacketParserJaskComponent::~PacketParserJaskComponent() = default;

int PacketParserJaskComponent::initialize(std::uint32_t value) {
    registerUnpackHooks();
    if (createUnpackContext() != 0) {
        return -1;
    }
    MediaUnpack_Reset(unpack_, kind_ == eParserKind_Audio ? eMediaUnpack_RTSPAudio : eMediaUnpack_MP4V);
    return PacketParser::initialize(value);
}

int PacketParserJaskComponent::getVideoFrameCount(std::int32_t* count) {
    if (count != nullptr) {
        *count = videoFrameCount_;
    }
    return 0;
}

int PacketParserJaskComponent::getAudioFrameCount(std::int32_t* count) {
    if (count != nullptr) {
        *count = audioFrameCount_;
    }
    return 0;
}

void PacketParserJaskComponent::detectSize(std::uint32_t mediaType, std::span<const std::uint8_t> payload) {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool found = false;
    if (mediaType == kTidewellMediaH264) {
        found = H264SPS_GetPictureSize(payload, &width, &height) == kSPSOk;
    } else if (mediaType == kTidewellMediaH265) {
        found = HEVCSPS_GetPictureSize(payload, &width, &height) == kSPSOk;
    } else if (mediaType == kTidewellMediaJPEG || mediaType == kTidewellMediaH263 || mediaType == kTidewellMediaMPEG4) {
        TMediaDataPacketInfo frame{};
        frame.data = const_cast<std::uint8_t*>(payload.data());
        frame.payloadLength = static_cast<std::uint32_t>(payload.size());
        frame.mediaType = mediaType;
        frame.frameType = 0;
        found = sizeDetect_.detect(frame, &width, &height) == 1;
    }
    if (!found || width <= 0 || height <= 0) {
        width = 0;
        height = 0;
    }
    width_ = static_cast<std::uint32_t>(width);
    height_ = static_cast<std::uint32_t>(height);
    providerMediaType_ = mediaType;
}

int PacketParserJaskComponent::inputPacket(t_streamermedia_buffer* record, std::uint8_t* /*extra*/,
                                           std::uint32_t /*value*/, std::uint32_t kind) {
    if (unpack_ == nullptr || record == nullptr) {
        return -1;
    }
    if (rawPassThrough_ != 0) {
        if (rawInputCallback_) {
            rawInputCallback_(kind, record->payload, record->payloadLength);
        }
        return 0;
    }
    t_RTPView* view = record->rtp;
    if (kind_ == eParserKind_Audio && latm_ && (view == nullptr || view->extension == 0)) {
        return inputLATM(record);
    }
    if (kind_ == eParserKind_Video) {
        const bool header = view != nullptr && view->extension != 0 && videoHeaderLength_ >= kDataPacketFixedSize &&
                            record->payload != nullptr && videoHeaderLength_ <= record->payloadLength;
        if (header) {
            const std::uint8_t* h = record->payload;
            const std::uint32_t total = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) |
                                        (std::uint32_t{h[2]} << 8) | std::uint32_t{h[3]};
            const std::uint64_t capacity = std::uint64_t{videoHeaderLength_} + total + kJaskFrameCapacitySlack;
            setFrameCapacity(static_cast<std::uint32_t>(
                std::min<std::uint64_t>(capacity, std::numeric_limits<std::uint32_t>::max())));
            TMediaDataPacketInfo info{};
            info.data = record->payload;
            info.recordSize = kTidewellMediaPacketInfoSize;
            if (DataPacket_Parse(&info, videoHeaderLength_) == kDataPacketOk && info.frameType == 0) {
                // The payload after the device header: the RTP payload of a decomposed packet.
                std::span<const std::uint8_t> payload;
                if (view->fromContainer != 0 && view->payload != nullptr) {
                    payload = {view->payload, view->payloadLength};
                } else {
                    payload = {record->payload + videoHeaderLength_, record->payloadLength - videoHeaderLength_};
                }
                detectSize(info.mediaType, payload);
            }
        } else {
            setFrameCapacity(0);
        }
        if (sizeDetect_.mediaType() == kTidewellMediaJPEG && (width_ == 0 || height_ == 0) &&
            record->payload != nullptr) {
            // The baseline frame header: FF C0, length, precision, height, width.
            const std::uint8_t* data = record->payload;
            for (std::uint32_t at = 0; at + 9 <= record->payloadLength; ++at) {
                if (data[at] == 0xFF && data[at + 1] == 0xC0) {
                    height_ = (std::uint32_t{data[at + 5]} << 8) | data[at + 6];
                    width_ = (std::uint32_t{data[at + 7]} << 8) | data[at + 8];
                    break;
                }
            }
        }
        if (configPending_ && !header && record->payload != nullptr) {
            switch (configStep(std::span<const std::uint8_t>(record->payload, record->payloadLength))) {
            case ConfigStep::Insert: {
                // The stream carries no configuration of its own: it goes in front of the
                // first whole picture, in a buffer of our own (the packet has no room
                // before its payload).
                configPending_ = false;
                joined_.assign(videoConfig_.begin(), videoConfig_.end());
                joined_.insert(joined_.end(), record->payload, record->payload + record->payloadLength);
                const auto added = static_cast<std::uint32_t>(videoConfig_.size());
                record->payload = joined_.data();
                record->payloadLength += added;
                record->receivedLength += added;
                if (view != nullptr) {
                    view->payload = joined_.data();
                    view->payloadLength = record->payloadLength;
                }
                break;
            }
            case ConfigStep::StreamHasIt:
                configPending_ = false;
                break;
            case ConfigStep::Skip:
                // The rest of a picture whose start we never got (the packets before the
                // PLAY reply are not handed on): undecodable, and without a picture start
                // there is nowhere to put the configuration yet.
                if (skippedBeforePicture_++ == 0) {
                    TDWL_LOG(Log::kInfo,
                             "TDWL2:PacketParser:PacketParserJaskComponent:: MPEG-4 stream joined "
                             "mid-picture; waiting for a picture start, IP = %s",
                             hostName());
                }
                return 0;
            }
        }
    }
    return static_cast<int>(MediaUnpack_InputPacket(unpack_, record));
}

int PacketParserJaskComponent::inputLATM(t_streamermedia_buffer* record) {
    t_RTPView* view = record->rtp;
    if (latmConfig_.refusal != nullptr || view == nullptr || record->payload == nullptr) {
        return 0;  // the container does not hand a stream it cannot carry; nothing to unpack
    }
    // A lost packet inside an element leaves it unreadable: it is dropped at its marker.
    if (!latmElement_.empty() && view->sequence != static_cast<std::uint16_t>(latmSequence_ + 1)) {
        latmBroken_ = true;
    }
    latmSequence_ = view->sequence;
    if (latmElement_.size() + record->payloadLength > kPacketParserAudioCapacity) {
        latmBroken_ = true;  // more than an audio frame holds
    } else {
        latmElement_.insert(latmElement_.end(), record->payload, record->payload + record->payloadLength);
    }
    if (view->marker == 0) {
        return 0;
    }
    const bool broken = latmBroken_;
    latmBroken_ = false;
    LATMUnpackStatus status = LATMUnpackStatus::Short;
    if (!broken) {
        status = LATM_ToAUHeaderPayload(latmElement_, latmConfig_, &latmPayload_);
    }
    latmElement_.clear();
    if (status != LATMUnpackStatus::Ok) {
        record->error = e_PacketError::BadPayload;
        if (!latmReported_) {
            latmReported_ = true;
            TDWL_LOG(
                Log::kError,
                "TDWL2:PacketParser:PacketParserJaskComponent:: LATM element %s, dropped (said once), IP = %s",
                broken ? "incomplete" : (status == LATMUnpackStatus::Short ? "shorter than its lengths" : "too large"),
                hostName());
        }
        return 0;
    }
    record->payload = latmPayload_.data();
    record->payloadLength = static_cast<std::uint32_t>(latmPayload_.size());
    view->payload = latmPayload_.data();
    view->payloadLength = record->payloadLength;
    return static_cast<int>(MediaUnpack_InputPacket(unpack_, record));
}

PacketParserJaskComponent::ConfigStep PacketParserJaskComponent::configStep(
    std::span<const std::uint8_t> payload) const {
    if (payload.size() < sizeof(kStartCodePrefix) + 1 ||
        std::memcmp(payload.data(), kStartCodePrefix, sizeof(kStartCodePrefix)) != 0) {
        // No start code: a piece from inside a picture. Only a stream known to be MPEG-4 is
        // held back; any other payload on this component goes on as it came.
        return mpeg4Stream_ ? ConfigStep::Skip : ConfigStep::StreamHasIt;
    }
    const std::uint8_t code = payload[sizeof(kStartCodePrefix)];
    if (code == kVisualObjectSequence || code == kVisualObject || code <= kLastLayerCode) {
        return ConfigStep::StreamHasIt;
    }
    // A group of pictures, a picture, or user data ahead of one.
    return ConfigStep::Insert;
}

std::vector<std::uint8_t> PacketParserJaskComponent::parseVideoConfig(std::string_view text) {
    std::vector<std::uint8_t> out;
    // Only the video media section counts: an audio section's "config=" (AAC) is not ours.
    const std::string_view sdp = videoSection(text);
    if (sdp.find("sprop-parameter-sets") != std::string_view::npos) {
        return out;
    }
    constexpr std::string_view kKey = "config=";
    const std::size_t at = sdp.find(kKey);
    if (at == std::string_view::npos) {
        return out;
    }
    const std::string_view rest = sdp.substr(at + kKey.size());
    const std::size_t semicolon = rest.find(';');
    std::size_t length = 0;
    if (semicolon == kJaskConfigFixedLength) {
        length = kJaskConfigFixedLength;
    } else if (semicolon != std::string_view::npos) {
        const std::size_t lineFeed = rest.find('\n');
        length = lineFeed != std::string_view::npos ? lineFeed : semicolon;
    } else {
        const std::size_t lineEnd = rest.find("\r\n");
        if (lineEnd == std::string_view::npos) {
            return out;
        }
        length = lineEnd;
    }
    for (std::size_t i = 0; i < length / 2 && out.size() < kJaskMaxVideoConfig; ++i) {
        const std::size_t pos = 2 * i;
        if (pos + 1 >= rest.size() || isTerminator(rest[pos])) {
            break;
        }
        const int high = Text_HexDigitValue(rest[pos]);
        const int low = Text_HexDigitValue(rest[pos + 1]);
        if (high < 0 || low < 0) {
            break;
        }
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

bool PacketParserJaskComponent::readsAudioNamed(std::string_view name) {
    if (Text_FindNoCase(name, "G726", 0) != std::string_view::npos) {
        return true;
    }
    for (const std::string_view read : {"PCMU", "PCMA", "AMR", "mpeg4-generic", "MP4A-LATM", "audio-quentar"}) {
        if (Text_EqualsNoCase(name, read)) {
            return true;
        }
    }
    return false;
}

bool PacketParserJaskComponent::parseAACConfig(std::string_view sdp, t_JaskAACConfig* config) {
    std::memset(config, 0, sizeof(*config));
    auto missing = [](const char* name) {
        TDWL_LOG(Log::kError, "TDWL2:PacketParser:PacketParserJaskComponent:: Parse aac sdp fail. => %s", name);
        return false;
    };
    constexpr std::string_view kGeneric = "mpeg4-generic";
    std::size_t at = Text_FindNoCase(sdp, kGeneric, 0);
    if (at == std::string_view::npos) {
        return missing("mpeg4-generic");
    }
    at += kGeneric.size();
    // "/rate/channels"; the channel count may be left out for one channel (RFC 4566 section 6).
    if (at < sdp.size() && sdp[at] == '/') {
        std::size_t used = 0;
        config->sampleRate = readInt(sdp.substr(at + 1), &used);
        const std::size_t next = at + 1 + used;
        config->channels = 1;
        if (used != 0 && next < sdp.size() && sdp[next] == '/') {
            config->channels = readInt(sdp.substr(next + 1), &used);
        }
    }
    // The format parameters (RFC 3640) come in any order after the rtpmap; a name counts where a
    // parameter starts, so "IndexLength=" is not found inside another name.
    const std::size_t parameters = at;
    auto find = [&sdp, parameters](std::string_view key) {
        for (std::size_t found = Text_FindNoCase(sdp, key, parameters); found != std::string_view::npos;
             found = Text_FindNoCase(sdp, key, found + 1)) {
            const char before = sdp[found - 1];  // the rtpmap's name lies before any parameter
            if (before == ';' || before == ':' || std::isspace(static_cast<unsigned char>(before))) {
                return found + key.size();
            }
        }
        return std::string_view::npos;
    };
    at = find("config=");
    if (at == std::string_view::npos) {
        return missing("config");
    }
    std::size_t end = at;
    while (end < sdp.size() && end - at < sizeof(config->config) - 1 && sdp[end] != ';' &&
           !std::isspace(static_cast<unsigned char>(sdp[end]))) {
        ++end;
    }
    std::memcpy(config->config, sdp.data() + at, end - at);

    struct Key {
        std::string_view text;
        const char* name;
        std::int16_t* field;
        bool required;
    };
    // AAC-hbr names its AU-header field lengths; the time deltas are absent from most streams
    // (RFC 3640: no such field), which is what 0 says.
    const Key keys[] = {{"SizeLength=", "sizelength", &config->sizeLength, true},
                        {"IndexLength=", "IndexLength", &config->indexLength, true},
                        {"IndexDeltaLength=", "IndexDeltaLength", &config->indexDeltaLength, true},
                        {"CTSDeltaLength=", "CTSDeltaLength", &config->ctsDeltaLength, false},
                        {"DTSDeltaLength=", "DTSDeltaLength", &config->dtsDeltaLength, false}};
    for (const Key& key : keys) {
        const std::size_t value = find(key.text);
        if (value == std::string_view::npos) {
            if (key.required) {
                return missing(key.name);
            }
            continue;
        }
        *key.field = readShort(sdp.substr(value));
    }
    return true;
}

void PacketParserJaskComponent::setSDP(std::uint32_t type, const void* textOrValue, std::uint32_t length) {
    if (textOrValue == nullptr) {
        return;
    }
    if (kind_ == eParserKind_Video) {
        // Every description starts a stream anew (a new session on this parser): its first
        // whole picture needs the configuration again.
        const std::string_view sdp = sdpText(textOrValue, length);
        videoConfig_ = parseVideoConfig(sdp);
        mpeg4Stream_ = Text_FindNoCase(videoSection(sdp), "MP4V-ES/", 0) != std::string_view::npos;
        configPending_ = !videoConfig_.empty();
        skippedBeforePicture_ = 0;
        return;
    }
    switch (type) {
    case 9: {
        const std::string_view name = sdpText(textOrValue, length);
        if (Text_FindNoCase(name, "G726", 0) != std::string_view::npos) {
            MediaUnpack_Reset(unpack_, eMediaUnpack_G726);
        } else if (Text_EqualsNoCase(name, "PCMU")) {
            MediaUnpack_Reset(unpack_, eMediaUnpack_G711MuLaw);
        } else if (Text_EqualsNoCase(name, "PCMA")) {
            MediaUnpack_Reset(unpack_, eMediaUnpack_G711ALaw);
        } else if (Text_EqualsNoCase(name, "AMR")) {
            MediaUnpack_Reset(unpack_, eMediaUnpack_AMR);
        } else if (Text_EqualsNoCase(name, "MP4A-LATM")) {
            latm_ = true;  // AAC once the SDP's configuration is read
            latmConfig_ = t_LATMConfig{};
            latmConfig_.refusal = "no SDP yet";
        }
        return;
    }
    case 8:
        MediaUnpack_SetOption(unpack_, 5, static_cast<std::uint32_t>(kMediaUnpackAudioParameterSize), textOrValue);
        return;
    case 0: {
        const std::string_view sdp = sdpText(textOrValue, length);
        if (latm_) {
            if (!LATM_ParseSDP(sdp, &latmConfig_)) {
                TDWL_LOG(Log::kError, "TDWL2:PacketParser:PacketParserJaskComponent:: LATM not carried: %s, IP = %s",
                         latmConfig_.refusal, hostName());
                return;
            }
            // The access units go through the AAC unpacker behind AU headers of the usual layout.
            t_JaskAACConfig config{};
            config.sizeLength = 13;
            config.indexLength = 3;
            config.indexDeltaLength = 3;
            config.sampleRate = static_cast<std::int32_t>(latmConfig_.sampleRate);
            config.channels = static_cast<std::int32_t>(latmConfig_.channels);
            MediaUnpack_Reset(unpack_, eMediaUnpack_AAC);
            MediaUnpack_SetOption(unpack_, 3, eMediaUnpack_AAC, &config);
            latmElement_.clear();
            latmBroken_ = false;
            return;
        }
        if (Text_FindNoCase(sdp, "mpeg4-generic", 0) == std::string_view::npos) {
            return;
        }
        t_JaskAACConfig config;
        if (!parseAACConfig(sdp, &config)) {
            TDWL_LOG(Log::kError, "TDWL2:PacketParser:PacketParserJaskComponent:: Parse aac sdp fail. sdp=%d",
                     static_cast<int>(sdp.size()));
        }
        MediaUnpack_Reset(unpack_, eMediaUnpack_AAC);
        MediaUnpack_SetOption(unpack_, 3, eMediaUnpack_AAC, &config);
        return;
    }
    default:
        return;
    }
}

}  // namespace QNTR
