// The interpreter's heap frees whatever the interpreter leaves allocated (the test binary runs
// under LeakSanitizer).

#include "lua/lua_heap.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace quarvel::config {
namespace {

TEST(LuaHeap, KeepsContentsWhenBlocksMoveAndFreesWhatIsLeft) {
    LuaHeap heap;
    auto* kept = static_cast<char*>(heap.reallocate(nullptr, 16));
    std::memcpy(kept, "fifteen letters", 16);
    kept = static_cast<char*>(heap.reallocate(kept, 1 << 20));
    EXPECT_STREQ(kept, "fifteen letters");
    kept = static_cast<char*>(heap.reallocate(kept, 8));
    EXPECT_EQ(std::memcmp(kept, "fifteen ", 8), 0);
    EXPECT_EQ(heap.reallocate(kept, 0), nullptr);
    // Left for the heap: a block a finalizer would have freed had it run.
    EXPECT_NE(heap.reallocate(nullptr, 5000), nullptr);
    EXPECT_NE(heap.reallocate(nullptr, 1), nullptr);
}

}  // namespace
}  // namespace quarvel::config
