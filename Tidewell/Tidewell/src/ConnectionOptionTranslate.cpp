// The translation of a connection option: the device's model resolved against the model table,
// the transport and codec choice, and the streamer's creation and option records filled from them.
#include "ConnectionOption.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ConnectionOptionText.h"
#include "TidewellLog.h"

namespace QNTR {

using namespace OptionText;

namespace {

constexpr std::uint32_t kHTTPPort = 80;
// Every video codec a model record can name: a device that streams H.265 is asked for it.
constexpr std::uint32_t kModelVideoCodecs =
    kTidewellMediaJPEG | kTidewellMediaH263 | kTidewellMediaMPEG4 | kTidewellMediaH264 | kTidewellMediaH265;
constexpr std::uint32_t kModelAudioCodecs = 0xF00;
// The option record's overrides keep the bits its public contract names (Tidewell.h).
constexpr std::uint32_t kVideoOverrideMask = 0x7;
// Narrower than kModelAudioCodecs, which also has bit 0x800: a codec on that bit can be listed
// only when the caller gives no audio override.
constexpr std::uint32_t kAudioOverrideMask = 0x700;
constexpr double kFrameIntervalMax = 60000;
constexpr std::uint32_t kFrameMarkingMax = 9;

}  // namespace

// Lists the codecs of mask in the preferred order, then the unranked ones from the lowest bit up.
// With mask 0x7 and order {4, 1, 0, 0, 0} the list is 4, 1, 2 and the count 3. A listed bit is
// cleared from mask, so a codec repeated in order appears once.
std::size_t ConnectionOption_buildCodecList(std::uint32_t mask, const std::uint32_t (&order)[5],
                                            t_StreamerCodecEntry (&list)[5]) {
    // Unused entries must read as zero, because ToStreamerConnOption() passes on the full capacity
    // as the count, not the number returned here.
    std::fill(std::begin(list), std::end(list), t_StreamerCodecEntry{0, 0, 0});
    std::size_t count = 0;
    for (std::uint32_t codec : order) {
        if (count == kCodecListCount || mask == 0) {
            break;
        }
        if (codec != 0 && (codec & mask) != 0) {
            list[count++] = {codec, 0, 0};
            mask &= ~codec;
        }
    }
    for (std::uint32_t bit = 0; bit < 32 && count < kCodecListCount && mask != 0; ++bit) {
        const std::uint32_t value = 1u << bit;
        if ((mask & value) != 0) {
            list[count++] = {value, 0, 0};
            mask &= ~value;
        }
    }
    return count;
}

// Starts from the table record, or from a blank one without lookUp, and lays the device's own
// values over it; a zero or empty value counts as not reported and keeps what was there. It also
// refills probed_, except when the lookup fails, which returns before touching it.
int ConnectionOption::fillModelRecord(const DeviceInfoRecord& device, bool lookUp, ModelCapability* record) {
    const std::string_view model = fieldText(device.model);
    if (lookUp) {
        if (ModelTable_Find(model, record) != 0) {
            return -1;
        }
    } else {
        *record = ModelCapability{};
    }
    const std::string_view accessName = fieldText(device.rtspAccessName);
    if (!accessName.empty()) {
        std::string path = "/";
        path.append(accessName);
        copyField(record->defaultPath, path);
    }
    if (device.cameraNumber != 0) {
        record->cameraCount = device.cameraNumber;
    }
    if (device.digitalInputNumber != 0) {
        record->digitalInputCount = device.digitalInputNumber;
    }
    if (device.digitalOutputNumber != 0) {
        record->digitalOutputCount = device.digitalOutputNumber;
    }
    if (device.audioCodec != 0) {
        record->audioCodecMask = device.audioCodec;
    }
    if (device.videoCodec != 0) {
        record->videoCodecMask = device.videoCodec;
    }
    copyField(record->modelName, model.substr(0, kModelKeyNameLength));
    probed_.modelName = std::string(model.substr(0, kModelNameMax));
    probed_.rtspPort = static_cast<std::uint32_t>(device.rtspPort);
    // An access name that was not reported leaves the earlier probed path alone, whereas the port
    // above is overwritten even with 0.
    if (!accessName.empty()) {
        probed_.mediaPath = "/";
        probed_.mediaPath.append(accessName);
    }
    return 0;
}

// Used when the system information is enough by itself. The device's model replaces the caller's
// name, so an "Auto" target now carries a real model. Names containing "QW" skip the table and are
// described by the device's values alone.
int ConnectionOption::internalTranslate() {
    userTarget_.modelName = std::string(fieldText(deviceInfo_.model));
    ModelCapability record{};
    const bool lookUp = userTarget_.modelName.find("QW") == std::string::npos;
    if (fillModelRecord(deviceInfo_, lookUp, &record) != 0) {
        return -1;
    }
    applyModel(record, 0);
    return 0;
}

void ConnectionOption::applyParam() {
    userTarget_.modelName = std::string(fieldText(deviceInfo_.model));
    ModelCapability record{};
    // The result can be ignored: without a table lookup this call has no failing path.
    fillModelRecord(deviceInfo_, false, &record);
    // Only a codec value of exactly 1 gives variant 2, which can turn a generation 7 or 8 model
    // into the MJPEG kind; a value of 5, say, gives 1. Being nonzero, either variant also lets
    // needSysInfoLocked() accept a probed model that the table does not know.
    probedVariant_ = deviceInfo_.videoCodec == 1 ? 2 : 1;
    applyModel(record, probedVariant_);
}

// Chooses by the generation character, normally the third of the name. An unknown generation
// leaves modelKind_ and talkStreamerType_ as they were, so an earlier choice survives.
void ConnectionOption::kindByModelName(const ModelCapability& record, std::int32_t variant) {
    const std::string_view name = fieldText(record.modelName);
    switch (generationOf(name)) {
    case '7':
    case '8':
        modelKind_ = variant == 2 ? kModelKindMJPEG : kModelKindRTSP;
        talkStreamerType_ = kTalkStreamerRTSP;
        break;
    case '3':
        // Audio support matters beyond the audio list: mapTransport() forces the HTTP tunnel on
        // the kind without audio but lets the audio kind keep its transport.
        modelKind_ = record.audioCodecMask != 0 ? kModelKindVelkAudio : kModelKindVelk;
        talkStreamerType_ = kTalkStreamerVelk;
        break;
    case '2':
        modelKind_ = kModelKindMJPEG;
        talkStreamerType_ = kTalkStreamerMJPEG;
        break;
    case '4':
    case '5':
    case '6':
        if (name.starts_with("QW") || name.starts_with("JX")) {
            modelKind_ = variant == 2 ? kModelKindMJPEG : kModelKindRTSP;
            talkStreamerType_ = kTalkStreamerRTSP;
        } else {
            modelKind_ = kModelKindDrox;
            talkStreamerType_ = kTalkStreamerDrox;
        }
        break;
    default:
        break;
    }
    // Comes after the switch so that this prefix overrides whatever the generation character
    // chose.
    if (name.starts_with(kModelPrefixRTSPOnly)) {
        modelKind_ = kModelKindRTSP;
        talkStreamerType_ = kTalkStreamerRTSP;
    }
}

void ConnectionOption::applyModel(const ModelCapability& record, std::int32_t variant) {
    videoMask_ = record.videoCodecMask & kModelVideoCodecs;
    audioMask_ = record.audioCodecMask & kModelAudioCodecs;
    // A device that reported RTSP support is not judged by its name. It gets the RTSP kind, except
    // that variant 2 without seamless_ gives MJPEG.
    if (rtspCapability_) {
        modelKind_ = (!seamless_ && variant == 2) ? kModelKindMJPEG : kModelKindRTSP;
        talkStreamerType_ = kTalkStreamerRTSP;
    } else {
        kindByModelName(record, variant);
    }
    copyField(defaultSize_, fieldText(record.defaultSize));
    defaultQuality_ = record.defaultQuality;
    defaultExtra_[0] = record.defaultExtra[0];
    defaultExtra_[1] = record.defaultExtra[1];
    copyField(defaultPath_, fieldText(record.defaultPath));
    copyField(modelNameCopy_, fieldText(record.modelName));
}

int ConnectionOption::translate() {
    Worker* worker = owner_.getWorker();
    StreamerStatusCallback callback = owner_.streamerStatusCallback();
    const OptionInstanceSettings settings = owner_.instanceSettings();
    std::uintptr_t value2 = 0;
    int rc = 0;
    {
        // One locked pass, so a probe completing meanwhile cannot mix its model into the records.
        std::lock_guard lock(lock_);
        // Called for its effect on useProbed_, which the next line reads; whether a probe is still
        // needed does not matter here.
        needSysInfoLocked();
        const Target& target = useProbed_ ? probed_ : userTarget_;
        // The name goes into a member because its address is handed to the owner after the lock is
        // released, when target may already have changed.
        copyField(resolvedName_, std::string_view(target.modelName).substr(0, kModelNameMax));
        const std::string_view name = fieldText(resolvedName_);
        ModelCapability record{};
        if (ModelTable_Lookup(name, &record) == 0) {
            applyModel(record, probedVariant_);
        } else {
            // A model outside the table keeps the kind set by an earlier probe, apart from these
            // two fixed names. value2 then carries the probed variant; for a table model it stays
            // 0.
            if (Text_EqualsNoCase(name, "AxisH264")) {
                modelKind_ = kModelKindAxisH264;
            } else if (Text_EqualsNoCase(name, "ONVIF")) {
                modelKind_ = kModelKindONVIF;
            }
            value2 = static_cast<std::uintptr_t>(probedVariant_);
        }
        // Must follow applyModel(), which fills defaultPath_ from the record just looked up.
        const std::string path = target.mediaPath.empty() ? std::string(fieldText(defaultPath_)) : target.mediaPath;
        const std::uint32_t port = target.rtspPort;
        rc = ToStreamerInitOption(worker, std::move(callback));
        if (rc != 0) {
            TDWL_LOG(Log::kError, "TDWL2: ConnectionOption::ToStreamerInitOption() Fail! %s, SCODE=%d, this=%p",
                     host_.c_str(), rc, static_cast<void*>(this));
        } else {
            rc = ToStreamerConnOption(path, port, settings);
            if (rc != 0) {
                TDWL_LOG(Log::kError, "TDWL2: ConnectionOption::ToStreamerConnOption() Fail! %s, SCODE=%d, this=%p",
                         host_.c_str(), rc, static_cast<void*>(this));
            }
        }
    }
    // The model is resolved whether or not the records could be filled.
    owner_.onStatusCallback(kTidewellStatusModelResolved, reinterpret_cast<std::uintptr_t>(resolvedName_), value2);
    return rc;
}

int ConnectionOption::ToStreamerInitOption(Worker* worker, StreamerStatusCallback callback) {
    std::uint32_t streamType = 0;
    switch (modelKind_) {
    case kModelKindMJPEG:
        streamType = eStreamer_MJPEG;
        break;
    case kModelKindVelk:
    // Both kinds open the same streamer type; they differ in how mapTransport() treats them.
    case kModelKindVelkAudio:
        streamType = eStreamer_Velk;
        break;
    case kModelKindDrox:
        streamType = eStreamer_Drox;
        break;
    case kModelKindRTSP:
        streamType = eStreamer_QNTRRTSP;
        break;
    case kModelKindAxisH264:
        streamType = eStreamer_AxisH264;
        break;
    case kModelKindONVIF:
        streamType = eStreamer_ONVIF;
        break;
    default:
        TDWL_LOG(Log::kError, "TDWL2::ConnectionOption ToStreamerInitOption error type");
        return -1;
    }
    createInfo_.size = kStreamerCreateInfoSize;
    createInfo_.streamType = streamType;
    createInfo_.host = host_;
    createInfo_.user = user_;
    createInfo_.password = password_;
    createInfo_.port = (flags_ & kTidewellOptPort) != 0 ? port_ : kHTTPPort;
    createInfo_.recordPort = recordPort_;
    createInfo_.worker = worker;
    createInfo_.statusCallback = std::move(callback);
    createInfo_.parser = nullptr;
    return 0;
}

void ConnectionOption::mapTransport(std::int32_t* transport, std::int32_t* mediaMode) const {
    switch (modelKind_) {
    case kModelKindDrox:
        if (*transport == kTidewellTransportTCP) {
            *transport = kTidewellTransportHTTPTunnel;
        }
        // Bit 0x8 is removed for this kind, and a mode left empty falls back to 2: 0x8 becomes 2,
        // while 0xB becomes 3.
        if ((*mediaMode & 0x8) != 0) {
            *mediaMode &= ~0x8;
            if (*mediaMode == 0) {
                *mediaMode = 2;
            }
        }
        break;
    case kModelKindVelkAudio:
        // The media mode follows the transport for this kind: 2 over the HTTP tunnel, 3 over TCP
        // or UDP. Over other transports the caller's mode stays.
        if (*transport == kTidewellTransportHTTPTunnel) {
            *mediaMode = 2;
        } else if (*transport == kTidewellTransportTCP || *transport == kTidewellTransportUDP) {
            *mediaMode = 3;
        }
        break;
    // These kinds ignore the caller's choice of transport and media mode altogether.
    case kModelKindMJPEG:
    case kModelKindVelk:
        *transport = kTidewellTransportHTTPTunnel;
        *mediaMode = 2;
        break;
    default:
        break;
    }
}

void ConnectionOption::buildVideoList(const OptionInstanceSettings& settings) {
    // An override can narrow the model's codecs but not add to them, since all three masks must
    // agree. With videoMask_ 0x6, a media type mask of 0x7 and an override of 0x3, only 0x2 is
    // listed; an override of 0x1 would leave the list empty.
    const std::uint32_t choice =
        (flags_ & kTidewellOptVideoCodec) != 0 ? (videoOverride_ & kVideoOverrideMask) : videoMask_;
    ConnectionOption_buildCodecList(videoMask_ & settings.mediaTypeMask & choice, settings.videoOrder, videoList_);
}

void ConnectionOption::buildAudioList(const OptionInstanceSettings& settings) {
    const std::uint32_t choice =
        (flags_ & kTidewellOptAudioCodec) != 0 ? (audioOverride_ & kAudioOverrideMask) : audioMask_;
    ConnectionOption_buildCodecList(audioMask_ & settings.mediaTypeMask & choice, settings.audioOrder, audioList_);
}

std::string ConnectionOption::buildMJPEGQuery() const {
    if (serverFlag_) {
        return {};
    }
    std::string query;
    if (!query_.empty()) {
        query = query_.front() == '?' ? query_ : "?" + query_;
        // The limit applies to the caller's text alone; the items appended below can make the
        // result longer.
        query.resize(std::min(query.size(), kOptionMJPEGQueryMax));
    }
    // Adds an item only if its key is not in the query yet, so the caller's values win. From
    // "quality=3" and channel 2 comes "?quality=3&cam=2&camera=2&size=..." with no second quality.
    const auto append = [&query](std::string_view key, const std::string& item) {
        if (query.find(key) != std::string::npos) {
            return;
        }
        if (query.empty()) {
            query = "?";
        } else if (query.back() != '?' && query.back() != '&') {
            query += '&';
        }
        query += item;
    };
    char item[64];
    const int camera = ((flags_ & kTidewellOptChannel) != 0 && channel_ != 0) ? channel_ : 1;
    std::snprintf(item, sizeof item, "cam=%d&camera=%d", camera, camera);
    append("cam=", item);
    append("size=",
           "size=" + std::string((flags_ & kTidewellOptSize) != 0 ? fieldText(sizeText_) : fieldText(defaultSize_)));
    std::snprintf(item, sizeof item, "quality=%d", (flags_ & kTidewellOptQuality) != 0 ? quality_ : defaultQuality_);
    append("quality=", item);
    // An interval outside the range is left out rather than clamped, and a fraction is dropped:
    // 33.3 is sent as 33.
    if (frameInterval_ > 0 && frameInterval_ <= kFrameIntervalMax) {
        std::snprintf(item, sizeof item, "frameinterval=%d", static_cast<int>(frameInterval_));
        append("frameinterval=", item);
    }
    return query;
}

std::string ConnectionOption::buildRTSPQuery() const {
    // The caller's query replaces the frame marking instead of being merged with it.
    if (!query_.empty()) {
        return query_.front() == '?' ? query_ : "?" + query_;
    }
    // Levels count from 1 here but from 0 in the query: 1 gives "markframelevel0" and 9 gives
    // "markframelevel8". Any other level adds no query.
    if (frameMarkingLevel_ >= 1 && frameMarkingLevel_ <= kFrameMarkingMax) {
        return "?svcmode=markframelevel" + std::to_string(frameMarkingLevel_ - 1);
    }
    return {};
}

int ConnectionOption::ToStreamerConnOption(const std::string& path, std::uint32_t port,
                                           const OptionInstanceSettings& settings) {
    streamerOption_.mediaPath = path;
    streamerOption_.streamPort = port;
    std::int32_t transport = userTransport_;
    std::int32_t mediaMode = (flags_ & kTidewellOptMediaMode) != 0 ? recordMediaMode_ : 2;
    mapTransport(&transport, &mediaMode);
    streamerOption_.size = kStreamerOptionSize;
    streamerOption_.modelName = modelNameCopy_;
    buildVideoList(settings);
    buildAudioList(settings);
    // The option record refers to the member arrays, so these must stay alive and a later
    // translate() rewrites the entries it sees.
    streamerOption_.videoCodecs = videoList_;
    streamerOption_.videoCount = kCodecListCount;
    streamerOption_.audioCodecs = audioList_;
    streamerOption_.audioCount = kCodecListCount;
    if (modelKind_ == kModelKindRTSP) {
        streamerOption_.query = buildRTSPQuery();
    } else if (modelKind_ == kModelKindMJPEG) {
        streamerOption_.query = buildMJPEGQuery();
    } else {
        streamerOption_.query.clear();
    }
    // Checked after mapTransport(), so a value out of range still passes for the kinds whose
    // transport is replaced. On failure the path, port, codec lists and query are already the new
    // ones, while transport and mediaMode keep their previous values.
    if (transport < 0 || transport > 4) {
        return -1;
    }
    streamerOption_.transport = static_cast<std::uint32_t>(transport);
    streamerOption_.mediaMode = static_cast<std::uint32_t>(mediaMode);
    streamerOption_.ioContext = nullptr;
    streamerOption_.https = https_ ? 1 : 0;
    copyField(streamerOption_.proxy.user, proxyUser_);
    copyField(streamerOption_.proxy.password, proxyPassword_);
    return 0;
}

}  // namespace QNTR
