/*
 * Turns one endless HTTP reply into a run of JPEG parts for a packet parser or a data callback.
 * After connect starts the request, each client report enters through onHTTPData and is sorted by
 * its status: 200 carries stream bytes to parseMultipart, other codes become status events.
 * parseMultipart appends a chunk to the shared buffer, finds a length marker, and hands on a part
 * once its announced bytes are all held. Bytes of an unfinished part stay at the front of the
 * buffer for the next report. The stopped flag ties the two sides together: connect clears it,
 * disconnect sets it, and reports are ignored while it is set.
 */
#include "StreamerMJPEG.h"

#include <cstring>
#include <new>
#include <string_view>

#include "HTTPClientObj.h"
#include "HTTPRequest.h"
#include "PacketParser.h"
#include "Tidewell.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {

constexpr std::string_view kLengthMarker = "content-length:";
constexpr std::string_view kBlankLine = "\r\n\r\n";
// Characters of a part header examined for the length value, up to its blank line.
constexpr std::uint32_t kLengthValueScan = 255;
constexpr std::uint32_t kMediaKindJPEG = 2;
constexpr e_streamer_status kEventDisconnected = static_cast<e_streamer_status>(3);

// Folds ASCII letters only, whatever the locale: 'C' (67) becomes 'c' (99), while digits, the
// colon and bytes above 'Z' pass unchanged.
char lower(std::uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

}  // namespace

