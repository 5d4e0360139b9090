// Polygon meshes: building, checking and triangulating (the boolean operation is in mesh_boolean.cpp).

#include "tessellation/kernel/polygon_mesh.hpp"

#include "tessellation/kernel/self_pairs.hpp"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace quarvel::tessellation::kernel {

void PolygonMesh::addFace(OrientedPlane plane, std::span<const PointId> faceCorners, std::span<const OrientedPlane> faceSides) {
    faces.push_back({plane, static_cast<std::uint32_t>(corners.size()), static_cast<std::uint32_t>(faceCorners.size())});
    // One at a time: faces are small, and a copy of a few elements costs more as a call.
    for (const PointId c : faceCorners) corners.push_back(c);
    for (const OrientedPlane s : faceSides) sides.push_back(s);
}

void PolygonMesh::append(const PolygonMesh& other) {
    joined = joined && other.joined;
    const auto offset = static_cast<std::uint32_t>(corners.size());
    for (Face f : other.faces) {
        f.first += offset;
        faces.push_back(f);
    }
    corners.insert(corners.end(), other.corners.begin(), other.corners.end());
    sides.insert(sides.end(), other.sides.begin(), other.sides.end());
}

namespace {

// The faces that may join where those marked `unchanged` join nothing among themselves: every other face,
// and each unchanged face that shares an edge and a plane with one of those or with an unchanged face
// taken so (a face that joins one may grow to meet the next). Zero for the others.
std::vector<char> mayJoin(const PolygonMesh& mesh, const std::vector<char>& unchanged) {
    std::vector<char> taken(mesh.faces.size(), 0);
    std::vector<std::uint32_t> queue;
    std::vector<OrientedPlane> planes;
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        if (unchanged[f]) continue;
        taken[f] = 1;
        queue.push_back(f);
        planes.push_back(mesh.faces[f].plane);
    }
    std::sort(planes.begin(), planes.end());
    planes.erase(std::unique(planes.begin(), planes.end()), planes.end());
    // The edges of the unchanged faces in those planes, by their ends.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> edges;
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        if (!unchanged[f] || !std::binary_search(planes.begin(), planes.end(), mesh.faces[f].plane)) continue;
        for (std::uint32_t i = 0; i < mesh.faces[f].size; ++i) edges.emplace_back(undirectedEdge(mesh.corner(f, i), mesh.corner(f, i + 1)), f);
    }
    if (edges.empty()) return taken;
    std::sort(edges.begin(), edges.end());
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const std::uint32_t f = queue[q];
        for (std::uint32_t i = 0; i < mesh.faces[f].size; ++i) {
            const std::uint64_t k = undirectedEdge(mesh.corner(f, i), mesh.corner(f, i + 1));
            for (auto it = std::lower_bound(edges.begin(), edges.end(), std::pair{k, std::uint32_t{0}}); it != edges.end() && it->first == k; ++it) {
                const std::uint32_t h = it->second;
                if (taken[h] || mesh.faces[h].plane != mesh.faces[f].plane) continue;
                taken[h] = 1;
                queue.push_back(h);
            }
        }
    }
    return taken;
}

