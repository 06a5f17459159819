#include "MediaBlock.h"

#include "MediaData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using QNTR::Block;
using QNTR::Buffer;
using QNTR::BufferImp;

constexpr std::size_t kHeader = BufferImp::kHeaderSize;

std::size_t roundUp8(std::size_t n) { return (n + 7) & ~static_cast<std::size_t>(7); }

// Bytes a one-segment block of `total` data bytes takes in its chunk, header included.
std::size_t needOf(std::size_t total, std::int32_t segments = 1) {
    return roundUp8(total + QNTR::Block_AllocationSize(segments)) + kHeader;
}

// Data size of a one-segment block that takes exactly `need` bytes of its chunk.
std::size_t totalFor(std::size_t need) { return need - kHeader - QNTR::Block_AllocationSize(1); }

Block* allocateOne(Buffer& pool, std::size_t total) {
    const std::uint32_t sizes[] = {static_cast<std::uint32_t>(total)};
    return pool.allocate(total, sizes);
}

// Offset of a block's allocation header within chunk `index`.
std::size_t offsetIn(const Buffer& pool, std::size_t index, const Block* block) {
    const BufferImp::Chunk chunk = pool.imp().chunk(index);
    return static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(block) - chunk.memory) - kHeader;
}

struct ChunkState {
    std::size_t start, used, head, capacity, end;
};

void expectChunk(const Buffer& pool, std::size_t index, ChunkState want) {
    const BufferImp::Chunk got = pool.imp().chunk(index);
    SCOPED_TRACE(testing::Message() << "chunk " << index);
    EXPECT_EQ(got.start, want.start);
    EXPECT_EQ(got.used, want.used);
    EXPECT_EQ(got.head, want.head);
    EXPECT_EQ(got.capacity, want.capacity);
    EXPECT_EQ(got.end, want.end);
}

// ---- Allocation and layout -----------------------------------------------------------------

TEST(BlockPool, FirstAllocationFromTinyPoolReplacesChunkByFourTimesTheRequest) {
    struct Case {
        const char* name;
        std::size_t total;
    };
    const Case cases[] = {
        {"multiple of 8", 1000},  // 1000 + 88 = 1088
        {"rounded up", 1001},     // 1089 -> 1096
        {"tiny", 1},              // 89 -> 96
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pool = Buffer::create(1);
        EXPECT_EQ(pool->imp().chunk(0).capacity, 1u);
        Block* block = allocateOne(*pool, c.total);
        const std::size_t n = roundUp8(c.total + QNTR::Block_AllocationSize(1));
        expectChunk(*pool, 0, {0, n + kHeader, n + kHeader, 4 * n, n + kHeader});
        EXPECT_EQ(pool->imp().baseChunkSize(), 4 * n);
        EXPECT_EQ(pool->imp().chunkCount(), 1u);
        EXPECT_EQ(offsetIn(*pool, 0, block), 0u);
        EXPECT_EQ(block->release(), 1);
        expectChunk(*pool, 0, {0, 0, 0, 4 * n, n + kHeader});
    }
}

TEST(BlockPool, SegmentsFollowTheOffsetTableAndGetAtRefusesIndicesOutsideIt) {
    auto pool = Buffer::create(1);
    const std::uint32_t sizes[] = {40, 248, 0, 100, 500};
    Block* block = pool->allocate(888, sizes);
    ASSERT_EQ(block->segmentCount(), 5);
    EXPECT_EQ(block->lastSegmentSize(), 500u);
    EXPECT_EQ(block->referenceCount(), 1);

    std::uint8_t* data = block->getAt(0);
    EXPECT_EQ(data, reinterpret_cast<std::uint8_t*>(block) + QNTR::Block_AllocationSize(5));
    struct Case {
        std::int32_t index;
        std::ptrdiff_t offset;  // -1: refused
    };
    const Case cases[] = {{0, 0},   {1, 40},  {2, 288},
                          {3, 288}, {4, 388}, {5, -1},
                          {6, -1},  {-1, -1}, {std::numeric_limits<std::int32_t>::max(), -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        if (c.offset < 0) {
            EXPECT_EQ(block->getAt(c.index), nullptr);
        } else {
            EXPECT_EQ(block->getAt(c.index), data + c.offset);
        }
    }
    std::memset(data, 0x5A, 888);  // the whole data area is the block's own (ASan checks)
    EXPECT_EQ(block->release(), 1);
}

TEST(BlockPool, DataAreaIsEightByteAlignedForEverySegmentCount) {
    auto pool = Buffer::create(1);
    for (std::int32_t count = 1; count <= 7; ++count) {
        SCOPED_TRACE(count);
        std::vector<std::uint32_t> sizes(static_cast<std::size_t>(count), 16);
        sizes[0] = 40;
        Block* block = pool->allocate(40 + 16 * (static_cast<std::size_t>(count) - 1), sizes);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block->getAt(0)) % 8, 0u);
        EXPECT_GE(QNTR::Block_AllocationSize(count), 80u + 4u * static_cast<std::size_t>(count));
        EXPECT_EQ(block->release(), 1);
    }
}

