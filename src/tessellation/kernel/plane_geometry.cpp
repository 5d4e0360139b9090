#include "tessellation/kernel/plane_geometry.hpp"

#include "ir/dense_map.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace quarvel::tessellation::kernel {

namespace {

// A value computed in double from exact inputs (or inputs within 2^-52 relative), with at most a few
// operations per term, is within kFilter times the sum of the magnitudes of its terms of the exact
// value: its sign is certain when it lies further from zero than that.
constexpr double kFilter = 1.0 / (std::int64_t{1} << 49);

// The nearest double, as the wide conversion gives it; values within 64 bits take the one-instruction
// conversion.
double toDouble(Int128 v) {
    const auto narrow = static_cast<std::int64_t>(v);
    return narrow == v ? static_cast<double>(narrow) : static_cast<double>(v);
}

// Determinant of the 3x3 matrix whose rows are (c0[i], c1[i], c2[i]), or its negation where `negated`;
// the first column may be wide (below 2^89), the others below 2^59.
WideInt<4> determinant3(const std::array<Int128, 3>& c0, const std::array<std::int64_t, 3>& c1,
                        const std::array<std::int64_t, 3>& c2, bool negated = false) {
    auto minor = [&](int i, int j) { return static_cast<Int128>(c1[i]) * c2[j] - static_cast<Int128>(c1[j]) * c2[i]; };
    WideInt<4> r;
    addProduct(r, c0[0], minor(1, 2), negated);
    addProduct(r, c0[1], minor(0, 2), !negated);
    addProduct(r, c0[2], minor(0, 1), negated);
    return r;
}

std::array<Int128, 3> cross(const std::array<std::int64_t, 3>& a, const std::array<std::int64_t, 3>& b) {
    return {static_cast<Int128>(a[1]) * b[2] - static_cast<Int128>(a[2]) * b[1],
            static_cast<Int128>(a[2]) * b[0] - static_cast<Int128>(a[0]) * b[2],
            static_cast<Int128>(a[0]) * b[1] - static_cast<Int128>(a[1]) * b[0]};
}

Int128 dot128(const std::array<std::int64_t, 3>& a, const std::array<std::int64_t, 3>& b) {
    return static_cast<Int128>(a[0]) * b[0] + static_cast<Int128>(a[1]) * b[1] + static_cast<Int128>(a[2]) * b[2];
}

std::array<std::int64_t, 3> orientedNormal(const Plane& p, bool reversed) {
    return reversed ? std::array<std::int64_t, 3>{-p.normal[0], -p.normal[1], -p.normal[2]} : p.normal;
}

// The sign of n . dir for a normal below 2^59 and a direction below 2^119: in double when clear.
int signOfDot(const std::array<std::int64_t, 3>& n, const std::array<Int128, 3>& dir) {
    double v = 0, magnitude = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        const double t = static_cast<double>(n[k]) * toDouble(dir[k]);
        v += t;
        magnitude += std::abs(t);
    }
    const double bound = magnitude * kFilter;
    if (v > bound) return 1;
    if (v < -bound) return -1;
    const WideInt<3> t = multiply<3>(WideInt<1>(n[0]), WideInt<2>::of(dir[0])) + multiply<3>(WideInt<1>(n[1]), WideInt<2>::of(dir[1])) +
                         multiply<3>(WideInt<1>(n[2]), WideInt<2>::of(dir[2]));
    return t.sign();
}

// Planes are looked up by their coefficients divided by the largest normal component, in cells of
// 2^-30 (normal) and 2^-8 (offset), and in the neighbouring cell where the value lies nearer its border
// than far more than its error (2^-51, 2^-21).
constexpr std::array<double, 4> kScale{0x1p30, 0x1p30, 0x1p30, 0x1p8};
constexpr std::array<double, 4> kReach{0x1p-40, 0x1p-40, 0x1p-40, 0x1p-16};

constexpr double kCell = 1024.0;                  // cells of 2^-10 grid units
constexpr double kApproxReach = 1.0 / (1 << 20);  // far above twice the approximation error (2^-24)

// The hash of a cell of points (three coordinates) or of planes (four coefficients).
template <std::size_t N>
std::uint64_t cellHash(const std::array<std::int64_t, N>& c) {
    constexpr std::array<std::uint64_t, 4> kMultiplier{0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full, 0x165667b19e3779f9ull, 0x27d4eb2f165667c5ull};
    constexpr std::array<int, 4> kShift{0, 29, 31, 27};
    std::uint64_t h = static_cast<std::uint64_t>(c[0]) * kMultiplier[0];
    for (std::size_t k = 1; k < N; ++k) h ^= static_cast<std::uint64_t>(c[k]) * kMultiplier[k] + (h >> kShift[k]);
    return detail::mixHash(h);
}

}  // namespace