// Joins neighbouring faces with the same plane (and front) into one face wherever the joined face is
// convex (see joinCoplanarFaces). `sideOf(d, side, from, to)`: the side of point d of the side plane
// `side` of an edge from `from` to `to`. With `joinable`, only the faces it marks are joined.
template <class SideOf>
void joinFaces(std::size_t pointCount, PolygonMesh& mesh, SideOf sideOf, const std::vector<char>* joinable = nullptr) {
    // Only faces whose plane another face has can join.
    std::vector<std::uint32_t> candidates;
    {
        std::vector<std::pair<OrientedPlane, std::uint32_t>> byPlane;
        byPlane.reserve(mesh.faces.size());
        for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
            if (!joinable || (*joinable)[f]) byPlane.emplace_back(mesh.faces[f].plane, f);
        }
        std::sort(byPlane.begin(), byPlane.end());
        candidates.reserve(byPlane.size());
        for (std::size_t i = 0; i < byPlane.size();) {
            std::size_t j = i;
            while (j < byPlane.size() && byPlane[j].first == byPlane[i].first) ++j;
            if (j - i > 1) {
                for (std::size_t k = i; k < j; ++k) candidates.push_back(byPlane[k].second);
            }
            i = j;
        }
        std::sort(candidates.begin(), candidates.end());
    }
    if (candidates.empty()) return;

    // Working copies of the candidate faces, corners held in place (a large solid has millions of
    // candidates, mostly triangles and quadrilaterals): per corner, its point, the side plane of the edge
    // to the next corner, and the face across that edge (the face using the edge the other way, when
    // there is exactly one; kNoId otherwise). A face joined into another is left empty.
    struct Corner {
        PointId point;
        OrientedPlane side;
        std::uint32_t across;
    };
    using Face = boost::container::small_vector<Corner, 4>;
    std::vector<Face> work(candidates.size());
    std::vector<std::uint32_t> slot(mesh.faces.size(), kNoId);
    for (std::uint32_t k = 0; k < candidates.size(); ++k) slot[candidates[k]] = k;
    // Each candidate's edges under their ends in increasing order: an edge and its reverse side by side.
    struct Edge {
        PointId lo, hi;
        std::uint32_t face, index;
        bool forward;  // runs from lo to hi
    };
    std::vector<Edge> edges;
    {
        std::size_t count = 0;
        for (const std::uint32_t f : candidates) count += mesh.faces[f].size;
        edges.reserve(count);
    }
    for (std::uint32_t k = 0; k < candidates.size(); ++k) {
        const auto& face = mesh.faces[candidates[k]];
        Face& w = work[k];
        for (std::uint32_t i = 0; i < face.size; ++i) w.push_back({mesh.corners[face.first + i], mesh.sides[face.first + i], kNoId});
        for (std::uint32_t i = 0; i < w.size(); ++i) {
            const PointId from = w[i].point, to = w[(i + 1) % w.size()].point;
            edges.push_back({std::min(from, to), std::max(from, to), k, i, from < to});
        }
    }
    sortByEnds(edges, pointCount);
    // An edge used exactly once the other way has the face of that use across it, if it lies in the same
    // plane; where the other way is used more often, nothing is across it.
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i;
        std::size_t forward = 0;
        while (j < edges.size() && edges[j].lo == edges[i].lo && edges[j].hi == edges[i].hi) forward += edges[j++].forward ? 1 : 0;
        const std::size_t backward = (j - i) - forward;
        for (std::size_t u = i; u < j; ++u) {
            if ((edges[u].forward ? backward : forward) != 1) continue;
            std::size_t v = i;
            while (edges[v].forward == edges[u].forward) ++v;
            if (mesh.faces[candidates[edges[u].face]].plane == mesh.faces[candidates[edges[v].face]].plane) {
                work[edges[u].face][edges[u].index].across = edges[v].face;
            }
        }
        i = j;
    }
    edges = {};
    std::vector<std::uint32_t> parent(work.size());
    std::iota(parent.begin(), parent.end(), 0u);
    const auto find = [&](std::uint32_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    // Points of faces whose plane no other face has, which join nothing: a point they use stays where two
    // joining faces meet.
    std::vector<PointId> foreign;
    bool foreignKnown = false;
    const auto usedElsewhere = [&](PointId p) {
        if (!foreignKnown) {
            // With faces left out, a face that is no candidate may still share a plane with one.
            std::vector<OrientedPlane> planes;
            if (joinable) {
                planes.reserve(mesh.faces.size());
                for (const auto& face : mesh.faces) planes.push_back(face.plane);
                std::sort(planes.begin(), planes.end());
            }
            const auto planeShared = [&](std::uint32_t f) {
                const auto [first, last] = std::equal_range(planes.begin(), planes.end(), mesh.faces[f].plane);
                return last - first > 1;
            };
            for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
                if (slot[f] != kNoId || (joinable && planeShared(f))) continue;
                foreign.insert(foreign.end(), mesh.corners.begin() + mesh.faces[f].first, mesh.corners.begin() + mesh.faces[f].first + mesh.faces[f].size);
            }
            std::sort(foreign.begin(), foreign.end());
            foreignKnown = true;
        }
        return std::binary_search(foreign.begin(), foreign.end(), p);
    };

    std::vector<std::uint32_t> pending(work.size());
    std::iota(pending.begin(), pending.end(), 0u);
    std::reverse(pending.begin(), pending.end());
    Face joined;
    std::vector<PointId> others;
    // Per edge of the face being scanned, the face across it now; and the same sorted, to count the
    // edges facing one face without walking round a face of thousands of edges for every neighbour.
    std::vector<std::uint32_t> acrossNow, acrossSorted;
    bool anyJoined = false;
    while (!pending.empty()) {
        const std::uint32_t f = pending.back();
        pending.pop_back();
        Face& w = work[f];
        if (w.empty()) continue;
        // Faces only change where one joins another, which ends the scan.
        acrossNow.resize(w.size());
        for (std::size_t k = 0; k < w.size(); ++k) acrossNow[k] = w[k].across == kNoId ? kNoId : find(w[k].across);
        acrossSorted.assign(acrossNow.begin(), acrossNow.end());
        std::sort(acrossSorted.begin(), acrossSorted.end());
        bool joinedOne = false;
        for (std::uint32_t i = 0; i < w.size() && !joinedOne; ++i) {
            const std::uint32_t h = acrossNow[i];
            if (h == kNoId || h == f || work[h].empty()) continue;
            Face& o = work[h];
            const auto n = static_cast<std::uint32_t>(w.size()), m = static_cast<std::uint32_t>(o.size());
            const auto facesF = [&](std::uint32_t k) { return acrossNow[k % n] == h; };
            // The common run of f: edges start .. end, one run only, met by as many edges of h.
            std::uint32_t start = i, run = 1;
            while (run < n && facesF(start + n - 1)) start = (start + n - 1) % n, ++run;
            std::uint32_t end = (start + run - 1) % n;
            while (run < n && facesF(end + 1)) end = (end + 1) % n, ++run;
            if (run >= n || run >= m) continue;
            const auto [facingFirst, facingEnd] = std::equal_range(acrossSorted.begin(), acrossSorted.end(), h);
            const auto inF = static_cast<std::uint32_t>(facingEnd - facingFirst);
            if (inF != run) continue;
            // The edges of h facing f, and where h has the run's first point (its last use), in one pass.
            const PointId u0 = w[start].point;
            std::uint32_t inH = 0, hu0 = m;
            for (std::uint32_t k = 0; k < m; ++k) {
                inH += o[k].across != kNoId && find(o[k].across) == f ? 1 : 0;
                if (o[k].point == u0) hu0 = k;
            }
            if (inH != run || hu0 == m) continue;
            // f runs ... a -> u0 => uk -> b ...; h runs ... c -> uk => u0 -> d ...
            const std::uint32_t huk = (hu0 + m - run) % m;
            const std::uint32_t fa = (start + n - 1) % n, fuk = (end + 1) % n, hc = (huk + m - 1) % m;
            const PointId a = w[fa].point, b = w[(end + 2) % n].point, uk = w[fuk].point;
            const PointId d = o[(hu0 + 1) % m].point, c = o[hc].point;
            const bool convex = sideOf(d, w[fa].side, a, u0) >= 0 && sideOf(a, o[hu0].side, u0, d) >= 0 &&
                                sideOf(b, o[hc].side, c, uk) >= 0 && sideOf(c, w[fuk].side, uk, b) >= 0;
            if (!convex) continue;
            bool free = true;
            for (std::uint32_t k = 1; k < run && free; ++k) free = !usedElsewhere(w[(start + k) % n].point);
            if (!free) continue;
            // The two faces may also meet away from the run, along an edge that other faces use too (where
            // the surface touches itself) or at a point: joined, the face would run out to that point and
            // back, a slit that is no convex face.
            others.clear();
            for (std::uint32_t k = 0; k + run + 1 < m; ++k) others.push_back(o[(hu0 + 1 + k) % m].point);  // h strictly between u0 and uk
            std::sort(others.begin(), others.end());
            bool apart = true;
            for (std::uint32_t k = 0; k + run + 1 < n && apart; ++k) {
                apart = !std::binary_search(others.begin(), others.end(), w[(end + 2 + k) % n].point);  // f strictly between uk and u0
            }
            if (!apart) continue;
            joined.clear();
            for (std::uint32_t k = 0; k + run < n; ++k) joined.push_back(w[(end + 1 + k) % n]);    // f from uk round to a
            for (std::uint32_t k = 0; k + run < m; ++k) joined.push_back(o[(hu0 + k) % m]);  // h from u0 round to c
            w.assign(joined.begin(), joined.end());
            o = Face();
            parent[h] = f;
            joinedOne = true;
            anyJoined = true;
            pending.push_back(f);
        }
    }
    if (!anyJoined) return;  // every face as it was
    PolygonMesh out;
    out.faces.reserve(mesh.faces.size());
    out.corners.reserve(mesh.corners.size());
    out.sides.reserve(mesh.sides.size());
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& face = mesh.faces[f];
        if (slot[f] == kNoId) {
            out.faces.push_back({face.plane, static_cast<std::uint32_t>(out.corners.size()), face.size});
            out.corners.insert(out.corners.end(), mesh.corners.begin() + face.first, mesh.corners.begin() + face.first + face.size);
            out.sides.insert(out.sides.end(), mesh.sides.begin() + face.first, mesh.sides.begin() + face.first + face.size);
        } else if (const Face& w = work[slot[f]]; !w.empty()) {
            out.faces.push_back({face.plane, static_cast<std::uint32_t>(out.corners.size()), static_cast<std::uint32_t>(w.size())});
            for (const Corner& c : w) {
                out.corners.push_back(c.point);
                out.sides.push_back(c.side);
            }
        }
    }
    mesh = std::move(out);
}

}  // namespace

