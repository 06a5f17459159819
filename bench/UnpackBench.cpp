// Frames per second through the media-unpack engine for a 1080p H.264 stream cut into RTP-sized
// packets, and heap allocations per frame (the goal: none in steady state; frames live in the
// parser's pooled blocks).
//
// The stream is synthesized: a 30-frame group of one key frame (~180 KB: SPS, PPS and an IDR
// slice) and 29 predicted frames (~25 KB each), with start codes, as a 1080p encoder at about
// 8 Mbit/s produces. Each frame is a media frame header and its NAL units, cut into RTP packets
// of at most 1400 payload bytes (position byte + fragment, the fragmenting hook of the tests).
// Every packet goes through parseRTPHeader and MediaUnpack_InputPacket into a packet parser
// whose media callback counts the frames.
//
// Run it with TZ set (TZ=UTC ./unpack_bench) as well as without: with TZ unset, glibc's tzset()
// re-reads /etc/localtime and allocates on every call, and the frame-header reader calls it for
// every frame.
#include "DataPacket.h"
#include "MediaUnpack.h"
#include "PacketParser.h"
#include "ParserBaseTestSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

// ---- Allocation counting -------------------------------------------------------------------------
// Every operator new and, outside sanitizer builds, every malloc/calloc/realloc (the block pool
// takes its chunks with malloc) is counted.
namespace {
std::atomic<std::uint64_t> gAllocations{0};
}
// Set while the measured loop runs (handy as a debugger breakpoint condition).
extern "C" {
volatile int unpack_bench_measuring = 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    ++gAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* malloc(std::size_t size) {
    ++gAllocations;
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    ++gAllocations;
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    ++gAllocations;
    return __libc_realloc(p, size);
}
}
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kGroup = 30;
constexpr std::size_t kKeyFrameSize = 180'000;
constexpr std::size_t kPredictedSize = 25'000;
constexpr std::size_t kRtpPayload = 1400;

void nal(Bytes& out, std::uint8_t type, std::size_t size, std::mt19937& rng) {
    out.insert(out.end(), {0, 0, 0, 1, type});
    for (std::size_t i = 1; i < size; ++i) {
        std::uint8_t b = static_cast<std::uint8_t>(rng());
        // No start-code emulation inside the slice data.
        if (b <= 3 && out.size() >= 2 && out[out.size() - 1] == 0 && out[out.size() - 2] == 0) {
            b = 0x55;
        }
        out.push_back(b);
    }
}

// One frame: media frame header (total length written by the parser) and its NAL units.
Bytes makeFrame(std::size_t index, std::mt19937& rng) {
    Bytes payload;
    if (index % kGroup == 0) {
        nal(payload, 0x67, 12, rng);  // SPS
        nal(payload, 0x68, 4, rng);   // PPS
        nal(payload, 0x65, kKeyFrameSize, rng);
    } else {
        nal(payload, 0x41, kPredictedSize, rng);
    }
    TMediaDataPacketInfo info{};
    Bytes header(kDataPacketMaxHeaderSize);
    info.data = header.data();
    info.mediaType = kTidewellMediaH264;
    info.frameType = index % kGroup == 0 ? 0 : 1;
    info.seconds = 1'700'000'000 + static_cast<std::uint32_t>(index / 30);
    info.localTime = 1;
    DataPacket_WriteHeader(&info, header.size());
    DataPacket_WriteVideoBits(&info);
    DataPacket_SetFrameSize(&info, 0, static_cast<std::uint32_t>(payload.size()));
    header.resize(info.headerLength);
    header.insert(header.end(), payload.begin(), payload.end());
    return header;
}

// The stream as RTP packets, each held in its own buffer.
struct Stream {
    std::vector<Bytes> packets;
    std::size_t frames = 0;
};

Stream makeStream() {
    Stream stream;
    std::mt19937 rng(1080);
    std::uint16_t sequence = 0;
    for (std::size_t f = 0; f < kGroup; ++f) {
        const Bytes frame = makeFrame(f, rng);
        for (std::size_t at = 0; at < frame.size(); at += kRtpPayload) {
            const std::size_t n = std::min(kRtpPayload, frame.size() - at);
            std::uint8_t position = parserbase::kMiddle;
            if (at == 0) {
                position = n == frame.size() ? parserbase::kWhole : parserbase::kFirst;
            } else if (at + n == frame.size()) {
                position = parserbase::kLast;
            }
            Bytes packet = {0x80,
                            static_cast<std::uint8_t>(at + n == frame.size() ? 0xE0 : 0x60),
                            static_cast<std::uint8_t>(sequence >> 8),
                            static_cast<std::uint8_t>(sequence),
                            0,
                            0,
                            0,
                            static_cast<std::uint8_t>(f),
                            0x12,
                            0x34,
                            0x56,
                            0x78,
                            position};
            ++sequence;
            packet.insert(packet.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
                          frame.begin() + static_cast<std::ptrdiff_t>(at + n));
            stream.packets.push_back(std::move(packet));
        }
        ++stream.frames;
    }
    return stream;
}

void BM_UnpackH264Stream(benchmark::State& state) {
    static const Stream stream = makeStream();
    parserbase::registerFragmentHook();
    QNTR::t_PacketParserCreateInfo info{};
    info.streamType = 4;
    info.probed = 1;
    parserbase::TestParser parser(QNTR::eParserKind_Video, &info);
    if (parser.initialize(0) != 0) {
        state.SkipWithError("initialize failed");
        return;
    }
    parser.setFrameCapacity(400'000);
    std::uint64_t delivered = 0;
    parser.setMediaCCallback(&delivered, [](void* context, QNTR::IBlock*) { ++*static_cast<std::uint64_t*>(context); });
    MediaUnpack_Reset(parser.unpackContext(), eMediaUnpack_Drox);

    // The sequence runs on across passes, so each pass continues the same stream.
    std::vector<Bytes> packets = stream.packets;
    std::uint16_t sequence = 0;
    auto pass = [&] {
        for (Bytes& packet : packets) {
            packet[2] = static_cast<std::uint8_t>(sequence >> 8);
            packet[3] = static_cast<std::uint8_t>(sequence);
            ++sequence;
            QNTR::t_RTPView view;
            view.packet = packet.data();
            view.packetLength = static_cast<std::uint32_t>(packet.size());
            QNTR::PacketParser::parseRTPHeader(&view);
            QNTR::t_streamermedia_buffer record;
            record.payload = view.payload;
            record.unit = packet.data();
            record.rtp = &view;
            record.receivedLength = view.packetLength;
            record.payloadLength = view.payloadLength;
            MediaUnpack_InputPacket(parser.unpackContext(), &record);
        }
    };
    pass();  // warm-up: the pool and the extension buffer reach their steady size
    const std::uint64_t deliveredBefore = delivered;
    const std::uint64_t allocationsBefore = gAllocations.load();
    unpack_bench_measuring = 1;
    for (auto _ : state) {
        pass();
    }
    unpack_bench_measuring = 0;
    const std::uint64_t frames = delivered - deliveredBefore;
    const std::uint64_t allocations = gAllocations.load() - allocationsBefore;
    if (frames != static_cast<std::uint64_t>(state.iterations()) * stream.frames) {
        state.SkipWithError("frames were lost");
        return;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["allocations_per_frame"] =
        frames != 0 ? static_cast<double>(allocations) / static_cast<double>(frames) : 0.0;
    std::uint64_t bytes = 0;
    for (const Bytes& packet : packets) {
        bytes += packet.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_UnpackH264Stream)->Unit(benchmark::kMillisecond);

}  // namespace
