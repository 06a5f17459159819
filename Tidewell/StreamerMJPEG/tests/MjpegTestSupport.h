// What the MJPEG streamer's tests share: a recorder of the streamer's events and of the parts it
// hands on (as the data callback or a packet parser gets them), and server-push bodies.
#pragma once

#include "StreamerMJPEG.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "IStreamer.h"
#include "PacketParser.h"
#include "StreamerStatus.h"

namespace mjpegtest {

using Bytes = std::vector<std::uint8_t>;

// The streamer's status events (the shared recorder) and the parts it hands on.
class Recorder : public testsupport::StatusRecorder {
public:
    QNTR::StreamerStatusCallback status() { return callback(); }
    QNTR::StreamerDataCallback data() {
        return [this](QNTR::t_streamermedia_buffer* record, std::uint8_t*, std::uint32_t value, std::uint32_t kind) {
            std::lock_guard lock(mutex_);
            parts_.emplace_back(record->payload, record->payload + record->payloadLength);
            values_.push_back(value);
            kinds_.push_back(kind);
            changed_.notify_all();
            return 0;
        };
    }
    std::vector<Bytes> parts() {
        std::lock_guard lock(mutex_);
        return parts_;
    }
    std::vector<std::uint32_t> kinds() {
        std::lock_guard lock(mutex_);
        return kinds_;
    }
    bool waitForParts(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return parts_.size() >= n; });
    }
    bool waitForEvent(std::uint32_t code, std::chrono::milliseconds timeout) { return waitFor(code, timeout); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> parts_;
    std::vector<std::uint32_t> values_;
    std::vector<std::uint32_t> kinds_;
};

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One part as a server sends it: boundary line, headers, body, CRLF.
inline Bytes part(const Bytes& body,
                  const std::string& lengthHeader = "Content-Length: ", const std::string& boundary = "myboundary") {
    Bytes out = text("--" + boundary + "\r\nContent-Type: image/jpeg\r\n" + lengthHeader + std::to_string(body.size()) +
                     "\r\n\r\n");
    out.insert(out.end(), body.begin(), body.end());
    out.push_back('\r');
    out.push_back('\n');
    return out;
}

}  // namespace mjpegtest
