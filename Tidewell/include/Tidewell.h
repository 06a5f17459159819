// Tidewell: the streaming library's flat function API. One instance per process, one connection
// per stream; whole media frames and status codes come back through callbacks.
//
// Threads. The library runs a connection's network and parsing on a Worker thread (the instance's
// shared one, or the connection's own with parameter 23 = 0) and supervises every connection
// from one monitor thread (a pass every 50 ms). The callbacks run there:
// - Status callback: on the thread where the status arose, unless another callback of the same
//   connection is running; then the status waits in the connection's queue, in order, and goes
//   out on the thread that ends that callback, or on the monitor's next pass. Statuses of the
//   stream and of the device probe (0, 1, 2, 7, 8, 10, 13, 24 to 29, 37, 38 ...) arise on the
//   Worker; statuses a function call causes arise on the caller's thread (31 when
//   Tidewell_Connect resolves the model without a probe, 11 when Tidewell_Disconnect ends an
//   attempt that has no stream yet); time-outs (4; 5 and 31 when a connecting time-out moves on
//   to the next transport), the stop (11) of a stream that ended and a queue overflow arise on
//   the monitor thread. Status 11 never runs inside the library's own network completions, so
//   it may be answered with Tidewell_Connect.
// - Media callback: on the Worker for a frame delivered at once; on the monitor thread for a
//   frame that waited in the delivery queue (a callback was running, or the application answered
//   kTidewellMediaBusy). Frames keep their order either way.
// - Buffer provider and talk-source callback: on the Worker.
// - Log hook (Tidewell_PrintMessage): on any thread.
// At most one status, media or buffer-provider callback of one connection runs at a time; the
// connection holds none of its locks while a callback runs. A callback must not delete its own
// connection.
//
// Lifetimes. The frame record and everything it points at (data, extension, tlv, extRecords,
// windows) live in one block of the library and are valid until the media callback returns. To
// keep a frame longer, call info->refTable->addRef(info) during the callback: record and data then
// stay valid and unchanged until the matching info->refTable->release(info), from any thread.
// Bytes that lie in a buffer the application lent through its buffer provider stay the
// application's. A pointer in a status's values (a text, a record, configuration bytes) points at
// memory the connection owns until the status callback returns; copy what you keep.
#pragma once

#include <cstddef>
#include <cstdint>

// Media type values of TMediaDataPacketInfo::mediaType; the same bits serve as codec masks.
// Values up to 254 count as video wherever the library decides between video and audio.
inline constexpr std::uint32_t kTidewellMediaJPEG = 0x1;
inline constexpr std::uint32_t kTidewellMediaH263 = 0x2;
inline constexpr std::uint32_t kTidewellMediaMPEG4 = 0x4;
inline constexpr std::uint32_t kTidewellMediaH264 = 0x8;
inline constexpr std::uint32_t kTidewellMediaH265 = 0x10;
inline constexpr std::uint32_t kTidewellMediaVideoPlaceholder = 0xFF;
inline constexpr std::uint32_t kTidewellMediaG7221 = 0x100;
inline constexpr std::uint32_t kTidewellMediaG729A = 0x200;
inline constexpr std::uint32_t kTidewellMediaAAC = 0x400;
inline constexpr std::uint32_t kTidewellMediaAMR = 0x800;
inline constexpr std::uint32_t kTidewellMediaAMRStorage = 0x1000;  // AMR in storage-frame form
inline constexpr std::uint32_t kTidewellMediaG711MuLaw = 0x2000;
inline constexpr std::uint32_t kTidewellMediaG711ALaw = 0x4000;
inline constexpr std::uint32_t kTidewellMediaG726 = 0x8000;
inline constexpr std::uint32_t kTidewellMediaAudioPlaceholder = 0xFF00;
inline constexpr std::uint32_t kTidewellMediaMetadata = 0x20000;

// Size of a frame record, as stored in its recordSize field.
inline constexpr std::uint32_t kTidewellMediaPacketInfoSize = 248;

struct TMediaDataPacketInfo;

