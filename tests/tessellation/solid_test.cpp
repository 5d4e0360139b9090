// The geometry kernel's solids on their own: primitives, the checks on input meshes, transforms and
// boolean operations, judged by enclosed volume and by feeding results back as input meshes.
#include "tessellation/kernel/solid.hpp"
#include "tessellation/kernel/solid_body.hpp"

#include "tessellation/solid_checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace quarvel::tessellation::kernel {
namespace {

using test::polygonArea;
using test::translation;
using test::volume;

double volume(const Solid& s) { return volume(s.toMesh()); }

// The exported surface is a solid as it will be written: closed, every triangle with an area, and a
// positive volume (or none at all).
void expectSoundSurface(const Solid& s) {
    ASSERT_EQ(s.status(), SolidStatus::NoError);
    EXPECT_EQ(s.toCheckedMesh().status, SolidStatus::NoError);
}

// A unit cube with shared corners, wound outward.
MeshRecord cubeRecord() {
    MeshRecord m;
    for (int i = 0; i < 8; ++i) {
        m.vertProperties.insert(m.vertProperties.end(), {float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    }
    m.triVerts = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    return m;
}

TEST(SolidTest, PrimitivesEncloseTheirVolumeCentred) {
    EXPECT_NEAR(volume(Solid::cube(1, 2, 3)), 6, 1e-5);
    EXPECT_NEAR(volume(Solid::cylinder(2, 1, 1, 16)), 2 * polygonArea(1, 16), 1e-5);
    // A frustum closing in an apex: a cone of height 3 over a square base.
    EXPECT_NEAR(volume(Solid::cylinder(3, 1, 0, 4)), polygonArea(1, 4), 1e-5);
    EXPECT_NEAR(volume(Solid::cylinder(3, 0, 1, 4)), polygonArea(1, 4), 1e-5);
    expectSoundSurface(Solid::cylinder(2, 1, 0.5, 3));
    EXPECT_NEAR(volume(Solid::tube(2, 0.5, 1, 16)), 2 * (polygonArea(1, 16) - polygonArea(0.5, 16)), 1e-5);
    expectSoundSurface(Solid::tube(2, 0.5, 1, 5));
    EXPECT_NEAR(volume(Solid::tube(2, 0, 1, 16)), 2 * polygonArea(1, 16), 1e-5);
    // Centred: a box shifted by half its size touches the original only on a face.
    const MeshRecord cube = Solid::cube(2, 2, 2).toMesh();
    for (float c : cube.vertProperties) EXPECT_EQ(std::abs(c), 1.0f);
}

TEST(SolidTest, CylindersConesAndTubesTakenAsSoundAreSoundUnderEveryCheck) {
    // Rounded to single precision, walls a few steps apart touch or cross, rings of many sides turn back
    // on themselves, rings near the axis collapse onto it and a frustum's wall nearly reaches the axis. A
    // primitive given as sound must pass the full check of its written mesh, and be taken again as an
    // input mesh (searched pair by pair).
    struct Case {
        double height, rInner, rOuter, rTop;  // a tube where rInner > 0, else a frustum from rOuter to rTop
        int segments;
    };
    const double step = std::ldexp(1.0, -23);  // single precision at 1
    std::vector<Case> cases;
    for (const int segments : {3, 4, 7, 64, 400}) {
        for (const double gap : {0.25 * step, 0.5 * step, step, 1.5 * step, 2 * step, 4 * step, 1e-4, 0.5}) {
            cases.push_back({2, 1 - gap, 1, 0, segments});
            cases.push_back({1e-30, 1 - gap, 1, 0, segments});  // walls lower than the gap
            cases.push_back({2, 1e6 * (1 - gap), 1e6, 0, segments});
            cases.push_back({2, 0, 1, 1 - gap, segments});  // a frustum nearly upright
            cases.push_back({1e-6, 0, 1, gap, segments});  // a low frustum nearly closing in an apex
        }
        // (With many sides, the full check of walls that all meet near the axis takes pair after pair.)
        for (const double small : {1e-45, 1e-38, 1e-7}) {
            if (segments > 64) break;
            cases.push_back({2, small, 1, 0, segments});
            cases.push_back({2, 0, 1, small, segments});
            cases.push_back({2, 0, small, 1, segments});
        }
    }
    cases.push_back({2, 0, 1, 1, 20000});     // neighbouring corners less than a step off their chord
    cases.push_back({2, 0, 1e-40, 1e-40, 64});  // a cylinder of subnormal radius
    std::size_t sound = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "height " << c.height << " radii " << c.rInner << " " << c.rOuter << " " << c.rTop << " sides "
                                          << c.segments);
        const Solid made = c.rInner > 0 ? Solid::tube(c.height, c.rInner, c.rOuter, c.segments)
                                        : Solid::cylinder(c.height, c.rOuter, c.rTop, c.segments);
        if (made.status() != SolidStatus::NoError || made.isEmpty()) continue;
        ++sound;
        const MeshRecord written = made.toMesh();
        EXPECT_EQ(singlePrecisionStatus(written), SolidStatus::NoError);
        EXPECT_EQ(Solid::fromMesh(written).status(), SolidStatus::NoError);
    }
    EXPECT_GT(sound, cases.size() / 2);
}

// A sphere of `rings` bands and `sides` sides, wound outward, its corner at latitude a and longitude b at
// radius radius(a, b) and longitude turns * b.
template <class Radius>
MeshRecord bandedSphere(int rings, int sides, double turns, Radius radius) {
    MeshRecord m;
    const auto add = [&](double a, double b) {
        const double r = radius(a, b);
        m.vertProperties.insert(m.vertProperties.end(), {float(r * std::sin(a) * std::cos(turns * b)), float(r * std::sin(a) * std::sin(turns * b)),
                                                         float(r * std::cos(a))});
    };
    add(0, 0);
    for (int i = 1; i < rings; ++i) {
        for (int j = 0; j < sides; ++j) add(std::numbers::pi * i / rings, 2 * std::numbers::pi * j / sides);
    }
    add(std::numbers::pi, 0);
    const auto at = [&](int i, int j) { return static_cast<std::uint32_t>(1 + (i - 1) * sides + (j % sides)); };
    const auto south = static_cast<std::uint32_t>(1 + (rings - 1) * sides);
    for (int j = 0; j < sides; ++j) {
        m.triVerts.insert(m.triVerts.end(), {0, at(1, j), at(1, j + 1)});
        m.triVerts.insert(m.triVerts.end(), {south, at(rings - 1, j + 1), at(rings - 1, j)});
        for (int i = 1; i + 1 < rings; ++i) {
            m.triVerts.insert(m.triVerts.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.triVerts.insert(m.triVerts.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return m;
}

TEST(SolidTest, InputMeshesAroundAPointAreSoundOnlyWhereTheyGoRoundItOnce) {
    // Spheres of uneven radii: every triangle faces away from the centre, and they go round it once.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> bump(0.6, 1.4);
    for (int k = 0; k < 4; ++k) {
        std::vector<double> radii(4096);
        for (double& r : radii) r = bump(random);
        const MeshRecord lumpy = bandedSphere(24, 32, 1, [&](double a, double b) { return radii[static_cast<std::size_t>(a * 97 + b * 13) % radii.size()]; });
        EXPECT_EQ(Solid::fromMesh(lumpy).status(), SolidStatus::NoError);
        EXPECT_EQ(singlePrecisionStatus(lumpy), SolidStatus::NoError);
    }
    // Wound twice round the axis, the second time further out, the sphere passes through itself where the
    // second turn comes back to the first, though each triangle faces away from the centre.
    const MeshRecord twice = bandedSphere(16, 40, 2, [](double, double b) { return 1 + 0.1 * b / std::numbers::pi; });
    EXPECT_EQ(Solid::fromMesh(twice).status(), SolidStatus::SelfIntersecting);
    EXPECT_EQ(singlePrecisionStatus(twice), SolidStatus::SelfIntersecting);
    // A corner pushed out through the other side: its triangles face the centre.
    MeshRecord pushed = bandedSphere(16, 20, 1, [](double, double) { return 1.0; });
    for (std::size_t k = 0; k < 3; ++k) pushed.vertProperties[3 * 30 + k] *= -1.5f;
    EXPECT_EQ(Solid::fromMesh(pushed).status(), SolidStatus::SelfIntersecting);
}

TEST(SolidTest, DegenerateAndInvalidPrimitiveParameters) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(Solid::cube(0, 1, 1).isEmpty());
    EXPECT_TRUE(Solid::cube(-1, 1, 1).isEmpty());
    EXPECT_EQ(Solid::cube(nan, 1, 1).status(), SolidStatus::InvalidConstruction);
    EXPECT_TRUE(Solid::cylinder(0, 1, 1, 8).isEmpty());
    EXPECT_TRUE(Solid::cylinder(1, 0, 0, 8).isEmpty());
    EXPECT_TRUE(Solid::tube(1, 1, 1, 8).isEmpty());
    EXPECT_EQ(Solid::tube(1, nan, 1, 8).status(), SolidStatus::InvalidConstruction);
    EXPECT_EQ(Solid::cylinder(1, std::numeric_limits<double>::infinity(), 1, 8).status(), SolidStatus::InvalidConstruction);
    EXPECT_EQ(Solid::cylinder(1, 1, 1, kMaxCylinderSegments + 1).status(), SolidStatus::InvalidConstruction);
    EXPECT_NEAR(volume(Solid::cylinder(1, 1, 1, -5)), polygonArea(1, 3), 1e-5);  // at least three sides
}

TEST(SolidTest, InputMeshChecks) {
    struct Case {
        const char* name;
        void (*damage)(MeshRecord&);
        SolidStatus expected;
    };
    const Case cases[] = {
        {"valid", [](MeshRecord&) {}, SolidStatus::NoError},
        {"open", [](MeshRecord& m) { m.triVerts.resize(m.triVerts.size() - 3); }, SolidStatus::NotClosed},
        {"nan", [](MeshRecord& m) { m.vertProperties[4] = std::numeric_limits<float>::quiet_NaN(); },
         SolidStatus::NonFiniteVertex},
        {"index out of range", [](MeshRecord& m) { m.triVerts[5] = 8; }, SolidStatus::VertexIndexOutOfBounds},
        {"partial vertex", [](MeshRecord& m) { m.vertProperties.pop_back(); }, SolidStatus::PropertiesWrongLength},
        {"too few properties", [](MeshRecord& m) { m.numProp = 2; }, SolidStatus::PropertiesWrongLength},
        {"partial triangle", [](MeshRecord& m) { m.triVerts.pop_back(); }, SolidStatus::TriangleListWrongLength},
        {"merge lists differ", [](MeshRecord& m) { m.mergeFromVert = {1}; }, SolidStatus::MergeListsInvalid},
        {"merge index out of range",
         [](MeshRecord& m) {
             m.mergeFromVert = {1};
             m.mergeToVert = {99};
         },
         SolidStatus::MergeListsInvalid},
        {"one triangle flipped", [](MeshRecord& m) { std::swap(m.triVerts[0], m.triVerts[1]); }, SolidStatus::NotManifold},
        {"crossing a copy of itself",
         [](MeshRecord& m) {
             const std::size_t n = m.vertProperties.size();
             for (std::size_t i = 0; i < n; ++i) m.vertProperties.push_back(m.vertProperties[i] + 0.5f);
             const std::size_t t = m.triVerts.size();
             for (std::size_t i = 0; i < t; ++i) m.triVerts.push_back(m.triVerts[i] + 8);
         },
         SolidStatus::SelfIntersecting},
    };
    for (const auto& c : cases) {
        MeshRecord m = cubeRecord();
        c.damage(m);
        EXPECT_EQ(Solid::fromMesh(m).status(), c.expected) << c.name;
    }
}

// A prism over `radii.size()` corners (corner i at angle 2πi/n and radius radii[i]), height 1, each cap
// fanned from its centre.
MeshRecord fannedPrismRecord(const std::vector<float>& radii) {
    MeshRecord m;
    const auto n = static_cast<std::uint32_t>(radii.size());
    for (float z : {0.0f, 1.0f}) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const double a = 2 * std::numbers::pi * i / n;
            m.vertProperties.insert(m.vertProperties.end(), {radii[i] * float(std::cos(a)), radii[i] * float(std::sin(a)), z});
        }
    }
    m.vertProperties.insert(m.vertProperties.end(), {0, 0, 0, 0, 0, 1});
    const std::uint32_t bottom = 2 * n, top = 2 * n + 1;
    for (std::uint32_t i = 0, j = 1; i < n; ++i, j = (i + 1) % n) {
        m.triVerts.insert(m.triVerts.end(), {bottom, j, i, top, n + i, n + j, i, j, n + j, i, n + j, n + i});
    }
    return m;
}

TEST(SolidTest, FannedCapsAreCheckedLikeAnyOtherSurface) {
    const std::vector<float> round(24, 1.0f);
    std::vector<float> star(24, 1.0f);
    for (std::size_t i = 0; i < star.size(); i += 2) star[i] = 0.6f;
    EXPECT_NEAR(volume(Solid::fromMesh(fannedPrismRecord(round))), polygonArea(1, 24), 1e-5);
    EXPECT_NEAR(volume(Solid::fromMesh(fannedPrismRecord(star))), 24 * 0.5 * 0.6 * std::sin(2 * std::numbers::pi / 24), 1e-5);

    // A second piece, a cube of side 0.2 at the given corner: apart, or crossing a cap.
    struct Case {
        const char* name;
        std::array<float, 3> corner;
        SolidStatus expected;
    };
    const Case cases[] = {
        {"apart", {3, 3, 3}, SolidStatus::NoError},
        {"through the centre of the top cap", {-0.1f, -0.1f, 0.9f}, SolidStatus::SelfIntersecting},
        {"through the top cap near its rim", {0.7f, -0.1f, 0.9f}, SolidStatus::SelfIntersecting},
        {"through the bottom cap", {0.2f, 0.3f, -0.1f}, SolidStatus::SelfIntersecting},
    };
    for (const auto& radii : {round, star}) {
        for (const auto& c : cases) {
            MeshRecord m = fannedPrismRecord(radii);
            const MeshRecord cube = cubeRecord();
            const auto offset = static_cast<std::uint32_t>(m.vertProperties.size() / 3);
            for (std::size_t i = 0; i < cube.vertProperties.size(); ++i) {
                m.vertProperties.push_back(c.corner[i % 3] + 0.2f * cube.vertProperties[i]);
            }
            for (std::uint32_t v : cube.triVerts) m.triVerts.push_back(v + offset);
            EXPECT_EQ(Solid::fromMesh(m).status(), c.expected) << c.name << (radii == round ? ", round" : ", star");
        }
    }
}

// A prism as fannedPrismRecord, moved by `offset`, each cap fanned from its first corner instead (as a
// result's convex faces are triangulated).
MeshRecord cornerFannedPrismRecord(const std::vector<float>& radii, std::array<float, 3> offset = {0, 0, 0}) {
    MeshRecord m;
    const auto n = static_cast<std::uint32_t>(radii.size());
    for (float z : {0.0f, 1.0f}) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const double a = 2 * std::numbers::pi * i / n;
            m.vertProperties.insert(m.vertProperties.end(), {offset[0] + radii[i] * float(std::cos(a)), offset[1] + radii[i] * float(std::sin(a)), offset[2] + z});
        }
    }
    for (std::uint32_t i = 1; i + 1 < n; ++i) m.triVerts.insert(m.triVerts.end(), {0, i + 1, i, n, n + i, n + i + 1});
    for (std::uint32_t i = 0, j = 1; i < n; ++i, j = (i + 1) % n) m.triVerts.insert(m.triVerts.end(), {i, j, n + j, i, n + j, n + i});
    return m;
}

