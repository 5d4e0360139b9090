#pragma once

// The pairs of faces of one surface that may meet: a tree of boxes turned to the faces they hold, built
// over the faces grouped by place, and walked pair by pair where boxes overlap. Neighbouring faces always
// touch, so halving space (as the search between two surfaces does) would follow every long thin face
// through every cell it crosses, and boxes along the axes of thin faces slanted across space overlap
// those of tens of thousands of others (the side strips of a polycone of many sides); a box turned to a
// group of neighbouring faces is as thin as the group, and only groups that touch are compared further.
//
// Faces are convex polygons with corners in double precision, read through `Faces` (see face_pairs.hpp);
// corners may be off by a few units in the last place. A pair is left out only when the two faces are
// apart by far more than that error, so every pair that meets, touching included, is visited, once.

#include "tessellation/kernel/face_pairs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace quarvel::tessellation::kernel {

template <FaceCorners Faces>
class SelfPairSearch {
public:
    explicit SelfPairSearch(const Faces& faces) : faces_(faces) {}

    // Calls visit(a, b), a < b, for the pairs; a visit that returns true ends the search.
    template <class Visit>
    void run(Visit&& visit) {
        const auto n = static_cast<std::uint32_t>(faces_.size());
        if (n < 2) return;
        build(n);
        stopped_ = false;
        self(0, visit);
    }

private:
    using Vec = std::array<double, 3>;
    static constexpr double kInf = std::numeric_limits<double>::infinity();
    static constexpr float kInfF = std::numeric_limits<float>::infinity();
    static constexpr std::uint32_t kLeafFaces = 12;

    // Bounds along the coordinate axes, widened to single precision (they only filter).
    struct Bounds {
        std::array<float, 3> lo, hi;
        bool overlaps(const Bounds& o, double tolerance) const {
            for (std::size_t k = 0; k < 3; ++k) {
                if (lo[k] > o.hi[k] + tolerance || o.lo[k] > hi[k] + tolerance) return false;
            }
            return true;
        }
    };
    // Points x with |(x - centre) . axes[k]| <= half[k], within `bounds`.
    struct Node {
        Vec centre;
        std::array<Vec, 3> axes;
        Vec half;
        Bounds bounds;
        std::uint32_t first, count;  // faces order_[first, first + count)
        std::uint32_t child;         // inner: the first of its two children; leaf: 0
    };

    static Vec cross(const Vec& a, const Vec& b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
    static double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
    static double length(const Vec& a) { return std::sqrt(dot(a, a)); }

    // Faces grouped by place (halving the bounds of their centres at the median, as a box tree does),
    // each group's box turned to the mean of its faces' normals.
    void build(std::uint32_t n) {
        order_.resize(n);
        std::iota(order_.begin(), order_.end(), 0u);
        centres_.resize(n);
        normals_.resize(n);
        double largest = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t m = faces_.cornerCount(i);
            Vec sum{0, 0, 0}, normal{0, 0, 0};
            Vec previous = faces_.corner(i, m - 1);
            for (std::uint32_t c = 0; c < m; ++c) {
                const Vec p = faces_.corner(i, c);
                for (std::size_t k = 0; k < 3; ++k) {
                    sum[k] += p[k];
                    largest = std::max(largest, std::abs(p[k]));
                }
                const Vec w = cross(previous, p);
                for (std::size_t k = 0; k < 3; ++k) normal[k] += w[k];
                previous = p;
            }
            for (std::size_t k = 0; k < 3; ++k) {
                centres_[i][k] = static_cast<float>(sum[k] / m);
                normals_[i][k] = static_cast<float>(normal[k]);
            }
        }
        // Far above the error of the corners and of the tests, far below anything a viewer sees.
        tolerance_ = std::ldexp(std::max(largest, std::numeric_limits<double>::min()), -30);
        nodes_.clear();
        nodes_.reserve(2 * (n / kLeafFaces + 1));
        nodes_.push_back({});
        facing_.resize(1);
        split(0, 0, n);
        centres_ = {};
        normals_ = {};
        facing_ = {};
        // In the tree's order, read one after the other at the leaves.
        bounds_.resize(n);
        for (std::uint32_t j = 0; j < n; ++j) bounds_[j] = boundsOf(order_[j]);
    }