// The pair of functions that add and drop a reference to the block holding a delivered frame.
// Each takes the frame record's address as its handle and returns 0 or an error code.
struct t_MediaRefTable {
    std::intptr_t (*addRef)(TMediaDataPacketInfo* info);
    std::intptr_t (*release)(TMediaDataPacketInfo* info);
};

// State of one of the device's three motion-detection windows.
struct TMediaMotionWindow {
    std::uint8_t present;
    std::uint8_t triggered;
    std::uint8_t level;
};

// Audio frames reuse the first window coordinates for the codec parameter of the frame header.
struct TMediaCodecParameter {
    std::uint32_t value;  // 24-bit value
    std::uint8_t flag;
};

// One whole frame as the media callback sees it. The record and everything it points at
// belong to the library and are valid only during the callback; a receiver copies what it keeps
// (or takes a reference through refTable: see Lifetimes at the top).
struct TMediaDataPacketInfo {
    std::uint8_t* data;           // media frame header, then the payload
    std::uint32_t headerLength;   // bytes of frame header at data
    std::uint32_t payloadLength;  // bytes of payload after the header
    std::uint32_t mediaType;      // kTidewellMedia*
    std::uint32_t frameCount;     // audio: frames in the payload; video: 1
    std::uint32_t frameType;      // video: 0 for a key frame
    std::uint32_t seconds;
    std::uint32_t milliseconds;
    std::uint8_t fixedFrameSize;  // audio: every frame of the payload has the same size
    std::uint32_t sampleRate;
    std::uint8_t channels;
    std::uint32_t digitalInputs;
    std::uint32_t digitalOutputs;
    TMediaMotionWindow motionWindows[3];
    union {
        std::uint16_t windowCoordinates[3][4];
        TMediaCodecParameter codecParameter;  // audio frames only
    };
    std::uint8_t localTime;  // 1 once seconds hold local time
    std::uint8_t stateA;
    std::uint8_t stateV;
    std::uint8_t* extension;  // the frame's extension block, null when there is none
    std::uint32_t extensionLength;
    std::uint32_t recordSize;  // kTidewellMediaPacketInfoSize
    t_MediaRefTable* refTable;
    std::uint32_t width;  // pixels, 0 while not yet determined
    std::uint32_t height;
    std::uint8_t deviceTimeZone;  // 1 when converted with the device's own time zone
    std::int64_t dstOffset;       // -3600 during daylight saving time, else 0
    std::int64_t timeZoneOffset;  // seconds east of UTC
    std::uint32_t utcSeconds;
    std::uint32_t tag0Word;
    std::uint8_t tag16Present;
    std::uint16_t tag16Values[6];
    std::uint32_t tag24Word;
    TMediaMotionWindow* windows;  // points at motionWindows of this record
    std::uint8_t* tlv;            // extension items of the frame header
    std::uint32_t tlvLength;
    std::uint8_t tag1Bit;
    std::uint8_t extRecordCount;
    std::uint8_t* extRecords;   // extRecordCount records of 20 bytes
    std::uint8_t reserved[32];  // pads the record to its fixed size; always zero
};

static_assert(sizeof(TMediaDataPacketInfo) == kTidewellMediaPacketInfoSize, "the frame record has a fixed size");

// ---- Handles, callbacks and records of the function API ---------------------------------------

// Opaque handles: the library instance and one connection (one stream).
typedef void* TTidewellHandle;
typedef void* TTidewellConnection;

// Status callback: (status context, status code, value 1, value 2). The result is read only for
// status 5 (0 accepts the proposed transport) and status 13 (non-zero closes the connection).
typedef std::intptr_t (*TTidewellStatusCallback)(void* context, std::uint32_t status, std::uintptr_t value1,
                                                 std::uintptr_t value2);

// Media callback: (media context, frame record). kTidewellMediaBusy asks the library to offer the
// same frame again later; every other result means the frame was taken.
typedef std::intptr_t (*TTidewellMediaCallback)(void* context, TMediaDataPacketInfo* info);