TEST(BlockPool, ReleaseReturnsOneExactlyOnceAfterAllReferencesAreDropped) {
    auto pool = Buffer::create(1);
    Block* block = allocateOne(*pool, 100);
    block->addRef();
    block->addRef();
    EXPECT_EQ(block->referenceCount(), 3);
    EXPECT_EQ(block->release(), 0);
    EXPECT_EQ(block->release(), 0);
    EXPECT_EQ(pool->useCount(), 2);
    EXPECT_EQ(block->release(), 1);
    EXPECT_EQ(pool->useCount(), 1);
}

TEST(BlockPool, UseCountIsOwnerPlusLiveBlocks) {
    auto pool = Buffer::create(1);
    EXPECT_EQ(pool->useCount(), 1);
    std::vector<Block*> blocks;
    for (int i = 0; i < 5; ++i) {
        blocks.push_back(allocateOne(*pool, 1000));
        EXPECT_EQ(pool->useCount(), 2 + i);
    }
    for (Block* block : blocks) {
        block->release();
    }
    EXPECT_EQ(pool->useCount(), 1);
}

// ---- Reclaiming order ----------------------------------------------------------------------

TEST(BlockPool, OutOfOrderFreeKeepsSpaceUntilTheOldestIsFreedThenJumpsOverAllFreed) {
    const std::size_t need = needOf(1000);
    auto pool = Buffer::create(8 * need);
    Block* a = allocateOne(*pool, 1000);
    Block* b = allocateOne(*pool, 1000);
    Block* c = allocateOne(*pool, 1000);
    Block* d = allocateOne(*pool, 1000);
    expectChunk(*pool, 0, {0, 4 * need, 4 * need, 8 * need, 4 * need});

    EXPECT_EQ(c->release(), 1);
    EXPECT_EQ(b->release(), 1);
    expectChunk(*pool, 0, {0, 2 * need, 4 * need, 8 * need, 4 * need});

    // Freed space in the middle is not reused: the next block goes to head.
    Block* e = allocateOne(*pool, 1000);
    EXPECT_EQ(offsetIn(*pool, 0, e), 4 * need);

    EXPECT_EQ(a->release(), 1);
    expectChunk(*pool, 0, {3 * need, 2 * need, 5 * need, 8 * need, 5 * need});

    EXPECT_EQ(e->release(), 1);  // not the oldest: start stays at d
    expectChunk(*pool, 0, {3 * need, need, 5 * need, 8 * need, 5 * need});
    EXPECT_EQ(d->release(), 1);  // everything freed: the chunk reads as empty again
    expectChunk(*pool, 0, {0, 0, 0, 8 * need, 5 * need});

    Block* f = allocateOne(*pool, 1000);
    EXPECT_EQ(offsetIn(*pool, 0, f), 0u);
    f->release();
}

