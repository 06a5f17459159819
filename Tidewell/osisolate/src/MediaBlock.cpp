#include "MediaBlock.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <limits>
#include <new>

// Ring discipline of a chunk, as the allocator and release below keep it:
// - linear state (start <= head): the live allocations lie in [start, head) and end == head;
// - wrapped state (start > head): the oldest live allocations lie in [start, end), the newer
//   ones in [0, head), and the gap [head, start) is never empty.
// Allocations are placed at head only; release moves start forward over freed allocations
// only, so space comes back in allocation order.

namespace QNTR {

namespace {

// Precedes every allocation in its chunk. The block record starts right after it, so the pool
// and its lock are found from a block as the words 24 and 8 bytes before it.
struct AllocationHeader {
    std::uint64_t chunkIndex;
    std::uint64_t size;  // without this header; a multiple of 8
    std::uint8_t inUse;
    std::uint8_t padding[7];
    BufferImp* pool;
    std::uint64_t tag;  // kHeaderTag while the header is valid
    std::mutex* poolLock;
};

static_assert(sizeof(AllocationHeader) == BufferImp::kHeaderSize);

constexpr std::uint64_t kHeaderTag = 0x4B434F4C42444D54ull;

// Larger requests could not be had anyway; refusing them keeps the size arithmetic
// (rounding, 4 n, 8 x need) free of overflow.
constexpr std::size_t kMaxRequest = std::numeric_limits<std::size_t>::max() / 64;

AllocationHeader* headerOf(Block* block) {
    return reinterpret_cast<AllocationHeader*>(reinterpret_cast<std::uint8_t*>(block) - sizeof(AllocationHeader));
}

AllocationHeader* headerAt(const BufferImp::Chunk& chunk, std::size_t offset) {
    return reinterpret_cast<AllocationHeader*>(chunk.memory + offset);
}

std::uint8_t* takeMemory(std::size_t size) {
    auto* memory = static_cast<std::uint8_t*>(std::malloc(size));
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

}  // namespace

// ---- Block -------------------------------------------------------------------------------

Block::Block(Buffer* owner, std::atomic<std::int64_t>* useCounter, std::mutex* counterLock,
             std::span<const std::uint32_t> segmentSizes)
    : header_(&referenceCount_),
      owner_(owner),
      useCounter_(useCounter),
      counterLock_(counterLock),
      lastSegmentSize_(segmentSizes.empty() ? 0 : segmentSizes.back()),
      segmentTable_(reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(this) + sizeof(Block))),
      segmentCount_(static_cast<std::int32_t>(segmentSizes.size())),
      dataArea_(reinterpret_cast<std::uint8_t*>(this) + Block_AllocationSize(segmentCount_)) {
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < segmentSizes.size(); ++i) {
        segmentTable_[i] = offset;
        offset += segmentSizes[i];
    }
}

std::uint8_t* Block::getAt(std::int32_t index) {
    if (index < 0 || index >= segmentCount_) {
        return nullptr;
    }
    return dataArea_ + segmentTable_[index];
}

void Block::addRef() { header_->fetch_add(1); }

int Block::release() {
    if (header_->fetch_sub(1) != 1) {
        return 0;
    }
    AllocationHeader* header = headerOf(this);
    assert(header->tag == kHeaderTag && header->inUse == 1);
    header->pool->release(this);
    return 1;
}

void Block::trim(std::size_t usedInLast) {
    const std::size_t last = lastSegmentSize_;
    // Only worth it when more than a fifth of the segment is spare.
    if (usedInLast < last && usedInLast + usedInLast / 4 < last) {
        // The segment is shorter by what was given back, so trimming again can never hand out
        // bytes the block still uses.
        lastSegmentSize_ -= owner_->trim(last - usedInLast, this);
    }
}

// ---- BufferImp ---------------------------------------------------------------------------

BufferImp::BufferImp(Buffer* owner, std::size_t initialChunkSize) : baseChunkSize_(initialChunkSize), owner_(owner) {
    chunks_.reserve(kReservedChunkRecords);
    Chunk first;
    first.memory = takeMemory(std::max<std::size_t>(initialChunkSize, 1));
    first.capacity = initialChunkSize;
    chunks_.push_back(first);
}

