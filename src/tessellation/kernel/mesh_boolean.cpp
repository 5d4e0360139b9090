// The boolean operation on two polygon meshes (see polygon_mesh.hpp):
//  1. pairs of faces whose boxes overlap are intersected exactly: where two faces cross, the segment they
//     share becomes a cut of each (a line in the face's plane and the part of it on the other surface);
//     where two faces lie in one plane, the part of each one's edges inside the other becomes a cut;
//  2. each face is split along its cuts into convex pieces: a piece that a cut's segment runs through is
//     split along the whole line (within the piece), and the segment's ends become corners;
//  3. every point made on an edge, or added to one, is noted for the line the edge lies on (an edge of an
//     operand, or a cut, and the cut of the other operand along the same segment); the points noted for
//     a line are added to every edge on it, so that the pieces of both operands meet edge to edge;
//  4. pieces joined by edges that do not lie on the other surface are inside or outside it together; each
//     such group is decided where it meets the other surface (by the order of the faces around the
//     common edge) or, when it does not, by a ray;
//  5. the pieces the operation keeps make the result, those of a subtracted operand turned inside out.

#include "ir/dense_map.hpp"
#include "tessellation/kernel/face_pairs.hpp"
#include "tessellation/kernel/polygon_mesh.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

namespace quarvel::tessellation::kernel {

namespace {

// The listed faces of a mesh as the pair search reads them (its face i is listed[i]).
struct MeshFaces {
    const PlaneGeometry& g;
    const PolygonMesh& mesh;
    const std::vector<std::uint32_t>& listed;
    std::size_t size() const { return listed.size(); }
    std::uint32_t cornerCount(std::uint32_t i) const { return mesh.faces[listed[i]].size; }
    std::array<double, 3> corner(std::uint32_t i, std::uint32_t c) const { return g.approx(mesh.corners[mesh.faces[listed[i]].first + c]); }
};

// A cut of a face: the line where the face's plane meets `line`, and the part of it [from, to] that lies
// on the other surface.
struct Cut {
    PlaneId line;
    PointId from, to;
    std::uint32_t carrier;  // the cut's line (see Carriers)
    std::uint32_t order;  // cuts are applied in this order (spread, so that long runs of cuts along one
                          // curve do not all extend across the same pieces)
};

// A piece of a face: its corners, and per edge (from corner i to i + 1) its side plane and the line it
// lies on (kNoId: none that gets points). Most pieces are triangles or quadrilaterals, whose corners are
// held in place (56 bytes a piece: a large operation makes millions); larger ones are allocated.
class Piece {
public:
    Piece() = default;
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;
    Piece(Piece&& other) noexcept { take(other); }
    Piece& operator=(Piece&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~Piece() { release(); }

    [[nodiscard]] std::uint32_t size() const { return size_; }
    [[nodiscard]] std::span<const PointId> corners() const { return {data(), size_}; }
    [[nodiscard]] std::span<const OrientedPlane> sides() const { return {data() + capacity_, size_}; }
    [[nodiscard]] PointId corner(std::uint32_t i) const { return data()[i]; }
    [[nodiscard]] OrientedPlane side(std::uint32_t i) const { return data()[capacity_ + i]; }
    [[nodiscard]] std::uint32_t carrier(std::uint32_t i) const { return data()[2 * capacity_ + i]; }

    void push(PointId corner, OrientedPlane side, std::uint32_t carrier) {
        if (size_ == capacity_) grow(size_ + 1);
        std::uint32_t* d = data();
        d[size_] = corner;
        d[capacity_ + size_] = side;
        d[2 * capacity_ + size_] = carrier;
        ++size_;
    }
    // Puts the points after corner i, on edge i: each new edge takes edge i's side plane and line.
    void insertAfter(std::uint32_t i, std::span<const PointId> points) {
        const auto count = static_cast<std::uint32_t>(points.size());
        if (size_ + count > capacity_) grow(size_ + count);
        std::uint32_t* d = data();
        for (std::uint32_t row = 0; row < 3; ++row) {
            std::uint32_t* r = d + row * capacity_;
            std::copy_backward(r + i + 1, r + size_, r + size_ + count);
            for (std::uint32_t k = 0; k < count; ++k) r[i + 1 + k] = row == 0 ? points[k] : r[i];
        }
        size_ += count;
    }

private:
    static constexpr std::uint32_t kInPlace = 4;

    const std::uint32_t* data() const { return capacity_ > kInPlace ? heap_ : inPlace_; }
    std::uint32_t* data() { return capacity_ > kInPlace ? heap_ : inPlace_; }

    void grow(std::uint32_t need) {
        const std::uint32_t capacity = std::max(need, 2 * capacity_);
        auto* fresh = new std::uint32_t[3 * std::size_t{capacity}];
        const std::uint32_t* d = data();
        for (std::uint32_t row = 0; row < 3; ++row) std::copy(d + row * capacity_, d + row * capacity_ + size_, fresh + row * capacity);
        release();
        heap_ = fresh;
        capacity_ = capacity;
    }
    void release() {
        if (capacity_ > kInPlace) delete[] heap_;
        capacity_ = kInPlace;
    }
    void take(Piece& other) {
        size_ = other.size_;
        capacity_ = other.capacity_;
        if (capacity_ > kInPlace) {
            heap_ = other.heap_;
        } else {
            std::copy(other.inPlace_, other.inPlace_ + 3 * kInPlace, inPlace_);
        }
        other.size_ = 0;
        other.capacity_ = kInPlace;
    }

    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = kInPlace;
    union {
        std::uint32_t inPlace_[3 * kInPlace] = {};
        std::uint32_t* heap_;
    };
};

// The lines pieces' edges lie on, and the points made on them. A line is an edge of an operand (shared
// by the faces on both sides) or a cut; lines known to be the same (a cut and the other operand's cut
// along the same segment, a cut running along an edge) are joined.
class Carriers {
public:
    std::uint32_t original(std::uint8_t operand, PointId p, PointId q) {
        const auto [it, fresh] = originals_.try_emplace(key(operand, p, q), static_cast<std::uint32_t>(parent_.size()));
        if (fresh) {
            parent_.push_back(it->second);
            markEnd(p);
            markEnd(q);
        }
        return it->second;
    }
    std::uint32_t originalIfKnown(std::uint8_t operand, PointId p, PointId q) const {
        // Most edges asked about are far from every cut: both ends must end some line known.
        if (!endsLine(p) || !endsLine(q)) return kNoId;
        const auto it = originals_.find(key(operand, p, q));
        return it == originals_.end() ? kNoId : it->second;
    }
    std::uint32_t fresh() {
        parent_.push_back(static_cast<std::uint32_t>(parent_.size()));
        return parent_.back();
    }
    std::uint32_t find(std::uint32_t c) {
        while (parent_[c] != c) c = parent_[c] = parent_[parent_[c]];
        return c;
    }
    void link(std::uint32_t a, std::uint32_t b) {
        if (a == kNoId || b == kNoId) return;
        a = find(a);
        b = find(b);
        if (a != b) parent_[std::max(a, b)] = std::min(a, b);
    }
    void note(std::uint32_t c, PointId x) {
        if (c != kNoId) noted_.emplace_back(c, x);
    }
    std::size_t size() const { return parent_.size(); }
    std::vector<std::pair<std::uint32_t, PointId>>& noted() { return noted_; }

private:
    static std::uint64_t key(std::uint8_t operand, PointId p, PointId q) {
        return (static_cast<std::uint64_t>(std::min(p, q)) << 33) | (static_cast<std::uint64_t>(std::max(p, q)) << 1) | operand;
    }
    void markEnd(PointId p) {
        if (p >= lineEnds_.size()) lineEnds_.resize(std::max<std::size_t>(p + 1, 2 * lineEnds_.size()), 0);
        lineEnds_[p] = 1;
    }
    bool endsLine(PointId p) const { return p < lineEnds_.size() && lineEnds_[p] != 0; }

    std::vector<std::uint32_t> parent_;
    DenseMap<std::uint64_t, std::uint32_t> originals_;
    std::vector<std::uint8_t> lineEnds_;  // per point, whether it ends an edge in originals_
    std::vector<std::pair<std::uint32_t, PointId>> noted_;
};

// The operand being cut and what is known of it.
struct Operand {
    const PolygonMesh& mesh;
    // The cuts of its faces: listed as they are found, then grouped by face (in the order found) without
    // a list per face, which would cost more than the cuts themselves where few faces are cut.
    std::vector<std::pair<std::uint32_t, Cut>> found;
    std::vector<std::uint32_t> firstCut;  // per face, where its cuts start in `cuts`
    std::vector<Cut> cuts;
    explicit Operand(const PolygonMesh& m) : mesh(m) {}

    void add(std::uint32_t face, const Cut& cut) { found.emplace_back(face, cut); }
    void groupCuts() {
        groupByKey(mesh.faces.size(), [&](auto put) {
            for (const auto& [face, cut] : found) put(face, cut);
        }, firstCut, cuts);
        found = {};
    }
    void releaseCuts() {
        firstCut = {};
        cuts = {};
    }
    // The faces `near` and, in order among them, the faces that share an edge with a face that has cuts.
    // Splitting a face along a cut's line makes points on its edges, which the face across each edge must
    // take too, however far it is from the other operand.
    std::vector<std::uint32_t> withNeighboursOfCutFaces(const std::vector<std::uint32_t>& near) const {
        std::vector<std::uint64_t> cutEdges;
        for (const std::uint32_t f : near) {
            if (cutsOf(f).empty()) continue;
            for (std::uint32_t i = 0; i < mesh.faces[f].size; ++i) cutEdges.push_back(undirectedEdge(mesh.corner(f, i), mesh.corner(f, i + 1)));
        }
        if (cutEdges.empty()) return near;
        std::sort(cutEdges.begin(), cutEdges.end());
        std::vector<std::uint32_t> listed;
        listed.reserve(near.size());
        std::size_t next = 0;
        for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
            if (next < near.size() && near[next] == f) {
                listed.push_back(f);
                ++next;
                continue;
            }
            for (std::uint32_t i = 0; i < mesh.faces[f].size; ++i) {
                if (std::binary_search(cutEdges.begin(), cutEdges.end(), undirectedEdge(mesh.corner(f, i), mesh.corner(f, i + 1)))) {
                    listed.push_back(f);
                    break;
                }
            }
        }
        return listed;
    }
    std::span<const Cut> cutsOf(std::uint32_t face) const { return {cuts.data() + firstCut[face], firstCut[face + 1] - firstCut[face]}; }
};

std::uint32_t spread(std::uint32_t a, std::uint32_t b) {
    std::uint64_t h = (static_cast<std::uint64_t>(a) << 32 | b) * 0x9e3779b97f4a7c15ull;
    return static_cast<std::uint32_t>(h >> 32);
}

// A box of approximate coordinates (see PlaneGeometry::approx).
struct ApproxBox {
    std::array<double, 3> lo, hi;