// A chunk that holds exactly four blocks, driven through wrap, a full gap, a new chunk and the
// loss of the old chunk's memory.
TEST(BlockPool, WrapThenFullGapMakesNewChunkAndTheOldChunkLosesItsMemoryWhenEmptied) {
    const std::size_t total = 2000;
    const std::size_t need = needOf(total);
    const std::size_t capacity = 4 * need;
    auto pool = Buffer::create(capacity);
    Block* a = allocateOne(*pool, total);
    Block* b = allocateOne(*pool, total);
    Block* c = allocateOne(*pool, total);
    Block* d = allocateOne(*pool, total);
    expectChunk(*pool, 0, {0, 4 * need, 4 * need, capacity, 4 * need});

    a->release();
    b->release();
    expectChunk(*pool, 0, {2 * need, 2 * need, 4 * need, capacity, 4 * need});

    // The upper part is full, the start was freed: wrap to offset 0; end marks the upper part.
    Block* e = allocateOne(*pool, total);
    EXPECT_EQ(offsetIn(*pool, 0, e), 0u);
    expectChunk(*pool, 0, {2 * need, 3 * need, need, capacity, 4 * need});

    // Another block would leave head equal to start: no fit, a new chunk is made.
    Block* f = allocateOne(*pool, total);
    ASSERT_EQ(pool->imp().chunkCount(), 2u);
    EXPECT_EQ(pool->imp().currentChunk(), 1u);
    EXPECT_EQ(offsetIn(*pool, 1, f), 0u);
    // Growth: 8 x need is below 512 KiB, and the request does not fit the old chunk's capacity
    // beside what it holds (used + need == capacity), so the step is 512 KiB / 2.
    const std::size_t grownCapacity = capacity + BufferImp::kMinGrowth / 2;
    EXPECT_EQ(pool->imp().baseChunkSize(), grownCapacity);
    expectChunk(*pool, 1, {0, need, need, grownCapacity, need});

    // Freeing the upper part lets start fall back to the lower part.
    c->release();
    d->release();
    expectChunk(*pool, 0, {0, need, need, capacity, need});
    ASSERT_NE(pool->imp().chunk(0).memory, nullptr);

    // The last block of the non-current chunk takes the chunk's memory with it.
    e->release();
    const BufferImp::Chunk old = pool->imp().chunk(0);
    EXPECT_EQ(old.memory, nullptr);
    expectChunk(*pool, 0, {0, 0, 0, 0, 0});

    // The current chunk keeps its memory when it becomes empty.
    f->release();
    EXPECT_NE(pool->imp().chunk(1).memory, nullptr);
    expectChunk(*pool, 1, {0, 0, 0, grownCapacity, need});
}

// The wrapped lower part is freed before the upper part: when the upper part goes, the chunk
// is empty and must read so, or a large block would needlessly get a new chunk while this one
// kept its memory.
TEST(BlockPool, ChunkEmptiedFromTheUpperPartLastIsWholeAgain) {
    const std::size_t total = 2000;
    const std::size_t need = needOf(total);
    const std::size_t capacity = 4 * need;
    auto pool = Buffer::create(capacity);
    Block* a = allocateOne(*pool, total);
    Block* b = allocateOne(*pool, total);
    Block* c = allocateOne(*pool, total);
    Block* d = allocateOne(*pool, total);
    a->release();
    b->release();
    Block* e = allocateOne(*pool, total);  // wraps to offset 0
    ASSERT_EQ(offsetIn(*pool, 0, e), 0u);
    e->release();
    c->release();
    d->release();
    expectChunk(*pool, 0, {0, 0, 0, capacity, 0});

    Block* big = allocateOne(*pool, totalFor(capacity - need / 2));
    EXPECT_EQ(pool->imp().chunkCount(), 1u);
    EXPECT_EQ(offsetIn(*pool, 0, big), 0u);
    big->release();
}

TEST(BlockPool, FreedRecordIsReusedForTheNextNewChunk) {
    const std::size_t total = 2000;
    const std::size_t need = needOf(total);
    auto pool = Buffer::create(2 * need);
    Block* a = allocateOne(*pool, total);
    Block* b = allocateOne(*pool, total);
    Block* c = allocateOne(*pool, total);  // chunk 0 full: new chunk 1
    ASSERT_EQ(pool->imp().currentChunk(), 1u);
    a->release();
    b->release();  // chunk 0 emptied while not current: record 0 is free
    ASSERT_EQ(pool->imp().chunk(0).memory, nullptr);

    // Fill chunk 1 up to its capacity so that the next block needs a new chunk.
    const std::size_t room = pool->imp().chunk(1).capacity - pool->imp().chunk(1).head;
    Block* filler = allocateOne(*pool, totalFor(room));
    EXPECT_EQ(pool->imp().chunk(1).head, pool->imp().chunk(1).capacity);
    Block* d = allocateOne(*pool, total);
    EXPECT_EQ(pool->imp().chunkCount(), 2u);
    EXPECT_EQ(pool->imp().currentChunk(), 0u);
    EXPECT_EQ(offsetIn(*pool, 0, d), 0u);
    for (Block* block : {c, filler, d}) {
        block->release();
    }
}

