// The messages the P2P layer exchanges with the register server (TLS over TCP) and the P2P
// servers (UDP): composing requests, sealing and opening frames, parsing replies, and the
// blocking register-server exchange.
#pragma once

#include "P2PRecords.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

// Frame, the same on TCP and in one UDP datagram: a 4-byte big-endian length L, then L
// upper-case hex digits of the AES-256-CBC cipher text (PKCS#7 padding) of one JSON object.
// Unsealed and opened frames hold the plain JSON text behind the length word instead, with the
// plain-text length in it and, once opened, a terminating zero behind it.
constexpr std::size_t kP2PLengthWordSize = 4;
// One register-server exchange uses one buffer of this size for the request and the reply.
constexpr std::size_t kP2PRegisterBufferSize = 4096;
// A UDP exchange with a P2P server uses buffers of this size.
constexpr std::size_t kP2PDatagramBufferSize = 1024;
// The protocol version every request carries.
inline constexpr char kP2PVersion[] = "0.1";

// ---- The shared key ----------------------------------------------------------------------------
// The P2P frames and the usage records share one AES-256 key, given at run time as 64 hex
// digits by whoever creates the P2P layer. It is kept here, once per process, and never built in
// nor logged. Thread-safe.

// Keeps the key; false (and the key left as it was) unless it is exactly 64 hex digits.
bool setP2PSharedKey(std::string_view hexKey);
void clearP2PSharedKey();
bool hasP2PSharedKey();
// Switches the process-wide cipher on and hands it the key. Without a key: one log line under
// `label`, and false; the caller then seals and sends nothing.
bool installP2PSharedKey(const char* label);

// ---- Composing ---------------------------------------------------------------------------------

// What a request carries beyond its name, by request type:
// 1, 4, 5, 6: cameraID; 2: cameraInfo (all of it); 7: cameraInfo (the camera's P2P camera
// address and port) and portStep (this client's); 8: notifyIP, notifyPort, portStep; 9:
// notifyIP, notifyPort, rejectReason; 3, 10: nothing.
struct P2PRequestContext {
    const char* cameraID = nullptr;
    const t_P2PCameraInfo* cameraInfo = nullptr;
    std::uint64_t notifyIP = 0;  // network byte order
    std::uint16_t notifyPort = 0;
    int portStep = 0;
    int rejectReason = 0;
};

// Writes the JSON text of the request from byte 4 on, a terminating zero behind it and a zero
// in the last byte of the buffer, and the JSON length big-endian into bytes 0-3. Returns 4 plus
// the JSON length, or -1 with nothing written: an unknown type, a missing context, a device ID
// that is empty or holds anything but letters and digits, a firmware version with a quote, a
// backslash or a control character, or a text longer than capacity - 6.
int composeRequestJSON(int requestType, std::span<char> buffer, const P2PRequestContext& context);

// ---- Sealing and opening -----------------------------------------------------------------------

// Seals the unsealed frame at the start of buffer in place: its JSON text, padded, is encrypted
// under the shared key into at most buffer.size() - 4 hex digits, and the length word then holds
// the hex length. Returns the frame's new size (4 + hex length), or -1 with the frame unchanged:
// no key, a length word past the buffer, or a text too long for the buffer. With `encryption`
// false the frame stays in plain text and its size is returned.
int sealFrame(std::span<char> buffer, bool encryption = true);

// Opens a received frame in place: the first `received` bytes of buffer hold it (bytes past
// them are never read). The hex text is decrypted, a zero written behind the plain text and the
// length word set to the plain-text length, which is returned. Returns -1 with one log line
// under `label`, and the buffer unchanged, when the frame is not whole (fewer than 4 + L bytes),
// L does not leave room for the terminating zero, L is not an even count of whole cipher blocks,
// a digit is not hex, or the padding is bad. With `encryption` false the text is taken as it is.
int openFrame(std::span<char> buffer, std::size_t received, const char* label, bool encryption = true);

// ---- Parsed replies ----------------------------------------------------------------------------

// One parsed reply or unsolicited message; `kind` is the request type or tag it was parsed as.
class P2PProtocolInfo {
public:
    P2PProtocolInfo() = default;
    virtual ~P2PProtocolInfo() = default;
    P2PProtocolInfo(const P2PProtocolInfo&) = delete;
    P2PProtocolInfo& operator=(const P2PProtocolInfo&) = delete;

