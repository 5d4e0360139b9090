// The exact kernel on integer planes against CGAL's Nef polyhedra on the same integer inputs: random
// boxes, prisms, spheres and turned boxes on a coarse lattice (so that faces, edges and corners of the
// operands meet exactly, and often), combined in chains, every result compared by its enclosed volume;
// and the fixed-width integers its predicates rest on against GMP.
#include "tessellation/kernel/polygon_mesh.hpp"
#include "tessellation/kernel/triangle_planes.hpp"
#include "tessellation/kernel/wide_integer.hpp"
#include "tessellation/nef_boundary.hpp"

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Nef_polyhedron_3.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polyhedron_3.h>
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace quarvel::tessellation::kernel {
namespace {

using ExactKernel = CGAL::Exact_predicates_exact_constructions_kernel;
using Nef = CGAL::Nef_polyhedron_3<ExactKernel>;
using Corners = std::array<std::uint32_t, 3>;

// Integers drawn uniformly from [lo, hi].
struct UniformIntegers {
    std::mt19937_64 engine;
    std::int64_t operator()(std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(engine); }
};

struct Shape {
    std::vector<GridPoint> points;
    std::vector<Corners> triangles;
};

Shape box(std::int64_t x0, std::int64_t y0, std::int64_t z0, std::int64_t x1, std::int64_t y1, std::int64_t z1) {
    Shape s;
    for (int i = 0; i < 8; ++i) s.points.push_back({i & 1 ? x1 : x0, i & 2 ? y1 : y0, i & 4 ? z1 : z0});
    for (const auto& q : {std::array{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}}) {
        s.triangles.push_back({std::uint32_t(q[0]), std::uint32_t(q[1]), std::uint32_t(q[2])});
        s.triangles.push_back({std::uint32_t(q[0]), std::uint32_t(q[2]), std::uint32_t(q[3])});
    }
    return s;
}

// A frustum of n sides along z: radius r0 at z0, r1 at z1, centred at (cx, cy), its corners turned by
// `turn` and rounded to the grid.
Shape frustum(std::int64_t r0, std::int64_t r1, std::int64_t z0, std::int64_t z1, int n, std::int64_t cx, std::int64_t cy,
              double turn = 0) {
    Shape s;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n + turn;
        s.points.push_back({cx + std::llround(r0 * std::cos(a)), cy + std::llround(r0 * std::sin(a)), z0});
        s.points.push_back({cx + std::llround(r1 * std::cos(a)), cy + std::llround(r1 * std::sin(a)), z1});
    }
    s.points.push_back({cx, cy, z0});
    s.points.push_back({cx, cy, z1});
    const auto c0 = std::uint32_t(2 * n), c1 = std::uint32_t(2 * n + 1);
    for (int i = 0; i < n; ++i) {
        const auto a0 = std::uint32_t(2 * i), a1 = a0 + 1, b0 = std::uint32_t(2 * ((i + 1) % n)), b1 = b0 + 1;
        s.triangles.insert(s.triangles.end(), {{a0, b0, b1}, {a0, b1, a1}, {c0, b0, a0}, {c1, a1, b1}});
    }
    return s;
}

// A prism of n sides along axis `along` (0 x, 1 y, 2 z), its corners on a circle, rounded to the grid.
Shape prism(std::int64_t r, std::int64_t z0, std::int64_t z1, int n, std::int64_t cx, std::int64_t cy, double turn, int along) {
    Shape s = frustum(r, r, z0, z1, n, cx, cy, turn);
    for (auto& p : s.points) {
        if (along == 0) std::swap(p[0], p[2]);
        if (along == 1) std::swap(p[1], p[2]);
    }
    if (along != 2) {
        for (auto& t : s.triangles) std::swap(t[1], t[2]);
    }
    return s;
}

Shape sphere(std::int64_t r, int around, int rows, std::int64_t cx, std::int64_t cy, std::int64_t cz) {
    Shape s;
    s.points.push_back({cx, cy, cz - r});
    for (int j = 1; j < rows; ++j) {
        const double th = M_PI * j / rows;
        for (int i = 0; i < around; ++i) {
            const double ph = 2 * M_PI * i / around;
            s.points.push_back({cx + std::llround(r * std::sin(th) * std::cos(ph)), cy + std::llround(r * std::sin(th) * std::sin(ph)),
                                cz - std::llround(r * std::cos(th))});
        }
    }
    s.points.push_back({cx, cy, cz + r});
    const auto top = std::uint32_t(s.points.size() - 1);
    const auto at = [&](int j, int i) { return std::uint32_t(1 + (j - 1) * around + i % around); };
    for (int i = 0; i < around; ++i) s.triangles.push_back({0, at(1, i + 1), at(1, i)});
    for (int j = 1; j < rows - 1; ++j) {
        for (int i = 0; i < around; ++i) {
            s.triangles.push_back({at(j, i), at(j, i + 1), at(j + 1, i + 1)});
            s.triangles.push_back({at(j, i), at(j + 1, i + 1), at(j + 1, i)});
        }
    }
    for (int i = 0; i < around; ++i) s.triangles.push_back({top, at(rows - 1, i), at(rows - 1, i + 1)});
    return s;
}

Shape randomShape(std::mt19937& rng, std::int64_t size) {
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const auto lattice = [&] { return pick(-4, 4) * size / 4; };
    switch (pick(0, 3)) {
    case 0: {
        const std::int64_t x = lattice(), y = lattice(), z = lattice();
        return box(x, y, z, x + pick(1, 4) * size / 4, y + pick(1, 4) * size / 4, z + pick(1, 4) * size / 4);
    }
    case 1: {
        const std::int64_t z = lattice();
        return prism(pick(1, 4) * size / 4, z, z + pick(1, 4) * size / 4, pick(3, 12), lattice(), lattice(), pick(0, 1) ? 0.0 : 0.3, pick(0, 2));
    }
    case 2: return sphere(pick(2, 4) * size / 4, pick(4, 10), pick(3, 7), lattice(), lattice(), lattice());
    default: {
        // A box turned about two axes, its corners rounded to the grid.
        const double a = std::uniform_real_distribution<double>(0, 3.14)(rng), b = std::uniform_real_distribution<double>(0, 3.14)(rng);
        Shape s = box(-size / 2, -size / 3, -size / 4, size / 2, size / 3, size / 4);
        const std::int64_t cx = lattice(), cy = lattice(), cz = lattice();
        for (auto& p : s.points) {
            const double x = double(p[0]), y = double(p[1]), z = double(p[2]);
            const double x1 = std::cos(a) * x - std::sin(a) * y, y1 = std::sin(a) * x + std::cos(a) * y;
            p = {cx + std::llround(x1), cy + std::llround(std::cos(b) * y1 - std::sin(b) * z), cz + std::llround(std::sin(b) * y1 + std::cos(b) * z)};
        }
        return s;
    }
    }
}

Nef nefOf(const Shape& s) {
    std::vector<ExactKernel::Point_3> points;
    for (const auto& p : s.points) points.emplace_back(double(p[0]), double(p[1]), double(p[2]));
    std::vector<std::vector<std::size_t>> polygons;
    for (const auto& t : s.triangles) polygons.push_back({t[0], t[1], t[2]});
    CGAL::Polyhedron_3<ExactKernel> polyhedron;
    CGAL::Polygon_mesh_processing::polygon_soup_to_polygon_mesh(points, polygons, polyhedron);
    return Nef(polyhedron);
}

double volumeOf(const Nef& nef) { return test::nefVolume(nef); }

TEST(PlaneKernelTest, ChainsOfOperationsEncloseTheVolumeOfExactNefPolyhedra) {
    constexpr int kTrials = 300;
    for (int trial = 0; trial < kTrials; ++trial) {
        std::mt19937 rng(7919u * std::uint32_t(trial) + 17u);
        const std::int64_t size = 1000 * std::uniform_int_distribution<int>(1, 50)(rng);
        PlaneGeometry geometry;
        Shape first = randomShape(rng, size);
        auto current = polygonMeshOfTriangles(geometry, first.points, first.triangles);
        ASSERT_TRUE(current);
        Nef expected = nefOf(first);
        const int steps = 1 + trial % 3;
        for (int step = 0; step < steps; ++step) {
            const Shape next = randomShape(rng, size);
            const auto mesh = polygonMeshOfTriangles(geometry, next.points, next.triangles);
            ASSERT_TRUE(mesh);
            const auto operation = static_cast<MeshOperation>(std::uniform_int_distribution<int>(0, 2)(rng));
            const MeshOperationResult result = combine(geometry, *current, *mesh, operation);
            const Nef tool = nefOf(next);
            expected = operation == MeshOperation::Union ? expected + tool : operation == MeshOperation::Intersection ? expected * tool : expected - tool;
            expected.regularization();
            const std::string what = "trial " + std::to_string(trial) + " step " + std::to_string(step);
            ASSERT_TRUE(result.ok) << what;
            ASSERT_TRUE(isClosed(result.mesh)) << what;
            const double want = volumeOf(expected);
            EXPECT_NEAR(sixTimesVolume(geometry, result.mesh) / 6, want, 1e-9 * std::max(1.0, want)) << what;
            current = result.mesh;
        }
    }
}

// The long sides of two steep frustums of many sides around axes apart overlap in their boxes by the
// thousand and straddle each other's planes without cutting each other: such pairs leave no points
// behind (they once kept every candidate point: gigabytes on polycones of many sides).
// Two steep frustums of `sides` sides around axes apart, the second subtracted from the first; and how
// many points the geometry held before the operation.
struct FrustumDifference {
    MeshOperationResult result;
    std::size_t pointsBefore = 0;
};
FrustumDifference frustumDifference(PlaneGeometry& geometry, int sides) {
    const Shape a = frustum(100000, 1000000, -1000000, 1000000, sides, 0, 0);
    const Shape b = frustum(100000, 1000000, -900000, 1100000, sides, 30000, 370000);
    const auto ma = polygonMeshOfTriangles(geometry, a.points, a.triangles);
    const auto mb = polygonMeshOfTriangles(geometry, b.points, b.triangles);
    if (!ma || !mb) return {};
    const std::size_t before = geometry.pointCount();
    return {combine(geometry, *ma, *mb, MeshOperation::Difference), before};
}

std::size_t pointsUsed(const PolygonMesh& mesh) {
    std::vector<PointId> used(mesh.corners.begin(), mesh.corners.end());
    std::sort(used.begin(), used.end());
    return static_cast<std::size_t>(std::unique(used.begin(), used.end()) - used.begin());
}

TEST(PlaneKernelTest, FacesThatDoNotCutEachOtherLeaveNoPoints) {
    PlaneGeometry geometry;
    const auto [result, before] = frustumDifference(geometry, 300);
    ASSERT_TRUE(result.ok);
    ASSERT_TRUE(isClosed(result.mesh));
    ASSERT_FALSE(result.mesh.empty());
    // The points made are those of the cuts: a few for each point the result keeps (4,468 for 1,812; every
    // candidate kept made 66,793).
    EXPECT_LE(geometry.pointCount() - before, 4 * pointsUsed(result.mesh));
}

// Two shapes as one surface.
Shape together(Shape a, const Shape& b) {
    const auto offset = static_cast<std::uint32_t>(a.points.size());
    a.points.insert(a.points.end(), b.points.begin(), b.points.end());
    for (Corners t : b.triangles) a.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    return a;
}

// Surfaces of boxes, whose faces lie in planes across the axes: crossing where an edge passes through a
// face, not where faces only touch; and two triangles folded onto each other on their common edge, or one
// triangle twice, in such a plane.
TEST(PlaneKernelTest, SurfacesThatCrossOrFoldOntoThemselvesAreFound) {
    Shape folded{{{0, 0, 0}, {4, 0, 0}, {1, 3, 0}, {3, 2, 0}}, {{0, 1, 2}, {1, 0, 3}}};
    Shape unfolded{{{0, 0, 0}, {4, 0, 0}, {1, 3, 0}, {3, -2, 0}}, {{0, 1, 2}, {1, 0, 3}}};
    Shape twice = box(0, 0, 0, 4, 4, 4);
    twice.triangles.push_back(twice.triangles[5]);
    const struct {
        const char* name;
        Shape surface;
        bool crosses;
    } cases[] = {
        {"a box", box(0, 0, 0, 4, 4, 4), false},
        {"two boxes crossing", together(box(0, 0, 0, 4, 4, 4), box(2, 1, 1, 6, 3, 3)), true},
        {"two boxes face to face", together(box(0, 0, 0, 4, 4, 4), box(4, 1, 1, 8, 5, 5)), false},
        {"two boxes edge to edge", together(box(0, 0, 0, 4, 4, 4), box(4, 4, 1, 8, 8, 3)), false},
        {"a box through a face of another", together(box(0, 0, 0, 4, 4, 4), box(1, 1, 3, 3, 3, 6)), true},
        {"folded on their edge", folded, true},
        {"either side of their edge", unfolded, false},
        {"a triangle twice", twice, true},
    };
    for (const auto& c : cases) EXPECT_EQ(crossesItself(c.surface.points, c.surface.triangles), c.crosses) << c.name;
}

// What an evaluation keeps of a large operation: only the result's planes and points, the same exactly,
// in a geometry that further operations can use (its points and planes are found again, not made twice).
TEST(PlaneKernelTest, CompactedGeometryHoldsTheSameSolid) {
    PlaneGeometry geometry;
    const MeshOperationResult result = frustumDifference(geometry, 60).result;
    ASSERT_TRUE(result.ok);
    ASSERT_FALSE(result.mesh.empty());
    PolygonMesh compactMesh = result.mesh;
    const auto compact = compactGeometry(geometry, compactMesh);
    EXPECT_EQ(compact->pointCount(), pointsUsed(result.mesh));
    EXPECT_LT(compact->pointCount(), geometry.pointCount());
    ASSERT_EQ(compactMesh.corners.size(), result.mesh.corners.size());
    for (std::size_t i = 0; i < compactMesh.corners.size(); ++i) {
        EXPECT_EQ(compact->rounded(compactMesh.corners[i]), geometry.rounded(result.mesh.corners[i])) << i;
        EXPECT_EQ(compact->isGridPoint(compactMesh.corners[i]), geometry.isGridPoint(result.mesh.corners[i])) << i;
    }
    EXPECT_TRUE(isClosed(compactMesh));
    EXPECT_EQ(sixTimesVolume(*compact, compactMesh), sixTimesVolume(geometry, result.mesh));
    // Its points and planes are found again when asked for.
    const std::size_t points = compact->pointCount();
    for (PointId p = 0; p < points; ++p) {
        if (compact->isGridPoint(p)) {
            EXPECT_EQ(compact->gridPoint(compact->grid(p)), p);
        } else {
            const auto& planes = compact->planesOf(p);
            EXPECT_EQ(compact->meet(planes[0], planes[1], planes[2]), p);
        }
    }
    EXPECT_EQ(compact->pointCount(), points);
    for (const auto& face : compactMesh.faces) EXPECT_EQ(compact->adopt(compact->plane(planeOf(face.plane))), planeOf(face.plane));
    // And the result cut further in either geometry comes out the same.
    const Shape c = box(-2000000, -2000000, -900000, 2000000, 2000000, 200000);
    const auto inOld = polygonMeshOfTriangles(geometry, c.points, c.triangles);
    const auto inCompact = polygonMeshOfTriangles(*compact, c.points, c.triangles);
    ASSERT_TRUE(inOld && inCompact);
    const MeshOperationResult once = combine(geometry, result.mesh, *inOld, MeshOperation::Intersection);
    const MeshOperationResult again = combine(*compact, compactMesh, *inCompact, MeshOperation::Intersection);
    ASSERT_TRUE(once.ok && again.ok);
    EXPECT_TRUE(isClosed(again.mesh));
    EXPECT_EQ(again.mesh.faces.size(), once.mesh.faces.size());
    EXPECT_EQ(sixTimesVolume(*compact, again.mesh), sixTimesVolume(geometry, once.mesh));
}

// Three planes each across one axis meet where the same planes meet when one of them is written as its
// sum with a multiple of another (no longer across one axis): on the grid and off it, with normals of
// every size, and nowhere where two lie across the same axis.
TEST(PlaneKernelTest, PlanesAcrossAxesMeetWhereTheirCombinationsMeet) {
    UniformIntegers uniform{std::mt19937_64(11)};
    PlaneGeometry geometry;
    for (int trial = 0; trial < 3000; ++trial) {
        std::array<std::size_t, 3> axes{0, 1, 2};
        std::shuffle(axes.begin(), axes.end(), uniform.engine);
        const bool twice = uniform(0, 7) == 0;
        if (twice) axes[2] = axes[0];
        std::array<std::array<std::int64_t, 3>, 3> normals{};
        std::array<Int128, 3> offsets{};
        GridPoint expected{};
        bool onGrid = true;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::int64_t scale = std::int64_t{1} << std::array{0, 20, 40, 56}[uniform(0, 3)];
            const std::int64_t n = uniform(1, scale) * (uniform(0, 1) == 0 ? 1 : -1);
            const std::int64_t x = uniform(-(kGridLimit - 1), kGridLimit - 1);
            const std::int64_t off = n == 1 || n == -1 || uniform(0, 1) == 0 ? 0 : uniform(1, std::abs(n) - 1);
            normals[i][axes[i]] = n;
            offsets[i] = -(static_cast<Int128>(n) * x + off);
            expected[axes[i]] = x;
            onGrid = onGrid && off == 0;
        }
        std::array<PlaneId, 3> planes{};
        for (std::size_t i = 0; i < 3; ++i) planes[i] = planeOf(geometry.planeWithCoefficients(normals[i], offsets[i]));
        const std::int64_t k = uniform(1, 3);
        std::array<std::int64_t, 3> combined = normals[2];
        for (std::size_t j = 0; j < 3; ++j) combined[j] += k * normals[1][j];
        const PlaneId mixed = planeOf(geometry.planeWithCoefficients(combined, offsets[2] + k * offsets[1]));
        const PointId p = geometry.meet(planes[0], planes[1], planes[2]);
        EXPECT_EQ(p, geometry.meet(planes[0], planes[1], mixed)) << trial;
        if (twice) {
            EXPECT_EQ(p, kNoId) << trial;
        } else if (onGrid) {
            ASSERT_TRUE(geometry.isGridPoint(p)) << trial;
            EXPECT_EQ(geometry.grid(p), expected) << trial;
        } else {
            EXPECT_FALSE(geometry.isGridPoint(p)) << trial;
        }
    }
}

