/*
 * Orders, compares and hashes the content keys under which merged subtrees are shared. Ordering
 * and equality both go through one bit comparison of transforms, so two items compare equal
 * exactly when neither sorts before the other. Key equality and the hash take items in sequence,
 * so lists must be sorted by itemLess first, or equal content could miss its match.
 */
#include "tessellation/merge_key.hpp"

#include "ir/dense_map.hpp"
#include "ir/shape_params.hpp"

#include <bit>
#include <compare>
#include <functional>
#include <string_view>

namespace quarvel::tessellation {

namespace {

// Bits give a total order even with not-a-number elements, which `<` on doubles would not. It
// isn't numeric: the sign bit is highest, so -1.0 sorts after 1.0.
std::strong_ordering compareTransformBits(const ir::Transform& a, const ir::Transform& b) noexcept {
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = std::bit_cast<std::uint64_t>(a[i]);
        const auto y = std::bit_cast<std::uint64_t>(b[i]);
        if (x != y) return x <=> y;
    }
    return std::strong_ordering::equal;
}

}  // namespace

bool itemLess(const MergeItem& a, const MergeItem& b) noexcept {
    if (a.shapeId != b.shapeId) return a.shapeId < b.shapeId;
    if (a.materialId != b.materialId) return a.materialId < b.materialId;
    // std::string compares through char_traits<char>, which orders bytes as unsigned.
    if (const int c = a.materialKey.compare(b.materialKey); c != 0) return c < 0;
    if (a.segments != b.segments) return a.segments < b.segments;
    return compareTransformBits(a.transform, b.transform) < 0;
}

bool operator==(const MergeItem& a, const MergeItem& b) noexcept {
    return a.shapeId == b.shapeId && a.materialId == b.materialId && a.materialKey == b.materialKey &&
           a.segments == b.segments && compareTransformBits(a.transform, b.transform) == 0;
}

bool operator==(const MergeKey& a, const MergeKey& b) noexcept {
    return a.fallback == b.fallback && a.dropCoincidentFaces == b.dropCoincidentFaces &&
           a.averageMaterialStack == b.averageMaterialStack && a.items == b.items;
}

// Each field that equality compares is mixed in, in list order.
std::uint64_t MergeKeyHash::operator()(const MergeKey& key) const noexcept {
    auto seed = static_cast<std::uint64_t>(static_cast<std::int64_t>(key.fallback));
    seed = detail::combineHash(seed, key.dropCoincidentFaces ? 1 : 0);
    seed = detail::combineHash(seed, key.averageMaterialStack ? 1 : 0);
    seed = detail::combineHash(seed, key.items.size());
    for (const auto& item : key.items) {
        seed = detail::combineHash(seed, item.shapeId);
        seed = detail::combineHash(seed, item.materialId);
        seed = detail::combineHash(seed, std::hash<std::string_view>{}(item.materialKey));
        seed = detail::combineHash(seed, ir::semantic::hashTransform(item.transform));
        // Widening through the signed type sign-extends, so -1 becomes 64 one bits.
        seed = detail::combineHash(seed, static_cast<std::uint64_t>(static_cast<std::int64_t>(item.segments)));
    }
    // The map indexes by the high bits; spread them.
    return detail::mixHash(seed);
}

}  // namespace quarvel::tessellation
