/*
 * Compares and hashes shape parameters by the bit patterns of their doubles. Both public functions
 * take the variant index into account first and then visit the held kind, which selects an
 * equalKind or a kindHash overload. The two overload sets must cover matching fields: a field that
 * is hashed but not compared would give equal shapes different hashes.
 */
#include "ir/shape_params.hpp"

#include <bit>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>

namespace quarvel::ir::semantic {
namespace {

std::uint64_t bits(double v) noexcept { return std::bit_cast<std::uint64_t>(v); }

bool same(double a, double b) noexcept { return bits(a) == bits(b); }

// Agrees with comparing bits() element by element. The empty case is split off because memcmp must
// not be given a null pointer, even for zero bytes.
bool same(std::span<const double> a, std::span<const double> b) noexcept {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

bool same(const std::vector<ZSection>& a, const std::vector<ZSection>& b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i].z, b[i].z) || !same(a[i].rMin, b[i].rMin) || !same(a[i].rMax, b[i].rMax)) return false;
    }
    return true;
}

bool equalKind(const Box& a, const Box& b) { return same(a.dx, b.dx) && same(a.dy, b.dy) && same(a.dz, b.dz); }
// Nothing is normalised: two tubes whose phiStart differs by a full turn are unequal.
bool equalKind(const Tube& a, const Tube& b) {
    return same(a.rMin, b.rMin) && same(a.rMax, b.rMax) && same(a.dz, b.dz) && same(a.phiStart, b.phiStart) &&
           same(a.phiDelta, b.phiDelta);
}
bool equalKind(const Cone& a, const Cone& b) {
    return same(a.rMin1, b.rMin1) && same(a.rMax1, b.rMax1) && same(a.rMin2, b.rMin2) && same(a.rMax2, b.rMax2) &&
           same(a.dz, b.dz) && same(a.phiStart, b.phiStart) && same(a.phiDelta, b.phiDelta);
}
bool equalKind(const Trd& a, const Trd& b) {
    return same(a.dx1, b.dx1) && same(a.dx2, b.dx2) && same(a.dy1, b.dy1) && same(a.dy2, b.dy2) && same(a.dz, b.dz);
}
bool equalKind(const Para& a, const Para& b) {
    return same(a.dx, b.dx) && same(a.dy, b.dy) && same(a.dz, b.dz) && same(a.alpha, b.alpha) &&
           same(a.theta, b.theta) && same(a.phi, b.phi);
}
bool equalKind(const Pcon& a, const Pcon& b) {
    return same(a.phiStart, b.phiStart) && same(a.phiDelta, b.phiDelta) && same(a.sections, b.sections);
}
bool equalKind(const Pgon& a, const Pgon& b) {
    return same(a.phiStart, b.phiStart) && same(a.phiDelta, b.phiDelta) && a.nSides == b.nSides &&
           same(a.sections, b.sections);
}
bool equalKind(const Torus& a, const Torus& b) {
    return same(a.rMin, b.rMin) && same(a.rMax, b.rMax) && same(a.rTor, b.rTor) && same(a.phiStart, b.phiStart) &&
           same(a.phiDelta, b.phiDelta);
}
bool equalKind(const Tessellated& a, const Tessellated& b) {
    if (a.triangles.size() != b.triangles.size()) return false;
    for (std::size_t i = 0; i < a.triangles.size(); ++i) {
        if (!same(a.triangles[i].vertices, b.triangles[i].vertices)) return false;
    }
    return true;
}
// Operands are compared by id, not by the shapes behind the ids, and their order counts: left 1,
// right 2 differs from left 2, right 1 even for a union.
template <int Tag>
bool equalKind(const BooleanShape<Tag>& a, const BooleanShape<Tag>& b) {
    return a.left == b.left && a.right == b.right && same(a.rightTransform, b.rightTransform);
}
bool equalKind(const Unknown& a, const Unknown& b) { return a.originalType == b.originalType; }

std::uint64_t combine(std::uint64_t seed, std::uint64_t v) noexcept { return hashCombine(seed, v); }

// seed = first value, then combine the rest in order.
std::uint64_t chain(std::initializer_list<double> values) noexcept {
    // The list must not be empty, since the first value is read unconditionally; the callers here
    // pass at least three.
    auto it = values.begin();
    std::uint64_t seed = bits(*it);
    for (++it; it != values.end(); ++it) seed = combine(seed, bits(*it));
    return seed;
}

