// Quickhull with exact side tests.
//
// Every facet of the growing hull holds the points that lie outside it. The farthest of them joins the
// hull: the facets it sees are replaced by a cone of new facets from their horizon to it, and the points
// those facets held go to the first new facet they lie outside, or are dropped as inside. Side tests run
// in double precision against a bound on their rounding error and are settled in exact integer
// arithmetic only when the bound cannot decide, which happens for (nearly) coplanar points. Because
// every decision is exact, a point is added only when it lies strictly outside, so no new facet can have
// collinear corners, and the surface stays closed and convex whatever the input.

#include "tessellation/kernel/convex_hull.hpp"

#include <gmp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace quarvel::tessellation::kernel {

namespace {

using Point = std::array<double, 3>;

constexpr double kEpsilon = 0x1p-53;  // unit roundoff of double precision
// The rounding error of the orientation determinant below, relative to its permanent.
constexpr double kOrientErrorBound = (7.0 + 56.0 * kEpsilon) * kEpsilon;
// Within these magnitudes no difference, product of three differences or error bound below overflows
// or turns subnormal, so the relative rounding bounds hold. Inputs with other non-zero coordinates are
// decided exactly throughout.
constexpr double kFilterLow = 0x1p-200;
constexpr double kFilterHigh = 0x1p200;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

Point minus(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point cross(const Point& u, const Point& w) {
    return {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
}
// The magnitudes each component of u x w is made of, which bound its rounding error.
Point crossMagnitudes(const Point& u, const Point& w) {
    return {std::abs(u[1] * w[2]) + std::abs(u[2] * w[1]), std::abs(u[2] * w[0]) + std::abs(u[0] * w[2]),
            std::abs(u[0] * w[1]) + std::abs(u[1] * w[0])};
}

// A finite double as sign, odd integer and the power of two of its lowest bit.
struct Binary {
    std::uint64_t magnitude = 0;  // odd, or 0 for zero
    bool negative = false;
    int low = 0;   // exponent of the lowest set bit
    int high = 0;  // exponent just above the highest set bit
};

Binary decompose(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const int field = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent = -1074;
    if (field != 0) {
        m |= std::uint64_t{1} << 52;
        exponent = field - 1075;
    }
    Binary b;
    if (m == 0) return b;
    const int zeros = std::countr_zero(m);
    b.magnitude = m >> zeros;
    b.negative = (bits >> 63) != 0;
    b.low = exponent + zeros;
    b.high = b.low + static_cast<int>(std::bit_width(b.magnitude));
    return b;
}

__extension__ using Int128 = __int128;

// Exact signs of small determinants of point differences. Every double is an integer times a power of
// two, so the coordinates of one test scaled by their smallest such power are integers. When they span
// at most 40 bits (nearly always for single-precision inputs of one scene) 128-bit integers hold every
// product; otherwise GMP does.
class ExactSigns {
public:
    ExactSigns() {
        for (auto& point : big_) {
            for (auto& c : point) mpz_init(c);
        }
        for (auto& c : cross_) mpz_init(c);
        mpz_init(product_);
        mpz_init(sum_);
    }
    ~ExactSigns() {
        for (auto& point : big_) {
            for (auto& c : point) mpz_clear(c);
        }
        for (auto& c : cross_) mpz_clear(c);
        mpz_clear(product_);
        mpz_clear(sum_);
    }
    ExactSigns(const ExactSigns&) = delete;
    ExactSigns& operator=(const ExactSigns&) = delete;

    // Sign of ((b - a) x (c - a)) . (d - a): positive when d lies on the side (b - a) x (c - a) points to.
    int orient(const Point& a, const Point& b, const Point& c, const Point& d) {
        if (vanishes(minus(b, a), minus(c, a), minus(d, a))) return 0;
        if (load({&a, &b, &c, &d})) {
            const std::array<Int128, 3> x = smallCross();
            Int128 det = 0;
            for (std::size_t k = 0; k < 3; ++k) det += x[k] * small_[3][k];
            return det > 0 ? 1 : det < 0 ? -1 : 0;
        }
        bigCross();
        mpz_set_ui(sum_, 0);
        for (std::size_t k = 0; k < 3; ++k) mpz_addmul(sum_, cross_[k], big_[3][k]);
        return mpz_sgn(sum_);
    }

    // Whether (b - a) x (c - a) is exactly zero.
    bool collinear(const Point& a, const Point& b, const Point& c) {
        if (load({&a, &b, &c})) {
            const std::array<Int128, 3> x = smallCross();
            return x[0] == 0 && x[1] == 0 && x[2] == 0;
        }
        bigCross();
        return mpz_sgn(cross_[0]) == 0 && mpz_sgn(cross_[1]) == 0 && mpz_sgn(cross_[2]) == 0;
    }

private:
    static constexpr int kSmallBits = 40;

    // Whether every term of (u x v) . w has a factor that is exactly zero. A rounded difference is zero
    // only when the coordinates are equal, so this holds exactly; it settles points on a plane parallel
    // to two axes (caps, box faces), the commonest coplanar case, without any arithmetic.
    static bool vanishes(const Point& u, const Point& v, const Point& w) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t k1 = (k + 1) % 3, k2 = (k + 2) % 3;
            if (w[k] != 0 && !((u[k1] == 0 || v[k2] == 0) && (u[k2] == 0 || v[k1] == 0))) return false;
        }
        return true;
    }

    // Row i >= 1 becomes points[i] - points[0] on a common integer scale, in small_ when that fits
    // (the result), else in big_.
    bool load(std::initializer_list<const Point*> points) {
        std::array<std::array<Binary, 3>, 4> parts;
        int base = std::numeric_limits<int>::max(), top = std::numeric_limits<int>::min();
        std::size_t n = 0;
        for (const Point* p : points) {
            for (std::size_t k = 0; k < 3; ++k) {
                const Binary b = decompose((*p)[k]);
                parts[n][k] = b;
                if (b.magnitude == 0) continue;
                base = std::min(base, b.low);
                top = std::max(top, b.high);
            }
            ++n;
        }
        if (base > top || top - base <= kSmallBits) {  // base > top: all coordinates zero
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t k = 0; k < 3; ++k) {
                    const Binary& b = parts[i][k];
                    const auto value = static_cast<std::int64_t>(b.magnitude == 0 ? 0 : b.magnitude << (b.low - base));
                    small_[i][k] = b.negative ? -value : value;
                    if (i > 0) small_[i][k] -= small_[0][k];
                }
            }
            return true;
        }
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                const Binary& b = parts[i][k];
                mpz_set_ui(big_[i][k], static_cast<unsigned long>(b.magnitude));
                if (b.magnitude != 0) mpz_mul_2exp(big_[i][k], big_[i][k], static_cast<mp_bitcnt_t>(b.low - base));
                if (b.negative) mpz_neg(big_[i][k], big_[i][k]);
                if (i > 0) mpz_sub(big_[i][k], big_[i][k], big_[0][k]);
            }
        }
        return false;
    }

    // Below 2^41 after subtraction: the cross product stays below 2^83, the determinant below 2^126.
    std::array<Int128, 3> smallCross() const {
        const auto& u = small_[1];
        const auto& v = small_[2];
        std::array<Int128, 3> x;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t k1 = (k + 1) % 3, k2 = (k + 2) % 3;
            x[k] = Int128{u[k1]} * v[k2] - Int128{u[k2]} * v[k1];
        }
        return x;
    }

    void bigCross() {
        const auto& u = big_[1];
        const auto& v = big_[2];
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t k1 = (k + 1) % 3, k2 = (k + 2) % 3;
            mpz_mul(cross_[k], u[k1], v[k2]);
            mpz_mul(product_, u[k2], v[k1]);
            mpz_sub(cross_[k], cross_[k], product_);
        }
    }

    std::array<std::array<std::int64_t, 3>, 4> small_{};
    mpz_t big_[4][3];
    mpz_t cross_[3];
    mpz_t product_;
    mpz_t sum_;
};