// Talk-source callback: (talk-source context, out audio data, out length, out duration in ms, four
// values passed through from the talk channel). kTidewellTalkEnd ends the talk stream; results of
// 0x80000000 and above are errors; otherwise (data, length) is sent.
typedef std::uint32_t (*TTidewellTalkSourceCallback)(std::uint32_t context, std::uint8_t** data, std::uint32_t* length,
                                                     std::uint32_t* durationMs, std::uint32_t value1,
                                                     std::uint32_t value2, std::uint32_t value3, std::uint32_t value4);

// Buffer provider: (context, out buffer, out size, parser value, video width, video height) lends
// the packet parser a frame buffer. Its result is ignored.
typedef std::intptr_t (*TTidewellBufferProvider)(std::uint32_t context, std::uint8_t** buffer, std::uint32_t* size,
                                                 std::uint32_t parserValue, std::uint32_t width, std::uint32_t height);

// The option record of Tidewell_SetConnectionOption. The caller zero-fills it, fills what it
// knows and marks the valid fields in flags (kTidewellOpt*). Pointer fields may be null.
struct TConnectionOption {
    std::uint16_t channel;                           // kTidewellOptChannel: MJPEG "cam=%d&camera=%d", else 1
    char sizeText[11];                               // kTidewellOptSize: MJPEG "size=%s", else the model's
    std::int32_t quality;                            // kTidewellOptQuality: MJPEG "quality=%d", else the model's
    TTidewellStatusCallback statusCallback;          // kTidewellOptStatusCallback
    TTidewellMediaCallback mediaCallback;            // kTidewellOptMediaCallback
    TTidewellTalkSourceCallback talkSourceCallback;  // kTidewellOptTalkSourceCallback
    void* statusContext;                             // kTidewellOptStatusContext
    void* mediaContext;                              // kTidewellOptMediaContext
    std::uint32_t talkSourceContext;                 // kTidewellOptTalkSourceContext
    std::uint16_t port;                              // device HTTP(S) port, used with kTidewellOptPort, else 80
    std::int32_t protocol;                           // preferred transport, kTidewellTransport*
    std::int32_t mediaMode;                          // kTidewellOptMediaMode, else 2
    std::uint32_t videoCodecMask;                    // kTidewellOptVideoCodec: low 3 bits replace the model's
    std::uint32_t audioCodecMask;                    // kTidewellOptAudioCodec: bits 0x700 replace the model's
    const char* serverType;                          // "auto" (also null), "Darwin", "MJPEG", "AxisH264",
                                                     // "ONVIF" or a device model name
    const char* host;                                // up to 255 characters; "localhost" -> "127.0.0.1"
    const char* user;                                // up to 64 characters
    const char* password;                            // up to 64 characters
    std::uint32_t flags;                             // kTidewellOpt* bits
    float initialScale;                              // playback scale handed to the streamer
    TTidewellBufferProvider bufferProvider;          // kTidewellOptBufferProvider
    std::uint32_t bufferProviderContext;             // kTidewellOptBufferProviderContext
};

// The field list laid out with the platform's natural alignment (LP64: 144 bytes).
static_assert(sizeof(void*) != 8 || sizeof(TConnectionOption) == 144, "the option record's LP64 layout");

// Flag bits of TConnectionOption::flags; other bits are ignored.
inline constexpr std::uint32_t kTidewellOptChannel = 0x1;
inline constexpr std::uint32_t kTidewellOptSize = 0x2;
inline constexpr std::uint32_t kTidewellOptQuality = 0x4;
inline constexpr std::uint32_t kTidewellOptPort = 0x8;
inline constexpr std::uint32_t kTidewellOptMediaMode = 0x10;
inline constexpr std::uint32_t kTidewellOptVideoCodec = 0x20;
inline constexpr std::uint32_t kTidewellOptAudioCodec = 0x40;
inline constexpr std::uint32_t kTidewellOptStatusCallback = 0x80;
inline constexpr std::uint32_t kTidewellOptMediaCallback = 0x100;
inline constexpr std::uint32_t kTidewellOptStatusContext = 0x200;
inline constexpr std::uint32_t kTidewellOptMediaContext = 0x400;
inline constexpr std::uint32_t kTidewellOptTalkSourceCallback = 0x800;
inline constexpr std::uint32_t kTidewellOptTalkSourceContext = 0x1000;
inline constexpr std::uint32_t kTidewellOptBufferProvider = 0x40000;
inline constexpr std::uint32_t kTidewellOptBufferProviderContext = 0x80000;