    explicit ApproxBox(const std::array<double, 3>& p = {0, 0, 0}) : lo(p), hi(p), magnitude_(largestOf(p)) {}
    // The box from lo to hi (its magnitude worked out once, not per point added).
    ApproxBox(const std::array<double, 3>& low, const std::array<double, 3>& high)
        : lo(low), hi(high), magnitude_(std::max(largestOf(low), largestOf(high))) {}
    void add(const ApproxBox& o) {
        for (std::size_t k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], o.lo[k]);
            hi[k] = std::max(hi[k], o.hi[k]);
        }
        magnitude_ = std::max(magnitude_, o.magnitude_);
    }
    bool holds(const ApproxBox& o) const {
        for (std::size_t k = 0; k < 3; ++k) {
            if (o.lo[k] < lo[k] || o.hi[k] > hi[k]) return false;
        }
        return true;
    }
    // The largest absolute coordinate (kept as points are added: most boxes are tested many times).
    double magnitude() const { return magnitude_; }
    // Whether the boxes are apart by a margin that covers the error of the approximate coordinates.
    bool surelyApart(const ApproxBox& o) const {
        const double margin = std::max(magnitude_, o.magnitude_) * 0x1p-40;
        for (std::size_t k = 0; k < 3; ++k) {
            if (lo[k] > o.hi[k] + margin || o.lo[k] > hi[k] + margin) return true;
        }
        return false;
    }

private:
    static double largestOf(const std::array<double, 3>& p) { return std::max({std::abs(p[0]), std::abs(p[1]), std::abs(p[2])}); }

    double magnitude_;
};

// The side of the plane the box lies on strictly (1 its front, -1 its back), by a margin that covers the
// error of the approximate coordinates and of this sum; 0 where that does not tell.
inline int surelySideOf(const ApproxBox& box, const Plane& q) {
    double least = q.approxOffset, most = q.approxOffset, magnitude = std::abs(q.approxOffset);
    for (std::size_t k = 0; k < 3; ++k) {
        const double n = static_cast<double>(q.normal[k]);
        const double a = n * box.lo[k], b = n * box.hi[k];
        least += std::min(a, b);
        most += std::max(a, b);
        magnitude += std::max(std::abs(a), std::abs(b));
    }
    const double margin = magnitude * 0x1p-47;
    return least > margin ? 1 : (most < -margin ? -1 : 0);
}

// The box of the points' approximate coordinates.
ApproxBox approxBoxOf(const PlaneGeometry& g, std::span<const PointId> points) {
    std::array<double, 3> lo = g.approx(points.front()), hi = lo;
    for (const PointId p : points.subspan(1)) {
        const auto& a = g.approx(p);
        for (std::size_t k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], a[k]);
            hi[k] = std::max(hi[k], a[k]);
        }
    }
    return ApproxBox(lo, hi);
}

// The faces of `mesh` that may reach into `box`, in order. The others lie outside it, by more than the
// error of the approximate coordinates: nothing of them meets what the box holds.
std::vector<std::uint32_t> facesReaching(const PlaneGeometry& g, const PolygonMesh& mesh, const ApproxBox& box) {
    std::vector<std::uint32_t> reaching;
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& face = mesh.faces[f];
        if (!approxBoxOf(g, {mesh.corners.data() + face.first, face.size}).surelyApart(box)) reaching.push_back(f);
    }
    return reaching;
}

class Intersector {
public:
    Intersector(PlaneGeometry& g, Operand& a, Operand& b, Carriers& carriers) : g_(g), a_(a), b_(b), carriers_(carriers) {}

    // Set when planes that must meet in a point do not: an operand is not the closed surface of convex
    // faces it should be, and the operation cannot be carried out.
    bool failed = false;

    void intersect(std::uint32_t fa, std::uint32_t fb) {
        const PolygonMesh& ma = a_.mesh;
        const PolygonMesh& mb = b_.mesh;
        const OrientedPlane pa = ma.faces[fa].plane, pb = mb.faces[fb].plane;
        // Most pairs of faces whose boxes overlap do not cut each other: their candidate points are
        // transient, and only the ends of a cut are kept.
        g_.forgetTransient();
        if (planeOf(pa) == planeOf(pb)) {
            clipEdges(mb, 1, fb, ma, fa, a_, spread(fa, fb));
            clipEdges(ma, 0, fa, mb, fb, b_, spread(fb, fa));
            coplanar_.emplace_back(fa, fb);
            return;
        }
        if (!straddles(ma, fa, pb, sidesA_) || !straddles(mb, fb, pa, sidesB_)) return;
        // Along the line running along n_a x n_b.
        const PlaneGeometry::Line line = g_.line(pa, pb);
        // Faces whose boxes overlap often meet the line in parts that surely lie apart on it: then no
        // point where their edges cross it is worth making (about half the pairs of a turned solid's).
        const Reach reachA = reachAlong(line, ma, fa, sidesA_), reachB = reachAlong(line, mb, fb, sidesB_);
        if (reachA.hi < reachB.lo || reachB.hi < reachA.lo) return;
        const auto ia = interval(ma, fa, pa, pb, sidesA_, line);
        const auto ib = interval(mb, fb, pb, pa, sidesB_, line);
        if (!ia || !ib) return;
        const PointId from = g_.compareAlong(line, ia->first, ib->first) >= 0 ? ia->first : ib->first;
        const PointId to = g_.compareAlong(line, ia->second, ib->second) <= 0 ? ia->second : ib->second;
        if (g_.compareAlong(line, from, to) >= 0) return;
        const PointId keptFrom = g_.keep(from), keptTo = g_.keep(to);
        const std::uint32_t carrier = carriers_.fresh();
        a_.add(fa, {planeOf(pb), keptFrom, keptTo, carrier, spread(fa, fb)});
        b_.add(fb, {planeOf(pa), keptFrom, keptTo, carrier, spread(fb, fa)});
    }

private:
    ApproxBox boxOfFace(const PolygonMesh& m, std::uint32_t f) const {
        return approxBoxOf(g_, {m.corners.data() + m.faces[f].first, m.faces[f].size});
    }

    // Whether the face has corners on both sides of the plane, or on it; the side of each corner in `sides`.
    bool straddles(const PolygonMesh& m, std::uint32_t f, OrientedPlane plane, std::vector<int>& sides) {
        sides.resize(m.faces[f].size);
        g_.sides({m.corners.data() + m.faces[f].first, m.faces[f].size}, plane, sides.data());
        bool front = false, back = false;
        for (const int s : sides) {
            front |= s >= 0;
            back |= s <= 0;
        }
        return front && back;
    }

    // Bounds of the places (dot products with the line's direction) of the points where the face meets the
    // line, given its corners' sides of the other plane: each is a corner on that plane or lies on an edge
    // crossing it, between the edge's ends. Widened by far more than the error of the approximate
    // coordinates and direction (each within 2^-52 relative): the true places lie within.
    struct Reach {
        double lo, hi;
    };
    Reach reachAlong(const PlaneGeometry::Line& line, const PolygonMesh& m, std::uint32_t f, const std::vector<int>& sides) const {
        Reach r{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
        const auto include = [&](PointId p) {
            const auto& a = g_.approx(p);
            double at = 0, magnitude = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                const double term = line.direction[k] * a[k];
                at += term;
                magnitude += std::abs(term);
            }
            const double margin = magnitude * 0x1p-47;
            r.lo = std::min(r.lo, at - margin);
            r.hi = std::max(r.hi, at + margin);
        };
        const std::uint32_t n = m.faces[f].size;
        for (std::uint32_t i = 0; i < n; ++i) {
            const int s = sides[i], t = sides[i + 1 == n ? 0 : i + 1];
            if (s == 0) include(m.corner(f, i));
            if (s * t < 0) {
                include(m.corner(f, i));
                include(m.corner(f, i + 1));
            }
        }
        return r;
    }

    // The first and last point where the face (in plane p) meets plane q along the line, given its
    // corners' sides of q.
    std::optional<std::pair<PointId, PointId>> interval(const PolygonMesh& m, std::uint32_t f, OrientedPlane p, OrientedPlane q,
                                                        const std::vector<int>& sides, const PlaneGeometry::Line& line) {
        const std::uint32_t n = m.faces[f].size;
        std::optional<std::pair<PointId, PointId>> range;
        auto add = [&](PointId x) {
            if (!range) {
                range = std::pair{x, x};
                return;
            }
            if (g_.compareAlong(line, x, range->first) < 0) range->first = x;
            if (g_.compareAlong(line, x, range->second) > 0) range->second = x;
        };
        for (std::uint32_t i = 0; i < n; ++i) {
            const int s = sides[i], t = sides[(i + 1) % n];
            if (s == 0) add(m.corner(f, i));
            if (s * t < 0) {
                const PointId x = g_.meetTransient(planeOf(p), planeOf(m.side(f, i)), planeOf(q));
                if (x == kNoId) {
                    failed = true;
                    return std::nullopt;
                }
                add(x);
            }
        }
        return range;
    }

    // The side planes of the face's edges, read once for the segments clipped against it in turn (side
    // planes are unpacked each time they are read).
    const std::vector<Plane>& edgePlanesOf(const PolygonMesh& m, std::uint32_t f) {
        if (&m != edgePlanesMesh_ || f != edgePlanesFace_) {
            edgePlanes_.clear();
            for (std::uint32_t i = 0; i < m.faces[f].size; ++i) edgePlanes_.push_back(g_.plane(planeOf(m.side(f, i))));
            edgePlanesMesh_ = &m;
            edgePlanesFace_ = f;
        }
        return edgePlanes_;
    }

    // The part of the segment from `from` to `to` on the line where face `fa` of `ma` meets the plane
    // `line` that lies in the face (its closure), with its ends kept; nothing where none does.
    std::optional<std::pair<PointId, PointId>> clipSegment(PointId from, PointId to, PlaneId line, const PolygonMesh& ma, std::uint32_t fa) {
        const PlaneId plane = planeOf(ma.faces[fa].plane);
        // A segment surely in front of an edge's side plane keeps all of itself there (as the exact sides
        // of its ends would tell): a large face in the plane of many small ones clips each of their edges
        // against all of its own.
        const ApproxBox segment = approxBoxOf(g_, std::array{from, to});
        const std::vector<Plane>& edgePlanes = edgePlanesOf(ma, fa);
        for (std::uint32_t i = 0; i < ma.faces[fa].size; ++i) {
            const OrientedPlane edge = ma.side(fa, i);
            if (surelySideOf(segment, edgePlanes[i]) == (isReversed(edge) ? -1 : 1)) continue;
            const int s0 = g_.side(from, edge, edgePlanes[i]), s1 = g_.side(to, edge, edgePlanes[i]);
            if (s0 >= 0 && s1 >= 0) continue;
            if (s0 <= 0 && s1 <= 0) return std::nullopt;
            const PointId x = g_.meetTransient(plane, line, planeOf(edge));
            if (x == kNoId) {
                failed = true;
                return std::nullopt;
            }
            if (s0 < 0) {
                from = x;
            } else {
                to = x;
            }
        }
        from = g_.keep(from);
        to = g_.keep(to);
        if (from == to) return std::nullopt;
        return std::pair{from, to};
    }

