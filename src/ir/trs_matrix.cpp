#include "ir/trs_matrix.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <optional>

namespace quarvel::ir {
namespace {

using Vec3 = std::array<double, 3>;
using Columns = std::array<Vec3, 3>;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 times(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double length(const Vec3& a) { return std::sqrt(dot(a, a)); }

Columns columnsOf(const Transform& m) { return {{{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}}}; }

bool usable(const Vec3& column, double columnLength) {
    return std::isfinite(columnLength) && columnLength > 0 && std::isfinite(dot(column, column));
}

// The orthogonal factor of a block of unit columns by Newton's iteration X <- (X + X^-T) / 2, which
// converges for any invertible block; nothing when the block is all but singular.
std::optional<Columns> orthogonalFactor(Columns x) {
    for (int step = 0; step < 100; ++step) {
        const double det = dot(x[0], cross(x[1], x[2]));
        if (!(std::fabs(det) > 1e-9)) return std::nullopt;
        double change = 0;
        Columns next;
        for (int i = 0; i < 3; ++i) {
            // Column i of X^-T is the cross product of the other two columns over the determinant.
            const Vec3 inverseTransposed = times(cross(x[(i + 1) % 3], x[(i + 2) % 3]), 1 / det);
            for (int k = 0; k < 3; ++k) {
                next[i][k] = (x[i][k] + inverseTransposed[k]) / 2;
                change = std::max(change, std::fabs(next[i][k] - x[i][k]));
            }
        }
        x = next;
        if (change < 1e-15) break;
    }
    return x;
}

// A unit vector square to `u` (a unit vector): the coordinate axis least along it, with its part along
// `u` taken out.
Vec3 squareTo(const Vec3& u) {
    std::size_t least = 0;
    for (std::size_t k = 1; k < 3; ++k) {
        if (std::fabs(u[k]) < std::fabs(u[least])) least = k;
    }
    Vec3 axis{0, 0, 0};
    axis[least] = 1;
    const Vec3 v = {axis[0] - u[0] * u[least], axis[1] - u[1] * u[least], axis[2] - u[2] * u[least]};
    return times(v, 1 / length(v));
}

// Axes for a degenerate block: its usable columns, longest first, made square to the ones before
// (Gram-Schmidt); an axis left without a direction of its own is completed square to the others.
Columns completedAxes(const Columns& columns, const Vec3& lengths) {
    std::array<int, 3> order{0, 1, 2};
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const double la = usable(columns[a], lengths[a]) ? lengths[a] : -1;
        const double lb = usable(columns[b], lengths[b]) ? lengths[b] : -1;
        return la > lb;
    });
    Columns axes{};
    for (std::size_t made = 0; made < 3; ++made) {
        const int i = order[made];
        Vec3 v{0, 0, 0};
        if (usable(columns[i], lengths[i])) {
            v = times(columns[i], 1 / lengths[i]);
            for (std::size_t j = 0; j < made; ++j) {
                const Vec3& q = axes[order[j]];
                const double along = dot(v, q);
                for (int k = 0; k < 3; ++k) v[k] -= along * q[k];
            }
        }
        const double n = length(v);
        if (n > 1e-6) {
            axes[i] = times(v, 1 / n);
        } else if (made == 0) {
            axes[i] = {0, 0, 0};
            axes[i][i] = 1;
        } else if (made == 1) {
            axes[i] = squareTo(axes[order[0]]);
        } else {
            axes[i] = cross(axes[order[0]], axes[order[1]]);
        }
    }
    return axes;
}

// Within single precision and finite; `otherwise` for a NaN or infinity.
float single(double value, float otherwise) {
    if (!std::isfinite(value)) return otherwise;
    return static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

}  // namespace

double axisSkew(const Transform& m) noexcept {
    const Columns c = columnsOf(m);
    double skew = 0;
    for (int i = 0; i < 3; ++i) {
        const Vec3& a = c[i];
        const Vec3& b = c[(i + 1) % 3];
        const double la = length(a), lb = length(b);
        if (!usable(a, la) || !usable(b, lb)) return 1;
        skew = std::max(skew, std::fabs(dot(a, b)) / (la * lb));
    }
    return std::min(skew, 1.0);
}

bool holdsRotationAndScale(const Transform& m) noexcept {
    const Columns c = columnsOf(m);
    const Vec3 squares = {dot(c[0], c[0]), dot(c[1], c[1]), dot(c[2], c[2])};
    for (int i = 0; i < 3; ++i) {
        const double along = dot(c[i], c[(i + 1) % 3]);
        // |cos| <= tolerance without a root or a division; false for a zero or non-finite column too.
        if (!(squares[i] > 0 && along * along <= kRoundingSkew * kRoundingSkew * squares[i] * squares[(i + 1) % 3])) {
            return false;
        }
    }
    return true;
}

std::array<float, 16> trsMatrix(const Transform& m) noexcept {
    const Columns columns = columnsOf(m);
    const Vec3 lengths = {length(columns[0]), length(columns[1]), length(columns[2])};
    Columns unit{};
    bool allUsable = true;
    for (int i = 0; i < 3; ++i) {
        allUsable = allUsable && usable(columns[i], lengths[i]);
        if (allUsable) unit[i] = times(columns[i], 1 / lengths[i]);
    }
    std::optional<Columns> axes = allUsable ? orthogonalFactor(unit) : std::nullopt;
    if (!axes) axes = completedAxes(columns, lengths);

    Vec3 scale{};
    for (int i = 0; i < 3; ++i) {
        scale[i] = usable(columns[i], lengths[i]) ? dot((*axes)[i], columns[i]) : 0;
    }
    const double largest = std::max({std::fabs(scale[0]), std::fabs(scale[1]), std::fabs(scale[2])});
    const double smallest = std::max(largest * 1e-6, 1e-30);
    for (double& s : scale) {
        if (!(std::fabs(s) >= smallest)) s = smallest;
    }

    std::array<float, 16> out{};
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) out[static_cast<std::size_t>(i * 4 + k)] = single((*axes)[i][k] * scale[i], 0);
    }
    for (std::size_t k = 12; k < 15; ++k) out[k] = single(m[k], 0);
    out[15] = 1;
    return out;
}

}  // namespace quarvel::ir