// Transports (TConnectionOption::protocol, parameter 13, status 5 values).
inline constexpr std::int32_t kTidewellTransportHTTPTunnel = 0;
inline constexpr std::int32_t kTidewellTransportTCP = 1;
inline constexpr std::int32_t kTidewellTransportUDP = 2;
inline constexpr std::int32_t kTidewellTransportMulticast = 3;

// The record of Tidewell_SetPlaybackControl.
struct TPlaybackControl {
    const char* name;         // up to 128 characters; null leaves the stored name as it was
    std::uint32_t scaleWord;  // stored where parameters 20 and 21 put the playback scale
    float speed;
};

static_assert(sizeof(void*) != 8 || sizeof(TPlaybackControl) == 16, "the playback record's LP64 layout");

// Parameter ids of Tidewell_SetParameter. Every other id is accepted and changes nothing.
inline constexpr std::uint32_t kTidewellParamRTSPPort = 6;           // value: port
inline constexpr std::uint32_t kTidewellParamDeviceInfo = 7;         // value: device-information record
inline constexpr std::uint32_t kTidewellParamProxyCredentials = 9;   // value: user, extra: password
inline constexpr std::uint32_t kTidewellParamStreamIndex = 10;       // value: stream index
inline constexpr std::uint32_t kTidewellParamRTSPFlag = 11;          // value: flag
inline constexpr std::uint32_t kTidewellParamRTSPText = 12;          // value: text, extra: 32-bit value
inline constexpr std::uint32_t kTidewellParamTransport = 13;         // value: transport, extra: media mode
inline constexpr std::uint32_t kTidewellParamCredentials = 15;       // value: user, extra: password
inline constexpr std::uint32_t kTidewellParamTalkOnly = 18;          // value: flag
inline constexpr std::uint32_t kTidewellParamHTTPS = 19;             // value: flag
inline constexpr std::uint32_t kTidewellParamForwardScale = 20;      // value / extra
inline constexpr std::uint32_t kTidewellParamBackwardScale = 21;     // -(value / extra)
inline constexpr std::uint32_t kTidewellParamSharedWorker = 23;      // value: flag (default 1)
inline constexpr std::uint32_t kTidewellParamAltMediaCallback = 24;  // value: TTidewellMediaCallback
inline constexpr std::uint32_t kTidewellParamFrameMarking = 26;      // value: level 1 to 9
inline constexpr std::uint32_t kTidewellParamFrameInterval = 27;     // value: ms
inline constexpr std::uint32_t kTidewellParamRTSPLastWord = 28;      // value: flag, extra: variant
inline constexpr std::uint32_t kTidewellParamNTLM = 29;              // value: flag
inline constexpr std::uint32_t kTidewellParamParserFlag = 30;        // value: flag
inline constexpr std::uint32_t kTidewellParamSkipSeamless = 31;      // value: flag