PlaneGeometry::PlaneCell PlaneGeometry::planeCellOf(const std::array<std::int64_t, 3>& n, Int128 d, std::size_t& j,
                                                    std::array<double, 4>& ratio) {
    j = 0;
    for (std::size_t k = 1; k < 3; ++k)
        if (std::abs(n[k]) > std::abs(n[j])) j = k;
    const double m = std::abs(static_cast<double>(n[j]));
    ratio = {static_cast<double>(n[0]) / m, static_cast<double>(n[1]) / m, static_cast<double>(n[2]) / m, toDouble(d) / m};
    PlaneCell cell{};
    for (std::size_t k = 0; k < 4; ++k) cell[k] = static_cast<std::int64_t>(std::floor(ratio[k] * kScale[k]));
    return cell;
}

bool PlaneGeometry::coefficientsThrough(const GridPoint& a, const GridPoint& b, const GridPoint& c, std::array<std::int64_t, 3>& n,
                                        Int128& d, bool& reversed) {
    const std::array<std::int64_t, 3> u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const std::array<std::int64_t, 3> v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const auto wide = cross(u, v);
    std::size_t k = 0;
    while (k < 3 && wide[k] == 0) ++k;
    if (k == 3) return false;
    reversed = wide[k] < 0;
    const Int128 sign = reversed ? -1 : 1;
    for (std::size_t i = 0; i < 3; ++i) n[i] = static_cast<std::int64_t>(sign * wide[i]);
    d = -(sign * (wide[0] * a[0] + wide[1] * a[1] + wide[2] * a[2]));
    return true;
}

void PlaneGeometry::prefetchPlaneThrough(const GridPoint& a, const GridPoint& b, const GridPoint& c) const {
    std::array<std::int64_t, 3> n{};
    Int128 d = 0;
    bool reversed = false;
    if (!coefficientsThrough(a, b, c, n, d, reversed)) return;
    std::size_t j = 0;
    std::array<double, 4> ratio{};
    planeCells_.prefetch(cellHash(planeCellOf(n, d, j, ratio)));
}

PlaneId PlaneGeometry::keptPlane(const std::array<std::int64_t, 3>& n, Int128 d) {
    // No common factor is taken out (it cost more than the rest of the lookup): equal planes are told by
    // their coefficients divided by the largest normal component, which the same plane described with
    // other coefficients gives within a few rounding steps. The cells are far wider than that: equal
    // planes meet in one cell, or in a neighbour when near a border. Which component is largest does not
    // depend on the description. |n_k / m| <= 1, |d / m| < 2^31.
    std::size_t j = 0;
    std::array<double, 4> ratio{};
    const PlaneCell base = planeCellOf(n, d, j, ratio);
    std::array<int, 4> lo{}, hi{};
    for (std::size_t k = 0; k < 4; ++k) {
        lo[k] = static_cast<std::int64_t>(std::floor((ratio[k] - kReach[k]) * kScale[k])) < base[k] ? -1 : 0;
        hi[k] = static_cast<std::int64_t>(std::floor((ratio[k] + kReach[k]) * kScale[k])) > base[k] ? 1 : 0;
    }
    const auto same = [&](const Plane& p) {
        const auto c = cross(n, p.normal);
        // Parallel, facing the same way, and through the same points.
        return c[0] == 0 && c[1] == 0 && c[2] == 0 && (n[j] > 0) == (p.normal[j] > 0) && multiply<4>(static_cast<Int128>(n[j]), p.offset) == multiply<4>(static_cast<Int128>(p.normal[j]), d);
    };
    for (int a = lo[0]; a <= hi[0]; ++a)
        for (int b = lo[1]; b <= hi[1]; ++b)
            for (int c = lo[2]; c <= hi[2]; ++c)
                for (int e = lo[3]; e <= hi[3]; ++e) {
                    const PlaneId found = planeCells_.find(cellHash(PlaneCell{base[0] + a, base[1] + b, base[2] + c, base[3] + e}),
                                                           [&](PlaneId at) { return same(planes_[at]); });
                    if (found != CellIndex::kNone) return found;
                }
    const auto id = static_cast<PlaneId>(planes_.size());
    planes_.push_back(Plane{d, n, toDouble(d)});
    planeCells_.add(cellHash(base), id);
    return id;
}