struct Facet {
    std::array<std::uint32_t, 3> v{};   // corners, counter-clockwise seen from outside
    std::array<std::uint32_t, 3> nb{};  // the facet across the edge v[i] -> v[i + 1]
    Point origin{};                     // position of v[0]
    Point normal{};                     // (v[1] - v[0]) x (v[2] - v[0]), rounded
    double bound = 0;                   // rounding error bound of normal . (q - origin) for any input q
    std::vector<std::uint32_t> outside;
    std::uint32_t farthest = kNone;
    double farthestDistance = 0;
    std::uint32_t visit = 0;
    bool visible = false;
    bool alive = false;
};

class QuickHull {
public:
    // Hulls the points named by `candidates` (indices into `points`, each at most once). `filtered`:
    // every coordinate of the candidates is zero or of a magnitude within the filter range.
    QuickHull(std::span<const Point> points, std::span<const std::uint32_t> candidates, bool filtered)
        : points_(points), candidates_(candidates), filtered_(filtered) {}

    HullTriangles run() {
        if (candidates_.size() < 4) return {};
        std::array<std::uint32_t, 4> simplex{};
        if (!initialSimplex(simplex)) return {};
        buildSimplex(simplex);
        // Oldest facets first: they are the large ones, whose farthest points are the extreme ones. Taking
        // the newest first grows long fans of thin facets around coplanar points (caps of tubes), whose
        // wide horizons make every reassigned point meet tens of new facets.
        for (std::size_t next = 0; next < pending_.size(); ++next) {
            const std::uint32_t f = pending_[next];
            if (facets_[f].alive && !facets_[f].outside.empty()) addFarthestPoint(f);
        }
        return result();
    }

private:
    // Sign of ((b - a) x (c - a)) . (d - a), filtered.
    int orient(const Point& a, const Point& b, const Point& c, const Point& d) {
        const double adx = a[0] - d[0], ady = a[1] - d[1], adz = a[2] - d[2];
        const double bdx = b[0] - d[0], bdy = b[1] - d[1], bdz = b[2] - d[2];
        const double cdx = c[0] - d[0], cdy = c[1] - d[1], cdz = c[2] - d[2];
        const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
        const double cdxady = cdx * ady, adxcdy = adx * cdy;
        const double adxbdy = adx * bdy, bdxady = bdx * ady;
        // det(a - d, b - d, c - d), which is minus the determinant named above.
        const double det = adz * (bdxcdy - cdxbdy) + bdz * (cdxady - adxcdy) + cdz * (adxbdy - bdxady);
        const double permanent = (std::abs(bdxcdy) + std::abs(cdxbdy)) * std::abs(adz) +
                                 (std::abs(cdxady) + std::abs(adxcdy)) * std::abs(bdz) +
                                 (std::abs(adxbdy) + std::abs(bdxady)) * std::abs(cdz);
        const double bound = kOrientErrorBound * permanent;
        if (filtered_ && det > bound) return -1;
        if (filtered_ && -det > bound) return 1;
        return exact_.orient(a, b, c, d);
    }

