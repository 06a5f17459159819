// Feeds one input to an incremental reader in every way TCP could cut it: whole, cut in two at
// every offset, and one byte at a time. A reader must give the same result each way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace splitfeed {

using Bytes = std::vector<std::uint8_t>;
using Pieces = std::vector<std::span<const std::uint8_t>>;

inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Calls run(pieces, description) once for each way of cutting the input: whole, in two at every
// cutStep-th offset (every offset unless a long input makes that too slow), and one byte at a
// time.
template <typename Run>
void forEachSplit(std::span<const std::uint8_t> input, Run run, std::size_t cutStep = 1) {
    run(Pieces{input}, std::string("whole"));
    for (std::size_t cut = 1; cut < input.size(); cut += cutStep) {
        run(Pieces{input.first(cut), input.subspan(cut)}, "cut at " + std::to_string(cut));
    }
    Pieces single;
    single.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        single.push_back(input.subspan(i, 1));
    }
    run(single, std::string("one byte at a time"));
}

}  // namespace splitfeed
