// ConnectionOption: the option store of one connection, and the place where the library decides
// how to talk to a device - asking it over HTTP what it is when the caller did not say, resolving
// its model against the model table, and filling the streamer's creation and option records.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "IStreamer.h"
#include "ModelTable.h"
#include "ProbeClient.h"
#include "SysInfoParser.h"
#include "Tidewell.h"

namespace QNTR {

class Worker;

// The instance settings an option reads (fixed once the instance exists).
struct OptionInstanceSettings {
    std::uint32_t mediaTypeMask = 0xF07;
    std::uint32_t videoOrder[5] = {0x1, 0x4, 0x2, 0x8, 0};
    std::uint32_t audioOrder[5] = {0x100, 0x200, 0x400, 0x800, 0};
    std::uint32_t connectingTimeoutMs = 20000;
    bool proxyEnable = false;
    std::uint32_t proxyPort = 0;
    std::string proxyHost;
};

// What an option needs of the connection that owns it. The connection implements it.
class ConnectionOptionOwner {
public:
    virtual ~ConnectionOptionOwner() = default;
    // Delivers a status code to the application (QNTR::Connection::onStatusCallback).
    virtual std::intptr_t onStatusCallback(std::uint32_t code, std::uintptr_t value1, std::uintptr_t value2) = 0;
    // A device probe failed: sets the connection's probe-error mark (now), which ends the connect
    // attempt with status 11 reason 8.
    virtual void markProbeError() = 0;
    // The probe is done: the connection goes on (QNTR::Connection::connectAfterProbe). 0, a code,
    // or kAttemptEnded when the attempt ended while the probe waited (its connecting time-out or
    // the caller's stop, which each report the stop themselves).
    static constexpr int kAttemptEnded = -2;
    virtual int connectAfterProbe() = 0;
    // The Worker the connection runs on (QNTR::Connection::getWorker); may be null on failure.
    virtual Worker* getWorker() = 0;
    // The streamer status callback, bound to QNTR::Connection::onStreamerStatus.
    virtual StreamerStatusCallback streamerStatusCallback() = 0;
    virtual OptionInstanceSettings instanceSettings() = 0;
};

// Model kinds, and the stream type each gives the streamer.
inline constexpr std::int32_t kModelKindMJPEG = 1;
inline constexpr std::int32_t kModelKindVelk = 2;
inline constexpr std::int32_t kModelKindVelkAudio = 3;
inline constexpr std::int32_t kModelKindDrox = 4;
inline constexpr std::int32_t kModelKindRTSP = 5;
inline constexpr std::int32_t kModelKindAxisH264 = 6;
inline constexpr std::int32_t kModelKindONVIF = 7;

// Talk streamer types.
inline constexpr std::int32_t kTalkStreamerMJPEG = 1;
inline constexpr std::int32_t kTalkStreamerVelk = 2;
inline constexpr std::int32_t kTalkStreamerDrox = 3;
inline constexpr std::int32_t kTalkStreamerRTSP = 4;

inline constexpr std::size_t kOptionHostMax = 255;
inline constexpr std::size_t kOptionCredentialMax = 64;
inline constexpr std::size_t kOptionServerTypeMax = 64;
inline constexpr std::size_t kOptionMediaPathMax = 2048;
inline constexpr std::size_t kOptionUserModelMax = 128;
inline constexpr std::size_t kOptionMJPEGQueryMax = 1998;
inline constexpr std::size_t kCodecListCount = 5;

inline constexpr const char* kSysInfoPath = "/cgi-bin/sysinfo.cgi";
inline constexpr const char* kViewerParamPath =
    "/cgi-bin/viewer/getparam.cgi?system_info_modelname&system_hostname&videoin&network_rtsp&network_rtsp&"
    "system_info_serialnumber&network_sip_port&network_rtsp_port&network_http&capability_protocol_rtsp&"
    "capability_localstorage_seamless";
inline constexpr const char* kAdminParamPath = "/cgi-bin/admin/getparam.cgi?network.accessname&network.rtspport";

// Threads and ownership
//
// One recursive lock guards every field. Setters run on the caller's thread; the probe
// callbacks (HttpGetSysInfo, HttpGetParam) run on the Worker; translate runs wherever the
// connection starts a stream (caller, Worker after a probe, monitor after a connecting time-out),
// always under the connection's state lock, which serialises translate with itself. Accessors
// return copies taken under the lock.
//
// The option never calls its owner while holding its lock (status callbacks, the probe-error
// mark and connectAfterProbe all run after the lock is released), so the owner may call the
// option while holding its own locks.
//
// The probe client is owned here and created on the first probe. Its callbacks capture `this`
// and the number of the request they belong to: the client is destroyed (resetProbeClient, or
// the destructor, which does it first) before anything they use, and its destructor waits for a
// running callback. cancelRequest makes the pending request's late callback a no-op, so a
// cancelled probe reports nothing. resetProbeClient and the destructor must not run on the
// Worker inside a probe callback, and must not be called while the caller holds a lock that
// connectAfterProbe or onStatusCallback takes.
//
// Pointers the option hands out inside its records (the model name and the codec lists of the
// streamer options, the model name of status 31) point at its own fields: valid while the option
// lives; their contents change only in translate.
class ConnectionOption {
public:
    explicit ConnectionOption(ConnectionOptionOwner& owner);
    ~ConnectionOption();
    ConnectionOption(const ConnectionOption&) = delete;
    ConnectionOption& operator=(const ConnectionOption&) = delete;