    // Cuts on face `fa` of `ma` (the mesh of `into`) from the edges of the face `fb` of `mb` (operand
    // `which`) lying in the same plane: the part of each edge inside the face (its closure), on the line
    // of that edge.
    void clipEdges(const PolygonMesh& mb, std::uint8_t which, std::uint32_t fb, const PolygonMesh& ma, std::uint32_t fa,
                   Operand& into, std::uint32_t order) {
        // An edge that stays away from the face has no part in it: a large face in the plane of many small
        // ones would otherwise clip every edge of its own against each of them.
        const ApproxBox faceBox = boxOfFace(ma, fa);
        for (std::uint32_t j = 0; j < mb.faces[fb].size; ++j) {
            if (approxBoxOf(g_, std::array{mb.corner(fb, j), mb.corner(fb, j + 1)}).surelyApart(faceBox)) continue;
            const OrientedPlane line = mb.side(fb, j);
            const auto clipped = clipSegment(mb.corner(fb, j), mb.corner(fb, j + 1), planeOf(line), ma, fa);
            if (!clipped) continue;
            const std::uint32_t carrier = carriers_.original(which, mb.corner(fb, j), mb.corner(fb, j + 1));
            into.add(fa, {planeOf(line), clipped->first, clipped->second, carrier, order});
        }
    }

public:
    // Faces of the two operands that lie in one plane are cut alike where they overlap: each also takes
    // the cuts the other took there. An operand whose surface touches itself along a line inside such a
    // face (a part standing on it) cuts the other operand's face along that line, but not its own; left
    // so, the two faces' pieces did not match, and pieces were taken as inside where they lay on the other
    // operand. Called once every pair of faces is cut.
    void shareCoplanarCuts() {
        if (coplanar_.empty()) return;
        // Each operand's cuts found so far on its faces that lie in the plane of a face of the other,
        // grouped by face, with their boxes. A face in the plane of many small ones of the other operand
        // would test each of its cuts against each of them: within each face's group, the cuts are also
        // sorted by where their boxes begin along the axis the group spreads most on.
        struct ByFace {
            std::vector<std::uint32_t> first;
            std::vector<Cut> cuts;
            std::vector<ApproxBox> boxes;
            std::vector<std::uint32_t> sorted;  // each group's cuts in the order of starts
            std::vector<double> starts;
            struct Group {
                std::size_t axis = 0;
                double reach = 0;    // the longest extent of a box along it
                double largest = 0;  // the largest magnitude of a box
            };
            std::vector<Group> groups;  // per face
        };
        const auto byFace = [&](const Operand& op, bool left) {
            std::vector<char> shares(op.mesh.faces.size(), 0);
            for (const auto& [fa, fb] : coplanar_) shares[left ? fa : fb] = 1;
            ByFace index;
            groupByKey(op.mesh.faces.size(), [&](auto put) {
                for (const auto& [face, cut] : op.found) {
                    if (shares[face]) put(face, cut);
                }
            }, index.first, index.cuts);
            index.boxes.reserve(index.cuts.size());
            for (const Cut& cut : index.cuts) index.boxes.push_back(approxBoxOf(g_, std::array{cut.from, cut.to}));
            index.sorted.resize(index.cuts.size());
            std::iota(index.sorted.begin(), index.sorted.end(), 0u);
            index.starts.resize(index.cuts.size());
            index.groups.resize(op.mesh.faces.size());
            for (std::uint32_t f = 0; f < op.mesh.faces.size(); ++f) {
                const std::uint32_t begin = index.first[f], end = index.first[f + 1];
                if (begin == end) continue;
                auto& group = index.groups[f];
                ApproxBox all = index.boxes[begin];
                for (std::uint32_t k = begin; k < end; ++k) all.add(index.boxes[k]);
                group.largest = all.magnitude();
                for (std::size_t j = 1; j < 3; ++j) {
                    if (all.hi[j] - all.lo[j] > all.hi[group.axis] - all.lo[group.axis]) group.axis = j;
                }
                const std::size_t axis = group.axis;
                for (std::uint32_t k = begin; k < end; ++k) group.reach = std::max(group.reach, index.boxes[k].hi[axis] - index.boxes[k].lo[axis]);
                std::sort(index.sorted.begin() + begin, index.sorted.begin() + end,
                          [&](std::uint32_t x, std::uint32_t y) { return index.boxes[x].lo[axis] < index.boxes[y].lo[axis]; });
                for (std::uint32_t i = begin; i < end; ++i) index.starts[i] = index.boxes[index.sorted[i]].lo[axis];
            }
            return index;
        };
        const ByFace fromA = byFace(a_, true), fromB = byFace(b_, false);
        std::vector<std::uint32_t> near;
        const auto share = [&](const ByFace& index, std::uint32_t face, const PolygonMesh& into, std::uint32_t intoFace, Operand& target,
                               std::uint32_t order) {
            // Cuts that stay away from the face (a large face in the plane of many small ones gets theirs
            // only where they lie on it) are not clipped to it. Those whose boxes begin beyond the face's
            // box along the group's axis, or end before it (none begins before the longest extent does),
            // by twice the margin of any pair (the rounding of these bounds is far below it) are surely
            // apart from it; the others are tested one by one, in their order.
            const ApproxBox faceBox = boxOfFace(into, intoFace);
            const auto& group = index.groups[face];
            const double margin = 2 * std::max(group.largest, faceBox.magnitude()) * 0x1p-40;
            const auto begin = index.starts.begin() + index.first[face], end = index.starts.begin() + index.first[face + 1];
            near.clear();
            for (auto it = std::lower_bound(begin, end, faceBox.lo[group.axis] - margin - group.reach); it != end && *it <= faceBox.hi[group.axis] + margin; ++it) {
                near.push_back(index.sorted[static_cast<std::size_t>(it - index.starts.begin())]);
            }
            std::sort(near.begin(), near.end());
            for (const std::uint32_t k : near) {
                if (index.boxes[k].surelyApart(faceBox)) continue;
                const Cut& cut = index.cuts[k];
                g_.forgetTransient();
                const auto clipped = clipSegment(cut.from, cut.to, cut.line, into, intoFace);
                if (clipped) target.add(intoFace, {cut.line, clipped->first, clipped->second, cut.carrier, order});
            }
        };
        for (const auto& [fa, fb] : coplanar_) {
            share(fromB, fb, a_.mesh, fa, a_, spread(fa, fb));
            share(fromA, fa, b_.mesh, fb, b_, spread(fb, fa));
        }
    }

private:

    PlaneGeometry& g_;
    Operand& a_;
    Operand& b_;
    Carriers& carriers_;
    std::vector<int> sidesA_, sidesB_;
    std::vector<Plane> edgePlanes_;  // see edgePlanesOf
    const PolygonMesh* edgePlanesMesh_ = nullptr;
    std::uint32_t edgePlanesFace_ = kNoId;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> coplanar_;  // pairs of faces in one plane
};

// A key of the line where a face's plane F meets another plane P: the coefficients of the plane through
// that line along axis a (F_a P - P_a F, with F_a not zero), taken modulo the prime 2^61 - 1 and scaled
// there to make the first one that is not zero 1. Two lines in F are one line exactly when those planes
// are multiples of each other, and then their keys are equal, unless the prime divides the factor (in
// lowest terms), when one of the keys is unknown (all zero). Different lines may share a key (rarely): keys
// tell only where lines surely differ.
struct LineKey {
    static constexpr std::uint64_t kPrime = (std::uint64_t{1} << 61) - 1;
    std::array<std::uint64_t, 3> c{};

    static LineKey of(const Plane& f, const Plane& p, std::size_t a) {
        const std::uint64_t fa = residue(f.normal[a]), pa = residue(p.normal[a]);
        LineKey key;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t j = (a + 1 + k) % 3;  // the two other axes, then the offset
            const std::uint64_t fj = k < 2 ? residue(f.normal[j]) : residue(f.offset);
            const std::uint64_t pj = k < 2 ? residue(p.normal[j]) : residue(p.offset);
            key.c[k] = add(product(fa, pj), kPrime - product(pa, fj));
        }
        // Lines are planes along axis a that meet F; a key with both direction terms zero is no line's
        // (P parallel to F, or the prime dividing): unknown.
        if (key.c[0] == 0 && key.c[1] == 0) return {};
        const std::uint64_t scale = inverse(key.c[0] != 0 ? key.c[0] : key.c[1]);
        for (std::uint64_t& x : key.c) x = product(x, scale);
        return key;
    }
    bool unknown() const { return c[0] == 0 && c[1] == 0; }
    auto operator<=>(const LineKey&) const = default;

    static std::uint64_t reduce(std::uint64_t x) {
        x = (x & kPrime) + (x >> 61);
        return x >= kPrime ? x - kPrime : x;
    }
    static std::uint64_t residue(Int128 x) {
        const Int128 r = x % static_cast<Int128>(kPrime);
        return static_cast<std::uint64_t>(r < 0 ? r + static_cast<Int128>(kPrime) : r);
    }
    static std::uint64_t add(std::uint64_t x, std::uint64_t y) { return reduce(x + y); }
    static std::uint64_t product(std::uint64_t x, std::uint64_t y) {
        const UInt128 t = static_cast<UInt128>(x) * y;  // below 2^122
        return reduce((static_cast<std::uint64_t>(t) & kPrime) + static_cast<std::uint64_t>(t >> 61));
    }
    // x^(p - 2), the inverse of x (not zero) modulo the prime.
    static std::uint64_t inverse(std::uint64_t x) {
        std::uint64_t result = 1;
        for (std::uint64_t e = kPrime - 2; e != 0; e >>= 1, x = product(x, x)) {
            if ((e & 1) != 0) result = product(result, x);
        }
        return result;
    }
};

// Splits a face into convex pieces along its cuts.
class FaceSplitter {
public:
    FaceSplitter(PlaneGeometry& g, Carriers& carriers) : g_(g), carriers_(carriers) {}

    bool failed = false;  // as Intersector::failed

