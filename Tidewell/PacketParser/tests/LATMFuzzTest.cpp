// Runs the LATM fuzz entry (fuzz/LATMFuzz.cpp) inside ctest, under the sanitizers: over its seeds
// (fuzz/seeds/LATMFuzz: what GStreamer's AAC encoders and MP4A-LATM payloader sent in the LATM
// peer test, and the elements of the LATM tests: two subframes, other data, an element over three
// packets, a lost piece, configurations refused), a fixed-seed stream of their mutations, and the
// inputs kept from fuzzing.
#include "FuzzReplay.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using testsupport::Bytes;

struct Piece {
    std::uint8_t flags;  // bit 0 marker, bit 1 a packet lost before it
    Bytes payload;
};

Bytes input(std::uint8_t mode, const Bytes& config, const std::vector<Piece>& pieces) {
    Bytes out{mode, static_cast<std::uint8_t>(config.size())};
    out.insert(out.end(), config.begin(), config.end());
    for (const Piece& p : pieces) {
        testsupport::appendLengthPrefixed(out, p.flags, p.payload);
    }
    return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The LATM tests' elements, in the entry's input form.
std::vector<Bytes> tableSeeds() {
    const Bytes lc16kMono{0x40, 0x00, 0x28, 0x10};
    // Two subframes of 48 kHz mono with 16 bits of other data announced (written bit by bit in
    // the LATM tests: mux version 0, same time framing, one program, one layer, AAC-LC).
    const Bytes twoSubframes{0x41, 0x00, 0x23, 0x10, 0x3F, 0xE1, 0x00};
    Bytes big{0xFF, 0xFF, 0xBE};  // 700 bytes of unit, then four of other data
    big.insert(big.end(), 700, 0x52);
    big.insert(big.end(), {1, 2, 3, 4});
    Bytes twoUnits{0xFF, 0x2D};  // 255 + 45 = 300
    twoUnits.insert(twoUnits.end(), 300, 0x21);
    twoUnits.insert(twoUnits.end(), {0x03, 0xA1, 0xA2, 0xA3});
    return {
        input(0, lc16kMono, {{1, {0x04, 9, 8, 7, 6}}, {1, {0x02, 0x11, 0x12, 0x99, 0x98}}}),
        input(0, lc16kMono,
              {{0, Bytes(big.begin(), big.begin() + 300)},
               {0, Bytes(big.begin() + 300, big.begin() + 600)},
               {1, Bytes(big.begin() + 600, big.end())}}),
        input(0, lc16kMono, {{0, {0x09, 1, 2}}, {3, {3, 4}}, {1, {0x09, 1, 2}}, {1, {0x04, 9, 8, 7, 6}}}),
        input(0, twoSubframes, {{1, twoUnits}, {1, {0x01, 0x07}}}),
        input(0, {0x40, 0x00, 0x23, 0x20, 0xAD, 0xCA, 0x00}, {{1, {0x03, 0x01, 0x02, 0x03}}}),
        input(0, {0xC0, 0x00, 0x28, 0x10}, {{1, {0x04, 9, 8, 7, 6}}}),
        input(1, text("profile-level-id=15; object=2; config=40002810; cpresent=0"), {{1, {0x01, 0x55}}}),
        input(1, text("cpresent=1;config=40002810"), {{1, {0x01, 0x55}}}),
    };
}

TEST(LATMFuzzEntry, SeedsMutationsAndKeptInputsRunClean) {
    // The folder holds the GStreamer seeds, and the table's written out with the libFuzzer
    // target's seeds in mind (TIDEWELL_FUZZ_SEED_DIR).
    std::vector<Bytes> table = testsupport::readSeedFolder(std::filesystem::path(TIDEWELL_SOURCE_DIR) /
                                                           "Tidewell/PacketParser/tests/fuzz/seeds/LATMFuzz");
    ASSERT_GE(table.size(), 2u) << "the GStreamer seeds are missing";
    for (Bytes& seed : tableSeeds()) {
        table.push_back(std::move(seed));
    }
    testsupport::runSeeds(LLVMFuzzerTestOneInput, table, "LATMFuzz");
    // The configuration and the first lengths are where the readers decide.
    testsupport::runMutations(LLVMFuzzerTestOneInput, table, {.seed = 20261217, .rounds = 4000, .nearFront = 24});
    testsupport::replayKeptInputs(LLVMFuzzerTestOneInput, "LATMFuzz");
}

}  // namespace
