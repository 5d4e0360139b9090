// The kernel's convex hull on its own, judged with exact arithmetic: closed, wound outward, no triangle
// with collinear corners, and every input point inside or on every facet, on inputs full of coplanar,
// collinear and repeated points, with coordinates that span many binary orders.
#include "tessellation/kernel/convex_hull.hpp"

#include <gtest/gtest.h>
#include <gmpxx.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::tessellation::kernel {
namespace {

using Point = std::array<double, 3>;

// Sign of ((b - a) x (c - a)) . (d - a), exactly (every double is a rational).
int exactOrient(const Point& a, const Point& b, const Point& c, const Point& d) {
    std::array<std::array<mpq_class, 3>, 3> m;
    for (std::size_t k = 0; k < 3; ++k) {
        m[0][k] = mpq_class(b[k]) - mpq_class(a[k]);
        m[1][k] = mpq_class(c[k]) - mpq_class(a[k]);
        m[2][k] = mpq_class(d[k]) - mpq_class(a[k]);
    }
    const mpq_class det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                          m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                          m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    return sgn(det);
}

// The same sign, quicker: in 64-bit integers for small integer coordinates, from doubles when they
// clearly decide it.
int orient(const Point& a, const Point& b, const Point& c, const Point& d) {
    const auto small = [](const Point& p) {
        return std::all_of(p.begin(), p.end(), [](double x) { return x == std::trunc(x) && std::abs(x) <= 65536; });
    };
    if (small(a) && small(b) && small(c) && small(d)) {
        std::array<std::array<long long, 3>, 3> m;
        for (std::size_t k = 0; k < 3; ++k) {
            m[0][k] = static_cast<long long>(b[k] - a[k]);
            m[1][k] = static_cast<long long>(c[k] - a[k]);
            m[2][k] = static_cast<long long>(d[k] - a[k]);
        }
        const long long det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                              m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                              m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        return det > 0 ? 1 : det < 0 ? -1 : 0;
    }
    const Point u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]},
        w{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    const double det =
        u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
    const double permanent = std::abs(u[0]) * (std::abs(v[1] * w[2]) + std::abs(v[2] * w[1])) +
                             std::abs(u[1]) * (std::abs(v[0] * w[2]) + std::abs(v[2] * w[0])) +
                             std::abs(u[2]) * (std::abs(v[0] * w[1]) + std::abs(v[1] * w[0]));
    if (std::abs(det) > 1e-12 * permanent && std::isfinite(permanent)) return det > 0 ? 1 : -1;
    return exactOrient(a, b, c, d);
}

bool exactlyCollinear(const Point& a, const Point& b, const Point& c) {
    std::array<mpq_class, 3> u, v;
    for (std::size_t k = 0; k < 3; ++k) {
        u[k] = mpq_class(b[k]) - mpq_class(a[k]);
        v[k] = mpq_class(c[k]) - mpq_class(a[k]);
    }
    return u[1] * v[2] == u[2] * v[1] && u[2] * v[0] == u[0] * v[2] && u[0] * v[1] == u[1] * v[0];
}