BufferImp::~BufferImp() {
    for (Chunk& chunk : chunks_) {
        std::free(chunk.memory);
    }
}

std::uint8_t* BufferImp::place(std::size_t chunkIndex, std::size_t offset, std::size_t n, bool linear) {
    Chunk& chunk = chunks_[chunkIndex];
    const std::size_t need = n + kHeaderSize;
    new (chunk.memory + offset) AllocationHeader{chunkIndex, n, 1, {}, this, kHeaderTag, &poolLock_};
    chunk.head = offset + need;
    chunk.used += need;
    if (linear) {
        chunk.end = chunk.head;
    }
    return chunk.memory + offset + kHeaderSize;
}

std::uint8_t* BufferImp::allocate(std::size_t n) {
    if (n > kMaxRequest) {
        throw std::bad_alloc();
    }
    n = (n + 7) & ~static_cast<std::size_t>(7);
    const std::size_t need = n + kHeaderSize;

    std::lock_guard<std::mutex> lock(poolLock_);
    Chunk& chunk = chunks_[currentChunk_];
    if (chunk.start > chunk.head) {
        // Wrapped: the gap between head and start must stay non-empty.
        if (need < chunk.start - chunk.head) {
            return place(currentChunk_, chunk.head, n, false);
        }
    } else if (chunk.head < chunk.capacity && chunk.capacity - chunk.head >= need) {
        return place(currentChunk_, chunk.head, n, true);
    } else if (need < chunk.start) {
        chunk.end = chunk.head;
        return place(currentChunk_, 0, n, false);
    } else if (chunk.head == 0 && chunk.start == 0) {
        // Empty but too small (the tiny first chunk): replace it by four times the request.
        const std::size_t size = std::max(4 * n, need);
        std::uint8_t* memory = takeMemory(size);
        std::free(chunk.memory);
        chunk.memory = memory;
        chunk.capacity = size;
        baseChunkSize_ = std::max(baseChunkSize_, size);
        return place(currentChunk_, 0, n, true);
    }
    return allocateInNewChunk(n);
}

std::uint8_t* BufferImp::allocateInNewChunk(std::size_t n) {
    const std::size_t need = n + kHeaderSize;

    std::size_t index = chunks_.size();
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        if (chunks_[i].memory == nullptr) {
            index = i;
            break;
        }
    }
    if (index == chunks_.size() && chunks_.size() >= kMaxChunkRecords) {
        throw std::bad_alloc();
    }

    // Growth step: nothing while the current chunk still has plenty of (fragmented) room,
    // otherwise a share of max(8 x need, 512 KiB). The base never falls below any chunk's
    // capacity, so base + step always holds the request.
    const Chunk& current = chunks_[currentChunk_];
    std::size_t step = std::max(8 * need, kMinGrowth);
    const std::size_t free = current.capacity - current.used;
    if (step < free) {
        step = 0;
    } else if (current.used + need < current.capacity) {
        step = free < step / 4 ? need : step / 4;
    } else {
        step = step / 2;
    }
    const std::size_t size = baseChunkSize_ + step;
    if (size < baseChunkSize_) {
        throw std::bad_alloc();
    }

    std::uint8_t* memory = takeMemory(size);
    if (index == chunks_.size()) {
        try {
            chunks_.push_back(Chunk{});
        } catch (...) {
            std::free(memory);
            throw;
        }
    }
    baseChunkSize_ = size;
    Chunk& chunk = chunks_[index];
    chunk = Chunk{};
    chunk.memory = memory;
    chunk.capacity = size;
    currentChunk_ = index;
    return place(index, 0, n, true);
}

void BufferImp::advanceStart(Chunk& chunk) {
    chunk.start += headerAt(chunk, chunk.start)->size + kHeaderSize;
    while (chunk.start < chunk.end && headerAt(chunk, chunk.start)->inUse == 0) {
        chunk.start += headerAt(chunk, chunk.start)->size + kHeaderSize;
    }
}