PlaneId PlaneGeometry::adopt(const Plane& p) { return keptPlane(p.normal, p.offset); }

PlaneId PlaneGeometry::copyPlane(const PlaneGeometry& from, PlaneId id) {
    if ((id & kSidePlaneBit) != 0) {
        sidePlanes_.push_back(from.sidePlanes_[id & ~kSidePlaneBit]);
        return static_cast<PlaneId>(sidePlanes_.size() - 1) | kSidePlaneBit;
    }
    const Plane& p = from.planes_[id];
    std::size_t j = 0;
    std::array<double, 4> ratio{};
    const auto copy = static_cast<PlaneId>(planes_.size());
    planes_.push_back(p);
    planeCells_.add(cellHash(planeCellOf(p.normal, p.offset, j, ratio)), copy);
    return copy;
}

PointId PlaneGeometry::copyPoint(const PlaneGeometry& from, PointId p, const std::array<PlaneId, 3>& planes) {
    PointRecord record = from.points_[p];
    if (!record.onGrid()) {
        record.exact = static_cast<std::uint32_t>(madeFrom_.size());
        madeFrom_.push_back(planes);
    }
    const auto copy = static_cast<PointId>(points_.size());
    pointCells_.add(cellHash(cellOf(record.approx, {0, 0, 0})), copy);
    points_.push_back(record);
    return copy;
}

OrientedPlane PlaneGeometry::planeWithCoefficients(const std::array<std::int64_t, 3>& n, Int128 d) {
    std::size_t k = 0;
    while (k < 3 && n[k] == 0) ++k;
    if (k == 3) return kNoId;
    const bool reversed = n[k] < 0;
    return reversed ? oriented(keptPlane({-n[0], -n[1], -n[2]}, -d), true) : oriented(keptPlane(n, d), false);
}

OrientedPlane PlaneGeometry::planeThrough(const GridPoint& a, const GridPoint& b, const GridPoint& c) {
    std::array<std::int64_t, 3> n{};
    Int128 d = 0;
    bool reversed = false;
    if (!coefficientsThrough(a, b, c, n, d, reversed)) return kNoId;
    return oriented(keptPlane(n, d), reversed);
}

OrientedPlane PlaneGeometry::sidePlaneAlongAxis(const GridPoint& a, const GridPoint& b, int axis) {
    const auto k = static_cast<std::size_t>(axis);
    const std::int64_t u1 = b[(k + 1) % 3] - a[(k + 1) % 3], u2 = b[(k + 2) % 3] - a[(k + 2) % 3];
    if (u1 == 0 && u2 == 0) return kNoId;
    // (b - a) x e_k has components u2 (along k + 1) and -u1 (along k + 2); each below 2^29, the offset
    // below 2^58.
    const std::int64_t n1 = u2, n2 = -u1;
    const std::int64_t d = -(n1 * a[(k + 1) % 3] + n2 * a[(k + 2) % 3]);
    const auto id = static_cast<PlaneId>(sidePlanes_.size());
    sidePlanes_.push_back({{static_cast<std::int32_t>(n1), static_cast<std::int32_t>(n2)}, d * 4 + axis});
    return oriented(id | kSidePlaneBit, false);
}

std::array<std::int64_t, 3> PlaneGeometry::cellOf(const std::array<double, 3>& approx, const std::array<int, 3>& shift) {
    std::array<std::int64_t, 3> cell{};
    for (std::size_t k = 0; k < 3; ++k) {
        cell[k] = static_cast<std::int64_t>(std::floor(approx[k] * kCell)) + shift[k];
    }
    return cell;
}

bool PlaneGeometry::samePoint(const PointRecord& a, const ExactPoint* ea, const PointRecord& b, const ExactPoint* eb) {
    if (a.onGrid() && b.onGrid()) return a.approx == b.approx;
    if (a.onGrid() != b.onGrid()) {
        const GridPoint g = a.onGrid() ? a.grid() : b.grid();
        const ExactPoint& r = a.onGrid() ? *eb : *ea;
        for (std::size_t k = 0; k < 3; ++k) {
            if (!(r.numerator[k] == multiply<4>(WideInt<1>(g[k]), r.denominator))) return false;
        }
        return true;
    }
    for (std::size_t k = 0; k < 3; ++k) {
        // Denominators are positive: the numerators' signs agree, and the magnitudes' products.
        if (ea->numerator[k].negative() != eb->numerator[k].negative() ||
            !(magnitudeProduct<7>(ea->numerator[k], eb->denominator) == magnitudeProduct<7>(eb->numerator[k], ea->denominator))) {
            return false;
        }
    }
    return true;
}