    bool collinear(const Point& a, const Point& b, const Point& c) {
        const Point u = minus(b, a), w = minus(c, a);
        for (int k = 0; k < 3; ++k) {
            const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
            const double p = u[k1] * w[k2], q = u[k2] * w[k1];
            if (filtered_ && std::abs(p - q) > 8 * kEpsilon * (std::abs(p) + std::abs(q))) return false;
        }
        return exact_.collinear(a, b, c);
    }

    // Positive exactly when q lies strictly outside f; the value grows with the distance from f's plane.
    double outsideDistance(const Facet& f, const Point& q) {
        const double s = f.normal[0] * (q[0] - f.origin[0]) + f.normal[1] * (q[1] - f.origin[1]) +
                         f.normal[2] * (q[2] - f.origin[2]);
        if (filtered_ && s > f.bound) return s;
        if (filtered_ && s < -f.bound) return 0;
        if (exact_.orient(points_[f.v[0]], points_[f.v[1]], points_[f.v[2]], q) <= 0) return 0;
        return s > 0 ? s : std::numeric_limits<double>::denorm_min();
    }

    // Four points spanning a volume, chosen far apart so the first facets already discard most points.
    bool initialSimplex(std::array<std::uint32_t, 4>& simplex) {
        std::array<std::uint32_t, 6> extremes;
        extremes.fill(candidates_[0]);
        Point low = points_[candidates_[0]], high = low;
        for (std::uint32_t i : candidates_) {
            const Point& p = points_[i];
            for (std::size_t k = 0; k < 3; ++k) {
                if (p[k] < low[k]) low[k] = p[k], extremes[2 * k] = i;
                if (p[k] > high[k]) high[k] = p[k], extremes[2 * k + 1] = i;
            }
        }
        extent_ = minus(high, low);

        std::uint32_t a = candidates_[0], b = kNone;
        double widest = 0;
        for (std::size_t i = 0; i < extremes.size(); ++i) {
            for (std::size_t j = i + 1; j < extremes.size(); ++j) {
                const Point d = minus(points_[extremes[i]], points_[extremes[j]]);
                const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                if (d2 > widest) widest = d2, a = extremes[i], b = extremes[j];
            }
        }
        if (b == kNone) {  // the squares underflowed, or all points are equal
            b = find([&](std::uint32_t i) { return points_[i] != points_[a]; });
            if (b == kNone) return false;
        }

        const Point& pa = points_[a];
        const Point ab = minus(points_[b], pa);
        std::uint32_t c = kNone;
        double largest = 0;
        for (std::uint32_t i : candidates_) {
            const Point x = cross(ab, minus(points_[i], pa));
            const double x2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
            if (x2 > largest) largest = x2, c = i;
        }
        if (c == kNone || collinear(pa, points_[b], points_[c])) {
            c = find([&](std::uint32_t i) { return !collinear(pa, points_[b], points_[i]); });
            if (c == kNone) return false;
        }

        const Point normal = cross(ab, minus(points_[c], pa));
        std::uint32_t d = kNone;
        largest = 0;
        for (std::uint32_t i : candidates_) {
            const Point ai = minus(points_[i], pa);
            const double h = std::abs(normal[0] * ai[0] + normal[1] * ai[1] + normal[2] * ai[2]);
            if (h > largest) largest = h, d = i;
        }
        if (d == kNone || orient(pa, points_[b], points_[c], points_[d]) == 0) {
            d = find([&](std::uint32_t i) { return orient(pa, points_[b], points_[c], points_[i]) != 0; });
            if (d == kNone) return false;
        }
        simplex = {a, b, c, d};
        return true;
    }

