/*
 * Meshes the four solids swept around the z axis: tubes, cones, polycones and polygonal polycones.
 * For each one a size is counted first and checked against the limit, and only then are the ring
 * angles sampled and the side surfaces, caps and, for a partial sweep, the two end walls emitted.
 * Count and build must take the same decisions about bores, apexes and segments, which is why they
 * share plans, predicates and the float-converted radii. Round shapes take a normal per sample
 * angle, while polygonal ones take one normal per flat side.
 */
#include "tessellation/rotational_shapes.hpp"

#include "tessellation/angular_sampling.hpp"
#include "tessellation/mesh_emitters.hpp"
#include "tessellation/mesh_size.hpp"
#include "tessellation/revolved_faces.hpp"
#include "tessellation/single_precision.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace quarvel::tessellation {

namespace {

constexpr Vec3 kUp{0, 0, 1};
constexpr Vec3 kDown{0, 0, -1};

// Marked ok from the start, so a shape with too few sections comes back as a valid mesh without
// triangles.
Mesh emptyMesh() {
    Mesh mesh;
    mesh.ok = true;
    return mesh;
}

// Quadrilaterals of the side surfaces between two profile planes, for segment i, each vertex with the
// normal of its own angle: outward from the outer radii, or inward from the inner ones (then wound the
// other way round).
void addOuterQuad(Mesh& mesh, const RingSamples& ring, std::size_t i, const ProfilePlane& p, const ProfilePlane& c,
                  const SlopeNormal& s) {
    // Lower edge first, then back along the upper one: counter-clockwise seen from outside when
    // angles increase and c lies above p.
    addQuad(mesh, vertex(ring.point(i, p.rMax, p.z), ring.normal(i, s.radial, s.axial)),
            vertex(ring.point(i + 1, p.rMax, p.z), ring.normal(i + 1, s.radial, s.axial)),
            vertex(ring.point(i + 1, c.rMax, c.z), ring.normal(i + 1, s.radial, s.axial)),
            vertex(ring.point(i, c.rMax, c.z), ring.normal(i, s.radial, s.axial)));
}

void addInnerQuad(Mesh& mesh, const RingSamples& ring, std::size_t i, const ProfilePlane& p, const ProfilePlane& c,
                  const SlopeNormal& s) {
    // Callers pass the outward slope and the signs are flipped here, so a straight wall's (1, 0)
    // becomes (-1, 0). Starting on the upper edge makes the quadrilateral counter-clockwise seen
    // from the axis.
    addQuad(mesh, vertex(ring.point(i, c.rMin, c.z), ring.normal(i, -s.radial, -s.axial)),
            vertex(ring.point(i + 1, c.rMin, c.z), ring.normal(i + 1, -s.radial, -s.axial)),
            vertex(ring.point(i + 1, p.rMin, p.z), ring.normal(i + 1, -s.radial, -s.axial)),
            vertex(ring.point(i, p.rMin, p.z), ring.normal(i, -s.radial, -s.axial)));
}

// Sections are meant to ascend in z; a list given from the top down describes the same solid.
std::vector<ProfilePlane> ascendingProfile(const std::vector<ir::semantic::ZSection>& sections) {
    std::vector<ProfilePlane> profile;
    profile.reserve(sections.size());
    for (const auto& s : sections) profile.push_back({toFloat(s.z), toFloat(s.rMin), toFloat(s.rMax)});
    // The size test keeps front() and back() off an empty list. Equal neighbouring heights still
    // count as descending, so 5, 5, 0 becomes 0, 5, 5, and the two planes of a step swap along
    // with the rest. A mixed list such as 5, 0, 3 keeps its order.
    const bool descending =
        profile.size() > 1 && profile.front().z > profile.back().z &&
        std::is_sorted(profile.begin(), profile.end(), [](const auto& a, const auto& b) { return a.z > b.z; });
    if (descending) std::reverse(profile.begin(), profile.end());
    return profile;
}

}  // namespace

