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
// apart by far more than that error, or when both faces belong to one group that the caller knows meets
// itself only where it should (a fan of triangles about a point, whose boxes all overlap there: its pairs
// would be n^2), so every other pair that meets, touching included, is visited, once. A group's faces are
// kept together in nodes of their own, the tree above them split by the groups' places, so that a surface
// of many groups (a result whose large faces are triangulated from a corner) is searched in time near
// linear in its faces.
//
// A search for crossings may leave out the pairs whose bounds only touch a plane across an axis, from
// either side: no edge of one passes strictly through the other. In surfaces of detector solids nearly
// every pair that meets does so (faces along axis planes meet at their edges). Two faces that both lie
// in planes across one axis then never meet, so such a search first parts the faces by the axis they
// lie across (or none), and passes by two nodes whose faces all lie across one axis (a union of boxes
// is nothing else). A node whose faces all lie across axes has its box along the axes, where the bounds
// already tell all it could: two such nodes, and their faces, are tested by their bounds alone.
//
// Faces the caller trusts (`trusted`: pairs of them are known not to meet as the search asks, as where
// both are exactly where a surface known to be sound has them) are kept in nodes of their own in the same
// way, and two such nodes are passed by.

#include "tessellation/kernel/face_pairs.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace quarvel::tessellation::kernel {

template <FaceCorners Faces>
class SelfPairSearch {
public:
    // `groups`, when given, has a group per face (kNoGroup for none).
    static constexpr std::uint32_t kNoGroup = ~std::uint32_t{0};
    enum class AxisTouching { Visited, LeftOut };
    // `trusted`, when given, has a flag per face.
    explicit SelfPairSearch(const Faces& faces, const std::vector<std::uint32_t>* groups = nullptr,
                            AxisTouching touching = AxisTouching::Visited, const std::vector<char>* trusted = nullptr)
        : faces_(faces), groups_(groups), trusted_(trusted), touchingLeftOut_(touching == AxisTouching::LeftOut) {}

    // Calls visit(a, b), a < b, for the pairs; a visit that returns true ends the search.
    template <class Visit>
    void run(Visit&& visit) {
        const auto n = static_cast<std::uint32_t>(faces_.size());
        if (n < 2) return;
        if (trusted_ && std::all_of(trusted_->begin(), trusted_->end(), [](char t) { return t != 0; })) return;
        build(n);
        stopped_ = false;
        self(0, visit);
    }

private:
    using Vec = std::array<double, 3>;
    static constexpr double kInf = std::numeric_limits<double>::infinity();
    static constexpr float kInfF = std::numeric_limits<float>::infinity();
    static constexpr std::uint32_t kLeafFaces = 20;
    // Faces across one axis, where pairs touching an axis plane are left out, never meet within a node;
    // larger leaves of them make a smaller tree, and fewer pairs of nodes to walk between kinds.
    static constexpr std::uint32_t kFlatLeafFaces = 128;

    // Points x with |(x - centre) . axes[k]| <= half[k], within `bounds`.
    struct Node {
        Vec centre;
        std::array<Vec, 3> axes;
        Vec half;
        FaceBounds bounds;
        std::uint32_t first, count;  // faces order_[first, first + count)
        std::uint32_t child;         // inner: the first of its two children; leaf: 0
        std::uint32_t group;         // the group of all its faces, or kNoGroup
        std::uint32_t flatAxes;      // bit k: each of its faces lies in a plane across axis k (flat along it)
        bool trusted;                // each of its faces is trusted
    };