std::optional<PolygonMesh> polygonMeshOfTriangles(PlaneGeometry& g, const std::vector<GridPoint>& points,
                                                  const std::vector<std::array<std::uint32_t, 3>>& triangles) {
    // Built over the given points' indices, which become the geometry's points at the end.
    PolygonMesh mesh;
    // A plane per triangle and one per edge at most (made once for both its faces, see below).
    g.reserve(triangles.size(), kSidePlanesPerTriangle * triangles.size(), points.size());
    mesh.faces.reserve(triangles.size());
    mesh.corners.reserve(3 * triangles.size());
    mesh.sides.reserve(3 * triangles.size());
    constexpr std::size_t kAhead = 8;  // planes looked up this far ahead (their table is far larger than a cache)
    std::vector<OrientedPlane> sides(3);
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        if (i + kAhead < triangles.size()) {
            const auto& u = triangles[i + kAhead];
            g.prefetchPlaneThrough(points[u[0]], points[u[1]], points[u[2]]);
        }
        const auto& t = triangles[i];
        const OrientedPlane plane = g.planeThrough(points[t[0]], points[t[1]], points[t[2]]);
        if (plane == kNoId) return std::nullopt;
        const auto& n = g.plane(planeOf(plane)).normal;
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (std::abs(n[static_cast<std::size_t>(k)]) > std::abs(n[static_cast<std::size_t>(axis)])) axis = k;
        // Each edge's side plane contains the axis along which the face's normal is largest. Until the
        // faces are joined it is only named: that axis, and whether the plane faces against the normal
        // (b - a) x e_k of the plane through the edge from a to b along it. The third corner c lies in
        // front of that plane when e_k . ((c - a) x (b - a)) > 0, that is when the triangle's own normal
        // has a negative k component; that component is its largest, never zero: no predicate needed.
        const bool reversed = (n[static_cast<std::size_t>(axis)] > 0) != isReversed(plane);
        sides.assign(3, static_cast<OrientedPlane>(axis << 1) | (reversed ? 1u : 0u));
        mesh.addFace(plane, t, sides);
    }
    // Joined before any side plane is made: the edges inside joined faces (a quadrilateral's diagonal, the
    // triangles of a flat cap) then take none. A named side is decided on the grid points exactly: the
    // components are below 2^29, their products below 2^58.
    joinFaces(points.size(), mesh, [&](std::uint32_t d, OrientedPlane side, std::uint32_t from, std::uint32_t to) {
        const auto k = static_cast<std::size_t>(side >> 1);
        const GridPoint &a = points[from], &b = points[to], &x = points[d];
        const std::size_t k1 = (k + 1) % 3, k2 = (k + 2) % 3;
        // ((b - a) x e_k) . (x - a): the component k1 of the cross product is (b - a)[k2], k2 is -(b - a)[k1].
        const std::int64_t value = (b[k2] - a[k2]) * (x[k1] - a[k1]) - (b[k1] - a[k1]) * (x[k2] - a[k2]);
        const int s = value > 0 ? 1 : value < 0 ? -1 : 0;
        return (side & 1u) != 0 ? -s : s;
    });
    // The two faces of an edge mostly see it along one axis: its side plane along that axis is made once,
    // from its lower point to its higher, and each face takes it the way it runs (the plane through q and
    // p along an axis is the one through p and q, reversed).
    struct EdgeUse {
        std::uint32_t lo, hi, slot;  // slot: the edge's place in mesh.sides
    };
    std::vector<EdgeUse> uses;
    uses.reserve(mesh.sides.size());
    for (const auto& face : mesh.faces) {
        for (std::uint32_t i = 0; i < face.size; ++i) {
            const auto [lo, hi] = std::minmax(mesh.corners[face.first + i], mesh.corners[face.first + (i + 1) % face.size]);
            uses.push_back({lo, hi, face.first + i});
        }
    }
    sortByEnds(uses, points.size());
    for (std::size_t first = 0; first < uses.size();) {
        std::size_t end = first + 1;
        while (end < uses.size() && uses[end].lo == uses[first].lo && uses[end].hi == uses[first].hi) ++end;
        std::array<OrientedPlane, 3> along{kNoId, kNoId, kNoId};
        for (std::size_t u = first; u < end; ++u) {
            OrientedPlane& side = mesh.sides[uses[u].slot];
            const int axis = static_cast<int>(side >> 1);
            OrientedPlane& made = along[static_cast<std::size_t>(axis)];
            if (made == kNoId) made = g.sidePlaneAlongAxis(points[uses[u].lo], points[uses[u].hi], axis);
            const bool backwards = mesh.corners[uses[u].slot] != uses[u].lo;
            side = (backwards != ((side & 1u) != 0)) ? opposite(made) : made;
        }
        first = end;
    }
    uses = {};
    std::vector<PointId> ids(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) ids[i] = g.gridPoint(points[i]);
    for (PointId& c : mesh.corners) c = ids[c];
    return mesh;
}