// ---- Trim ----------------------------------------------------------------------------------

TEST(BlockPool, TrimOfTheNewestBlockPutsTheNextAllocationRightAfterTheUsedPart) {
    struct Case {
        const char* name;
        std::size_t last;
        std::size_t used;
    };
    const Case cases[] = {
        {"much spare", 10000, 1000},
        {"used not multiple of 8", 10000, 1003},
        {"nothing used", 4096, 0},
        {"one fifth spare barely", 1000, 799},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pool = Buffer::create(1 << 20);
        const std::uint32_t sizes[] = {40, static_cast<std::uint32_t>(c.last)};
        Block* block = pool->allocate(40 + c.last, sizes);
        std::uint8_t* last = block->getAt(1);
        const std::size_t headBefore = pool->imp().chunk(0).head;
        block->trim(c.used);
        const std::size_t giveBack = (c.last - c.used - 1) & ~static_cast<std::size_t>(7);
        EXPECT_EQ(pool->imp().chunk(0).head, headBefore - giveBack);
        EXPECT_EQ(pool->imp().chunk(0).end, headBefore - giveBack);
        EXPECT_EQ(block->lastSegmentSize(), c.last - giveBack);

        Block* next = allocateOne(*pool, 64);
        const auto* nextHeader = reinterpret_cast<std::uint8_t*>(next) - kHeader;
        EXPECT_GE(nextHeader, last + c.used);
        EXPECT_LT(nextHeader, last + c.used + 16);
        EXPECT_EQ(offsetIn(*pool, 0, next) % 8, 0u);
        next->release();
        block->release();
    }
}

TEST(BlockPool, TrimChangesNothingUnlessTheBlockIsTheNewestOfTheCurrentChunkWithEnoughSpare) {
    auto pool = Buffer::create(1 << 20);
    Block* older = allocateOne(*pool, 10000);
    Block* newest = allocateOne(*pool, 10000);
    const BufferImp::Chunk before = pool->imp().chunk(0);

    older->trim(100);    // not the newest
    newest->trim(8000);  // 8000 + 2000 is not below 10000
    const BufferImp::Chunk after = pool->imp().chunk(0);
    EXPECT_EQ(after.head, before.head);
    EXPECT_EQ(after.used, before.used);
    EXPECT_EQ(older->lastSegmentSize(), 10000u);
    EXPECT_EQ(newest->lastSegmentSize(), 10000u);

    // A block in a chunk that is no longer current cannot give space back either.
    Block* big = allocateOne(*pool, 2 << 20);
    ASSERT_EQ(pool->imp().currentChunk(), 1u);
    const std::size_t oldHead = pool->imp().chunk(0).head;
    newest->trim(100);
    EXPECT_EQ(pool->imp().chunk(0).head, oldHead);
    for (Block* block : {older, newest, big}) {
        block->release();
    }
}

TEST(BlockPool, RepeatedTrimNeverGivesAwayTheUsedPart) {
    auto pool = Buffer::create(1 << 20);
    Block* block = allocateOne(*pool, 10000);
    std::uint8_t* data = block->getAt(0);
    std::memset(data, 0xA5, 5000);
    block->trim(5000);
    block->trim(5000);  // the spare tail is already gone: nothing more to give
    EXPECT_EQ(block->lastSegmentSize(), 10000u - 4992u);
    block->trim(3000);
    EXPECT_GE(block->lastSegmentSize(), 3000u);
    Block* next = allocateOne(*pool, 20000);
    std::memset(next->getAt(0), 0x11, 20000);
    EXPECT_GE(reinterpret_cast<std::uint8_t*>(next) - kHeader, data + 3000);
    for (std::size_t i = 0; i < 3000; ++i) {
        ASSERT_EQ(data[i], 0xA5) << i;
    }
    next->release();
    block->release();
}

// ---- Failure -------------------------------------------------------------------------------

