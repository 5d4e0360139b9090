// The pair searches may report pairs that do not meet, but must never miss one that does: checked
// against every pair, decided exactly, on scenes where boxes of faces mislead (thin slanted strips) and
// where faces only touch.

#include "tessellation/kernel/face_pairs.hpp"
#include "tessellation/kernel/self_pairs.hpp"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/intersections.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using quarvel::tessellation::kernel::FacePairSearch;
using quarvel::tessellation::kernel::SelfPairSearch;
using Corner = std::array<double, 3>;
using Triangle = std::array<Corner, 3>;
using K = CGAL::Exact_predicates_inexact_constructions_kernel;

struct Triangles {
    std::vector<Triangle> triangles;
    std::size_t size() const { return triangles.size(); }
    static std::uint32_t cornerCount(std::uint32_t) { return 3; }
    Corner corner(std::uint32_t t, std::uint32_t k) const { return triangles[t][k]; }
};

bool meet(const Triangle& a, const Triangle& b) {
    const auto point = [](const Corner& c) { return K::Point_3(c[0], c[1], c[2]); };
    return CGAL::do_intersect(K::Triangle_3(point(a[0]), point(a[1]), point(a[2])), K::Triangle_3(point(b[0]), point(b[1]), point(b[2])));
}

// Strips from radius 1 at height zInner to radius 8 at height zOuter, turned about the z axis, with
// `sides` sides: long thin triangles slanted at every angle.
std::vector<Triangle> strips(int sides, double zInner, double zOuter, Corner shift) {
    std::vector<Triangle> strips;
    const auto at = [&](double r, double z, int i) {
        const double angle = 2 * std::numbers::pi * i / sides;
        return Corner{r * std::cos(angle) + shift[0], r * std::sin(angle) + shift[1], z + shift[2]};
    };
    for (int i = 0; i < sides; ++i) {
        strips.push_back({at(1, zInner, i), at(8, zOuter, i), at(8, zOuter, i + 1)});
        strips.push_back({at(1, zInner, i), at(8, zOuter, i + 1), at(1, zInner, i + 1)});
    }
    return strips;
}

// An annulus in the plane z; the side of a cone from z = -4 to z = 4.
std::vector<Triangle> annulus(int sides, double z, Corner shift) { return strips(sides, z, z, shift); }
std::vector<Triangle> cone(int sides, Corner shift) { return strips(sides, -4, 4, shift); }

std::vector<Triangle> randomTriangles(int count, double size, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> place(-5, 5), step(-size, size);
    std::vector<Triangle> triangles;
    for (int i = 0; i < count; ++i) {
        const Corner c{place(random), place(random), place(random)};
        Triangle t;
        for (auto& p : t) p = {c[0] + step(random), c[1] + step(random), c[2] + step(random)};
        triangles.push_back(t);
    }
    return triangles;
}

// Faces that only touch: sharing a corner, a corner on another's edge or inside it, lying in one plane
// and overlapping, or sharing an edge; all on coordinates that are exact in binary.
std::vector<Triangle> touching() {
    return {
        {Corner{0, 0, 0}, Corner{1, 0, 0}, Corner{0, 1, 0}},
        {Corner{0, 0, 0}, Corner{-1, 0, 0.5}, Corner{0, -1, 0.25}},     // the first's corner
        {Corner{0.5, 0, 0}, Corner{0.5, 0, 1}, Corner{0.5, 1, 1}},      // a corner on the first's edge
        {Corner{0.25, 0.25, 0}, Corner{0.25, 3, 2}, Corner{3, 0.25, 2}},  // a corner inside the first
        {Corner{0.5, 0.25, 0}, Corner{2, 0.25, 0}, Corner{0.5, 2, 0}},  // the first's plane, overlapping
        {Corner{1, 0, 0}, Corner{0, 1, 0}, Corner{1, 1, 0.5}},          // the first's long edge
        {Corner{4, 4, 4}, Corner{5, 4, 4}, Corner{4, 5, 4}},            // apart
    };
}

