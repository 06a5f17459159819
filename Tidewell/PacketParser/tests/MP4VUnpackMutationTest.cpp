// Runs the MPEG-4 unpacker's fuzz entry (fuzz/MP4VUnpackFuzz.cpp) over seed packet sequences
// and a fixed-seed stream of their mutations, so every test run, under ASan and UBSan, covers
// what a short fuzz run would: configuration headers, status text, lost markers, device
// headers and pictures split over many packets.
#include "FuzzReplay.h"
#include "JaskTestSupport.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using jasktest::Bytes;
using jasktest::cat;
using testsupport::appendLengthPrefixed;

std::vector<Bytes> seeds() {
    // Sequence, visual object, video object and a 176x144 layer; an I and a P VOP.
    const Bytes config{0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x89, 0x13, 0x00, 0x00, 0x01, 0x00,
                       0x00, 0x00, 0x01, 0x20, 0x00, 0xC4, 0x8D, 0x88, 0x00, 0xCD, 0x0A, 0x04, 0x1E, 0x14, 0x43};
    const Bytes iVop{0x00, 0x00, 0x01, 0xB6, 0x10, 0x60, 0x51, 0x82, 0x3D, 0xB7, 0xEF};
    const Bytes pVop{0x00, 0x00, 0x01, 0xB6, 0x51, 0x80, 0xA2, 0x0C, 0x7B, 0x6E};
    const std::string text = "A1:1;IO0:1;M0:1;V1:1;";
    Bytes status{0x00, 0x00, 0x01, 0xB2, 0x0A, 0x03};
    status.insert(status.end(), text.begin(), text.end());
    std::vector<Bytes> out;
    for (std::uint8_t config0 : {0x00, 0x01}) {
        Bytes a{config0};
        appendLengthPrefixed(a, 0x03, cat({config, iVop}));
        appendLengthPrefixed(a, 0x02, pVop);
        appendLengthPrefixed(a, 0x00, pVop);
        appendLengthPrefixed(a, 0x03, cat({status, iVop}));
        out.push_back(a);
        Bytes b{config0};
        appendLengthPrefixed(b, 0x02, config);
        appendLengthPrefixed(b, 0x00, iVop);
        appendLengthPrefixed(b, 0x03, pVop);  // lost marker before
        appendLengthPrefixed(b, 0x01, config);
        appendLengthPrefixed(b, 0x0B, iVop);
        out.push_back(b);
        Bytes c{config0};
        appendLengthPrefixed(c, 0x06, iVop);
        appendLengthPrefixed(c, 0x05, pVop);
        appendLengthPrefixed(c, 0x17, pVop);
        out.push_back(c);
    }
    return out;
}

TEST(MP4VUnpackMutation, SeedsRunClean) {
    jasktest::LogCapture log;
    testsupport::runSeeds(LLVMFuzzerTestOneInput, seeds(), "MP4VUnpackFuzz");
}

TEST(MP4VUnpackMutation, MutatedSequencesRunClean) {
    jasktest::LogCapture log;
    testsupport::runMutations(LLVMFuzzerTestOneInput, seeds(), {.seed = 20240612, .rounds = 1000, .keepFront = 1});
}

TEST(MP4VUnpackMutation, KeptInputsRunClean) {
    jasktest::LogCapture log;
    testsupport::replayKeptInputs(LLVMFuzzerTestOneInput, "MP4VUnpackFuzz");
}

}  // namespace
