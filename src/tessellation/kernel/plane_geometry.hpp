#pragma once

// Exact geometry on integer planes. Every point is either a grid point (integer coordinates below
// 2^kGridBits in magnitude) or the meeting point of three planes; every plane passes through three grid
// points, is an axis plane through one, or is given by integer coefficients within the same bounds. No
// plane is ever made from a point that is not a grid point, so however many operations follow each
// other, every number stays within the fixed widths below and every predicate is exact. Predicates are decided in double precision when the rounding error provably
// cannot change their sign, and in fixed-width integers otherwise.
//
// A PlaneGeometry holds the planes and points of one evaluation. Planes are kept once each (the first
// description of a plane met is kept, turned so that its first non-zero normal component is positive) and
// referred to with an orientation bit; only the side planes of edges may be kept more than once. Points are kept once each: asking for a point that exists already
// (however it is described) gives its id, so two points are the same point exactly when their ids are
// equal. Ids are dense and stable; nothing is removed.

#include "tessellation/kernel/cell_index.hpp"
#include "tessellation/kernel/wide_integer.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarvel::tessellation::kernel {

// Grid coordinates lie in (-2^kGridBits, 2^kGridBits). With it: plane normals below 2^59, plane offsets
// below 2^89, homogeneous point coordinates below 2^210 and their common denominator below 2^180, and
// every predicate below 2^331.
inline constexpr int kGridBits = 28;
inline constexpr std::int64_t kGridLimit = std::int64_t{1} << kGridBits;
// Solids are snapped so that their largest coordinate stays within 2^kSnapBits grid units: points in
// single precision keep their coordinates exactly down to an eighth of the largest one.
inline constexpr int kSnapBits = 27;

using PlaneId = std::uint32_t;
using PointId = std::uint32_t;
inline constexpr std::uint32_t kNoId = ~std::uint32_t{0};

// A plane and a side of it: the id shifted left by one, the low bit set when the plane's normal is
// reversed. Positive sides of oriented planes are their fronts.
using OrientedPlane = std::uint32_t;
inline constexpr OrientedPlane oriented(PlaneId id, bool reversed) { return (id << 1) | (reversed ? 1u : 0u); }
inline constexpr PlaneId planeOf(OrientedPlane p) { return p >> 1; }
inline constexpr bool isReversed(OrientedPlane p) { return (p & 1u) != 0; }
inline constexpr OrientedPlane opposite(OrientedPlane p) { return p ^ 1u; }

using GridPoint = std::array<std::int64_t, 3>;

// 48 bytes (the wide offset first: after the normal it would be padded to 64); planes are most of what
// a large evaluation holds.
struct Plane {
    Int128 offset = 0;                     // points x with normal . x + offset = 0; |offset| < 2^89
    std::array<std::int64_t, 3> normal{};  // |component| < 2^59
    double approxOffset = 0;
};

// The axis the plane lies across (the one component of its normal that is not zero), or 3 where its normal
// has more than one.
inline std::size_t acrossAxis(const Plane& p) {
    const int zeros = (p.normal[0] == 0) + (p.normal[1] == 0) + (p.normal[2] == 0);
    if (zeros != 2) return 3;
    return p.normal[0] != 0 ? 0 : (p.normal[1] != 0 ? 1 : 2);
}

class PlaneGeometry {
public:
    PlaneGeometry();
    PlaneGeometry(const PlaneGeometry&) = delete;
    PlaneGeometry& operator=(const PlaneGeometry&) = delete;

    // The plane through three grid points, facing the side from which they run counter-clockwise;
    // kNoId when they lie on one line.
    OrientedPlane planeThrough(const GridPoint& a, const GridPoint& b, const GridPoint& c);
    // The plane n . x + d = 0, facing the way n does (|n_k| < 2^59, |d| < 2^89, as planes through grid points
    // have); kNoId when n is zero.
    OrientedPlane planeWithCoefficients(const std::array<std::int64_t, 3>& n, Int128 d);
    // Starts loading what planeThrough(a, b, c) will look at: a caller that knows its planes ahead hides
    // the memory latency of a large table of planes.
    void prefetchPlaneThrough(const GridPoint& a, const GridPoint& b, const GridPoint& c) const;
    // The plane through the grid points a and b that contains the direction of axis k; kNoId when a and
    // b differ only along that axis. Its front is the side the right-hand normal (b - a) x e_k points to.
    // Made anew each time, not looked up among the planes kept: it is for the sides of a mesh's edges,
    // which are only ever asked geometric questions, never compared by id, and it saves the lookup that
    // every other plane costs. Such planes are most of a large evaluation's planes, and their
    // coefficients are small: they are held in 16 bytes (see SidePlane).
    OrientedPlane sidePlaneAlongAxis(const GridPoint& a, const GridPoint& b, int axis);