namespace {

// Whether two points may be the same, by their approximate coordinates (each within a relative error of
// 2^-52 of the exact one): false when they lie further apart than both errors together.
bool mayBeSame(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    for (std::size_t k = 0; k < 3; ++k) {
        if (std::abs(a[k] - b[k]) > (std::abs(a[k]) + std::abs(b[k])) * 0x1p-50) return false;
    }
    return true;
}

// Exact coordinates of points off the grid worked out recently, per thread: a query needs them where
// the approximate ones cannot decide, mostly for points made shortly before (the pieces of one face).
struct RememberedPoint {
    std::uint64_t serial = 0;
    PointId id = kNoId;
};
constexpr std::size_t kRemembered = std::size_t{1} << 14;

std::atomic<std::uint64_t> nextSerial{1};

}  // namespace

PlaneGeometry::PlaneGeometry() : serial_(nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

PlaneGeometry::ExactPoint PlaneGeometry::exactOf(PointId p) const {
    if ((p & kTransientBit) != 0) return transientExact_[transient_[p & ~kTransientBit].exact];
    thread_local std::vector<RememberedPoint> keys;
    thread_local std::vector<ExactPoint> values;
    // As large as the geometry needs, up to the bound: the whole table is megabytes, and a small
    // evaluation paid more to clear it than to compute its points. A slot holds only its own point of its
    // own geometry, so growing leaves every entry right.
    const std::size_t wanted = std::min(kRemembered, std::bit_ceil(std::max<std::size_t>(64, 2 * points_.size())));
    if (keys.size() < wanted) {
        keys.resize(wanted);
        values.resize(wanted);
    }
    const std::size_t slot = (p * std::size_t{0x9e3779b1}) % keys.size();
    if (keys[slot].serial == serial_ && keys[slot].id == p) return values[slot];
    const auto& planes = madeFrom_[points_[p].exact];
    ExactPoint e;
    exactMeeting(planes[0], planes[1], planes[2], e);
    keys[slot] = {serial_, p};
    values[slot] = e;
    return e;
}

PointId PlaneGeometry::insert(PointRecord record, const ExactPoint* exact, const std::array<PlaneId, 3>& planes) {
    // Look in every cell the approximation error can reach. A grid point's coordinates are exact, and
    // every point on the grid is kept as one: its own cell holds it if any does.
    std::array<int, 3> lo{}, hi{};
    const auto base = cellOf(record.approx, {0, 0, 0});
    for (std::size_t k = 0; k < 3 && !record.onGrid(); ++k) {
        lo[k] = static_cast<std::int64_t>(std::floor((record.approx[k] - kApproxReach) * kCell)) < base[k] ? -1 : 0;
        hi[k] = static_cast<std::int64_t>(std::floor((record.approx[k] + kApproxReach) * kCell)) > base[k] ? 1 : 0;
    }
    for (int dx = lo[0]; dx <= hi[0]; ++dx)
        for (int dy = lo[1]; dy <= hi[1]; ++dy)
            for (int dz = lo[2]; dz <= hi[2]; ++dz) {
                // (A point made off the grid is never a grid point: meetingPoint keeps those on the grid.)
                const PointId found = pointCells_.find(cellHash(std::array<std::int64_t, 3>{base[0] + dx, base[1] + dy, base[2] + dz}), [&](PointId at) {
                    const PointRecord& known = points_[at];
                    if (!mayBeSame(known.approx, record.approx)) return false;
                    const ExactPoint knownExact = known.onGrid() ? ExactPoint{} : exactOf(at);
                    return samePoint(known, &knownExact, record, exact);
                });
                if (found != CellIndex::kNone) return found;
            }
    const auto id = static_cast<PointId>(points_.size());
    pointCells_.add(cellHash(base), id);
    if (!record.onGrid()) {
        record.exact = static_cast<std::uint32_t>(madeFrom_.size());
        madeFrom_.push_back(planes);
    }
    points_.push_back(record);
    return id;
}

PointId PlaneGeometry::gridPoint(const GridPoint& p) {
    PointRecord r;
    for (std::size_t k = 0; k < 3; ++k) r.approx[k] = static_cast<double>(p[k]);
    return insert(r, nullptr, {kNoId, kNoId, kNoId});
}

bool PlaneGeometry::exactMeeting(PlaneId a, PlaneId b, PlaneId c, ExactPoint& e) const { return exactMeeting(plane(a), plane(b), plane(c), e); }

bool PlaneGeometry::exactMeeting(const Plane& pa, const Plane& pb, const Plane& pc, ExactPoint& e) const {
    std::array<std::int64_t, 3> colX{pa.normal[0], pb.normal[0], pc.normal[0]};
    std::array<std::int64_t, 3> colY{pa.normal[1], pb.normal[1], pc.normal[1]};
    std::array<std::int64_t, 3> colZ{pa.normal[2], pb.normal[2], pc.normal[2]};
    const std::array<Int128, 3> offsets{pa.offset, pb.offset, pc.offset};
    const std::array<Int128, 3> wideX{colX[0], colX[1], colX[2]};
    WideInt<4>& den = e.denominator;
    den = determinant3(wideX, colY, colZ);
    if (den.isZero()) return false;
    // Cramer's rule: each coordinate's column replaced by the negated offsets -d (column swaps keep the
    // sign right: det(-d, y, z) = -det(d, y, z), det(x, -d, z) = det(d, x, z), det(x, y, -d) = -det(d, x, y)),
    // each negated once more where the denominator is made positive.
    const bool flip = den.negative();
    if (flip) den = -den;
    std::array<WideInt<4>, 3>& num = e.numerator;
    num = {determinant3(offsets, colY, colZ, !flip), determinant3(offsets, colX, colZ, flip), determinant3(offsets, colX, colY, !flip)};
    return true;
}

PlaneGeometry::AxisMeeting PlaneGeometry::axisMeeting(const Plane& a, const Plane& b, const Plane& c, PointRecord& r) {
    // Each plane n_k x_k + d = 0 across one axis: they meet in one point where the axes differ, at
    // x_k = -d / n_k, a grid point where every n_k divides its d.
    std::array<const Plane*, 3> across{};
    for (const Plane* q : {&a, &b, &c}) {
        const std::size_t axis = acrossAxis(*q);
        if (axis == 3) return AxisMeeting::Unknown;
        if (across[axis]) return AxisMeeting::Apart;
        across[axis] = q;
    }
    for (std::size_t k = 0; k < 3; ++k) {
        // The quotient from the approximate offset (its error far below half a unit for one within the
        // grid's range), then checked exactly: two 128-bit divisions cost several times as much.
        const Plane& q = *across[k];
        const double quotient = -q.approxOffset / static_cast<double>(q.normal[k]);
        if (!(std::abs(quotient) < static_cast<double>(kGridLimit))) return AxisMeeting::Unknown;
        const auto g = static_cast<std::int64_t>(std::nearbyint(quotient));
        if (static_cast<Int128>(g) * q.normal[k] + q.offset != 0 || g >= kGridLimit || g <= -kGridLimit) return AxisMeeting::Unknown;
        r.approx[k] = static_cast<double>(g);
    }
    r.exact = kNoId;
    return AxisMeeting::Met;
}

bool PlaneGeometry::meetingPoint(PlaneId a, PlaneId b, PlaneId c, PointRecord& r, ExactPoint& e) const {
    const Plane pa = plane(a), pb = plane(b), pc = plane(c);
    if (const AxisMeeting axes = axisMeeting(pa, pb, pc, r); axes != AxisMeeting::Unknown) return axes == AxisMeeting::Met;
    if (!exactMeeting(pa, pb, pc, e)) return false;
    const WideInt<4>& den = e.denominator;
    const std::array<WideInt<4>, 3>& num = e.numerator;
    const long double w = den.toLongDouble();
    for (std::size_t k = 0; k < 3; ++k) r.approx[k] = static_cast<double>(num[k].toLongDouble() / w);
    // A meeting point on the grid is kept as a grid point (cheaper predicates, and the same id as the
    // grid point made directly).
    bool integral = true;
    GridPoint g{};
    for (std::size_t k = 0; k < 3 && integral; ++k) {
        const double rounded = std::nearbyint(r.approx[k]);
        if (std::abs(rounded) >= static_cast<double>(kGridLimit)) {
            integral = false;
            break;
        }
        g[k] = static_cast<std::int64_t>(rounded);
        integral = num[k] == multiply<4>(WideInt<1>(g[k]), den);
    }
    if (integral) {
        r.exact = kNoId;
        for (std::size_t k = 0; k < 3; ++k) r.approx[k] = static_cast<double>(g[k]);
        return true;
    }
    r.exact = 0;
    return true;
}

PointId PlaneGeometry::meet(PlaneId a, PlaneId b, PlaneId c) {
    PointRecord r;
    ExactPoint e;
    if (!meetingPoint(a, b, c, r, e)) return kNoId;
    return insert(r, r.onGrid() ? nullptr : &e, {a, b, c});
}

PointId PlaneGeometry::meetTransient(PlaneId a, PlaneId b, PlaneId c) {
    PointRecord r;
    ExactPoint e;
    if (!meetingPoint(a, b, c, r, e)) return kNoId;
    if (!r.onGrid()) {
        r.exact = static_cast<std::uint32_t>(transientExact_.size());
        transientExact_.push_back(e);
        transientFrom_.push_back({a, b, c});
    }
    transient_.push_back(r);
    return static_cast<PointId>(transient_.size() - 1) | kTransientBit;
}

PointId PlaneGeometry::keep(PointId p) {
    if ((p & kTransientBit) == 0) return p;
    const PointRecord& r = transient_[p & ~kTransientBit];
    if (r.onGrid()) return insert(r, nullptr, {kNoId, kNoId, kNoId});
    return insert(r, &transientExact_[r.exact], transientFrom_[r.exact]);
}

std::array<float, 3> PlaneGeometry::rounded(PointId p) const {
    const PointRecord& point = record(p);
    std::array<float, 3> out{};
    if (point.onGrid()) {
        for (std::size_t k = 0; k < 3; ++k) out[k] = static_cast<float>(point.approx[k]);
        return out;
    }
    const ExactPoint r = exactOf(p);
    const long double w = r.denominator.toLongDouble();
    for (std::size_t k = 0; k < 3; ++k) out[k] = static_cast<float>(r.numerator[k].toLongDouble() / w);
    return out;
}

int PlaneGeometry::side(PointId p, const Plane& q) const {
    const PointRecord& r = record(p);
    if (r.onGrid()) {
        // |n . x| < 3 * 2^59 * 2^28, |offset| < 2^89: within 128 bits.
        const GridPoint g = r.grid();
        const Int128 v = static_cast<Int128>(q.normal[0]) * g[0] + static_cast<Int128>(q.normal[1]) * g[1] +
                         static_cast<Int128>(q.normal[2]) * g[2] + q.offset;
        return signOf(v);
    }
    const double t0 = static_cast<double>(q.normal[0]) * r.approx[0];
    const double t1 = static_cast<double>(q.normal[1]) * r.approx[1];
    const double t2 = static_cast<double>(q.normal[2]) * r.approx[2];
    const double v = t0 + t1 + t2 + q.approxOffset;
    const double bound = (std::abs(t0) + std::abs(t1) + std::abs(t2) + std::abs(q.approxOffset)) * kFilter;
    if (v > bound) return 1;
    if (v < -bound) return -1;
    return exactValue(p, q).sign();
}

void PlaneGeometry::sides(std::span<const PointId> points, OrientedPlane q, int* out) const {
    const Plane plane = this->plane(planeOf(q));
    for (std::size_t i = 0; i < points.size(); ++i) out[i] = side(points[i], q, plane);
}

WideInt<5> PlaneGeometry::exactValue(PointId p, const Plane& q) const {
    const PointRecord& r = record(p);
    if (r.onGrid()) {
        const GridPoint g = r.grid();
        return WideInt<5>::of(static_cast<Int128>(q.normal[0]) * g[0] + static_cast<Int128>(q.normal[1]) * g[1] +
                              static_cast<Int128>(q.normal[2]) * g[2] + q.offset);
    }
    // n . num + offset * den, with the denominator positive: below 2^271.
    const ExactPoint e = exactOf(p);
    WideInt<5> s;
    for (std::size_t k = 0; k < 3; ++k) addProduct(s, WideInt<1>(q.normal[k]), e.numerator[k]);
    addProduct(s, WideInt<2>::of(q.offset), e.denominator);
    return s;
}

int PlaneGeometry::sideOfCombination(PointId p, const Plane& f, Int128 alpha, const Plane& e, Int128 beta) const {
    const PointRecord& r = record(p);
    auto approxValue = [&](const Plane& q, double& magnitude) {
        double v = q.approxOffset;
        magnitude = std::abs(q.approxOffset);
        for (std::size_t k = 0; k < 3; ++k) {
            const double t = static_cast<double>(q.normal[k]) * r.approx[k];
            v += t;
            magnitude += std::abs(t);
        }
        return v;
    };
    double mf = 0, me = 0;
    const double a = toDouble(alpha), b = toDouble(beta);
    const double fv = approxValue(f, mf), ev = approxValue(e, me);
    const double v = a * fv + b * ev;
    const double bound = (std::abs(a) * mf + std::abs(b) * me) * 2 * kFilter;
    if (v > bound) return 1;
    if (v < -bound) return -1;
    // Both values below 2^271 (times the positive denominator for points off the grid).
    return (multiply<6>(alpha, exactValue(p, f)) + multiply<6>(beta, exactValue(p, e))).sign();
}

Plane PlaneGeometry::planeAcross(PointId p, OrientedPlane a, OrientedPlane b) const {
    int slope = 0;
    return planeAcross(p, a, b, slope);
}

Plane PlaneGeometry::planeAcross(PointId p, OrientedPlane a, OrientedPlane b, int& slope) const {
    const auto na = orientedNormal(plane(planeOf(a)), isReversed(a));
    const auto nb = orientedNormal(plane(planeOf(b)), isReversed(b));
    const auto dir = cross(na, nb);
    const PointRecord& r = record(p);
    if (r.onGrid()) {
        // The axis plane through the point along which the line runs fastest.
        std::size_t axis = 0;
        for (std::size_t k = 1; k < 3; ++k) {
            const Int128 ak = dir[k] < 0 ? -dir[k] : dir[k];
            const Int128 am = dir[axis] < 0 ? -dir[axis] : dir[axis];
            if (ak > am) axis = k;
        }
        Plane q;
        q.normal[axis] = 1;
        q.offset = -r.grid()[axis];
        q.approxOffset = toDouble(q.offset);
        slope = signOf(dir[axis]);
        return q;
    }
    // One of the point's own planes is not parallel to the line (their normals span space): the one
    // most across it.
    PlaneId best = kNoId;
    double bestMagnitude = -1;
    for (PlaneId id : planesOf(p)) {
        const Plane q = plane(id);
        double t = 0, norm = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            t += static_cast<double>(q.normal[k]) * toDouble(dir[k]);
            norm += std::abs(static_cast<double>(q.normal[k]));
        }
        const double magnitude = std::abs(t) / norm;
        if (magnitude > bestMagnitude) {
            bestMagnitude = magnitude;
            best = id;
        }
    }
    slope = signOfDot(plane(best).normal, dir);
    if (slope == 0) {
        for (PlaneId id : planesOf(p)) {
            slope = signOfDot(plane(id).normal, dir);
            if (slope != 0) return plane(id);
        }
        std::abort();  // three planes meeting in one point cannot all be parallel to a line
    }
    return plane(best);
}

