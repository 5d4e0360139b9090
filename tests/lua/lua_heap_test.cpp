// The interpreter's heap frees whatever the interpreter leaves allocated (the test binary runs
// under LeakSanitizer).

#include "lua/lua_heap.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace quarvel::config {
namespace {

TEST(LuaHeap, KeepsContentsWhenBlocksMoveAndFreesWhatIsLeft) {
    LuaHeap heap;
    auto* kept = static_cast<char*>(heap.reallocate(nullptr, 0, 16));
    std::memcpy(kept, "fifteen letters", 16);
    // Small to mapped, mapped to a larger mapping, and back to small.
    kept = static_cast<char*>(heap.reallocate(kept, 16, 1 << 20));
    EXPECT_STREQ(kept, "fifteen letters");
    kept = static_cast<char*>(heap.reallocate(kept, 1 << 20, 3 << 20));
    EXPECT_STREQ(kept, "fifteen letters");
    kept = static_cast<char*>(heap.reallocate(kept, 3 << 20, 8));
    EXPECT_EQ(std::memcmp(kept, "fifteen ", 8), 0);
    EXPECT_EQ(heap.reallocate(kept, 8, 0), nullptr);
    // Left for the heap: blocks a finalizer would have freed had it run.
    EXPECT_NE(heap.reallocate(nullptr, 0, 5000), nullptr);
    EXPECT_NE(heap.reallocate(nullptr, 0, 1), nullptr);
    EXPECT_NE(heap.reallocate(nullptr, 0, 1 << 20), nullptr);
}

TEST(LuaHeap, ABlockCostsWhatItsChunkOrItsPagesTake) {
    EXPECT_EQ(LuaHeap::costOf(0), 0u);
    // Header, malloc's size field, 16-byte rounding.
    EXPECT_EQ(LuaHeap::costOf(1), 32u);
    EXPECT_EQ(LuaHeap::costOf(8), 32u);
    EXPECT_EQ(LuaHeap::costOf(9), 48u);
    EXPECT_EQ(LuaHeap::costOf(LuaHeap::kMappedBlockBytes + 1), LuaHeap::kMappedBlockBytes + 4096);
}

}  // namespace
}  // namespace quarvel::config