void append(MeshRecord& to, const MeshRecord& from) {
    const auto offset = static_cast<std::uint32_t>(to.vertProperties.size() / 3);
    to.vertProperties.insert(to.vertProperties.end(), from.vertProperties.begin(), from.vertProperties.end());
    for (std::uint32_t v : from.triVerts) to.triVerts.push_back(v + offset);
}

TEST(SolidTest, CapsFannedFromACornerAreCheckedLikeAnyOtherSurface) {
    // Twenty prisms in a row, each cap a convex face of 40 corners fanned from one of them (all its
    // triangles overlap at that corner), and a small cube apart from them or through a cap; then caps
    // fanned from a corner that does not see all of them (a star), whose triangles overlap each other.
    const std::vector<float> round(40, 1.0f);
    std::vector<float> star(40, 1.0f);
    for (std::size_t i = 1; i < star.size(); i += 2) star[i] = 0.6f;
    struct Case {
        const char* name;
        const std::vector<float>& radii;
        std::array<float, 3> cube;
        SolidStatus read, written;
    };
    const Case cases[] = {
        {"apart", round, {0, 5, 0}, SolidStatus::NoError, SolidStatus::NoError},
        {"through the top cap by the corner", round, {26.9f, -0.1f, 0.9f}, SolidStatus::SelfIntersecting, SolidStatus::SelfIntersecting},
        {"through the bottom cap across", round, {12.5f, 0.5f, -0.1f}, SolidStatus::SelfIntersecting, SolidStatus::SelfIntersecting},
        // Overlapping triangles in one plane: folded onto each other where they share an edge.
        {"star, apart", star, {0, 5, 0}, SolidStatus::SelfIntersecting, SolidStatus::DoubledFace},
    };
    for (const auto& c : cases) {
        MeshRecord m;
        for (int k = 0; k < 20; ++k) append(m, cornerFannedPrismRecord(c.radii, {3.0f * k, 0, 0}));
        MeshRecord cube = cubeRecord();
        for (std::size_t i = 0; i < cube.vertProperties.size(); ++i) cube.vertProperties[i] = c.cube[i % 3] + 0.2f * cube.vertProperties[i];
        append(m, cube);
        EXPECT_EQ(Solid::fromMesh(m).status(), c.read) << c.name << ", read";
        EXPECT_EQ(singlePrecisionStatus(m), c.written) << c.name << ", written";
        if (c.read == SolidStatus::NoError) {
            EXPECT_NEAR(volume(Solid::fromMesh(m)), 20 * polygonArea(1, 40) + 0.008, 1e-4);
        }
    }
}

