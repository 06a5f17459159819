// A libFuzzer target that fails on one known input and on nothing else, for the test of the brief
// fuzz run: the run must keep that input where its output says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr char kKnown[] = "the wrapper keeps this input";
    if (size == sizeof kKnown - 1 && std::memcmp(data, kKnown, size) == 0) {
        std::abort();
    }
    return 0;
}