TEST(BlockPool, RequestThatCannotBeHadThrowsAndChangesNothing) {
    auto pool = Buffer::create(1);
    Block* block = allocateOne(*pool, 1000);
    const BufferImp::Chunk before = pool->imp().chunk(0);
    const std::uint32_t sizes[] = {0xFFFFFFFFu};
    EXPECT_THROW(pool->allocate(std::numeric_limits<std::size_t>::max() / 2, sizes), std::bad_alloc);
    EXPECT_THROW(pool->allocate(std::numeric_limits<std::size_t>::max(), sizes), std::bad_alloc);
    const BufferImp::Chunk after = pool->imp().chunk(0);
    EXPECT_EQ(after.head, before.head);
    EXPECT_EQ(after.used, before.used);
    EXPECT_EQ(after.capacity, before.capacity);
    EXPECT_EQ(pool->imp().chunkCount(), 1u);
    EXPECT_EQ(pool->useCount(), 2);
    block->release();
}

// Each chunk keeps one small block and a freed big one behind it, so every small allocation
// needs a new chunk of the base size, until the table holds its 1025 records.
TEST(BlockPool, FullChunkTableThrowsAndChangesNothing) {
    const std::size_t capacity = 600 * 1024;
    const std::size_t smallTotal = 64;
    const std::size_t smallNeed = needOf(smallTotal);
    const std::size_t bigTotal = totalFor(capacity - smallNeed - 8);
    auto pool = Buffer::create(capacity);
    std::vector<Block*> kept;
    for (std::size_t i = 0; i < BufferImp::kMaxChunkRecords; ++i) {
        kept.push_back(allocateOne(*pool, smallTotal));
        ASSERT_EQ(pool->imp().currentChunk(), i);
        allocateOne(*pool, bigTotal)->release();
    }
    ASSERT_EQ(pool->imp().chunkCount(), BufferImp::kMaxChunkRecords);
    EXPECT_EQ(pool->imp().baseChunkSize(), capacity);

    const BufferImp::Chunk before = pool->imp().chunk(BufferImp::kMaxChunkRecords - 1);
    EXPECT_THROW(allocateOne(*pool, smallTotal), std::bad_alloc);
    const BufferImp::Chunk after = pool->imp().chunk(BufferImp::kMaxChunkRecords - 1);
    EXPECT_EQ(pool->imp().chunkCount(), BufferImp::kMaxChunkRecords);
    EXPECT_EQ(pool->imp().currentChunk(), BufferImp::kMaxChunkRecords - 1);
    EXPECT_EQ(after.head, before.head);
    EXPECT_EQ(after.used, before.used);
    EXPECT_EQ(pool->imp().baseChunkSize(), capacity);
    EXPECT_EQ(pool->useCount(), 1 + static_cast<std::int64_t>(kept.size()));

    // Freeing one chunk's last block frees its record, and allocation works again.
    kept.front()->release();
    kept.erase(kept.begin());
    Block* again = allocateOne(*pool, smallTotal);
    EXPECT_EQ(pool->imp().currentChunk(), 0u);
    again->release();
    for (Block* block : kept) {
        block->release();
    }
}

// ---- Lifetime ------------------------------------------------------------------------------

TEST(BlockPool, PoolOutlivesItsOwnerWhileBlocksAreHeld) {
    auto pool = Buffer::create(1);
    Block* first = allocateOne(*pool, 5000);
    Block* second = allocateOne(*pool, 5000);
    Buffer* handle = pool.get();
    pool.reset();  // the owner goes away
    EXPECT_EQ(handle->useCount(), 2);
    std::memset(first->getAt(0), 1, 5000);
    std::memset(second->getAt(0), 2, 5000);
    first->trim(100);
    EXPECT_EQ(first->release(), 1);
    EXPECT_EQ(handle->useCount(), 1);
    EXPECT_EQ(second->getAt(0)[4999], 2);
    // The last release destroys the pool; LeakSanitizer reports it if it did not.
    EXPECT_EQ(second->release(), 1);
}