TEST(SolidTest, InputMeshMergesDropsCollapsedTrianglesAndTurnsInsideOutSurfacesOutward) {
    // Every triangle with its own three corners, joined only by the merge lists.
    const MeshRecord shared = cubeRecord();
    MeshRecord split;
    std::vector<std::uint32_t> firstCopy(8, UINT32_MAX);
    for (std::uint32_t i = 0; i < shared.triVerts.size(); ++i) {
        const std::uint32_t v = shared.triVerts[i];
        split.vertProperties.insert(split.vertProperties.end(), &shared.vertProperties[3 * v], &shared.vertProperties[3 * v + 3]);
        split.triVerts.push_back(i);
        if (firstCopy[v] == UINT32_MAX) {
            firstCopy[v] = i;
        } else {
            split.mergeFromVert.push_back(i);
            split.mergeToVert.push_back(firstCopy[v]);
        }
    }
    EXPECT_NEAR(volume(Solid::fromMesh(split)), 1, 1e-6);
    EXPECT_EQ(Solid::fromMesh(MeshRecord{split.numProp, split.vertProperties, split.triVerts, {}, {}}).status(),
              SolidStatus::NotClosed);

    // A sliver whose corners are merged into one point is dropped, not reported.
    MeshRecord withSliver = cubeRecord();
    withSliver.vertProperties.insert(withSliver.vertProperties.end(), {0, 0, 0});
    withSliver.triVerts.insert(withSliver.triVerts.end(), {0, 8, 1});
    withSliver.mergeFromVert = {8};
    withSliver.mergeToVert = {0};
    EXPECT_NEAR(volume(Solid::fromMesh(withSliver)), 1, 1e-6);

    MeshRecord inverted = cubeRecord();
    for (std::size_t t = 0; t < inverted.triVerts.size(); t += 3) std::swap(inverted.triVerts[t], inverted.triVerts[t + 1]);
    EXPECT_NEAR(volume(Solid::fromMesh(inverted)), 1, 1e-6);
}

