#pragma once

// The mesh geometry kernel: closed, oriented triangle solids with boolean operations, the primitives
// the boolean bridge builds natively, convex hulls, and the exchange with plain triangle meshes.
// Nothing of the kernel's implementation shows here: this header includes no CGAL or Boost header.
//
// A solid is a value (copies share one immutable body) that is either valid or carries a non-zero
// status telling why it could not be built. Operations on a solid with a non-zero status yield a
// solid with that status (the left one's when both fail), so a failure anywhere in a tree of
// operations surfaces in the status of the final result. A valid solid's surface may touch itself
// along edges or at points (two boxes sharing an edge are one valid solid).
//
// Solids made directly (primitives, hulls, meshes) are checked when they are made, and hold their points
// in single precision. Boolean operations and placements are deferred: they are carried out together
// when the result is first asked for, exactly, on the solids' points snapped to one grid that is finer
// than single precision at the largest coordinate of the whole tree (so a chain of operations is exact
// and intermediate results are neither rounded nor checked again), and a chain of many operations is
// batched (the tools of a chain of differences are subtracted at once). Evaluation may throw what the
// operations throw (std::bad_alloc); it happens once per solid, in whichever thread asks first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quarvel::tessellation::kernel {

// The numbers appear in diagnostics ("status {}"), so they are stable.
enum class SolidStatus : int {
    NoError = 0,
    NonFiniteVertex = 1,          // a vertex position or parameter is NaN or infinite
    NotManifold = 2,              // an edge not shared by exactly two consistently wound triangles
    VertexIndexOutOfBounds = 3,   // a triangle refers to a vertex that does not exist
    PropertiesWrongLength = 4,    // fewer than three properties, or a partial vertex
    TriangleListWrongLength = 5,  // index count not a multiple of three
    MergeListsInvalid = 6,        // merge lists of different lengths or with an index out of range
    NotClosed = 7,                // the surface has a boundary
    SelfIntersecting = 8,         // triangles cross each other or have no area
    InvalidConstruction = 9,      // primitive or transform with unusable parameters
    BooleanFailed = 10,           // a boolean operation could not be carried out
    NoVolume = 11,                // the surface encloses no positive volume, or a part of it a negative one
    DoubledFace = 12,             // two triangles on an edge lie in one plane on the same side of it:
                                  // the surface folds back onto itself (a two-sided sheet)
};

// A triangle mesh in exchange form: `numProp` floats per vertex, the first three the position;
// three vertex indices per triangle. Each pair (mergeFromVert[i], mergeToVert[i]) states that the
// first vertex is the same point as the second, which joins faces that carry their own vertices.
struct MeshRecord {
    std::uint32_t numProp = 3;
    std::vector<float> vertProperties;
    std::vector<std::uint32_t> triVerts;
    std::vector<std::uint32_t> mergeFromVert;
    std::vector<std::uint32_t> mergeToVert;
};

inline constexpr int kMaxCylinderSegments = 1 << 20;

// A 3x4 affine matrix, column-major: four columns of three rows (translation last).
using Matrix3x4 = std::array<double, 12>;

// What keeps a single-precision mesh from being a closed solid as it will be written (see
// singlePrecisionStatus), each kind counted: for a report of a mesh written all the same.
struct MeshDefects {
    SolidStatus malformed = SolidStatus::NoError;  // a record that is no mesh (wrong lengths, indices out of range)
    std::size_t flatTriangles = 0;                 // without area
    std::size_t openEdges = 0;                     // met an odd number of times
    std::size_t nonManifoldEdges = 0;              // not wound against themselves
    bool noVolume = false;
    std::size_t turnedOverParts = 0;               // parts wound inside out that reach into no other part
    std::size_t foldedPairs = 0;                   // on one edge, folded onto each other in one plane
    std::size_t crossingPairs = 0;                 // an edge of one passing strictly through the other
    bool crossingsComplete = true;                 // false: the pairs were too many to test all (a result of
                                                   // millions of slivers); crossingPairs counts those found
    // The first defect, as singlePrecisionStatus tells it.
    [[nodiscard]] SolidStatus status() const;
};

class Solid {
public:
    // The empty solid (valid, no volume).
    Solid();

