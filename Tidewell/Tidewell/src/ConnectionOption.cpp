// The option store of a connection: the caller's record, parameters, URL and playback control,
// and the copies the connection reads. The device probe is in ConnectionOptionProbe.cpp, the
// translation into the streamer's records in ConnectionOptionTranslate.cpp.
#include "ConnectionOption.h"

#include <algorithm>
#include <cstring>

#include "ConnectionOptionText.h"
#include "TidewellLog.h"

namespace QNTR {

using namespace OptionText;

namespace {

constexpr std::uint32_t kHTTPSPort = 443;
// In kTidewellParamTransport a word with all bits set means "leave this setting as it is", so
// transport and media mode can be changed one at a time.
constexpr std::uint32_t kKeepWord = 0xFFFFFFFF;

// A caller's text: at most `max` characters, never reading past them; null reads as empty.
std::string boundedText(const char* text, std::size_t max) {
    // strnlen stops at the terminator or after `max` characters, so a buffer without a terminator
    // can be read as long as it holds `max` characters; longer text is cut without an error.
    return text == nullptr ? std::string() : std::string(text, strnlen(text, max));
}

// A text handed in as a parameter value (a pointer in the value word).
const char* parameterText(std::uintptr_t value) { return reinterpret_cast<const char*>(value); }

// Keeps the lower 32 bits and reads them as signed: 0xFFFFFFFF gives -1, and on a 64-bit build
// whatever the caller left in the upper half is ignored.
std::int32_t low32(std::uintptr_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

}  // namespace

// The device record starts with these defaults, and they hold until kTidewellParamDeviceInfo
// overwrites the whole record.
ConnectionOption::ConnectionOption(ConnectionOptionOwner& owner)
    : owner_(owner), probeFactory_(ProbeClient_CreateHTTP) {
    deviceInfo_.capVersion = -1;
    deviceInfo_.event = -1;
    deviceInfo_.cameraNumber = 1;
    deviceInfo_.motionDetectionMethod = 1;
    std::fill(std::begin(deviceInfo_.ptzEnabled), std::end(deviceInfo_.ptzEnabled), -1);
}

ConnectionOption::~ConnectionOption() { resetProbeClient(); }

// Only the stored factory changes; a probe client that already exists is left alone.
void ConnectionOption::setProbeClientFactory(ProbeClientFactory factory) {
    std::lock_guard lock(lock_);
    probeFactory_ = std::move(factory);
}

// Takes no lock itself: setOption and setParameter call it with the lock held. Path, port, model
// name and variant go together, so no part of an old probe result is left beside a new one.
void ConnectionOption::clearProbedTarget() {
    probed_ = Target{};
    probedVariant_ = 0;
}

int ConnectionOption::setOption(TConnectionOption* record, std::intptr_t unused, std::uint32_t rtspPort) {
    // Checked before anything is stored, so a null record leaves the option as it was.
    if (record == nullptr) {
        return static_cast<int>(kTidewellFail);
    }
    std::lock_guard lock(lock_);
    unusedValue_ = unused;
    channel_ = record->channel;
    quality_ = record->quality;
    port_ = record->port;
    // Keeps the caller's port, because port_ may be replaced just below: with HTTPS on, a record
    // port of 8080 leaves port_ at 443 and recordPort_ at 8080.
    recordPort_ = record->port;
    videoOverride_ = record->videoCodecMask;
    audioOverride_ = record->audioCodecMask;
    flags_ = record->flags;
    streamerOption_.customPlay.setScale(record->initialScale);
    // https_ comes from kTidewellParamHTTPS, which does not touch port_ itself. For the flag to
    // act here it has to be set before setOption.
    if (https_) {
        port_ = kHTTPSPort;
    }

    // The literal has static storage, so the pointer written into the caller's record stays valid
    // after the call.
    if (record->host == nullptr) {
        record->host = "";
    }
    host_ = boundedText(record->host, kOptionHostMax);
    if (host_ == "localhost" || host_ == "LOCALHOST" || host_ == "LocalHost") {
        host_ = "127.0.0.1";
    }
    user_ = boundedText(record->user, kOptionCredentialMax);
    password_ = boundedText(record->password, kOptionCredentialMax);

    userTransport_ = record->protocol;
    recordMediaMode_ = record->mediaMode;
    userTarget_.rtspPort = rtspPort;

    if (record->serverType == nullptr) {
        record->serverType = "auto";
    }
    serverType_ = boundedText(record->serverType, kOptionServerTypeMax);
    // Must run before modelName is replaced below, as it compares the new type with the previous
    // one. Passing "auto" twice keeps the probed target; going from "auto" to another model name
    // drops it. "Darwin" never drops it.
    if (serverType_ != userTarget_.modelName && serverType_ != "Darwin") {
        clearProbedTarget();
    }
    if (serverType_ == "Darwin") {
        serverFlag_ = true;
        userTarget_.modelName = kModelNameDarwinServer;
        // Only this server type replaces a zero port with the default; for the others the zero
        // from the caller stays in the user target.
        if (rtspPort == 0) {
            userTarget_.rtspPort = kRTSPDefaultPort;
        }
    } else if (serverType_ == "MJPEG") {
        serverFlag_ = true;
        userTarget_.modelName = kModelNameMJPEGServer;
    } else {
        userTarget_.modelName = serverType_.substr(0, kOptionUserModelMax);
        serverFlag_ = false;
    }
    copyField(sizeText_, fieldText(record->sizeText));
    return 0;
}

// The meaning of `value` and `extra` depends on the id: a number, a flag or a pointer. What a
// pointer refers to is copied during the call, so the caller may release it afterwards.
int ConnectionOption::setParameter(std::uint32_t id, std::uintptr_t value, std::uintptr_t extra) {
    std::lock_guard lock(lock_);
    switch (id) {
    case kTidewellParamRTSPPort:
        // Writes the same field as the `rtspPort` argument of setOption, so the later of the two
        // calls wins.
        userTarget_.rtspPort = static_cast<std::uint32_t>(value);
        break;
    case kTidewellParamDeviceInfo:
        if (value != 0) {
            // Copies the full size of the record, so the caller must pass a complete one; fields
            // it does not care about replace the current ones too. A null value keeps the current
            // record.
            std::memcpy(&deviceInfo_, reinterpret_cast<const DeviceInfoRecord*>(value), sizeof deviceInfo_);
            // The caller's text fields need not be terminated; ours are.
            deviceInfo_.model[kDeviceModelMax] = '\0';
            deviceInfo_.hostName[kDeviceHostNameMax] = '\0';
            deviceInfo_.rtspAccessName[kDeviceAccessNameMax] = '\0';
            for (auto& location : deviceInfo_.locations) {
                location[kDeviceLocationMax] = '\0';
            }
        }
        break;
    case kTidewellParamProxyCredentials:
        // Null texts are stored as empty, so passing two nulls clears the proxy credentials.
        proxyUser_ = boundedText(parameterText(value), kOptionCredentialMax);
        proxyPassword_ = boundedText(parameterText(extra), kOptionCredentialMax);
        break;
    case kTidewellParamStreamIndex:
        streamIndex_ = low32(value);
        // The probed target is dropped with every call, even when the index is the same as before.
        clearProbedTarget();
        break;
    case kTidewellParamRTSPFlag:
        streamerOption_.rtspFlag = static_cast<std::uint8_t>(value != 0);
        break;
    case kTidewellParamRTSPText:
        // A null text keeps the stored one, while rtspValue is taken from `extra` in either case.
        if (value != 0) {
            copyField(streamerOption_.rtspText, boundedText(parameterText(value), 128));
        }
        streamerOption_.rtspValue = static_cast<std::uint32_t>(extra);
        break;
    case kTidewellParamTransport:
        // Each word is tested separately: value 0xFFFFFFFF with extra 2 keeps the transport and
        // sets the media mode to 2.
        if (static_cast<std::uint32_t>(value) != kKeepWord) {
            userTransport_ = low32(value);
        }
        if (static_cast<std::uint32_t>(extra) != kKeepWord) {
            recordMediaMode_ = low32(extra);
        }
        break;
    case kTidewellParamCredentials:
        user_ = boundedText(parameterText(value), kOptionCredentialMax);
        password_ = boundedText(parameterText(extra), kOptionCredentialMax);
        break;
    case kTidewellParamTalkOnly:
        talkOnly_ = low32(value) != 0;
        break;
    case kTidewellParamHTTPS:
        https_ = low32(value) != 0;
        break;
    case kTidewellParamForwardScale:
    case kTidewellParamBackwardScale: {
        const std::int32_t numerator = low32(value);
        const std::int32_t denominator = low32(extra);
        // Returns before setScale, so the previous scale stays in force.
        if (denominator == 0) {
            return -1;
        }
        // Both directions divide in floating point: 3/2 plays at 1.5, not 1.
        const double quotient = static_cast<double>(numerator) / static_cast<double>(denominator);
        // Backward play is the negated quotient: 3 and 2 give 1.5 forward and -1.5 backward. A
        // negative numerator or denominator flips the sign again.
        streamerOption_.customPlay.setScale(
            static_cast<float>(id == kTidewellParamForwardScale ? quotient : -quotient));
        break;
    }
    case kTidewellParamFrameMarking:
        frameMarkingLevel_ = static_cast<std::uint32_t>(value);
        break;
    case kTidewellParamFrameInterval:
        frameInterval_ = static_cast<double>(low32(value));
        break;
    case kTidewellParamRTSPLastWord:
        // Folds two flags into one word: 0 when `value` is zero, whatever `extra` holds; 1 when
        // only `value` is set; 2 when both are.
        streamerOption_.lastWord = low32(value) != 0 ? (low32(extra) != 0 ? 2u : 1u) : 0u;
        break;
    case kTidewellParamNTLM:
        ntlm_ = low32(value) != 0;
        // The setting is held twice, in ntlm_ and in the streamer options, and both have to change
        // together.
        streamerOption_.ntlm = static_cast<std::uint8_t>(ntlm_);
        break;
    case kTidewellParamParserFlag:
        parserFlag_ = low32(value) != 0;
        break;
    case kTidewellParamSkipSeamless:
        skipSeamless_ = low32(value) != 0;
        break;
    default:
        break;
    }
    return 0;
}

std::intptr_t ConnectionOption::setURL(const char* path, const char* query) {
    std::lock_guard lock(lock_);
    query_.clear();
    if (path != nullptr) {
        // Looking one character past the limit tells a full path from one that is too long without
        // scanning the rest: 2048 characters return 2048 and pass, 5000 return 2049 and are
        // refused. A null path keeps the stored one.
        const std::size_t length = strnlen(path, kOptionMediaPathMax + 1);
        if (length > kOptionMediaPathMax) {
            return kTidewellInvalidArgument;
        }
        userTarget_.mediaPath.assign(path, length);
    }
    if (query != nullptr && query[0] != '\0') {
        query_ = query;
    }
    return 0;
}

void ConnectionOption::setPlaybackControl(const TPlaybackControl& control) {
    std::lock_guard lock(lock_);
    // A null name keeps the stored name; scaleWord and speed are replaced on every call.
    if (control.name != nullptr) {
        copyField(streamerOption_.customPlay.name, boundedText(control.name, 128));
    }
    streamerOption_.customPlay.scaleWord = control.scaleWord;
    streamerOption_.customPlay.speed = control.speed;
}

// The returned copy is built before the guard is destroyed, so it is complete when another thread
// gets the lock. The accessors below rely on the same order.
t_StreamerCreateInfo ConnectionOption::createInfo() const {
    std::lock_guard lock(lock_);
    return createInfo_;
}

t_StreamerOption ConnectionOption::streamerOption() const {
    std::lock_guard lock(lock_);
    return streamerOption_;
}

// Part of the streamer options, written by setOption (initial scale), the two scale parameters and
// setPlaybackControl.
t_StreamerCustomPlay ConnectionOption::customPlay() const {
    std::lock_guard lock(lock_);
    return streamerOption_.customPlay;
}

t_TalkBlock ConnectionOption::talkBlock() const {
    std::lock_guard lock(lock_);
    return talkBlock_;
}

t_StreamerCodecEntry ConnectionOption::firstVideoEntry() const {
    std::lock_guard lock(lock_);
    return videoList_[0];
}

t_StreamerCodecEntry ConnectionOption::firstAudioEntry() const {
    std::lock_guard lock(lock_);
    return audioList_[0];
}

// Gives the user's setting as last stored by setOption, kTidewellParamTransport or setTransport,
// not the transport word in the streamer options.
std::int32_t ConnectionOption::transport() const {
    std::lock_guard lock(lock_);
    return userTransport_;
}

void ConnectionOption::setTransport(std::int32_t transport) {
    std::lock_guard lock(lock_);
    userTransport_ = transport;
    streamerOption_.transport = static_cast<std::uint32_t>(transport);
    // The bit lasts until the next setOption, which replaces flags_ as a whole with the record's
    // value.
    flags_ |= kTidewellOptMediaMode;
}

bool ConnectionOption::talkOnly() const {
    std::lock_guard lock(lock_);
    return talkOnly_;
}

std::int32_t ConnectionOption::talkStreamerType() const {
    std::lock_guard lock(lock_);
    return talkStreamerType_;
}

std::int32_t ConnectionOption::modelKind() const {
    std::lock_guard lock(lock_);
    return modelKind_;
}

std::int32_t ConnectionOption::probedVariant() const {
    std::lock_guard lock(lock_);
    return probedVariant_;
}

// Kept apart from the probed target: clearProbedTarget does not reset this flag.
bool ConnectionOption::probed() const {
    std::lock_guard lock(lock_);
    return probedFlag_;
}

bool ConnectionOption::serverFlag() const {
    std::lock_guard lock(lock_);
    return serverFlag_;
}

bool ConnectionOption::parserFlag() const {
    std::lock_guard lock(lock_);
    return parserFlag_;
}

std::string ConnectionOption::host() const {
    std::lock_guard lock(lock_);
    return host_;
}

// Returns the path alone; the query given to setURL is held separately in query_.
std::string ConnectionOption::mediaPath() const {
    std::lock_guard lock(lock_);
    return userTarget_.mediaPath;
}

// For the server types "Darwin" and "MJPEG" this is the matching model name constant; otherwise it
// is the caller's server type text.
std::string ConnectionOption::modelName() const {
    std::lock_guard lock(lock_);
    return userTarget_.modelName;
}

// Not the mask from the caller's record, which setOption stores in videoOverride_; the audio mask
// below is likewise separate from audioOverride_.
std::uint32_t ConnectionOption::videoCodecMask() const {
    std::lock_guard lock(lock_);
    return videoMask_;
}

std::uint32_t ConnectionOption::audioCodecMask() const {
    std::lock_guard lock(lock_);
    return audioMask_;
}

DeviceInfoRecord ConnectionOption::deviceInfo() const {
    std::lock_guard lock(lock_);
    return deviceInfo_;
}

// Empty after a changed server type or any stream index parameter, since both clear the probed
// target; the probed port is then 0 and the probed model name empty.
std::string ConnectionOption::probedMediaPath() const {
    std::lock_guard lock(lock_);
    return probed_.mediaPath;
}

std::uint32_t ConnectionOption::probedRTSPPort() const {
    std::lock_guard lock(lock_);
    return probed_.rtspPort;
}

std::string ConnectionOption::probedModelName() const {
    std::lock_guard lock(lock_);
    return probed_.modelName;
}

bool ConnectionOption::useProbedTarget() const {
    std::lock_guard lock(lock_);
    return useProbed_;
}

}  // namespace QNTR
