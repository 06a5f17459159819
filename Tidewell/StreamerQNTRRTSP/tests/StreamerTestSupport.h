// What the streamer's tests share: a packet parser that records what it is handed, the shared
// recorder of the streamer's status events, and the accessor to the streamer's client-facing
// entry points.
#pragma once

#include "StreamerQNTRRTSP.h"

#include "JaskPayloadMap.h"
#include "PacketParser.h"

#include "StreamerStatus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QNTR {

// The entry points the RTSP client calls, reachable from the tests without a session.
class StreamerQNTRRTSPTestAccess {
public:
    static void event(StreamerQNTRRTSP& s, std::uint64_t code, std::uint64_t value, std::uint64_t extra) {
        s.onEvent(code, value, extra);
    }
    static void media(StreamerQNTRRTSP& s, Network::RTSP::t_RTSPPacket* packet, std::int32_t length,
                      void* reserved = nullptr) {
        StreamerQNTRRTSP::onMedia(&s, reserved, packet, length, length);
    }
    static Network::RTSP::t_RTSPClientOption& option(StreamerQNTRRTSP& s) { return s.option_; }
    static std::int32_t mediaMask(const StreamerQNTRRTSP& s) { return s.mediaMask_.load(); }
    static Network::RTSP::RTSPClient* client(const StreamerQNTRRTSP& s) { return s.client_.load(); }
};

}  // namespace QNTR

namespace streamer_test {

using namespace std::chrono_literals;

// One parser option as the parser received it, decoded by option type.
struct ParserOption {
    std::uint32_t type = 0;
    std::uintptr_t pointer = 0;  // the argument as given (a pointer, or a number for 4 to 6)
    std::uint32_t length = 0;
    std::string text;                   // option 0
    QNTR::t_JaskSenderReport report{};  // options 1 to 3
    QNTR::JaskPayloadMap map;           // option 7
    std::vector<std::uint8_t> block;    // option 8 (length bytes)
};

// One packet as the parser received it.
struct ParserPacket {
    std::vector<std::uint8_t> bytes;  // the view's packet
    bool recordConsistent = false;    // unit, payload and view agree with the length handed in
    std::uint32_t value = 0;
    std::uint32_t kind = 0;
    bool extraNull = false;
};

// A packet parser that keeps a copy of every option and packet (fed on the Worker, read by tests).
class RecordingParser : public QNTR::PacketParser {
public:
    RecordingParser() = default;

    int inputPacket(QNTR::t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t value,
                    std::uint32_t kind) override {
        std::lock_guard lock(mutex_);
        ParserPacket p;
        p.value = value;
        p.kind = kind;
        p.extraNull = extra == nullptr;
        if (record != nullptr && record->rtp != nullptr && record->rtp->packet != nullptr) {
            const QNTR::t_RTPView& view = *record->rtp;
            p.bytes.assign(view.packet, view.packet + view.packetLength);
            p.recordConsistent = record->unit == view.packet && record->payload == view.packet &&
                                 record->receivedLength == view.packetLength &&
                                 record->payloadLength == view.packetLength && view.packetLength == value;
        }
        packets_.push_back(std::move(p));
        order_.push_back(-1);
        changed_.notify_all();
        return 0;
    }

    void setSDP(std::uint32_t type, const void* value, std::uint32_t length) override {
        std::lock_guard lock(mutex_);
        ParserOption o;
        o.type = type;
        o.pointer = reinterpret_cast<std::uintptr_t>(value);
        o.length = length;
        if (type == QNTR::kJaskOptionSDP && value != nullptr) {
            o.text.assign(static_cast<const char*>(value), length);
        } else if (type >= QNTR::kJaskOptionVideoSenderReport && type <= QNTR::kJaskOptionMetadataSenderReport &&
                   value != nullptr) {
            std::memcpy(&o.report, value, sizeof(o.report));
        } else if (type == QNTR::kJaskOptionPayloadMap && value != nullptr) {
            o.map = *static_cast<const QNTR::JaskPayloadMap*>(value);
        } else if (type == QNTR::kJaskOptionAudioParameters && value != nullptr) {
            const auto* bytes = static_cast<const std::uint8_t*>(value);
            o.block.assign(bytes, bytes + length);
        }
        options_.push_back(std::move(o));
        order_.push_back(static_cast<int>(type));
        changed_.notify_all();
    }

    int getVideoFrameCount(std::int32_t* count) override {
        *count = 0;
        return 0;
    }
    int getAudioFrameCount(std::int32_t* count) override {
        *count = 0;
        return 0;
    }

    std::vector<ParserOption> options() {
        std::lock_guard lock(mutex_);
        return options_;
    }
    std::vector<ParserPacket> packets() {
        std::lock_guard lock(mutex_);
        return packets_;
    }
    // Option types and packets (-1) in the order they came.
    std::vector<int> order() {
        std::lock_guard lock(mutex_);
        return order_;
    }
    bool waitForPackets(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return packets_.size() >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ParserOption> options_;
    std::vector<ParserPacket> packets_;
    std::vector<int> order_;
};

using StatusEvent = testsupport::StatusEvent;

inline StatusEvent ev(std::uint32_t code, std::uintptr_t a = 0, std::uintptr_t b = 0) {
    return testsupport::statusEvent(code, a, b);
}

// Records the streamer's status events with the thread that raised them.
class StatusRecorder : public testsupport::StatusRecorder {
public:
    // Events that end an attempt or ask for the next one.
    std::vector<StatusEvent> endings() const {
        return only({QNTR::eOnAuthFailed, QNTR::eOnProtocolChanged, QNTR::eOnOtherError, QNTR::eOnStopped,
                     QNTR::eOnClose, QNTR::eOnServiceUnavailable, QNTR::eOnChannelConnectFailed,
                     QNTR::eOnClosedByDevice});
    }
};

// A creation record for a streamer on 127.0.0.1.
inline QNTR::t_StreamerCreateInfo createInfo(QNTR::Worker* worker, StatusRecorder& status, const std::string& user = "",
                                             const std::string& password = "") {
    QNTR::t_StreamerCreateInfo info;
    info.size = QNTR::kStreamerCreateInfoSize;
    info.streamType = QNTR::eStreamer_QNTRRTSP;
    info.host = "127.0.0.1";
    info.port = 80;
    info.statusCallback = status.callback();
    info.user = user;
    info.password = password;
    info.worker = worker;
    return info;
}

// An option record for an RTSP stream of the given path on the given port.
inline QNTR::t_StreamerOption streamOptions(std::uint16_t port, const std::string& path, std::uint32_t mask,
                                            std::uint32_t transport = 1) {
    QNTR::t_StreamerOption o;
    o.size = QNTR::kStreamerOptionSize;
    o.transport = transport;
    o.mediaMode = mask;
    o.mediaPath = path;
    o.streamPort = port;
    return o;
}

}  // namespace streamer_test