    // Room for this many more planes looked up among the planes kept, this many more side planes, and
    // this many more points (a mesh's planes and points then fill the tables without moving them).
    void reserve(std::size_t kept, std::size_t sides, std::size_t points) {
        planes_.reserve(planes_.size() + kept);
        planeCells_.reserve(planeCells_.size() + kept);
        sidePlanes_.reserve(sidePlanes_.size() + sides);
        points_.reserve(points_.size() + points);
        pointCells_.reserve(points_.size() + points);
    }

    // The plane by value: a side plane is widened from its 16 bytes.
    Plane plane(PlaneId id) const {
        if ((id & kSidePlaneBit) == 0) return planes_[id];
        const SidePlane& s = sidePlanes_[id & ~kSidePlaneBit];
        const auto axis = static_cast<std::size_t>(s.offsetAndAxis & 3);
        // Each component chosen, not stored at a place worked out at run time: a plane is read in the
        // innermost loops, and such stores, read back whole, stall the processor.
        const auto component = [&](std::size_t k) -> std::int64_t { return k == axis ? 0 : k == (axis + 1) % 3 ? s.normal[0] : s.normal[1]; };
        Plane q;
        q.normal = {component(0), component(1), component(2)};
        q.offset = s.offsetAndAxis >> 2;
        q.approxOffset = static_cast<double>(s.offsetAndAxis >> 2);
        return q;
    }
    // The same plane (a plane of another geometry with the same grid), as a plane of this one.
    PlaneId adopt(const Plane& p);

    // A plane and a point of another geometry copied as they are, without looking for them among those
    // held: for a geometry made of parts of another that takes each of its planes and points once (see
    // compactGeometry). The point's planes (off the grid) are given as planes of this geometry.
    PlaneId copyPlane(const PlaneGeometry& from, PlaneId id);
    PointId copyPoint(const PlaneGeometry& from, PointId p, const std::array<PlaneId, 3>& planes);
    std::size_t keptPlaneCount() const { return planes_.size(); }
    std::size_t sidePlaneCount() const { return sidePlanes_.size(); }
    // A dense number for each plane id: kept planes first, then side planes.
    std::size_t planeIndex(PlaneId id) const { return (id & kSidePlaneBit) == 0 ? id : planes_.size() + (id & ~kSidePlaneBit); }

    PointId gridPoint(const GridPoint& p);
    // The point where three planes meet; kNoId when they do not meet in one point.
    PointId meet(PlaneId a, PlaneId b, PlaneId c);
    // The same point, held apart until kept or forgotten: a candidate that may not be needed (most
    // candidates of a pair of faces are not) costs no memory once forgotten. Every query takes it like
    // any point, but it is not equal in id to the same point kept.
    PointId meetTransient(PlaneId a, PlaneId b, PlaneId c);
    // The point kept (its id among all points); points already kept pass unchanged.
    PointId keep(PointId p);
    // Forgets every transient point.
    void forgetTransient() {
        transient_.clear();
        transientExact_.clear();
        transientFrom_.clear();
    }

    std::size_t pointCount() const { return points_.size(); }
    bool isGridPoint(PointId p) const { return record(p).onGrid(); }
    GridPoint grid(PointId p) const { return record(p).grid(); }
    // The three planes a point off the grid was made from.
    const std::array<PlaneId, 3>& planesOf(PointId p) const {
        return (p & kTransientBit) != 0 ? transientFrom_[transient_[p & ~kTransientBit].exact] : madeFrom_[points_[p].exact];
    }
    // Coordinates within a relative error of 2^-52.
    const std::array<double, 3>& approx(PointId p) const { return record(p).approx; }
    // The coordinates rounded to single precision (the same every time).
    std::array<float, 3> rounded(PointId p) const;