    static Vec cross(const Vec& a, const Vec& b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
    static double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
    static double length(const Vec& a) { return std::sqrt(dot(a, a)); }

    // Faces grouped by place (halving the bounds of their centres at the median, as a box tree does),
    // each group's box turned to its faces (see fit).
    void build(std::uint32_t n) {
        items_.resize(n);
        double largest = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t m = faces_.cornerCount(i);
            Vec sum{0, 0, 0}, normal{0, 0, 0};
            const Vec first = faces_.corner(i, 0);
            Vec previous{0, 0, 0};  // from the first corner: the products stay as small as the face
            // The axes along which every corner has the first one's coordinate (then so do the face's
            // bounds, rounded outward or not).
            std::uint32_t flat = touchingLeftOut_ ? 7 : 0;
            for (std::uint32_t c = 0; c < m; ++c) {
                const Vec q = faces_.corner(i, (c + 1) % m);
                for (std::size_t k = 0; k < 3; ++k) {
                    sum[k] += q[k];
                    largest = std::max(largest, std::abs(q[k]));
                }
                const Vec p{q[0] - first[0], q[1] - first[1], q[2] - first[2]};
                for (std::size_t k = 0; k < 3; ++k) flat &= p[k] == 0 ? ~0u : ~(1u << k);
                const Vec w = cross(previous, p);
                for (std::size_t k = 0; k < 3; ++k) normal[k] += w[k];
                previous = p;
            }
            items_[i].face = i;
            items_[i].flatAxes = flat;
            items_[i].trusted = trusted_ && (*trusted_)[i];
            for (std::size_t k = 0; k < 3; ++k) {
                items_[i].centre[k] = static_cast<float>(sum[k] / m);
                items_[i].normal[k] = static_cast<float>(normal[k]);
            }
        }
        tolerance_ = pairTolerance(largest);
        placeGroups();
        origin_ = {0, 0, 0};
        for (const Item& item : items_) {
            for (std::size_t k = 0; k < 3; ++k) origin_[k] += item.centre[k];
        }
        for (double& x : origin_) x /= n;
        nodes_.clear();
        // Halving at the median leaves between kLeafFaces / 2 and kLeafFaces faces in a leaf: room for
        // every node at once (grown, the tables were copied over and over).
        const std::size_t most = 4 * (n / kLeafFaces + 1);
        nodes_.reserve(most);
        nodes_.push_back({});
        bounds_.resize(n);
        spread_.reserve(most);
        spread_.resize(1);
        split(0, 0, n);
        order_.resize(n);
        for (std::uint32_t j = 0; j < n; ++j) order_[j] = items_[j].face;
        items_ = {};
        spread_ = {};
    }

    void split(std::uint32_t index, std::uint32_t first, std::uint32_t end) {
        nodes_[index].first = first;
        nodes_[index].count = end - first;
        nodes_[index].child = 0;
        // Where pairs touching an axis plane are left out, faces across different axes (or none) go to
        // different nodes first: a node across one axis then meets no node across the same. Then a group's
        // faces are kept in nodes of their own: a node that held some of a fan's triangles and another face
        // would reach the fan's centre, and meet all of the fan there. Until then faces are split by their
        // places, a group going whole to one side.
        const std::uint32_t group = items_[first].group;
        const std::uint32_t kind = kindOf(items_[first]);
        bool oneGroup = true, anyGroup = false, oneKind = true;
        for (std::uint32_t j = first; j < end; ++j) {
            oneGroup = oneGroup && items_[j].group == group;
            anyGroup = anyGroup || items_[j].group != kNoGroup;
            oneKind = oneKind && kindOf(items_[j]) == kind;
        }
        if (!oneKind || (anyGroup && !oneGroup)) {
            const auto ofKind = [&](const Item& x) { return kindOf(x) == kind; };
            const auto begin = items_.begin();
            const auto mid = static_cast<std::uint32_t>(
                !oneKind ? std::partition(begin + first, begin + end, ofKind) - begin : splitByPlace(first, end));
            const auto child = static_cast<std::uint32_t>(nodes_.size());
            nodes_.push_back({});
            nodes_.push_back({});
            spread_.resize(nodes_.size());
            nodes_[index].child = child;
            split(child, first, mid);
            split(child + 1, mid, end);
            nodes_[index].group = kNoGroup;
        } else if (end - first > (kind % 4 < 3 ? kFlatLeafFaces : kLeafFaces)) {
            Vec lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
            for (std::uint32_t j = first; j < end; ++j) {
                for (std::size_t k = 0; k < 3; ++k) {
                    lo[k] = std::min(lo[k], static_cast<double>(items_[j].centre[k]));
                    hi[k] = std::max(hi[k], static_cast<double>(items_[j].centre[k]));
                }
            }
            std::size_t axis = 0;
            for (std::size_t k = 1; k < 3; ++k) {
                if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
            }
            const std::uint32_t mid = first + (end - first) / 2;
            std::nth_element(items_.begin() + first, items_.begin() + mid, items_.begin() + end,
                             [axis](const Item& a, const Item& b) { return a.centre[axis] < b.centre[axis]; });
            const auto child = static_cast<std::uint32_t>(nodes_.size());
            nodes_.push_back({});
            nodes_.push_back({});
            spread_.resize(nodes_.size());
            nodes_[index].child = child;
            split(child, first, mid);
            split(child + 1, mid, end);
            nodes_[index].group = nodes_[child].group == nodes_[child + 1].group ? nodes_[child].group : kNoGroup;
        } else {
            nodes_[index].group = oneGroup ? group : kNoGroup;
        }
        fit(index);
    }

