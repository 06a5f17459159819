// Appending small pieces to a byte buffer until it holds 1 MB, as the HTTP and parser
// accumulators do; std::vector appends of the same pieces are the comparison.
#include "ByteBuffer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t kTarget = 1 << 20;

void BM_ByteBufferAppend(benchmark::State& state) {
    const auto piece = static_cast<std::uint32_t>(state.range(0));
    const std::vector<std::uint8_t> bytes(piece, 0xA5);
    for (auto _ : state) {
        ByteBuffer buffer;
        ByteBuffer_Init(&buffer);
        // The room check comes before the append, so the length never passes kTarget: 188-byte
        // pieces stop after 5577 appends, at 1,048,476 bytes.
        while (ByteBuffer_Length(&buffer) + piece <= kTarget) {
            if (ByteBuffer_Append(&buffer, bytes.data(), piece) != kByteBufferOk) {
                state.SkipWithError("append failed");
                break;
            }
        }
        benchmark::DoNotOptimize(ByteBuffer_Data(&buffer));
        // Inside the timed loop, so its cost counts in each iteration, as the vector's destructor
        // does in the comparison.
        ByteBuffer_Reset(&buffer);
    }
    // Dividing first gives the whole pieces that fit: for 1460, 718 pieces or 1,048,280 bytes, not
    // the full kTarget.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (kTarget / piece) * piece);
}

void BM_VectorAppend(benchmark::State& state) {
    const auto piece = static_cast<std::uint32_t>(state.range(0));
    const std::vector<std::uint8_t> bytes(piece, 0xA5);
    for (auto _ : state) {
        // Starts empty with no reserve, so the time includes the reallocations and copies of
        // growth.
        std::vector<std::uint8_t> buffer;
        while (buffer.size() + piece <= kTarget) {
            buffer.insert(buffer.end(), bytes.begin(), bytes.end());
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (kTarget / piece) * piece);
}

// Keep both argument lists equal, or the results no longer pair up by piece size.
BENCHMARK(BM_ByteBufferAppend)->ArgName("piece")->Arg(1)->Arg(16)->Arg(188)->Arg(1460);
BENCHMARK(BM_VectorAppend)->ArgName("piece")->Arg(1)->Arg(16)->Arg(188)->Arg(1460);

}  // namespace