    template <typename Test>
    std::uint32_t find(Test test) const {
        for (std::uint32_t i : candidates_) {
            if (test(i)) return i;
        }
        return kNone;
    }

    std::uint32_t makeFacet(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        std::uint32_t id;
        if (!free_.empty()) {
            id = free_.back();
            free_.pop_back();
        } else {
            id = static_cast<std::uint32_t>(facets_.size());
            facets_.emplace_back();
        }
        Facet& f = facets_[id];
        f.v = {a, b, c};
        f.nb = {kNone, kNone, kNone};
        f.origin = points_[a];
        const Point u = minus(points_[b], points_[a]), w = minus(points_[c], points_[a]);
        f.normal = cross(u, w);
        // The rounded differences, normal and dot product err by at most 8 units of roundoff of the
        // permanent; four times that for safety.
        const Point p = crossMagnitudes(u, w);
        f.bound = 32 * kEpsilon * (p[0] * extent_[0] + p[1] * extent_[1] + p[2] * extent_[2]);
        f.outside.clear();
        if (f.outside.capacity() == 0 && !spareLists_.empty()) {
            f.outside = std::move(spareLists_.back());
            spareLists_.pop_back();
        }
        f.farthest = kNone;
        f.farthestDistance = 0;
        f.visit = 0;
        f.visible = false;
        f.alive = true;
        return id;
    }

