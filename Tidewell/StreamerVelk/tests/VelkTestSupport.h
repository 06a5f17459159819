// What the Velk streamer's tests share: a packet parser that keeps a copy of every input, the
// shared recorder of the status events, the fixture device (testpeers/velk_device.py) and a reader of
// the Velk picture header that turns a Velk picture back into the H.263 picture behind it.
#pragma once

#include "ControlChannel.h"
#include "PacketParser.h"
#include "StreamerVelk.h"
#include "Worker.h"

#include "testpeers/PeerProcess.h"

#include "Files.h"
#include "StreamerStatus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace velk_test {

using namespace std::chrono_literals;

// One input as the parser received it.
struct Input {
    std::uint32_t kind = 0;
    std::vector<std::uint8_t> payload;  // record.payload, record.payloadLength bytes
    std::vector<std::uint8_t> header;   // the 8 bytes before the payload (media sockets)
    std::uint32_t receivedLength = 0;
    bool consistent = false;  // record and view agree with each other
    bool haveView = false;
    std::uint8_t marker = 0;
    std::uint16_t sequence = 0;
    std::uint32_t seconds = 0;
    std::uint32_t milliseconds = 0;
};

class RecordingParser : public QNTR::PacketParser {
public:
    int inputPacket(QNTR::t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t /*value*/,
                    std::uint32_t kind) override {
        Input in;
        in.kind = kind;
        if (record != nullptr && record->payload != nullptr) {
            in.payload.assign(record->payload, record->payload + record->payloadLength);
            in.receivedLength = record->receivedLength;
            if (record->payloadOffset == 8 && record->unit != nullptr) {
                in.header.assign(record->unit, record->unit + 8);
            }
            if (record->rtp != nullptr) {
                const QNTR::t_RTPView& v = *record->rtp;
                in.haveView = true;
                in.marker = v.marker;
                in.sequence = v.sequence;
                in.seconds = v.seconds;
                in.milliseconds = v.milliseconds;
                in.consistent = extra == nullptr && record->payload == record->unit + record->payloadOffset &&
                                (kind == 2 && record->payloadOffset == 0
                                     ? record->receivedLength == record->payloadLength
                                     : v.packet == record->unit && v.packetLength == record->receivedLength &&
                                           v.payload == record->payload && v.payloadLength == record->payloadLength &&
                                           record->payloadLength + 8 == record->receivedLength);
            }
        }
        std::lock_guard lock(mutex_);
        inputs_.push_back(std::move(in));
        changed_.notify_all();
        return 0;
    }
    void setFrameMode(std::uint32_t mode) override {
        std::lock_guard lock(mutex_);
        frameModes_.push_back(mode);
    }
    int getVideoFrameCount(std::int32_t* count) override {
        *count = 0;
        return 0;
    }
    int getAudioFrameCount(std::int32_t* count) override {
        *count = 0;
        return 0;
    }

    std::vector<Input> inputs() {
        std::lock_guard lock(mutex_);
        return inputs_;
    }
    std::vector<Input> inputs(std::uint32_t kind) {
        std::lock_guard lock(mutex_);
        std::vector<Input> out;
        for (const Input& i : inputs_) {
            if (i.kind == kind) {
                out.push_back(i);
            }
        }
        return out;
    }
    std::vector<std::uint32_t> frameModes() {
        std::lock_guard lock(mutex_);
        return frameModes_;
    }
    // The payloads of one kind back to back.
    std::vector<std::uint8_t> stream(std::uint32_t kind) {
        std::vector<std::uint8_t> out;
        for (const Input& i : inputs(kind)) {
            out.insert(out.end(), i.payload.begin(), i.payload.end());
        }
        return out;
    }
    std::size_t streamSize(std::uint32_t kind) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const Input& i : inputs_) {
            n += i.kind == kind ? i.payload.size() : 0;
        }
        return n;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Input> inputs_;
    std::vector<std::uint32_t> frameModes_;
};

using Event = testsupport::StatusEvent;
using StatusRecorder = testsupport::StatusRecorder;