PlaneGeometry::Line PlaneGeometry::line(OrientedPlane a, OrientedPlane b) const {
    const auto dir = cross(orientedNormal(plane(planeOf(a)), isReversed(a)), orientedNormal(plane(planeOf(b)), isReversed(b)));
    return {a, b, {toDouble(dir[0]), toDouble(dir[1]), toDouble(dir[2])}};
}

int PlaneGeometry::compareAlong(OrientedPlane a, OrientedPlane b, PointId u, PointId v) const {
    if (u == v) return 0;
    return compareAlong(line(a, b), u, v);
}

int PlaneGeometry::compareAlong(const Line& line, PointId u, PointId v) const {
    if (u == v) return 0;
    // (u - v) . dir on the approximate coordinates decides unless it is within their error.
    const auto& pu = record(u).approx;
    const auto& pv = record(v).approx;
    double along = 0, magnitude = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        const double d = line.direction[k];
        along += d * (pu[k] - pv[k]);
        magnitude += std::abs(d) * (std::abs(pu[k]) + std::abs(pv[k]));
    }
    if (along > magnitude * kFilter) return 1;
    if (along < -magnitude * kFilter) return -1;
    // side(u, q) = n_q . (u - v) = t (n_q . dir) for u = v + t dir.
    int slope = 0;
    const Plane q = planeAcross(v, line.a, line.b, slope);
    return side(u, q) * slope;
}

