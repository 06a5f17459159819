// Fuzz entry for the interleaved splitter (Interleave_Next) driven the way the TCP mode drives it:
// a receive buffer of a fixed capacity whose unconsumed bytes stay at its start, filled by reads
// of varying sizes. The input is a configuration byte (the buffer capacity), a seed byte (the
// read sizes), then the byte stream of the RTSP connection.
//
// Checked, with an abort on any breach:
// - every item lies inside the bytes given, a frame is its 4-byte header plus its payload and
//   fits the buffer, a reply is its header (ending in an empty line) plus its body;
// - "need more" is never the answer for a full buffer (the mode would wait for ever);
// - every item consumes bytes (the walk always moves on);
// - the items, and how the stream ends, do not depend on how the stream was cut into reads.
//
// Built by libFuzzer (TIDEWELL_FUZZ=ON, clang) and called by InterleaveSplitterFuzzTest.
#include "InterleaveSplitter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace QNTR::Network::RTSP;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "interleave fuzz: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) {
        fail(what);
    }
}

// What one walk produced: one line per item, then how it ended.
struct Outcome {
    std::vector<std::string> items;
    std::string end;
};

// The mode's buffer, and small ones that bring its limits within reach of short inputs.
constexpr std::size_t kCapacities[] = {kRTSPReceiveBufferSize, 16, 64, 300, 1500};
constexpr std::size_t kReadSizes[] = {1, 2, 3, 5, 8, 64, 700, 4096, 65536};

// Checks one item against the bytes it was read from and describes it.
std::string describe(const InterleaveItem& item, std::span<const std::uint8_t> bytes, std::size_t capacity) {
    switch (item.result) {
    case InterleaveResult::Frame: {
        check(item.error == InterleaveError::None, "frame with an error");
        check(item.length == item.payload.size() + kInterleaveHeaderSize, "frame length is not header plus payload");
        check(item.length <= bytes.size(), "frame longer than the bytes");
        check(item.length <= capacity, "frame does not fit the buffer");
        check(item.payload.data() == bytes.data() + kInterleaveHeaderSize, "payload not behind the frame header");
        check(bytes[0] == kInterleaveMagic && item.channel == bytes[1], "frame header misread");
        check(((std::size_t{bytes[2]} << 8) | bytes[3]) == item.payload.size(), "frame length misread");
        return "F" + std::to_string(item.channel) + ":" +
               std::string(reinterpret_cast<const char*>(item.payload.data()), item.payload.size());
    }
    case InterleaveResult::Reply: {
        check(item.error == InterleaveError::None, "reply with an error");
        check(item.length > 0 && item.length <= bytes.size(), "reply outside the bytes");
        check(item.length < capacity, "reply does not fit the buffer");
        check(item.header.data() == reinterpret_cast<const char*>(bytes.data()), "header not at the start");
        check(item.header.size() + item.bodyLength == item.length, "reply length is not header plus body");
        check(item.header.size() >= 2 && item.header.substr(0, 5) == "RTSP/", "header without its start word");
        check(item.header.back() == '\n', "header does not end with its empty line");
        check(item.status >= 0 && item.status <= 999, "status out of range");
        return "R" + std::to_string(item.status) + ":" + std::to_string(item.header.size()) + ":" +
               std::string(reinterpret_cast<const char*>(bytes.data()), item.length);
    }
    case InterleaveResult::NeedMore:
        check(item.error == InterleaveError::None, "need more with an error");
        check(bytes.size() < capacity, "need more with a full buffer");
        return {};
    case InterleaveResult::Invalid:
        check(item.error != InterleaveError::None, "invalid without an error");
        return {};
    }
    fail("unknown result");
}

// Feeds the stream through a buffer of `capacity` bytes, `read` choosing each read's size.
template <typename ReadSize>
Outcome walk(std::span<const std::uint8_t> stream, std::size_t capacity, ReadSize read) {
    Outcome out;
    std::vector<std::uint8_t> buffer(capacity);
    std::size_t buffered = 0;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t room = capacity - buffered;
        check(room > 0, "no room left for a read");
        const std::size_t n = std::min({read(), room, stream.size() - at});
        std::memcpy(buffer.data() + buffered, stream.data() + at, n);
        buffered += n;
        at += n;
        std::size_t position = 0;
        for (;;) {
            const std::span<const std::uint8_t> bytes(buffer.data() + position, buffered - position);
            const InterleaveItem item = Interleave_Next(bytes, capacity);
            const std::string line = describe(item, bytes, capacity);
            if (item.result == InterleaveResult::Invalid) {
                out.end = "E" + std::to_string(static_cast<int>(item.error));
                return out;
            }
            if (item.result == InterleaveResult::NeedMore) {
                break;
            }
            check(item.length > 0, "an item that consumes nothing");
            out.items.push_back(line);
            position += item.length;
        }
        std::memmove(buffer.data(), buffer.data() + position, buffered - position);
        buffered -= position;
    }
    out.end = "rest " + std::to_string(buffered);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t capacity = kCapacities[data[0] % std::size(kCapacities)];
    std::uint32_t state = data[1] * 2654435761u + 1;
    const std::span<const std::uint8_t> stream(data + 2, size - 2);

    const Outcome whole = walk(stream, capacity, [] { return kRTSPReceiveBufferSize; });
    const Outcome cut = walk(stream, capacity, [&] {
        state = state * 1103515245u + 12345u;
        return kReadSizes[(state >> 16) % std::size(kReadSizes)];
    });
    check(whole.items == cut.items, "the items depend on how the stream was cut");
    check(whole.end == cut.end, "the end depends on how the stream was cut");
    return 0;
}
