// The streamer contract: the interface every device-protocol streamer implements, the records a
// connection hands it (creation record, option record), the event codes streamers and packet
// parsers raise, and the factory that builds the streamer for a stream type (declared here,
// defined in tidewell_core's StreamerFactory.cpp).
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <string>

namespace QNTR {

class Worker;
class PacketParser;
struct t_streamermedia_buffer;

// Event codes raised through a streamer's (or a packet parser's) status callback as
// (code, value a, value b). Codes without a name here are passed on by number.
enum e_streamer_status : std::uint32_t {
    eOnConnected = 0,   // a: const t_StreamInformation*
    eOnAuthFailed = 1,  // a: the streamer's stop value
    eOnStartStreamSent = 2,
    eOnProtocolChanged = 5,  // ask for the next transport
    eOnDigitalIO = 7,        // a: change mask, b: I/O word
    eOnAppData = 8,          // a: text
    eOnOtherError = 10,
    eOnStopped = 11,          // a: stop value
    eOnChangeMediaType = 13,  // a: new media value
    eOnClose = 14,
    eOnServiceUnavailable = 21,
    eOnStreamEnd = 32,
    eOnVideoConfig = 42,
    eOnAudioConfig = 43,
    eOnChannelConnectFailed = 44,  // a: the streamer's value
    eOnServerActionReplied = 45,
    eOnClosedByDevice = 46,
    eOnMediaReceived = 47,  // feeds the streaming time-out
    eOnVideoSize = 48,      // a: width, b: height
    eOnScalabilityInfo = 49,
    eOnOutOfFrameMemory = 50,
    eOnSDPText = 51,
    eOnHEVCConfig = 52,
};

// e_StreamerType: the stream type of a creation record.
enum e_StreamerType : std::uint32_t {
    eStreamer_MJPEG = 1,
    eStreamer_Velk = 2,
    eStreamer_Drox = 3,
    eStreamer_QNTRRTSP = 4,
    eStreamer_AxisH264 = 5,  // accepted, nothing is built
    eStreamer_ONVIF = 6,     // accepted, nothing is built
};

// Disconnect reasons (IStreamer::disconnect).
inline constexpr int kStreamerDisconnectTimeOut = 0;
inline constexpr int kStreamerDisconnectUser = 1;
inline constexpr int kStreamerDisconnectUserServer = 2;  // "Darwin" or "MJPEG" server type
inline constexpr int kStreamerDisconnectQueueOverflow = 3;
inline constexpr int kStreamerDisconnectOutOfMemory = 4;

// Size tags the receivers check (they name the record's version, not its in-memory size).
inline constexpr std::uint16_t kStreamerCreateInfoSize = 136;
inline constexpr std::uint16_t kStreamerOptionSize = 872;
inline constexpr std::uint16_t kStreamerProxySize = 268;

using StreamerStatusCallback = std::function<void(e_streamer_status code, std::uintptr_t a, std::uintptr_t b)>;
// Receives the streamer's packets: (input record, extra buffer, length value, media kind).
using StreamerDataCallback =
    std::function<int(t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t value, std::uint32_t kind)>;
// The connection's talk pump: called with four values passed through from the talk channel.
using StreamerTalkPump =
    std::function<std::uint32_t(std::uint32_t v1, std::uint32_t v2, std::uint32_t v3, std::uint32_t v4)>;
using StreamerSocketCallback = std::function<void(void* socket)>;

// Value a of event 0. Word order is part of the contract.
struct t_StreamInformation {
    std::uint32_t mediaFlags;     // bit 0 audio present, bit 1 video present, bit 3 extraValue valid
    std::uint32_t streamerValue;  // RTSP transport, Drox kind, Velk video transport
    std::uint32_t portWord;       // not read by the connection
    std::uint32_t videoCodec;     // media type value, 0 lets the connection choose
    std::uint32_t audioCodec;     // likewise
    std::uint32_t extraValue;     // RTSP metadata codec
};
static_assert(sizeof(t_StreamInformation) == 24);

// The creation record (size tag 136), filled by the connection's option.
struct t_StreamerCreateInfo {
    std::uint16_t size = 0;        // kStreamerCreateInfoSize
    std::uint32_t streamType = 0;  // e_StreamerType
    std::string host;              // must not be empty
    std::uint32_t port = 0;        // device HTTP(S) port
    std::uint16_t recordPort = 0;  // the option record's port, unchanged
    StreamerStatusCallback statusCallback;
    std::string user;
    std::string password;
    Worker* worker = nullptr;        // the connection's Worker; the streamer runs on it
    PacketParser* parser = nullptr;  // set by the connection just before creation
};

// One entry of a codec preference list.
struct t_StreamerCodecEntry {
    std::uint32_t codec;
    std::uint32_t reserved1;
    std::uint32_t reserved2;
};

// HTTP proxy for the streamer's HTTP connections (size tag 268, which is also its size).
struct t_StreamerProxy {
    std::uint16_t size;
    std::uint8_t enable;
    char host[129];
    std::uint32_t port;
    char user[65];
    char password[65];
};
static_assert(sizeof(t_StreamerProxy) == kStreamerProxySize, "the proxy record is 268 bytes");

// The custom-play block: handed whole to IStreamer::customPlay.
struct t_StreamerCustomPlay {
    char name[129];
    // The playback scale word: the bits of a float when set by parameters 20 and 21 or the option
    // record's initial scale, a plain word when set by TPlaybackControl.
    std::uint32_t scaleWord;
    float speed;