struct Scene {
    std::string name;
    std::vector<Triangle> left, right;
};

std::vector<Scene> scenes() {
    std::vector<Scene> all;
    all.push_back({"strips of two annuli, shifted", annulus(400, 0, {0, 0, 0}), annulus(400, 0, {0.3, 0.7, 0})});
    all.push_back({"strips of two cones, shifted", cone(300, {0, 0, 0}), cone(300, {0.2, -0.5, 0.3})});
    all.push_back({"an annulus across a cone", annulus(400, 0.5, {0, 0, 0}), cone(400, {0.1, 0, 0})});
    all.push_back({"small and large triangles", randomTriangles(1500, 0.4, 1), randomTriangles(300, 3, 2)});
    all.push_back({"touching", touching(), touching()});
    return all;
}

// The pairs the search between two surfaces visits, each pair (a, b) for which meets(a, b) checked among
// them; `meeting` counts those.
struct SearchedPairs {
    std::size_t visited = 0, meeting = 0;
};
template <class Faces, class Meets>
SearchedPairs expectMeetingPairsVisited(const Faces& left, const Faces& right, Meets meets, const std::string& name) {
    std::set<std::pair<std::uint32_t, std::uint32_t>> visited;
    FacePairSearch(left, right).run([&](std::uint32_t a, std::uint32_t b) { visited.insert({a, b}); });
    std::size_t meeting = 0;
    for (std::uint32_t a = 0; a < left.size(); ++a) {
        for (std::uint32_t b = 0; b < right.size(); ++b) {
            if (!meets(a, b)) continue;
            ++meeting;
            EXPECT_TRUE(visited.count({a, b}) != 0) << name << ": " << a << ", " << b;
        }
    }
    return {visited.size(), meeting};
}

TEST(FacePairsTest, EveryPairOfTwoSurfacesThatMeetsIsVisited) {
    for (const Scene& scene : scenes()) {
        const Triangles left{scene.left}, right{scene.right};
        const SearchedPairs pairs = expectMeetingPairsVisited(
            left, right, [&](std::uint32_t a, std::uint32_t b) { return meet(left.triangles[a], right.triangles[b]); }, scene.name);
        EXPECT_GT(pairs.meeting, 0u) << scene.name;
        // Boxes alone would pair most strips with most others.
        EXPECT_LT(pairs.visited, pairs.meeting + 20 * (left.size() + right.size())) << scene.name;
    }
}

struct Polygons {
    std::vector<std::vector<Corner>> polygons;
    std::size_t size() const { return polygons.size(); }
    std::uint32_t cornerCount(std::uint32_t i) const { return static_cast<std::uint32_t>(polygons[i].size()); }
    Corner corner(std::uint32_t i, std::uint32_t k) const { return polygons[i][k]; }
};