    // Hands q to the first of the facets it lies outside; false when it lies outside none.
    bool assign(std::uint32_t q, std::span<const std::uint32_t> candidates) {
        for (std::uint32_t id : candidates) {
            Facet& f = facets_[id];
            const double distance = outsideDistance(f, points_[q]);
            if (distance > 0) {
                f.outside.push_back(q);
                if (distance > f.farthestDistance) f.farthestDistance = distance, f.farthest = q;
                return true;
            }
        }
        return false;
    }

    void buildSimplex(const std::array<std::uint32_t, 4>& s) {
        std::uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
        // Wind (a, b, c) so that d lies below it; the other faces follow from that.
        if (orient(points_[a], points_[b], points_[c], points_[d]) > 0) std::swap(b, c);
        const std::array<std::array<std::uint32_t, 3>, 4> faces{{{a, b, c}, {a, d, b}, {b, d, c}, {c, d, a}}};
        std::array<std::uint32_t, 4> ids{};
        for (std::size_t i = 0; i < 4; ++i) ids[i] = makeFacet(faces[i][0], faces[i][1], faces[i][2]);
        for (std::uint32_t f : ids) {
            for (std::size_t k = 0; k < 3; ++k) {
                const std::uint32_t from = facets_[f].v[k], to = facets_[f].v[(k + 1) % 3];
                for (std::uint32_t g : ids) {
                    for (std::size_t j = 0; j < 3; ++j) {
                        if (facets_[g].v[j] == to && facets_[g].v[(j + 1) % 3] == from) facets_[f].nb[k] = g;
                    }
                }
            }
        }
        startOf_.assign(points_.size(), kNone);
        for (std::uint32_t q : candidates_) {
            if (q != a && q != b && q != c && q != d) assign(q, ids);
        }
        for (std::uint32_t f : ids) {
            if (!facets_[f].outside.empty()) pending_.push_back(f);
        }
    }

    void addFarthestPoint(std::uint32_t first) {
        const std::uint32_t eye = facets_[first].farthest;
        const Point& e = points_[eye];
        const std::uint32_t stamp = ++visitStamp_;

        // The facets the eye sees form a disc; its rim is the horizon.
        visible_.assign(1, first);
        stack_.assign(1, first);
        horizon_.clear();
        facets_[first].visit = stamp;
        facets_[first].visible = true;
        while (!stack_.empty()) {
            const std::uint32_t g = stack_.back();
            stack_.pop_back();
            for (std::size_t k = 0; k < 3; ++k) {
                const std::uint32_t h = facets_[g].nb[k];
                Facet& other = facets_[h];
                if (other.visit != stamp) {
                    other.visit = stamp;
                    other.visible = outsideDistance(other, e) > 0;
                    if (other.visible) {
                        visible_.push_back(h);
                        stack_.push_back(h);
                    }
                }
                if (!other.visible) horizon_.push_back({facets_[g].v[k], facets_[g].v[(k + 1) % 3], h});
            }
        }

        // A cone of new facets from each horizon edge to the eye, stitched to the facets beyond the
        // horizon and to each other (the new facet leaving vertex v follows the one arriving at it).
        newFacets_.clear();
        for (const HorizonEdge& edge : horizon_) {
            const std::uint32_t f = makeFacet(edge.from, edge.to, eye);
            facets_[f].nb[0] = edge.beyond;
            Facet& beyond = facets_[edge.beyond];
            for (std::size_t j = 0; j < 3; ++j) {
                if (beyond.v[j] == edge.to && beyond.v[(j + 1) % 3] == edge.from) beyond.nb[j] = f;
            }
            startOf_[edge.from] = f;
            newFacets_.push_back(f);
        }
        for (std::uint32_t f : newFacets_) {
            const std::uint32_t next = startOf_[facets_[f].v[1]];
            facets_[f].nb[1] = next;
            facets_[next].nb[2] = f;
        }

        for (std::uint32_t g : visible_) {
            std::vector<std::uint32_t> held = std::move(facets_[g].outside);
            facets_[g].outside.clear();
            for (std::uint32_t q : held) {
                if (q != eye) assign(q, newFacets_);
            }
            held.clear();
            spareLists_.push_back(std::move(held));
            facets_[g].alive = false;
            free_.push_back(g);
        }
        for (std::uint32_t f : newFacets_) {
            if (!facets_[f].outside.empty()) pending_.push_back(f);
        }
    }