    Bounds boundsOf(std::uint32_t face) const {
        Vec lo = faces_.corner(face, 0), hi = lo;
        for (std::uint32_t c = 1; c < faces_.cornerCount(face); ++c) {
            const Vec p = faces_.corner(face, c);
            for (std::size_t k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
        Bounds b;
        for (std::size_t k = 0; k < 3; ++k) {
            b.lo[k] = static_cast<float>(lo[k]);
            if (b.lo[k] > lo[k]) b.lo[k] = std::nextafter(b.lo[k], -std::numeric_limits<float>::infinity());
            b.hi[k] = static_cast<float>(hi[k]);
            if (b.hi[k] < hi[k]) b.hi[k] = std::nextafter(b.hi[k], std::numeric_limits<float>::infinity());
        }
        return b;
    }

    void split(std::uint32_t index, std::uint32_t first, std::uint32_t end) {
        nodes_[index].first = first;
        nodes_[index].count = end - first;
        nodes_[index].child = 0;
        if (end - first > kLeafFaces) {
            Vec lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
            for (std::uint32_t j = first; j < end; ++j) {
                for (std::size_t k = 0; k < 3; ++k) {
                    lo[k] = std::min(lo[k], static_cast<double>(centres_[order_[j]][k]));
                    hi[k] = std::max(hi[k], static_cast<double>(centres_[order_[j]][k]));
                }
            }
            std::size_t axis = 0;
            for (std::size_t k = 1; k < 3; ++k) {
                if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
            }
            const std::uint32_t mid = first + (end - first) / 2;
            std::nth_element(order_.begin() + first, order_.begin() + mid, order_.begin() + end,
                             [&](std::uint32_t a, std::uint32_t b) { return centres_[a][axis] < centres_[b][axis]; });
            const auto child = static_cast<std::uint32_t>(nodes_.size());
            nodes_.push_back({});
            nodes_.push_back({});
            facing_.resize(nodes_.size());
            nodes_[index].child = child;
            split(child, first, mid);
            split(child + 1, mid, end);
        }
        fit(index);
    }

    // The node's axes: its faces' mean normal and two directions across it (the coordinate axes where the
    // faces face all ways, as near the top of the tree); its box: the faces' corners (at a leaf) or its
    // children's boxes, measured along them.
    void fit(std::uint32_t index) {
        Node& node = nodes_[index];
        // The sum of the faces' normals and of their lengths, from the children's.
        std::array<double, 4>& facing = facing_[index];
        facing = {0, 0, 0, 0};
        if (node.child == 0) {
            for (std::uint32_t j = node.first; j < node.first + node.count; ++j) {
                const Vec w{normals_[order_[j]][0], normals_[order_[j]][1], normals_[order_[j]][2]};
                for (std::size_t k = 0; k < 3; ++k) facing[k] += w[k];
                facing[3] += length(w);
            }
        } else {
            for (std::size_t k = 0; k < 4; ++k) facing[k] = facing_[node.child][k] + facing_[node.child + 1][k];
        }
        const Vec sum{facing[0], facing[1], facing[2]};
        const double total = facing[3];
        const double agreed = length(sum);
        if (agreed > 0.5 * total && agreed > 0) {
            const Vec normal{sum[0] / agreed, sum[1] / agreed, sum[2] / agreed};
            std::size_t least = 0;
            for (std::size_t k = 1; k < 3; ++k) {
                if (std::abs(normal[k]) < std::abs(normal[least])) least = k;
            }
            Vec e{0, 0, 0};
            e[least] = 1;
            Vec u = cross(normal, e);
            const double lu = length(u);
            for (double& x : u) x /= lu;
            node.axes = {normal, u, cross(normal, u)};
        } else {
            node.axes = {Vec{1, 0, 0}, Vec{0, 1, 0}, Vec{0, 0, 1}};
        }
        Vec lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
        const auto take = [&](const Vec& p) {
            for (std::size_t k = 0; k < 3; ++k) {
                const double x = dot(p, node.axes[k]);
                lo[k] = std::min(lo[k], x);
                hi[k] = std::max(hi[k], x);
            }
        };
        const auto grow = [&](const Bounds& b) {
            for (std::size_t k = 0; k < 3; ++k) {
                node.bounds.lo[k] = std::min(node.bounds.lo[k], b.lo[k]);
                node.bounds.hi[k] = std::max(node.bounds.hi[k], b.hi[k]);
            }
        };
        node.bounds = {{kInfF, kInfF, kInfF}, {-kInfF, -kInfF, -kInfF}};
        if (node.child == 0) {
            for (std::uint32_t j = node.first; j < node.first + node.count; ++j) {
                for (std::uint32_t c = 0; c < faces_.cornerCount(order_[j]); ++c) take(faces_.corner(order_[j], c));
                grow(boundsOf(order_[j]));
            }
        } else {
            grow(nodes_[node.child].bounds);
            grow(nodes_[node.child + 1].bounds);
            for (std::uint32_t h = 0; h < 2; ++h) {
                const Node& child = nodes_[node.child + h];
                for (int corner = 0; corner < 8; ++corner) {
                    Vec p = child.centre;
                    for (std::size_t k = 0; k < 3; ++k) {
                        const double t = (corner >> k & 1) != 0 ? child.half[k] : -child.half[k];
                        for (std::size_t d = 0; d < 3; ++d) p[d] += t * child.axes[k][d];
                    }
                    take(p);
                }
            }
        }
        node.centre = {0, 0, 0};
        for (std::size_t k = 0; k < 3; ++k) {
            const double mid = 0.5 * (lo[k] + hi[k]);
            for (std::size_t d = 0; d < 3; ++d) node.centre[d] += mid * node.axes[k][d];
            // The box must hold what it was measured on, whatever the rounding of the axes and the sums.
            node.half[k] = 0.5 * (hi[k] - lo[k]) + tolerance_;
        }
    }

    // Whether the boxes may overlap: false only when one of the fifteen separating axes of two boxes
    // (the axes of each, and the cross products of one's with the other's) leaves a gap.
    bool overlap(const Node& a, const Node& b) const {
        const Vec t{b.centre[0] - a.centre[0], b.centre[1] - a.centre[1], b.centre[2] - a.centre[2]};
        const auto apart = [&](const Vec& axis) {
            double reach = 0;
            for (std::size_t k = 0; k < 3; ++k) reach += a.half[k] * std::abs(dot(a.axes[k], axis)) + b.half[k] * std::abs(dot(b.axes[k], axis));
            return std::abs(dot(t, axis)) > reach + tolerance_ * length(axis);
        };
        for (std::size_t k = 0; k < 3; ++k) {
            if (apart(a.axes[k]) || apart(b.axes[k])) return false;
        }
        return true;
    }

    template <class Visit>
    void self(std::uint32_t index, Visit& visit) {
        const Node& node = nodes_[index];
        if (node.child == 0) {
            for (std::uint32_t x = node.first; x < node.first + node.count && !stopped_; ++x) {
                for (std::uint32_t y = x + 1; y < node.first + node.count && !stopped_; ++y) emit(x, y, visit);
            }
            return;
        }
        self(node.child, visit);
        if (!stopped_) self(node.child + 1, visit);
        if (!stopped_) across(node.child, node.child + 1, visit);
    }

    template <class Visit>
    void across(std::uint32_t ia, std::uint32_t ib, Visit& visit) {
        const Node& a = nodes_[ia];
        const Node& b = nodes_[ib];
        if (stopped_ || !a.bounds.overlaps(b.bounds, tolerance_)) return;
        // Two leaves: their faces' own bounds part them as well as turned boxes would, for less.
        if (a.child == 0 && b.child == 0) {
            // Only faces within the other leaf's bounds can meet its faces: mostly those along the
            // border between the two.
            std::array<std::uint32_t, kLeafFaces> near;
            std::uint32_t count = 0;
            for (std::uint32_t y = b.first; y < b.first + b.count; ++y) {
                if (bounds_[y].overlaps(a.bounds, tolerance_)) near[count++] = y;
            }
            for (std::uint32_t x = a.first; x < a.first + a.count && !stopped_; ++x) {
                if (!bounds_[x].overlaps(b.bounds, tolerance_)) continue;
                for (std::uint32_t k = 0; k < count && !stopped_; ++k) emit(x, near[k], visit);
            }
            return;
        }
        if (!overlap(a, b)) return;
        if (a.child == 0 || (b.child != 0 && b.count > a.count)) {
            across(ia, b.child, visit);
            across(ia, b.child + 1, visit);
        } else {
            across(a.child, ib, visit);
            across(a.child + 1, ib, visit);
        }
    }

    // Faces at places x and y of the tree's order.
    template <class Visit>
    void emit(std::uint32_t x, std::uint32_t y, Visit& visit) {
        if (!bounds_[x].overlaps(bounds_[y], tolerance_)) return;
        const std::uint32_t a = order_[x], b = order_[y];
        if (visit(std::min(a, b), std::max(a, b))) stopped_ = true;
    }

    const Faces& faces_;
    bool stopped_ = false;
    double tolerance_ = 0;
    std::vector<std::uint32_t> order_;
    std::vector<Node> nodes_;
    std::vector<Bounds> bounds_;          // per place in order_
    // Per face, while the tree is built (single precision: they only group the faces and turn the boxes).
    std::vector<std::array<float, 3>> centres_, normals_;
    std::vector<std::array<double, 4>> facing_;  // per node, while the tree is built (see fit)
};

}  // namespace quarvel::tessellation::kernel