void BufferImp::release(Block* block) {
    AllocationHeader* header = headerOf(block);
    Buffer* owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(poolLock_);
        const std::size_t index = header->chunkIndex;
        Chunk& chunk = chunks_[index];
        header->inUse = 0;
        chunk.used -= header->size + kHeaderSize;

        const auto offset = static_cast<std::size_t>(reinterpret_cast<std::uint8_t*>(header) - chunk.memory);
        if (offset == chunk.start) {
            advanceStart(chunk);
        }
        if (chunk.start == chunk.head) {
            chunk.start = 0;
            chunk.head = 0;
        }
        if (chunk.start == chunk.end) {
            // The upper part is used up: the lower part is all that is left.
            chunk.start = 0;
            chunk.end = chunk.head;
        }
        if (chunk.start == 0 && chunk.head != 0 && headerAt(chunk, 0)->inUse == 0) {
            advanceStart(chunk);
            // Everything left in the lower part may have been freed already; an empty chunk
            // must read as empty (start = head = 0), or the current chunk could never again
            // be refilled from offset 0 and a non-current one would keep its memory.
            if (chunk.start == chunk.head) {
                chunk.start = 0;
                chunk.head = 0;
                chunk.end = 0;
            }
        }
        if (chunk.used == 0 && index != currentChunk_) {
            std::free(chunk.memory);
            chunk = Chunk{};
        }
        owner = owner_;
    }
    // May destroy this pool; nothing below may touch it.
    owner->releaseUse();
}

std::size_t BufferImp::trim(std::size_t bytes, Block* block) {
    if (bytes == 0) {
        return 0;
    }
    AllocationHeader* header = headerOf(block);
    std::lock_guard<std::mutex> lock(poolLock_);
    if (header->chunkIndex != currentChunk_) {
        return 0;
    }
    Chunk& chunk = chunks_[currentChunk_];
    const auto offset = static_cast<std::size_t>(reinterpret_cast<std::uint8_t*>(header) - chunk.memory);
    if (offset + kHeaderSize + header->size != chunk.head) {
        return 0;
    }
    const std::size_t giveBack = (bytes - 1) & ~static_cast<std::size_t>(7);
    if (giveBack > header->size) {
        return 0;
    }
    const std::size_t oldHead = chunk.head;
    chunk.head -= giveBack;
    header->size -= giveBack;
    chunk.used -= giveBack;
    if (chunk.end == oldHead) {
        chunk.end -= giveBack;
    }
    return giveBack;
}

std::size_t BufferImp::chunkCount() const {
    std::lock_guard<std::mutex> lock(poolLock_);
    return chunks_.size();
}

BufferImp::Chunk BufferImp::chunk(std::size_t index) const {
    std::lock_guard<std::mutex> lock(poolLock_);
    return chunks_.at(index);
}

std::size_t BufferImp::currentChunk() const {
    std::lock_guard<std::mutex> lock(poolLock_);
    return currentChunk_;
}

std::size_t BufferImp::baseChunkSize() const {
    std::lock_guard<std::mutex> lock(poolLock_);
    return baseChunkSize_;
}

// ---- Buffer ------------------------------------------------------------------------------

void BufferReleaser::operator()(Buffer* buffer) const { buffer->releaseUse(); }

std::shared_ptr<Buffer> Buffer::create(std::size_t initialChunkSize) {
    return std::shared_ptr<Buffer>(new Buffer(initialChunkSize), BufferReleaser{});
}

Buffer::Buffer(std::size_t initialChunkSize) : imp_(std::make_shared<BufferImp>(this, initialChunkSize)) {}

Block* Buffer::allocate(std::size_t totalSize, std::span<const std::uint32_t> segmentSizes) {
    if (segmentSizes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / 8) {
        throw std::bad_alloc();
    }
    const std::size_t recordSize = Block_AllocationSize(static_cast<std::int32_t>(segmentSizes.size()));
    if (totalSize > std::numeric_limits<std::size_t>::max() - recordSize) {
        throw std::bad_alloc();
    }
    std::uint8_t* memory = imp_->allocate(totalSize + recordSize);
    auto* block = new (memory) Block(this, &imp_->useCount(), &imp_->counterLock(), segmentSizes);
    {
        std::lock_guard<std::mutex> lock(imp_->counterLock());
        imp_->useCount().fetch_add(1);
    }
    block->addRef();
    return block;
}

std::size_t Buffer::trim(std::size_t bytes, Block* block) { return imp_->trim(bytes, block); }

void Buffer::releaseUse() {
    if (imp_->useCount().fetch_sub(1) == 1) {
        delete this;
    }
}

}  // namespace QNTR
