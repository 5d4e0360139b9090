// Merge keys compare transforms by their bits and order items field by field.

#include "tessellation/merge_key.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quarvel::tessellation {
namespace {

MergeItem item(std::uint64_t shape, std::uint64_t material, std::string key, std::int32_t segments, double x) {
    ir::Transform t = ir::identityTransform();
    t[12] = x;
    return {shape, material, std::move(key), t, segments};
}

TEST(MergeKeyTest, ItemsOrderByShapeMaterialKeySegmentsThenTransformBits) {
    const std::pair<MergeItem, MergeItem> ordered[] = {
        {item(1, 9, "z", 99, 5), item(2, 0, "a", 0, 0)},
        {item(1, 1, "z", 99, 5), item(1, 2, "a", 0, 0)},
        {item(1, 1, "config:a", 99, 5), item(1, 1, "config:ab", 0, 0)},  // a proper prefix first
        {item(1, 1, "source:9", 99, 5), item(1, 1, "source:\xc3\xa9", 0, 0)},  // bytes are unsigned
        {item(1, 1, "k", -1, 5), item(1, 1, "k", 3, 0)},
        {item(1, 1, "k", 3, 0.0), item(1, 1, "k", 3, -0.0)},  // bits: the sign bit sorts last
        {item(1, 1, "k", 3, 1.0), item(1, 1, "k", 3, std::nan(""))},
    };
    for (const auto& [a, b] : ordered) {
        EXPECT_TRUE(itemLess(a, b)) << a.materialKey << " / " << b.materialKey;
        EXPECT_FALSE(itemLess(b, a)) << a.materialKey << " / " << b.materialKey;
        EXPECT_FALSE(a == b);
    }
}

TEST(MergeKeyTest, KeysAreEqualOnlyWhenSettingsAndEveryItemBitAgree) {
    const MergeKey base{config::FallbackMode::Bbox, true, false, {item(1, 2, "k", 8, 0.5), item(3, 2, "k", 8, 0.0)}};
    MergeKey same = base;
    EXPECT_TRUE(base == same);
    EXPECT_EQ(MergeKeyHash{}(base), MergeKeyHash{}(same));

    std::vector<MergeKey> different(5, base);
    different[0].fallback = config::FallbackMode::Fail;
    different[1].dropCoincidentFaces = false;
    different[2].averageMaterialStack = true;
    different[3].items[1].transform[12] = -0.0;
    different[4].items.pop_back();
    for (const auto& key : different) EXPECT_FALSE(base == key);

    // NaNs with the same bits are equal, so a key with one still finds itself.
    MergeKey withNan = base;
    withNan.items[0].transform[0] = std::nan("");
    const MergeKey nanCopy = withNan;
    EXPECT_TRUE(withNan == nanCopy);
}

}  // namespace
}  // namespace quarvel::tessellation
