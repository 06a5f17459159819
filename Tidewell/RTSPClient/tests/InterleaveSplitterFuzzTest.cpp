// Runs the interleaved splitter's fuzz entry (fuzz/InterleaveFuzz.cpp) over a fixed corpus in
// every unit run, under ASan and UBSan: streams like the ones servers send, the same streams cut
// short and mangled, and random bytes and random sequences of stream pieces. The entry aborts
// on any broken invariant, so a failure here is a crash with the entry's message.
#include "InterleaveSplitter.h"

#include "FuzzReplay.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using namespace QNTR::Network::RTSP;
using Bytes = std::vector<std::uint8_t>;

// The capacities the entry picks from its first byte: the mode's buffer, then 16, 64, 300, 1500.
constexpr int kCapacityChoices = 5;

std::string frame(std::uint8_t channel, const std::string& payload) {
    std::string f = {'$', static_cast<char>(channel), static_cast<char>((payload.size() >> 8) & 0xFF),
                     static_cast<char>(payload.size() & 0xFF)};
    return f + payload;
}

std::string reply(int status, const std::string& extra = {}, const std::string& body = {}) {
    std::string text = "RTSP/1.0 " + std::to_string(status) + " Status\r\nCSeq: 7\r\n" + extra;
    if (!body.empty()) {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "\r\n" + body;
}

Bytes input(std::uint8_t capacity, std::uint8_t cuts, const std::string& stream) {
    Bytes bytes = {capacity, cuts};
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    return bytes;
}

// Streams as servers send them after PLAY.
std::vector<std::string> streams() {
    const std::string rtp(140, '\x80');
    const std::string sr = std::string("\x80\xC8\x00\x06", 4) + std::string(24, '\x11');
    return {
        reply(200, "Session: 12;timeout=60\r\nRange: npt=now-\r\n") + frame(0, rtp) + frame(1, sr) + frame(0, rtp),
        frame(0, rtp) + reply(455) + frame(2, rtp) + reply(200, {}, "position: 1\r\n") + frame(3, sr),
        reply(200) + reply(200) + frame(0, ""),
        "RTSP/1.0 200 OK\nCSeq: 3\n\n" + frame(0, rtp),
        frame(0, std::string(kInterleaveMaxPayload, 'v')) + frame(1, sr),
        frame(0, rtp) + std::string("\x24\x00\xFF\xFF", 4),
        frame(0, rtp) + "junk",
        reply(200, "X-Padding: " + std::string(70000, 'p') + "\r\n"),
        reply(200, "Content-Length: 70000\r\n"),
        reply(200, "Content-Length: 12x\r\n") + frame(0, rtp),
        "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n",
    };
}

void mutate(Bytes& bytes, std::mt19937& rng) {
    static constexpr std::uint8_t kEdges[] = {0x00, 0x0A, 0x0D, 0x24, 0x52, 0x2F, 0x30, 0x39, 0xFF};
    auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    if (bytes.size() < 3) {
        bytes.resize(3, 0);
    }
    // Positions 0 and 1 are the configuration; the stream starts at 2.
    const std::size_t at = 2 + below(bytes.size() - 2);
    switch (below(5)) {
    case 0:
        bytes[at] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
    case 1:
        bytes[at] = kEdges[below(std::size(kEdges))];
        break;
    case 2:
        bytes.resize(at);  // cut short
        break;
    case 3:
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
        break;
    default:
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(below(256)));
        break;
    }
}

void run(const Bytes& bytes) { ASSERT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0); }

TEST(InterleaveSplitterFuzz, ServerStreamsWithEveryBufferAndCutting) {
    for (const std::string& stream : streams()) {
        for (int capacity = 0; capacity < kCapacityChoices; ++capacity) {
            for (const int cuts : {0, 1, 77, 200}) {
                run(input(static_cast<std::uint8_t>(capacity), static_cast<std::uint8_t>(cuts), stream));
            }
        }
    }
}

TEST(InterleaveSplitterFuzz, StreamsCutShortAndMangled) {
    std::mt19937 rng(0x1A7E51);
    const std::vector<std::string> base = streams();
    for (int round = 0; round < 3000; ++round) {
        const std::string& stream = base[static_cast<std::size_t>(round) % base.size()];
        // The long seeds are costly; most rounds take their first few kilobytes.
        const std::string part = round % 10 == 0 ? stream : stream.substr(0, 3000);
        Bytes bytes =
            input(static_cast<std::uint8_t>(round % kCapacityChoices), static_cast<std::uint8_t>(round), part);
        for (int step = 0; step < 1 + round % 4; ++step) {
            mutate(bytes, rng);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        run(bytes);
    }
}

TEST(InterleaveSplitterFuzz, RandomBytesAndRandomPieces) {
    std::mt19937 rng(0xB17E5);
    auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string stream;
        if (round % 2 == 0) {
            const std::size_t n = below(400);
            for (std::size_t i = 0; i < n; ++i) {
                stream += static_cast<char>(below(256));
            }
        } else {
            // A sequence of plausible pieces with random sizes, statuses and lengths.
            for (std::size_t piece = below(8); piece > 0; --piece) {
                switch (below(6)) {
                case 0:
                    stream += frame(static_cast<std::uint8_t>(below(256)), std::string(below(200), 'x'));
                    break;
                case 1:
                    stream += reply(static_cast<int>(100 + below(500)), {}, std::string(below(40), 'b'));
                    break;
                case 2:
                    stream += "RTSP/1.0 200 OK\r\nContent-Length: " + std::to_string(below(2000)) + "\r\n\r\n";
                    break;
                case 3:
                    stream += std::string("\x24", 1) + static_cast<char>(below(256)) + static_cast<char>(below(256)) +
                              static_cast<char>(below(256));
                    break;
                case 4:
                    stream += "RTSP/1.0 200 OK\n\n";
                    break;
                default:
                    stream += static_cast<char>(below(256));
                    break;
                }
            }
        }
        run(input(static_cast<std::uint8_t>(below(kCapacityChoices)), static_cast<std::uint8_t>(below(256)), stream));
    }
}

// Inputs a fuzzing run once found (tests/fuzz/crashes/InterleaveFuzz/) run again on every run.
TEST(InterleaveSplitterFuzz, KeptInputsRunClean) {
    testsupport::replayKeptInputs(LLVMFuzzerTestOneInput, "InterleaveFuzz");
}

}  // namespace