void joinCoplanarFaces(const PlaneGeometry& g, PolygonMesh& mesh, const std::vector<char>* unchanged) {
    const std::vector<char> joinable = unchanged ? mayJoin(mesh, *unchanged) : std::vector<char>{};
    joinFaces(g.pointCount(), mesh, [&](PointId d, OrientedPlane side, PointId, PointId) { return g.side(d, side); }, unchanged ? &joinable : nullptr);
}

std::optional<PolygonMesh> polygonMeshOfFaces(PlaneGeometry& g, const std::vector<GridPoint>& points,
                                              const std::vector<std::vector<std::uint32_t>>& faces,
                                              const std::vector<OrientedPlane>* given) {
    std::vector<std::uint32_t> valence(points.size(), 0);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> edgeFace;  // (from << 32 | to) -> face
    for (std::uint32_t f = 0; f < faces.size(); ++f) {
        const auto& c = faces[f];
        if (c.size() < 3) return std::nullopt;
        for (std::size_t i = 0; i < c.size(); ++i) {
            ++valence[c[i]];
            edgeFace.emplace_back(std::uint64_t{c[i]} << 32 | c[(i + 1) % c.size()], f);
        }
    }
    std::sort(edgeFace.begin(), edgeFace.end());
    const auto faceAcross = [&](std::uint32_t from, std::uint32_t to) -> std::uint32_t {
        const std::uint64_t key = std::uint64_t{to} << 32 | from;
        const auto it = std::lower_bound(edgeFace.begin(), edgeFace.end(), std::pair{key, std::uint32_t{0}});
        if (it == edgeFace.end() || it->first != key || (it + 1 != edgeFace.end() && it[1].first == key)) return kNoId;
        return it->second;
    };
    // A face's plane through three of its corners, those that must keep their grid points first.
    std::vector<OrientedPlane> planes(faces.size(), kNoId);
    if (given) planes = *given;
    for (std::uint32_t f = 0; f < faces.size() && !given; ++f) {
        const auto& c = faces[f];
        const std::size_t n = c.size();
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < n; ++i) {
            if (valence[c[i]] != 3) order.push_back(i);
        }
        const std::size_t pinned = order.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (valence[c[i]] == 3) order.push_back(i);
        }
        // Three corners in their order around the face (so the plane faces out): the first, and the two
        // that split the rest of the way round; other triples where those lie on one line.
        OrientedPlane plane = kNoId;
        const std::size_t first = order.front();
        (void)pinned;
        for (std::size_t shift = 0; shift + 2 < n && plane == kNoId; ++shift) {
            const std::size_t b = 1 + (n - 1 + shift) / 3 % (n - 2), c2 = b + 1 + (n - 1 - b) / 2;
            if (c2 >= n) continue;
            plane = g.planeThrough(points[c[first]], points[c[(first + b) % n]], points[c[(first + c2) % n]]);
        }
        if (plane == kNoId) return std::nullopt;
        planes[f] = plane;
    }
    // Each corner: where its three faces' planes meet, or its grid point on every face through it.
    std::vector<PointId> corner(points.size(), kNoId);
    std::vector<std::array<std::uint32_t, 3>> three(points.size());
    std::vector<std::uint32_t> filled(points.size(), 0);
    for (std::uint32_t f = 0; f < faces.size(); ++f) {
        for (std::uint32_t v : faces[f]) {
            if (valence[v] == 3) {
                three[v][filled[v]++] = f;
            } else if (given) {
                // Given planes: the distinct planes at the corner, three or the corner fails.
                auto& t = three[v];
                if (std::none_of(t.begin(), t.begin() + std::min<std::uint32_t>(filled[v], 3), [&](std::uint32_t h) { return planeOf(planes[h]) == planeOf(planes[f]); })) {
                    if (filled[v] == 3) return std::nullopt;
                    t[filled[v]++] = f;
                }
            }
        }
    }
    // How far a meeting point may lie from its grid point: a small part of the shortest edge at it, so
    // that the faces around it keep their shape.
    std::vector<double> reach(points.size(), 1e300);
    for (const auto& c : faces) {
        for (std::size_t i = 0; i < c.size(); ++i) {
            const GridPoint& a = points[c[i]];
            const GridPoint& b = points[c[(i + 1) % c.size()]];
            double length = 0;
            for (std::size_t k = 0; k < 3; ++k) length = std::max(length, std::abs(static_cast<double>(a[k] - b[k])));
            reach[c[i]] = std::min(reach[c[i]], length / 16);
            reach[c[(i + 1) % c.size()]] = std::min(reach[c[(i + 1) % c.size()]], length / 16);
        }
    }
    for (std::uint32_t v = 0; v < points.size(); ++v) {
        if (valence[v] == 0) continue;
        if (valence[v] != 3 && !given) {
            corner[v] = g.gridPoint(points[v]);
            continue;
        }
        if (filled[v] != 3) return std::nullopt;
        const auto& t = three[v];
        corner[v] = g.meet(planeOf(planes[t[0]]), planeOf(planes[t[1]]), planeOf(planes[t[2]]));
        if (corner[v] == kNoId) return std::nullopt;
        const auto& at = g.approx(corner[v]);
        for (std::size_t k = 0; k < 3; ++k) {
            if (std::abs(at[k] - static_cast<double>(points[v][k])) > std::max(4.0, reach[v])) return std::nullopt;
        }
    }
    PolygonMesh mesh;
    std::vector<PointId> ids;
    std::vector<OrientedPlane> sides;
    for (std::uint32_t f = 0; f < faces.size(); ++f) {
        const auto& c = faces[f];
        const std::size_t n = c.size();
        ids.assign(n, kNoId);
        sides.assign(n, kNoId);
        for (std::size_t i = 0; i < n; ++i) {
            ids[i] = corner[c[i]];
            if (g.side(ids[i], planes[f]) != 0) return std::nullopt;  // a kept grid point off the face
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t across = faceAcross(c[i], c[(i + 1) % n]);
            if (across == kNoId || planeOf(planes[across]) == planeOf(planes[f])) return std::nullopt;
            // The neighbour's plane, facing the face's inside.
            const int s = g.side(ids[(i + 2) % n], planes[across]);
            if (s == 0) return std::nullopt;
            sides[i] = s > 0 ? planes[across] : opposite(planes[across]);
        }
        // Still convex: every corner turns the same way.
        for (std::size_t i = 0; i < n; ++i) {
            if (ids[i] == ids[(i + 1) % n] || g.side(ids[(i + 1) % n], sides[(i + n - 1) % n]) <= 0) return std::nullopt;
        }
        mesh.addFace(planes[f], ids, sides);
    }
    return mesh;
}