void PlaneGeometry::sortAlong(const Line& line, std::vector<PointId>& points) const {
    struct Placed {
        double at, magnitude;  // dir . p on the approximate coordinates, and the sum of its terms' magnitudes
        PointId point;
    };
    const auto placedOf = [&](PointId p) {
        const auto& a = record(p).approx;
        double at = 0, magnitude = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            at += line.direction[k] * a[k];
            magnitude += std::abs(line.direction[k]) * std::abs(a[k]);
        }
        return Placed{at, magnitude, p};
    };
    std::vector<Placed> placed;
    placed.reserve(points.size());
    for (const PointId p : points) placed.push_back(placedOf(p));
    // The difference of two places takes a few more operations per term than compareAlong's own sum: it
    // decides where it lies further from zero than twice that sum's bound, and compareAlong where not.
    const auto surelyBefore = [](const Placed& x, const Placed& y) { return x.at - y.at < -(x.magnitude + y.magnitude) * (2 * kFilter); };
    // By the places alone first: where each point is surely before the next (or is the same point), that
    // is the exact order, as a sequence out of order has two neighbours out of order.
    std::sort(placed.begin(), placed.end(), [](const Placed& x, const Placed& y) { return x.at < y.at || (x.at == y.at && x.point < y.point); });
    bool decided = true;
    for (std::size_t i = 1; i < placed.size() && decided; ++i) {
        decided = placed[i - 1].point == placed[i].point || surelyBefore(placed[i - 1], placed[i]);
    }
    if (!decided) {
        // Sorted again from the order given, by the comparison that decides every pair.
        for (std::size_t i = 0; i < points.size(); ++i) placed[i] = placedOf(points[i]);
        std::sort(placed.begin(), placed.end(), [&](const Placed& x, const Placed& y) {
            if (x.point == y.point) return false;
            if (surelyBefore(x, y)) return true;
            if (surelyBefore(y, x)) return false;
            return compareAlong(line, x.point, y.point) < 0;
        });
    }
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = placed[i].point;
}