TEST(BlockPool, BlocksAllocatedOnOneThreadAreReleasedOnOthers) {
    constexpr int kBlocks = 20000;
    auto pool = Buffer::create(1);
    Buffer* handle = pool.get();

    std::mutex lock;
    std::condition_variable ready;
    std::deque<Block*> queues[2];
    bool done = false;
    std::atomic<int> freedHere{0};
    std::atomic<int> bad{0};

    auto consumer = [&](int which) {
        for (;;) {
            Block* block = nullptr;
            {
                std::unique_lock<std::mutex> guard(lock);
                ready.wait(guard, [&] { return !queues[which].empty() || done; });
                if (queues[which].empty()) {
                    return;
                }
                block = queues[which].front();
                queues[which].pop_front();
            }
            const std::uint8_t* data = block->getAt(0);
            std::uint32_t id = 0;
            std::memcpy(&id, data, sizeof id);
            const auto fill = static_cast<std::uint8_t>(id);
            const std::uint32_t used = 64 + id % 1000;
            for (std::uint32_t i = sizeof id; i < used; ++i) {
                if (data[i] != fill) {
                    bad.fetch_add(1);
                    break;
                }
            }
            if (block->release() == 1) {
                freedHere.fetch_add(1);
            }
        }
    };
    std::thread first(consumer, 0);
    std::thread second(consumer, 1);

    std::thread producer([&] {
        for (std::uint32_t id = 0; id < static_cast<std::uint32_t>(kBlocks); ++id) {
            const std::uint32_t size = 2000 + id % 3000;
            const std::uint32_t sizes[] = {size};
            Block* block = handle->allocate(size, sizes);
            std::uint8_t* data = block->getAt(0);
            const std::uint32_t used = 64 + id % 1000;
            std::memset(data, static_cast<std::uint8_t>(id), used);
            std::memcpy(data, &id, sizeof id);
            block->trim(used);
            block->addRef();  // one reference for each consumer
            {
                std::lock_guard<std::mutex> guard(lock);
                queues[0].push_back(block);
                queues[1].push_back(block);
            }
            ready.notify_all();
        }
    });
    producer.join();
    pool.reset();  // the owner leaves while the consumers still hold blocks
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    ready.notify_all();
    first.join();
    second.join();
    EXPECT_EQ(freedHere.load(), kBlocks);
    EXPECT_EQ(bad.load(), 0);
}

// ---- Model test ----------------------------------------------------------------------------

// Random allocation, release and trim against a model that knows which bytes each live block
// owns and what they hold. After every step: no two live blocks (header, record and owned
// data) overlap, no owned byte changed, the pool's accounting matches the live blocks, and no
// chunk other than the current one keeps memory without live blocks.
class BlockPoolModel : public ::testing::Test {
protected:
    struct Live {
        Block* block;
        std::uint32_t id;
        std::size_t lastOffset;      // offset of the last segment in the data area
        std::size_t originalLast;    // last segment size as allocated
        std::size_t ownedLast;       // bytes of the last segment the block may still rely on
        std::size_t allocationSize;  // n of the allocation, before any trim
        std::vector<std::uint8_t> content;
        std::size_t owned() const { return lastOffset + ownedLast; }
    };

    void allocate(std::size_t segments, std::size_t maxSegment) {
        std::vector<std::uint32_t> sizes;
        std::size_t total = 0;
        for (std::size_t i = 0; i < segments; ++i) {
            sizes.push_back(static_cast<std::uint32_t>(std::uniform_int_distribution<std::size_t>(0, maxSegment)(rng)));
            total += sizes.back();
        }
        Block* block = pool->allocate(total, sizes);
        Live live{block,
                  nextId++,
                  total - sizes.back(),
                  sizes.back(),
                  sizes.back(),
                  roundUp8(total + QNTR::Block_AllocationSize(static_cast<std::int32_t>(segments))),
                  {}};
        live.content.resize(total);
        for (std::size_t i = 0; i < total; ++i) {
            live.content[i] = static_cast<std::uint8_t>(live.id * 131 + i * 7 + (i >> 8));
        }
        if (total > 0) {
            std::memcpy(block->getAt(0), live.content.data(), total);
        }
        lives.push_back(std::move(live));
    }

    void release(std::size_t index) {
        ASSERT_EQ(lives[index].block->release(), 1);
        lives.erase(lives.begin() + static_cast<std::ptrdiff_t>(index));
    }

    void trim(std::size_t index) {
        Live& live = lives[index];
        const std::size_t used = std::uniform_int_distribution<std::size_t>(0, live.originalLast)(rng);
        live.block->trim(used);
        live.ownedLast = std::min(live.ownedLast, used);
        ASSERT_GE(live.block->lastSegmentSize(), live.ownedLast);
    }

