/*
 * Checks DenseMap and DenseSet through insertion, erasure, lookup, copying, moving and iteration.
 * Record order is part of what is pinned: records come out in insertion order until an erase fills
 * its gap with the last record. Small tests compare whole key sequences through keys(), and a long
 * random run compares the map with std::unordered_map.
 */
#include "ir/dense_map.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarvel {
namespace {

// Serves maps and sets alike: a record with a member first yields that as its key, any other
// record is the key itself. The result keeps iteration order, so comparing it pins the order as
// well as the contents.
template <class Map>
std::vector<std::uint64_t> keys(const Map& m) {
    std::vector<std::uint64_t> out;
    for (const auto& r : m) {
        if constexpr (requires { r.first; }) {
            out.push_back(r.first);
        } else {
            out.push_back(r);
        }
    }
    return out;
}

TEST(DenseMapTest, EraseMovesTheLastRecordIntoTheGap) {
    DenseMap<std::uint64_t, std::string> m;
    for (std::uint64_t k : {1, 2, 3, 4}) m.emplace(k, "v" + std::to_string(k));
    EXPECT_EQ(m.erase(2), 1u);
    EXPECT_EQ(keys(m), (std::vector<std::uint64_t>{1, 4, 3}));
    // Finds the record only if the lookup follows it to its new position.
    EXPECT_EQ(m.at(4), "v4");
    EXPECT_EQ(m.erase(2), 0u);
    // Erasing through an iterator leaves it on the moved record.
    auto it = m.erase(m.find(1));
    // Erasing 1 from {1, 4, 3} gives {3, 4}, and position 0 now holds 3. A loop that erases must
    // not advance after an erase, or it skips the moved record.
    EXPECT_EQ(it->first, 3u);
    EXPECT_EQ(keys(m), (std::vector<std::uint64_t>{3, 4}));
    // Key 4 is the last record here, so there is no gap to fill.
    m.erase(m.find(4));
    EXPECT_EQ(keys(m), (std::vector<std::uint64_t>{3}));
}

TEST(DenseMapTest, EmplaceKeepsAndAssignReplacesInPlace) {
    DenseMap<std::uint64_t, std::string> m;
    m.emplace(7, "a");
    m.emplace(8, "b");
    EXPECT_FALSE(m.emplace(7, "x").second);
    EXPECT_FALSE(m.try_emplace(7, "y").second);
    EXPECT_EQ(m.at(7), "a");
    EXPECT_FALSE(m.insert_or_assign(7, std::string("z")).second);
    m[8] = "w";
    m[9];
    EXPECT_EQ(keys(m), (std::vector<std::uint64_t>{7, 8, 9}));
    EXPECT_EQ(m.at(7), "z");
    EXPECT_EQ(m.at(8), "w");
    EXPECT_EQ(m.at(9), "");
    EXPECT_THROW(static_cast<void>(m.at(10)), std::out_of_range);
    EXPECT_TRUE(m.contains(9));
    EXPECT_FALSE(m.contains(10));
    EXPECT_EQ(m.find(10), m.end());
}

TEST(DenseMapTest, CopiesAreIndependentAndMovesKeepRecords) {
    DenseMap<std::uint64_t, std::string> m{{1, "a"}, {2, "b"}};
    DenseMap<std::uint64_t, std::string> copy = m;
    copy[1] = "changed";
    copy.erase(2);
    EXPECT_EQ(m.at(1), "a");
    EXPECT_TRUE(m.contains(2));
    DenseMap<std::uint64_t, std::string> moved = std::move(m);
    EXPECT_EQ(moved.at(2), "b");
    // The right side lists the records in the other order: equality ignores order.
    EXPECT_TRUE(moved == (DenseMap<std::uint64_t, std::string>{{2, "b"}, {1, "a"}}));
    EXPECT_FALSE(moved == copy);
}

TEST(DenseMapTest, StringKeys) {
    DenseMap<std::string, int> m;
    for (int i = 0; i < 1000; ++i) m.emplace("key" + std::to_string(i), i);
    for (int i = 0; i < 1000; i += 2) m.erase("key" + std::to_string(i));
    ASSERT_EQ(m.size(), 500u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(m.contains("key" + std::to_string(i)), i % 2 == 1) << i;
}

// Random inserts and erases checked against std::unordered_map; keys are drawn from a small range
// so probe chains collide, wrap and shift often.
TEST(DenseMapTest, AgreesWithAReferenceUnderChurn) {
    // A fixed seed makes a failing run repeatable.
    std::mt19937_64 rng(42);
    DenseMap<std::uint64_t, std::uint64_t> m;
    std::unordered_map<std::uint64_t, std::uint64_t> ref;
    for (int step = 0; step < 200000; ++step) {
        const std::uint64_t key = rng() % 5000;
        switch (rng() % 4) {
            case 0:
            case 1:
                EXPECT_EQ(m.try_emplace(key, step).second, ref.try_emplace(key, step).second);
                break;
            case 2:
                EXPECT_EQ(m.erase(key), ref.erase(key));
                break;
            default:
                m.insert_or_assign(key, step);
                ref.insert_or_assign(key, step);
        }
    }
    ASSERT_EQ(m.size(), ref.size());
    // With equal sizes, one pass finds lost or stale records and the other finds extra ones.
    for (const auto& [k, v] : ref) ASSERT_EQ(m.at(k), v);
    for (const auto& [k, v] : m) ASSERT_EQ(ref.at(k), v);
}

TEST(DenseMapTest, ReserveThenManyRecordsKeepInsertionOrder) {
    DenseMap<std::uint64_t, int> m;
    m.reserve(100000);
    // The low 16 bits of these keys are zero, so a hash taken from them alone would make every key
    // collide.
    for (std::uint64_t k = 0; k < 100000; ++k) m.emplace(k * 0x10000, 0);
    std::uint64_t expected = 0;
    for (const auto& [k, v] : m) {
        ASSERT_EQ(k, expected);
        expected += 0x10000;
    }
}

TEST(DenseSetTest, InsertionOrderAndErase) {
    // The second 5 is a duplicate, hence size 3. Erasing 5 from {5, 6, 7} then puts 7 first.
    DenseSet<std::uint64_t> s{5, 6, 7, 5};
    EXPECT_EQ(s.size(), 3u);
    EXPECT_FALSE(s.emplace(6).second);
    s.erase(5);
    EXPECT_EQ(keys(s), (std::vector<std::uint64_t>{7, 6}));
    EXPECT_TRUE(s.contains(7));
    EXPECT_FALSE(s.contains(5));
}

}  // namespace
}  // namespace quarvel