    // Copies the record. A null host or server type is written back into it as "" or "auto".
    // `unused` is stored and not read; `rtspPort` becomes the user target's RTSP port. 0.
    int setOption(TConnectionOption* record, std::intptr_t unused, std::uint32_t rtspPort);
    // 0, or -1 for ids 20 and 21 with extra 0. Ids the option does not know are accepted.
    int setParameter(std::uint32_t id, std::uintptr_t value, std::uintptr_t extra);
    // 0, or kTidewellInvalidArgument for a path longer than 2048 characters (the old path stays).
    std::intptr_t setURL(const char* path, const char* query);
    void setPlaybackControl(const TPlaybackControl& control);

    // 1 when the device has to be probed before the stream can start. Also chooses the target
    // (the user's or the probed one) that translate uses.
    int needSysInfo();
    // Starts the probe: a GET of "/cgi-bin/sysinfo.cgi". 0 when started, else -1 or the client's code.
    int requestSysInfo();
    // Resolves the model and fills the creation record and the streamer options. 0 or a code.
    int translate();
    // Cancels the pending probe request; its callback, should it still come, does nothing.
    void cancelRequest();
    // Cancels and deletes the probe client.
    void resetProbeClient();

    // Probe completions (also called by tests with a reply of their own).
    void HttpGetSysInfo(std::uint32_t status, const std::uint8_t* data, std::uint32_t length);
    void HttpGetParam(std::uint32_t status, const std::uint8_t* data, std::uint32_t length, bool admin);

    // Accessors (copies).
    t_StreamerCreateInfo createInfo() const;
    t_StreamerOption streamerOption() const;
    t_StreamerCustomPlay customPlay() const;
    t_TalkBlock talkBlock() const;
    t_StreamerCodecEntry firstVideoEntry() const;
    t_StreamerCodecEntry firstAudioEntry() const;
    std::int32_t transport() const;
    // Sets the user transport, the streamer options' transport, and marks the media mode valid.
    void setTransport(std::int32_t transport);
    bool talkOnly() const;
    std::int32_t talkStreamerType() const;
    std::int32_t modelKind() const;
    std::int32_t probedVariant() const;
    // A probe reply was used.
    bool probed() const;
    // The server type is "Darwin" or "MJPEG".
    bool serverFlag() const;
    bool parserFlag() const;
    std::string host() const;
    // The user's media path and query (for log lines before translate).
    std::string mediaPath() const;
    std::string modelName() const;
    std::uint32_t videoCodecMask() const;
    std::uint32_t audioCodecMask() const;
    DeviceInfoRecord deviceInfo() const;
    // The probed target.
    std::string probedMediaPath() const;
    std::uint32_t probedRTSPPort() const;
    std::string probedModelName() const;
    // Which target needSysInfo chose.
    bool useProbedTarget() const;

    // Replaces the factory that makes the probe client (tests); the default is ProbeClient_CreateHTTP.
    void setProbeClientFactory(ProbeClientFactory factory);

private:
    struct Target {
        std::string mediaPath;  // at most 2048 characters
        std::uint32_t rtspPort = 0;
        std::string modelName;  // user: 128, probed: 40 characters
    };

    // Work to do once the lock is released.
    struct Followup {
        bool status = false;
        std::uint32_t code = 0;
        std::uintptr_t value1 = 0;
        std::uintptr_t value2 = 0;
        bool probeError = false;
        bool connect = false;
        bool fromParam = false;  // which completion asked for the connect
        std::string host;
    };

    enum class Reply { sysInfo, viewerParam, adminParam };