    // The face lies in `plane`.
    void split(OrientedPlane plane, Piece face, std::span<const Cut> faceCuts, std::vector<Piece>& pieces) {
        plane_ = plane;
        cuts_.assign(faceCuts.begin(), faceCuts.end());
        std::sort(cuts_.begin(), cuts_.end(), [](const Cut& x, const Cut& y) { return x.order < y.order; });
        first_ = pieces.size();
        boxes_.assign(1, boxOf(face));
        lines_.assign(1, {kNoId, kNoId});
        nodes_.assign(1, SplitNode{boxes_[0], kNoId, kNoId, kNoId, 0});
        nodeOf_.assign(1, 0);
        outline_.assign(face.corners().begin(), face.corners().end());
        outlineCarriers_.resize(outline_.size());
        for (std::uint32_t i = 0; i < outline_.size(); ++i) outlineCarriers_[i] = face.carrier(i);
        pieces.push_back(std::move(face));
        // Keys cost more than they save on a face of few cuts, whose pieces are few: there every cut that
        // no face edge carries visits the pieces its line may pass through.
        const bool keyed = cuts_.size() >= kKeyedCuts;
        if (keyed) markSharedLines();
        for (std::size_t c = 0; c < cuts_.size(); ++c) {
            const Cut& cut = cuts_[c];
            cutPlane_ = g_.plane(cut.line);
            const Plane& line = cutPlane_;
            segmentBox_ = approxBoxOf(g_, std::array{cut.from, cut.to});
            cutLine_ = g_.line(plane_, oriented(cut.line, false));
            // A cut along an edge of the face splits nothing. The pieces its segment stays away from would
            // only have their edges on that line joined to it, all of them parts of the face's edge: it is
            // joined to that edge's line once, and only the pieces its segment may reach are visited. So
            // too for a cut whose line no other cut of the face runs along: the edges of pieces lie on the
            // face's edges and on the lines of its cuts, so none of the pieces its segment stays away from
            // has an edge on its line, and it does nothing to them (the tangents of a curve's cuts pass
            // through most pieces of the face).
            const std::uint32_t along = cut.carrier == kNoId ? kNoId : outlineEdgeOn(cut);
            if (along != kNoId) carriers_.link(cut.carrier, outlineCarriers_[along]);
            // Otherwise every piece the line may pass through is visited (on a face whose lines keys tell
            // apart, only near the segment or the pieces split along the line, below). Either way the pieces
            // are found through the tree of splits: a box surely on one side of the line (or apart from what
            // it may reach) holds only pieces whose boxes are too (the tests can only pass for a box within
            // one that passes), so these are the pieces a test of every piece's box finds, in the same order.
            const bool segmentOnly = along != kNoId || (keyed && !lineShared_[c]);
            // A line other cuts share has edges on it only in the pieces the cuts along it split and in their
            // parts (or along the face's edge, above): away from its segment, a cut visits only those.
            group_ = keyed && !segmentOnly ? lineGroup_[c] : kNoId;
            const bool bounded = group_ != kNoId;
            ApproxBox reach = segmentBox_;
            if (bounded && groupSplit_[group_]) reach.add(groupBox_[group_]);
            reached_.clear();
            stack_.assign(1, 0);
            while (!stack_.empty()) {
                const SplitNode& node = nodes_[stack_.back()];
                stack_.pop_back();
                if (((segmentOnly || bounded) && node.box.surelyApart(reach)) || surelyOneSide(node.box, line)) continue;
                if (node.front == kNoId) {
                    reached_.push_back(node.piece);
                } else {
                    stack_.push_back(node.front);
                    stack_.push_back(node.back);
                }
            }
            std::sort(reached_.begin(), reached_.end());
            for (const std::uint32_t i : reached_) apply(cut, first_ + i, pieces);
        }
    }

private:
    ApproxBox boxOf(const Piece& piece) const { return approxBoxOf(g_, piece.corners()); }

    static constexpr std::size_t kKeyedCuts = 64;