namespace {

// (b - a) x (c - a) for grid points: the differences are below 2^29, so its components are below 2^59
// (64 bits, one multiplication each).
std::array<std::int64_t, 3> normalOf(const GridPoint& a, const GridPoint& b, const GridPoint& c) {
    const std::int64_t u0 = b[0] - a[0], u1 = b[1] - a[1], u2 = b[2] - a[2];
    const std::int64_t v0 = c[0] - a[0], v1 = c[1] - a[1], v2 = c[2] - a[2];
    return {u1 * v2 - u2 * v1, u2 * v0 - u0 * v2, u0 * v1 - u1 * v0};
}

// The sign of n . (x - a): three products and their sum (below 2^91) in 128 bits.
int sideOf(const std::array<std::int64_t, 3>& n, const GridPoint& a, const GridPoint& x) {
    return signOf(static_cast<Int128>(n[0]) * (x[0] - a[0]) + static_cast<Int128>(n[1]) * (x[1] - a[1]) +
                  static_cast<Int128>(n[2]) * (x[2] - a[2]));
}

// The sign of det[b - a, c - a, d - a] = ((b - a) x (c - a)) . (d - a) for grid points.
int orientation(const GridPoint& a, const GridPoint& b, const GridPoint& c, const GridPoint& d) { return sideOf(normalOf(a, b, c), a, d); }

using Corners = std::array<std::uint32_t, 3>;

// Whether an edge of triangle e passes strictly through triangle t: its ends strictly on either side of
// t's plane, and its line strictly inside t's three edges.
bool edgeThrough(const std::vector<GridPoint>& p, const Corners& e, const Corners& t) {
    const GridPoint &a = p[t[0]], &b = p[t[1]], &c = p[t[2]];
    // The sides of t's plane, orientation(a, b, c, x), with its normal worked out once.
    const std::array<std::int64_t, 3> normal = normalOf(a, b, c);
    std::array<int, 3> side{};
    for (std::size_t k = 0; k < 3; ++k) {
        const bool shared = e[k] == t[0] || e[k] == t[1] || e[k] == t[2];
        side[k] = shared ? 0 : sideOf(normal, a, p[e[k]]);
    }
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t next = (k + 1) % 3;
        if (side[k] * side[next] >= 0) continue;
        const GridPoint &q = p[e[k]], &r = p[e[next]];
        const int s1 = orientation(q, r, a, b);
        if (s1 != 0 && orientation(q, r, b, c) == s1 && orientation(q, r, c, a) == s1) return true;
    }
    return false;
}