// Status codes of the status callback.
inline constexpr std::uint32_t kTidewellStatusConnected = 0;  // value 1: connection-information record
inline constexpr std::uint32_t kTidewellStatusAuthFailed = 1;
inline constexpr std::uint32_t kTidewellStatusAfterConnected = 2;
inline constexpr std::uint32_t kTidewellStatusTimeOut = 4;          // precedes 11 after a time-out
inline constexpr std::uint32_t kTidewellStatusChangeTransport = 5;  // (current, proposed); 0 accepts
inline constexpr std::uint32_t kTidewellStatusDigitalIO = 7;
inline constexpr std::uint32_t kTidewellStatusAppData = 8;
inline constexpr std::uint32_t kTidewellStatusError = 10;    // value 1: kTidewellError* or 0
inline constexpr std::uint32_t kTidewellStatusStopped = 11;  // value 1: kTidewellStop*, value 2: stop value
inline constexpr std::uint32_t kTidewellStatusMediaTypeChanged = 13;
inline constexpr std::uint32_t kTidewellStatusClosing = 14;
inline constexpr std::uint32_t kTidewellStatusServiceUnavailable = 21;
// Statuses 24 to 28, 37 and 38 come from the stream's description (SDP) before the first
// frame. A value that points at bytes points at memory the library owns until the callback
// returns, however the sender held them: copy what you keep.
// MPEG-4 video: value 1 the "config" text, value 2 its length.
inline constexpr std::uint32_t kTidewellStatusMP4VConfig = 24;
// AAC: with value 2 = 0, value 1 is the configuration itself; otherwise value 1 points at the
// configuration bytes and value 2 is their count.
inline constexpr std::uint32_t kTidewellStatusAACConfig = 25;
inline constexpr std::uint32_t kTidewellStatusAMRClockRate = 26;  // value 1: the AMR clock rate (Hz)
inline constexpr std::uint32_t kTidewellStatusG726Rates = 27;     // value 1: sample rate (Hz), value 2: bit rate
inline constexpr std::uint32_t kTidewellStatusH264Config = 28;    // value 1: TTidewellH264Config*, value 2: 0
inline constexpr std::uint32_t kTidewellStatusSysInfoUnreadable = 29;
inline constexpr std::uint32_t kTidewellStatusModelResolved = 31;  // value 1: model name text
inline constexpr std::uint32_t kTidewellStatusStreamEnd = 32;      // the device ended the stream; 11 follows
inline constexpr std::uint32_t kTidewellStatusClosedByDevice = 34;
// A scalable H.264 stream's scalability information changed: value 1 points at a
// TTidewellScalabilityInfo, value 2 is 0. Raised once per different description.
inline constexpr std::uint32_t kTidewellStatusScalabilityInfo = 35;
inline constexpr std::uint32_t kTidewellStatusOutOfFrameMemory = 36;
inline constexpr std::uint32_t kTidewellStatusSDPText = 37;  // value 1: the SDP text, value 2: its length
// HEVC: value 1 the parameter sets (VPS, SPS, PPS), each behind a start code; value 2 their length.
inline constexpr std::uint32_t kTidewellStatusHEVCConfig = 38;

// Value 1 of status 28: the H.264 parameter sets of the description (SPS and PPS, each without a
// start code). Addresses are held in 64-bit words; a set that is missing has address and length 0.
struct TTidewellH264Config {
    std::uint64_t sps;  // address of the SPS bytes
    std::uint64_t spsLength;
    std::uint64_t pps;  // address of the PPS bytes
    std::uint64_t ppsLength;
};

// Value 1 of status 35: the highest ids among the layers the stream's scalability information
// lists (dependency_id 0 to 7, quality_id 0 to 15, temporal_id 0 to 7).
struct TTidewellScalabilityInfo {
    std::uint32_t highestDependencyId;
    std::uint32_t highestQualityId;
    std::uint32_t highestTemporalId;
};

// Error codes carried as value 1 of status 10.
inline constexpr std::uint32_t kTidewellErrorSysInfoNotFound = 0x80060005;    // sysinfo answered 404 or 500
inline constexpr std::uint32_t kTidewellErrorChannelConnect = 0x80060007;     // value 2: streamer's value
inline constexpr std::uint32_t kTidewellErrorSysInfoIncomplete = 0x80060012;  // sysinfo request did not complete
inline constexpr std::uint32_t kTidewellErrorUnsupportedCodec =
    0x80060030;  // value 2: RTP payload type no parser takes

