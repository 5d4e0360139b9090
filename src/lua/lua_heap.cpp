#include "lua/lua_heap.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace quarvel::config {

namespace {

// malloc's chunks on 64-bit glibc: the size field before the block, 16-byte rounding, 32 bytes at least.
constexpr std::size_t kChunkHeader = sizeof(std::size_t);
constexpr std::size_t kChunkAlignment = 16;
constexpr std::size_t kMinimumChunk = 32;
// Blocks from this size on malloc maps on its own (its default; it may raise the bound later, and
// a block below it then takes a chunk, which costs less than the pages counted), with a two-word header.
constexpr std::size_t kMallocMappedBytes = std::size_t{128} << 10;
constexpr std::size_t kMappedChunkHeader = 2 * sizeof(std::size_t);

std::size_t roundUp(std::size_t value, std::size_t to) noexcept { return (value + to - 1) / to * to; }

std::size_t pageSize() noexcept {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

}  // namespace

LuaHeap::~LuaHeap() {
    for (Header* header = small_.next; header != &small_;) {
        Header* next = header->next;
        std::free(header);
        header = next;
    }
    for (Header* header = mapped_.next; header != &mapped_;) {
        Header* next = header->next;
        ::munmap(header, reinterpret_cast<MappedHeader*>(header)->length);
        header = next;
    }
}

bool LuaHeap::isMapped(std::size_t size) noexcept { return size >= kMappedBlockBytes - sizeof(MappedHeader); }

std::size_t LuaHeap::costOf(std::size_t size) noexcept {
    if (size == 0) return 0;
    if (isMapped(size)) return roundUp(sizeof(MappedHeader) + size, pageSize());
    return mallocCost(sizeof(Header) + size);
}

std::size_t LuaHeap::mallocCost(std::size_t size) noexcept {
    if (size == 0) return 0;
    if (size >= kMallocMappedBytes) return roundUp(kMappedChunkHeader + size, pageSize());
    return std::max(kMinimumChunk, roundUp(size + kChunkHeader, kChunkAlignment));
}

void LuaHeap::link(Header& anchor, Header* header) noexcept {
    header->previous = &anchor;
    header->next = anchor.next;
    anchor.next->previous = header;
    anchor.next = header;
}

void LuaHeap::unlink(Header* header) noexcept {
    header->previous->next = header->next;
    header->next->previous = header->previous;
}

void* LuaHeap::allocateMapped(std::size_t size) noexcept {
    const std::size_t length = costOf(size);
    void* place = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (place == MAP_FAILED) return nullptr;
    auto* header = static_cast<MappedHeader*>(place);
    header->length = length;
    link(mapped_, &header->links);
    return header + 1;
}

void LuaHeap::freeMapped(void* block) noexcept {
    auto* header = static_cast<MappedHeader*>(block) - 1;
    unlink(&header->links);
    ::munmap(header, header->length);
}

void* LuaHeap::resizeMapped(void* block, std::size_t newSize) noexcept {
    auto* header = static_cast<MappedHeader*>(block) - 1;
    const std::size_t length = costOf(newSize);
    if (length == header->length) return block;
    // Unlinked while it may move; linked again wherever it ends up.
    unlink(&header->links);
    void* place = ::mremap(header, header->length, length, MREMAP_MAYMOVE);
    if (place == MAP_FAILED) {
        link(mapped_, &header->links);
        return nullptr;
    }
    header = static_cast<MappedHeader*>(place);
    header->length = length;
    link(mapped_, &header->links);
    return header + 1;
}

void* LuaHeap::reallocateSmall(void* block, std::size_t newSize) noexcept {
    Header* header = block ? static_cast<Header*>(block) - 1 : nullptr;
    if (header) unlink(header);
    auto* moved = static_cast<Header*>(std::realloc(header, sizeof(Header) + newSize));
    if (!moved) {
        if (header) link(small_, header);
        return nullptr;
    }
    link(small_, moved);
    return moved + 1;
}

void* LuaHeap::reallocate(void* block, std::size_t oldSize, std::size_t newSize) noexcept {
    const bool wasMapped = block && isMapped(oldSize);
    if (newSize == 0) {
        if (wasMapped) {
            freeMapped(block);
        } else if (block) {
            Header* header = static_cast<Header*>(block) - 1;
            unlink(header);
            std::free(header);
        }
        return nullptr;
    }
    if (newSize > static_cast<std::size_t>(-1) / 2) return nullptr;
    const bool toMapped = isMapped(newSize);
    if (block && wasMapped == toMapped) return toMapped ? resizeMapped(block, newSize) : reallocateSmall(block, newSize);
    if (!block) return toMapped ? allocateMapped(newSize) : reallocateSmall(nullptr, newSize);
    // Between the two kinds: a new block, the content copied, the old block freed.
    void* moved = toMapped ? allocateMapped(newSize) : reallocateSmall(nullptr, newSize);
    if (!moved) return nullptr;
    std::memcpy(moved, block, std::min(oldSize, newSize));
    reallocate(block, oldSize, 0);
    return moved;
}

}  // namespace quarvel::config