// Whether triangles a and b, on the common edge they share, lie in one plane on the same side of it.
bool foldedOnEdge(const std::vector<GridPoint>& points, const Corners& a, const Corners& b) {
    std::uint32_t apexA = 0, apexB = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (a[i] != b[0] && a[i] != b[1] && a[i] != b[2]) apexA = a[i];
        if (b[i] != a[0] && b[i] != a[1] && b[i] != a[2]) apexB = b[i];
    }
    if (orientation(points[a[0]], points[a[1]], points[a[2]], points[apexB]) != 0) return false;
    std::array<std::uint32_t, 2> edge{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (a[i] != apexA) edge[n++] = a[i];
    }
    const GridPoint &x = points[edge[0]], &y = points[edge[1]], &r = points[apexA], &s = points[apexB];
    // Seen along the axis the plane's normal is largest on.
    const Int128 ux = y[0] - x[0], uy = y[1] - x[1], uz = y[2] - x[2];
    const Int128 vx = r[0] - x[0], vy = r[1] - x[1], vz = r[2] - x[2];
    const std::array<Int128, 3> normal{uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
    std::size_t axis = 0;
    for (std::size_t k = 1; k < 3; ++k) {
        if ((normal[k] < 0 ? -normal[k] : normal[k]) > (normal[axis] < 0 ? -normal[axis] : normal[axis])) axis = k;
    }
    const std::size_t i0 = (axis + 1) % 3, i1 = (axis + 2) % 3;
    const auto turn = [&](const GridPoint& z) {
        return signOf(static_cast<Int128>(y[i0] - x[i0]) * (z[i1] - x[i1]) - static_cast<Int128>(y[i1] - x[i1]) * (z[i0] - x[i0]));
    };
    return turn(r) == turn(s);
}

}  // namespace