// A hollow tube has an outer side, an inner side and two ring caps, each of n quadrilaterals; a
// solid one has n side quadrilaterals and two fans of n triangles. With 32 segments and a full
// turn that is 128 quadrilaterals, or 32 quadrilaterals and 64 triangles.
MeshSize tubeMeshSize(const ir::semantic::Tube& tube, const TessellationOptions& options) {
    const Sweep sweep(tube.phiStart, tube.phiDelta, circleSegments(options.segments));
    const auto n = static_cast<std::uint64_t>(sweep.segments);
    const bool hollow = toFloat(tube.rMin) > 0;
    MeshSize size;
    size.addQuads(hollow ? 4 * n : n);
    if (!hollow) size.addTriangles(2 * n);
    // One quadrilateral per end wall when hollow, two triangles per end wall when solid, as
    // buildTube emits them.
    if (!sweep.fullTurn) hollow ? size.addQuads(2) : size.addTriangles(4);
    return size;
}

Mesh buildTube(const ir::semantic::Tube& tube, const TessellationOptions& options) {
    Mesh mesh = emptyMesh();
    // Comes before the sampling, so a refused tube costs no ring of angles.
    if (!reserveWithinLimit(mesh, tubeMeshSize(tube, options), "tube")) return mesh;
    const float rMin = toFloat(tube.rMin), rMax = toFloat(tube.rMax), dz = toFloat(tube.dz);
    const Sweep sweep(tube.phiStart, tube.phiDelta, circleSegments(options.segments));
    const bool hollow = rMin > 0;

    const RingSamples ring(sweep);
    // dz is half the height: the tube reaches from -dz to dz.
    const ProfilePlane bottom{-dz, rMin, rMax}, top{dz, rMin, rMax};
    // The default slope is purely radial, which is exact for walls that stand straight.
    const SlopeNormal radial{};
    for (std::size_t i = 0; i < ring.segments(); ++i) addOuterQuad(mesh, ring, i, bottom, top, radial);
    if (hollow) {
        for (std::size_t i = 0; i < ring.segments(); ++i) addInnerQuad(mesh, ring, i, bottom, top, radial);
    }
    addCap(mesh, ring, rMin, rMax, -dz, false);
    addCap(mesh, ring, rMin, rMax, dz, true);
    if (sweep.fullTurn) return mesh;
    if (hollow) {
        const std::array profile{bottom, top};
        addEndWalls(mesh, ring, profile);
        return mesh;
    }
    // A solid tube's walls are two triangles each, hinged on the axis.
    const std::size_t e = ring.segments();
    // The start wall faces decreasing angle and the end wall increasing angle. For a sweep from 0
    // to 90 degrees the normals are (0, -1, 0) and (-1, 0, 0). Index e is the last sample, one
    // past the last segment's own index.
    const Vec3 startNormal{ring.sin[0], -ring.cos[0], 0}, endNormal{-ring.sin[e], ring.cos[e], 0};
    const Vec3 axisBottom{0, 0, -dz}, axisTop{0, 0, dz};
    addTriangle(mesh, vertex(axisBottom, startNormal), vertex(ring.point(0, rMax, -dz), startNormal),
                vertex(ring.point(0, rMax, dz), startNormal));
    addTriangle(mesh, vertex(axisBottom, startNormal), vertex(ring.point(0, rMax, dz), startNormal),
                vertex(axisTop, startNormal));
    // The end wall takes its corners in the opposite order to the start wall, because it is seen
    // from the other side.
    addTriangle(mesh, vertex(axisBottom, endNormal), vertex(ring.point(e, rMax, dz), endNormal),
                vertex(ring.point(e, rMax, -dz), endNormal));
    addTriangle(mesh, vertex(axisBottom, endNormal), vertex(axisTop, endNormal),
                vertex(ring.point(e, rMax, dz), endNormal));
    return mesh;
}

namespace {

// What a cone's mesh is made of, and what it takes.
struct ConePlan {
    // Settles the apex and bore decisions once, so the count and buildCone cannot differ. At most
    // one end is an apex: when both outer radii are below kNoRadius the top wins. A solid cone
    // narrowing to a point at the top, with 16 segments and a full turn, takes 16 side triangles
    // and 16 for the bottom cap.
    explicit ConePlan(const ir::semantic::Cone& cone, const TessellationOptions& options)
        : rMin1(toFloat(cone.rMin1)), rMax1(toFloat(cone.rMax1)), rMin2(toFloat(cone.rMin2)),
          rMax2(toFloat(cone.rMax2)), dz(toFloat(cone.dz)),
          sweep(cone.phiStart, cone.phiDelta, circleSegments(options.segments)), apexTop(rMax2 < kNoRadius),
          apexBottom(!apexTop && rMax1 < kNoRadius), hollow(rMin1 > 0 || rMin2 > 0),
          // The profile as the surfaces meet it: an apex lies exactly on the axis.
          profile{ProfilePlane{-dz, rMin1, apexBottom ? 0.0f : rMax1}, ProfilePlane{dz, rMin2, apexTop ? 0.0f : rMax2}} {
        const auto n = static_cast<std::uint64_t>(sweep.segments);
        if (apexTop || apexBottom) {
            size.addTriangles(n);
        } else {
            size.addQuads(n);
        }
        if (hollow) size.addQuads(n);
        // An apex has rMax 0 in the profile, so its end gets no cap here or in addProfileCaps.
        countProfileCaps(size, sweep.segments, profile);
        if (!sweep.fullTurn) countEndWalls(size, profile);
    }

