// Pooled media blocks: every assembled frame lives in one reference-counted Block carved out of
// a per-parser pool, a ring allocator over a table of large chunks, so that a frame costs no
// system allocation in the normal streaming pattern (allocate, fill, trim, free a little later).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace QNTR {

class Buffer;
class BufferImp;

// A reference-counted block laid out in segments. Blocks are never deleted: the last release
// gives the space back to the pool the block came from.
class IBlock {
public:
    // Address of segment `index`; nullptr when the index is negative or at or past the segment
    // count. Index 0 is the start of the data area.
    virtual std::uint8_t* getAt(std::int32_t index) = 0;
    virtual void addRef() = 0;
    // Returns 1 when this call dropped the last reference (and freed the block), else 0.
    virtual int release() = 0;
    // Gives the spare tail of the last segment back to the pool, `usedInLast` being the bytes of
    // that segment actually used. Only the newest block of the pool's current chunk can give
    // space back; for any other block nothing changes.
    virtual void trim(std::size_t usedInLast) = 0;

protected:
    virtual ~IBlock() = default;
};

// The block record. In memory it is followed by its offset table (one 32-bit offset per
// segment) and then by the data area; all of it is one allocation from the pool.
class Block final : public IBlock {
public:
    Block(Buffer* owner, std::atomic<std::int64_t>* useCounter, std::mutex* counterLock,
          std::span<const std::uint32_t> segmentSizes);

    std::uint8_t* getAt(std::int32_t index) override;
    void addRef() override;
    int release() override;
    void trim(std::size_t usedInLast) override;

    std::int32_t segmentCount() const { return segmentCount_; }
    std::size_t lastSegmentSize() const { return lastSegmentSize_; }
    std::int64_t referenceCount() const { return referenceCount_.load(); }
    Buffer* owner() const { return owner_; }

private:
    ~Block() override = default;

    std::atomic<std::int64_t>* header_;                       // points at referenceCount_
    Buffer* owner_;                                           // kept alive by the use unit this block holds
    [[maybe_unused]] std::atomic<std::int64_t>* useCounter_;  // the pool's use count (kept for the record layout)
    [[maybe_unused]] std::mutex* counterLock_;                // the pool's counter lock (kept for the record layout)
    std::size_t lastSegmentSize_;
    std::atomic<std::int64_t> referenceCount_{0};
    std::uint32_t* segmentTable_;
    std::int32_t segmentCount_;
    std::uint8_t* dataArea_;
};

static_assert(sizeof(Block) == 80, "the block record is ten words");

// Bytes from the start of a block record to its data area: the record, the offset table and,
// for an odd segment count, 4 bytes that keep the data area 8-byte aligned.
constexpr std::size_t Block_AllocationSize(std::int32_t segmentCount) {
    const std::size_t raw = sizeof(Block) + 4u * static_cast<std::size_t>(segmentCount);
    return (raw + 7u) & ~static_cast<std::size_t>(7u);
}

// The pool. All of its state is guarded by the pool lock; see MediaBlock.cpp for the ring
// discipline. Reached only through Buffer.
class BufferImp {
public:
    // One chunk of pool memory. Allocations are placed at head; space comes back from start
    // onward only, so a block that is not the oldest keeps its space until everything older
    // in the same chunk is freed. After a wrap to offset 0, end marks where the live
    // allocations of the upper part stop.
    struct Chunk {
        std::size_t start = 0;     // offset of the oldest live allocation
        std::size_t used = 0;      // bytes allocated and not yet freed, headers included
        std::size_t head = 0;      // offset of the next allocation
        std::size_t capacity = 0;  // size of memory
        std::size_t end = 0;
        std::uint8_t* memory = nullptr;  // null for a free record
    };

    static constexpr std::size_t kReservedChunkRecords = 1024;
    static constexpr std::size_t kMaxChunkRecords = 1025;
    static constexpr std::size_t kHeaderSize = 48;
    static constexpr std::size_t kMinGrowth = 0x80000;

    BufferImp(Buffer* owner, std::size_t initialChunkSize);
    ~BufferImp();
    BufferImp(const BufferImp&) = delete;
    BufferImp& operator=(const BufferImp&) = delete;

    // n bytes (raised to a multiple of 8) behind a 48-byte allocation header. Throws
    // std::bad_alloc, leaving the pool unchanged, when no memory can be had.
    std::uint8_t* allocate(std::size_t n);
    // Frees the block's space, then gives up the block's unit of the use count, which may
    // destroy this pool: nothing may touch the pool after this returns.
    void release(Block* block);
    // Gives back bytes (rounded down to a multiple of 8, less one) from the end of the block
    // when it is the newest allocation of the current chunk. Returns the bytes given back.
    std::size_t trim(std::size_t bytes, Block* block);

    std::atomic<std::int64_t>& useCount() { return useCount_; }
    std::mutex& counterLock() { return counterLock_; }

    // Inspection, for tests and statistics; each takes the pool lock.
    std::size_t chunkCount() const;
    Chunk chunk(std::size_t index) const;
    std::size_t currentChunk() const;
    std::size_t baseChunkSize() const;

private:
    std::uint8_t* place(std::size_t chunkIndex, std::size_t offset, std::size_t n, bool linear);
    std::uint8_t* allocateInNewChunk(std::size_t n);
    void advanceStart(Chunk& chunk);

    std::size_t baseChunkSize_;
    std::size_t currentChunk_ = 0;
    Buffer* owner_;
    std::vector<Chunk> chunks_;
    mutable std::mutex poolLock_;
    std::mutex counterLock_;
    std::atomic<std::int64_t> useCount_{1};
};

// Deleter of the owner's handle: dropping the owner's last shared pointer gives up the owner's
// unit of the use count instead of deleting the pool.
struct BufferReleaser {
    void operator()(Buffer* buffer) const;
};

// The pool handle. The owner holds it through a shared pointer with BufferReleaser; every live
// block holds one unit of the use count, so the pool outlives its owner until the last block
// is released, and then destroys itself.
class Buffer {
public:
    static std::shared_ptr<Buffer> create(std::size_t initialChunkSize);

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // A block with reference count 1 whose segments have the given sizes; totalSize is their
    // sum. Throws std::bad_alloc, leaving the pool unchanged, when no memory can be had.
    Block* allocate(std::size_t totalSize, std::span<const std::uint32_t> segmentSizes);
    // Gives `bytes` back from the end of `block` when it is the newest allocation of the
    // current chunk; returns the bytes actually given back (a multiple of 8, possibly 0).
    std::size_t trim(std::size_t bytes, Block* block);
    // Gives up one unit of the use count; the last one destroys the pool and this handle.
    void releaseUse();

    std::int64_t useCount() const { return imp_->useCount().load(); }
    const BufferImp& imp() const { return *imp_; }

private:
    explicit Buffer(std::size_t initialChunkSize);
    ~Buffer() = default;

    std::shared_ptr<BufferImp> imp_;
};

}  // namespace QNTR
