// Runs the parser-base fuzz entry (fuzz/ParserBaseFuzz.cpp) over a fixed-seed stream of mutated
// RTP packet sequences, so every test run, under ASan and UBSan, covers what a short fuzz run
// would: RTP headers with CSRC lists, extensions and padding, and fragments of real frame headers
// through the unpack engine into the parser.
#include "DataPacket.h"
#include "FrameHeaderBuilder.h"
#include "FuzzReplay.h"
#include "ParserBaseTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

// Builds fragmented RTP packet streams, damages them with seeded random edits and passes each one
// to the fuzz entry point. An input is one configuration byte followed by length-prefixed packets,
// which seeds() assembles through rtp() and append(). mutate() edits the flat bytes without regard
// to that layout, so the configuration, lengths, headers and frame data can all change. The
// entry's zero return is checked, while memory errors and undefined behaviour surface through the
// sanitizers the tests run under.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// The body lands right after the fixed 12 header bytes, so CSRC entries or an extension announced
// in the first byte must open the body. Timestamp 1 and source 2 never change.
Bytes rtp(std::uint8_t first, std::uint16_t sequence, const Bytes& body) {
    Bytes p = {
        first, 0x60, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence), 0, 0, 0, 1, 0, 0,
        0,     2};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// The length prefix is two bytes, high byte first: a 300-byte packet is preceded by 0x01 0x2C.
// Packets must stay below 65536 bytes for the prefix to match.
void append(Bytes& input, const Bytes& packet) {
    input.push_back(static_cast<std::uint8_t>(packet.size() >> 8));
    input.push_back(static_cast<std::uint8_t>(packet.size()));
    input.insert(input.end(), packet.begin(), packet.end());
}

// A frame cut into fragments behind plain, CSRC, extension and padded RTP headers.
std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    frameheader::Spec spec;
    spec.mediaType = kTidewellMediaH264;
    spec.digitalInputs = 1;
    spec.stateV = true;
    spec.extension = frameheader::tag20Item(std::vector<frameheader::ExtRecord>(2));
    const Bytes frame = frameheader::frame(spec, Bytes(150, 0x42));
    for (std::uint8_t config : {0x00, 0x01, 0x0A, 0x23, 0x14, 0x05}) {
        for (std::size_t fragment : {40u, 500u}) {
            Bytes input{config};
            // The sequence runs on through both copies of the frame, so an unmutated seed has no
            // gap, which FragmentHook would count as lost packets.
            std::uint16_t sequence = 10;
            for (int copy = 0; copy < 2; ++copy) {
                for (std::size_t at = 0; at < frame.size(); at += fragment) {
                    const std::size_t n = std::min(fragment, frame.size() - at);
                    std::uint8_t position = parserbase::kMiddle;
                    // With 40-byte fragments, a 200-byte frame gives kFirst at 0, kMiddle at 40,
                    // 80 and 120, and kLast at 160.
                    if (at == 0) {
                        position = n == frame.size() ? parserbase::kWhole : parserbase::kFirst;
                    } else if (at + n == frame.size()) {
                        position = parserbase::kLast;
                    }
                    Bytes body;
                    std::uint8_t first = 0x80;
                    // The header form follows the sequence number, so packet 10 carries an
                    // extension, 11 padding, 12 a plain header and 13 one CSRC entry. These bytes
                    // go in before the position byte, which has to be the first byte of the
                    // payload proper.
                    switch (sequence % 4) {
                    case 1:
                        first = 0x81;
                        body = {0, 0, 0, 9};
                        break;
                    case 2:
                        first = 0x90;
                        body = {0xBE, 0xDE, 0, 1, 1, 2, 3, 4};
                        break;
                    default:
                        break;
                    }
                    body.push_back(position);
                    body.insert(body.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
                                frame.begin() + static_cast<std::ptrdiff_t>(at + n));
                    if (sequence % 4 == 3) {
                        // Padding follows the frame bytes, and its last byte, 3, counts all three
                        // padding bytes including itself.
                        first = 0xA0;
                        body.insert(body.end(), {0, 0, 3});
                    }
                    append(input, rtp(first, sequence++, body));
                }
            }
            out.push_back(input);
        }
    }
    return out;
}

void mutate(Bytes& bytes, std::mt19937& rng) {
    static constexpr std::uint8_t kEdges[] = {0x00, 0x01, 0x0F, 0x10, 0x20, 0x7F, 0x80, 0x8F, 0x9F, 0xBF, 0xFF};
    // Draws from 0 to n - 1, so n must not be zero; the empty check below guarantees that for the
    // draws over bytes.size().
    auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    if (bytes.empty()) {
        bytes.push_back(0);
    }
    switch (below(6)) {
    case 0:
        bytes[below(bytes.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
    case 1:
        bytes[below(bytes.size())] = kEdges[below(std::size(kEdges))];
        break;
    case 2:
        // The new size is at most the old one, so this only truncates, possibly to nothing; a
        // following mutate call then starts from a single zero byte.
        bytes.resize(below(bytes.size() + 1));
        break;
    case 3: {  // duplicate a stretch (repeated fragments, shifted lengths)
        const std::size_t from = below(bytes.size());
        const std::size_t n = std::min<std::size_t>(below(64) + 1, bytes.size() - from);
        // The stretch is copied out first because inserting a vector's own range into itself is
        // not allowed. Its length is clipped at the end: from 90 in 100 bytes, a draw of 30 copies
        // 10.
        Bytes stretch(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                      bytes.begin() + static_cast<std::ptrdiff_t>(from + n));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size() + 1)), stretch.begin(),
                     stretch.end());
        break;
    }
    case 4: {  // erase a stretch (lost fragments)
        const std::size_t from = below(bytes.size());
        const std::size_t n = std::min<std::size_t>(below(64) + 1, bytes.size() - from);
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                    bytes.begin() + static_cast<std::ptrdiff_t>(from + n));
        break;
    }
    default:
        bytes[below(bytes.size())] = static_cast<std::uint8_t>(below(256));
        break;
    }
}

TEST(ParserBaseMutation, SeedsRunClean) {
    for (const Bytes& seed : seeds()) {
        ASSERT_EQ(LLVMFuzzerTestOneInput(seed.data(), seed.size()), 0);
    }
}

TEST(ParserBaseMutation, FixedSeedMutationsRunClean) {
    // One generator serves all rounds, so reproducing a late round means running the earlier ones
    // too.
    std::mt19937 rng(0x5EED1009);
    const std::vector<Bytes> base = seeds();
    for (int round = 0; round < 4000; ++round) {
        Bytes input = base[static_cast<std::size_t>(round) % base.size()];
        // With twelve seeds, round 17 takes seed 5 and applies six mutations.
        const int steps = 1 + round % 6;
        for (int s = 0; s < steps; ++s) {
            mutate(input, rng);
        }
        ASSERT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0) << "round " << round;
    }
}

TEST(ParserBaseMutation, KeptInputsRunClean) {
    testsupport::replayKeptInputs(LLVMFuzzerTestOneInput, "ParserBaseFuzz");
}

}  // namespace