    // Axis-aligned box of the given full sizes, centred on the origin. A size of zero or less gives
    // the empty solid; a non-finite size gives InvalidConstruction.
    static Solid cube(double sizeX, double sizeY, double sizeZ);
    // Frustum along z from -height/2 (radius rBottom) to +height/2 (radius rTop), centred, with
    // `segments` sides (at least 3 are used; more than kMaxCylinderSegments give InvalidConstruction,
    // as such a solid would take gigabytes and the count comes from configuration). A radius of zero or less closes that end in an apex;
    // a height of zero or less, or both radii zero or less, give the empty solid.
    static Solid cylinder(double height, double rBottom, double rTop, int segments);
    // The cylinder of radius rOuter with a coaxial bore of radius rInner, built directly (the same solid
    // as the difference of the two cylinders). A bore of radius zero or less leaves the plain cylinder;
    // one as wide as the cylinder leaves the empty solid.
    static Solid tube(double height, double rInner, double rOuter, int segments);
    // Convex hull of the points; fewer than four points or points that span no volume give the
    // empty solid, and a non-finite point gives NonFiniteVertex.
    static Solid hull(std::span<const std::array<double, 3>> points);
    // The solid bounded by the mesh after its merge lists are applied. Triangles that collapse (two
    // corners merged into one vertex) are dropped, and triangles whose corners lie on one line are
    // folded into their neighbours. The surface must then be closed, consistently wound and free of
    // self-intersections; a closed surface wound inside out is turned outward. A surface that touches
    // itself (more than two triangles at an edge, fans meeting at a point) is taken as the solid it
    // bounds when it is wound consistently and its triangles alternate around every such edge, each
    // wound against the next; each of its parts (triangles joined across edges) whose bounds reach into
    // no other part's is turned outward on its own, and the others are wound by their nesting (a part
    // inside an odd number of others is a hollow), as separate pieces are.
    static Solid fromMesh(const MeshRecord& mesh);

    // These three, and toMesh, evaluate the solid (see the top of this header).
    [[nodiscard]] SolidStatus status() const;
    [[nodiscard]] bool isEmpty() const;
    [[nodiscard]] std::size_t triangleCount() const;

    // Positions only (numProp 3), rounded to single precision, triangles wound outward, vertices shared
    // between triangles, no merge lists. Points that meet in single precision are joined and triangles
    // left without area are folded away (see singlePrecisionStatus for what still may fail); where what
    // is left fails the check, points a few more steps apart are joined and thicker slivers folded, and
    // the record that passes (or, when none does, the one with the fewest defects, where triangles that
    // still cross have their corners moved by a few single-precision steps if that leaves fewer) is kept. The same
    // solid always gives the same record. A solid with a non-zero status or no volume gives an empty
    // record.
    [[nodiscard]] MeshRecord toMesh() const;

    // toMesh with the check of what single precision made of the solid (singlePrecisionStatus). NoError
    // for an empty record; where the check fails, its defects counted (singlePrecisionDefects).
    struct CheckedMesh {
        MeshRecord mesh;
        SolidStatus status = SolidStatus::NoError;
        MeshDefects defects;
    };
    [[nodiscard]] CheckedMesh toCheckedMesh() const;

    // The solid moved by the affine matrix. A non-finite or singular matrix gives
    // InvalidConstruction; a mirroring matrix keeps the triangles wound outward.
    [[nodiscard]] Solid transformed(const Matrix3x4& m) const;

    friend Solid operator+(const Solid& a, const Solid& b);  // union
    friend Solid operator^(const Solid& a, const Solid& b);  // intersection
    friend Solid operator-(const Solid& a, const Solid& b);  // difference

    struct Body;

private:
    explicit Solid(std::shared_ptr<const Body> body);
    friend Solid makeSolid(std::shared_ptr<const Body> body);

    std::shared_ptr<const Body> body_;
};

// Whether a single-precision mesh is a closed solid as it will be written, decided exactly on its float
// positions after joining the vertices with equal positions (0 and -0 alike); the first failure found, in
// this order: a triangle without area (SelfIntersecting); an edge met an odd number of times (NotClosed),
// or not wound against itself: by exactly two triangles wound against each other, or where the solid
// touches itself along the edge (two boxes sharing an edge) by more, each wound against the next around
// it (NotManifold); a part wound inside out that reaches into no other part, or no positive volume
// (NoVolume); two triangles on an edge folded onto each other in one
// plane (DoubledFace); an edge of one triangle passing strictly through another (SelfIntersecting). Time
// O(n log n) in the triangles, plus the pairs whose bounds overlap. An empty mesh passes.
[[nodiscard]] SolidStatus singlePrecisionStatus(const MeshRecord& mesh);
// Every defect of the mesh, each kind counted.
[[nodiscard]] MeshDefects singlePrecisionDefects(const MeshRecord& mesh);

// Triangles on single-precision positions; `source`, when it has one entry per triangle, tells for each
// triangle which triangle of the input it lies in.
struct FloatSoup {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<std::uint32_t, 3>> triangles;
    std::vector<std::uint32_t> source;
};

// Makes every triangle of a closed surface have an area without opening it: triangles with a repeated
// corner are dropped, and a triangle whose corners lie on one line is folded into the neighbour across
// its long edge, which is split at the middle corner. With `dropSheets`, pairs of equal triangles wound
// against each other (a sheet enclosing nothing) go too. Triangles it cannot fold away stay as they are.
void repairFlatTriangles(FloatSoup& soup, bool dropSheets);

// Whether the three points lie on one line (exactly, coincident points included).
[[nodiscard]] bool collinear(const std::array<float, 3>& a, const std::array<float, 3>& b, const std::array<float, 3>& c);

}  // namespace quarvel::tessellation::kernel
