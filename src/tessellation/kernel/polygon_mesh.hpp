#pragma once

// Closed surfaces of convex polygons over the points and planes of a PlaneGeometry, and the boolean
// operations on them.
//
// Each face lies in one plane, whose front is the outside, and lists its corners counter-clockwise seen
// from the front. Each edge lies on the line where the face's plane meets a plane of the edge's own (its
// side plane), whose front holds the face. A corner may lie on the line through its neighbours: faces
// keep the points where their neighbours split a common edge, so faces meet edge to edge, and every edge
// from p to q of one face is matched by an edge from q to p of another (by more than one pair where the
// surface touches itself along the edge).
//
// A boolean operation cuts the faces of each operand where the other operand's surface crosses or
// touches them, decides for every piece whether it lies inside, outside or on the other solid, and keeps
// the pieces the operation asks for. It makes new points only where three planes of its operands meet,
// and no new planes, so its result is exact and a chain of operations stays exact.

#include "tessellation/kernel/plane_geometry.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quarvel::tessellation::kernel {

// Sorts `items` by key(item), a number below `bound`, keeping the order of items with equal keys; in
// time linear in their count and the bound (points and planes are numbered densely: a count per number
// is cheap, and lists of a mesh's edges or corners sort several times faster than by comparison).
template <class T, class Key>
void stableSortByKey(std::vector<T>& items, std::size_t bound, Key key) {
    // A few items among many numbers (an operation on small solids late in a long chain): by comparison.
    if (bound > 4 * items.size() + 1024) {
        std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
        return;
    }
    std::vector<std::uint32_t> start(bound + 1, 0);
    for (const T& item : items) ++start[key(item) + 1];
    for (std::size_t k = 1; k <= bound; ++k) start[k] += start[k - 1];
    std::vector<T> sorted(items.size());
    for (T& item : items) sorted[start[key(item)]++] = std::move(item);
    items = std::move(sorted);
}

// Sorts edges (items with point numbers `lo` <= `hi`, both below `bound`) by (lo, hi), keeping the order
// of the uses of one edge: an edge's uses, either way, then lie side by side.
template <class Edge>
void sortByEnds(std::vector<Edge>& edges, std::size_t bound) {
    const std::size_t n = edges.size();
    if (bound > 4 * n + 1024) {
        std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.lo != b.lo ? a.lo < b.lo : a.hi < b.hi; });
        return;
    }
    // By `hi` into a buffer, then by `lo` back into place: a large operation sorts lists of millions of
    // edges, and fresh memory for each pass, zeroed first, cost more than the sorting.
    std::vector<std::uint32_t> start(2 * (bound + 1), 0);
    std::uint32_t* byHi = start.data();
    std::uint32_t* byLo = start.data() + bound + 1;
    for (const Edge& e : edges) {
        ++byHi[e.hi + 1];
        ++byLo[e.lo + 1];
    }
    for (std::size_t k = 1; k <= bound; ++k) {
        byHi[k] += byHi[k - 1];
        byLo[k] += byLo[k - 1];
    }
    const auto buffer = std::make_unique_for_overwrite<Edge[]>(n);
    for (const Edge& e : edges) buffer[byHi[e.hi]++] = e;
    for (std::size_t i = 0; i < n; ++i) edges[byLo[buffer[i].lo]++] = buffer[i];
}

// Groups items by a key below `bound`, each group in the order the items are listed, without a sorted
// copy (a large operation lists millions): `list(put)` calls put(key, item) for every item, and is
// called twice, to count and then to place. The items with key k end up in items[first[k], first[k + 1]).
template <class Item, class List>
void groupByKey(std::size_t bound, List list, std::vector<std::uint32_t>& first, std::vector<Item>& items) {
    first.assign(bound + 1, 0);
    list([&](std::size_t key, const Item&) { ++first[key + 1]; });
    for (std::size_t k = 1; k <= bound; ++k) first[k] += first[k - 1];
    items.resize(first[bound]);
    // Each key's start serves as its cursor, left at the next key's start; shifted back after.
    list([&](std::size_t key, const Item& item) { items[first[key]++] = item; });
    for (std::size_t k = bound; k > 0; --k) first[k] = first[k - 1];
    first[0] = 0;
}

// An edge's two ends as one number, whichever way it runs.
inline std::uint64_t undirectedEdge(PointId p, PointId q) { return std::uint64_t{std::min(p, q)} << 32 | std::max(p, q); }

struct PolygonMesh {
    struct Face {
        OrientedPlane plane = kNoId;
        std::uint32_t first = 0;  // index of its first corner in `corners` (and of its first edge in `sides`)
        std::uint32_t size = 0;
    };
    std::vector<Face> faces;
    std::vector<PointId> corners;
    std::vector<OrientedPlane> sides;  // sides[first + i]: the side plane of the edge from corner i to corner i + 1
    // Whether its coplanar neighbours were joined where they could be (an operation's result, or results
    // side by side): an operation joins only what is new in it then.
    bool joined = false;