// Cubes added to a mesh, corners at equal positions shared (with the mesh's own too): each from `low`, of
// edge `size`, wound outward or inside out.
struct PlacedCube {
    std::array<float, 3> low;
    float size;
    bool insideOut;
};
void appendCubes(MeshRecord& m, const std::vector<PlacedCube>& cubes) {
    std::map<std::array<float, 3>, std::uint32_t> index;
    for (std::uint32_t v = 0; v < m.vertProperties.size() / 3; ++v) {
        index.try_emplace({m.vertProperties[3 * v], m.vertProperties[3 * v + 1], m.vertProperties[3 * v + 2]}, v);
    }
    const MeshRecord unit = cubeRecord();
    for (const PlacedCube& c : cubes) {
        std::array<std::uint32_t, 8> corner{};
        for (std::uint32_t i = 0; i < 8; ++i) {
            const std::array<float, 3> p{c.low[0] + c.size * float(i & 1), c.low[1] + c.size * float((i >> 1) & 1),
                                         c.low[2] + c.size * float((i >> 2) & 1)};
            const auto [it, fresh] = index.try_emplace(p, static_cast<std::uint32_t>(m.vertProperties.size() / 3));
            if (fresh) m.vertProperties.insert(m.vertProperties.end(), p.begin(), p.end());
            corner[i] = it->second;
        }
        for (std::size_t t = 0; t < unit.triVerts.size(); t += 3) {
            const std::uint32_t a = corner[unit.triVerts[t]], b = corner[unit.triVerts[t + 1]], c2 = corner[unit.triVerts[t + 2]];
            m.triVerts.insert(m.triVerts.end(), {a, c.insideOut ? c2 : b, c.insideOut ? b : c2});
        }
    }
}
MeshRecord cubesRecord(const std::vector<PlacedCube>& cubes) {
    MeshRecord m;
    appendCubes(m, cubes);
    return m;
}

TEST(SolidTest, InputMeshesThatTouchThemselvesAreTheSolidsTheyBound) {
    // Meshes that meet themselves at an edge or a corner: each part wound inside out is turned outward
    // where no other part's bounds reach into it, and one wound inside out against another at an edge
    // is refused. Taken as wound, as they were, the third case held 7 and the fourth 1 (and the first was
    // refused, below).
    struct Case {
        const char* name;
        std::vector<PlacedCube> cubes;
        SolidStatus expected;
        double volume;
    };
    // Small parts far apart (20 m of 1 mm blocks): a bound on the rounding of the volume summed from one
    // point for all of them took this for a surface without volume.
    std::vector<PlacedCube> row{{{-1, -1, -1}, 1, false}};
    for (int i = 0; i < 100; ++i) row.push_back({{200.0f * float(i), 0, 0}, 1, false});
    // A lattice of cubes inside a larger one, all wound outward, and a cube at its corner: each of the
    // lattice's cubes is a hollow.
    std::vector<PlacedCube> lattice{{{0, 0, 0}, 13, false}, {{13, 13, 13}, 1, false}};
    for (int i = 0; i < 216; ++i) lattice.push_back({{float(1 + 2 * (i % 6)), float(1 + 2 * (i / 6 % 6)), float(1 + 2 * (i / 36))}, 1, false});
    const Case cases[] = {
        {"a row of small cubes far apart, two meeting at a corner", row, SolidStatus::NoError, 101},
        {"a lattice of cubes in a cube, a third at a corner", lattice, SolidStatus::NoError, 13 * 13 * 13 - 216 + 1},
        {"two cubes on an edge", {{{0, 0, 0}, 1, false}, {{1, 1, 0}, 1, false}}, SolidStatus::NoError, 2},
        {"two cubes at a corner, one inside out", {{{0, 0, 0}, 2, false}, {{2, 2, 2}, 1, true}}, SolidStatus::NoError, 9},
        {"a cube on an edge of another, inside out",
         {{{0, 0, 0}, 1, false}, {{1, 1, 0}, 1, true}, {{5, 0, 0}, 1, false}},
         SolidStatus::NotManifold,
         0},
        {"a hollow cube at a corner of another", {{{0, 0, 0}, 3, false}, {{1, 1, 1}, 1, true}, {{3, 3, 3}, 1, false}}, SolidStatus::NoError, 27},
        // Nested parts are wound by their nesting, as without the corner: the inner cube is a hollow
        // (taken as wound, it was both, 29 in all and 28 of it within the outer cube).
        {"a cube in another, both outward, a third at a corner", {{{0, 0, 0}, 3, false}, {{1, 1, 1}, 1, false}, {{3, 3, 3}, 1, false}}, SolidStatus::NoError, 27},
        {"a solid in a hollow in a cube, at a corner of a fourth",
         {{{0, 0, 0}, 5, false}, {{1, 1, 1}, 3, false}, {{2, 2, 2}, 1, true}, {{5, 5, 5}, 1, false}},
         SolidStatus::NoError,
         125 - 27 + 1 + 1},
        // Surfaces that run through each other are no solid, touching elsewhere or not.
        {"two cubes through each other, a third on an edge of one",
         {{{0, 0, 0}, 2, false}, {{1, 1, 1}, 2, false}, {{-1, -1, 0}, 1, false}},
         SolidStatus::SelfIntersecting,
         0},
        {"a cube through another's face, a third at a corner",
         {{{0, 0, 0}, 2, false}, {{0.5f, 0.5f, 1.5f}, 1, false}, {{2, 2, 2}, 1, false}},
         SolidStatus::SelfIntersecting,
         0},
    };
    for (const auto& c : cases) {
        const Solid s = Solid::fromMesh(cubesRecord(c.cubes));
        EXPECT_EQ(s.status(), c.expected) << c.name;
        if (c.expected != SolidStatus::NoError) continue;
        EXPECT_NEAR(volume(s), c.volume, 1e-6) << c.name;
        expectSoundSurface(s);
    }
}

TEST(SolidTest, RandomCubesNestedApartOrMeetingAtCornersAreWoundByTheirNesting) {
    // Lattice cubes, each strictly inside another, apart from it, or meeting it at a corner (which sends the
    // mesh down the path for surfaces that touch themselves), wound at random: the solid is what the nesting
    // makes of them, each cube counted with the sign of the parity of the cubes holding it. The kernel
    // before the nesting was told got 14,485 of 40,000 such meshes wrong.
    struct Cube {
        std::array<int, 3> lo;
        int size;
    };
    const auto inside = [](const Cube& a, const Cube& b) {
        for (int k = 0; k < 3; ++k) {
            if (!(a.lo[k] > b.lo[k] && a.lo[k] + a.size < b.lo[k] + b.size)) return false;
        }
        return true;
    };
    // Apart, at a corner or nested; not overlapping, nor meeting along a face or an edge.
    const auto allowed = [&](const Cube& a, const Cube& b) {
        if (inside(a, b) || inside(b, a)) return true;
        int apart = 0, touching = 0;
        for (int k = 0; k < 3; ++k) {
            const int lo = std::max(a.lo[k], b.lo[k]), hi = std::min(a.lo[k] + a.size, b.lo[k] + b.size);
            apart += lo > hi;
            touching += lo == hi;
        }
        return apart > 0 || touching == 3;
    };
    std::mt19937 rng(20261216);
    for (int round = 0; round < 2000; ++round) {
        std::vector<Cube> cubes;
        const std::size_t wanted = 2 + rng() % 7;
        for (int tries = 0; tries < 200 && cubes.size() < wanted; ++tries) {
            Cube c{{int(rng() % 12), int(rng() % 12), int(rng() % 12)}, 1 + int(rng() % 6)};
            const Cube& other = cubes.empty() ? c : cubes[rng() % cubes.size()];
            if (!cubes.empty() && rng() % 3 == 0 && other.size > 2) {  // inside another
                c.size = 1 + int(rng() % (other.size - 2));
                for (int k = 0; k < 3; ++k) c.lo[k] = other.lo[k] + 1 + int(rng() % (other.size - 1 - c.size));
            } else if (!cubes.empty() && rng() % 2 == 0) {  // at a corner of another
                c.size = 1 + int(rng() % 4);
                for (int k = 0; k < 3; ++k) c.lo[k] = rng() % 2 ? other.lo[k] + other.size : other.lo[k] - c.size;
            }
            if (std::all_of(cubes.begin(), cubes.end(), [&](const Cube& o) { return allowed(c, o); })) cubes.push_back(c);
        }
        std::vector<PlacedCube> placed;
        double expected = 0;
        for (const Cube& c : cubes) {
            const auto holders = std::count_if(cubes.begin(), cubes.end(), [&](const Cube& o) { return inside(c, o); });
            expected += (holders % 2 ? -1.0 : 1.0) * c.size * c.size * c.size;
            placed.push_back({{float(c.lo[0]), float(c.lo[1]), float(c.lo[2])}, float(c.size), rng() % 2 == 0});
        }
        const Solid solid = Solid::fromMesh(cubesRecord(placed));
        ASSERT_EQ(solid.status(), SolidStatus::NoError) << "round " << round;
        ASSERT_NEAR(volume(solid), expected, 1e-6) << "round " << round;
    }
}