    // Per cut, whether another cut of the face may run along its line: cuts of one plane do; cuts of
    // different planes do where the planes' lines have one key (see LineKey). Where the face's plane and
    // all of its cuts' planes lie across axes (the faces of boxes), different planes meet it in
    // different lines, and no key is worked out.
    void markSharedLines() {
        byPlane_.clear();
        for (std::uint32_t c = 0; c < cuts_.size(); ++c) byPlane_.emplace_back(cuts_[c].line, c);
        std::sort(byPlane_.begin(), byPlane_.end());
        lineShared_.assign(cuts_.size(), 0);
        lineGroup_.assign(cuts_.size(), kNoId);
        const Plane& face = g_.plane(planeOf(plane_));
        const std::size_t axis = acrossAxis(face);
        bool acrossAxes = axis < 3;
        planeRuns_.clear();
        for (std::size_t i = 0; i < byPlane_.size();) {
            std::size_t j = i + 1;
            while (j < byPlane_.size() && byPlane_[j].first == byPlane_[i].first) ++j;
            for (std::size_t k = i; j - i > 1 && k < j; ++k) lineShared_[byPlane_[k].second] = 1;
            const std::size_t cutAxis = acrossAxis(g_.plane(byPlane_[i].first));
            acrossAxes = acrossAxes && cutAxis < 3 && cutAxis != axis;
            // One group per plane, until keys join them.
            for (std::size_t k = i; k < j; ++k) lineGroup_[byPlane_[k].second] = static_cast<std::uint32_t>(planeRuns_.size());
            planeRuns_.push_back({i, j});
            i = j;
        }
        groupBox_.resize(planeRuns_.size());
        groupSplit_.assign(planeRuns_.size(), 0);
        if (acrossAxes || planeRuns_.size() < 2) return;
        std::size_t keyAxis = 0;
        for (std::size_t k = 1; k < 3; ++k) {
            if (std::abs(face.normal[k]) > std::abs(face.normal[keyAxis])) keyAxis = k;
        }
        keys_.clear();
        for (std::uint32_t r = 0; r < planeRuns_.size(); ++r) {
            keys_.emplace_back(LineKey::of(face, g_.plane(byPlane_[planeRuns_[r][0]].first), keyAxis), r);
        }
        std::sort(keys_.begin(), keys_.end());
        // Planes whose lines have one key are one group, as are all whose keys are unknown (the first of
        // them sorts first).
        const auto groupOf = [&](std::size_t i) {
            return keys_[i].first.unknown() ? keys_.front().second : (i > 0 && keys_[i - 1].first == keys_[i].first ? keys_[i - 1].second : keys_[i].second);
        };
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            const bool same = (i > 0 && keys_[i - 1].first == keys_[i].first) || (i + 1 < keys_.size() && keys_[i + 1].first == keys_[i].first);
            if (!same && !keys_[i].first.unknown()) continue;
            const auto [first, end] = planeRuns_[keys_[i].second];
            const std::uint32_t group = groupOf(i);
            keys_[i].second = group;  // the next key's run joins this group
            for (std::size_t k = first; k < end; ++k) {
                lineShared_[byPlane_[k].second] = 1;
                lineGroup_[byPlane_[k].second] = group;
            }
        }
    }

    // The edge of the face whose line the cut runs along (both its ends on the cut's plane), or kNoId.
    std::uint32_t outlineEdgeOn(const Cut& cut) const {
        const OrientedPlane plane = oriented(cut.line, false);
        const auto n = static_cast<std::uint32_t>(outline_.size());
        int previous = g_.side(outline_[n - 1], plane, cutPlane_);
        for (std::uint32_t i = 0; i < n; ++i) {
            const int here = g_.side(outline_[i], plane, cutPlane_);
            if (previous == 0 && here == 0) return (i + n - 1) % n;
            previous = here;
        }
        return kNoId;
    }

    // Whether the box lies strictly on one side of the plane (see surelySideOf): its pieces' corners are
    // then all on that side, and the cut neither splits the piece nor runs along an edge of it.
    static bool surelyOneSide(const ApproxBox& box, const Plane& q) { return surelySideOf(box, q) != 0; }

    // Along the line of the cut being applied, running along n_face x n_line.
    int along(PointId u, PointId v) const { return g_.compareAlong(cutLine_, u, v); }

    void apply(const Cut& cut, std::size_t index, std::vector<Piece>& pieces) {
        Piece& piece = pieces[index];
        const std::size_t n = piece.size();
        sides_.resize(n);
        const bool segmentApart = boxes_[index - first_].surelyApart(segmentBox_);
        auto& joined = lines_[index - first_];
        if (segmentApart && cut.carrier != kNoId) {
            // Its edges on a line it has been joined along are all joined to it: nothing more to do.
            const std::uint32_t line = carriers_.find(cut.carrier);
            if (joined[0] == line || joined[1] == line) return;
            if (joinAlongKnownEdge(cut, piece)) {
                joined = {carriers_.find(cut.carrier), joined[0]};
                return;
            }
        }
        joined = {kNoId, kNoId};
        bool front = false, back = false;
        if (segmentApart) {
            for (std::size_t i = 0; i < n; ++i) {
                sides_[i] = g_.side(piece.corner(i), oriented(cut.line, false), cutPlane_);
                front |= sides_[i] > 0;
                back |= sides_[i] < 0;
                // The line runs through the piece but the segment stays away from it: nothing to split
                // (below), and no point where the piece's edges cross the line is worth making. A long
                // straight cut runs through most pieces of a face that many cuts have split.
                if (front && back) return;
            }
        } else {
            g_.sides(piece.corners(), oriented(cut.line, false), sides_.data());
            for (const int s : sides_) {
                front |= s > 0;
                back |= s < 0;
            }
        }
        if (!(front && back)) {
            // The line does not run through the piece: the segment's ends may still lie on an edge (not
            // when the segment stays away from the piece; the edges on its line are joined to it all the
            // same).
            insertOnEdges(cut, piece, sides_, !segmentApart);
            return;
        }
        if (segmentMissesChord(cut, piece)) return;
        // The boundary with the points where edges cross the line added, each with the side plane of
        // the edge that leaves it.
        ring_.clear();
        ringSides_.clear();
        ringCarriers_.clear();
        ringSign_.clear();
        crossings_.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const int s = sides_[i], t = sides_[(i + 1) % n];
            ring_.push_back(piece.corner(i));
            ringSides_.push_back(piece.side(i));
            ringCarriers_.push_back(piece.carrier(i));
            ringSign_.push_back(s);
            if (s * t < 0) {
                const PointId x = g_.meet(planeOf(plane_), planeOf(piece.side(i)), cut.line);
                if (x == kNoId) {
                    failed = true;
                    return;
                }
                ring_.push_back(x);
                ringSides_.push_back(piece.side(i));
                ringCarriers_.push_back(piece.carrier(i));
                ringSign_.push_back(0);
                crossings_.emplace_back(piece.carrier(i), x);
            }
        }
        // A convex piece with corners on both sides meets the line in exactly two points: the chord.
        PointId chord[2] = {kNoId, kNoId};
        int found = 0;
        for (std::size_t k = 0; k < ring_.size(); ++k) {
            if (ringSign_[k] == 0 && found < 2) chord[found++] = ring_[k];
        }
        if (found != 2) return;
        // Split only where the cut's segment reaches into the piece.
        PointId lo = chord[0], hi = chord[1];
        if (along(lo, hi) > 0) std::swap(lo, hi);
        PointId from = cut.from, to = cut.to;
        if (along(from, to) > 0) std::swap(from, to);
        if (along(from, hi) >= 0 || along(lo, to) >= 0) return;

        for (const auto& [carrier, x] : crossings_) carriers_.note(carrier, x);
        // The chord's ends lie on the cut's line too: an end inside the other operand's segment splits
        // its edge there.
        carriers_.note(cut.carrier, chord[0]);
        carriers_.note(cut.carrier, chord[1]);
        Piece frontPiece, backPiece;
        std::vector<int> frontSides, backSides;
        build(1, cut, frontPiece, frontSides);
        build(-1, cut, backPiece, backSides);
        pieces[index] = std::move(frontPiece);
        pieces.push_back(std::move(backPiece));
        insertOnEdges(cut, pieces[index], frontSides);
        insertOnEdges(cut, pieces.back(), backSides);
        boxes_[index - first_] = boxOf(pieces[index]);
        boxes_.push_back(boxOf(pieces.back()));
        lines_.push_back({kNoId, kNoId});
        if (group_ != kNoId) {
            ApproxBox& box = groupBox_[group_];
            if (!groupSplit_[group_]) box = boxes_[index - first_];
            groupSplit_[group_] = 1;
            box.add(boxes_[index - first_]);
            box.add(boxes_.back());
        }
        // Its node holds the two pieces now; it and the nodes above it take in their boxes (approximate
        // corners made on its edges may lie a little outside its box).
        const std::uint32_t split = nodeOf_[index - first_];
        const auto parts = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back({boxes_[index - first_], kNoId, kNoId, split, static_cast<std::uint32_t>(index - first_)});
        nodes_.push_back({boxes_.back(), kNoId, kNoId, split, static_cast<std::uint32_t>(boxes_.size() - 1)});
        nodes_[split].front = parts;
        nodes_[split].back = parts + 1;
        nodeOf_[index - first_] = parts;
        nodeOf_.push_back(parts + 1);
        for (std::uint32_t n = split; n != kNoId && !(nodes_[n].box.holds(boxes_[index - first_]) && nodes_[n].box.holds(boxes_.back())); n = nodes_[n].up) {
            nodes_[n].box.add(boxes_[index - first_]);
            nodes_[n].box.add(boxes_.back());
        }
    }

    // Whether the cut's segment surely stays out of the piece's chord (its part of the line), told where
    // the line crosses two edges of the piece (no corner on it) without making the points where it does:
    // side planes face into their piece, so a point of the line lies beyond the end of the chord on an
    // edge where it is on the back of that edge's side plane, or on it. False where a corner lies on the
    // line (the caller compares along the line). Most pieces that a curve's cut line crosses near its
    // segment are not split; their crossing points would be made for nothing.
    bool segmentMissesChord(const Cut& cut, const Piece& piece) const {
        const std::size_t n = piece.size();
        std::uint32_t edges[2];
        int found = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const int s = sides_[i], t = sides_[i + 1 == n ? 0 : i + 1];
            if (s == 0) return false;
            if (s * t < 0 && found < 2) edges[found++] = static_cast<std::uint32_t>(i);
        }
        if (found != 2) return false;
        for (const std::uint32_t i : edges) {
            const OrientedPlane side = piece.side(i);
            if (g_.side(cut.from, side) <= 0 && g_.side(cut.to, side) <= 0) return true;
        }
        return false;
    }

    // Where an edge of the piece lies on a line already joined to the cut's (lines are joined only where
    // they are one line), the piece lies on one side of the cut's line, and a cut whose segment stays away
    // does no more to it than join the lines of its edges on that line. Those edges run on from the known
    // one; they are joined without working out the side of every corner (a cut along a long edge of a
    // face passes every piece on that edge: half the cuts of the faces of a grid of bars). False where no
    // edge is known to lie on the cut's line.
    bool joinAlongKnownEdge(const Cut& cut, const Piece& piece) {
        if (cut.carrier == kNoId) return false;
        const std::uint32_t line = carriers_.find(cut.carrier);
        const auto onLine = [&](std::uint32_t edge) {
            const std::uint32_t c = piece.carrier(edge);
            return c != kNoId && carriers_.find(c) == line;
        };
        const std::uint32_t n = piece.size();
        std::uint32_t known = 0;
        while (known < n && !onLine(known)) ++known;
        if (known == n) return false;
        const OrientedPlane plane = oriented(cut.line, false);
        // Edge j runs from corner j to corner j + 1: walking on from the known edge (`step` 1 after it, n - 1
        // before it), the next edge is on the line where its far corner is.
        std::uint32_t visited = 1;
        const auto walk = [&](std::uint32_t step) {
            for (std::uint32_t j = (known + step) % n; visited < n; j = (j + step) % n, ++visited) {
                if (onLine(j)) continue;
                const std::uint32_t far = step == 1 ? (j + 1) % n : j;
                if (g_.side(piece.corner(far), plane, cutPlane_) != 0) break;
                carriers_.link(cut.carrier, piece.carrier(j));
            }
        };
        walk(1);
        walk(n - 1);
        return true;
    }

    // The part of the ring on one side of the cut's line (sign 1: its front), closed by the chord.
    void build(int sign, const Cut& cut, Piece& out, std::vector<int>& sides) const {
        const std::size_t m = ring_.size();
        for (std::size_t k = 0; k < m; ++k) {
            if (ringSign_[k] * sign < 0) continue;
            sides.push_back(ringSign_[k]);
            // The ring's own edge to the next point when that point is kept too; the chord where the ring
            // leaves the side (two points on the line are never neighbours on a straddling convex ring).
            const bool ringEdge = ringSign_[(k + 1) % m] * sign >= 0;
            out.push(ring_[k], ringEdge ? ringSides_[k] : oriented(cut.line, sign < 0), ringEdge ? ringCarriers_[k] : cut.carrier);
        }
    }

    // Adds the cut's segment ends to any edge of the piece on the cut's line that holds them strictly
    // inside, and joins the lines of such edges to the cut's. `sides`: each corner's side of the line, a
    // list the caller has done with (points added take their places in it: most calls add none, and a
    // copy per call cost as much as the test); `mayHoldEnds` false: the segment is known to stay away
    // from the piece, and only the lines are joined.
    void insertOnEdges(const Cut& cut, Piece& piece, std::vector<int>& sides, bool mayHoldEnds = true) {
        if (std::find(sides.begin(), sides.end(), 0) == sides.end()) return;
        for (std::uint32_t i = 0; i < piece.size(); ++i) {
            const std::uint32_t next = i + 1 == piece.size() ? 0 : i + 1;
            if (sides[i] != 0 || sides[next] != 0) continue;
            carriers_.link(cut.carrier, piece.carrier(i));
            if (!mayHoldEnds) continue;
            for (PointId x : {cut.from, cut.to}) {
                // The edge's end is read again: the first end of the segment may have been put on it.
                if (!g_.strictlyBetween(cutLine_, piece.corner(i), x, piece.corner(i + 1 == piece.size() ? 0 : i + 1))) continue;
                piece.insertAfter(i, {&x, 1});
                sides.insert(sides.begin() + static_cast<std::ptrdiff_t>(i) + 1, 0);
                carriers_.note(piece.carrier(i), x);
            }
        }
    }

    PlaneGeometry& g_;
    OrientedPlane plane_ = kNoId;
    Carriers& carriers_;
    std::vector<int> sides_;
    std::vector<PointId> ring_;
    std::vector<OrientedPlane> ringSides_;
    std::vector<std::uint32_t> ringCarriers_;
    std::vector<int> ringSign_;
    std::vector<std::pair<std::uint32_t, PointId>> crossings_;
    std::vector<Cut> cuts_;    // the face's cuts, in the order they are applied
    // While a face's cuts are told apart by their lines (see markSharedLines): the cuts by plane, each
    // plane's run of them, the keys of the planes' lines (with their runs), and per cut whether its line is shared.
    std::vector<std::pair<PlaneId, std::uint32_t>> byPlane_;
    std::vector<std::array<std::size_t, 2>> planeRuns_;
    std::vector<std::pair<LineKey, std::uint32_t>> keys_;
    std::vector<char> lineShared_;
    // Per cut, the group of cuts whose lines may be one (kNoId where not told); per group, the box of the
    // pieces its cuts have split (their parts hold the group's edges), once it has split one.
    std::vector<std::uint32_t> lineGroup_;
    std::vector<ApproxBox> groupBox_;
    std::vector<char> groupSplit_;
    std::uint32_t group_ = kNoId;  // the group of the cut being applied, where its visits are bounded
    std::size_t first_ = 0;    // the face's first piece in the list of pieces
    std::vector<ApproxBox> boxes_;  // per piece of the face, the box of its approximate corners
    std::vector<PointId> outline_;                // the face's corners before it is split
    std::vector<std::uint32_t> outlineCarriers_;  // the lines of its edges
    // The pieces of the face as the leaves of the tree of their splits, each node with a box that holds
    // the boxes of the pieces under it: a cut finds the few pieces its segment or its line may reach
    // without testing every piece (a long face of a grid's bar takes a cut along its edge from every bar
    // that crosses it, and as many pieces).
    struct SplitNode {
        ApproxBox box;
        std::uint32_t front, back;  // the two parts it was split into; kNoId for a piece
        std::uint32_t up;           // the node it is a part of
        std::uint32_t piece;        // the piece (its place among the face's pieces), for a leaf
    };
    std::vector<SplitNode> nodes_;
    std::vector<std::uint32_t> nodeOf_;   // per piece of the face, its node
    std::vector<std::uint32_t> stack_;    // nodes left to visit
    std::vector<std::uint32_t> reached_;  // the pieces a cut may reach
    // Per piece of the face, the last two lines (their roots in carriers_) it was joined along by a cut
    // whose segment stays away from it (see joinAlongKnownEdge), while it has not changed since: a cut
    // along one of them has nothing left to join there (the faces of a grid take cuts along their long
    // edges from every bar that crosses them, each passing every piece on that edge).
    std::vector<std::array<std::uint32_t, 2>> lines_;
    ApproxBox segmentBox_;          // the box of the cut being applied, from its approximate ends
    PlaneGeometry::Line cutLine_{};  // the line of the cut being applied
    Plane cutPlane_{};               // its plane, as read once
};

// All pieces of both operands, with what each came from. A face that no cut crosses is a piece as it
// stands and is not copied (most faces are far from the other operand): its corners and sides are read
// from its operand's mesh until points are added on its edges.
struct Pieces {
    std::array<const PolygonMesh*, 2> meshes{};
    std::vector<Piece> made;             // the pieces of cut faces, and whole faces that got points added
    std::vector<std::uint32_t> madeAt;   // per piece, its place in `made`; kNoId while it is its face as it stands
    std::vector<std::uint32_t> face;     // per piece, its face in its operand's mesh
    std::vector<std::uint8_t> operand;   // per piece, 0 for the left operand, 1 for the right