    void runFollowup(const Followup& followup);
    int sendRequestLocked(const char* path, Reply reply);
    // The completions; `number` is the request they answer (0: no check, as for tests).
    void onSysInfo(std::uint64_t number, std::uint32_t status, const std::uint8_t* data, std::uint32_t length);
    void onParam(std::uint64_t number, std::uint32_t status, const std::uint8_t* data, std::uint32_t length,
                 bool admin);
    bool acceptReplyLocked(std::uint64_t number);
    void cancelLocked();
    void clearProbedTarget();

    int internalTranslate();
    int fillModelRecord(const DeviceInfoRecord& device, bool lookUp, ModelCapability* record);
    void applyParam();
    void applyModel(const ModelCapability& record, std::int32_t variant);
    void kindByModelName(const ModelCapability& record, std::int32_t variant);
    bool parseViewerParam(std::string_view text);
    int needSysInfoLocked();
    int ToStreamerInitOption(Worker* worker, StreamerStatusCallback callback);
    int ToStreamerConnOption(const std::string& path, std::uint32_t port, const OptionInstanceSettings& settings);
    void mapTransport(std::int32_t* transport, std::int32_t* mediaMode) const;
    void buildVideoList(const OptionInstanceSettings& settings);
    void buildAudioList(const OptionInstanceSettings& settings);
    std::string buildMJPEGQuery() const;
    std::string buildRTSPQuery() const;

    ConnectionOptionOwner& owner_;
    mutable std::recursive_mutex lock_;

    // From the option record.
    std::uint16_t channel_ = 0;
    char sizeText_[11] = {};
    std::int32_t quality_ = 0;
    std::uint16_t port_ = 0;
    std::uint16_t recordPort_ = 0;
    std::uint32_t videoOverride_ = 0;
    std::uint32_t audioOverride_ = 0;
    std::uint32_t flags_ = 0;
    std::int32_t recordMediaMode_ = 0;
    std::string host_;
    std::string user_;
    std::string password_;
    std::string serverType_;
    std::intptr_t unusedValue_ = 0;

    // Targets.
    std::int32_t userTransport_ = 0;
    Target userTarget_;
    Target probed_;
    bool useProbed_ = false;
    bool serverFlag_ = false;

    // Probe state.
    bool probedFlag_ = false;
    std::int32_t probedVariant_ = 0;
    bool rtspCapability_ = false;
    bool seamless_ = false;
    std::uint64_t requestNumber_ = 0;  // number of the pending request; 0 when none
    std::uint64_t requestCounter_ = 0;
    std::uint32_t timeoutSeconds_ = 20;  // of each probe request: the connecting time-out

    // Parameters.
    bool https_ = false;
    bool talkOnly_ = false;
    bool ntlm_ = false;
    bool parserFlag_ = false;
    bool skipSeamless_ = false;
    std::int32_t streamIndex_ = 0;
    std::string proxyUser_;
    std::string proxyPassword_;
    std::uint32_t frameMarkingLevel_ = 0;
    double frameInterval_ = 0;
    std::string query_;

    DeviceInfoRecord deviceInfo_{};

    // Model results.
    std::int32_t modelKind_ = 0;
    std::int32_t talkStreamerType_ = 0;
    std::uint32_t videoMask_ = 0;
    std::uint32_t audioMask_ = 0;
    char defaultSize_[11] = {};
    std::int32_t defaultQuality_ = 0;
    std::int32_t defaultExtra_[2] = {};
    char defaultPath_[kModelDefaultPathMax + 1] = {};
    char modelNameCopy_[kModelNameMax + 1] = {};
    char resolvedName_[kModelNameMax + 1] = {};  // value 1 of status 31

    // Streamer records.
    t_StreamerCreateInfo createInfo_;
    t_StreamerOption streamerOption_;
    t_StreamerCodecEntry videoList_[kCodecListCount] = {};
    t_StreamerCodecEntry audioList_[kCodecListCount] = {};
    t_TalkBlock talkBlock_{};

    ProbeClientFactory probeFactory_;
    std::unique_ptr<ProbeClient> probeClient_;
};

// Fills `list` (5 entries) from the codec `mask` in the preference `order` (5 values): each
// order value with a bit left in the mask becomes the next entry (value, 0, 0) and its bits leave
// the mask; zeros are skipped; bits still left are then added from the lowest upward. Returns
// the number of entries filled.
std::size_t ConnectionOption_buildCodecList(std::uint32_t mask, const std::uint32_t (&order)[5],
                                            t_StreamerCodecEntry (&list)[5]);

}  // namespace QNTR
