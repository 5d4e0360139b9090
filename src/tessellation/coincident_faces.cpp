/*
 * Lays every triangle of all groups on a position grid, gathers those with the same three grid
 * points under one key, and compares the normals where exactly two met. The counting pass must see
 * every group before any pair is judged, since a third triangle in a later group disqualifies the
 * pair. Marked triangles are noted per group by index position, and the index lists are rewritten
 * only at the end, so those positions stay valid throughout.
 */
#include "tessellation/coincident_faces.hpp"

#include "ir/dense_map.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace quarvel::tessellation {

namespace {

using VertexKey = std::array<std::int64_t, 3>;
using FaceKey = std::array<std::int64_t, 9>;

// Round half away from zero. Coordinates beyond the integer range (only from absurd transforms) stick
// to its ends, and NaN gets a key of its own, so nothing here is undefined.
std::int64_t quantize(float coordinate) noexcept {
    // The grid decides, not the distance: 0.00006 and 0.00014 both round to 1, while 0.00004
    // rounds to 0 and so differs from 0.00006 although it lies closer.
    const double r = std::round(static_cast<double>(coordinate) / kCoincidenceQuantum);
    if (std::isnan(r)) return std::numeric_limits<std::int64_t>::min();
    // 9.2e18 lies just under 2^63 (about 9.223e18), so whatever passes both range tests fits the
    // cast below. Infinities end here too.
    if (r >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2e18) return std::numeric_limits<std::int64_t>::min() + 1;
    return static_cast<std::int64_t>(r);
}

struct FaceKeyHash {
    std::uint64_t operator()(const FaceKey& key) const noexcept {
        std::uint64_t seed = 0;
        for (const std::int64_t v : key) {
            seed = detail::combineHash(seed, static_cast<std::uint64_t>(v));
        }
        return detail::mixHash(seed);
    }
};

// Kept as positions rather than pointers; `first` counts indices, not triangles, so the second
// triangle of a group has first = 3.
struct TriangleRef {
    std::size_t group = 0;    // position in the group list
    std::size_t first = 0;    // position of its first index
};

// Only keys met exactly twice matter, so each key keeps its first two triangles and a capped count.
struct FaceEntry {
    std::uint8_t count = 0;  // 0, 1, 2 or 3 (three or more)
    TriangleRef a, b;
};

// The place in the list of these is what TriangleRef::group holds, so the list must keep its order
// between counting and removal.
struct GroupRef {
    MergedGroup* group;
    std::vector<std::size_t> removed;  // first-index positions of marked triangles
};

// A triangle without area divides by a zero length, and 0 times infinity makes its normal NaN; the
// caller's comparison relies on how NaN behaves.
std::array<float, 3> unitNormal(const MergedGroup& g, std::size_t first) noexcept {
    const auto& a = g.vertices[g.indices[first]].position;
    const auto& b = g.vertices[g.indices[first + 1]].position;
    const auto& c = g.vertices[g.indices[first + 2]].position;
    const float ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const float vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    const float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const float inv = 1.0f / std::sqrt(nx * nx + ny * ny + nz * nz);
    return {nx * inv, ny * inv, nz * inv};
}

}  // namespace

std::uint64_t findCoincidentFaces(std::map<std::uint64_t, MergedGroup>& groups, bool remove) {
    std::vector<GroupRef> refs;
    refs.reserve(groups.size());
    std::size_t triangles = 0;
    for (auto& [id, group] : groups) {
        refs.push_back({&group, {}});
        triangles += group.indices.size() / 3;
    }

    DenseMap<FaceKey, FaceEntry, FaceKeyHash> faces;
    faces.reserve(triangles);
    for (std::size_t gi = 0; gi < refs.size(); ++gi) {
        const MergedGroup& g = *refs[gi].group;
        for (std::size_t first = 0; first + 3 <= g.indices.size(); first += 3) {
            std::array<VertexKey, 3> corners;
            for (std::size_t k = 0; k < 3; ++k) {
                const auto& p = g.vertices[g.indices[first + k]].position;
                corners[k] = {quantize(p[0]), quantize(p[1]), quantize(p[2])};
            }
            // Sorting the corners makes the key independent of the starting corner and of the
            // winding, so a wall seen from either side gets one key. Which side it faces is
            // settled later from the normals.
            std::sort(corners.begin(), corners.end());
            FaceKey key;
            for (std::size_t k = 0; k < 3; ++k) std::copy(corners[k].begin(), corners[k].end(), key.begin() + 3 * k);
            FaceEntry& entry = faces.try_emplace(key).first->second;
            // A new key starts with count 0. The third triangle stores no reference and only lifts
            // the count to 3, which excludes all triangles of that key.
            if (entry.count == 0) entry.a = {gi, first};
            else if (entry.count == 1) entry.b = {gi, first};
            if (entry.count < 3) ++entry.count;
        }
    }

    std::uint64_t count = 0;
    for (const auto& [key, entry] : faces) {
        if (entry.count != 2) continue;
        const auto na = unitNormal(*refs[entry.a.group].group, entry.a.first);
        const auto nb = unitNormal(*refs[entry.b.group].group, entry.b.first);
        // Two walls wound the same way give about +1 and are skipped; exactly opposite ones give
        // -1. The limit of -0.9 admits normals up to about 26 degrees away from opposite, since
        // corners sharing grid points may still differ slightly.
        const float d = na[0] * nb[0] + na[1] * nb[1] + na[2] * nb[2];
        if (d >= -0.9f) continue;  // a NaN normal fails this test too: such pairs are marked
        refs[entry.a.group].removed.push_back(entry.a.first);
        refs[entry.b.group].removed.push_back(entry.b.first);
        count += 2;
    }

    if (remove) {
        for (auto& ref : refs) {
            if (ref.removed.empty()) continue;
            // Marks arrive in the order of the face map, not of the index list, while the loop
            // below moves a single cursor forward and would miss any mark out of order.
            std::sort(ref.removed.begin(), ref.removed.end());
            auto& indices = ref.group->indices;
            std::vector<std::uint32_t> kept;
            // Each triangle belongs to one key and is marked at most once, so the subtraction
            // can't go below zero.
            kept.reserve(indices.size() - 3 * ref.removed.size());
            auto next = ref.removed.begin();
            for (std::size_t first = 0; first + 3 <= indices.size(); first += 3) {
                if (next != ref.removed.end() && *next == first) {
                    ++next;
                    continue;
                }
                kept.insert(kept.end(), indices.begin() + static_cast<std::ptrdiff_t>(first),
                            indices.begin() + static_cast<std::ptrdiff_t>(first + 3));
            }
            indices = std::move(kept);
        }
    }
    return count;
}

}  // namespace quarvel::tessellation
