// Feeds one input to an incremental reader in every way TCP could cut it: whole, cut in two at
// every offset, and one byte at a time. A reader must give the same result each way. And hands a
// one-shot reader every prefix of an input, as a reply that ended early would be.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

// Calls run(prefix, cut) for every proper prefix of the input, from the empty one up to all but
// its last element, and for the whole input too when withWhole is set. Each prefix is a heap copy
// of exactly its length, so AddressSanitizer sees a read past its end. A char input gives
// string_views, any other a span.
template <typename Input, typename Run>
void forEachPrefix(const Input& input, Run run, bool withWhole = false) {
    using T = std::remove_cv_t<std::remove_reference_t<decltype(*std::data(input))>>;
    const std::size_t size = std::size(input);
    const std::size_t end = withWhole ? size + 1 : size;
    for (std::size_t cut = 0; cut < end; ++cut) {
        const std::unique_ptr<T[]> exact(new T[cut > 0 ? cut : 1]);
        std::copy_n(std::data(input), cut, exact.get());
        if constexpr (std::is_same_v<T, char>) {
            run(std::string_view(exact.get(), cut), cut);
        } else {
            run(std::span<const T>(exact.get(), cut), cut);
        }
    }
}

}  // namespace splitfeed
