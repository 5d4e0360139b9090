/*
 * Meshes a torus from two tables of sines and cosines: n steps of the sweep around z and m steps
 * around the tube. The size is counted and checked against the limit before any face is made;
 * count and build derive n, m and hollowness by the same formulas, which must stay in step. The
 * build then emits the outer surface, the inner one when hollow, and two caps when the sweep is
 * short of a full turn.
 */
#include "tessellation/angular_sampling.hpp"
#include "tessellation/mesh_emitters.hpp"
#include "tessellation/mesh_size.hpp"
#include "tessellation/revolved_faces.hpp"
#include "tessellation/rotational_shapes.hpp"
#include "tessellation/single_precision.hpp"

#include <cmath>
#include <vector>

namespace quarvel::tessellation {

namespace {

// Points of the torus: sweep sample i around z, sample j around the swept circle.
class TorusGrid {
public:
    TorusGrid(const RingSamples& sweep, const RingSamples& circle, float rTor)
        : sweep_(sweep), circle_(circle), rTor_(rTor) {}

    [[nodiscard]] Vec3 point(std::size_t i, std::size_t j, float r) const noexcept {
        // Sample j = 0 lies farthest from the z axis: with rTor 10 and r 2 the distance is 12, and
        // 8 half way around the circle.
        const float distance = rTor_ + r * circle_.cos[j];
        return {distance * sweep_.cos[i], distance * sweep_.sin[i], r * circle_.sin[j]};
    }
    // The outward unit normal of the swept circle's surface, negated by `sign` -1.
    [[nodiscard]] Vec3 normal(std::size_t i, std::size_t j, float sign) const noexcept {
        const Vec3 n{sweep_.cos[i] * circle_.cos[j], sweep_.sin[i] * circle_.cos[j], circle_.sin[j]};
        const float length = std::sqrt(dot(n, n));
        return {sign * (n[0] / length), sign * (n[1] / length), sign * (n[2] / length)};
    }
    [[nodiscard]] Vertex at(std::size_t i, std::size_t j, float r, float sign) const noexcept {
        return vertex(point(i, j, r), normal(i, j, sign));
    }

private:
    // Held by reference: both sample tables must outlive the grid.
    const RingSamples& sweep_;
    const RingSamples& circle_;
    float rTor_;
};

// Samples around the swept circle; the last one is exactly 0 so that the circle closes.
std::vector<float> circleAngles(std::size_t m) {
    std::vector<float> angles(m + 1, 0.0f);
    // Stops before index m, which keeps the 0 it was filled with; the sine of a single-precision
    // full turn is not exactly 0. With m = 4 the angles are 0, a quarter, a half and three
    // quarters of a turn, then 0.
    for (std::size_t j = 0; j < m; ++j) angles[j] = (static_cast<float>(j) * kTwoPiF) / static_cast<float>(m);
    return angles;
}

// The cross-section at sweep sample i, facing towards decreasing angle (`start`) or increasing angle;
// walking around the swept circle runs counter-clockwise seen from the decreasing side.
void addSectionCap(Mesh& mesh, const TorusGrid& grid, std::size_t i, std::size_t m, float rMin, float rMax,
                   const Vec3& normal, bool start) {
    const auto point = [&grid, i](std::size_t j, float r) { return grid.point(i, j, r); };
    // At radius 0 every j gives the same point, the centre of the tube's circle.
    addFlatCap(mesh, m, point, grid.point(i, 0, 0), rMin, rMax, normal, start);
}

}  // namespace

MeshSize torusMeshSize(const ir::semantic::Torus& torus, const TessellationOptions& options) {
    const Sweep sweep(torus.phiStart, torus.phiDelta, circleSegments(options.segments));
    const auto n = static_cast<std::uint64_t>(sweep.segments);
    const std::uint64_t m = n / 2 > 3 ? n / 2 : 3;
    const bool hollow = toFloat(torus.rMin) > 0;
    MeshSize size;
    size.addQuads(static_cast<unsigned __int128>(n) * m * (hollow ? 2 : 1));
    // Each cap takes m quads as a ring or m triangles as a full disc. With n = 64 and m = 32, a
    // hollow part sweep counts 4096 + 64 quads.
    if (!sweep.fullTurn) hollow ? size.addQuads(2 * m) : size.addTriangles(2 * m);
    return size;
}

Mesh buildTorus(const ir::semantic::Torus& torus, const TessellationOptions& options) {
    Mesh mesh;
    mesh.ok = true;
    if (!reserveWithinLimit(mesh, torusMeshSize(torus, options), "torus")) return mesh;
    const float rMin = toFloat(torus.rMin), rMax = toFloat(torus.rMax), rTor = toFloat(torus.rTor);
    const Sweep sweep(torus.phiStart, torus.phiDelta, circleSegments(options.segments));
    const auto n = static_cast<std::uint64_t>(sweep.segments);
    const std::uint64_t m = n / 2 > 3 ? n / 2 : 3;
    const bool hollow = rMin > 0;

    const RingSamples ring(sweep);
    const RingSamples circle(circleAngles(m));
    const TorusGrid grid(ring, circle, rTor);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < m; ++j) {
            addQuad(mesh, grid.at(i, j, rMax, 1), grid.at(i + 1, j, rMax, 1), grid.at(i + 1, j + 1, rMax, 1),
                    grid.at(i, j + 1, rMax, 1));
        }
    }
    if (hollow) {
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < m; ++j) {
                // The corners run in the reverse order of the outer surface and the normals are
                // negated, so these faces look into the hollow.
                addQuad(mesh, grid.at(i, j + 1, rMin, -1), grid.at(i + 1, j + 1, rMin, -1), grid.at(i + 1, j, rMin, -1),
                        grid.at(i, j, rMin, -1));
            }
        }
    }
    if (!sweep.fullTurn) {
        // At angle 0 this normal is (0, -1, 0), against the sweep; that of the end cap points
        // along it.
        addSectionCap(mesh, grid, 0, m, rMin, rMax, {ring.sin[0], -ring.cos[0], 0}, true);
        addSectionCap(mesh, grid, n, m, rMin, rMax, {-ring.sin[n], ring.cos[n], 0}, false);
    }
    return mesh;
}

}  // namespace quarvel::tessellation