    void check(int step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        struct Range {
            std::uintptr_t from, to;
            std::uint32_t id;
        };
        std::vector<Range> ranges;
        std::size_t expectedUsed = 0;
        for (const Live& live : lives) {
            const auto from = reinterpret_cast<std::uintptr_t>(live.block) - kHeader;
            const auto to = reinterpret_cast<std::uintptr_t>(live.block->getAt(0)) + live.owned();
            ranges.push_back({from, to, live.id});
            if (live.owned() > 0) {
                ASSERT_EQ(std::memcmp(live.block->getAt(0), live.content.data(), live.owned()), 0)
                    << "content of block " << live.id << " changed";
            }
            expectedUsed += live.allocationSize - (live.originalLast - live.block->lastSegmentSize()) + kHeader;
        }
        std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.from < b.from; });
        for (std::size_t i = 1; i < ranges.size(); ++i) {
            ASSERT_LE(ranges[i - 1].to, ranges[i].from)
                << "blocks " << ranges[i - 1].id << " and " << ranges[i].id << " overlap";
        }

        std::size_t used = 0;
        const std::size_t current = pool->imp().currentChunk();
        for (std::size_t i = 0; i < pool->imp().chunkCount(); ++i) {
            const BufferImp::Chunk chunk = pool->imp().chunk(i);
            used += chunk.used;
            if (chunk.memory == nullptr) {
                ASSERT_EQ(chunk.used, 0u);
                continue;
            }
            ASSERT_LE(chunk.head, chunk.capacity);
            ASSERT_LE(chunk.end, chunk.capacity);
            if (chunk.used == 0) {
                ASSERT_EQ(i, current) << "empty chunk " << i << " kept its memory";
                ASSERT_EQ(chunk.start, 0u);
                ASSERT_EQ(chunk.head, 0u);
            }
        }
        ASSERT_EQ(used, expectedUsed);
        ASSERT_EQ(pool->useCount(), 1 + static_cast<std::int64_t>(lives.size()));
    }

    void observe() {
        maxChunks = std::max(maxChunks, pool->imp().chunkCount());
        const std::size_t current = pool->imp().currentChunk();
        const BufferImp::Chunk chunk = pool->imp().chunk(current);
        if (current != lastCurrent || chunk.capacity != lastCapacity) {
            ++chunkChanges;
            lastCurrent = current;
            lastCapacity = chunk.capacity;
        }
        if (chunk.start > chunk.head) {
            ++wrappedSteps;
        }
    }

    std::mt19937 rng{20240611};
    std::shared_ptr<Buffer> pool = Buffer::create(1);
    std::vector<Live> lives;
    std::uint32_t nextId = 1;
    std::size_t maxChunks = 0;
    std::size_t chunkChanges = 0;
    std::size_t wrappedSteps = 0;
    std::size_t lastCurrent = 0;
    std::size_t lastCapacity = 0;
};