    std::uint32_t size() const { return static_cast<std::uint32_t>(face.size()); }
    void reserve(std::size_t n) {
        madeAt.reserve(n);
        face.reserve(n);
        operand.reserve(n);
    }
    void add(std::uint32_t at, std::uint32_t f, std::uint8_t which) {
        madeAt.push_back(at);
        face.push_back(f);
        operand.push_back(which);
    }
    // The plane of the piece's face.
    OrientedPlane plane(std::uint32_t p) const { return meshes[operand[p]]->faces[face[p]].plane; }
    std::span<const PointId> corners(std::uint32_t p) const {
        if (madeAt[p] != kNoId) return made[madeAt[p]].corners();
        const PolygonMesh& m = *meshes[operand[p]];
        return {m.corners.data() + m.faces[face[p]].first, m.faces[face[p]].size};
    }
    std::span<const OrientedPlane> sides(std::uint32_t p) const {
        if (madeAt[p] != kNoId) return made[madeAt[p]].sides();
        const PolygonMesh& m = *meshes[operand[p]];
        return {m.sides.data() + m.faces[face[p]].first, m.faces[face[p]].size};
    }
    // The line edge i of the piece lies on (kNoId: none that gets points); for a face as it stands, the
    // operand's edge if cut faces use it too.
    std::uint32_t carrier(std::uint32_t p, std::uint32_t i, const Carriers& carriers) const {
        if (madeAt[p] != kNoId) return made[madeAt[p]].carrier(i);
        const auto c = corners(p);
        return carriers.originalIfKnown(operand[p], c[i], c[(i + 1) % c.size()]);
    }
    // The piece as one that can change: a face as it stands is copied first, with the lines of its edges.
    Piece& own(std::uint32_t p, const Carriers& carriers) {
        if (madeAt[p] == kNoId) {
            Piece piece;
            const auto c = corners(p);
            const auto s = sides(p);
            for (std::uint32_t i = 0; i < c.size(); ++i) piece.push(c[i], s[i], carrier(p, i, carriers));
            madeAt[p] = static_cast<std::uint32_t>(made.size());
            made.push_back(std::move(piece));
        }
        return made[madeAt[p]];
    }
};

// The pieces of the listed faces, in order; false when a face could not be split (see
// FaceSplitter::failed).
bool splitOperand(PlaneGeometry& g, const Operand& op, std::span<const std::uint32_t> listed, std::uint8_t which, Carriers& carriers, Pieces& out) {
    FaceSplitter splitter(g, carriers);
    out.meshes[which] = &op.mesh;
    for (const std::uint32_t f : listed) {
        const auto& face = op.mesh.faces[f];
        if (op.cutsOf(f).empty()) {
            // Its edges' lines are looked up once every face is cut (only those that get points matter).
            out.add(kNoId, f, which);
            continue;
        }
        Piece whole;
        for (std::uint32_t i = 0; i < face.size; ++i) {
            whole.push(op.mesh.corner(f, i), op.mesh.side(f, i), carriers.original(which, op.mesh.corner(f, i), op.mesh.corner(f, i + 1)));
        }
        const auto first = static_cast<std::uint32_t>(out.made.size());
        splitter.split(face.plane, std::move(whole), op.cutsOf(f), out.made);
        if (splitter.failed) return false;
        for (auto at = first; at < out.made.size(); ++at) out.add(at, f, which);
    }
    return true;
}

// Adds the points noted for each line to every edge on it that holds them strictly inside.
void addNotedPoints(const PlaneGeometry& g, Pieces& all, Carriers& carriers) {
    auto& noted = carriers.noted();
    if (noted.empty()) return;
    for (auto& entry : noted) entry.first = carriers.find(entry.first);
    std::sort(noted.begin(), noted.end());
    noted.erase(std::unique(noted.begin(), noted.end()), noted.end());
    // Per line, whether it has points noted (a bit: lines are many).
    std::vector<bool> hasNoted(carriers.size(), false);
    for (const auto& entry : noted) hasNoted[entry.first] = true;
    // The edges on each line that has points noted, by line and in the order of their pieces and edges:
    // counted first, then listed in place (a large operation has millions).
    struct EdgeRef {
        std::uint32_t piece, index;
    };
    std::vector<std::uint32_t> firstEdge;
    std::vector<EdgeRef> edges;
    groupByKey(carriers.size(), [&](auto put) {
        for (std::uint32_t p = 0; p < all.size(); ++p) {
            const auto count = static_cast<std::uint32_t>(all.corners(p).size());
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t carrier = all.carrier(p, i, carriers);
                if (carrier == kNoId) continue;
                const std::uint32_t line = carriers.find(carrier);
                if (hasNoted[line]) put(line, EdgeRef{p, i});
            }
        }
    }, firstEdge, edges);
    // Where points go: after corner `index` of the piece, insertedPoints[first, first + count).
    struct Insertion {
        std::uint32_t piece, index, first, count;
    };
    std::vector<Insertion> insertions;
    std::vector<PointId> insertedPoints;
    std::vector<PointId> points;
    std::vector<std::pair<PointId, std::uint32_t>> rankOf;
    for (std::uint32_t line = 0; line + 1 < firstEdge.size(); ++line) {
        const std::uint32_t i = firstEdge[line], j = firstEdge[line + 1];
        if (i == j) continue;
        // The line's direction from its first edge: side x face runs along that edge.
        const OrientedPlane la = all.sides(edges[i].piece)[edges[i].index], lb = all.plane(edges[i].piece);
        points.clear();
        const auto from = std::lower_bound(noted.begin(), noted.end(), std::pair<std::uint32_t, PointId>{line, 0});
        for (auto k = from; k != noted.end() && k->first == line; ++k) points.push_back(k->second);
        // The ends of the edges on the line too: a corner of one operand that lies on the line (inside an
        // edge of the other that runs along it) is a point of the line that nothing noted.
        for (std::size_t k = i; k < j; ++k) {
            const auto corners = all.corners(edges[k].piece);
            points.push_back(corners[edges[k].index]);
            points.push_back(corners[(edges[k].index + 1) % corners.size()]);
        }
        const PlaneGeometry::Line along = g.line(la, lb);
        g.sortAlong(along, points);
        points.erase(std::unique(points.begin(), points.end()), points.end());
        // Each point's place in that order (points are one to a place): an edge's ends are among them.
        rankOf.clear();
        for (std::uint32_t r = 0; r < points.size(); ++r) rankOf.emplace_back(points[r], r);
        std::sort(rankOf.begin(), rankOf.end());
        const auto rank = [&](PointId x) { return std::lower_bound(rankOf.begin(), rankOf.end(), std::pair{x, std::uint32_t{0}})->second; };
        for (std::size_t k = i; k < j; ++k) {
            const auto corners = all.corners(edges[k].piece);
            const PointId start = corners[edges[k].index], end = corners[(edges[k].index + 1) % corners.size()];
            const std::uint32_t rs = rank(start), re = rank(end);
            const bool forward = rs < re;
            // The points strictly between its ends.
            const auto lo = points.begin() + (forward ? rs : re) + 1, hi = points.begin() + (forward ? re : rs);
            if (lo >= hi) continue;
            const auto first = static_cast<std::uint32_t>(insertedPoints.size());
            insertedPoints.insert(insertedPoints.end(), lo, hi);
            if (!forward) std::reverse(insertedPoints.begin() + first, insertedPoints.end());
            insertions.push_back({edges[k].piece, edges[k].index, first, static_cast<std::uint32_t>(hi - lo)});
        }
    }
    edges = {};
    // Last edge of a piece first, so that earlier indices stay valid.
    std::sort(insertions.begin(), insertions.end(), [](const Insertion& x, const Insertion& y) {
        return x.piece != y.piece ? x.piece < y.piece : x.index > y.index;
    });
    for (const Insertion& ins : insertions) {
        Piece& piece = all.own(ins.piece, carriers);
        piece.insertAfter(ins.index, {insertedPoints.data() + ins.first, ins.count});
    }
}

enum class Place : std::uint8_t { Unknown, Outside, Inside, OnSame, OnOpposite };

// Where each piece lies with respect to the other operand.
class Classifier {
public:
    // `boxes`: the boxes of the two operands.
    Classifier(PlaneGeometry& g, const Pieces& all, const PolygonMesh& left, const PolygonMesh& right, const std::array<ApproxBox, 2>& boxes)
        : g_(g), all_(all), meshes_{&left, &right}, boxes_(boxes) {}

    bool consistent = true;  // false when a group of pieces was found on both sides (see classify)

    std::vector<Place> classify() {
        const auto n = all_.size();
        collectEdges();
        // Pieces of one operand joined across edges that the other operand does not use.
        parent_.resize(n);
        std::iota(parent_.begin(), parent_.end(), 0u);
        // Edges both operands use, where the groups are decided (found on the way): their smaller end and
        // their uses.
        struct Shared {
            PointId lo;
            std::uint32_t first, end;
        };
        std::vector<Shared> shared;
        forEachEdge([&](PointId lo, std::size_t i, std::size_t j) {
            bool both[2] = {false, false};
            for (std::size_t k = i; k < j; ++k) both[all_.operand[edges_[k].piece]] = true;
            if (both[0] && both[1]) {
                shared.push_back({lo, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
                return;
            }
            const std::uint32_t first = edges_[i].piece;
            for (std::size_t k = i + 1; k < j; ++k) unite(first, edges_[k].piece);
        });
        std::vector<Place> group(n, Place::Unknown);
        // Each group decided at an edge it shares with the other operand, and found the same at every other
        // such edge: a group that lies on both sides of the other operand (where the pieces of faces in one
        // plane did not meet edge to edge, and pieces on either side were joined) has no one place, and the
        // operation is not carried out.
        for (const Shared& edge : shared) {
            for (std::size_t k = edge.first; k < edge.end; ++k) {
                const std::uint32_t root = find(edges_[k].piece);
                const Place here = aroundEdge(edge.lo, edge.first, edge.end, k);
                if (group[root] == Place::Unknown) {
                    group[root] = here;
                } else if (here != Place::Unknown && here != group[root]) {
                    consistent = false;
                }
            }
        }
        // The others by a ray from a corner of one of their pieces, one that does not lie on the other
        // operand; where every corner does (a solid whose corners all touch the other's faces), from a
        // point inside an edge.
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint32_t root = find(p);
            if (group[root] == Place::Unknown) group[root] = byRay(p);
        }
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint32_t root = find(p);
            if (group[root] == Place::Unknown) group[root] = byRayInsideEdges(p);
        }
        std::vector<Place> place(n);
        for (std::uint32_t p = 0; p < n; ++p) {
            const Place here = group[find(p)];
            place[p] = here == Place::Unknown ? Place::Outside : here;
        }
        return place;
    }

private:
    // The uses of the edges of every piece, grouped by their smaller end (`firstUse_`, see collectEdges) and, within
    // that, by their larger end: built in place from the pieces, without a sorted copy. It is the largest
    // table of a large operation, so a use holds only its piece and which way the edge leaves the smaller
    // end lo in it (to the corner after lo, or from the corner before); the larger end is read from the
    // piece.
    struct EdgeUse {
        std::uint32_t piece : 31;
        std::uint32_t toNext : 1;  // the piece runs from lo to the larger end
    };

