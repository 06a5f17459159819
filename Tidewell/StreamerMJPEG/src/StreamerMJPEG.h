// The MJPEG streamer: one HTTP GET whose endless reply is a multipart server push (RFC 2046
// section 5.1 framing, "multipart/x-mixed-replace"), every JPEG picture a part with its own
// Content-Length header. The body is gathered in one fixed buffer inside the object, cut into
// parts by their length, and each part goes to the packet parser (or the data callback).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "IStreamer.h"

namespace QNTR {

class HTTPClientObj;
class Worker;
class PacketParser;

// Builds the MJPEG streamer (stream type 1) from a creation record: 0 with *out set, -1 when the
// record is refused (size tag, empty host, no Worker) or memory runs out (*out is then null).
int StreamerMJPEG_Create(IStreamer** out, const t_StreamerCreateInfo& info);

// Size of the part buffer; held bytes plus a chunk must stay below it.
inline constexpr std::uint32_t kStreamerMJPEGBufferSize = 2'000'000;
// A part announcing this many bytes or more can never fit the buffer: refused, never wrapped.
inline constexpr std::uint32_t kStreamerMJPEGMaxPartLength = kStreamerMJPEGBufferSize;

// Ownership and threads
//
// The streamer owns its HTTP client (created by the first connect) and the part buffer. The
// client reports on the Worker thread of the creation record, behind the client's close guard;
// every report runs StreamerMJPEG::onHTTPData, which alone touches the part buffer and the held
// length. The connection calls connect and disconnect on its own threads (caller, monitor) and
// may call disconnect from inside a delivery (the Worker, within a client report). Hence:
// - disconnect ends the request (HTTPClientObj::disconnect) but keeps the client object; it is
//   destroyed by the destructor (or reused by the next connect). Destroying it from inside its
//   own report would wait for that report to end;
// - the stopped flag is atomic; a report that starts after disconnect does nothing, and the
//   part loop stops after a delivery that stopped the streamer;
// - the byte counter is atomic (getTrafficCounters reads and resets it from any thread);
// - the client pointer is guarded by a mutex for the slots that reach it from other threads.
// The destructor destroys the client first (waiting for a running report), then the buffer.
class StreamerMJPEG : public IStreamer {
public:
    StreamerMJPEG(Worker* worker, const std::string& host, std::uint32_t port, const std::string& user,
                  const std::string& password, StreamerStatusCallback status);
    ~StreamerMJPEG() override;

    int setOptions(const t_StreamerOption& options) override;
    int updateOptions(const t_StreamerOption& options) override;
    int setDataCallback(StreamerDataCallback callback) override;
    int setPacketParser(PacketParser* parser) override;
    int setSocketCallback(StreamerSocketCallback callback) override;
    int connect() override;
    int disconnect(int reason) override;
    int pauseReceive() override;
    int resumeReceive() override;
    int getTrafficCounters(std::uint32_t* received, std::uint32_t* sent) override;
    int getSocketInfo(t_StreamerSocketInfo* info) override;

    // The HTTP client's stream report (user = the streamer), on the Worker thread. Public so that
    // tests can feed it the reports a client gives.
    static void onHTTPData(void* user, std::uint32_t status, const std::uint8_t* data, std::uint32_t length,
                           std::intptr_t code);

    std::uint32_t heldLength() const { return held_; }
    const std::string& requestPath() const { return path_; }

private:
    void handleHTTPData(std::uint32_t status, const std::uint8_t* data, std::uint32_t length, std::intptr_t code);
    void parseMultipart(const std::uint8_t* chunk, std::uint32_t length);
    // Where "Content-Length:" starts in the held bytes (any letter case), or -1.
    std::int64_t findLengthMarker(std::uint32_t from) const;
    void deliverPart(std::uint32_t partEnd, std::uint32_t contentLength);
    void raiseEvent(e_streamer_status code, std::uintptr_t a = 0, std::uintptr_t b = 0);

    Worker* worker_;
    std::string host_;
    std::uint32_t port_;
    std::string user_;
    std::string password_;
    StreamerStatusCallback status_;
    StreamerDataCallback dataCallback_;
    StreamerSocketCallback socketCallback_;
    std::string path_;
    std::uint8_t https_ = 0;
    std::atomic<PacketParser*> parser_{nullptr};

    std::mutex clientLock_;
    // Created by the first connect, destroyed by the destructor only.
    std::atomic<HTTPClientObj*> client_{nullptr};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> connectedReported_{false};
    std::atomic<std::uint32_t> bytes_{0};

    // Worker only (the HTTP report).
    std::uint32_t held_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;  // kStreamerMJPEGBufferSize + 1 (the zero byte after the held bytes)
};

}  // namespace QNTR