TEST(SolidTest, InputChecksDecideAlikeOnFacesInAxisPlanesAndOnTheSameFacesSheared) {
    // Lattice cubes placed at random, through each other, on each other's faces, along edges or at corners:
    // their faces lie in axis planes, where overlaps of triangles in one plane are decided seen along the
    // axis. Sheared by (x, y, z) -> (x, y + x, z + y), exact on these coordinates and keeping volume, the
    // same faces lie in slanted planes and are decided in space: both must find the same.
    std::mt19937 rng(1216);
    std::map<SolidStatus, int> seen;
    for (int round = 0; round < 400; ++round) {
        std::vector<PlacedCube> cubes;
        const std::size_t count = 2 + rng() % 3;
        for (std::size_t i = 0; i < count; ++i) {
            cubes.push_back({{float(rng() % 4), float(rng() % 4), float(rng() % 4)}, float(1 + rng() % 3), rng() % 4 == 0});
        }
        const MeshRecord straight = cubesRecord(cubes);
        MeshRecord sheared = straight;
        for (std::size_t v = 0; v + 2 < sheared.vertProperties.size(); v += 3) {
            sheared.vertProperties[v + 1] += straight.vertProperties[v];
            sheared.vertProperties[v + 2] += straight.vertProperties[v + 1];
        }
        const Solid a = Solid::fromMesh(straight), b = Solid::fromMesh(sheared);
        ASSERT_EQ(a.status(), b.status()) << "round " << round;
        ++seen[a.status()];
        if (a.status() == SolidStatus::NoError) {
            ASSERT_NEAR(volume(a), volume(b), 1e-9) << "round " << round;
        }
    }
    EXPECT_GT(seen[SolidStatus::NoError], 0);
    EXPECT_GT(seen[SolidStatus::SelfIntersecting], 0);
}

TEST(SolidTest, TransformsMoveMirrorAndRefuseSingularMatrices) {
    const Solid box = Solid::cube(1, 2, 3);
    const MeshRecord moved = box.transformed(translation(10, 0, 0)).toMesh();
    for (std::size_t i = 0; i < moved.vertProperties.size(); i += 3) EXPECT_NEAR(std::abs(moved.vertProperties[i] - 10), 0.5, 1e-6);
    // A mirror keeps the surface wound outward.
    EXPECT_NEAR(volume(box.transformed({-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0})), 6, 1e-5);
    EXPECT_NEAR(volume(box.transformed({2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0})), 12, 1e-5);
    EXPECT_EQ(box.transformed({1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}).status(), SolidStatus::InvalidConstruction);
    EXPECT_EQ(box.transformed(translation(std::numeric_limits<double>::quiet_NaN(), 0, 0)).status(),
              SolidStatus::InvalidConstruction);
}

TEST(SolidTest, BooleanOperationsOnOverlappingTouchingAndDisjointSolids) {
    const Solid a = Solid::cube(1, 1, 1);
    const Solid shifted = a.transformed(translation(0.5, 0, 0));
    const Solid far = a.transformed(translation(5, 0, 0));
    struct Case {
        const char* name;
        Solid result;
        double volume;
    };
    const Case cases[] = {
        {"union overlapping", a + shifted, 1.5},
        {"intersection overlapping", a ^ shifted, 0.5},
        {"difference overlapping", a - shifted, 0.5},
        {"union with itself", a + a, 1},
        {"difference with itself", a - a, 0},
        {"union disjoint", a + far, 2},
        {"intersection disjoint", a ^ far, 0},
        {"difference disjoint", a - far, 1},
        {"union with empty", a + Solid(), 1},
        {"empty minus solid", Solid() - a, 0},
        {"union sharing a face", a + a.transformed(translation(1, 0, 0)), 2},
        // Touching along an edge or at a point is still one valid solid.
        {"union sharing an edge", a + a.transformed(translation(1, 1, 0)), 2},
        {"union sharing a corner", a + a.transformed(translation(1, 1, 1)), 2},
        {"intersection sharing a face", a ^ a.transformed(translation(1, 0, 0)), 0},
    };
    for (const auto& c : cases) {
        expectSoundSurface(c.result);
        EXPECT_NEAR(volume(c.result), c.volume, 1e-5) << c.name;
    }
}