    int kind = 0;
    int responseCode = 0;
    char p2pVersion[4] = {};
    char cameraID[16] = {};
};

class P2PProtocolInfoGetCameraInfo : public P2PProtocolInfo {
public:
    P2PProtocolInfoGetCameraInfo() : cameraInfo(std::make_unique<t_P2PCameraInfo>()) {}
    std::unique_ptr<t_P2PCameraInfo> cameraInfo;
};

class P2PProtocolInfoGetP2PServerList : public P2PProtocolInfo {
public:
    P2PProtocolInfoGetP2PServerList() : serverList(std::make_unique<t_P2PServerList>()) {}
    std::unique_ptr<t_P2PServerList> serverList;
};

class P2PProtocolInfoCameraLogin : public P2PProtocolInfo {
public:
    P2PProtocolInfoCameraLogin()
        : serverList(std::make_unique<t_P2PServerList>()), relayServerList(std::make_unique<t_P2PRelayServerList>()) {}
    std::unique_ptr<t_P2PServerList> serverList;
    std::unique_ptr<t_P2PRelayServerList> relayServerList;
};

class P2PProtocolInfoPortPredict : public P2PProtocolInfo {
public:
    std::uint64_t publicIP = 0;
    std::uint16_t publicPort = 0;
};

class P2PProtocolInfoNotify : public P2PProtocolInfo {
public:
    std::uint64_t publicIP = 0;
    std::uint16_t publicPort = 0;
    std::int16_t portStep = 0;
};

class P2PProtocolInfoRejectNotify : public P2PProtocolInfo {
public:
    int reason = 0;
};

// ---- Parsing -----------------------------------------------------------------------------------

// A (code, text) table of the protocol; lookups compare whole texts.
struct P2PCodeText {
    int code;
    const char* text;
};
extern const std::span<const P2PCodeText> kP2PResponseTable;
extern const std::span<const P2PCodeText> kP2PRequestTagTable;
extern const std::span<const P2PCodeText> kP2PRejectReasonTable;

// The text of a code, or "Unknown".
const char* lookupReasonText(int code, std::span<const P2PCodeText> table);

// Parses an opened frame (length word, JSON text) as the reply of `kind`; never reads past the
// span, and needs no terminating zero. Null, with a log line, when the length word points past
// the span (or leaves no room for the zero an opened frame carries), the text is not a JSON
// object, or a key of the kind is missing or of the wrong type.
std::unique_ptr<P2PProtocolInfo> parseResponseMessage(int kind, std::span<const char> frame);

// As parseResponseMessage, with the kind named by the message's own "request" text.
std::unique_ptr<P2PProtocolInfo> parseRequestJSONStringToTag(std::span<const char> frame);

// ---- The register-server exchange --------------------------------------------------------------

// How long the blocking exchange waits for the connection and for each later step.
struct P2PExchangeTimeouts {
    std::chrono::milliseconds connect{std::chrono::seconds(10)};
    std::chrono::milliseconds step{std::chrono::seconds(5)};
};

// One blocking exchange with the register server at host:port (host a dotted-quad IPv4 text).
// buffer holds an unsealed request frame on entry and, on success, the opened reply: length
// word (plain length), JSON text, terminating zero. With TLS, the server's certificate is
// verified against the system trust store with host as its IP identity; one that fails is
// trusted on first use and pinned (QNTR::TLSPinStore), and one that differs from its pin is
// refused. Every failure is logged under its step and gives false; nothing is retried.
bool sendAndReceive(const char* host, int port, std::span<char> buffer, bool useTLS,
                    const P2PExchangeTimeouts& timeouts = {});

// The register server's record of one camera, or null on any failure.
std::unique_ptr<t_P2PCameraInfo> getCameraInfo(const char* host, int port, const char* deviceID, bool useTLS,
                                               const P2PExchangeTimeouts& timeouts = {});

// The register server's list of P2P servers, or null on any failure.
std::unique_ptr<t_P2PServerList> getP2PServerList(const char* host, int port, bool useTLS,
                                                  const P2PExchangeTimeouts& timeouts = {});