bool crossesItself(const std::vector<GridPoint>& points, const std::vector<std::array<std::uint32_t, 3>>& triangles,
                   const std::vector<std::uint32_t>* groups, const std::vector<char>* unmoved) {
    using Search = SelfPairSearch<IndexedTriangles<GridPoint, std::uint32_t>>;
    const auto leftOut = [&](std::uint32_t t, std::uint32_t u) {
        return (groups && (*groups)[t] != Search::kNoGroup && (*groups)[t] == (*groups)[u]) || (unmoved && (*unmoved)[t] && (*unmoved)[u]);
    };
    // Triangles on a common edge, found by their edges: folded onto each other, or the same triangle twice.
    {
        struct EdgeUse {
            std::uint32_t lo, hi, triangle;
        };
        std::vector<EdgeUse> uses;
        uses.reserve(3 * triangles.size());
        for (std::uint32_t t = 0; t < triangles.size(); ++t) {
            for (std::size_t k = 0; k < 3; ++k) {
                const std::uint32_t u = triangles[t][k], v = triangles[t][(k + 1) % 3];
                uses.push_back({std::min(u, v), std::max(u, v), t});
            }
        }
        sortByEnds(uses, points.size());
        for (std::size_t first = 0; first < uses.size();) {
            std::size_t end = first + 1;
            while (end < uses.size() && uses[end].lo == uses[first].lo && uses[end].hi == uses[first].hi) ++end;
            for (std::size_t i = first; i < end; ++i) {
                for (std::size_t j = i + 1; j < end; ++j) {
                    const std::uint32_t t = uses[i].triangle, u = uses[j].triangle;
                    if (t == u || leftOut(t, u)) continue;
                    const Corners& a = triangles[t];
                    const Corners& b = triangles[u];
                    int shared = 0;
                    for (const std::uint32_t c : a) shared += c == b[0] || c == b[1] || c == b[2];
                    if (shared == 3 || foldedOnEdge(points, a, b)) return true;
                }
            }
            first = end;
        }
    }
    // Every other pair crosses only where an edge of one passes strictly through the other: never where
    // their bounds only touch a plane across an axis (grid coordinates, below 2^28, are exact as the
    // search reads them).
    const IndexedTriangles<GridPoint, std::uint32_t> faces{points, triangles};
    bool found = false;
    Search(faces, groups, Search::AxisTouching::LeftOut, unmoved).run([&](std::uint32_t t, std::uint32_t u) {
        const Corners& a = triangles[t];
        const Corners& b = triangles[u];
        int shared = 0;
        for (const std::uint32_t c : a) shared += c == b[0] || c == b[1] || c == b[2];
        if (shared >= 2) return false;
        found = edgeThrough(points, a, b) || edgeThrough(points, b, a);
        return found;
    });
    return found;
}

void dropStraightCorners(const PlaneGeometry& g, PolygonMesh& mesh) {
    // Per point, how many corners it is and how many of them run straight on.
    struct Use {
        PointId point;
        std::uint32_t face, index;
    };
    std::vector<Use> uses;
    uses.reserve(mesh.corners.size());
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        for (std::uint32_t i = 0; i < mesh.faces[f].size; ++i) uses.push_back({mesh.corner(f, i), f, i});
    }
    // By point; listed by face and corner already, they stay in that order for each point.
    stableSortByKey(uses, g.pointCount(), [](const Use& u) { return u.point; });
    std::vector<char> drop(mesh.corners.size(), 0);
    bool any = false;
    const auto straight = [&](std::uint32_t f, std::uint32_t i) {
        const auto n = mesh.faces[f].size;
        // Corner i runs straight on when the next corner lies on the line of the edge into i.
        return n > 3 && g.side(mesh.corner(f, i + 1), mesh.side(f, i + n - 1)) == 0;
    };
    // A point of a closed surface that only two faces use lies on the line where their planes meet when
    // the planes differ, so it runs straight on in both; asked all the same, as a face that meets itself
    // would not.
    const auto straightInBoth = [&](const Use& a, const Use& b) { return straight(a.face, a.index) && straight(b.face, b.index); };
    for (std::size_t i = 0; i + 1 < uses.size(); ++i) {
        if (uses[i].point != uses[i + 1].point || (i + 2 < uses.size() && uses[i + 2].point == uses[i].point) ||
            (i > 0 && uses[i - 1].point == uses[i].point)) {
            continue;
        }
        const Use& a = uses[i];
        const Use& b = uses[i + 1];
        if (a.face == b.face) continue;
        if (!straightInBoth(a, b)) continue;
        drop[mesh.faces[a.face].first + a.index] = 1;
        drop[mesh.faces[b.face].first + b.index] = 1;
        any = true;
    }
    if (!any) return;
    PolygonMesh out;
    std::vector<PointId> corners;
    std::vector<OrientedPlane> sides;
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        corners.clear();
        sides.clear();
        const auto& face = mesh.faces[f];
        for (std::uint32_t i = 0; i < face.size; ++i) {
            if (drop[face.first + i]) continue;
            corners.push_back(mesh.corners[face.first + i]);
            // The edge that leaves it runs on through the dropped corners, on the same line.
            sides.push_back(mesh.sides[face.first + i]);
        }
        out.addFace(face.plane, corners, sides);
    }
    mesh = std::move(out);
}

std::shared_ptr<PlaneGeometry> compactGeometry(const PlaneGeometry& geometry, PolygonMesh& mesh) {
    auto compact = std::make_shared<PlaneGeometry>();
    std::vector<PlaneId> planeCopy(geometry.keptPlaneCount() + geometry.sidePlaneCount(), kNoId);
    std::vector<PointId> pointCopy(geometry.pointCount(), kNoId);
    const auto plane = [&](PlaneId id) {
        PlaneId& copy = planeCopy[geometry.planeIndex(id)];
        if (copy == kNoId) copy = compact->copyPlane(geometry, id);
        return copy;
    };
    const auto orientedPlane = [&](OrientedPlane p) { return oriented(plane(planeOf(p)), isReversed(p)); };
    for (auto& face : mesh.faces) face.plane = orientedPlane(face.plane);
    for (auto& side : mesh.sides) side = orientedPlane(side);
    for (PointId& corner : mesh.corners) {
        PointId& copy = pointCopy[corner];
        if (copy == kNoId) {
            std::array<PlaneId, 3> planes{kNoId, kNoId, kNoId};
            if (!geometry.isGridPoint(corner)) {
                const auto& from = geometry.planesOf(corner);
                planes = {plane(from[0]), plane(from[1]), plane(from[2])};
            }
            copy = compact->copyPoint(geometry, corner, planes);
        }
        corner = copy;
    }
    return compact;
}