// Points of lines running every way (forwards and backwards along each axis, turned, along an axis),
// on and off the grid, some a hair apart: a point lies strictly between two others exactly where
// compareAlong puts it there, and sortAlong orders them as compareAlong does.
TEST(PlaneKernelTest, PointsLieBetweenOthersAndAreSortedWhereCompareAlongPutsThem) {
    UniformIntegers uniform{std::mt19937_64(23)};
    PlaneGeometry geometry;
    const auto plane = [&](std::int64_t scale, std::int64_t offset) {
        std::array<std::int64_t, 3> n{};
        for (auto& c : n) c = uniform(-scale, scale);
        if (n == std::array<std::int64_t, 3>{}) n[uniform(0, 2)] = 1;
        return geometry.planeWithCoefficients(n, offset);
    };
    int between = 0, outside = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const std::int64_t scale = trial % 3 == 0 ? 1 : std::int64_t{1} << uniform(4, 20);
        const OrientedPlane a = plane(scale, uniform(-1000, 1000)), b = plane(scale, uniform(-1000, 1000));
        const PlaneGeometry::Line line = geometry.line(a, b);
        std::vector<PointId> points;
        // Half of them where planes of one steep normal with offsets next to each other cross the line:
        // points a few units in the last place apart, closer than the shortcut's margin (the exact
        // comparison decides those).
        const std::int64_t base = uniform(-1000, 1000) << 40;
        std::array<std::int64_t, 3> steep{};
        for (auto& c : steep) c = uniform(-(std::int64_t{1} << 50), std::int64_t{1} << 50);
        for (int i = 0; i < 12; ++i) {
            const OrientedPlane c = i < 6 ? geometry.planeWithCoefficients(steep, base + i) : plane(scale, uniform(-5000, 5000));
            const PointId p = geometry.meet(planeOf(a), planeOf(b), planeOf(c));
            if (p != kNoId) points.push_back(p);
        }
        for (const PointId u : points) {
            for (const PointId x : points) {
                for (const PointId v : points) {
                    const bool expected = geometry.compareAlong(line, u, x) * geometry.compareAlong(line, x, v) > 0;
                    ASSERT_EQ(geometry.strictlyBetween(line, u, x, v), expected) << trial;
                    (expected ? between : outside) += 1;
                }
            }
        }
        // sortAlong puts them in that order too, each point given twice.
        std::vector<PointId> sorted = points;
        sorted.insert(sorted.end(), points.rbegin(), points.rend());
        geometry.sortAlong(line, sorted);
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            ASSERT_TRUE(sorted[i - 1] == sorted[i] || geometry.compareAlong(line, sorted[i - 1], sorted[i]) < 0) << trial;
        }
    }
    EXPECT_GT(between, 10000);
    EXPECT_GT(outside, 10000);
}

