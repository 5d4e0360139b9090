// The interpreter's heap: what it holds from the system, and that it gives back whatever the
// interpreter leaves allocated (the test binary runs under LeakSanitizer).

#include "lua/lua_heap.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <initializer_list>
#include <vector>

#include <unistd.h>

namespace quarvel::config {
namespace {

constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

TEST(LuaHeap, KeepsContentsWhenBlocksMoveAndFreesWhatIsLeft) {
    LuaHeap heap;
    auto* kept = static_cast<char*>(heap.reallocate(nullptr, 0, 16, kAny));
    std::memcpy(kept, "fifteen letters", 16);
    // Within its class, to another class, to a mapping, a larger mapping, and back to a slab.
    std::size_t size = 16;
    for (const std::size_t next : {std::size_t{30}, std::size_t{32}, std::size_t{200}, std::size_t{1} << 20,
                                   std::size_t{3} << 20, std::size_t{16}}) {
        kept = static_cast<char*>(heap.reallocate(kept, size, next, kAny));
        size = next;
    }
    EXPECT_STREQ(kept, "fifteen letters");
    EXPECT_EQ(heap.reallocate(kept, 16, 0, 0), nullptr);
    // Left for the heap: blocks a finalizer would have freed had it run.
    EXPECT_NE(heap.reallocate(nullptr, 0, 5000, kAny), nullptr);
    EXPECT_NE(heap.reallocate(nullptr, 0, 1, kAny), nullptr);
    EXPECT_NE(heap.reallocate(nullptr, 0, 1 << 20, kAny), nullptr);
}

// What counts is what the heap holds: whole slabs, the first page of a slab given back (and of a chunk
// of slabs), and mappings. Freed small blocks of one size hold their slabs only while some block of them
// lives; once none does, the slabs go back, and large blocks can take that room again.
TEST(LuaHeap, HoldsWholeSlabsAndMappingsAndGivesBackWhatIsFree) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    constexpr std::size_t slab = LuaHeap::kSlabBytes;
    LuaHeap heap;
    std::vector<void*> small;
    for (int i = 0; i < 10000; ++i) small.push_back(heap.reallocate(nullptr, 0, 24, kAny));
    // Blocks of 32 bytes, 2046 to a slab after its header.
    EXPECT_EQ(heap.held(), 5 * slab + page);

    // One block keeps its slab; the other four go back, and the last slab of the class stays.
    for (std::size_t i = 1; i < small.size(); ++i) heap.reallocate(small[i], 24, 0, 0);
    const std::size_t base = slab + page + 4 * page;
    EXPECT_EQ(heap.held(), base);

    // A large block takes its pages, and no more than it is allowed.
    EXPECT_EQ(heap.reallocate(nullptr, 0, 100000, 100000), nullptr);
    void* large = heap.reallocate(nullptr, 0, 100000, 102400);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(heap.held(), base + 102400);
    // Growing it needs the growth allowed; shrinking needs nothing.
    EXPECT_EQ(heap.reallocate(large, 100000, 200000, 4096), nullptr);
    large = heap.reallocate(large, 100000, 50000, 0);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(heap.held(), base + 53248);
    heap.reallocate(large, 50000, 0, 0);
    heap.reallocate(small[0], 24, 0, 0);
    EXPECT_EQ(heap.held(), base);  // the last slab of its class

    // A slab is taken again only when a whole one is allowed; one given back serves first.
    EXPECT_EQ(heap.reallocate(nullptr, 0, 1000, slab - 1), nullptr);
    EXPECT_NE(heap.reallocate(nullptr, 0, 1000, slab), nullptr);
    EXPECT_EQ(heap.held(), base + slab - page);
}

}  // namespace
}  // namespace quarvel::config
