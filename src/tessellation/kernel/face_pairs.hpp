#pragma once

// The pairs of faces of two surfaces that may meet. Space is halved again and again, and a face goes into
// a half only when the face itself (its plane and its edges, not only its box) may reach into it, so the
// search follows the surfaces and stops where they part: thin faces slanted across space, such as the
// side strips of a polycone of many sides, meet only the faces near them, not every face whose box
// overlaps theirs (finding pairs by boxes alone grows with the square of the faces there).
//
// Faces are convex polygons with corners in double precision (`Faces` tells their number, each face's
// corner count and its corners, which may be off by a few units in the last place). A pair is left out
// only when the two faces are apart by far more than that error, so every pair that meets, touching
// included, is visited; a pair may be visited more than once (once in each cell that holds both). The
// splits are bounded by the faces: past that bound a cell's pairs are all visited without splitting it.

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace quarvel::tessellation::kernel {

template <class F>
concept FaceCorners = requires(const F& f, std::uint32_t i) {
    { f.size() } -> std::convertible_to<std::size_t>;
    { f.cornerCount(i) } -> std::convertible_to<std::uint32_t>;
    { f.corner(i, i) } -> std::convertible_to<std::array<double, 3>>;
};

// A face's bounds along the coordinate axes, widened outward to single precision: half the memory of
// bounds in double precision, and the searches only filter by them.
struct FaceBounds {
    std::array<float, 3> lo, hi;

    template <FaceCorners Faces>
    static FaceBounds of(const Faces& faces, std::uint32_t face) {
        std::array<double, 3> lo = faces.corner(face, 0), hi = lo;
        for (std::uint32_t c = 1; c < faces.cornerCount(face); ++c) {
            const std::array<double, 3> p = faces.corner(face, c);
            for (std::size_t k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
        FaceBounds b;
        for (std::size_t k = 0; k < 3; ++k) {
            b.lo[k] = static_cast<float>(lo[k]);
            if (b.lo[k] > lo[k]) b.lo[k] = std::nextafter(b.lo[k], -std::numeric_limits<float>::infinity());
            b.hi[k] = static_cast<float>(hi[k]);
            if (b.hi[k] < hi[k]) b.hi[k] = std::nextafter(b.hi[k], std::numeric_limits<float>::infinity());
        }
        return b;
    }

    bool overlaps(const FaceBounds& o, double tolerance) const {
        for (std::size_t k = 0; k < 3; ++k) {
            if (lo[k] > o.hi[k] + tolerance || o.lo[k] > hi[k] + tolerance) return false;
        }
        return true;
    }

    // Whether the two overlap beyond a plane across an axis: bounds that only touch one (or are apart)
    // hold faces on either side of it.
    bool overlapsInside(const FaceBounds& o) const {
        for (std::size_t k = 0; k < 3; ++k) {
            if (lo[k] >= o.hi[k] || o.lo[k] >= hi[k]) return false;
        }
        return true;
    }
};

// Triangles given as three indices each into a list of points (points with x(), y(), z(), or integer
// grid points), as the searches read faces.
template <class Point, class Index>
struct IndexedTriangles {
    const std::vector<Point>& points;
    const std::vector<std::array<Index, 3>>& triangles;

    std::size_t size() const { return triangles.size(); }
    static std::uint32_t cornerCount(std::uint32_t) { return 3; }
    std::array<double, 3> corner(std::uint32_t t, std::uint32_t k) const {
        const Point& p = points[triangles[t][k]];
        if constexpr (requires { p.x(); }) {
            return {static_cast<double>(p.x()), static_cast<double>(p.y()), static_cast<double>(p.z())};
        } else {
            return {static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])};
        }
    }
};

// How far apart two faces must be for a search to leave their pair out, given the largest coordinate of
// their corners: far above the error of the corners and of the searches' tests, far below anything a
// viewer sees.
inline double pairTolerance(double largest) { return std::ldexp(std::max(largest, std::numeric_limits<double>::min()), -30); }

template <FaceCorners Faces>
class FacePairSearch {
public:
    // Pairs (a, b), a a face of `left` and b of `right`.
    FacePairSearch(const Faces& left, const Faces& right) : faces_{&left, &right} {}

    // Calls visit(a, b) for the pairs.
    template <class Visit>
    void run(Visit&& visit) {
        Cell whole;
        double largest = 0;
        for (int s = 0; s < 2; ++s) {
            Cell all{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
            bounds_[s].resize(faces_[s]->size());
            alongAxes_[s].resize(faces_[s]->size());
            for (std::uint32_t i = 0; i < bounds_[s].size(); ++i) {
                bounds_[s][i] = FaceBounds::of(*faces_[s], i);
                alongAxes_[s][i] = alongAxes(*faces_[s], i) ? 1 : 0;
                for (std::size_t k = 0; k < 3; ++k) {
                    all.lo[k] = std::min(all.lo[k], static_cast<double>(bounds_[s][i].lo[k]));
                    all.hi[k] = std::max(all.hi[k], static_cast<double>(bounds_[s][i].hi[k]));
                }
            }
            for (std::size_t k = 0; k < 3; ++k) largest = std::max({largest, std::abs(all.lo[k]), std::abs(all.hi[k])});
            if (s == 0) {
                whole = all;
            } else {
                for (std::size_t k = 0; k < 3; ++k) {
                    whole.lo[k] = std::max(whole.lo[k], all.lo[k]);
                    whole.hi[k] = std::min(whole.hi[k], all.hi[k]);
                }
            }
        }
        for (std::size_t k = 0; k < 3; ++k) {
            if (!(whole.lo[k] <= whole.hi[k])) return;  // nothing, or the two apart
        }
        tolerance_ = pairTolerance(largest);
        levels_.resize(1);
        upper_.resize(1);
        for (int s = 0; s < 2; ++s) {
            auto& list = levels_[0][s];
            list.clear();
            for (std::uint32_t i = 0; i < bounds_[s].size(); ++i) {
                if (boundsReach(bounds_[s][i], whole)) list.push_back(i);
            }
        }
        splitsLeft_ = kSplitsPerFace * (bounds_[0].size() + bounds_[1].size()) + kSplitsAtLeast;
        if (tighten(whole, levels_[0])) descend(whole, 0, 0, visit);
    }

private:
    static constexpr double kInf = std::numeric_limits<double>::infinity();
    // A cell with no more pairs than this is not split.
    static constexpr std::size_t kFewPairs = 64;
    // Cells split this often in a row without any face leaving them hold faces that all pass through one
    // place (a fan's centre): splitting further would not part them.
    static constexpr int kMaxStalls = 6;
    static constexpr std::size_t kMaxDepth = 120;
    // How many cells a search splits at most, per face and in all: surfaces of slabs thinner than the
    // smallest cell, crossing or lying on each other, hold faces within the tolerance of each other along
    // lines and across planes, and splitting until each cell holds few pairs would take millions of cells
    // for a few hundred faces. Real and random trees split fewer than three cells per face.
    static constexpr std::size_t kSplitsPerFace = 64;
    static constexpr std::size_t kSplitsAtLeast = 1024;
    // Polygons with more corners are clipped to the cell (see clippedReaches) rather than tested axis by axis.
    static constexpr std::uint32_t kMaxTestedCorners = 16;

    struct Cell {
        std::array<double, 3> lo, hi;
    };

    // Whether face i lies in a plane across an axis and each of its edges runs along an axis (as the faces
    // of boxes and their unions do): every separating axis of such a face and a box is then a coordinate
    // axis, and its bounds tell all that faceReaches would.
    static bool alongAxes(const Faces& faces, std::uint32_t i) {
        const std::uint32_t n = faces.cornerCount(i);
        const std::array<double, 3> first = faces.corner(i, 0);
        std::array<double, 3> p = first;
        std::uint32_t flat = 7;  // bit k: every corner has the first one's coordinate k
        for (std::uint32_t c = 1; c <= n; ++c) {
            const std::array<double, 3> q = faces.corner(i, c % n);
            int moved = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                moved += p[k] != q[k] ? 1 : 0;
                if (q[k] != first[k]) flat &= ~(1u << k);
            }
            if (moved > 1) return false;
            p = q;
        }
        return flat != 0;
    }

    bool boundsReach(const FaceBounds& b, const Cell& c) const {
        for (std::size_t k = 0; k < 3; ++k) {
            if (b.lo[k] > c.hi[k] + tolerance_ || b.hi[k] < c.lo[k] - tolerance_) return false;
        }
        return true;
    }

    // Which of the two halves of a cell face i of set s may reach into: not one only when one of the
    // separating axes of a box and a convex polygon (the polygon's normal, its edges crossed with the
    // box's axes) leaves a gap of more than the tolerance. Any axis is a valid one, so the error of the
    // corners only blurs the gap. The halves differ along `axis` alone, so each projection serves both.
    std::array<bool, 2> faceReaches(int s, std::uint32_t i, const std::array<Cell, 2>& halves, std::size_t axis) const {
        if (alongAxes_[s][i] != 0) return {boundsReach(bounds_[s][i], halves[0]), boundsReach(bounds_[s][i], halves[1])};
        const Faces& faces = *faces_[s];
        const std::uint32_t n = faces.cornerCount(i);
        if (n > kMaxTestedCorners) return clippedReaches(s, i, halves, axis);
        std::array<std::array<double, 3>, kMaxTestedCorners> p;
        std::array<double, 3> centre, half;
        std::array<double, 2> shift, halfAlong;  // per half: its centre along `axis` from the cell's, its half width
        for (std::size_t k = 0; k < 3; ++k) {
            centre[k] = 0.5 * (halves[0].lo[k] + halves[1].hi[k]);
            half[k] = 0.5 * (halves[1].hi[k] - halves[0].lo[k]) + tolerance_;
        }
        for (int h = 0; h < 2; ++h) {
            shift[h] = 0.5 * (halves[h].lo[axis] + halves[h].hi[axis]) - centre[axis];
            halfAlong[h] = 0.5 * (halves[h].hi[axis] - halves[h].lo[axis]) + tolerance_;
        }
        for (std::uint32_t c = 0; c < n; ++c) {
            const std::array<double, 3> q = faces.corner(i, c);
            for (std::size_t k = 0; k < 3; ++k) p[c][k] = q[k] - centre[k];
        }
        std::array<bool, 2> reaches{true, true};
        const auto separate = [&](const std::array<double, 3>& along) {
            double lo = kInf, hi = -kInf;
            for (std::uint32_t c = 0; c < n; ++c) {
                const double x = along[0] * p[c][0] + along[1] * p[c][1] + along[2] * p[c][2];
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
            double across = 0;  // the reach of either half but along `axis`
            for (std::size_t k = 0; k < 3; ++k) {
                if (k != axis) across += std::abs(along[k]) * half[k];
            }
            for (int h = 0; h < 2; ++h) {
                const double reach = across + std::abs(along[axis]) * halfAlong[h];
                const double offset = along[axis] * shift[h];
                if (lo - offset > reach || hi - offset < -reach) reaches[h] = false;
            }
            return !reaches[0] && !reaches[1];
        };
        std::array<double, 3> normal{0, 0, 0};
        for (std::uint32_t c = 0; c < n; ++c) {
            const auto& u = p[c];
            const auto& v = p[(c + 1) % n];
            normal[0] += u[1] * v[2] - u[2] * v[1];
            normal[1] += u[2] * v[0] - u[0] * v[2];
            normal[2] += u[0] * v[1] - u[1] * v[0];
        }
        if (separate(normal)) return reaches;
        for (std::uint32_t c = 0; c < n; ++c) {
            const auto& u = p[c];
            const auto& v = p[(c + 1) % n];
            const std::array<double, 3> e{v[0] - u[0], v[1] - u[1], v[2] - u[2]};
            if (separate({0, e[2], -e[1]}) || separate({-e[2], 0, e[0]}) || separate({e[1], -e[0], 0})) return reaches;
        }
        return reaches;
    }

    // faceReaches for a face of many corners, in time linear in them: the face clipped to the cell (widened
    // by the tolerance) across `axis`, then to each half along it; it reaches a half where something of it
    // is left. Exact for a convex face but for the rounding of the clipped corners, far below the
    // tolerance. A large face of many corners (the side of a frame that many bars meet) taken by its
    // bounds alone would be paired with every face inside them.
    std::array<bool, 2> clippedReaches(int s, std::uint32_t i, const std::array<Cell, 2>& halves, std::size_t axis) const {
        const Faces& faces = *faces_[s];
        std::vector<std::array<double, 3>>& polygon = clipped_[0];
        polygon.clear();
        for (std::uint32_t c = 0; c < faces.cornerCount(i); ++c) polygon.push_back(faces.corner(i, c));
        // Keeps the part with sign * (x[k] - bound) <= 0.
        const auto clip = [&](std::vector<std::array<double, 3>>& from, std::vector<std::array<double, 3>>& to, std::size_t k, double bound, double sign) {
            to.clear();
            const std::size_t m = from.size();
            for (std::size_t c = 0; c < m; ++c) {
                const auto& p = from[c];
                const auto& q = from[(c + 1) % m];
                const double dp = sign * (p[k] - bound), dq = sign * (q[k] - bound);
                if (dp <= 0) to.push_back(p);
                if ((dp < 0 && dq > 0) || (dp > 0 && dq < 0)) {
                    const double t = dp / (dp - dq);
                    to.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]), p[2] + t * (q[2] - p[2])});
                }
            }
        };
        for (std::size_t k = 0; k < 3 && !polygon.empty(); ++k) {
            if (k == axis) continue;
            clip(polygon, clipped_[1], k, halves[0].lo[k] - tolerance_, -1);
            clip(clipped_[1], polygon, k, halves[0].hi[k] + tolerance_, 1);
        }
        std::array<bool, 2> reaches{false, false};
        if (polygon.empty()) return reaches;
        for (int h = 0; h < 2; ++h) {
            clip(polygon, clipped_[1], axis, halves[h].lo[axis] - tolerance_, -1);
            clip(clipped_[1], clipped_[2], axis, halves[h].hi[axis] + tolerance_, 1);
            reaches[h] = !clipped_[2].empty();
        }
        return reaches;
    }

    // The part of the cell where faces of both sets may be: the overlap of the bounds of each set's faces
    // in it (listed in `lists`), within the cell. False when there is none.
    bool tighten(Cell& cell, const std::array<std::vector<std::uint32_t>, 2>& lists) const {
        Cell both = cell;
        for (int s = 0; s < 2; ++s) {
            Cell all{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
            for (const std::uint32_t i : lists[s]) {
                const FaceBounds& b = bounds_[s][i];
                for (std::size_t k = 0; k < 3; ++k) {
                    all.lo[k] = std::min(all.lo[k], static_cast<double>(b.lo[k]));
                    all.hi[k] = std::max(all.hi[k], static_cast<double>(b.hi[k]));
                }
            }
            for (std::size_t k = 0; k < 3; ++k) {
                both.lo[k] = std::max(both.lo[k], all.lo[k]);
                both.hi[k] = std::min(both.hi[k], all.hi[k]);
            }
        }
        for (std::size_t k = 0; k < 3; ++k) {
            if (!(both.lo[k] <= both.hi[k] + tolerance_)) return false;
            both.hi[k] = std::max(both.hi[k], both.lo[k]);
        }
        cell = both;
        return true;
    }

    // Searches the cell, whose faces are listed in levels_[depth].
    template <class Visit>
    void descend(const Cell& cell, std::size_t depth, int stalls, Visit& visit) {
        const std::size_t pairs = levels_[depth][0].size() * levels_[depth][1].size();
        if (pairs == 0) return;
        std::size_t axis = 0;
        for (std::size_t k = 1; k < 3; ++k) {
            if (cell.hi[k] - cell.lo[k] > cell.hi[axis] - cell.lo[axis]) axis = k;
        }
        if (pairs <= kFewPairs || stalls >= kMaxStalls || depth + 1 >= kMaxDepth || cell.hi[axis] - cell.lo[axis] < 64 * tolerance_ ||
            splitsLeft_ == 0) {
            visitLeaf(depth, visit);
            return;
        }
        --splitsLeft_;
        if (levels_.size() < depth + 2) {
            levels_.resize(depth + 2);
            upper_.resize(depth + 2);
        }
        // Both halves are listed first: splitting that parts no face from the other half is a stall.
        const double mid = 0.5 * (cell.lo[axis] + cell.hi[axis]);
        std::array<Cell, 2> halves{cell, cell};
        halves[0].hi[axis] = mid;
        halves[1].lo[axis] = mid;
        bool stalled = true;
        for (int s = 0; s < 2; ++s) {
            const auto& from = levels_[depth][s];
            auto& lower = levels_[depth + 1][s];
            auto& upper = upper_[depth + 1][s];
            lower.clear();
            upper.clear();
            // A face in the cell that lies on one side of the middle is in that half; only faces across
            // the middle are tested.
            for (const std::uint32_t i : from) {
                const FaceBounds& b = bounds_[s][i];
                const bool below = b.lo[axis] <= mid + tolerance_, above = b.hi[axis] >= mid - tolerance_;
                if (below && above) {
                    const auto reaches = faceReaches(s, i, halves, axis);
                    if (reaches[0]) lower.push_back(i);
                    if (reaches[1]) upper.push_back(i);
                } else {
                    (below ? lower : upper).push_back(i);
                }
            }
            stalled = stalled && lower.size() == from.size() && upper.size() == from.size();
        }
        if (tighten(halves[0], levels_[depth + 1])) descend(halves[0], depth + 1, stalled ? stalls + 1 : 0, visit);
        std::swap(levels_[depth + 1], upper_[depth + 1]);
        if (tighten(halves[1], levels_[depth + 1])) descend(halves[1], depth + 1, stalled ? stalls + 1 : 0, visit);
    }

    template <class Visit>
    void visitLeaf(std::size_t depth, Visit& visit) {
        for (const std::uint32_t a : levels_[depth][0]) {
            for (const std::uint32_t b : levels_[depth][1]) {
                if (!bounds_[0][a].overlaps(bounds_[1][b], tolerance_)) continue;
                visit(a, b);
            }
        }
    }

    const Faces* faces_[2];
    double tolerance_ = 0;
    std::size_t splitsLeft_ = 0;
    std::vector<FaceBounds> bounds_[2];
    std::vector<char> alongAxes_[2];  // per face, alongAxes
    mutable std::array<std::vector<std::array<double, 3>>, 3> clipped_;  // clippedReaches' polygons
    // Per depth, the faces of each set in the cell being searched there, and in the upper half of the cell
    // above it while the lower half is searched.
    std::vector<std::array<std::vector<std::uint32_t>, 2>> levels_, upper_;
};

}  // namespace quarvel::tessellation::kernel