    // Which side of the plane the point lies on: 1 in front, -1 behind, 0 on it.
    int side(PointId p, const Plane& q) const;
    int side(PointId p, OrientedPlane q) const { return side(p, q, plane(planeOf(q))); }
    // The same with q's plane as read already (`plane(planeOf(q))`).
    int side(PointId p, OrientedPlane q, const Plane& qPlane) const {
        // A point made from the plane lies on it: no need to evaluate it, least of all exactly (the
        // filter cannot tell a zero).
        if (!isGridPoint(p)) {
            const auto& from = planesOf(p);
            if (from[0] == planeOf(q) || from[1] == planeOf(q) || from[2] == planeOf(q)) return 0;
        }
        const int s = side(p, qPlane);
        return isReversed(q) ? -s : s;
    }

    // side(p, q) for each of the points, into `out` (as many): the plane read once, for the corners of a
    // face or piece tested together.
    void sides(std::span<const PointId> points, OrientedPlane q, int* out) const;

    // The sign of alpha * F(p) + beta * E(p), F and E the values of the (unoriented) planes at the point;
    // |alpha|, |beta| < 2^60.
    int sideOfCombination(PointId p, const Plane& f, Int128 alpha, const Plane& e, Int128 beta) const;

    // Along the line where planes a and b meet, running along the cross product of their normals
    // (oriented as given): -1 when u comes before v, 1 after, 0 when they are the same point. Both
    // points must lie on the line.
    int compareAlong(OrientedPlane a, OrientedPlane b, PointId u, PointId v) const;
    // The same line with its direction worked out once, for comparing many points along it (sorting them).
    struct Line {
        OrientedPlane a, b;
        std::array<double, 3> direction;  // n_a x n_b, rounded
    };
    Line line(OrientedPlane a, OrientedPlane b) const;
    int compareAlong(const Line& line, PointId u, PointId v) const;
    // Sorts points of the line by their place along it, in the order compareAlong gives them, each place
    // worked out once (compareAlong reads two points for every comparison).
    void sortAlong(const Line& line, std::vector<PointId>& points) const;
    // Whether x lies strictly between u and v on the line (all three on it): compareAlong(u, x) and
    // compareAlong(x, v) agree and neither is 0.
    bool strictlyBetween(const Line& line, PointId u, PointId x, PointId v) const;

    // The sign of the triple product (n_p x n_q) . (n_a x n_b) of the (oriented) normals.
    int crossDotCross(OrientedPlane p, OrientedPlane q, OrientedPlane a, OrientedPlane b) const;
    // The sign of n_p . (n_a x n_b) and of n_p . n_q.
    int dotCross(OrientedPlane p, OrientedPlane a, OrientedPlane b) const;
    int dot(OrientedPlane p, OrientedPlane q) const;

    // A plane through point p that meets the line of planes a and b in that point only.
    Plane planeAcross(PointId p, OrientedPlane a, OrientedPlane b) const;
    // The same, with the sign of its normal's dot product with n_a x n_b.
    Plane planeAcross(PointId p, OrientedPlane a, OrientedPlane b, int& slope) const;

private:
    // Most points are grid points: what the others are made from is held apart, so that the records
    // every query reads stay small. A grid point's coordinates are its approximate ones, exactly (they
    // are integers below 2^53). A kept point off the grid holds only its three planes: its exact
    // coordinates (128 bytes, most of what a large operation would hold) are worked out again when a
    // query needs them, the most recent ones remembered (see exactOf).
    struct PointRecord {
        std::array<double, 3> approx{};
        std::uint32_t exact = kNoId;  // off the grid: its place in madeFrom_ (in transientFrom_ and transientExact_ for a transient point)
        bool onGrid() const { return exact == kNoId; }
        GridPoint grid() const {
            return {static_cast<std::int64_t>(approx[0]), static_cast<std::int64_t>(approx[1]), static_cast<std::int64_t>(approx[2])};
        }
    };
    struct ExactPoint {
        std::array<WideInt<4>, 3> numerator{};  // coordinates numerator / denominator
        WideInt<4> denominator{};               // positive
    };

    using PlaneCell = std::array<std::int64_t, 4>;