    // The larger end of the use's edge.
    PointId otherEnd(PointId lo, EdgeUse use) const {
        const auto c = all_.corners(use.piece);
        const auto [index, forward] = placeOf(lo, use);
        return forward ? c[(index + 1) % c.size()] : c[index];
    }

    void collectEdges() {
        // A small operation late in a long chain shares its geometry with millions of points it does not
        // use: there the smaller ends are numbered by their order among those used, so that grouping and
        // walking the uses take time in the operation's size, not the geometry's.
        std::size_t useCount = 0;
        for (std::uint32_t p = 0; p < all_.size(); ++p) useCount += all_.corners(p).size();
        lows_.clear();
        sparse_ = g_.pointCount() > 4 * useCount + 1024;
        if (sparse_) {
            lows_.reserve(useCount);
            for (std::uint32_t p = 0; p < all_.size(); ++p) {
                const auto c = all_.corners(p);
                for (std::uint32_t i = 0; i < c.size(); ++i) lows_.push_back(std::min(c[i], c[(i + 1) % c.size()]));
            }
            std::sort(lows_.begin(), lows_.end());
            lows_.erase(std::unique(lows_.begin(), lows_.end()), lows_.end());
        }
        const auto keyOf = [&](PointId lo) -> std::size_t {
            return sparse_ ? static_cast<std::size_t>(std::lower_bound(lows_.begin(), lows_.end(), lo) - lows_.begin()) : lo;
        };
        groupByKey(sparse_ ? lows_.size() : g_.pointCount(), [&](auto put) {
            for (std::uint32_t p = 0; p < all_.size(); ++p) {
                const auto c = all_.corners(p);
                for (std::uint32_t i = 0; i < c.size(); ++i) {
                    const PointId u = c[i], v = c[(i + 1) % c.size()];
                    put(keyOf(std::min(u, v)), EdgeUse{p, u < v ? 1u : 0u});
                }
            }
        }, firstUse_, edges_);
        // By the larger end, stably: the uses of one edge stay in the order of their pieces and edges. Most
        // points end a few edges (insertion sort); an apex may end thousands.
        std::vector<std::pair<PointId, EdgeUse>> bucket;
        const auto before = [](const std::pair<PointId, EdgeUse>& x, const std::pair<PointId, EdgeUse>& y) { return x.first < y.first; };
        for (std::size_t key = 0; key + 1 < firstUse_.size(); ++key) {
            const PointId lo = lowOf(key);
            const auto first = edges_.begin() + firstUse_[key], last = edges_.begin() + firstUse_[key + 1];
            if (last - first < 2) continue;
            bucket.clear();
            for (auto it = first; it != last; ++it) bucket.emplace_back(otherEnd(lo, *it), *it);
            if (bucket.size() > 32) {
                std::stable_sort(bucket.begin(), bucket.end(), before);
            } else {
                for (auto it = bucket.begin(); it != bucket.end(); ++it) {
                    for (auto at = it; at != bucket.begin() && before(*at, *(at - 1)); --at) std::iter_swap(at, at - 1);
                }
            }
            for (std::size_t k = 0; k < bucket.size(); ++k) first[static_cast<std::ptrdiff_t>(k)] = bucket[k].second;
        }
    }

    // The smaller end whose uses are grouped under `key`.
    PointId lowOf(std::size_t key) const { return sparse_ ? lows_[key] : static_cast<PointId>(key); }

    // Calls f(lo, i, j) for the uses [i, j) of each edge, lo its smaller end.
    template <class F>
    void forEachEdge(F f) const {
        std::vector<PointId> ends;
        for (std::size_t key = 0; key + 1 < firstUse_.size(); ++key) {
            const PointId lo = lowOf(key);
            const std::size_t start = firstUse_[key], end = firstUse_[key + 1];
            ends.clear();
            for (std::size_t k = start; k < end; ++k) ends.push_back(otherEnd(lo, edges_[k]));
            for (std::size_t i = start; i < end;) {
                std::size_t j = i + 1;
                while (j < end && ends[j - start] == ends[i - start]) ++j;
                f(lo, i, j);
                i = j;
            }
        }
    }

    // Where the use's piece has the edge (its index there), and whether it runs from lo to the larger end.
    std::pair<std::uint32_t, bool> placeOf(PointId lo, const EdgeUse& use) const {
        const auto c = all_.corners(use.piece);
        const auto n = static_cast<std::uint32_t>(c.size());
        std::uint32_t at = 0;
        while (c[at] != lo) ++at;
        return use.toNext != 0 ? std::pair{at, true} : std::pair{(at + n - 1) % n, false};
    }

    std::uint32_t find(std::uint32_t i) {
        while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
        return i;
    }
    void unite(std::uint32_t a, std::uint32_t b) {
        a = find(a);
        b = find(b);
        if (a != b) parent_[std::max(a, b)] = std::min(a, b);
    }

    // The place of the piece of use k among the faces around the edge of uses [i, j): the faces of the
    // other operand met first turning from it about the edge (counter-clockwise about the edge's
    // direction lo -> hi) tells on which side of them it lies.
    Place aroundEdge(PointId lo, std::size_t i, std::size_t j, std::size_t k) const {
        const EdgeUse& ref = edges_[k];
        const auto [refIndex, refForward] = placeOf(lo, ref);
        const OrientedPlane face = all_.plane(ref.piece);
        const OrientedPlane side = all_.sides(ref.piece)[refIndex];
        // side x face runs along the piece's edge; make it run lo -> hi.
        OrientedPlane ta = side, tb = face;
        if (!refForward) std::swap(ta, tb);
        const std::uint8_t mine = all_.operand[ref.piece];
        // Half-planes about the edge are ordered as the face normals times the direction each face runs
        // the edge in: sigma * n.
        auto direction = [&](const EdgeUse& u) { return std::pair{all_.plane(u.piece), placeOf(lo, u).second ? 1 : -1}; };
        // Not a structured binding: the lambda below captures them.
        const OrientedPlane refPlane = all_.plane(ref.piece);
        const int refSign = refForward ? 1 : -1;
        // Angle class from the reference: 0 same direction, 1 in (0, pi), 2 at pi, 3 in (pi, 2 pi).
        auto angleClass = [&](OrientedPlane plane, int sign) {
            const int s = sign * refSign;
            const int c = s * g_.crossDotCross(refPlane, plane, ta, tb);
            if (c > 0) return 1;
            if (c < 0) return 3;
            return s * g_.dot(refPlane, plane) > 0 ? 0 : 2;
        };
        std::size_t best = j;
        int bestClass = 4;
        for (std::size_t u = i; u < j; ++u) {
            if (all_.operand[edges_[u].piece] == mine) continue;
            const auto [plane, sign] = direction(edges_[u]);
            const int cls = angleClass(plane, sign);
            if (cls == 0) {
                return plane == refPlane ? Place::OnSame : Place::OnOpposite;
            }
            if (cls < bestClass) {
                best = u;
                bestClass = cls;
            } else if (cls == bestClass && (cls == 1 || cls == 3)) {
                // Same half: the one turned less from the reference comes first.
                const auto [bp, bs] = direction(edges_[best]);
                if (sign * bs * g_.crossDotCross(bp, plane, ta, tb) < 0) best = u;
            }
        }
        if (best == j) return Place::Unknown;
        return placeOf(lo, edges_[best]).second ? Place::Inside : Place::Outside;
    }

    // Inside or outside the other operand by a ray from one of the piece's corners straight up (+z),
    // moved aside by an infinitesimal amount along x and a smaller one along y, so that it meets no edge
    // and no vertical face: the parity of the faces it crosses. Unknown when every corner lies on the
    // other operand.
    Place byRay(std::uint32_t p) const {
        for (PointId start : all_.corners(p)) {
            const Place place = rayFrom(start, 1 - all_.operand[p]);
            if (place != Place::Unknown) return place;
        }
        return Place::Unknown;
    }

    // The same from a point inside an edge of the piece, where an axis plane at a grid step crosses it;
    // Unknown when each such point lies on the other operand (or the edges are too short for one).
    Place byRayInsideEdges(std::uint32_t p) {
        const auto corners = all_.corners(p);
        const auto sides = all_.sides(p);
        for (std::uint32_t i = 0; i < corners.size(); ++i) {
            const auto& a = g_.approx(corners[i]);
            const auto& b = g_.approx(corners[(i + 1) % corners.size()]);
            std::size_t axis = 0;
            for (std::size_t k = 1; k < 3; ++k) {
                if (std::abs(b[k] - a[k]) > std::abs(b[axis] - a[axis])) axis = k;
            }
            // Strictly between the ends by far more than their approximation's error.
            const double step = std::round((a[axis] + b[axis]) / 2);
            if (!(std::min(a[axis], b[axis]) + 0.5 < step && step < std::max(a[axis], b[axis]) - 0.5)) continue;
            std::array<std::int64_t, 3> normal{0, 0, 0};
            normal[axis] = 1;
            const OrientedPlane across = g_.planeWithCoefficients(normal, -static_cast<Int128>(step));
            const PointId inside = g_.meetTransient(planeOf(all_.plane(p)), planeOf(sides[i]), planeOf(across));
            const Place place = inside == kNoId ? Place::Unknown : rayFrom(inside, 1 - all_.operand[p]);
            g_.forgetTransient();
            if (place != Place::Unknown) return place;
        }
        return Place::Unknown;
    }

    // Inside or outside the operand `which` by the ray from `start`; Unknown when the start lies on it.
    Place rayFrom(PointId start, int which) const {
        // Outside its box: outside it (most pieces near an operand but not on it have such a corner).
        if (ApproxBox(g_.approx(start)).surelyApart(boxes_[which])) return Place::Outside;
        const PolygonMesh& other = *meshes_[which];
        int crossings = 0;
        for (std::uint32_t f = 0; f < other.faces.size(); ++f) {
            const int hit = rayHits(start, other, f);
            if (hit < 0) return Place::Unknown;
            crossings += hit > 0 ? 1 : 0;
        }
        return crossings % 2 == 1 ? Place::Inside : Place::Outside;
    }