TEST(SolidTest, SolidsTouchingAnotherOnlyAtTheirCornersAreFoundInsideOrOutsideIt) {
    // A square frustum in the bore of a hexagonal tube, one corner on an edge of the bore: the tube minus
    // it is the tube. Turned so that the bore's edge lay across the upward direction and mirrored, the
    // frustum was placed by that corner and a ray moved off it into the tube's wall: read as inside, it
    // was cut out of the tube as a hollow (random case 5055775).
    const Solid tube = Solid::tube(1.25, 1.25, 1.75, 6);
    const Solid frustum = Solid::cylinder(0.5, 0.75, 0.5, 4).transformed({-1, 0, 0, 0, 1, 0, 0, 0, 1, -0.5, 0, -0.25});
    const double tubeVolume = volume(tube);
    const Matrix3x4 placements[] = {
        {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},  {-1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0},
        {-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0}, {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0},
    };
    for (const Matrix3x4& m : placements) {
        const Solid result = (tube - frustum).transformed(m);
        expectSoundSurface(result);
        EXPECT_NEAR(volume(result), tubeVolume, 1e-6) << m[0] << " " << m[4] << " " << m[8];
        EXPECT_NEAR(volume(tube.transformed(m) + frustum.transformed(m)), tubeVolume + volume(frustum), 1e-6) << m[0] << " " << m[4];
    }

    // A tetrahedron in a cube, each corner on a face of the cube: no corner of it tells where it lies,
    // and it was taken as outside.
    const Solid cube = Solid::cube(2, 2, 2).transformed(translation(1, 1, 1));
    const std::array<double, 3> corners[] = {{1, 1, 0}, {1, 1, 2}, {0, 0.5, 1}, {2, 1.75, 0.5}};
    const Solid tetrahedron = Solid::hull(corners);
    const double tetrahedronVolume = volume(tetrahedron);
    ASSERT_GT(tetrahedronVolume, 0.08);
    EXPECT_NEAR(volume(cube - tetrahedron), 8 - tetrahedronVolume, 1e-6);
    EXPECT_NEAR(volume(cube ^ tetrahedron), tetrahedronVolume, 1e-6);
    EXPECT_NEAR(volume(cube + tetrahedron), 8, 1e-6);
    EXPECT_TRUE((tetrahedron - cube).isEmpty());

    // Hulls of lattice points on a box's faces (inside it) or in the half-space beyond one face (outside
    // it), touching it at corners, along edges or over faces, under mirrors and quarter turns.
    std::mt19937_64 rng(5055775);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < 300; ++i) {
        const std::array<int, 3> size{pick(2, 8), pick(2, 8), pick(2, 8)};
        const Solid box = Solid::cube(size[0] / 4.0, size[1] / 4.0, size[2] / 4.0).transformed(translation(size[0] / 8.0, size[1] / 8.0, size[2] / 8.0));
        const bool outside = pick(0, 1) == 1;
        const int faceAxis = pick(0, 2), faceSide = pick(0, 1);
        std::vector<std::array<double, 3>> points;
        for (int k = pick(4, 7); k > 0; --k) {
            std::array<int, 3> q{pick(0, size[0]), pick(0, size[1]), pick(0, size[2])};
            if (!outside) {
                const int axis = pick(0, 2);
                q[axis] = pick(0, 1) * size[axis];
            } else {
                for (int a = 0; a < 3; ++a) q[a] = pick(-2, size[a] + 2);
                const int beyond = pick(0, 1) ? 0 : pick(1, 3);
                q[faceAxis] = faceSide ? size[faceAxis] + beyond : -beyond;
            }
            points.push_back({q[0] / 4.0, q[1] / 4.0, q[2] / 4.0});
        }
        const Solid hull = Solid::hull(points);
        const double hullVolume = volume(hull), boxVolume = size[0] * size[1] * size[2] / 64.0;
        if (!(hullVolume > 1e-9)) continue;
        std::array<int, 3> axes{0, 1, 2};
        std::shuffle(axes.begin(), axes.end(), rng);
        Matrix3x4 m{};
        for (std::size_t c = 0; c < 3; ++c) m[3 * c + static_cast<std::size_t>(axes[c])] = pick(0, 1) ? 1 : -1;
        const auto placed = [&](const Solid& s) { return s.transformed(m); };
        const double inside = outside ? 0 : hullVolume;
        EXPECT_NEAR(volume(placed(box - hull)), boxVolume - inside, 1e-6) << "case " << i;
        EXPECT_NEAR(volume(placed(box ^ hull)), inside, 1e-6) << "case " << i;
        EXPECT_NEAR(volume(placed(box) + placed(hull)), boxVolume + hullVolume - inside, 1e-6) << "case " << i;
        EXPECT_NEAR(volume(placed(hull - box)), hullVolume - inside, 1e-6) << "case " << i;
    }
}

TEST(SolidTest, FailuresPropagateThroughOperations) {
    const Solid bad = Solid::cube(std::numeric_limits<double>::quiet_NaN(), 1, 1);
    const Solid good = Solid::cube(1, 1, 1);
    EXPECT_EQ((good + bad).status(), SolidStatus::InvalidConstruction);
    EXPECT_EQ((bad ^ good).status(), SolidStatus::InvalidConstruction);
    EXPECT_EQ((Solid() - bad).status(), SolidStatus::InvalidConstruction);
    EXPECT_EQ(bad.transformed(translation(1, 0, 0)).status(), SolidStatus::InvalidConstruction);
    EXPECT_TRUE(bad.toMesh().triVerts.empty());
}

TEST(SolidTest, ChainedBooleansOfCoplanarCylindersStayValid) {
    // Each union cuts through faces of earlier results, with all caps coplanar: the case where
    // rounded arithmetic produced self-intersecting output.
    Solid chain = Solid::cylinder(2, 1, 1, 12);
    for (int i = 1; i < 5; ++i) {
        const double a = 0.7 * i;
        chain = chain + Solid::cylinder(2, 1, 1, 12).transformed(translation(0.6 * std::cos(a), 0.6 * std::sin(a), 0));
        expectSoundSurface(chain);
    }
    // The shared cap planes are cut into convex pieces along the other caps' outlines, not left as the
    // overlay of every cap's triangles (which grew to thousands of slivers).
    EXPECT_LT(chain.triangleCount(), 1000u);
    const Solid hollowed = chain - Solid::cylinder(3, 0.5, 0.5, 12);
    expectSoundSurface(hollowed);
    EXPECT_NEAR(volume(chain) - volume(hollowed), 2 * polygonArea(0.5, 12), 1e-4);
}

TEST(SolidTest, ResultsDependOnTheirInputsAlone) {
    // The same cube given with its corners and triangles in another order: the same solid; and the same
    // input twice, and on another thread: the same bytes.
    const MeshRecord cube = cubeRecord();
    MeshRecord shuffled;
    for (int i = 7; i >= 0; --i) {
        shuffled.vertProperties.insert(shuffled.vertProperties.end(), &cube.vertProperties[3 * i], &cube.vertProperties[3 * i + 3]);
    }
    for (std::size_t t = cube.triVerts.size(); t >= 3; t -= 3) {
        shuffled.triVerts.insert(shuffled.triVerts.end(), {7 - cube.triVerts[t - 2], 7 - cube.triVerts[t - 1], 7 - cube.triVerts[t - 3]});
    }
    // A cylinder through two faces, with caps coplanar to neither.
    const Solid tool = Solid::cylinder(3, 0.3, 0.3, 12).transformed(translation(0.5, 0.5, 0.5));
    for (const auto& op : {+[](const Solid& a, const Solid& b) { return a - b; }, +[](const Solid& a, const Solid& b) { return a + b; }}) {
        const Solid one = op(Solid::fromMesh(cube), tool);
        EXPECT_TRUE(test::sameSolid(one, op(Solid::fromMesh(shuffled), tool), 1e-6));
        const MeshRecord first = one.toMesh();
        MeshRecord again, elsewhere;
        again = op(Solid::fromMesh(cube), tool).toMesh();
        std::thread([&] { elsewhere = op(Solid::fromMesh(cube), tool).toMesh(); }).join();
        for (const MeshRecord* other : {&again, &elsewhere}) {
            EXPECT_EQ(first.vertProperties, other->vertProperties);
            EXPECT_EQ(first.triVerts, other->triVerts);
        }
        EXPECT_EQ(singlePrecisionStatus(first), SolidStatus::NoError);
    }
}