// Convex polygons of many corners: slanted discs whose bounds hold many small triangles that mostly do
// not meet them (as the side of a frame that many bars meet holds the bars' faces).
TEST(FacePairsTest, FacesOfManyCornersArePairedOnlyWhereTheyMayMeet) {
    Polygons discs;
    for (const int corners : {17, 40, 300}) {
        std::vector<Corner> disc;
        for (int i = 0; i < corners; ++i) {
            const double angle = 2 * std::numbers::pi * i / corners;
            const double x = 5 * std::cos(angle), y = 5 * std::sin(angle);
            disc.push_back({x, y, 0.3 * x - 0.2 * y + 0.01 * corners});
        }
        discs.polygons.push_back(disc);
    }
    const Triangles small{randomTriangles(20000, 0.05, 3)};
    Polygons smallFaces;
    for (const Triangle& t : small.triangles) smallFaces.polygons.push_back({t[0], t[1], t[2]});
    std::set<std::pair<std::uint32_t, std::uint32_t>> visited;
    FacePairSearch(discs, smallFaces).run([&](std::uint32_t a, std::uint32_t b) { visited.insert({a, b}); });
    std::size_t meeting = 0;
    for (std::uint32_t a = 0; a < discs.size(); ++a) {
        const auto& disc = discs.polygons[a];
        for (std::uint32_t b = 0; b < small.size(); ++b) {
            const auto point = [](const Corner& c) { return K::Point_3(c[0], c[1], c[2]); };
            std::set<CGAL::Orientation> sides;
            for (const Corner& c : small.triangles[b]) sides.insert(CGAL::orientation(point(disc[0]), point(disc[1]), point(disc[2]), point(c)));
            if (sides.size() == 1 && *sides.begin() != CGAL::COPLANAR) continue;  // wholly on one side of its plane
            bool meets = false;
            for (std::size_t k = 1; k + 1 < disc.size() && !meets; ++k) meets = meet({disc[0], disc[k], disc[k + 1]}, small.triangles[b]);
            if (!meets) continue;
            ++meeting;
            EXPECT_TRUE(visited.count({a, b}) != 0) << a << ", " << b;
        }
    }
    EXPECT_GT(meeting, 0u);
    // Fewer than the pairs whose bounds overlap (which is what a face taken by its bounds is paired with).
    std::size_t overlapping = 0;
    for (const auto& disc : discs.polygons) {
        Corner lo = disc[0], hi = disc[0];
        for (const Corner& c : disc) {
            for (std::size_t k = 0; k < 3; ++k) lo[k] = std::min(lo[k], c[k]), hi[k] = std::max(hi[k], c[k]);
        }
        for (const Triangle& t : small.triangles) {
            bool apart = false;
            for (std::size_t k = 0; k < 3; ++k) {
                apart = apart || std::max({t[0][k], t[1][k], t[2][k]}) < lo[k] || std::min({t[0][k], t[1][k], t[2][k]}) > hi[k];
            }
            overlapping += apart ? 0 : 1;
        }
    }
    EXPECT_LT(2 * visited.size(), overlapping);
}

// The faces of boxes on a lattice of halves, crossing, touching and apart, as rectangles and as rectangles
// with three more corners on each side (more corners than are tested axis by axis): faces in planes across
// axes with edges along axes are searched by their bounds.
TEST(FacePairsTest, FacesAlongTheAxesArePairedWhereverTheyMeet) {
    const auto boxFaces = [](unsigned seed, int cornersPerSide) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> place(-8, 8), size(1, 6);
        Polygons faces;
        for (int b = 0; b < 40; ++b) {
            Corner lo{}, hi{};
            for (std::size_t k = 0; k < 3; ++k) {
                lo[k] = 0.5 * place(random);
                hi[k] = lo[k] + 0.5 * size(random);
            }
            for (std::size_t axis = 0; axis < 3; ++axis) {
                const std::size_t u = (axis + 1) % 3, v = (axis + 2) % 3;
                for (const double at : {lo[axis], hi[axis]}) {
                    const auto corner = [&](double x, double y) {
                        Corner c{};
                        c[axis] = at, c[u] = x, c[v] = y;
                        return c;
                    };
                    const std::array<std::array<double, 2>, 4> square{{{lo[u], lo[v]}, {hi[u], lo[v]}, {hi[u], hi[v]}, {lo[u], hi[v]}}};
                    std::vector<Corner> face;
                    for (std::size_t i = 0; i < 4; ++i) {
                        const auto& from = square[i];
                        const auto& to = square[(i + 1) % 4];
                        for (int k = 0; k < cornersPerSide; ++k) {
                            const double t = static_cast<double>(k) / cornersPerSide;
                            face.push_back(corner(from[0] + t * (to[0] - from[0]), from[1] + t * (to[1] - from[1])));
                        }
                    }
                    faces.polygons.push_back(face);
                }
            }
        }
        return faces;
    };
    // Decided on the rectangles' own four corners (the fans of the others hold triangles without area).
    const auto meets = [](const std::vector<Corner>& withSides, const std::vector<Corner>& withSidesToo) {
        const auto rectangle = [](const std::vector<Corner>& face) {
            const std::size_t step = face.size() / 4;
            return std::vector<Corner>{face[0], face[step], face[2 * step], face[3 * step]};
        };
        const std::vector<Corner> a = rectangle(withSides), b = rectangle(withSidesToo);
        for (std::size_t i = 1; i + 1 < a.size(); ++i) {
            for (std::size_t j = 1; j + 1 < b.size(); ++j) {
                if (meet({a[0], a[i], a[i + 1]}, {b[0], b[j], b[j + 1]})) return true;
            }
        }
        return false;
    };
    for (const int cornersPerSide : {1, 4}) {
        const Polygons left = boxFaces(7, cornersPerSide), right = boxFaces(8, cornersPerSide);
        const std::string name = std::to_string(cornersPerSide) + " corners a side";
        const SearchedPairs pairs = expectMeetingPairsVisited(
            left, right, [&](std::uint32_t a, std::uint32_t b) { return meets(left.polygons[a], right.polygons[b]); }, name);
        EXPECT_GT(pairs.meeting, 100u) << name;
    }
}

