#pragma once

// The blocks of one interpreter state, and what each really costs. The memory cap of an evaluation
// counts what the allocator spends, not what the interpreter asks for: small blocks come from malloc,
// whose chunks add a header and round up (a 1-byte block costs a 32-byte chunk here),
// and large blocks are mapped on their own, page by page, and returned to the system when freed, so
// that blocks that grow by steps (a table's parts, a long text) leave no gaps behind that the
// allocator would keep. The cost of a block follows from its size alone.
//
// The interpreter frees its blocks when it is closed, with one gap: a block that only a finalizer
// frees (the auxiliary library's string buffers) stays allocated when that finalizer cannot run, as
// when the collector runs it while the interpreter's native stack is exhausted. Every block is
// therefore kept in a list, and whatever is left in it when the state is gone is freed with the heap.

#include <cstddef>

namespace quarvel::config {

class LuaHeap {
public:
    // Blocks of this many bytes or more (with the heap's header) are mapped on their own.
    static constexpr std::size_t kMappedBlockBytes = std::size_t{128} << 10;

    LuaHeap() = default;
    ~LuaHeap();
    LuaHeap(const LuaHeap&) = delete;
    LuaHeap& operator=(const LuaHeap&) = delete;

    // The interpreter's allocator contract: frees for a new size of 0, else allocates or resizes;
    // nothing when memory is exhausted (the block is then unchanged). `oldSize` is the block's size
    // (the interpreter always passes it), ignored without a block.
    void* reallocate(void* block, std::size_t oldSize, std::size_t newSize) noexcept;

    // The bytes a block of `size` bytes costs: malloc's chunk (header and rounding included) or the
    // pages of its mapping; 0 for size 0.
    static std::size_t costOf(std::size_t size) noexcept;

    // The bytes malloc itself spends on a block of `size` bytes: its chunk, or the pages of the
    // mapping it makes for a large block; 0 for size 0. For blocks that other code allocates.
    static std::size_t mallocCost(std::size_t size) noexcept;

private:
    // Before every block; keeps the block aligned as malloc aligns it. A mapped block's header also
    // holds the length of its mapping.
    struct alignas(alignof(std::max_align_t)) Header {
        Header* previous;
        Header* next;
    };
    struct alignas(alignof(std::max_align_t)) MappedHeader {
        Header links;
        std::size_t length;
    };

    static bool isMapped(std::size_t size) noexcept;
    void* allocateMapped(std::size_t size) noexcept;
    void freeMapped(void* block) noexcept;
    void* resizeMapped(void* block, std::size_t newSize) noexcept;
    void* reallocateSmall(void* block, std::size_t newSize) noexcept;

    void link(Header& anchor, Header* header) noexcept;
    static void unlink(Header* header) noexcept;

    Header small_{&small_, &small_};
    Header mapped_{&mapped_, &mapped_};
};

}  // namespace quarvel::config