TEST(SolidTest, SinglePrecisionFoldsFlatTrianglesAndRefusesWhatCollapses) {
    // A tetrahedron a b c d whose edge a-b carries the point m, closed by the flat triangle (a, m, b).
    FloatSoup soup;
    soup.positions = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 0, 0}};  // a b c d m
    soup.triangles = {{2, 1, 4}, {2, 4, 0}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {0, 4, 1}};
    const auto record = [&] {
        MeshRecord m;
        for (const auto& p : soup.positions) m.vertProperties.insert(m.vertProperties.end(), p.begin(), p.end());
        for (const auto& t : soup.triangles) m.triVerts.insert(m.triVerts.end(), t.begin(), t.end());
        return m;
    };
    EXPECT_EQ(singlePrecisionStatus(record()), SolidStatus::SelfIntersecting);
    // The flat triangle folds into the face across a-b, which is split at m.
    repairFlatTriangles(soup, true);
    EXPECT_EQ(soup.triangles.size(), 6u);
    EXPECT_EQ(singlePrecisionStatus(record()), SolidStatus::NoError);
    EXPECT_NEAR(volume(record()), 8.0 / 6, 1e-6);

    // What single precision cannot hold: a slab a billionth thick is below the grid that operations
    // snap to, so nothing of it is left.
    const Solid box = Solid::cube(1, 1, 1);
    const Solid slab = box - box.transformed(translation(1e-9, 0, 0));
    ASSERT_EQ(slab.status(), SolidStatus::NoError);
    EXPECT_TRUE(slab.isEmpty());
    EXPECT_TRUE(slab.toMesh().triVerts.empty());

    MeshRecord open = cubeRecord();
    open.triVerts.resize(open.triVerts.size() - 3);
    EXPECT_EQ(singlePrecisionStatus(open), SolidStatus::NotClosed);
    MeshRecord inverted = cubeRecord();
    for (std::size_t t = 0; t < inverted.triVerts.size(); t += 3) std::swap(inverted.triVerts[t], inverted.triVerts[t + 1]);
    EXPECT_EQ(singlePrecisionStatus(inverted), SolidStatus::NoVolume);
}

TEST(SolidTest, RepairOfSliversTestsATriangleAgainOnceAJoinMovesItsCorner) {
    // The sliver (a, b, c) has its apex c a few steps from a, so c joins a. The triangle (c, p, q) is wider
    // than a step until then; after the join it lies on the line through a, p and q, and folds into its
    // neighbour (a, q, z), which is split at p.
    FloatSoup soup;
    soup.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 2, 0}, {1e-6f, 5e-8f, 0}, {-1, 1, 0}};  // a b p q c z
    soup.triangles = {{0, 1, 4}, {4, 2, 3}, {0, 3, 5}};
    std::vector<std::array<double, 3>> facing;
    for (const auto& t : soup.triangles) {
        const auto& a = soup.positions[t[0]];
        const auto& b = soup.positions[t[1]];
        const auto& c = soup.positions[t[2]];
        const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
        facing.push_back({u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]});
    }
    repairThinTriangles(soup, facing, 1);
    const std::vector<std::array<std::uint32_t, 3>> folded = {{0, 2, 5}, {2, 3, 5}};
    EXPECT_EQ(soup.triangles, folded);
}

TEST(SolidTest, WrittenPointsWithinTwoStepsOfEachOtherAreJoinedWhicheverWayTheyLie) {
    // Two boxes apart by half a step at 0.5 along each axis of direction d, corners facing: rounding joins
    // the facing corners, which lie across a boundary of the cells it compares points in (0.5, a multiple
    // of their width) wherever d points.
    const auto box = [](std::array<float, 3> lo, std::array<float, 3> hi) {
        MeshRecord m = cubeRecord();
        for (std::size_t v = 0; v < 8; ++v) {
            for (std::size_t k = 0; k < 3; ++k) m.vertProperties[3 * v + k] = m.vertProperties[3 * v + k] != 0 ? hi[k] : lo[k];
        }
        return Solid::fromMesh(m);
    };
    const float below = std::nextafter(0.5f, 0.0f);
    const float step = std::nextafter(0.5f, 1.0f) - 0.5f;
    for (int d = 0; d < 27; ++d) {
        const std::array<int, 3> dir{d % 3 - 1, d / 3 % 3 - 1, d / 9 - 1};
        if (dir == std::array<int, 3>{0, 0, 0}) continue;
        std::array<float, 3> lo1{}, hi1{}, lo2{}, hi2{};
        for (std::size_t k = 0; k < 3; ++k) {
            lo1[k] = dir[k] < 0 ? 0.5f : -1.0f;
            hi1[k] = dir[k] > 0 ? below : 1.0f;
            lo2[k] = dir[k] > 0 ? 0.5f : -1.0f;
            hi2[k] = dir[k] < 0 ? below : 1.0f;
        }
        const Solid::CheckedMesh checked = (box(lo1, hi1) + box(lo2, hi2)).toCheckedMesh();
        const std::string name = "d = (" + std::to_string(dir[0]) + ", " + std::to_string(dir[1]) + ", " + std::to_string(dir[2]) + ")";
        EXPECT_EQ(checked.status, SolidStatus::NoError) << name;
        const std::vector<float>& p = checked.mesh.vertProperties;
        for (std::size_t a = 0; a < p.size(); a += 3) {
            for (std::size_t b = a + 3; b < p.size(); b += 3) {
                const bool near = std::abs(p[a] - p[b]) <= 2 * step && std::abs(p[a + 1] - p[b + 1]) <= 2 * step && std::abs(p[a + 2] - p[b + 2]) <= 2 * step;
                EXPECT_FALSE(near) << name << ": points " << a / 3 << " and " << b / 3;
            }
        }
    }
}

TEST(SolidTest, PartsThatRoundingTurnsInsideOutAreLeftOut) {
    // Two slabs one single-precision step thick, crossed, round into one tetrahedron turned inside out;
    // beside a cube it was written as a valid solid (the cube and that tetrahedron, everything outside
    // which it then held).
    const Solid slab = Solid::cube(9.5367431640625e-07, 12.5, 10).transformed(translation(5, -2.5, 2.5));
    const Solid cross = slab + slab.transformed({1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0});
    const Solid withCube = cross + Solid::cube(1, 1, 1).transformed(translation(-5, 0, 0));
    const Solid::CheckedMesh checked = withCube.toCheckedMesh();
    EXPECT_EQ(checked.status, SolidStatus::NoError);
    EXPECT_EQ(checked.mesh.triVerts.size(), 36u);
    EXPECT_NEAR(volume(checked.mesh), 1, 1e-6);
    // On its own the cross rounds to nothing.
    EXPECT_TRUE(cross.toMesh().triVerts.empty());
}