TEST(FacePairsTest, EveryPairOfOneSurfaceThatMeetsIsVisitedOnce) {
    for (const Scene& scene : scenes()) {
        Triangles faces{scene.left};
        faces.triangles.insert(faces.triangles.end(), scene.right.begin(), scene.right.end());
        std::set<std::pair<std::uint32_t, std::uint32_t>> visited;
        std::size_t visits = 0;
        SelfPairSearch(faces).run([&](std::uint32_t a, std::uint32_t b) {
            EXPECT_LT(a, b);
            visited.insert({a, b});
            ++visits;
            return false;
        });
        EXPECT_EQ(visits, visited.size()) << scene.name;
        std::size_t meeting = 0;
        for (std::uint32_t a = 0; a < faces.size(); ++a) {
            for (std::uint32_t b = a + 1; b < faces.size(); ++b) {
                if (meet(faces.triangles[a], faces.triangles[b])) {
                    ++meeting;
                    EXPECT_TRUE(visited.count({a, b}) != 0) << scene.name << ": " << a << ", " << b;
                }
            }
        }
        EXPECT_LT(visited.size(), meeting + 150 * faces.size()) << scene.name;
    }
}

// The faces of a row of unit cubes side by side, each square split along a diagonal: faces along axis
// planes that meet their neighbours only at edges and across the cubes' shared sides.
std::vector<Triangle> cubeRow(int cubes) {
    std::vector<Triangle> faces;
    for (int i = 0; i < cubes; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            for (double side : {0.0, 1.0}) {
                const auto at = [&](double u, double v) {
                    Corner c{};
                    c[axis] = side;
                    c[(axis + 1) % 3] = u;
                    c[(axis + 2) % 3] = v;
                    c[0] += i;
                    return c;
                };
                faces.push_back({at(0, 0), at(1, 0), at(1, 1)});
                faces.push_back({at(0, 0), at(1, 1), at(0, 1)});
            }
        }
    }
    return faces;
}

