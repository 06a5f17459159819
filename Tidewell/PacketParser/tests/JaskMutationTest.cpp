// Runs the container's fuzz entry (fuzz/JaskFuzz.cpp) over seed packet sequences and a
// fixed-seed stream of their mutations, so every test run, under ASan and UBSan, covers what a
// short fuzz run would: maker extensions with header items, text, configuration, APP segments
// and fragments, foreign extensions, CSRC lists and padding, for every payload type of the map.
#include "FuzzReplay.h"
#include "JaskTestSupport.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>

#include <vector>

// Builds RTP packets in memory and hands them to the fuzz entry as flat byte strings. seeds()
// prepares extension contents, arranges packets into four sequences and crosses these with five
// configuration bytes, giving 20 inputs. Each input is its configuration byte followed by the
// length-prefixed packets of one sequence, in order. Two tests build this set afresh, one to run
// it unchanged and one to mutate it, while the third replays stored inputs instead.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using namespace jasktest;

std::vector<Bytes> seeds() {
    const Bytes sps{0x67, 0x42, 0x00, 0x29, 0xE2, 0x90, 0x14, 0x07, 0xB6,
                    0x02, 0xDC, 0x04, 0x04, 0x06, 0x90, 0x78, 0x91, 0x15};
    const Bytes idr{0x65, 0x88, 0x84, 0x00, 0x33, 0x44};
    // The header announces 6 bytes, the size of idr. The fragmented unit in the second sequence
    // agrees with it: one rebuilt NAL header byte plus 2 + 2 + 1 data bytes. Change these payloads
    // and this length together.
    const Bytes h264Header = videoHeader(kTidewellMediaH264, static_cast<std::uint32_t>(idr.size()), 0,
                                         frameheader::tag20Item(std::vector<frameheader::ExtRecord>(1)));
    const Bytes mp4vHeader = videoHeader(kTidewellMediaMPEG4, 5, 0);
    const Bytes audio = audioHeader(kTidewellMediaG711MuLaw, 4);
    const Bytes whole = cat({item(3, {1, 2}), text("gate"), item(1, h264Header)});
    Bytes app = {0xFF, 0xC0, 0x00, 0x04, 0xAA, 0xBB, 0xFF, 0xE2};
    // Brings app to 8 + 12 = 20 bytes, five whole words, so the text item placed after it starts
    // on a word boundary.
    app.insert(app.end(), 12, 0x55);

    std::vector<std::vector<Bytes>> sequences;
    sequences.push_back(
        {build(Rtp{.sequence = 1, .payload = sps}),
         build(Rtp{.sequence = 2,
                   .profile = 0x7070,
                   .extension = cat({app, text("a"), item(1, h264Header)}),
                   .payload = idr}),
         build(Rtp{.sequence = 3, .marker = true, .profile = 0x1234, .extension = {1, 2, 3, 4}, .payload = idr})});
    // One extension and one NAL unit are split over the same three packets. Items 100, 101 and 102
    // carry the first, middle and last part of whole, which must therefore hold at least 30 bytes.
    // The FU headers 0x85, 0x05 and 0x45 mark start, middle and end of a type 5 unit. The first
    // item takes 2 + 15 = 17 bytes, which build() pads to 20.
    sequences.push_back({build(Rtp{.sequence = 1,
                                   .profile = 0x7070,
                                   .extension = item(100, Bytes(whole.begin(), whole.begin() + 15)),
                                   .payload = {0x7C, 0x85, 1, 2}}),
                         build(Rtp{.sequence = 2,
                                   .profile = 0x3897,
                                   .extension = item(101, Bytes(whole.begin() + 15, whole.begin() + 30)),
                                   .payload = {0x7C, 0x05, 3, 4}}),
                         build(Rtp{.sequence = 3,
                                   .marker = true,
                                   .profile = 0x7070,
                                   .extension = item(102, Bytes(whole.begin() + 30, whole.end())),
                                   .payload = {0x7C, 0x45, 5}})});
    // Both packets carry the same 5 bytes, the length given to mp4vHeader, so they differ only in
    // sequence number and extension.
    sequences.push_back({build(Rtp{.payloadType = 99, .sequence = 1, .payload = {0x00, 0x00, 0x01, 0xB6, 0x10}}),
                         build(Rtp{.payloadType = 99,
                                   .sequence = 2,
                                   .profile = 0x8080,
                                   .extension = item(1, mp4vHeader),
                                   .payload = {0x00, 0x00, 0x01, 0xB6, 0x10}})});
    // Mixes payload types in one input. All four packets keep the default sequence number 1, so
    // the number does not advance when the type changes.
    sequences.push_back({build(Rtp{.payloadType = 0,
                                   .csrcCount = 2,
                                   .profile = 0x7070,
                                   .extension = item(1, audio),
                                   .payload = {1, 2, 3, 4},
                                   .padding = 2}),
                         build(Rtp{.payloadType = 97,
                                   .profile = 0x5282,
                                   .extension = item(107, {0, 1, 0, 2}),
                                   .payload = {0x00, 0x10, 0x00, 0x20, 1, 2}}),
                         build(Rtp{.payloadType = 107, .timestamp = 5000, .payload = {'<', 'a', '>'}}),
                         build(Rtp{.payloadType = 98,
                                   .profile = 0xFFD8,
                                   .extension = {0x04, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                                   .payload = {0x26, 0x01, 0xAF, 0x10}})});
    std::vector<Bytes> out;
    for (std::uint8_t config : {0x00, 0x05, 0x13, 0x3A, 0xF8}) {
        for (const auto& packets : sequences) {
            // Braces make a one-byte vector holding config; parentheses would make config zero
            // bytes.
            Bytes input{config};
            for (const Bytes& p : packets) {
                testsupport::appendLengthPrefixed(input, p);
            }
            out.push_back(std::move(input));
        }
    }
    return out;
}

TEST(JaskMutation, SeedsRunClean) {
    // Needs a name: an unnamed temporary would restore the previous log hook before the run
    // starts.
    LogCapture log;
    testsupport::runSeeds(LLVMFuzzerTestOneInput, seeds(), "JaskFuzz");
}

TEST(JaskMutation, MutatedSequencesRunClean) {
    LogCapture log;
    // keepFront = 1 corresponds to the single configuration byte at the front of each seed.
    testsupport::runMutations(LLVMFuzzerTestOneInput, seeds(), {.seed = 20240611, .rounds = 4000, .keepFront = 1});
}

TEST(JaskMutation, KeptInputsRunClean) {
    LogCapture log;
    testsupport::replayKeptInputs(LLVMFuzzerTestOneInput, "JaskFuzz");
}

}  // namespace
