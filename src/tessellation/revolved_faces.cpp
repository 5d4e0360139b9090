#include "tessellation/revolved_faces.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace quarvel::tessellation {

namespace {

constexpr Vec3 kUp{0, 0, 1};
constexpr Vec3 kDown{0, 0, -1};

float onAxisIfNotPositive(float r) noexcept { return r > 0 ? r : 0.0f; }

bool capped(const ProfilePlane& plane) noexcept { return plane.rMax >= kNoRadius; }

}  // namespace

SlopeNormal slopeNormal(float r0, float z0, float r1, float z1) noexcept {
    const float dz = z1 - z0;
    const float dr = r1 - r0;
    const float length = std::sqrt(dr * dr + dz * dz);
    if (!(length > 0)) return {};
    return {dz / length, (r0 - r1) / length};
}

void countCap(MeshSize& size, std::int32_t segments, float rMin) {
    if (rMin > 0) {
        size.addQuads(static_cast<std::uint64_t>(segments));
    } else {
        size.addTriangles(static_cast<std::uint64_t>(segments));
    }
}

void addCap(Mesh& mesh, const RingSamples& ring, float rMin, float rMax, float z, bool top) {
    // Walking from a_i to a_{i+1} runs counter-clockwise seen from above.
    const auto point = [&ring, z](std::size_t k, float r) { return ring.point(k, r, z); };
    addFlatCap(mesh, ring.segments(), point, Vec3{0, 0, z}, rMin, rMax, top ? kUp : kDown, top);
}

void countProfileCaps(MeshSize& size, std::int32_t segments, std::span<const ProfilePlane> profile) {
    if (capped(profile.front())) countCap(size, segments, profile.front().rMin);
    if (capped(profile.back())) countCap(size, segments, profile.back().rMin);
}

void addProfileCaps(Mesh& mesh, const RingSamples& ring, std::span<const ProfilePlane> profile) {
    const ProfilePlane& bottom = profile.front();
    const ProfilePlane& top = profile.back();
    if (capped(bottom)) addCap(mesh, ring, bottom.rMin, bottom.rMax, bottom.z, false);
    if (capped(top)) addCap(mesh, ring, top.rMin, top.rMax, top.z, true);
}

namespace {

struct WallPoint {
    float r = 0;
    float z = 0;
};

// One face of a closing wall in the (radius, height) half-plane, counter-clockwise there.
struct WallFace {
    std::array<WallPoint, 4> corners;
    int count = 4;  // 3 for a triangle
};

// The faces of the wall closing a partial sweep of the profile. Between two heights the wall is a band
// from the inner to the outer radius. Where several planes share a height, the side surfaces meet the
// wall at every radius they have there, so a band's edge at that height holds those radii as corners
// too, and the band is zipped into triangles between its two rows of corners; planes at one height get
// no face of their own (it would have no area). A band whose edges hold only their ends is the
// quadrilateral itself.
std::vector<WallFace> wallFaces(std::span<const ProfilePlane> profile) {
    struct Level {
        std::size_t first, last;  // planes at this height
        std::vector<float> radii;
    };
    std::vector<Level> levels;
    for (std::size_t k = 0; k < profile.size(); ++k) {
        if (levels.empty() || profile[k].z != profile[levels.back().last].z) levels.push_back({k, k, {}});
        levels.back().last = k;
        levels.back().radii.push_back(onAxisIfNotPositive(profile[k].rMin));
        levels.back().radii.push_back(profile[k].rMax);
    }
    for (auto& level : levels) {
        std::sort(level.radii.begin(), level.radii.end());
        level.radii.erase(std::unique(level.radii.begin(), level.radii.end()), level.radii.end());
    }
    std::vector<WallFace> faces;
    for (std::size_t g = 0; g + 1 < levels.size(); ++g) {
        const ProfilePlane& p = profile[levels[g].last];
        const ProfilePlane& c = profile[levels[g + 1].first];
        const float pIn = onAxisIfNotPositive(p.rMin), cIn = onAxisIfNotPositive(c.rMin);
        const auto row = [](const Level& level, float lo, float hi) {
            std::vector<float> radii;
            for (float r : level.radii) {
                if (r >= lo && r <= hi) radii.push_back(r);
            }
            return radii;
        };
        const std::vector<float> bottom = row(levels[g], pIn, p.rMax), top = row(levels[g + 1], cIn, c.rMax);
        const bool ordered = c.z > p.z && pIn <= p.rMax && cIn <= c.rMax;
        if (!ordered || (bottom.size() == 2 && top.size() == 2)) {
            faces.push_back({{WallPoint{p.rMax, p.z}, WallPoint{c.rMax, c.z}, WallPoint{cIn, c.z}, WallPoint{pIn, p.z}}, 4});
            continue;
        }
        std::size_t i = 0, j = 0;
        while (i + 1 < bottom.size() || j + 1 < top.size()) {
            if (j + 1 >= top.size() || (i + 1 < bottom.size() && bottom[i + 1] <= top[j + 1])) {
                faces.push_back({{WallPoint{bottom[i], p.z}, WallPoint{bottom[i + 1], p.z}, WallPoint{top[j], c.z}}, 3});
                ++i;
            } else {
                faces.push_back({{WallPoint{bottom[i], p.z}, WallPoint{top[j + 1], c.z}, WallPoint{top[j], c.z}}, 3});
                ++j;
            }
        }
    }
    return faces;
}

void addWall(Mesh& mesh, const RingSamples& ring, std::size_t sample, const std::vector<WallFace>& faces, bool forward) {
    const Vec3 normal = forward ? Vec3{ring.sin[sample], -ring.cos[sample], 0} : Vec3{-ring.sin[sample], ring.cos[sample], 0};
    const auto at = [&](const WallPoint& w) { return vertex(ring.point(sample, w.r, w.z), normal); };
    for (const WallFace& f : faces) {
        const auto& c = f.corners;
        if (f.count == 4) {
            if (forward) {
                addQuad(mesh, at(c[0]), at(c[1]), at(c[2]), at(c[3]));
            } else {
                addQuad(mesh, at(c[3]), at(c[2]), at(c[1]), at(c[0]));
            }
        } else if (forward) {
            addTriangle(mesh, at(c[0]), at(c[1]), at(c[2]));
        } else {
            addTriangle(mesh, at(c[0]), at(c[2]), at(c[1]));
        }
    }
}

}  // namespace

void countEndWalls(MeshSize& size, std::span<const ProfilePlane> profile) {
    for (const WallFace& f : wallFaces(profile)) {
        if (f.count == 4) {
            size.addQuads(2);
        } else {
            size.addTriangles(2);
        }
    }
}

void addEndWalls(Mesh& mesh, const RingSamples& ring, std::span<const ProfilePlane> profile) {
    const std::vector<WallFace> faces = wallFaces(profile);
    addWall(mesh, ring, 0, faces, true);
    addWall(mesh, ring, ring.segments(), faces, false);
}

}  // namespace quarvel::tessellation