// A search for crossings leaves out pairs whose bounds only touch a plane across an axis, and nothing
// else that meets.
TEST(FacePairsTest, SelfSearchForCrossingsLeavesOutOnlyPairsTouchingAcrossAnAxisPlane) {
    std::vector<Scene> all = scenes();
    all.push_back({"a row of cubes", cubeRow(6), {}});
    for (const Scene& scene : all) {
        Triangles faces{scene.left};
        faces.triangles.insert(faces.triangles.end(), scene.right.begin(), scene.right.end());
        using Search = SelfPairSearch<Triangles>;
        std::set<std::pair<std::uint32_t, std::uint32_t>> visited;
        Search(faces, nullptr, Search::AxisTouching::LeftOut).run([&](std::uint32_t a, std::uint32_t b) {
            visited.insert({a, b});
            return false;
        });
        const auto touchingOnly = [&](std::uint32_t a, std::uint32_t b) {
            const Triangle &s = faces.triangles[a], &t = faces.triangles[b];
            for (std::size_t k = 0; k < 3; ++k) {
                if (std::max({s[0][k], s[1][k], s[2][k]}) <= std::min({t[0][k], t[1][k], t[2][k]}) ||
                    std::max({t[0][k], t[1][k], t[2][k]}) <= std::min({s[0][k], s[1][k], s[2][k]})) {
                    return true;
                }
            }
            return false;
        };
        // Pairs whose bounds only touch may still be visited where corners are not exact in single precision
        // (the bounds are rounded outwards); the cubes' are, and none of theirs is.
        const bool exact = scene.name == "a row of cubes";
        std::size_t leftOut = 0;
        for (std::uint32_t a = 0; a < faces.size(); ++a) {
            for (std::uint32_t b = a + 1; b < faces.size(); ++b) {
                const bool meets = meet(faces.triangles[a], faces.triangles[b]);
                if (!touchingOnly(a, b)) {
                    if (meets) {
                        EXPECT_TRUE(visited.count({a, b}) != 0) << scene.name << ": " << a << ", " << b;
                    }
                } else if (exact) {
                    EXPECT_EQ(visited.count({a, b}), 0u) << scene.name << ": " << a << ", " << b;
                    leftOut += meets ? 1 : 0;
                }
            }
        }
        if (exact) {
            EXPECT_GT(leftOut, 100u);
        }
    }
}

// Pairs of two trusted faces are left out, and nothing else that meets: trusted faces scattered among the
// others (two of three), in runs, and all of them.
TEST(FacePairsTest, SelfSearchLeavesOutOnlyPairsOfTrustedFaces) {
    std::size_t tested = 0;  // pairs that meet and must be visited
    for (const Scene& scene : scenes()) {
        Triangles faces{scene.left};
        faces.triangles.insert(faces.triangles.end(), scene.right.begin(), scene.right.end());
        using Search = SelfPairSearch<Triangles>;
        for (const auto& mode : std::vector<std::pair<std::string, std::function<bool(std::uint32_t)>>>{
                 {"scattered", [](std::uint32_t f) { return f % 3 != 0; }},
                 {"in runs", [](std::uint32_t f) { return f / 40 % 2 == 0; }},
                 {"all", [](std::uint32_t) { return true; }}}) {
            const std::string& how = mode.first;
            std::vector<char> trusted(faces.size());
            for (std::uint32_t f = 0; f < faces.size(); ++f) trusted[f] = mode.second(f) ? 1 : 0;
            std::set<std::pair<std::uint32_t, std::uint32_t>> visited;
            Search(faces, nullptr, Search::AxisTouching::Visited, &trusted).run([&](std::uint32_t a, std::uint32_t b) {
                EXPECT_FALSE(trusted[a] && trusted[b]) << scene.name << ", " << how << ": " << a << ", " << b;
                visited.insert({a, b});
                return false;
            });
            std::size_t meeting = 0;
            for (std::uint32_t a = 0; a < faces.size(); ++a) {
                for (std::uint32_t b = a + 1; b < faces.size(); ++b) {
                    if ((trusted[a] && trusted[b]) || !meet(faces.triangles[a], faces.triangles[b])) continue;
                    ++meeting;
                    EXPECT_TRUE(visited.count({a, b}) != 0) << scene.name << ", " << how << ": " << a << ", " << b;
                }
            }
            tested += meeting;
        }
    }
    EXPECT_GT(tested, 1000u);
}

TEST(FacePairsTest, SelfSearchStopsWhenAVisitSaysSo) {
    const Triangles faces{annulus(50, 0, {0, 0, 0})};
    int visits = 0;
    SelfPairSearch(faces).run([&](std::uint32_t, std::uint32_t) { return ++visits == 3; });
    EXPECT_EQ(visits, 3);
}

}  // namespace