TEST_F(BlockPoolModel, RandomAllocateReleaseTrimKeepsBlocksApartAndIntact) {
    // Several pools, each from the tiny first chunk: chunks grow fast, so a single long run
    // would soon have one chunk large enough for everything and stop making new ones.
    constexpr int kRounds = 5;
    constexpr int kStepsPerRound = 1500;
    std::uniform_int_distribution<int> percent(0, 99);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        pool = Buffer::create(1);
        lastCurrent = 0;
        lastCapacity = 1;
        for (int step = 0; step < kStepsPerRound; ++step) {
            const int roll = percent(rng);
            const bool mustAllocate = lives.empty();
            const bool mustFree = lives.size() >= 48;
            if (mustAllocate || (!mustFree && roll < 45)) {
                const int kind = percent(rng);
                const std::size_t segments = std::uniform_int_distribution<std::size_t>(1, 5)(rng);
                // Mostly frame-sized blocks; now and then one large enough to need a new chunk.
                const std::size_t maxSegment = kind < 70 ? 4096 : kind < 96 ? 65536 : 1 << 20;
                allocate(segments, maxSegment);
            } else if (roll < 60) {
                // Trim: usually the newest block (the parser's pattern), sometimes any block.
                const std::size_t index = percent(rng) < 70
                                              ? lives.size() - 1
                                              : std::uniform_int_distribution<std::size_t>(0, lives.size() - 1)(rng);
                trim(index);
            } else {
                // Release: usually the oldest (streaming order), otherwise any.
                const std::size_t index =
                    percent(rng) < 50 ? 0 : std::uniform_int_distribution<std::size_t>(0, lives.size() - 1)(rng);
                release(index);
            }
            check(step);
            if (HasFatalFailure()) {
                return;
            }
            observe();
        }
        while (!lives.empty()) {
            release(lives.size() - 1);
            check(kStepsPerRound);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
    RecordProperty("chunk_records", std::to_string(maxChunks));
    RecordProperty("chunk_changes", std::to_string(chunkChanges));
    RecordProperty("wrapped_steps", std::to_string(wrappedSteps));
    // The run must have gone through the interesting states, or it proves little.
    EXPECT_GT(maxChunks, 1u) << "the sizes never forced a new chunk";
    EXPECT_GT(chunkChanges, 10u);
    EXPECT_GT(wrappedSteps, 100u) << "the ring rarely wrapped";
}

// ---- Media data view -----------------------------------------------------------------------

TEST(MediaDataView, ReadsTheFrameRecordOfSegmentOneAndCountsOnTheBlock) {
    auto pool = Buffer::create(1);
    const std::uint32_t sizes[] = {40, kTidewellMediaPacketInfoSize, 0, 16, 64};
    Block* block = pool->allocate(40 + kTidewellMediaPacketInfoSize + 16 + 64, sizes);
    auto* view = new (block->getAt(0) + 24) QNTR::TDWL::MediaData(block);
    auto* info = new (block->getAt(1)) TMediaDataPacketInfo{};
    info->recordSize = kTidewellMediaPacketInfoSize;
    info->mediaType = kTidewellMediaAAC;
    info->width = 1920;
    info->height = 1080;
    info->sampleRate = 48000;
    info->channels = 200;  // widened without sign extension

    QNTR::IMediaData* data = view;
    TMediaDataPacketInfo* got = nullptr;
    EXPECT_EQ(data->getPacketInfo(&got), 0);
    EXPECT_EQ(got, info);
    struct Case {
        const char* name;
        int (QNTR::IMediaData::*get)(std::uint32_t*);
        std::uint32_t want;
    };
    const Case cases[] = {
        {"width", &QNTR::IMediaData::getWidth, 1920},
        {"height", &QNTR::IMediaData::getHeight, 1080},
        {"sample rate", &QNTR::IMediaData::getSampleRate, 48000},
        {"channels", &QNTR::IMediaData::getChannels, 200},
        {"media type", &QNTR::IMediaData::getMediaType, kTidewellMediaAAC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t value = 0;
        EXPECT_EQ((data->*c.get)(&value), 0);
        EXPECT_EQ(value, c.want);
    }

    EXPECT_EQ(data->addRef(), 0);
    EXPECT_EQ(block->referenceCount(), 2);
    EXPECT_EQ(data->release(), 0);
    EXPECT_EQ(block->referenceCount(), 1);
    EXPECT_EQ(pool->useCount(), 2);
    EXPECT_EQ(data->release(), 0);  // the view's release frees the block it lives in
    EXPECT_EQ(pool->useCount(), 1);
}

TEST(MediaDataView, BlockWithoutFrameRecordGivesNullAndZeros) {
    auto pool = Buffer::create(1);
    const std::uint32_t sizes[] = {40};
    Block* block = pool->allocate(40, sizes);
    auto* view = new (block->getAt(0)) QNTR::TDWL::MediaData(block);
    TMediaDataPacketInfo* got = reinterpret_cast<TMediaDataPacketInfo*>(view);
    EXPECT_EQ(view->getPacketInfo(&got), 0);
    EXPECT_EQ(got, nullptr);
    std::uint32_t width = 7;
    EXPECT_EQ(view->getWidth(&width), 0);
    EXPECT_EQ(width, 0u);
    block->release();
}

TEST(MediaDataPacketInfo, CodecParameterOverlaysTheFirstWindowCoordinates) {
    TMediaDataPacketInfo info{};
    info.codecParameter.value = 0x123456;
    info.codecParameter.flag = 1;
    EXPECT_EQ(static_cast<void*>(&info.codecParameter), static_cast<void*>(&info.windowCoordinates[0][0]));
    EXPECT_EQ(offsetof(TMediaDataPacketInfo, codecParameter.flag) - offsetof(TMediaDataPacketInfo, codecParameter), 4u);
    // Producers clear the first 96 bytes (everything before the extension fields) keeping data.
    EXPECT_EQ(offsetof(TMediaDataPacketInfo, extension), 96u);
}

}  // namespace
