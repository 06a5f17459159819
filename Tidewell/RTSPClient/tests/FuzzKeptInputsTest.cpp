// Replays the kept inputs of one of the RTSP readers' fuzz entries (TIDEWELL_FUZZ_TARGET, set
// per test executable): an input a fuzzing run once found is run again on every ctest run.
#include "FuzzReplay.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(FuzzKeptInputs, RunClean) { testsupport::replayKeptInputs(LLVMFuzzerTestOneInput, TIDEWELL_FUZZ_TARGET); }