    HullTriangles result() {
        HullTriangles out;
        for (const Facet& f : facets_) {
            if (!f.alive) continue;
            for (std::uint32_t v : f.v) out.vertices.push_back(v);
        }
        std::sort(out.vertices.begin(), out.vertices.end());
        out.vertices.erase(std::unique(out.vertices.begin(), out.vertices.end()), out.vertices.end());
        std::vector<std::uint32_t>& index = startOf_;
        for (std::size_t i = 0; i < out.vertices.size(); ++i) index[out.vertices[i]] = static_cast<std::uint32_t>(i);
        for (const Facet& f : facets_) {
            if (f.alive) out.triangles.push_back({index[f.v[0]], index[f.v[1]], index[f.v[2]]});
        }
        return out;
    }

    struct HorizonEdge {
        std::uint32_t from, to, beyond;
    };

    std::span<const Point> points_;
    std::span<const std::uint32_t> candidates_;
    bool filtered_;
    Point extent_{};  // of the candidates' bounding box
    ExactSigns exact_;
    std::vector<Facet> facets_;
    std::vector<std::uint32_t> free_;
    std::vector<std::vector<std::uint32_t>> spareLists_;
    std::vector<std::uint32_t> pending_;
    std::vector<std::uint32_t> startOf_;  // per point: the new facet whose first edge leaves it
    std::uint32_t visitStamp_ = 0;
    std::vector<std::uint32_t> visible_, stack_, newFacets_;
    std::vector<HorizonEdge> horizon_;
};

// Large inputs are thinned first: the hull of a sample contains a ball around its vertex centroid and a
// box of the sample's proportions there, and no point strictly inside either can be a vertex of the
// whole hull. For points filling a volume that leaves a thin shell (an eighth of a million points
// spread through a ball) at the price of one or two comparisons per point; points on the surface (mesh
// vertices on flat sides) all stay. Ball and box are shrunk by the rounding error of their computation,
// so a point left out is inside the hull for certain.
constexpr std::size_t kThinningFrom = 4096;
constexpr std::size_t kSampleStride = 32;