    // Transient points have this bit set in their ids.
    static constexpr PointId kTransientBit = PointId{1} << 31;
    const PointRecord& record(PointId p) const { return (p & kTransientBit) != 0 ? transient_[p & ~kTransientBit] : points_[p]; }
    // The value of the (unoriented) plane at the point, exactly; times the point's denominator when it is
    // off the grid (positive, so the sign is the value's).
    WideInt<5> exactValue(PointId p, const Plane& q) const;
    // The exact coordinates of a point off the grid: a transient point's as held; a kept point's worked
    // out from its planes, or as remembered from a recent query in this thread.
    ExactPoint exactOf(PointId p) const;
    // The meeting point of three planes (see meet), false when they do not meet in one point. Off the
    // grid, its exact coordinates are in `e` and r.exact is not kNoId (its place is the caller's to set).
    bool meetingPoint(PlaneId a, PlaneId b, PlaneId c, PointRecord& r, ExactPoint& e) const;
    // The meeting point of three planes each across one axis (the faces of boxes and the planes along
    // their edges) where it is a grid point: Met (r holds it), Apart (two across one axis: no one point),
    // or Unknown (other planes, or a point off the grid), left to meetingPoint.
    enum class AxisMeeting { Met, Apart, Unknown };
    static AxisMeeting axisMeeting(const Plane& a, const Plane& b, const Plane& c, PointRecord& r);
    // Its exact coordinates only.
    bool exactMeeting(PlaneId a, PlaneId b, PlaneId c, ExactPoint& e) const;
    bool exactMeeting(const Plane& a, const Plane& b, const Plane& c, ExactPoint& e) const;

    // The plane through three grid points as n . x + d = 0, turned so that the first non-zero component
    // of n is positive (`reversed` when that turned it); false when the points lie on one line.
    static bool coefficientsThrough(const GridPoint& a, const GridPoint& b, const GridPoint& c, std::array<std::int64_t, 3>& n,
                                    Int128& d, bool& reversed);
    // The id of the plane n . x + d = 0 facing the way n does, kept if new. A plane facing the other way
    // is another plane here: planeThrough turns every plane it makes one way (adopted side planes keep
    // theirs).
    PlaneId keptPlane(const std::array<std::int64_t, 3>& n, Int128 d);
    // The cell keptPlane looks in first; j: the largest normal component, ratio: the coefficients over it.
    static PlaneCell planeCellOf(const std::array<std::int64_t, 3>& n, Int128 d, std::size_t& j, std::array<double, 4>& ratio);
    // The point's id, kept if new; `exact` holds its exact coordinates when it is off the grid, and
    // `planes` the planes it was made from.
    PointId insert(PointRecord record, const ExactPoint* exact, const std::array<PlaneId, 3>& planes);
    static bool samePoint(const PointRecord& a, const ExactPoint* ea, const PointRecord& b, const ExactPoint* eb);
    static std::array<std::int64_t, 3> cellOf(const std::array<double, 3>& approx, const std::array<int, 3>& shift);

    // A side plane along axis k: the normal's other two components (k + 1 and k + 2, below 2^29), and its
    // offset (below 2^58) times four plus k.
    struct SidePlane {
        std::array<std::int32_t, 2> normal;
        std::int64_t offsetAndAxis;
    };
    // Side planes have this bit set in their ids.
    static constexpr PlaneId kSidePlaneBit = PlaneId{1} << 30;

    std::vector<Plane> planes_;
    std::vector<SidePlane> sidePlanes_;
    // Planes kept once each, by the cell of their coefficients divided by the largest normal component
    // (equal planes fall in one cell, or in neighbouring ones near a border, which are looked at too).
    CellIndex planeCells_;
    std::vector<PointRecord> points_;
    std::vector<std::array<PlaneId, 3>> madeFrom_;
    std::vector<PointRecord> transient_;
    std::vector<ExactPoint> transientExact_;
    std::vector<std::array<PlaneId, 3>> transientFrom_;
    std::uint64_t serial_;  // tells this geometry's remembered coordinates from another's
    // Points by the cell of their approximate coordinates (cells far wider than the approximation error;
    // a point near a cell's border is looked for in the neighbouring cell too).
    CellIndex pointCells_;
};

}  // namespace quarvel::tessellation::kernel
