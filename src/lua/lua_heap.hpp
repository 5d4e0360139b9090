#pragma once

// The blocks of one interpreter state, in memory of its own, and what that memory holds from the system.
// The memory cap of an evaluation must bound what the process really keeps resident, not what the
// interpreter keeps live: from a shared allocator, small blocks freed by the thousand stay with it,
// resident, while the large blocks that follow are fresh mappings, and a script that fills its allowance
// with small strings, drops them and takes it again as large ones ends at twice the cap.
//
// So the heap takes memory from the system itself and counts all it holds. Small blocks come from slabs
// of 64 KiB, each serving one size class; a slab counts whole for as long as any block of it lives (and
// for one more while it is the last of its class), and its pages go back to the system once all its
// blocks are freed (all but the first, which keeps the slab for reuse and still counts). Slabs are cut
// from chunks of address space reserved a few at a time, so that a state costs a few system calls
// rather than several for each slab, and the first chunk of a heap is kept for the next heap (in any
// thread), so that a small evaluation maps nothing afresh. Large blocks are mapped on their own, page
// by page, and unmapped when freed. Growth beyond what the caller allows is refused before anything is
// taken.
//
// The interpreter frees its blocks when it is closed, with one gap: a block that only a finalizer frees
// (the auxiliary library's string buffers) stays allocated when that finalizer cannot run, as when the
// collector runs it while the interpreter's native stack is exhausted. Whatever the heap still holds when
// it is destroyed goes back to the system with it.

#include <cstddef>
#include <cstdint>

namespace quarvel::config {

class LuaHeap {
public:
    static constexpr std::size_t kSlabBytes = std::size_t{64} << 10;
    // Larger blocks are mapped on their own.
    static constexpr std::size_t kLargestSlabBlock = std::size_t{16} << 10;

    LuaHeap() = default;
    ~LuaHeap();
    LuaHeap(const LuaHeap&) = delete;
    LuaHeap& operator=(const LuaHeap&) = delete;

    // The interpreter's allocator contract: frees for a new size of 0, else allocates or resizes;
    // nothing when memory is exhausted (the block is then unchanged). `oldSize` is the block's size
    // (the interpreter always passes it), ignored without a block. The call takes at most `allowance`
    // more bytes from the system; one that needs more gives nothing.
    void* reallocate(void* block, std::size_t oldSize, std::size_t newSize, std::size_t allowance) noexcept;

    // Bytes held from the system: every slab whole and every large block's mapping.
    [[nodiscard]] std::size_t held() const noexcept { return held_; }

private:
    static constexpr std::size_t kClassCount = 36;
    // The first chunk of slabs; each later one twice the last (see lua_heap.cpp).
    static constexpr std::size_t kFirstChunkBytes = std::size_t{4} << 20;

    // At the start of each slab (slabs are aligned to their size, so a block finds its slab).
    struct Slab {
        Slab* previous;      // among the slabs of its class that have free blocks
        Slab* next;          // there, or among the slabs given back
        void* freeBlocks;    // freed blocks, linked through their first bytes
        char* unused;        // the first block never handed out
        std::uint32_t live;  // blocks handed out and not freed
        std::uint16_t sizeClass;
        bool hasRoom;        // in its class's list of slabs with free blocks
    };
    // At the start of each chunk, in the place of its first slab.
    struct Chunk {
        Chunk* older;
        std::size_t length;
    };
    // Before every large block: the block keeps the alignment malloc gives.
    struct alignas(alignof(std::max_align_t)) Mapping {
        Mapping* previous;
        Mapping* next;
        std::size_t length;
    };

    static std::size_t classOf(std::size_t size) noexcept;
    static std::size_t classSize(std::size_t sizeClass) noexcept;
    static bool isLarge(std::size_t size) noexcept { return size > kLargestSlabBlock; }

    void* allocateSmall(std::size_t size, std::size_t allowance) noexcept;
    void freeSmall(void* block) noexcept;
    Slab* newSlab(std::size_t sizeClass) noexcept;
    bool newChunk() noexcept;
    void releaseSlab(Slab* slab) noexcept;
    void listRoom(Slab* slab) noexcept;
    void unlistRoom(Slab* slab) noexcept;

    void* allocateLarge(std::size_t size, std::size_t allowance) noexcept;
    void freeLarge(void* block) noexcept;
    void* resizeLarge(void* block, std::size_t newSize, std::size_t allowance) noexcept;
    void linkMapping(Mapping* mapping) noexcept;
    static void unlinkMapping(Mapping* mapping) noexcept;

    Slab* withRoom_[kClassCount] = {};
    Slab* givenBack_ = nullptr;  // slabs whose pages went back, but the first, for reuse
    Chunk* newestChunk_ = nullptr;
    char* uncut_ = nullptr;      // the part of the newest chunk not yet cut into slabs
    char* chunkEnd_ = nullptr;
    std::size_t nextChunkBytes_ = kFirstChunkBytes;
    Mapping mappings_{&mappings_, &mappings_, 0};
    std::size_t held_ = 0;
};

}  // namespace quarvel::config
