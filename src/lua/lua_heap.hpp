#pragma once

// The blocks of one interpreter state. The interpreter frees its blocks when it is closed, with one
// gap: a block that only a finalizer frees (the auxiliary library's string buffers) stays allocated
// when that finalizer cannot run, as when the collector runs it while the interpreter's native
// stack is exhausted. Every block is therefore kept in one list, and whatever is left in it when
// the state is gone is freed with the heap.

#include <cstddef>

namespace quarvel::config {

class LuaHeap {
public:
    LuaHeap() = default;
    ~LuaHeap();
    LuaHeap(const LuaHeap&) = delete;
    LuaHeap& operator=(const LuaHeap&) = delete;

    // The interpreter's allocator contract: frees for a new size of 0, else allocates or resizes;
    // nothing when memory is exhausted (the block is then unchanged).
    void* reallocate(void* block, std::size_t newSize) noexcept;

private:
    // Before every block; keeps the block aligned as malloc aligns it.
    struct alignas(alignof(std::max_align_t)) Header {
        Header* previous;
        Header* next;
    };

    void link(Header* header) noexcept;
    static void unlink(Header* header) noexcept;

    Header anchor_{&anchor_, &anchor_};
};

}  // namespace quarvel::config