    float rMin1, rMax1, rMin2, rMax2, dz;
    Sweep sweep;
    // Members are initialized in declaration order. The flags read the radii and the profile reads
    // the flags, so these must stay between the two.
    bool apexTop, apexBottom, hollow;
    std::array<ProfilePlane, 2> profile;
    MeshSize size;
};

}  // namespace

MeshSize coneMeshSize(const ir::semantic::Cone& cone, const TessellationOptions& options) {
    return ConePlan(cone, options).size;
}

Mesh buildCone(const ir::semantic::Cone& cone, const TessellationOptions& options) {
    Mesh mesh = emptyMesh();
    const ConePlan plan(cone, options);
    if (!reserveWithinLimit(mesh, plan.size, "cone")) return mesh;
    const float rMin1 = plan.rMin1, rMax1 = plan.rMax1, rMin2 = plan.rMin2, rMax2 = plan.rMax2, dz = plan.dz;
    const Sweep& sweep = plan.sweep;
    const bool apexTop = plan.apexTop, apexBottom = plan.apexBottom, hollow = plan.hollow;
    const auto& profile = plan.profile;
    const ProfilePlane& bottom = profile[0];
    const ProfilePlane& top = profile[1];

    const RingSamples ring(sweep);
    float nr = 0, nz = 1;
    const float slope = std::sqrt((rMax2 - rMax1) * (rMax2 - rMax1) + 4 * (dz * dz));
    // The outward normal across the full height 2 * dz. Radii 3 and 0 with dz 2 give a slant of 5
    // and the normal (0.8, 0.6). A cone without extent keeps (0, 1) rather than dividing by zero.
    if (slope > 1e-12f) {
        nr = 2 * dz / slope;
        nz = (rMax1 - rMax2) / slope;
    }
    for (std::size_t i = 0; i < ring.segments(); ++i) {
        const Vertex b0 = vertex(ring.point(i, rMax1, -dz), ring.normal(i, nr, nz));
        const Vertex b1 = vertex(ring.point(i + 1, rMax1, -dz), ring.normal(i + 1, nr, nz));
        const Vertex t0 = vertex(ring.point(i, rMax2, dz), ring.normal(i, nr, nz));
        const Vertex t1 = vertex(ring.point(i + 1, rMax2, dz), ring.normal(i + 1, nr, nz));
        // At an apex two corners of the quadrilateral would coincide, so each segment is one
        // triangle. The point on the axis belongs to no single angle and takes the axis direction
        // as its normal.
        if (apexTop) {
            addTriangle(mesh, b0, b1, vertex({0, 0, dz}, kUp));
        } else if (apexBottom) {
            addTriangle(mesh, vertex({0, 0, -dz}, kDown), t1, t0);
        } else {
            addQuad(mesh, b0, b1, t1, t0);
        }
    }
    // One positive inner radius is enough: a bore that closes at one end still gets its
    // quadrilaterals, narrowing towards that end.
    if (hollow) {
        const SlopeNormal inner = slopeNormal(rMin1, -dz, rMin2, dz);
        for (std::size_t i = 0; i < ring.segments(); ++i) addInnerQuad(mesh, ring, i, bottom, top, inner);
    }
    addProfileCaps(mesh, ring, profile);
    if (!sweep.fullTurn) addEndWalls(mesh, ring, profile);
    return mesh;
}