TEST(SolidTest, WedgesAndSlabsThinnerThanAStepAreMendedRatherThanWrittenCrossedOrFolded) {
    const Solid tube = Solid::tube(0.5, 0.25, 1.5, 6).transformed(translation(0, 0.5, -1.25));
    const Solid thinTube = Solid::tube(0.125, 0.125, 0.2, 6).transformed(translation(-0.05, 0, -0.125));
    struct Case {
        const char* name;
        Solid solid;
        double volume;  // the exact solid's, as an independent kernel gives it
        double tolerance;
    };
    const Case cases[] = {
        // The inner and outer walls of the two meet at grazing angles in wedges thinner than a step, whose
        // corners, rounded, put one side through the other (moving them alone left crossings).
        {"a hexagonal tube less itself moved, turned by millionths of a radian",
         (tube - tube.transformed(translation(-0.25, 0, 0)))
             .transformed({0.99999999998447298, -1.2239176925119127e-06, 5.436552988905545e-06, 1.2238592669239714e-06, 0.99999999994150424,
                           1.0746796451136931e-05, -5.4365661417834153e-06, -1.0746789797393515e-05, 0.99999999992747513, 1.25, 0.25, 1}),
         0.3788861, 1e-6},
        // Rounded, a slab between their walls becomes a two-sided sheet over four points, each side split
        // along its own diagonal (a fold on every edge).
        {"two hexagonal tubes side by side, joined",
         (thinTube + thinTube.transformed(translation(0.075, 0, 0))).transformed({-1, 0, 0, 0, -1, 0, 0, 0, -1, 0.1, -0.075, 0.075}),
         0.0131933557, 1e-8},
    };
    for (const Case& c : cases) {
        const Solid::CheckedMesh checked = c.solid.toCheckedMesh();
        EXPECT_EQ(checked.status, SolidStatus::NoError) << c.name;
        EXPECT_NEAR(volume(checked.mesh), c.volume, c.tolerance) << c.name;
    }
}

// Appends a vertex and returns its index.
std::uint32_t addVertex(MeshRecord& m, std::array<float, 3> p) {
    m.vertProperties.insert(m.vertProperties.end(), p.begin(), p.end());
    return static_cast<std::uint32_t>(m.vertProperties.size() / 3 - 1);
}

TEST(SolidTest, SinglePrecisionCheckOfWrittenMeshes) {
    // Damage done to the unit cube (corner i at x = bit 0, y = bit 1, z = bit 2; corner 0 at the origin).
    struct Case {
        const char* name;
        void (*damage)(MeshRecord&);
        SolidStatus expected;
    };
    const Case cases[] = {
        {"-0 is the same point as 0",
         [](MeshRecord& m) {
             // The first two triangles (the -z face) take corner 0 from a copy at (-0, -0, -0).
             const std::uint32_t negativeZero = addVertex(m, {-0.0f, -0.0f, -0.0f});
             m.triVerts[0] = negativeZero;
             m.triVerts[3 * 4] = negativeZero;
         },
         SolidStatus::NoError},
        {"a triangle on 0 and -0 has no area",
         [](MeshRecord& m) {
             const std::uint32_t negativeZero = addVertex(m, {-0.0f, 0.0f, 0.0f});
             m.triVerts.insert(m.triVerts.end(), {0, negativeZero, 1, 0, 1, negativeZero});
         },
         SolidStatus::SelfIntersecting},
        {"two cubes crossing",
         [](MeshRecord& m) {
             for (std::uint32_t i = 0; i < 8; ++i) addVertex(m, {float(i & 1) + 0.5f, float((i >> 1) & 1) + 0.25f, float((i >> 2) & 1) + 0.5f});
             for (std::size_t i = 0, n = m.triVerts.size(); i < n; ++i) m.triVerts.push_back(m.triVerts[i] + 8);
         },
         SolidStatus::SelfIntersecting},
        {"a two-sided sheet over three points",
         [](MeshRecord& m) {
             const std::uint32_t a = addVertex(m, {3, 0, 0}), b = addVertex(m, {4, 0, 0}), c = addVertex(m, {3, 1, 0});
             m.triVerts.insert(m.triVerts.end(), {a, b, c, a, c, b});
         },
         SolidStatus::DoubledFace},
        {"a two-sided sheet triangulated differently on each side",
         [](MeshRecord& m) {
             const std::uint32_t a = addVertex(m, {3, 0, 0}), b = addVertex(m, {4, 0, 0}), c = addVertex(m, {4, 1, 0}),
                                 d = addVertex(m, {3, 1, 0});
             m.triVerts.insert(m.triVerts.end(), {a, b, c, a, c, d, a, d, b, b, d, c});
         },
         SolidStatus::DoubledFace},
        {"a smaller cube apart, wound inside out",
         [](MeshRecord& m) { appendCubes(m, {{{3, 0, 0}, 0.5f, true}}); },
         SolidStatus::NoVolume},
        {"the cube wound inside out within a larger one: a hollow",
         [](MeshRecord& m) {
             for (std::size_t t = 0; t < m.triVerts.size(); t += 3) std::swap(m.triVerts[t + 1], m.triVerts[t + 2]);
             appendCubes(m, {{{-1, -1, -1}, 3, false}});
         },
         SolidStatus::NoError},
        {"an edge of four triangles whose other corners are one float step apart",
         [](MeshRecord& m) {
             // A wedge on the cube's edge from corner 3 (1, 1, 0) to corner 7 (1, 1, 1), its faces leaning
             // on the cube's +x and +y faces one float step off.
             const float off = std::nextafter(1.0f, 2.0f);
             const std::uint32_t x = addVertex(m, {off, 2, 0.5f}), y = addVertex(m, {2, off, 0.5f});
             m.triVerts.insert(m.triVerts.end(), {3, x, 7, 7, y, 3, 3, y, x, 7, x, y});
         },
         SolidStatus::NotManifold},
    };
    for (const auto& c : cases) {
        MeshRecord m = cubeRecord();
        c.damage(m);
        EXPECT_EQ(singlePrecisionStatus(m), c.expected) << c.name;
    }
}

TEST(SolidTest, HullOfPointSets) {
    std::vector<std::array<double, 3>> cube;
    for (int i = 0; i < 8; ++i) cube.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
    cube.push_back({0.5, 0.5, 0.5});  // inside: not a hull vertex
    const Solid hull = Solid::hull(cube);
    EXPECT_NEAR(volume(hull), 1, 1e-6);
    EXPECT_EQ(hull.toMesh().vertProperties.size(), 8u * 3);

    const std::vector<std::array<double, 3>> square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0}};
    const std::vector<std::array<double, 3>> line{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    const std::vector<std::array<double, 3>> same{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    for (const auto* points : {&square, &line, &same}) {
        const Solid flat = Solid::hull(*points);
        EXPECT_EQ(flat.status(), SolidStatus::NoError);
        EXPECT_TRUE(flat.isEmpty());
    }
    cube.push_back({std::numeric_limits<double>::quiet_NaN(), 0, 0});
    EXPECT_EQ(Solid::hull(cube).status(), SolidStatus::NonFiniteVertex);
}

}  // namespace
}  // namespace quarvel::tessellation::kernel
