// Frame blocks in streaming order: allocate a block laid out like a parser's frame block,
// fill what the frame uses, trim the spare tail, release it a few frames later. The same
// sizes through plain malloc/free are the comparison.
#include "MediaBlock.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

constexpr std::uint32_t kPreamble = 40;
constexpr std::uint32_t kRecord = 248;
constexpr std::uint32_t kExtension = 128;

// Frame sizes of a video stream: a large key frame every 30 frames, small frames between,
// varied by a fixed pseudo-random sequence so every run sees the same sizes.
std::vector<std::uint32_t> frameSizes(std::uint32_t keyFrame, std::uint32_t otherFrame) {
    std::vector<std::uint32_t> sizes;
    std::uint32_t state = 12345;
    for (int i = 0; i < 300; ++i) {
        state = state * 1103515245u + 12345u;
        const std::uint32_t base = i % 30 == 0 ? keyFrame : otherFrame;
        sizes.push_back(base / 2 + (state >> 8) % base);
    }
    return sizes;
}

// Arguments: payload capacity per block, frames held before release, fill (1) or touch (0).
void BM_BlockPoolStreaming(benchmark::State& state) {
    const auto capacity = static_cast<std::uint32_t>(state.range(0));
    const auto lag = static_cast<std::size_t>(state.range(1));
    const bool fill = state.range(2) != 0;
    const std::vector<std::uint32_t> sizes = frameSizes(capacity / 8, capacity / 64);
    auto pool = QNTR::Buffer::create(1);
    std::deque<QNTR::Block*> held;
    const std::uint32_t segments[] = {kPreamble, kRecord, 0, kExtension, capacity};
    const std::size_t total = kPreamble + kRecord + kExtension + capacity;
    std::size_t frame = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const std::uint32_t used = sizes[frame++ % sizes.size()];
        QNTR::Block* block = pool->allocate(total, segments);
        std::memset(block->getAt(0), 0, kPreamble + kRecord);
        std::uint8_t* payload = block->getAt(4);
        if (fill) {
            std::memset(payload, 0x5A, used);
        } else {
            payload[0] = 1;
            payload[used - 1] = 1;
        }
        block->trim(used);
        benchmark::DoNotOptimize(payload);
        held.push_back(block);
        if (held.size() > lag) {
            held.front()->release();
            held.pop_front();
        }
        bytes += used;
    }
    for (QNTR::Block* block : held) {
        block->release();
    }
    state.SetBytesProcessed(bytes);
    state.counters["chunks"] = static_cast<double>(pool->imp().chunkCount());
}

void BM_MallocStreaming(benchmark::State& state) {
    const auto capacity = static_cast<std::uint32_t>(state.range(0));
    const auto lag = static_cast<std::size_t>(state.range(1));
    const bool fill = state.range(2) != 0;
    const std::vector<std::uint32_t> sizes = frameSizes(capacity / 8, capacity / 64);
    std::deque<std::uint8_t*> held;
    const std::size_t total = kPreamble + kRecord + kExtension + capacity;
    std::size_t frame = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const std::uint32_t used = sizes[frame++ % sizes.size()];
        auto* memory = static_cast<std::uint8_t*>(std::malloc(total));
        if (memory == nullptr) {
            state.SkipWithError("out of memory");
            break;
        }
        std::memset(memory, 0, kPreamble + kRecord);
        std::uint8_t* payload = memory + kPreamble + kRecord + kExtension;
        if (fill) {
            std::memset(payload, 0x5A, used);
        } else {
            payload[0] = 1;
            payload[used - 1] = 1;
        }
        benchmark::DoNotOptimize(payload);
        held.push_back(memory);
        if (held.size() > lag) {
            std::free(held.front());
            held.pop_front();
        }
        bytes += used;
    }
    for (std::uint8_t* memory : held) {
        std::free(memory);
    }
    state.SetBytesProcessed(bytes);
}

// Video (the parser's default frame capacity, 1,024,000 bytes) and audio (10,240 bytes);
// released 4 or 32 frames later.
void streamingArgs(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"capacity", "lag", "fill"});
    for (std::int64_t capacity : {1024000, 10240}) {
        for (std::int64_t lag : {4, 32}) {
            for (std::int64_t fill : {0, 1}) {
                bench->Args({capacity, lag, fill});
            }
        }
    }
}

BENCHMARK(BM_BlockPoolStreaming)->Apply(streamingArgs);
BENCHMARK(BM_MallocStreaming)->Apply(streamingArgs);

}  // namespace