    // 1 when the perturbed upward ray from `start` crosses the face, 0 when it does not, -1 when `start`
    // lies on the face.
    int rayHits(PointId start, const PolygonMesh& m, std::uint32_t f) const {
        const OrientedPlane face = m.faces[f].plane;
        const Plane& fp = g_.plane(planeOf(face));
        const std::int64_t cz = isReversed(face) ? -fp.normal[2] : fp.normal[2];
        // Cheap rejection by the face's extent (a start on the face lies within it).
        const auto& s = g_.approx(start);
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300}, top = -1e300;
        for (std::uint32_t i = 0; i < m.faces[f].size; ++i) {
            const auto& c = g_.approx(m.corner(f, i));
            for (std::size_t k = 0; k < 2; ++k) {
                lo[k] = std::min(lo[k], c[k]);
                hi[k] = std::max(hi[k], c[k]);
            }
            top = std::max(top, c[2]);
        }
        if (s[0] < lo[0] - 1e-6 || s[0] > hi[0] + 1e-6 || s[1] < lo[1] - 1e-6 || s[1] > hi[1] + 1e-6 || s[2] > top + 1e-6) return 0;
        // A start on the face, its edges and corners included, is told exactly, before the ray is moved:
        // moved, a start on an edge where the face turns away from the ray (the side of a tube seen along
        // the ray) would leave the face behind and start inside or outside the other solid as the move
        // happens to go (the apex of one solid on the side of another, a corner on the edge of a bore).
        const int above = g_.side(start, face);  // the ray meets the plane above the start when this has the sign of -cz
        if (above == 0) {
            for (std::uint32_t i = 0; i < m.faces[f].size; ++i) {
                if (g_.side(start, m.side(f, i)) < 0) return 0;
            }
            return -1;
        }
        // Vertical: the moved ray passes it by.
        if (cz == 0) return 0;
        // Inside the face's outline as seen from above: for each edge, the vertical plane through it.
        const int up = cz > 0 ? 1 : -1;
        for (std::uint32_t i = 0; i < m.faces[f].size; ++i) {
            const OrientedPlane edge = m.side(f, i);
            const int v = verticalSide(start, face, edge);
            // On the face, the vertical plane's value is -cz times the edge plane's: inside when it has
            // the sign of -cz.
            if (v * -up < 0) return 0;
        }
        return above * up < 0 ? 1 : 0;
    }

    // The sign at start (moved by (e, e^2, 0)) of the vertical plane c_e * F - c_f * E through the line
    // where the face's plane F meets the edge's plane E.
    int verticalSide(PointId start, OrientedPlane face, OrientedPlane edge) const {
        const Plane& f = g_.plane(planeOf(face));
        const Plane& e = g_.plane(planeOf(edge));
        const int sf = isReversed(face) ? -1 : 1, se = isReversed(edge) ? -1 : 1;
        const Int128 cf = sf * static_cast<Int128>(f.normal[2]), ce = se * static_cast<Int128>(e.normal[2]);
        const int value = g_.sideOfCombination(start, f, sf * ce, e, -se * cf);
        if (value != 0) return value;
        const Int128 ax = ce * (sf * static_cast<Int128>(f.normal[0])) - cf * (se * static_cast<Int128>(e.normal[0]));
        if (ax != 0) return signOf(ax);
        const Int128 ay = ce * (sf * static_cast<Int128>(f.normal[1])) - cf * (se * static_cast<Int128>(e.normal[1]));
        return signOf(ay);
    }

    PlaneGeometry& g_;  // points inside edges are made in it, held apart (see byRayInsideEdges)
    const Pieces& all_;
    const PolygonMesh* meshes_[2];
    std::array<ApproxBox, 2> boxes_;
    std::vector<std::uint32_t> firstUse_;  // per key: per smaller end, or per used one in order (`lows_`) when sparse
    std::vector<EdgeUse> edges_;
    bool sparse_ = false;
    std::vector<PointId> lows_;
    std::vector<std::uint32_t> parent_;
};

// The faces the operation keeps, before joining: everything the cut made is released when it returns,
// before the join allocates its own tables.
// Only the faces of each operand that reach into the other's box are cut and classified; the others lie
// outside the other operand whole (most faces of a large operand, where the other is small or beside
// it), and are kept or dropped as they stand, in their place among the pieces.
// Nothing when the operands could not be cut (see Intersector::failed).
struct KeptFaces {
    PolygonMesh mesh;
    // Per face, whether it is a face of a joined operand kept as it stands (not cut, no points added).
    std::vector<char> unchanged;
};
std::optional<KeptFaces> keptFaces(PlaneGeometry& geometry, const PolygonMesh& left, const PolygonMesh& right, MeshOperation operation) {
    const std::array<const PolygonMesh*, 2> meshes{&left, &right};
    std::array<ApproxBox, 2> boxes;
    std::array<std::vector<std::uint32_t>, 2> near;
    if (!left.empty() && !right.empty()) {
        for (std::size_t s = 0; s < 2; ++s) boxes[s] = approxBoxOf(geometry, meshes[s]->corners);
        near = {facesReaching(geometry, left, boxes[1]), facesReaching(geometry, right, boxes[0])};
    }
    // The faces that become pieces: those near the other operand and their neighbours across cut faces' edges.
    std::array<std::vector<std::uint32_t>, 2> split;
    Pieces all;
    {
        // The cuts and the lines' points are released once the pieces are made, before they are classified.
        Operand a(left), b(right);
        Carriers carriers;
        {
            const MeshFaces leftFaces{geometry, left, near[0]}, rightFaces{geometry, right, near[1]};
            std::vector<std::uint64_t> pairs;
            FacePairSearch(leftFaces, rightFaces).run([&](std::uint32_t i, std::uint32_t j) {
                pairs.push_back(std::uint64_t{near[0][i]} << 32 | near[1][j]);
            });
            // Each pair once, in a fixed order (the search may meet a pair in several places).
            std::sort(pairs.begin(), pairs.end());
            pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
            Intersector intersector(geometry, a, b, carriers);
            for (const std::uint64_t pair : pairs) intersector.intersect(static_cast<std::uint32_t>(pair >> 32), static_cast<std::uint32_t>(pair));
            intersector.shareCoplanarCuts();
            if (intersector.failed) return std::nullopt;
        }
        a.groupCuts();
        b.groupCuts();
        split = {a.withNeighboursOfCutFaces(near[0]), b.withNeighboursOfCutFaces(near[1])};
        // Mostly faces that are not cut: one piece each.
        const std::size_t faces = split[0].size() + split[1].size();
        all.reserve(faces + faces / 8);
        if (!splitOperand(geometry, a, split[0], 0, carriers, all)) return std::nullopt;
        a.releaseCuts();
        if (!splitOperand(geometry, b, split[1], 1, carriers, all)) return std::nullopt;
        b.releaseCuts();
        addNotedPoints(geometry, all, carriers);
    }
    Classifier classifier(geometry, all, left, right, boxes);
    const std::vector<Place> place = classifier.classify();
    if (!classifier.consistent) return std::nullopt;

    KeptFaces result;
    PolygonMesh& kept = result.mesh;
    std::vector<PointId> turnedCorners;
    std::vector<OrientedPlane> turnedSides;
    const auto keeps = [&](std::uint8_t which, Place where) {
        switch (operation) {
        case MeshOperation::Union: return where == Place::Outside || (which == 0 && where == Place::OnSame);
        case MeshOperation::Intersection: return where == Place::Inside || (which == 0 && where == Place::OnSame);
        case MeshOperation::Difference:
            return which == 0 ? (where == Place::Outside || where == Place::OnOpposite) : where == Place::Inside;
        }
        return false;
    };
    const auto add = [&](OrientedPlane plane, std::span<const PointId> corners, std::span<const OrientedPlane> sides, bool flip) {
        if (!flip) {
            kept.addFace(plane, corners, sides);
            return;
        }
        // Inside out: corners in reverse; the edge from corner i + 1 to corner i keeps edge i's side plane.
        const std::size_t n = corners.size();
        turnedCorners.resize(n);
        turnedSides.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            turnedCorners[k] = corners[n - 1 - k];
            turnedSides[k] = sides[(2 * n - 2 - k) % n];
        }
        kept.addFace(opposite(plane), turnedCorners, turnedSides);
    };
    // Faces in order, each as its pieces or, away from the other operand, as it stands: visit(piece or
    // kNoId, operand, face).
    const auto forEachKept = [&](auto visit) {
        std::uint32_t p = 0;
        for (std::uint8_t which = 0; which < 2; ++which) {
            const PolygonMesh& mesh = *meshes[which];
            const bool keepsApart = keeps(which, Place::Outside);
            std::size_t next = 0;
            for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
                if (next < split[which].size() && split[which][next] == f) {
                    ++next;
                    for (; p < all.size() && all.operand[p] == which && all.face[p] == f; ++p) {
                        if (keeps(which, place[p])) visit(p, which, f);
                    }
                } else if (keepsApart) {
                    visit(kNoId, which, f);
                }
            }
        }
    };
    // Sized first: the result is kept as it is made where no faces join.
    std::size_t faceCount = 0, cornerCount = 0;
    forEachKept([&](std::uint32_t p, std::uint8_t which, std::uint32_t f) {
        ++faceCount;
        cornerCount += p == kNoId ? meshes[which]->faces[f].size : all.corners(p).size();
    });
    kept.faces.reserve(faceCount);
    kept.corners.reserve(cornerCount);
    kept.sides.reserve(cornerCount);
    result.unchanged.reserve(faceCount);
    forEachKept([&](std::uint32_t p, std::uint8_t which, std::uint32_t f) {
        const bool flip = operation == MeshOperation::Difference && which == 1;
        if (p != kNoId) {
            add(all.plane(p), all.corners(p), all.sides(p), flip);
        } else {
            const auto& face = meshes[which]->faces[f];
            const PolygonMesh& mesh = *meshes[which];
            add(face.plane, {mesh.corners.data() + face.first, face.size}, {mesh.sides.data() + face.first, face.size}, flip);
        }
        result.unchanged.push_back((p == kNoId || all.madeAt[p] == kNoId) && meshes[which]->joined ? 1 : 0);
    });
    return result;
}

}  // namespace

MeshOperationResult combine(PlaneGeometry& geometry, const PolygonMesh& left, const PolygonMesh& right, MeshOperation operation) {
    MeshOperationResult result;
    std::optional<KeptFaces> kept = keptFaces(geometry, left, right, operation);
    if (!kept) {
        result.ok = false;
        return result;
    }
    result.mesh = std::move(kept->mesh);
    // Faces of a joined operand kept as they stand were joined where they could be when it was made:
    // among themselves, none would join again.
    joinCoplanarFaces(geometry, result.mesh, &kept->unchanged);
    dropStraightCorners(geometry, result.mesh);
    result.mesh.joined = true;
    result.ok = isClosed(result.mesh);
    return result;
}

}  // namespace quarvel::tessellation::kernel