// The count seeds the hash and the sections follow in list order, so reordering them matters just
// as it does in same().
std::uint64_t sectionsHash(const std::vector<ZSection>& sections) noexcept {
    if (sections.empty()) return 0;
    std::uint64_t seed = sections.size();
    for (const auto& s : sections) {
        seed = combine(seed, bits(s.z));
        seed = combine(seed, bits(s.rMin));
        seed = combine(seed, bits(s.rMax));
    }
    return seed;
}

std::uint64_t kindHash(const Box& p) { return chain({p.dx, p.dy, p.dz}); }
std::uint64_t kindHash(const Tube& p) { return chain({p.rMin, p.rMax, p.dz, p.phiStart, p.phiDelta}); }
std::uint64_t kindHash(const Cone& p) {
    return chain({p.rMin1, p.rMax1, p.rMin2, p.rMax2, p.dz, p.phiStart, p.phiDelta});
}
std::uint64_t kindHash(const Trd& p) { return chain({p.dx1, p.dx2, p.dy1, p.dy2, p.dz}); }
std::uint64_t kindHash(const Para& p) { return chain({p.dx, p.dy, p.dz, p.alpha, p.theta, p.phi}); }
std::uint64_t kindHash(const Torus& p) { return chain({p.rMin, p.rMax, p.rTor, p.phiStart, p.phiDelta}); }
std::uint64_t kindHash(const Pcon& p) {
    return combine(combine(bits(p.phiStart), bits(p.phiDelta)), sectionsHash(p.sections));
}
std::uint64_t kindHash(const Pgon& p) {
    std::uint64_t seed = combine(bits(p.phiStart), bits(p.phiDelta));
    // Going through int64 extends the sign, so -1 enters the hash as 64 one bits.
    seed = combine(seed, static_cast<std::uint64_t>(static_cast<std::int64_t>(p.nSides)));
    return combine(seed, sectionsHash(p.sections));
}
std::uint64_t kindHash(const Tessellated& p) {
    if (p.triangles.empty()) return 0;
    std::uint64_t seed = p.triangles.size();
    for (const auto& t : p.triangles) {
        for (double v : t.vertices) seed = combine(seed, bits(v));
    }
    return seed;
}
template <int Tag>
std::uint64_t kindHash(const BooleanShape<Tag>& p) {
    return combine(combine(p.left, p.right), hashTransform(p.rightTransform));
}
// The result of std::hash may differ between standard libraries, and with it the hash of an
// Unknown shape.
std::uint64_t kindHash(const Unknown& p) { return std::hash<std::string_view>{}(p.originalType); }

}  // namespace

std::uint64_t hashCombine(std::uint64_t seed, std::uint64_t v) noexcept {
    // Unsigned arithmetic wraps modulo 2^64. The two arguments are not interchangeable: seed 0
    // with v 1 gives 0x9e3779ba, while seed 1 with v 0 gives 0x9e3779f8.
    return seed ^ (v + 0x9e3779b9ULL + (seed << 6) + (seed >> 2));
}

std::uint64_t hashTransform(const Transform& t) noexcept {
    // Unlike in chain(), the first element is mixed into a seed of 0 and does not serve as the
    // seed.
    std::uint64_t seed = 0;
    for (double v : t) seed = hashCombine(seed, bits(v));
    return seed;
}

bool shapeParamsEqual(const ShapeParams& a, const ShapeParams& b) noexcept {
    // This test also protects the std::get below, which would throw for a different kind and,
    // inside a noexcept function, end the program.
    if (a.index() != b.index()) return false;
    return std::visit(
        [&b](const auto& lhs) {
            using T = std::decay_t<decltype(lhs)>;
            return equalKind(lhs, std::get<T>(b));
        },
        a);
}

std::uint64_t hashShapeParams(const ShapeParams& p) noexcept {
    // The index separates kinds whose fields hash alike: a Union and an Intersection with the same
    // operands share one kindHash and differ by the seeds 9 and 10. Reordering the variant
    // therefore changes the hashes.
    return combine(p.index(), std::visit([](const auto& kind) { return kindHash(kind); }, p));
}

}  // namespace quarvel::ir::semantic