    [[nodiscard]] bool empty() const { return faces.empty(); }
    [[nodiscard]] PointId corner(std::uint32_t face, std::uint32_t i) const { return corners[faces[face].first + i % faces[face].size]; }
    [[nodiscard]] OrientedPlane side(std::uint32_t face, std::uint32_t i) const { return sides[faces[face].first + i % faces[face].size]; }
    void addFace(OrientedPlane plane, std::span<const PointId> faceCorners, std::span<const OrientedPlane> faceSides);
    void append(const PolygonMesh& other);
};

// The room for side planes polygonMeshOfTriangles takes per triangle besides its own plane: one per edge
// (mostly shared by the edge's two faces), with room to spare.
inline constexpr std::size_t kSidePlanesPerTriangle = 3;

// The surface of a closed, consistently wound triangle mesh on grid points, each triangle a face (its
// edges' side planes contain the axis along which the face's normal is largest). Nothing when a triangle
// has no area.
std::optional<PolygonMesh> polygonMeshOfTriangles(PlaneGeometry& geometry, const std::vector<GridPoint>& points,
                                                  const std::vector<std::array<std::uint32_t, 3>>& triangles);

// The surface of a closed solid with convex faces on grid points, built from planes: each face's plane
// passes through three of its corners, and each corner where exactly three faces meet is where their
// planes meet, so faces stay flat however their corners were rounded onto the grid; a corner where more
// faces meet keeps its grid point, which every face through it contains. Faces list their corners
// counter-clockwise seen from outside. Nothing when the faces do not make such a solid (a corner off a
// face, planes that do not meet, a meeting point more than a few grid steps from its grid point, a face
// no longer convex). With `planes` (one per face, facing out), the faces take those planes instead, and a
// corner of more faces than three is where their planes meet when they are three distinct planes.
std::optional<PolygonMesh> polygonMeshOfFaces(PlaneGeometry& geometry, const std::vector<GridPoint>& points,
                                              const std::vector<std::vector<std::uint32_t>>& faces,
                                              const std::vector<OrientedPlane>* planes = nullptr);

// Whether two triangles of a closed triangle mesh on grid points cross: an edge of one passing strictly
// through the other, or two triangles on a common edge folded onto each other in one plane. Exact. Pairs
// within one of `groups` (fans that meet themselves only at their edges, see fanGroups) are left out, and
// so are pairs of two triangles marked in `unmoved` (an exact image of a surface that does not cross itself).
bool crossesItself(const std::vector<GridPoint>& points, const std::vector<std::array<std::uint32_t, 3>>& triangles,
                   const std::vector<std::uint32_t>* groups = nullptr, const std::vector<char>* unmoved = nullptr);

enum class MeshOperation { Union, Intersection, Difference };

// The result of the operation on two closed surfaces over the same geometry. Ok false when the cut
// surfaces did not fit together (which exact arithmetic rules out for valid operands; kept as a guard).
struct MeshOperationResult {
    PolygonMesh mesh;
    bool ok = true;
};
MeshOperationResult combine(PlaneGeometry& geometry, const PolygonMesh& a, const PolygonMesh& b, MeshOperation operation);

// Joins neighbouring faces with the same plane (and front) into one face wherever the joined face is
// convex: the points they share along their common edge drop out of it unless another face uses them.
// Faces marked in `unchanged` (one flag per face) join nothing among themselves, only faces that are not
// so marked, directly or through others they join: an operation's result marks the faces it took as
// they stand from an operand joined before.
void joinCoplanarFaces(const PlaneGeometry& geometry, PolygonMesh& mesh, const std::vector<char>* unchanged = nullptr);

// Leaves out the corners that lie on a straight edge between exactly two faces (a point where the
// boundary of both runs straight on, used by no other face): they only mark where the other surface or
// an earlier cut passed, and left in they crowd the rounded surface with points a rounding step apart.
void dropStraightCorners(const PlaneGeometry& geometry, PolygonMesh& mesh);

// A geometry with only the planes and points the mesh uses (and the planes those points were made from),
// and the mesh renumbered onto it: what an evaluation keeps of all it made. Exact: the same planes and
// points. Time and memory linear in the mesh and the geometry's counts.
std::shared_ptr<PlaneGeometry> compactGeometry(const PlaneGeometry& geometry, PolygonMesh& mesh);

// Whether every edge from p to q is matched by as many edges from q to p.
[[nodiscard]] bool isClosed(const PolygonMesh& mesh);

// Six times the enclosed volume, approximately (in grid units cubed).
[[nodiscard]] double sixTimesVolume(const PlaneGeometry& geometry, const PolygonMesh& mesh);

// The faces as triangles over the mesh's points (every corner of a face used, no triangle without area
// when its face is convex), counter-clockwise seen from outside.
void triangulateFaces(const PlaneGeometry& geometry, const PolygonMesh& mesh, std::vector<std::array<PointId, 3>>& triangles);

}  // namespace quarvel::tessellation::kernel
