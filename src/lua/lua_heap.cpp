#include "lua/lua_heap.hpp"

#include <cstdlib>

namespace quarvel::config {

LuaHeap::~LuaHeap() {
    Header* header = anchor_.next;
    while (header != &anchor_) {
        Header* next = header->next;
        std::free(header);
        header = next;
    }
}

void LuaHeap::link(Header* header) noexcept {
    header->previous = &anchor_;
    header->next = anchor_.next;
    anchor_.next->previous = header;
    anchor_.next = header;
}

void LuaHeap::unlink(Header* header) noexcept {
    header->previous->next = header->next;
    header->next->previous = header->previous;
}

void* LuaHeap::reallocate(void* block, std::size_t newSize) noexcept {
    Header* header = block ? static_cast<Header*>(block) - 1 : nullptr;
    if (newSize == 0) {
        if (header) {
            unlink(header);
            std::free(header);
        }
        return nullptr;
    }
    if (newSize > static_cast<std::size_t>(-1) - sizeof(Header)) return nullptr;
    // Unlinked while it may move; linked again wherever it ends up.
    if (header) unlink(header);
    auto* moved = static_cast<Header*>(std::realloc(header, sizeof(Header) + newSize));
    if (!moved) {
        if (header) link(header);
        return nullptr;
    }
    link(moved);
    return moved + 1;
}

}  // namespace quarvel::config