    // Each face's group, and each group's place.
    void placeGroups() {
        groupPlaces_.clear();
        for (Item& item : items_) item.group = groups_ ? (*groups_)[item.face] : kNoGroup;
        if (!groups_) return;
        std::uint32_t count = 0;
        for (const Item& item : items_) {
            if (item.group != kNoGroup) count = std::max(count, item.group + 1);
        }
        std::vector<std::array<double, 4>> sums(count, {0, 0, 0, 0});
        for (const Item& item : items_) {
            if (item.group == kNoGroup) continue;
            for (std::size_t k = 0; k < 3; ++k) sums[item.group][k] += item.centre[k];
            sums[item.group][3] += 1;
        }
        groupPlaces_.resize(count);
        for (std::uint32_t g = 0; g < count; ++g) {
            for (std::size_t k = 0; k < 3; ++k) groupPlaces_[g][k] = sums[g][3] > 0 ? static_cast<float>(sums[g][k] / sums[g][3]) : 0.0f;
        }
    }

    // Splits items [first, end), which hold a group and other faces, at the median of their places along
    // the axis they spread most, moving the split to keep the group there whole; returns where.
    std::uint32_t splitByPlace(std::uint32_t first, std::uint32_t end) {
        std::array<float, 3> lo = place(items_[first]), hi = lo;
        for (std::uint32_t j = first; j < end; ++j) {
            const auto& p = place(items_[j]);
            for (std::size_t k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
        std::size_t axis = 0;
        for (std::size_t k = 1; k < 3; ++k) {
            if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
        }
        const auto before = [&](const Item& a, const Item& b) {
            const float pa = place(a)[axis], pb = place(b)[axis];
            return pa < pb || (pa == pb && a.group < b.group);
        };
        const auto begin = items_.begin();
        std::uint32_t mid = first + (end - first) / 2;
        std::nth_element(begin + first, begin + mid, begin + end, before);
        const Item pivot = items_[mid];
        if (pivot.group == kNoGroup) return mid;  // every group lies wholly before or after it
        const auto lessEnd = std::partition(begin + first, begin + end, [&](const Item& x) { return before(x, pivot); });
        const auto groupEnd = std::partition(lessEnd, begin + end, [&](const Item& x) { return x.group == pivot.group; });
        const auto lower = static_cast<std::uint32_t>(lessEnd - begin), upper = static_cast<std::uint32_t>(groupEnd - begin);
        if (lower == first) return upper;
        if (upper == end) return lower;
        return mid - lower <= upper - mid ? lower : upper;
    }

    // The node's axes: its faces' mean normal and two directions across it (the coordinate axes where the
    // faces face all ways, as near the top of the tree, or all lie across axes); its box: the faces'
    // corners (at a leaf) or its children's boxes, measured along them.
    void fit(std::uint32_t index) {
        Node& node = nodes_[index];
        Spread& spread = spread_[index];
        spread = {};
        if (node.child == 0) {
            node.flatAxes = 7;
            node.trusted = true;
            // The leaf's faces' corners, read once; each face's bounds go to its place in the tree's order.
            corners_.clear();
            for (std::uint32_t j = node.first; j < node.first + node.count; ++j) {
                node.flatAxes &= items_[j].flatAxes;
                node.trusted = node.trusted && items_[j].trusted;
                const std::uint32_t f = items_[j].face;
                const Vec w{items_[j].normal[0], items_[j].normal[1], items_[j].normal[2]};
                for (std::size_t k = 0; k < 3; ++k) spread.normals[k] += w[k];
                spread.lengths += length(w);
                const std::size_t firstCorner = corners_.size();
                for (std::uint32_t c = 0; c < faces_.cornerCount(f); ++c) corners_.push_back(faces_.corner(f, c));
                bounds_[j] = FaceBounds::of(faces_, f);
                for (std::size_t c = firstCorner; c < corners_.size(); ++c) {
                    Vec p = corners_[c];
                    for (std::size_t k = 0; k < 3; ++k) p[k] -= origin_[k];
                    spread.count += 1;
                    for (std::size_t k = 0; k < 3; ++k) spread.sum[k] += p[k];
                    for (std::size_t k = 0, m = 0; k < 3; ++k) {
                        for (std::size_t l = k; l < 3; ++l) spread.squares[m++] += p[k] * p[l];
                    }
                }
            }
        } else {
            node.flatAxes = nodes_[node.child].flatAxes & nodes_[node.child + 1].flatAxes;
            node.trusted = nodes_[node.child].trusted && nodes_[node.child + 1].trusted;
            spread = spread_[node.child];
            spread.add(spread_[node.child + 1]);
        }
        const double agreed = length(spread.normals);
        if (node.flatAxes != 0) {
            // Faces in planes across axes: a box along the axes is as thin across their planes as any.
            node.axes = {Vec{1, 0, 0}, Vec{0, 1, 0}, Vec{0, 0, 1}};
        } else if (agreed > 0.5 * spread.lengths && agreed > 0) {
            const Vec normal{spread.normals[0] / agreed, spread.normals[1] / agreed, spread.normals[2] / agreed};
            std::size_t least = 0;
            for (std::size_t k = 1; k < 3; ++k) {
                if (std::abs(normal[k]) < std::abs(normal[least])) least = k;
            }
            Vec e{0, 0, 0};
            e[least] = 1;
            Vec p = cross(normal, e);
            const double lp = length(p);
            for (double& x : p) x /= lp;
            const Vec q = cross(normal, p);
            // Across the faces, along the direction they spread most (long thin faces lengthwise).
            const auto variance = [&](const Vec& a, const Vec& b) {
                double m = 0;
                for (std::size_t k = 0, i = 0; k < 3; ++k) {
                    for (std::size_t l = k; l < 3; ++l, ++i) {
                        const double c = spread.squares[i] / spread.count - spread.sum[k] * spread.sum[l] / (spread.count * spread.count);
                        m += c * (k == l ? a[k] * b[l] : a[k] * b[l] + a[l] * b[k]);
                    }
                }
                return m;
            };
            const double angle = 0.5 * std::atan2(2 * variance(p, q), variance(p, p) - variance(q, q));
            const double cs = std::cos(angle), sn = std::sin(angle);
            Vec u{cs * p[0] + sn * q[0], cs * p[1] + sn * q[1], cs * p[2] + sn * q[2]};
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
        const auto grow = [&](const FaceBounds& b) {
            for (std::size_t k = 0; k < 3; ++k) {
                node.bounds.lo[k] = std::min(node.bounds.lo[k], b.lo[k]);
                node.bounds.hi[k] = std::max(node.bounds.hi[k], b.hi[k]);
            }
        };
        node.bounds = {{kInfF, kInfF, kInfF}, {-kInfF, -kInfF, -kInfF}};
        if (node.child == 0) {
            for (const Vec& p : corners_) take(p);
            for (std::uint32_t j = node.first; j < node.first + node.count; ++j) grow(bounds_[j]);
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

    // Whether the boxes may overlap: false only when an axis of one of them leaves a gap between the two
    // (testing the cross products of their axes as well, the rest of the separating axes of two boxes,
    // cost more time than it saved).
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

    // Whether the face at place x of the tree's order may reach into the node's box (along its axes).
    bool reaches(std::uint32_t x, const Node& node) const {
        const std::uint32_t f = order_[x];
        const std::uint32_t n = faces_.cornerCount(f);
        Vec lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
        for (std::uint32_t c = 0; c < n; ++c) {
            const Vec p = faces_.corner(f, c);
            const Vec d{p[0] - node.centre[0], p[1] - node.centre[1], p[2] - node.centre[2]};
            for (std::size_t k = 0; k < 3; ++k) {
                const double t = dot(d, node.axes[k]);
                lo[k] = std::min(lo[k], t);
                hi[k] = std::max(hi[k], t);
            }
        }
        for (std::size_t k = 0; k < 3; ++k) {
            if (lo[k] > node.half[k] + tolerance_ || hi[k] < -node.half[k] - tolerance_) return false;
        }
        return true;
    }

    template <class Visit>
    void self(std::uint32_t index, Visit& visit) {
        const Node& node = nodes_[index];
        if (node.group != kNoGroup || node.flatAxes != 0 || node.trusted) return;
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
        const bool bothFlat = a.flatAxes != 0 && b.flatAxes != 0;
        if (stopped_ || (a.group != kNoGroup && a.group == b.group) || (a.flatAxes & b.flatAxes) != 0 || (a.trusted && b.trusted) ||
            !meet(a.bounds, b.bounds) ||
            (!bothFlat && !overlap(a, b))) {
            return;
        }
        if (a.child == 0 && b.child == 0) {
            // Only faces within the other leaf's bounds can meet its faces: mostly those along the
            // border between the two.
            std::array<std::uint32_t, kFlatLeafFaces> near;
            std::uint32_t count = 0;
            for (std::uint32_t y = b.first; y < b.first + b.count; ++y) {
                if (meet(bounds_[y], a.bounds) && (bothFlat || reaches(y, a))) near[count++] = y;
            }
            for (std::uint32_t x = a.first; x < a.first + a.count && !stopped_ && count > 0; ++x) {
                if (!meet(bounds_[x], b.bounds) || (!bothFlat && !reaches(x, b))) continue;
                for (std::uint32_t k = 0; k < count && !stopped_; ++k) emit(x, near[k], visit);
            }
            return;
        }
        if (a.child == 0 || (b.child != 0 && b.count > a.count)) {
            across(ia, b.child, visit);
            across(ia, b.child + 1, visit);
        } else {
            across(a.child, ib, visit);
            across(a.child + 1, ib, visit);
        }
    }

    // Whether faces within the two bounds may meet as the search asks.
    bool meet(const FaceBounds& a, const FaceBounds& b) const { return touchingLeftOut_ ? a.overlapsInside(b) : a.overlaps(b, tolerance_); }

    // Faces at places x and y of the tree's order.
    template <class Visit>
    void emit(std::uint32_t x, std::uint32_t y, Visit& visit) {
        if (!meet(bounds_[x], bounds_[y])) return;
        const std::uint32_t a = order_[x], b = order_[y];
        if (groups_ && (*groups_)[a] != kNoGroup && (*groups_)[a] == (*groups_)[b]) return;
        if (visit(std::min(a, b), std::max(a, b))) stopped_ = true;
    }

    const Faces& faces_;
    const std::vector<std::uint32_t>* groups_;
    const std::vector<char>* trusted_;
    bool touchingLeftOut_;
    bool stopped_ = false;
    double tolerance_ = 0;
    std::vector<std::uint32_t> order_;
    std::vector<Node> nodes_;
    std::vector<FaceBounds> bounds_;          // per place in order_
    // Per face in the tree's order, while the tree is built: its centre and normal (single precision: they
    // only group the faces and turn the boxes) move with it.
    struct Item {
        std::array<float, 3> centre, normal;
        std::uint32_t face, group;
        std::uint32_t flatAxes;  // see Node; only where pairs touching an axis plane are left out
        bool trusted;
    };

    // The first of the axes a face lies across, or 3 for none, and 4 more for a trusted face: faces of one
    // kind are kept in nodes of their own.
    static std::uint32_t kindOf(const Item& item) {
        const std::uint32_t across = item.flatAxes == 0 ? 3 : static_cast<std::uint32_t>(std::countr_zero(item.flatAxes));
        return across + (item.trusted ? 4 : 0);
    }

    std::vector<std::array<float, 3>> groupPlaces_;  // per group, the centre of its faces' centres
    // Where a face is placed while groups are kept whole: its group's place, or its own centre.
    const std::array<float, 3>& place(const Item& item) const { return item.group == kNoGroup ? item.centre : groupPlaces_[item.group]; }
    std::vector<Item> items_;
    // What fit turns a node's box by: the sums of its faces' normals and of their lengths, and the count,
    // sum and sums of products of its corners' coordinates (from origin_); per node, while the tree is built.
    struct Spread {
        Vec normals{0, 0, 0};
        double lengths = 0, count = 0;
        Vec sum{0, 0, 0};
        std::array<double, 6> squares{};
        void add(const Spread& o) {
            for (std::size_t k = 0; k < 3; ++k) {
                normals[k] += o.normals[k];
                sum[k] += o.sum[k];
            }
            lengths += o.lengths;
            count += o.count;
            for (std::size_t k = 0; k < 6; ++k) squares[k] += o.squares[k];
        }
    };
    std::vector<Spread> spread_;
    std::vector<Vec> corners_;  // the corners of the leaf being fitted
    Vec origin_{0, 0, 0};  // the mean of the faces' centres: sums of products then lose little to cancellation
};

}  // namespace quarvel::tessellation::kernel