bool PlaneGeometry::strictlyBetween(const Line& line, PointId u, PointId x, PointId v) const {
    if (x == u || x == v) return false;
    // Points of the line come in the order of their coordinate along the axis it runs fastest along
    // (reversed where it runs backwards): approximate coordinates (within 2^-52 of theirs) that differ by
    // more than their error decide, compareAlong the rest.
    std::size_t axis = 0;
    for (std::size_t k = 1; k < 3; ++k) {
        if (std::abs(line.direction[k]) > std::abs(line.direction[axis])) axis = k;
    }
    const int forward = line.direction[axis] > 0 ? 1 : -1;
    const auto order = [&](PointId p, PointId q) {
        const double a = record(p).approx[axis], b = record(q).approx[axis];
        const double margin = (std::abs(a) + std::abs(b)) * 0x1p-50;
        if (a - b > margin) return forward;
        if (b - a > margin) return -forward;
        return compareAlong(line, p, q);
    };
    const int before = order(u, x);
    return before != 0 && before == order(x, v);
}

int PlaneGeometry::crossDotCross(OrientedPlane p, OrientedPlane q, OrientedPlane a, OrientedPlane b) const {
    const auto np = orientedNormal(plane(planeOf(p)), isReversed(p));
    const auto nq = orientedNormal(plane(planeOf(q)), isReversed(q));
    const auto na = orientedNormal(plane(planeOf(a)), isReversed(a));
    const auto nb = orientedNormal(plane(planeOf(b)), isReversed(b));
    // (p x q) . (a x b) = (p.a)(q.b) - (p.b)(q.a); dots below 2^120.
    const Int128 pa = dot128(np, na), qb = dot128(nq, nb), pb = dot128(np, nb), qa = dot128(nq, na);
    // Where one product has a zero factor (planes at right angles: the faces of boxes) the other's sign
    // is the answer.
    if (pb == 0 || qa == 0) return signOf(pa) * signOf(qb);
    if (pa == 0 || qb == 0) return -signOf(pb) * signOf(qa);
    const double first = toDouble(pa) * toDouble(qb), second = toDouble(pb) * toDouble(qa);
    const double approx = first - second;
    const double bound = (std::abs(first) + std::abs(second)) * kFilter;
    if (approx > bound) return 1;
    if (approx < -bound) return -1;
    return (multiply<4>(pa, qb) - multiply<4>(pb, qa)).sign();
}

int PlaneGeometry::dotCross(OrientedPlane p, OrientedPlane a, OrientedPlane b) const {
    const auto np = orientedNormal(plane(planeOf(p)), isReversed(p));
    const auto na = orientedNormal(plane(planeOf(a)), isReversed(a));
    const auto nb = orientedNormal(plane(planeOf(b)), isReversed(b));
    const auto c = cross(na, nb);
    const WideInt<3> t = multiply<3>(WideInt<1>(np[0]), WideInt<2>::of(c[0])) + multiply<3>(WideInt<1>(np[1]), WideInt<2>::of(c[1])) +
                         multiply<3>(WideInt<1>(np[2]), WideInt<2>::of(c[2]));
    return t.sign();
}

int PlaneGeometry::dot(OrientedPlane p, OrientedPlane q) const {
    const auto np = orientedNormal(plane(planeOf(p)), isReversed(p));
    const auto nq = orientedNormal(plane(planeOf(q)), isReversed(q));
    return signOf(dot128(np, nq));
}

}  // namespace quarvel::tessellation::kernel