double volume(const std::vector<Point>& points, const HullTriangles& hull) {
    double sum = 0;
    for (const auto& t : hull.triangles) {
        const Point &a = points[hull.vertices[t[0]]], &b = points[hull.vertices[t[1]]], &c = points[hull.vertices[t[2]]];
        sum += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    return sum / 6;
}

// The hull is closed (every directed edge meets its reverse once), every triangle has area, every
// vertex is used, and no input point lies outside any triangle's plane: a closed surface with all
// points on the inner side of every facet is the boundary of their convex hull.
testing::AssertionResult isHullOf(const std::vector<Point>& points, const HullTriangles& hull) {
    if (hull.triangles.size() < 4) return testing::AssertionFailure() << "no hull";
    if (!std::is_sorted(hull.vertices.begin(), hull.vertices.end()) ||
        std::adjacent_find(hull.vertices.begin(), hull.vertices.end()) != hull.vertices.end() ||
        hull.vertices.back() >= points.size()) {
        return testing::AssertionFailure() << "vertex list not ascending, unique input indices";
    }
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
    std::vector<bool> used(hull.vertices.size());
    for (const auto& t : hull.triangles) {
        for (std::size_t k = 0; k < 3; ++k) {
            if (t[k] >= hull.vertices.size()) return testing::AssertionFailure() << "corner out of range";
            used[t[k]] = true;
            ++edges[{t[k], t[(k + 1) % 3]}];
        }
        if (exactlyCollinear(points[hull.vertices[t[0]]], points[hull.vertices[t[1]]], points[hull.vertices[t[2]]])) {
            return testing::AssertionFailure() << "triangle without area";
        }
    }
    for (const auto& [edge, count] : edges) {
        const auto back = edges.find({edge.second, edge.first});
        if (count != 1 || back == edges.end() || back->second != 1) return testing::AssertionFailure() << "not closed";
    }
    if (std::find(used.begin(), used.end(), false) != used.end()) return testing::AssertionFailure() << "unused vertex";
    std::vector<Point> distinct = points;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (const auto& t : hull.triangles) {
        const Point &a = points[hull.vertices[t[0]]], &b = points[hull.vertices[t[1]]], &c = points[hull.vertices[t[2]]];
        for (const Point& p : distinct) {
            if (orient(a, b, c, p) > 0) {
                return testing::AssertionFailure() << "point (" << p[0] << ", " << p[1] << ", " << p[2] << ") outside";
            }
        }
    }
    return testing::AssertionSuccess();
}

// Integer points; doubles hold them exactly, so volumes come out exact.
std::vector<Point> lattice(int n, const Point& u, const Point& v, const Point& w) {
    std::vector<Point> out;
    for (int i = 0; i <= n; ++i) {
        for (int j = 0; j <= n; ++j) {
            for (int k = 0; k <= n; ++k) {
                Point p;
                for (std::size_t c = 0; c < 3; ++c) p[c] = i * u[c] + j * v[c] + k * w[c];
                out.push_back(p);
            }
        }
    }
    return out;
}

std::vector<Point> shuffledCopies(std::vector<Point> points, int copies, unsigned seed) {
    std::vector<Point> out;
    for (int c = 0; c < copies; ++c) out.insert(out.end(), points.begin(), points.end());
    std::shuffle(out.begin(), out.end(), std::mt19937(seed));
    return out;
}

struct HullCase {
    std::string name;
    std::vector<Point> points;
    double volume;  // exact, or 0 where only validity is checked
};

std::vector<HullCase> hullCases() {
    std::vector<HullCase> cases;
    // Every face, edge and corner crowded with coplanar and collinear points.
    cases.push_back({"grid cube", lattice(5, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 125});
    // The same on faces parallel to no axis: coplanarity is decided by arithmetic, not by equal coordinates.
    cases.push_back({"tilted lattice", lattice(4, {1, 2, 2}, {2, 1, -2}, {2, -2, 1}), 64 * 27});
    // Enough points to be thinned first; every position twice.
    {
        std::vector<Point> ball;
        for (int x = -12; x <= 12; ++x) {
            for (int y = -12; y <= 12; ++y) {
                for (int z = -12; z <= 12; ++z) {
                    if (x * x + y * y + z * z <= 144) ball.push_back({double(x), double(y), double(z)});
                }
            }
        }
        cases.push_back({"integer ball", shuffledCopies(ball, 2, 1), 0});
    }
    // Single-precision points filling a ball, thinned before the hull.
    {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> coordinate(-1, 1);
        std::vector<Point> cloud;
        while (cloud.size() < 8000) {
            const Point p{coordinate(rng), coordinate(rng), coordinate(rng)};
            if (p[0] * p[0] + p[1] * p[1] + p[2] * p[2] <= 1) cloud.push_back(p);
        }
        cases.push_back({"float ball", cloud, 0});
    }
    // Two caps and nothing between: every point lies on the hull's boundary, three times over.
    {
        std::vector<Point> caps;
        for (int x = -50; x <= 50; ++x) {
            for (int y = -50; y <= 50; ++y) {
                const int r2 = x * x + y * y;
                if (r2 >= 1600 && r2 <= 2500) {
                    caps.push_back({double(x), double(y), 0});
                    caps.push_back({double(x), double(y), 7});
                }
            }
        }
        cases.push_back({"annulus caps", shuffledCopies(caps, 3, 2), 0});
    }
    // Box corners whose zero coordinates are ±2^-60 instead, with points on the faces: side tests mix
    // values sixty binary orders apart.
    {
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> coin(0, 1);
        std::uniform_real_distribution<double> along(0.0, 10.0);
        const double tiny = std::ldexp(1.0, -60);
        std::vector<Point> box;
        for (int i = 0; i < 400; ++i) {
            Point p;
            for (double& x : p) x = coin(rng) ? 10 : (coin(rng) ? tiny : -tiny);
            box.push_back(p);
            Point onFace{along(rng), along(rng), 10};
            std::rotate(onFace.begin(), onFace.begin() + i % 3, onFace.end());
            box.push_back(onFace);
        }
        cases.push_back({"tiny and large coordinates", box, 0});
    }
    // Outside the range where rounded arithmetic is trusted at all: decided exactly throughout.
    {
        std::vector<Point> scaled = lattice(3, {1, 2, 2}, {2, 1, -2}, {2, -2, 1});
        for (Point& p : scaled) {
            for (double& x : p) x = std::ldexp(x, -250);
        }
        cases.push_back({"subnormal-scale products", scaled, 0});
    }
    return cases;
}

TEST(ConvexHullTest, HullsAreClosedConvexAndContainEveryPoint) {
    for (const auto& c : hullCases()) {
        SCOPED_TRACE(c.name);
        const HullTriangles hull = convexHull(c.points);
        EXPECT_TRUE(isHullOf(c.points, hull));
        if (c.volume > 0) {
            EXPECT_EQ(volume(c.points, hull), c.volume);
        }
    }
}

TEST(ConvexHullTest, PointsSpanningNoVolumeGiveNothing) {
    std::vector<Point> plane;  // a tilted plane, large enough to be sampled before the hull
    for (int i = 0; i < 80; ++i) {
        for (int j = 0; j < 80; ++j) plane.push_back({double(i), double(j), double(2 * i - 3 * j)});
    }
    std::vector<Point> line;
    for (int i = 0; i < 5000; ++i) line.push_back({double(i), double(3 * i), -double(i)});
    const std::vector<Point> same(5000, Point{1, 2, 3});
    const std::vector<Point> three{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    using Input = const std::vector<Point>*;
    for (Input points : std::initializer_list<Input>{&plane, &line, &same, &three}) {
        const HullTriangles hull = convexHull(*points);
        EXPECT_TRUE(hull.triangles.empty());
        EXPECT_TRUE(hull.vertices.empty());
    }
}

}  // namespace
}  // namespace quarvel::tessellation::kernel
