// Runs the H.264/HEVC fuzz entry (fuzz/H26xFuzz.cpp) over seed packet sequences and a fixed-seed
// stream of their mutations, so every test run, under ASan and UBSan, covers what a short fuzz
// run would: single NAL units, aggregation packets and fragment series of both codecs, in
// start-code and length-prefix mode, fed directly and as the container feeds them (with device
// frame headers), and the inputs kept from fuzzing.
#include "FrameHeaderBuilder.h"
#include "FuzzReplay.h"
#include "H26xRTPBuilder.h"
#include "MutationDriver.h"
#include "SPSBuilder.h"
#include "ScalabilitySEIBuilder.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using namespace h26xtest;

// Configuration bits of the entry's first byte.
constexpr std::uint8_t kHEVC = 0x01;
constexpr std::uint8_t kLengthPrefix = 0x02;
constexpr std::uint8_t kContainer = 0x04;
constexpr std::uint8_t kWithSDP = 0x08;
constexpr std::uint8_t kPreParsed = 0x10;
// Packet flag: a device frame header comes before the RTP packet (container mode).
constexpr std::uint8_t kDeviceHeader = 0x01;

struct SeedPacket {
    Packet packet;
    Bytes deviceHeader;
};

Bytes hevcNAL(std::uint8_t type, std::size_t size, std::uint8_t seed, bool first = true) {
    return nal(
        {static_cast<std::uint8_t>(type << 1), 0x01, static_cast<std::uint8_t>(first ? 0x80 | seed : seed & 0x7F)},
        size, seed);
}

Bytes deviceHeader(std::uint32_t mediaType, std::uint32_t frameType) {
    frameheader::Spec spec;
    spec.mediaType = mediaType;
    spec.frameType = frameType;
    spec.seconds = 1'650'000'123;
    spec.payloadLength = 200;
    return frameheader::build(spec);
}

std::vector<SeedPacket> withHeader(const std::vector<Packet>& packets, const Bytes& header = {}) {
    std::vector<SeedPacket> out;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        out.push_back({packets[i], i == 0 ? header : Bytes{}});
    }
    return out;
}

std::vector<Bytes> payloads(std::vector<Bytes> first, const std::vector<Bytes>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// Packet sequences of the parser tests' kinds, per codec.
std::vector<std::vector<SeedPacket>> sequences264() {
    const Bytes sps = h264SPS(H264SPSFields{});
    const Bytes idr = nal({0x65, 0x88}, 300, 1);
    const Bytes p1 = nal({0x41, 0x9A}, 40, 7);
    const Bytes slice0 = nal({0x41, 0x9A, 0x00}, 60, 20);
    const Bytes slice1 = nal({0x41, 0x5A, 0x11}, 70, 21);
    const Bytes sei = nal({0x06, 0x05}, 20, 3);
    const Bytes stap = aggregate({0x78}, {sps, kPPS});
    std::vector<Packet> key = accessUnit(payloads({stap}, fuA(idr, 3)), 1000);
    append(key, accessUnit({p1}, 4000));
    std::vector<Packet> slices = accessUnit({sei, slice0, slice1}, 1000);
    append(slices, accessUnit(fuA(slice0, 2), 2000, false));
    append(slices, accessUnit({p1}, 3000));
    // Scalable: a scalability SEI and a subset SPS before the key unit, a prefix NAL unit before
    // each base slice, and a fragmented slice in scalable extension.
    Bytes subset = sps;
    subset[0] = 0x6F;
    const Bytes extension = nal({0x74, 0xC0, 0x10, 0x03, 0x88}, 200, 9);
    std::vector<Packet> scalable =
        accessUnit(payloads({sps, subset, kPPS, svctest::scalabilitySEI(svctest::twoSpatialLayers(2)),
                             Bytes{0x6E, 0xC0, 0x00, 0x03}, nal({0x65, 0x88}, 60, 4)},
                            fuA(extension, 2)),
                   1000);
    append(scalable, accessUnit({Bytes{0x6E, 0x80, 0x00, 0x23}, p1, nal({0x74, 0x80, 0x10, 0x23, 0x88}, 50, 5)}, 4000));
    return {withHeader(key), withHeader(slices), withHeader(scalable),
            withHeader(accessUnit({aggregate({0x78}, {sps, kPPS, nal({0x65, 0x88}, 30, 2)})}, 500),
                       deviceHeader(kTidewellMediaH264, 0)),
            withHeader(accessUnit(fuA(p1, 4), 700), deviceHeader(kTidewellMediaH264, 1))};
}

std::vector<std::vector<SeedPacket>> sequences265() {
    const Bytes vps = hevcNAL(32, 24, 1);
    const Bytes sps = hevcSPS(HEVCSPSFields{});
    const Bytes pps = hevcNAL(34, 8, 3);
    const Bytes irap = hevcNAL(19, 300, 9);
    const Bytes trail = hevcNAL(1, 100, 5);
    const Bytes second = hevcNAL(1, 80, 6, false);
    const Bytes sei = hevcNAL(39, 12, 4);
    const Bytes ap = aggregate({48 << 1, 0x01}, {vps, sps, pps});
    std::vector<Packet> key = accessUnit(payloads({ap}, fuHEVC(irap, 3)), 1000);
    append(key, accessUnit({trail}, 4000));
    std::vector<Packet> slices = accessUnit({sei, trail, second}, 1000);
    append(slices, accessUnit(fuHEVC(trail, 2), 2000, false));
    append(slices, accessUnit({trail}, 3000));
    return {withHeader(key), withHeader(slices),
            withHeader(accessUnit({ap, irap}, 500), deviceHeader(kTidewellMediaH265, 0)),
            withHeader(accessUnit(fuHEVC(trail, 3), 700), deviceHeader(kTidewellMediaH265, 1))};
}

std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    for (const bool hevc : {false, true}) {
        for (const int mode :
             {0, int{kLengthPrefix}, int{kContainer}, kContainer | kLengthPrefix | kWithSDP, kPreParsed | kWithSDP}) {
            const std::uint8_t config = static_cast<std::uint8_t>(mode | (hevc ? kHEVC : 0));
            for (const auto& sequence : hevc ? sequences265() : sequences264()) {
                Bytes input{config};
                std::uint16_t sequenceNumber = 65533;  // wraps inside the longer sequences
                for (const SeedPacket& p : sequence) {
                    Bytes part;
                    std::uint8_t flags = 0;
                    if ((config & kContainer) != 0 && !p.deviceHeader.empty()) {
                        flags = kDeviceHeader;
                        part.push_back(static_cast<std::uint8_t>(p.deviceHeader.size()));
                        part.insert(part.end(), p.deviceHeader.begin(), p.deviceHeader.end());
                    }
                    const Bytes packet = rtp(p.packet, sequenceNumber++);
                    part.insert(part.end(), packet.begin(), packet.end());
                    testsupport::appendLengthPrefixed(input, flags, part);
                }
                out.push_back(std::move(input));
            }
        }
    }
    return out;
}

TEST(H26xMutation, SeedsRunClean) { testsupport::runSeeds(LLVMFuzzerTestOneInput, seeds(), "H26xFuzz"); }

TEST(H26xMutation, MutatedSequencesRunClean) {
    testsupport::runMutations(LLVMFuzzerTestOneInput, seeds(),
                              {.seed = 20261213, .rounds = 10000, .keepFront = 0, .nearFront = 64});
}

TEST(H26xMutation, KeptInputsRunClean) { testsupport::replayKeptInputs(LLVMFuzzerTestOneInput, "H26xFuzz"); }

}  // namespace