namespace {

// Two planes at the same height with the same inner radius have no inner surface between them.
bool pconHasInner(const ProfilePlane& p, const ProfilePlane& c) {
    // A step in the bore at one height does count: inner radii 1 and 2 at the same z need the flat
    // ring between them, while 1 and 1 would give faces without area.
    return std::max(p.rMin, c.rMin) > 0 && !(std::fabs(c.rMin - p.rMin) < kNoRadius && std::fabs(c.z - p.z) < kNoRadius);
}

// Three planes, hollow throughout, with 24 segments and a full turn take 2 * 48 side
// quadrilaterals and 2 * 24 for the caps, 144 in all.
MeshSize pconSize(const std::vector<ProfilePlane>& profile, const Sweep& sweep) {
    const auto n = static_cast<std::uint64_t>(sweep.segments);
    MeshSize size;
    for (std::size_t k = 1; k < profile.size(); ++k) {
        size.addQuads(n);
        if (pconHasInner(profile[k - 1], profile[k])) size.addQuads(n);
    }
    countProfileCaps(size, sweep.segments, profile);
    if (!sweep.fullTurn) countEndWalls(size, profile);
    return size;
}

}  // namespace

MeshSize pconMeshSize(const ir::semantic::Pcon& pcon, const TessellationOptions& options) {
    // Besides having no volume, an empty list would break the cap count, which reads the first and
    // last plane.
    if (pcon.sections.size() < 2) return {};
    return pconSize(ascendingProfile(pcon.sections), Sweep(pcon.phiStart, pcon.phiDelta, circleSegments(options.segments)));
}

Mesh buildPcon(const ir::semantic::Pcon& pcon, const TessellationOptions& options) {
    Mesh mesh = emptyMesh();
    if (pcon.sections.size() < 2) return mesh;
    const std::vector<ProfilePlane> profile = ascendingProfile(pcon.sections);
    const Sweep sweep(pcon.phiStart, pcon.phiDelta, circleSegments(options.segments));
    const auto hasInner = pconHasInner;
    if (!reserveWithinLimit(mesh, pconSize(profile, sweep), "pcon")) return mesh;

    const RingSamples ring(sweep);
    for (std::size_t k = 1; k < profile.size(); ++k) {
        const ProfilePlane& p = profile[k - 1];
        const ProfilePlane& c = profile[k];
        // Where two planes share a height this gives a flat ring's normal: outer radius 2 to 3
        // yields (0, -1), facing down under the overhang, and 3 to 2 yields (0, 1), facing up.
        const SlopeNormal outer = slopeNormal(p.rMax, p.z, c.rMax, c.z);
        const bool inner = hasInner(p, c);
        const SlopeNormal innerSlope = slopeNormal(p.rMin, p.z, c.rMin, c.z);
        for (std::size_t i = 0; i < ring.segments(); ++i) {
            addOuterQuad(mesh, ring, i, p, c, outer);
            if (inner) addInnerQuad(mesh, ring, i, p, c, innerSlope);
        }
    }
    addProfileCaps(mesh, ring, profile);
    if (!sweep.fullTurn) addEndWalls(mesh, ring, profile);
    return mesh;
}

namespace {

// What a polygonal polycone's mesh is made of, and what it takes.
struct PgonPlan {
    explicit PgonPlan(const ir::semantic::Pgon& pgon)
        : sides(ascendingProfile(pgon.sections)), sweep(pgon.phiStart, pgon.phiDelta, pgon.nSides) {
        // Section radii measure to the middle of the flat sides; corners stand further out.
        for (auto& plane : sides) plane.rMin = plane.rMin > 0 ? plane.rMin : 0.0f;
        // Cosine of half the angle one side spans, the ratio of the distance to a side's middle to
        // the distance to its corner. Six sides over a full turn give cos 30 degrees, about 0.866,
        // so a section radius of 10 puts the corners at about 11.55.
        const float halfStep = std::cos(sweep.delta / (2.0f * static_cast<float>(sweep.segments)));
        corners = sides;
        // Dividing by a cosine near zero or below would blow up or flip the radii; the corners
        // then keep the section radii.
        if (halfStep > 1e-9f) {
            for (auto& plane : corners) {
                plane.rMin /= halfStep;
                plane.rMax /= halfStep;
            }
        }
        const auto n = static_cast<std::uint64_t>(sweep.segments);
        // Unlike for a pcon, equal inner radii at one height still get inner quadrilaterals, both
        // here and in buildPgon.
        for (std::size_t k = 1; k < sides.size(); ++k) size.addQuads(hasInner(sides[k - 1], sides[k]) ? 2 * n : n);
        countProfileCaps(size, sweep.segments, sides);
        if (!sweep.fullTurn) countEndWalls(size, corners);
    }

