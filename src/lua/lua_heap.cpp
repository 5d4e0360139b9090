#include "lua/lua_heap.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>

#include <sys/mman.h>
#include <unistd.h>

// Under AddressSanitizer, blocks not handed out are marked unaddressable, so that a use of a freed
// block is found as it would be in memory from malloc.
#if defined(__SANITIZE_ADDRESS__)
#define QUARVEL_HEAP_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARVEL_HEAP_POISONS 1
#endif
#endif
#ifdef QUARVEL_HEAP_POISONS
#include <sanitizer/asan_interface.h>
#endif

namespace quarvel::config {

namespace {

void poison([[maybe_unused]] const void* place, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef QUARVEL_HEAP_POISONS
    ASAN_POISON_MEMORY_REGION(place, bytes);
#endif
}

void unpoison([[maybe_unused]] const void* place, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef QUARVEL_HEAP_POISONS
    ASAN_UNPOISON_MEMORY_REGION(place, bytes);
#endif
}

std::size_t roundUp(std::size_t value, std::size_t to) noexcept { return (value + to - 1) / to * to; }

std::size_t pageSize() noexcept {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

// Where the blocks of a slab begin, after its header, keeping them 16-byte aligned.
constexpr std::size_t kFirstBlock = 64;

constexpr std::size_t kLargestChunk = std::size_t{64} << 20;

// One first chunk kept from a destroyed heap for the next one, in any thread. A fresh mapping costs
// page faults, page tables and, when it goes, a flush of the address translations, which in a small
// evaluation take several times longer than the script itself. It holds no more than the pages the
// last heap touched in it, at most one chunk, and only between two evaluations.
constinit std::atomic<void*> spareChunk{nullptr};

void* mapPages(std::size_t length) noexcept {
    void* place = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return place == MAP_FAILED ? nullptr : place;
}

// Maps `length` bytes aligned to a slab: a slab more, trimmed to the aligned chunk inside it. Pages not
// touched cost nothing.
void* mapAlignedChunk(std::size_t length) noexcept {
    void* place = ::mmap(nullptr, length + LuaHeap::kSlabBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (place == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(place);
    const std::uintptr_t aligned = roundUp(start, LuaHeap::kSlabBytes);
    if (aligned > start) ::munmap(place, aligned - start);
    if (const std::uintptr_t tail = start + LuaHeap::kSlabBytes - aligned; tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    }
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

// Sixteen-byte steps up to 128 bytes, then four classes to each doubling: a block wastes at most a
// fifth of its size.
std::size_t LuaHeap::classOf(std::size_t size) noexcept {
    if (size <= 128) return (size - 1) / 16;
    const auto k = static_cast<std::size_t>(std::bit_width(size - 1) - 1);  // 2^k < size <= 2^(k+1)
    return 8 + (k - 7) * 4 + (size - 1 - (std::size_t{1} << k)) / (std::size_t{1} << (k - 2));
}

std::size_t LuaHeap::classSize(std::size_t sizeClass) noexcept {
    if (sizeClass < 8) return (sizeClass + 1) * 16;
    const std::size_t k = 7 + (sizeClass - 8) / 4;
    return (std::size_t{1} << k) + ((sizeClass - 8) % 4 + 1) * (std::size_t{1} << (k - 2));
}

LuaHeap::~LuaHeap() {
    for (Chunk* chunk = newestChunk_; chunk != nullptr;) {
        Chunk* older = chunk->older;
        const std::size_t length = chunk->length;
        // The sanitizer's marks must not outlive the heap: another mapping, or heap, may take the place.
        unpoison(chunk, length);
        void* none = nullptr;
        if (length != kFirstChunkBytes || !spareChunk.compare_exchange_strong(none, chunk)) ::munmap(chunk, length);
        chunk = older;
    }
    for (Mapping* mapping = mappings_.next; mapping != &mappings_;) {
        Mapping* next = mapping->next;
        ::munmap(mapping, mapping->length);
        mapping = next;
    }
}

bool LuaHeap::newChunk() noexcept {
    const std::size_t length = nextChunkBytes_;
    // Each chunk twice the last, up to 64 MiB: few chunks for a large heap, a small one for a small heap.
    nextChunkBytes_ = std::min(2 * length, kLargestChunk);
    void* place = length == kFirstChunkBytes ? spareChunk.exchange(nullptr) : nullptr;
    if (!place) place = mapAlignedChunk(length);
    if (!place) return false;
    const auto aligned = reinterpret_cast<std::uintptr_t>(place);
    auto* chunk = reinterpret_cast<Chunk*>(aligned);
    chunk->older = newestChunk_;
    chunk->length = length;
    newestChunk_ = chunk;
    uncut_ = reinterpret_cast<char*>(aligned) + kSlabBytes;
    chunkEnd_ = reinterpret_cast<char*>(aligned) + length;
    held_ += pageSize();  // the chunk's header
    return true;
}

LuaHeap::Slab* LuaHeap::newSlab(std::size_t sizeClass) noexcept {
    static_assert(sizeof(Slab) <= kFirstBlock);
    Slab* slab = givenBack_;
    if (slab) {
        givenBack_ = slab->next;
        held_ += kSlabBytes - pageSize();
    } else {
        if (uncut_ == chunkEnd_ && !newChunk()) return nullptr;
        slab = reinterpret_cast<Slab*>(uncut_);
        uncut_ += kSlabBytes;
        held_ += kSlabBytes;
    }
    *slab = Slab{};
    slab->unused = reinterpret_cast<char*>(slab) + kFirstBlock;
    slab->sizeClass = static_cast<std::uint16_t>(sizeClass);
    poison(slab->unused, kSlabBytes - kFirstBlock);
    return slab;
}

void LuaHeap::releaseSlab(Slab* slab) noexcept {
    if (slab->hasRoom) unlistRoom(slab);
    // The first page keeps the slab in the list of those given back; the others go to the system and
    // come back zeroed when touched again.
    ::madvise(reinterpret_cast<char*>(slab) + pageSize(), kSlabBytes - pageSize(), MADV_DONTNEED);
    slab->next = givenBack_;
    givenBack_ = slab;
    held_ -= kSlabBytes - pageSize();
}

void LuaHeap::listRoom(Slab* slab) noexcept {
    Slab*& first = withRoom_[slab->sizeClass];
    slab->previous = nullptr;
    slab->next = first;
    if (first) first->previous = slab;
    first = slab;
    slab->hasRoom = true;
}

void LuaHeap::unlistRoom(Slab* slab) noexcept {
    if (slab->previous) {
        slab->previous->next = slab->next;
    } else {
        withRoom_[slab->sizeClass] = slab->next;
    }
    if (slab->next) slab->next->previous = slab->previous;
    slab->previous = slab->next = nullptr;
    slab->hasRoom = false;
}

void* LuaHeap::allocateSmall(std::size_t size, std::size_t allowance) noexcept {
    const std::size_t sizeClass = classOf(size);
    Slab* slab = withRoom_[sizeClass];
    if (!slab) {
        if (allowance < kSlabBytes) return nullptr;
        slab = newSlab(sizeClass);
        if (!slab) return nullptr;
        listRoom(slab);
    }
    const std::size_t bytes = classSize(sizeClass);
    void* block = slab->freeBlocks;
    if (block) {
        unpoison(block, bytes);
        slab->freeBlocks = *static_cast<void**>(block);
    } else {
        block = slab->unused;
        slab->unused += bytes;
        unpoison(block, bytes);
    }
    ++slab->live;
    if (!slab->freeBlocks && slab->unused + bytes > reinterpret_cast<char*>(slab) + kSlabBytes) unlistRoom(slab);
    return block;
}

void LuaHeap::freeSmall(void* block) noexcept {
    auto* slab = reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & ~(kSlabBytes - 1));
    *static_cast<void**>(block) = slab->freeBlocks;
    slab->freeBlocks = block;
    poison(block, classSize(slab->sizeClass));
    --slab->live;
    if (!slab->hasRoom) listRoom(slab);
    // The last slab of a class stays, so that a block made and freed again and again does not map and
    // unmap a slab each time.
    if (slab->live == 0 && (slab->previous || slab->next)) releaseSlab(slab);
}

void LuaHeap::linkMapping(Mapping* mapping) noexcept {
    mapping->previous = &mappings_;
    mapping->next = mappings_.next;
    mappings_.next->previous = mapping;
    mappings_.next = mapping;
}

void LuaHeap::unlinkMapping(Mapping* mapping) noexcept {
    mapping->previous->next = mapping->next;
    mapping->next->previous = mapping->previous;
}

void* LuaHeap::allocateLarge(std::size_t size, std::size_t allowance) noexcept {
    const std::size_t length = roundUp(sizeof(Mapping) + size, pageSize());
    if (length > allowance) return nullptr;
    auto* mapping = static_cast<Mapping*>(mapPages(length));
    if (!mapping) return nullptr;
    mapping->length = length;
    linkMapping(mapping);
    held_ += length;
    return mapping + 1;
}

void LuaHeap::freeLarge(void* block) noexcept {
    auto* mapping = static_cast<Mapping*>(block) - 1;
    unlinkMapping(mapping);
    held_ -= mapping->length;
    ::munmap(mapping, mapping->length);
}

void* LuaHeap::resizeLarge(void* block, std::size_t newSize, std::size_t allowance) noexcept {
    auto* mapping = static_cast<Mapping*>(block) - 1;
    const std::size_t oldLength = mapping->length;
    const std::size_t length = roundUp(sizeof(Mapping) + newSize, pageSize());
    if (length == oldLength) return block;
    if (length > oldLength && length - oldLength > allowance) return nullptr;
    // Unlinked while it may move; linked again wherever it ends up.
    unlinkMapping(mapping);
    void* place = ::mremap(mapping, oldLength, length, MREMAP_MAYMOVE);
    if (place == MAP_FAILED) {
        linkMapping(mapping);
        return nullptr;
    }
    mapping = static_cast<Mapping*>(place);
    mapping->length = length;
    linkMapping(mapping);
    held_ = held_ - oldLength + length;
    return mapping + 1;
}

void* LuaHeap::reallocate(void* block, std::size_t oldSize, std::size_t newSize, std::size_t allowance) noexcept {
    if (newSize == 0) {
        if (block) isLarge(oldSize) ? freeLarge(block) : freeSmall(block);
        return nullptr;
    }
    if (newSize > std::numeric_limits<std::size_t>::max() / 2) return nullptr;
    if (!block) return isLarge(newSize) ? allocateLarge(newSize, allowance) : allocateSmall(newSize, allowance);
    const bool wasLarge = isLarge(oldSize);
    const bool toLarge = isLarge(newSize);
    if (wasLarge && toLarge) return resizeLarge(block, newSize, allowance);
    if (!wasLarge && !toLarge && classOf(oldSize) == classOf(newSize)) return block;
    // Into another class or kind: a new block, the content copied, the old block freed.
    void* moved = toLarge ? allocateLarge(newSize, allowance) : allocateSmall(newSize, allowance);
    if (!moved) return nullptr;
    std::memcpy(moved, block, std::min(oldSize, newSize));
    reallocate(block, oldSize, 0, 0);
    return moved;
}

}  // namespace quarvel::config