// The fixture device, started with the given extra arguments; its HTTP port is port().
class VelkDevice {
public:
    explicit VelkDevice(std::vector<std::string> extra, bool dump = true) {
        std::vector<std::string> argv{testpeers::python(), testpeers::peerScript("velk_device.py"), "--lifetime", "60"};
        if (dump) {
            char name[] = "/tmp/velk-stream-XXXXXX";
            const int fd = mkstemp(name);
            if (fd >= 0) {
                ::close(fd);
                dumpPath_ = name;
                argv.insert(argv.end(), {"--dump", dumpPath_});
            }
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        testpeers::PeerOptions options;
        options.name = "velk_device.py";
        peer_.emplace(std::move(argv), options);
    }
    ~VelkDevice() {
        peer_.reset();
        if (!dumpPath_.empty()) {
            std::remove(dumpPath_.c_str());
        }
    }

    std::uint16_t port() const { return peer_->port(); }
    std::string log() const { return peer_->stdoutText(); }
    std::string errors() const { return peer_->stderrText(); }

    // The lines of the device's log that begin with the prefix.
    std::vector<std::string> lines(const std::string& prefix) const {
        std::vector<std::string> out;
        std::istringstream in(log());
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(prefix, 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }
    bool waitForLines(const std::string& prefix, std::size_t n, std::chrono::milliseconds timeout) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (lines(prefix).size() >= n) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return lines(prefix).size() >= n;
    }
    // The whole video stream the device sends (the pictures back to back).
    std::vector<std::uint8_t> stream() const { return testsupport::readBytes(dumpPath_); }

private:
    std::optional<testpeers::PeerProcess> peer_;
    std::string dumpPath_;
};

// The fields of a Velk picture header this suite looks at.
struct PictureHeader {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    unsigned counter = 0, digitalOutput = 0, digitalInput = 0, frameType = 0;
    std::string text;
    std::size_t bytes = 0;  // from the start code's third byte to the end of the padded header
};

// Reads the header that starts at data[0] (the start code's third byte); empty when it runs
// out of data.
inline std::optional<PictureHeader> readPictureHeader(const std::uint8_t* data, std::size_t length) {
    std::size_t bit = 0;
    bool ok = true;
    auto get = [&](unsigned width) {
        unsigned v = 0;
        for (unsigned i = 0; i < width; ++i, ++bit) {
            if (bit / 8 >= length) {
                ok = false;
                return 0u;
            }
            v = (v << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
        }
        return v;
    };
    PictureHeader h;
    get(6);
    h.year = get(12);
    h.month = get(4);
    h.day = get(5);
    h.hour = get(5);
    h.minute = get(6) - 1;
    h.second = get(6) - 1;
    h.counter = get(8);
    get(2);
    h.digitalOutput = get(1);
    get(1);
    get(3);
    h.digitalInput = get(1);
    get(5);
    get(3);
    h.frameType = get(1);
    get(4);
    get(5);
    get(2);
    for (int i = 0; i < 17 && ok; ++i) {
        const unsigned c = get(8);
        if (c == 0) {
            break;
        }
        h.text.push_back(static_cast<char>(c));
    }
    get(1);
    for (int w = 0; w < 3; ++w) {
        if (get(7) != 1) {
            get(36);
        }
    }
    if (get(7) != 1) {
        get(36);
    }
    if (!ok) {
        return std::nullopt;
    }
    h.bytes = (bit + 7) / 8;
    return h;
}

// The stream cut at its picture start codes (00 00 80..83), each piece from its start code on.
inline std::vector<std::vector<std::uint8_t>> splitPictures(const std::vector<std::uint8_t>& s) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 2 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80) {
            starts.push_back(i);
        }
    }
    starts.push_back(s.size());
    std::vector<std::vector<std::uint8_t>> out;
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
        out.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                         s.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]));
    }
    return out;
}

// The H.263 picture behind a Velk picture: 00 00 and what follows the padded header.
inline std::vector<std::uint8_t> h263Picture(const std::vector<std::uint8_t>& velk, PictureHeader* header = nullptr) {
    if (velk.size() < 3) {
        return {};
    }
    const std::optional<PictureHeader> h = readPictureHeader(velk.data() + 2, velk.size() - 2);
    if (!h) {
        return {};
    }
    if (header != nullptr) {
        *header = *h;
    }
    std::vector<std::uint8_t> out{0, 0};
    out.insert(out.end(), velk.begin() + 2 + static_cast<std::ptrdiff_t>(h->bytes), velk.end());
    return out;
}

// Pins the local time zone, so that the packet headers' dates read the same everywhere.
class PinnedTimeZone : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

}  // namespace velk_test