int StreamerMJPEG_Create(IStreamer** out, const t_StreamerCreateInfo& info) {
    if (out == nullptr) {
        return -1;
    }
    *out = nullptr;
    if (info.size != kStreamerCreateInfoSize || info.host.empty() || info.worker == nullptr) {
        return -1;
    }
    // The constructor allocates the string copies and the part buffer, so the catch covers those
    // as well as the object itself.
    try {
        *out = new StreamerMJPEG(info.worker, info.host, info.port, info.user, info.password, info.statusCallback);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

StreamerMJPEG::StreamerMJPEG(Worker* worker, const std::string& host, std::uint32_t port, const std::string& user,
                             const std::string& password, StreamerStatusCallback status)
    : worker_(worker),
      host_(host),
      port_(port),
      user_(user),
      password_(password),
      status_(std::move(status)),
      buffer_(new std::uint8_t[kStreamerMJPEGBufferSize + 1]()) {}

// client_ is a raw pointer that no member destructor frees, and buffer_, declared last, would be
// the first member to go. The client therefore has to be destroyed here in the body.
StreamerMJPEG::~StreamerMJPEG() {
    // Destroying the client waits for a report still running; only then may the buffer go.
    std::unique_ptr<HTTPClientObj> client(client_.exchange(nullptr));
    if (client) {
        client->disconnect();
        client.reset();
    }
}

void StreamerMJPEG::raiseEvent(e_streamer_status code, std::uintptr_t a, std::uintptr_t b) {
    if (status_) {
        status_(code, a, b);
    }
}

// Path and query are joined as they stand, so the query must bring its own separator: "/a" and
// "?b=1" give "/a?b=1". connect reads the result, so a request already running keeps its old path.
int StreamerMJPEG::setOptions(const t_StreamerOption& options) {
    path_ = options.mediaPath + options.query;
    https_ = options.https;
    return 0;
}

int StreamerMJPEG::updateOptions(const t_StreamerOption& options) {
    setOptions(options);
    return 0;
}

// Set this before connect: deliverPart reads it on the Worker without a lock.
int StreamerMJPEG::setDataCallback(StreamerDataCallback callback) {
    dataCallback_ = std::move(callback);
    return 0;
}

// The parser is borrowed, never deleted here. Being atomic, a change applies from the next part
// on, and null sends parts to the data callback again.
int StreamerMJPEG::setPacketParser(PacketParser* parser) {
    parser_.store(parser);
    return 0;
}

int StreamerMJPEG::setSocketCallback(StreamerSocketCallback callback) {
    socketCallback_ = std::move(callback);
    return 0;
}

int StreamerMJPEG::connect() {
    HTTPClientObj* client = client_.load();
    if (client == nullptr) {
        std::lock_guard<std::mutex> lock(clientLock_);
        try {
            // https_ counts only at this point; a later connect reuses the client as it was
            // created.
            client = new HTTPClientObj(worker_, https_ != 0);
        } catch (const std::bad_alloc&) {
            client = nullptr;
        }
        client_.store(client);
    }
    if (client == nullptr ||
        client->connect(host_.c_str(), user_.c_str(), password_.c_str(), static_cast<int>(port_)) != 0) {
        raiseEvent(eOnOtherError, 0, 0);
        return -1;
    }
    Network::HTTP::t_httprequest_option options{};
    options.size = Network::HTTP::kHTTPRequestOptionSize;
    options.flags[0] = 1;
    options.flags[1] = 0;
    options.flags[2] = 1;
    options.streamMode = 1;
    options.useHTTP10 = 0;
    options.timeoutSeconds = 0;
    connectedReported_.store(false);
    held_ = 0;
    // Cleared before the request starts: its first report may come before this call returns.
    const bool wasStopped = stopped_.exchange(false);
    // The object passes itself as the user value, which onHTTPData casts back, so it must outlive
    // the request.
    const int result =
        client->asyncRequestStream(path_.c_str(), nullptr, 0, this, &StreamerMJPEG::onHTTPData, &options, false);
    if (result != 0) {
        // Restoring the earlier value keeps a streamer that was already stopped in that state, so
        // a later disconnect returns 0 without raising events again.
        stopped_.store(wasStopped);
        raiseEvent(eOnServiceUnavailable, 0, 0);
        return result;
    }
    return 0;
}

int StreamerMJPEG::disconnect(int /*reason*/) {
    HTTPClientObj* client = client_.load();
    if (client == nullptr) {
        return -1;
    }
    if (stopped_.load()) {
        return 0;
    }
    // The flag is set only after the client has agreed to stop. On failure it stays clear, so the
    // caller can try again.
    if (client->disconnect() != 0) {
        return -1;
    }
    // The exchange lets exactly one of several concurrent callers see false, and that one raises
    // the two events.
    if (stopped_.exchange(true)) {
        return 0;  // a disconnect on another thread got here first
    }
    raiseEvent(kEventDisconnected, 0, 0);
    raiseEvent(eOnStopped, 0, 0);
    return 0;
}

int StreamerMJPEG::pauseReceive() {
    HTTPClientObj* client = client_.load();
    if (stopped_.load() || client == nullptr) {
        return -1;
    }
    return client->pauseReceive();
}

int StreamerMJPEG::resumeReceive() {
    HTTPClientObj* client = client_.load();
    if (stopped_.load() || client == nullptr) {
        return -1;
    }
    return client->resumeReceive();
}

int StreamerMJPEG::getTrafficCounters(std::uint32_t* received, std::uint32_t* sent) {
    // Each call returns the bytes delivered since the previous one. The count restarts even when
    // received is null.
    const std::uint32_t bytes = bytes_.exchange(0);
    if (received != nullptr) {
        *received = bytes;
    }
    if (sent != nullptr) {
        *sent = 0;
    }
    return 0;
}

int StreamerMJPEG::getSocketInfo(t_StreamerSocketInfo* info) {
    HTTPClientObj* client = client_.load();
    if (client == nullptr || info == nullptr) {
        return -1;
    }
    const int handle = client->nativeHandle();
    if (handle == -1) {
        return -1;
    }
    info->kind = 1;
    info->handle = handle;
    return 0;
}

void StreamerMJPEG::onHTTPData(void* user, std::uint32_t status, const std::uint8_t* data, std::uint32_t length,
                               std::intptr_t code) {
    if (user != nullptr) {
        static_cast<StreamerMJPEG*>(user)->handleHTTPData(status, data, length, code);
    }
}

// The error branches leave stopped_ clear, so a later disconnect still reaches the client. The
// report's code travels as the first argument of eOnStopped.
void StreamerMJPEG::handleHTTPData(std::uint32_t status, const std::uint8_t* data, std::uint32_t length,
                                   std::intptr_t code) {
    if (stopped_.load()) {
        return;
    }
    const auto detail = static_cast<std::uintptr_t>(code);
    switch (status) {
    case 200:
        parseMultipart(data, length);
        return;
    case 202:
    case 401:
    case 403:
    case 404:
    case 407:
        TDWL_LOG(Log::kNotice, "TDWL2::MJPGE: %s-%s, error status: %d", host_.c_str(), path_.c_str(),
                 static_cast<int>(status));
        raiseEvent(eOnOtherError, 0, 0);
        raiseEvent(eOnStopped, detail, 0);
        return;
    case 503:
        TDWL_LOG(Log::kNotice, "TDWL2::MJPGE: %s-%s, Service Unavailable", host_.c_str(), path_.c_str());
        raiseEvent(eOnServiceUnavailable, 0, 0);
        raiseEvent(eOnStopped, detail, 0);
        return;
    case 999:
        TDWL_LOG(Log::kNotice, "TDWL2::MJPGE: %s-%s, Other error status: %d", host_.c_str(), path_.c_str(),
                 static_cast<int>(status));
        raiseEvent(eOnOtherError, 0, 0);
        raiseEvent(eOnStopped, detail, 0);
        return;
    case 1000:
        TDWL_LOG(Log::kNotice, "TDWL2::MJPGE: %s-%s, socket end of file", host_.c_str(), path_.c_str());
        raiseEvent(eOnStopped, detail, 0);
        return;
    default:
        TDWL_LOG(Log::kError, "TDWL2::MJPGE: %s-%s, unknown error status: %d", host_.c_str(), path_.c_str(),
                 static_cast<int>(status));
        raiseEvent(eOnStopped, detail, 0);
        return;
    }
}

// Returns the first match at or after the given offset. A marker cut off by the end of the held
// bytes is no match yet; it is found once the next chunk completes it.
std::int64_t StreamerMJPEG::findLengthMarker(std::uint32_t from) const {
    const std::uint8_t* held = buffer_.get();
    if (held_ < kLengthMarker.size()) {
        return -1;
    }
    for (std::uint32_t i = from; i + kLengthMarker.size() <= held_; ++i) {
        if (lower(held[i]) != kLengthMarker[0]) {
            continue;
        }
        std::size_t k = 1;
        while (k < kLengthMarker.size() && lower(held[i + k]) == kLengthMarker[k]) {
            ++k;
        }
        if (k == kLengthMarker.size()) {
            return i;
        }
    }
    return -1;
}

// The record covers the part from the start of the buffer, header text included, so the picture
// begins at partEnd - contentLength. Its pointers lead into the shared buffer, which
// parseMultipart shifts afterwards: a receiver that keeps the bytes must copy them during the
// call.
void StreamerMJPEG::deliverPart(std::uint32_t partEnd, std::uint32_t contentLength) {
    t_streamermedia_buffer record{};
    record.payload = buffer_.get();
    record.unit = buffer_.get();
    record.receivedLength = partEnd;
    record.payloadLength = partEnd;
    record.payloadOffset = 0;
    bytes_.fetch_add(partEnd);
    if (PacketParser* parser = parser_.load(); parser != nullptr) {
        parser->inputPacket(&record, nullptr, contentLength, kMediaKindJPEG);
    } else if (dataCallback_) {
        dataCallback_(&record, nullptr, 0, kMediaKindJPEG);
    }
}

void StreamerMJPEG::parseMultipart(const std::uint8_t* chunk, std::uint32_t length) {
    // Raised once per connect, on the first 200 report. The information lives on this stack frame,
    // so a receiver may read it only during the callback.
    if (!connectedReported_.exchange(true)) {
        const t_StreamInformation information{2, 0, 0, kTidewellMediaJPEG, 0, 0};
        raiseEvent(eOnConnected, reinterpret_cast<std::uintptr_t>(&information), 0);
    }
    std::uint8_t* held = buffer_.get();
    // The sum is taken in 64 bits so a huge length cannot wrap. On overflow the held bytes and
    // this chunk are both dropped, and parsing picks up at the next marker that arrives.
    if (std::uint64_t{held_} + length >= kStreamerMJPEGBufferSize) {
        TDWL_LOG(Log::kError, "TDWL2::MJPGE: %s-%s, Buffer overflow.", host_.c_str(), path_.c_str());
        held_ = 0;
        held[0] = 0;
        return;
    }
    if (length != 0 && chunk != nullptr) {
        std::memcpy(held + held_, chunk, length);
        held_ += length;
    }
    held[held_] = 0;
    std::int64_t marker = findLengthMarker(0);
    if (marker < 0) {
        TDWL_LOG(Log::kNotice, "TDWL2::MJPGE: %s-%s, can't find Content-Length: ", host_.c_str(), path_.c_str());
        return;
    }
    if (marker != 0) {
        // What precedes the first marker (the reply head, a boundary line) is not part of a part.
        const auto cut = static_cast<std::uint32_t>(marker);
        // Source and target may overlap, hence memmove rather than memcpy.
        std::memmove(held, held + cut, held_ - cut);
        held_ -= cut;
        held[held_] = 0;
        marker = 0;
    }
    // Each pass handles one part, as a chunk may complete several. On later passes the marker may
    // lie beyond offset 0, with the boundary line and other headers still in front of it.
    while (true) {
        const std::string_view text(reinterpret_cast<const char*>(held), held_);
        const auto valueStart = static_cast<std::size_t>(marker) + kLengthMarker.size();
        const std::size_t blank = text.find(kBlankLine, valueStart);
        if (blank == std::string_view::npos) {
            TDWL_LOG(Log::kError, "TDWL2::MJPGE: %s-%s, can't find Content-Length: ", host_.c_str(), path_.c_str());
            return;
        }
        // The value, with or without blanks after the colon; digits past the largest acceptable
        // part are not read on (no wrap-around).
        std::size_t at = valueStart;
        const std::size_t scanEnd = std::min<std::size_t>(blank, valueStart + kLengthValueScan);
        while (at < scanEnd && (held[at] == ' ' || held[at] == '\t')) {
            ++at;
        }
        std::uint64_t value = 0;
        // The limit is tested before each multiplication, so value stays below 20,000,000:
        // "99999999999" stops at 9,999,999 and is refused below. Without any digits the value is 0
        // and the part ends at its blank line.
        while (at < scanEnd && held[at] >= '0' && held[at] <= '9' && value < kStreamerMJPEGMaxPartLength) {
            value = value * 10 + (held[at] - '0');
            ++at;
        }
        if (value >= kStreamerMJPEGMaxPartLength) {
            TDWL_LOG(Log::kError, "TDWL2::MJPGE: %s-%s, Content-Length too large, part dropped.", host_.c_str(),
                     path_.c_str());
            held_ = 0;
            held[0] = 0;
            return;
        }
        // For "Content-Length: 5", a blank line and five bytes, with the marker at 0, blank is 17
        // and the part ends at 17 + 4 + 5 = 26.
        const std::uint64_t partEnd = blank + kBlankLine.size() + value;
        if (partEnd > held_) {
            return;  // wait for the rest of the part
        }
        const auto end = static_cast<std::uint32_t>(partEnd);
        deliverPart(end, static_cast<std::uint32_t>(value));
        if (stopped_.load()) {
            return;  // the delivery stopped the streamer
        }
        std::memmove(held, held + end, held_ - end);
        held_ -= end;
        held[held_] = 0;
        // The remainder, perhaps just a line end and half a boundary, stays held without a marker
        // until the next chunk extends it.
        marker = findLengthMarker(0);
        if (marker < 0) {
            return;
        }
    }
}

}  // namespace QNTR