    float scale() const { return std::bit_cast<float>(scaleWord); }
    void setScale(float value) { scaleWord = std::bit_cast<std::uint32_t>(value); }
};

// The option record (size tag 872). Every field not set by the option stays zero.
struct t_StreamerOption {
    std::uint16_t size = 0;       // kStreamerOptionSize
    std::uint32_t transport = 0;  // 0 to 4
    std::uint32_t mediaMode = 0;
    const char* modelName = nullptr;
    const t_StreamerCodecEntry* audioCodecs = nullptr;
    std::uint32_t audioCount = 0;
    const t_StreamerCodecEntry* videoCodecs = nullptr;
    std::uint32_t videoCount = 0;
    std::string mediaPath;
    std::string query;             // begins with "?", appended to the path
    std::uint32_t streamPort = 0;  // RTSP port
    void* ioContext = nullptr;
    std::uint8_t https = 0;  // parameter 19
    t_StreamerProxy proxy{};
    std::uint8_t rtspFlag = 0;  // parameter 11
    char rtspText[129] = {};    // parameter 12
    std::uint32_t rtspValue = 0;
    std::uint8_t ntlm = 0;  // parameter 29
    t_StreamerCustomPlay customPlay{};
    std::uint32_t lastWord = 0;  // parameter 28
};

// What a streamer's talk channel needs to reach the device's talk service.
struct t_TalkBlock {
    char host[256];
    char serialNumber[65];
    std::uint32_t sipPort;
    char user[65];
    char password[65];
};

// One talk frame.
struct t_TalkFrame {
    const std::uint8_t* data;
    std::uint32_t length;
};

// Out record of getSocketInfo: {1, native handle}.
struct t_StreamerSocketInfo {
    std::uint32_t kind;
    std::int32_t handle;
};

// The streamer interface. Every base operation returns -1 (not supported), except
// setStatusCallback, which stores the callback.
//
// Threads: a streamer runs on the Worker of its creation record. Its events reach the status
// callback on that Worker's thread. The connection calls its operations from the caller's thread
// (pause, setScale, customPlay ...), from the Worker (pauseReceive while delivering a frame) and
// from the monitor thread (disconnect, resume, resumeReceive); a streamer serialises what needs
// it. The connection destroys its streamer only on the monitor thread or the caller's thread, and
// never while holding its own state lock.
class IStreamer {
public:
    virtual ~IStreamer();

    virtual int setOptions(const t_StreamerOption& options);
    virtual int updateOptions(const t_StreamerOption& options);
    virtual int setDataCallback(StreamerDataCallback callback);
    virtual int setPacketParser(PacketParser* parser);
    virtual int setStatusCallback(StreamerStatusCallback callback);
    virtual int setSocketCallback(StreamerSocketCallback callback);
    virtual int connect();
    virtual int pause();
    virtual int resume();
    virtual int forceIFrame();
    virtual int setScale(float scale);
    virtual int disconnect(int reason);
    virtual int startTalk(const t_TalkBlock& talk, StreamerTalkPump pump, std::uint32_t value);
    virtual int sendTalkData(const t_TalkFrame& frame);
    virtual int stopTalk();
    virtual int pauseReceive();  // 0 means socket reading was paused
    virtual int resumeReceive();
    virtual int getTrafficCounters(std::uint32_t* received, std::uint32_t* sent);
    virtual int setFrameRate(std::uint32_t value);
    virtual int getBitrate(float* bitsPerSecond);
    virtual int getSocketInfo(t_StreamerSocketInfo* info);
    virtual int customPlay(const t_StreamerCustomPlay& block);

    // The streamer factory: create, destroy and registerBuilder are defined in
    // Tidewell/Tidewell/src/StreamerFactory.cpp (tidewell_core), the one module that links every
    // streamer; this module, which the streamers themselves link, holds only the contract.
    // Builds the streamer for info.streamType. Returns -1 when the size tag is not 136, the host
    // is empty or the type is 0 or above 6; types with no streamer yield 0 and a null streamer.
    static int create(IStreamer** out, const t_StreamerCreateInfo& info);
    // Destroys *streamer when present and sets it to null. Returns 0.
    static int destroy(IStreamer** streamer);

    // A builder for one stream type. Tests register one here; a registered builder takes
    // precedence over the built-in streamer. It returns 0 with *out set (or null), or -1.
    using Builder = std::function<int(IStreamer** out, const t_StreamerCreateInfo& info)>;
    // Registers (or, with an empty builder, removes) the builder of one stream type, 1 to 6.
    // Returns 0, or -1 for a type outside 1 to 6.
    static int registerBuilder(std::uint32_t streamType, Builder builder);

protected:
    IStreamer() = default;
    IStreamer(const IStreamer&) = delete;
    IStreamer& operator=(const IStreamer&) = delete;

    // Raises an event when a status callback is set.
    void raise(e_streamer_status code, std::uintptr_t a = 0, std::uintptr_t b = 0) const;

    StreamerStatusCallback statusCallback_;
};

}  // namespace QNTR