// The sign of (n_p x n_q) . (n_a x n_b) against GMP, for normals along the axes (planes at right angles
// make one product zero) and turned ones, from small to 2^56, and for sets that make it zero.
TEST(PlaneKernelTest, CrossDotCrossHasTheSignOfTheExactProduct) {
    UniformIntegers uniform{std::mt19937_64(17)};
    PlaneGeometry geometry;
    const auto normal = [&] {
        const std::int64_t scale = std::int64_t{1} << std::array{1, 20, 40, 56}[uniform(0, 3)];
        std::array<std::int64_t, 3> n{};
        if (uniform(0, 1) == 0) {
            n[uniform(0, 2)] = uniform(1, scale) * (uniform(0, 1) == 0 ? 1 : -1);
        } else {
            for (auto& c : n) c = uniform(-scale, scale);
            if (n == std::array<std::int64_t, 3>{}) n[uniform(0, 2)] = scale;
        }
        return n;
    };
    const auto exact = [&](OrientedPlane o) {
        const auto& n = geometry.plane(planeOf(o)).normal;
        const long sign = isReversed(o) ? -1 : 1;
        return std::array<mpz_class, 3>{mpz_class(static_cast<long>(n[0]) * sign), mpz_class(static_cast<long>(n[1]) * sign),
                                        mpz_class(static_cast<long>(n[2]) * sign)};
    };
    const auto cross = [](const std::array<mpz_class, 3>& u, const std::array<mpz_class, 3>& v) {
        return std::array<mpz_class, 3>{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    };
    std::array<int, 3> signs{};
    for (int trial = 0; trial < 4000; ++trial) {
        std::array<OrientedPlane, 4> planes{};
        for (auto& o : planes) o = geometry.planeWithCoefficients(normal(), uniform(-1000, 1000));
        if (trial % 5 == 0) planes[2] = planes[uniform(0, 1)];
        const auto u = cross(exact(planes[0]), exact(planes[1])), v = cross(exact(planes[2]), exact(planes[3]));
        const int expected = sgn(u[0] * v[0] + u[1] * v[1] + u[2] * v[2]);
        ++signs[static_cast<std::size_t>(expected + 1)];
        EXPECT_EQ(geometry.crossDotCross(planes[0], planes[1], planes[2], planes[3]), expected) << trial;
    }
    for (const int count : signs) EXPECT_GT(count, 400);
}

// The side of a triangle's plane, read through its normal worked out once, against the exact determinant
// in rationals: points near the plane (where the rounded dot product alone would often be wrong), on it,
// and far off it, at magnitudes from 1e-105 to 1e105 (past the ends where the rounding bound holds) and
// with the triangle far from the origin.
TEST(PlaneKernelTest, TrianglePlanesTellTheExactSideOfPoints) {
    using Point = TrianglePlane::Point;
    std::mt19937_64 engine(23);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::array<int, 3> signs{};
    for (int trial = 0; trial < 60000; ++trial) {
        const double scale = std::array{1e-105, 1e-98, 1e-90, 1e-3, 1.0, 1e3, 1e90, 1e101, 1e105}[trial % 9];
        const double offset = trial % 4 == 0 ? 1e6 * scale : 0;
        const auto random = [&] { return Point(offset + scale * unit(engine), scale * unit(engine), scale * unit(engine)); };
        const Point a = random();
        Point b = random(), c = random(), p = random();
        if (trial % 3 != 2) {
            // On the plane but for the rounding of its coordinates (or exactly on it: a corner, or a mid-edge
            // point that halving keeps exact).
            const double s = unit(engine), t = trial % 3 == 0 ? unit(engine) : 0;
            p = Point(a.x() + s * (b.x() - a.x()) + t * (c.x() - a.x()), a.y() + s * (b.y() - a.y()) + t * (c.y() - a.y()),
                      a.z() + s * (b.z() - a.z()) + t * (c.z() - a.z()));
            if (trial % 30 == 1) p = b;
            if (trial % 30 == 4) p = Point(0.5 * (a.x() + c.x()), 0.5 * (a.y() + c.y()), 0.5 * (a.z() + c.z()));
        }
        if (trial % 10 == 7) {
            // A triangle across an axis (a cap), the point in its plane or off it.
            b = Point(b.x(), a.y(), b.z());
            c = Point(c.x(), a.y(), c.z());
            if (trial % 20 == 7) p = Point(p.x(), a.y(), p.z());
        }
        const auto difference = [](const Point& x, const Point& y) {
            return std::array<mpq_class, 3>{mpq_class(x.x()) - mpq_class(y.x()), mpq_class(x.y()) - mpq_class(y.y()), mpq_class(x.z()) - mpq_class(y.z())};
        };
        const auto u = difference(b, a), v = difference(c, a), w = difference(p, a);
        const int expected = sgn(w[0] * (u[1] * v[2] - u[2] * v[1]) + w[1] * (u[2] * v[0] - u[0] * v[2]) + w[2] * (u[0] * v[1] - u[1] * v[0]));
        ++signs[static_cast<std::size_t>(expected + 1)];
        EXPECT_EQ(static_cast<int>(TrianglePlane(a, b, c).side(a, b, c, p)), expected) << trial;
    }
    for (const int count : signs) EXPECT_GT(count, 2000);
}

TEST(PlaneKernelTest, WideIntegersMultiplyAndAddLikeGmp) {
    std::mt19937_64 rng(5);
    const auto random = [&](int bits) {
        mpz_class v = 0;
        for (int b = 0; b < bits; b += 32) v = v * (mpz_class(1) << 32) + mpz_class(static_cast<unsigned long>(rng() & 0xffffffffu));
        v >>= (bits % 32 == 0 ? 0 : 32 - bits % 32);
        return (rng() & 1) ? mpz_class(-v) : v;
    };
    const auto wide = [](const mpz_class& v) {
        WideInt<4> r;
        mpz_class m = abs(v);
        for (int i = 0; i < 4; ++i) {
            const mpz_class limb = m % (mpz_class(1) << 64);
            r.limb[static_cast<std::size_t>(i)] = (static_cast<std::uint64_t>(mpz_class(limb >> 32).get_ui()) << 32) | mpz_class(limb % (mpz_class(1) << 32)).get_ui();
            m >>= 64;
        }
        return v < 0 ? -r : r;
    };
    const auto exact = []<int N>(const WideInt<N>& w) {
        mpz_class v = 0;
        for (int i = N - 1; i >= 0; --i) {
            const std::uint64_t limb = w.limb[static_cast<std::size_t>(i)];
            v = v * (mpz_class(1) << 64) + ((mpz_class(static_cast<unsigned long>(limb >> 32)) << 32) + static_cast<unsigned long>(limb & 0xffffffffu));
        }
        return w.negative() ? mpz_class(v - (mpz_class(1) << (64 * N))) : v;
    };
    for (int i = 0; i < 2000; ++i) {
        const mpz_class a = random(120), b = random(120), c = random(200);
        const WideInt<7> product = multiply<7>(wide(a), wide(b));
        const mpz_class expected = a * b - c;
        const WideInt<7> sum = product - WideInt<7>::of(wide(c));
        EXPECT_EQ(sum.sign(), sgn(expected)) << i;
        EXPECT_NEAR(sum.toDouble(), expected.get_d(), 1e-14 * std::abs(expected.get_d()) + 1) << i;
        EXPECT_EQ((multiply<7>(wide(a), wide(b)) - multiply<7>(wide(b), wide(a))).sign(), 0);
        EXPECT_EQ(exact(wide(c) - wide(a) + wide(b)), c - a + b) << i;
        WideInt<7> added = WideInt<7>::of(wide(c)), taken = added;
        addProduct(added, wide(a), wide(b));
        addProduct(taken, wide(a), wide(b), true);
        EXPECT_EQ(exact(added), c + a * b) << i;
        EXPECT_EQ(exact(taken), c - a * b) << i;
        EXPECT_EQ(exact(magnitudeProduct<7>(wide(a), wide(b))), abs(a * b)) << i;
    }
    // Products of two 128-bit integers, added to a sum or taken from it: every size of magnitude up to the
    // most negative, either sign, and the halves' extremes.
    const auto int128 = [](const mpz_class& v) {
        const mpz_class m = v < 0 ? mpz_class(v + (mpz_class(1) << 128)) : v;
        const auto half = [](const mpz_class& h) {
            return (static_cast<UInt128>(mpz_class(h >> 32).get_ui()) << 32) | mpz_class(h & 0xffffffffu).get_ui();
        };
        return static_cast<Int128>((half(m >> 64) << 64) | half(m & ((mpz_class(1) << 64) - 1)));
    };
    const std::vector<mpz_class> extremes{0, 1, -1, (mpz_class(1) << 64) - 1, mpz_class(1) << 64, -(mpz_class(1) << 64),
                                          (mpz_class(1) << 127) - 1, -(mpz_class(1) << 127)};
    for (int i = 0; i < 4000; ++i) {
        const auto operand = [&](int which) {
            const std::size_t pick = (static_cast<std::size_t>(i) >> (3 * which)) % 16;
            return pick < extremes.size() ? extremes[pick] : random(static_cast<int>(rng() % 127) + 1);
        };
        const mpz_class a = operand(0), b = operand(1), c = random(250);
        EXPECT_EQ(exact(multiply<4>(int128(a), int128(b))), a * b) << i;
        WideInt<4> added = wide(c), taken = wide(c);
        addProduct(added, int128(a), int128(b));
        addProduct(taken, int128(a), int128(b), true);
        EXPECT_EQ(exact(added), c + a * b) << i;
        EXPECT_EQ(exact(taken), c - a * b) << i;
    }
}

}  // namespace
}  // namespace quarvel::tessellation::kernel