bool isClosed(const PolygonMesh& mesh) {
    // Every edge is used as often each way: the edges run one way (smaller point first) and those run the
    // other way are the same list once sorted (by a counting sort on their ends).
    struct Edge {
        PointId lo, hi;
    };
    std::vector<Edge> up, down;
    up.reserve(mesh.corners.size() / 2 + 1);
    down.reserve(mesh.corners.size() / 2 + 1);
    PointId largest = 0;
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        for (std::uint32_t i = 0; i < mesh.faces[f].size; ++i) {
            const PointId p = mesh.corner(f, i), q = mesh.corner(f, i + 1);
            if (p == q) return false;
            (p < q ? up : down).push_back({std::min(p, q), std::max(p, q)});
            largest = std::max(largest, std::max(p, q));
        }
    }
    if (up.size() != down.size()) return false;
    sortByEnds(up, std::size_t{largest} + 1);
    sortByEnds(down, std::size_t{largest} + 1);
    for (std::size_t i = 0; i < up.size(); ++i) {
        if (up[i].lo != down[i].lo || up[i].hi != down[i].hi) return false;
    }
    return true;
}

void triangulateFaces(const PlaneGeometry& geometry, const PolygonMesh& mesh, std::vector<std::array<PointId, 3>>& triangles) {
    // Three boundary points of a convex polygon lie on one line exactly when they lie on one of its
    // sides, so once the corners where the boundary runs straight on are known, ears are told apart
    // without further geometry: an ear is flat when its two edges lie on one line. Each edge carries the
    // number of the line it lies on; a clipped ear leaves a diagonal on a line of its own.
    std::vector<PointId> ring;
    std::vector<std::uint32_t> line;
    std::vector<std::uint32_t> next;
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        const std::uint32_t n = mesh.faces[f].size;
        if (n < 3) continue;
        ring.assign(mesh.corners.begin() + mesh.faces[f].first, mesh.corners.begin() + mesh.faces[f].first + n);
        line.assign(n, 0);
        // Corner i + 1 runs straight on when corner i + 2 lies on the line of edge i.
        std::uint32_t lines = 0;
        std::uint32_t start = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (geometry.side(mesh.corner(f, i + 2), mesh.side(f, i)) != 0) {
                start = (i + 1) % n;  // edge i + 1 starts a new line
                break;
            }
        }
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::uint32_t i = (start + k) % n;
            if (k > 0 && geometry.side(mesh.corner(f, i + 1), mesh.side(f, i + n - 1)) == 0) {
                line[i] = line[(i + n - 1) % n];
            } else {
                line[i] = lines++;
            }
        }
        std::vector<std::uint32_t> edgesOnLine(lines + n, 0);
        for (auto l : line) ++edgesOnLine[l];
        std::uint32_t distinctLines = lines;
        next.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) next[i] = (i + 1) % n;
        std::uint32_t remaining = n;
        std::uint32_t prev = n - 1;  // the corner before `at`
        std::uint32_t at = 0;
        std::uint32_t sinceClip = 0;
        while (remaining > 3 && sinceClip <= remaining) {
            const std::uint32_t after = next[at];
            // Ear (prev, at, after): edges prev->at (line[prev]) and at->after (line[at]).
            const bool flat = line[prev] == line[at];
            // Clipping leaves the lines of the other edges; a polygon on one line would be flat.
            const std::uint32_t left = distinctLines - (edgesOnLine[line[prev]] == 1 ? 1 : 0) -
                                       (edgesOnLine[line[at]] == 1 && line[at] != line[prev] ? 1 : 0);
            if (flat || left < 2) {
                prev = at;
                at = after;
                ++sinceClip;
                continue;
            }
            triangles.push_back({ring[prev], ring[at], ring[after]});
            for (std::uint32_t l : {line[prev], line[at]}) {
                if (--edgesOnLine[l] == 0) --distinctLines;
            }
            line[prev] = lines++;
            ++edgesOnLine[line[prev]];
            ++distinctLines;
            next[prev] = after;
            --remaining;
            at = after;
            sinceClip = 0;
        }
        if (remaining == 3) {
            const std::uint32_t after = next[at];
            if (line[prev] != line[at]) triangles.push_back({ring[prev], ring[at], ring[after]});
        }
    }
}

double sixTimesVolume(const PlaneGeometry& geometry, const PolygonMesh& mesh) {
    std::vector<std::array<PointId, 3>> triangles;
    triangulateFaces(geometry, mesh, triangles);
    double sum = 0;
    for (const auto& t : triangles) {
        const auto& a = geometry.approx(t[0]);
        const auto& b = geometry.approx(t[1]);
        const auto& c = geometry.approx(t[2]);
        sum += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    return sum;
}

}  // namespace quarvel::tessellation::kernel