std::vector<std::uint32_t> thinnedCandidates(std::span<const Point> points, bool filtered) {
    const auto n = static_cast<std::uint32_t>(points.size());
    auto all = [n] {
        std::vector<std::uint32_t> every(n);
        for (std::uint32_t i = 0; i < n; ++i) every[i] = i;
        return every;
    };
    if (n < kThinningFrom || !filtered) return all();

    std::vector<std::uint32_t> sample;
    for (std::uint32_t i = 0; i < n; i += kSampleStride) sample.push_back(i);
    const HullTriangles inner = QuickHull(points, sample, filtered).run();
    if (inner.triangles.empty()) return all();

    Point centre{0, 0, 0}, low = points[inner.vertices[0]], high = low;
    for (std::uint32_t v : inner.vertices) {
        for (std::size_t k = 0; k < 3; ++k) {
            centre[k] += points[v][k];
            low[k] = std::min(low[k], points[v][k]);
            high[k] = std::max(high[k], points[v][k]);
        }
    }
    for (double& c : centre) c /= static_cast<double>(inner.vertices.size());
    const Point half{(high[0] - low[0]) / 2, (high[1] - low[1]) / 2, (high[2] - low[2]) / 2};

    // Per facet, a lower bound on the centre's depth below its plane; that bounds the ball's radius and
    // the box's scale.
    double radius = std::numeric_limits<double>::infinity(), scale = radius;
    for (const auto& t : inner.triangles) {
        const Point& a = points[inner.vertices[t[0]]];
        const Point u = minus(points[inner.vertices[t[1]]], a), w = minus(points[inner.vertices[t[2]]], a);
        const Point normal = cross(u, w);
        const Point permanent = crossMagnitudes(u, w);
        const Point d = minus(a, centre);
        double depth = 0, error = 0, length = 0, boxReach = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            depth += normal[k] * d[k];
            error += 32 * kEpsilon * permanent[k] * std::abs(d[k]);
            length += normal[k] * normal[k];
            boxReach += (std::abs(normal[k]) + 8 * kEpsilon * permanent[k]) * half[k];
        }
        const double certain = depth - error;
        if (!(certain > 0)) return all();
        length = std::sqrt(length) * (1 + 4 * kEpsilon) + 8 * kEpsilon * (permanent[0] + permanent[1] + permanent[2]);
        radius = std::min(radius, certain / length);
        scale = std::min(scale, certain / boxReach);
    }
    constexpr double kShrink = 1 - 1e-12;
    const double radius2 = radius * radius * kShrink;
    const Point box{half[0] * scale * kShrink, half[1] * scale * kShrink, half[2] * scale * kShrink};

    std::vector<std::uint32_t> kept;
    kept.reserve(n / 4);
    for (std::uint32_t i = 0; i < n; ++i) {
        const Point d = minus(points[i], centre);
        if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < radius2) continue;
        if (std::abs(d[0]) < box[0] && std::abs(d[1]) < box[1] && std::abs(d[2]) < box[2]) continue;
        kept.push_back(i);
    }
    return kept;
}

// Mesh vertex lists repeat each position once per face around it, and every copy would cost the tests
// of the first: the candidates keep one index per distinct position (-0 and +0 being one).
void keepDistinct(std::span<const Point> points, std::vector<std::uint32_t>& candidates) {
    const std::size_t size = std::bit_ceil(2 * candidates.size() + 1);
    std::vector<std::uint32_t> table(size, kNone);
    auto hash = [](const Point& p) {
        std::uint64_t h = 0;
        for (double x : p) {
            h = (h ^ std::bit_cast<std::uint64_t>(x + 0.0)) * 0x9e3779b97f4a7c15u;
            h ^= h >> 32;
        }
        return static_cast<std::size_t>(h);
    };
    std::size_t kept = 0;
    for (std::uint32_t i : candidates) {
        std::size_t slot = hash(points[i]) & (size - 1);
        bool seen = false;
        while (table[slot] != kNone && !seen) {
            seen = points[table[slot]] == points[i];
            slot = (slot + 1) & (size - 1);
        }
        if (seen) continue;
        table[slot] = i;
        candidates[kept++] = i;
    }
    candidates.resize(kept);
}

}  // namespace

HullTriangles convexHull(std::span<const std::array<double, 3>> points) {
    bool filtered = true;
    for (const Point& p : points) {
        for (double x : p) {
            const double magnitude = std::abs(x);
            filtered = filtered && (magnitude == 0 || (magnitude >= kFilterLow && magnitude <= kFilterHigh));
        }
    }
    std::vector<std::uint32_t> candidates = thinnedCandidates(points, filtered);
    keepDistinct(points, candidates);
    return QuickHull(points, candidates, filtered).run();
}

}  // namespace quarvel::tessellation::kernel