    static bool hasInner(const ProfilePlane& p, const ProfilePlane& c) { return std::max(p.rMin, c.rMin) > 0; }
    // Has to hold before a plan is made, since the constructor divides by the number of segments
    // and reads the first and last plane.
    static bool meshed(const ir::semantic::Pgon& pgon) { return pgon.sections.size() >= 2 && pgon.nSides >= 3; }

    // Distances to the middles of the sides, used for slopes and counts; vertex positions come
    // from the corners.
    std::vector<ProfilePlane> sides;
    std::vector<ProfilePlane> corners;
    Sweep sweep;
    MeshSize size;
};

}  // namespace

MeshSize pgonMeshSize(const ir::semantic::Pgon& pgon) {
    if (!PgonPlan::meshed(pgon)) return {};
    return PgonPlan(pgon).size;
}

Mesh buildPgon(const ir::semantic::Pgon& pgon) {
    Mesh mesh = emptyMesh();
    if (!PgonPlan::meshed(pgon)) return mesh;
    const PgonPlan plan(pgon);
    if (!reserveWithinLimit(mesh, plan.size, "pgon")) return mesh;
    const std::vector<ProfilePlane>& sides = plan.sides;
    const std::vector<ProfilePlane>& corners = plan.corners;
    const Sweep& sweep = plan.sweep;
    const auto n = static_cast<std::uint64_t>(sweep.segments);
    const auto hasInner = PgonPlan::hasInner;

    const RingSamples ring(sweep);
    // Each side's normal stands at the middle of its own span, the closing side's too.
    std::vector<float> middles(n);
    // On a square starting at 0 degrees the first side's normal stands at 45 degrees and the
    // closing side, from 270 to 360, at 315. An end angle wrapped to 0 would put that last one at
    // 135.
    for (std::size_t i = 0; i < n; ++i) {
        middles[i] =
            (sweep.rawAngle(static_cast<std::int64_t>(i)) + sweep.rawAngle(static_cast<std::int64_t>(i) + 1)) / 2;
    }
    // Indexed by side, while ring is indexed by corner: side i lies between corners i and i + 1.
    const RingSamples sideNormals(std::move(middles));
    for (std::size_t k = 1; k < corners.size(); ++k) {
        const ProfilePlane& p = corners[k - 1];
        const ProfilePlane& c = corners[k];
        // Slopes come from the section radii because the normal stands at the side's middle. On a
        // hexagon going from 10 to 5 over a height of 5 this gives about (0.71, 0.71); the corner
        // radii would tilt it to about (0.66, 0.76).
        const SlopeNormal outer = slopeNormal(sides[k - 1].rMax, p.z, sides[k].rMax, c.z);
        const SlopeNormal inner = slopeNormal(sides[k - 1].rMin, p.z, sides[k].rMin, c.z);
        const bool withInner = hasInner(p, c);
        for (std::size_t i = 0; i < ring.segments(); ++i) {
            // All four vertices share this normal, which keeps the side flat-shaded with hard
            // edges between sides.
            const Vec3 out = sideNormals.normal(i, outer.radial, outer.axial);
            addQuad(mesh, vertex(ring.point(i, p.rMax, p.z), out), vertex(ring.point(i + 1, p.rMax, p.z), out),
                    vertex(ring.point(i + 1, c.rMax, c.z), out), vertex(ring.point(i, c.rMax, c.z), out));
            if (!withInner) continue;
            const Vec3 in = sideNormals.normal(i, -inner.radial, -inner.axial);
            addQuad(mesh, vertex(ring.point(i, c.rMin, c.z), in), vertex(ring.point(i + 1, c.rMin, c.z), in),
                    vertex(ring.point(i + 1, p.rMin, p.z), in), vertex(ring.point(i, p.rMin, p.z), in));
        }
    }
    // Caps and walls use the corner radii so that their edges meet those of the sides.
    addProfileCaps(mesh, ring, corners);
    if (!sweep.fullTurn) addEndWalls(mesh, ring, corners);
    return mesh;
}

}  // namespace quarvel::tessellation