// Stop reasons: value 1 of status 11.
inline constexpr std::uint32_t kTidewellStopConnectingNoStreamer = 2;  // connecting time-out, no streamer
inline constexpr std::uint32_t kTidewellStopTranslateFailed = 3;       // connecting time-out, no translation
inline constexpr std::uint32_t kTidewellStopClose = 4;                 // transport exhausted, refused, closing event
inline constexpr std::uint32_t kTidewellStopReconnectFailed = 5;       // next transport failed to start
inline constexpr std::uint32_t kTidewellStopStreamingTimeOut = 6;      // no media for the streaming time-out
inline constexpr std::uint32_t kTidewellStopStreamerStopped = 7;       // value 2: the streamer's stop value
inline constexpr std::uint32_t kTidewellStopProbeFailed = 8;           // device probe failed
inline constexpr std::uint32_t kTidewellStopUserDisconnect = 9;        // user disconnect during a reconnect
inline constexpr std::uint32_t kTidewellStopQueueOverflow = 10;        // delivery queue overflow

// Results of the functions.
inline constexpr std::intptr_t kTidewellOk = 0;
inline constexpr std::intptr_t kTidewellFail = -1;
inline constexpr std::intptr_t kTidewellInvalidArgument = 0x80000003;
inline constexpr std::intptr_t kTidewellVersionRefused = 0x80000005;
inline constexpr std::intptr_t kTidewellTableFull = 0x80060001;

// Media callback result: the receiver is busy, offer the frame again later.
inline constexpr std::intptr_t kTidewellMediaBusy = 0x60002;
// Talk-source callback result: the talk stream ends.
inline constexpr std::uint32_t kTidewellTalkEnd = 0x60003;

// The interface version word the application passes to Tidewell_Initial.
inline constexpr std::uint32_t kTidewellAPIVersion = 0x206;

// Words of the connection-information record (value 1 of status 0).
inline constexpr std::size_t kTidewellConnInfoWords = 17;
inline constexpr std::size_t kTidewellConnInfoAudioCodec = 5;
inline constexpr std::size_t kTidewellConnInfoVideoCodec = 6;
inline constexpr std::size_t kTidewellConnInfoMediaFlags = 7;  // bit 0 audio, bit 1 video, bit 3 word 16 valid
inline constexpr std::size_t kTidewellConnInfoStreamerValue = 8;
inline constexpr std::size_t kTidewellConnInfoExtraValue = 16;

#ifdef __cplusplus
extern "C" {
#endif

// Creates the library instance (once per process). The two callbacks are the defaults of every
// new connection; mediaTypeMask limits the codecs that connections request. reserved is ignored.
std::intptr_t Tidewell_Initial(TTidewellHandle* handle, std::uint32_t maxConnections,
                               TTidewellStatusCallback statusCallback, TTidewellMediaCallback mediaCallback,
                               std::uint32_t mediaTypeMask, void* reserved, std::uint32_t apiVersion);
// Creates a connection in the first free slot; on failure *connection is null.
std::intptr_t Tidewell_CreateConnection(TTidewellHandle handle, TTidewellConnection* connection);
// Hands the connection over to be freed by the monitor and clears *connection.
std::intptr_t Tidewell_DeleteConnection(TTidewellHandle handle, TTidewellConnection* connection);
std::intptr_t Tidewell_Connect(TTidewellConnection connection);
std::intptr_t Tidewell_Disconnect(TTidewellConnection connection);
// Copies the record; host and server type pointers that are null are written back as "" and "auto".
std::intptr_t Tidewell_SetConnectionOption(TTidewellConnection connection, TConnectionOption* option);
std::intptr_t Tidewell_SetParameter(TTidewellConnection connection, std::uint32_t id, std::uintptr_t value,
                                    std::uintptr_t extra);
// Media path (at most 2048 characters; null keeps the old one) and query (replaces the old one).
std::intptr_t Tidewell_SetURL(TTidewellConnection connection, const char* path, const char* query);
std::intptr_t Tidewell_Pause(TTidewellConnection connection);
std::intptr_t Tidewell_Resume(TTidewellConnection connection);
std::intptr_t Tidewell_SetPlaybackControl(TTidewellConnection connection, const TPlaybackControl* control);

// The library's one log function: level (2 error, 3 notice, 4 streamer event, 5 information),
// source file, line, printf format and arguments. It forwards to the installed log hook and
// drops the message while none is installed.
void Tidewell_PrintMessage(int level, const char* sourceFile, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif
