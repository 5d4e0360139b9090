// The geometry kernel against CGAL's Nef polyhedra on adversarial boolean trees.
//
// Each case is a random tree of boxes, prisms, frustums, cones, tubes and triangle-mesh leaves (results
// of other trees rounded to single precision and fed back, as tessellated shapes and merged subtrees
// reach the kernel), placed on a coarse lattice so that faces, edges and corners of the operands meet
// exactly and often. The families push on what exact arithmetic must get right: shared planes, parts
// touching along faces, edges and points, identical and mirrored operands, turned and nearly parallel
// faces, scales from 1e-3 to 1e5, operands evaluated before they are used. The reference is the same
// tree on the same single-precision leaves, placed by the same matrices and combined exactly by Nef
// polyhedra.
//
// A case is wrong when the kernel writes a solid (status 0) whose volume differs from the reference's by
// more than rounding to single precision explains, or, when its written mesh passes its check, that puts
// a sample point clearly away from both surfaces on the wrong side; when the same tree gives other bytes
// after some of its operands were evaluated on their own; when the status the kernel gives its written
// mesh is not what the full check of the same mesh says (its own check leaves out pairs of triangles it
// knows cannot cross); or when a computed solid is written empty though the reference is not thin. A refusal (a non-zero status) is counted, not wrong, and so is a
// written mesh that fails its check ("unwritable": the pipeline writes it with a warning).
//
// Usage: kernel_differential [--first N] [--count N] [--family NAME] [--verbose] [--in-process] [--max-seconds S]
//        kernel_differential --fixtures   (the trees that showed a fault, each written as a checked solid)
//        kernel_differential --tree TREE KBM   (a tree of the kernel benchmark's `kernel_trees dump`)
// Case i belongs to family i mod (number of families) and is seeded by i alone: a reported case number
// reproduces it. Exit status 1 when any case is wrong.

#include "tessellation/differential/reference_solid.hpp"
#include "tessellation/kernel/solid.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using quarvel::tessellation::kernel::Matrix3x4;
using quarvel::tessellation::kernel::MeshRecord;
using quarvel::tessellation::kernel::Solid;
using quarvel::tessellation::kernel::SolidStatus;
using quarvel::tessellation::kernel::test::orientation;
using quarvel::tessellation::kernel::test::ReferenceSolid;
using Vec = std::array<double, 3>;

// ---------------------------------------------------------------------------------------------
// Trees

struct Node;
using NodePtr = std::shared_ptr<Node>;

struct Node {
    enum Kind { Leaf, Tube, Union, Intersection, Difference, Move } kind = Leaf;
    NodePtr a, b;        // operands; a Tube's outer and inner cylinders; a Move's solid
    Matrix3x4 m{};       // Move
    Solid leaf;          // Leaf: the kernel's solid; Tube: Solid::tube itself
    std::string what;    // for reports
};

NodePtr leafNode(Solid s, std::string what) {
    auto n = std::make_shared<Node>();
    n->leaf = std::move(s);
    n->what = std::move(what);
    return n;
}
NodePtr op(Node::Kind kind, NodePtr a, NodePtr b) {
    auto n = std::make_shared<Node>();
    n->kind = kind;
    n->a = std::move(a);
    n->b = std::move(b);
    return n;
}
NodePtr move(NodePtr a, const Matrix3x4& m) {
    auto n = std::make_shared<Node>();
    n->kind = Node::Move;
    n->a = std::move(a);
    n->m = m;
    return n;
}

// A bored cylinder: Solid::tube for the kernel, the difference of its two cylinders for the reference.
NodePtr tubeNode(double h, double ri, double ro, int segments) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "tube(%.17g,%.17g,%.17g,%d)", h, ri, ro, segments);
    auto n = std::make_shared<Node>();
    n->kind = Node::Tube;
    n->leaf = Solid::tube(h, ri, ro, segments);
    n->a = leafNode(Solid::cylinder(h, ro, ro, segments), "outer");
    n->b = leafNode(Solid::cylinder(h, ri, ri, segments), "inner");
    n->what = buf;
    return n;
}

Matrix3x4 compose(const Matrix3x4& outer, const Matrix3x4& inner) {
    Matrix3x4 r{};
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t row = 0; row < 3; ++row) {
            double s = c == 3 ? outer[9 + row] : 0.0;
            for (std::size_t k = 0; k < 3; ++k) s += outer[k * 3 + row] * inner[c * 3 + k];
            r[c * 3 + row] = s;
        }
    }
    return r;
}

Matrix3x4 translation(const Vec& t) { return {1, 0, 0, 0, 1, 0, 0, 0, 1, t[0], t[1], t[2]}; }

// Kernel solids of a tree; a node used in several places (a DAG) is one solid.
struct KernelTree {
    std::map<const Node*, Solid> made;
    Solid of(const NodePtr& n) {
        if (auto it = made.find(n.get()); it != made.end()) return it->second;
        Solid s;
        switch (n->kind) {
        case Node::Leaf:
        case Node::Tube: s = n->leaf; break;
        case Node::Union: s = of(n->a) + of(n->b); break;
        case Node::Intersection: s = of(n->a) ^ of(n->b); break;
        case Node::Difference: s = of(n->a) - of(n->b); break;
        case Node::Move: s = of(n->a).transformed(n->m); break;
        }
        made.emplace(n.get(), s);
        return s;
    }
};

double meshVolume(const MeshRecord& m) {
    double v = 0;
    for (std::size_t t = 0; t + 2 < m.triVerts.size(); t += 3) {
        const float* a = &m.vertProperties[3 * m.triVerts[t]];
        const float* b = &m.vertProperties[3 * m.triVerts[t + 1]];
        const float* c = &m.vertProperties[3 * m.triVerts[t + 2]];
        v += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) - double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
              double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) /
             6;
    }
    return v;
}

double determinant(const Matrix3x4& m) {
    return m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) + m[6] * (m[1] * m[5] - m[4] * m[2]);
}

double meshArea(const MeshRecord& m);

// The reference of a tree: placements carried down to the leaves, whose points are placed exactly (a
// subtree used under several placements is built once for each).
struct ReferenceTree {
    std::map<std::pair<const Node*, Matrix3x4>, std::shared_ptr<ReferenceSolid>> made;
    bool ok = true;
    double step = 0;    // placed points are rounded to it: 2^36 steps across the tree's extent
    double extent = 0;  // the largest coordinate of a placed leaf

    explicit ReferenceTree(const NodePtr& root) {
        const std::function<void(const NodePtr&, const Matrix3x4&)> walk = [&](const NodePtr& n, const Matrix3x4& m) {
            if (n->kind == Node::Leaf) {
                const MeshRecord mesh = n->leaf.toMesh();
                for (std::size_t v = 0; v + 2 < mesh.vertProperties.size(); v += 3) {
                    for (std::size_t r = 0; r < 3; ++r) {
                        const double x = m[r] * mesh.vertProperties[v] + m[3 + r] * mesh.vertProperties[v + 1] + m[6 + r] * mesh.vertProperties[v + 2] + m[9 + r];
                        extent = std::max(extent, std::abs(x));
                    }
                }
                return;
            }
            if (n->kind == Node::Move) return walk(n->a, compose(m, n->m));
            walk(n->a, m);
            walk(n->b, m);
        };
        walk(root, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
        int exponent = 0;
        std::frexp(extent > 0 ? extent : 1.0, &exponent);
        step = std::ldexp(1.0, exponent - 36);
    }

    std::shared_ptr<ReferenceSolid> of(const NodePtr& n, const Matrix3x4& placement = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}) {
        const auto key = std::pair{static_cast<const Node*>(n.get()), placement};
        if (auto it = made.find(key); it != made.end()) return it->second;
        std::shared_ptr<ReferenceSolid> s;
        switch (n->kind) {
        case Node::Leaf: {
            const MeshRecord mesh = n->leaf.toMesh();
            auto r = ReferenceSolid::fromMesh(mesh, placement, step);
            // The reference of a leaf must enclose what its mesh does (a Nef polyhedron made of a surface
            // it misread would make every comparison after it meaningless).
            const double expected = std::abs(determinant(placement) * meshVolume(mesh));
            // Placements are rigid here; the placed points are rounded to `step`. A mesh that crosses
            // itself (a subtree's result too thin for single precision) bounds no solid either could be
            // held to.
            if (!r || std::abs(r->volume() - expected) > 1e-9 * expected + 4 * step * meshArea(mesh) ||
                singlePrecisionStatus(mesh) != SolidStatus::NoError) {
                ok = false;
                r = std::make_unique<ReferenceSolid>();
            }
            s = std::move(r);
            break;
        }
        case Node::Tube:
        case Node::Union:
        case Node::Intersection:
        case Node::Difference: {
            const auto a = of(n->a, placement), b = of(n->b, placement);
            const Node::Kind kind = n->kind == Node::Tube ? Node::Difference : n->kind;
            s = std::make_shared<ReferenceSolid>(kind == Node::Union ? *a + *b : kind == Node::Intersection ? *a ^ *b : *a - *b);
            // What any solids' volumes obey (Nef polyhedra have been seen to lose an operand on slivers
            // 1e-7 thin): a reference that breaks it is no reference.
            const double va = a->volume(), vb = b->volume(), v = s->volume();
            const double slack = 1e-9 * (va + vb) + 4 * step * (a->surfaceArea() + b->surfaceArea());
            const bool plausible = kind == Node::Union          ? v >= std::max(va, vb) - slack && v <= va + vb + slack
                                   : kind == Node::Intersection ? v <= std::min(va, vb) + slack
                                                                : v <= va + slack && v >= va - vb - slack;
            if (!plausible) ok = false;
            break;
        }
        case Node::Move: s = of(n->a, compose(placement, n->m)); break;
        }
        made.emplace(key, s);
        return s;
    }
};

void describe(const NodePtr& n, std::string& out, std::map<const Node*, int>& named) {
    if (auto it = named.find(n.get()); it != named.end() && n->kind != Node::Leaf) {
        out += "#" + std::to_string(it->second);
        return;
    }
    const int id = static_cast<int>(named.size());
    named.emplace(n.get(), id);
    char buf[512];
    switch (n->kind) {
    case Node::Leaf:
    case Node::Tube: out += n->what; return;
    case Node::Move:
        std::snprintf(buf, sizeof buf, "move[%.17g %.17g %.17g; %.17g %.17g %.17g; %.17g %.17g %.17g; %.17g %.17g %.17g](", n->m[0], n->m[1],
                      n->m[2], n->m[3], n->m[4], n->m[5], n->m[6], n->m[7], n->m[8], n->m[9], n->m[10], n->m[11]);
        out += "#" + std::to_string(id) + "=" + buf;
        describe(n->a, out, named);
        out += ")";
        return;
    default:
        out += "#" + std::to_string(id) + "=(";
        describe(n->a, out, named);
        out += n->kind == Node::Union ? " + " : n->kind == Node::Intersection ? " ^ " : " - ";
        describe(n->b, out, named);
        out += ")";
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Families

struct Rng {
    std::mt19937_64 engine;
    explicit Rng(std::uint64_t seed) : engine(seed) {}
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine); }
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine); }
    bool chance(double p) { return real(0, 1) < p; }
};

struct Style {
    double unit = 1;           // the lattice step of sizes and positions is unit / 4
    Vec offset{0, 0, 0};       // every leaf moved by this much more
    int leaves = 3;            // leaves in a tree, about
    double meshLeaves = 0;     // chance of a leaf being a rounded result fed back as a mesh
    double turned = 0;         // chance of a placement being a turn about a random axis
    double nearlyParallel = 0; // chance of a placement being turned by a tiny angle
    double thin = 0;           // chance of a size being a few single-precision steps
    double shared = 0;         // chance of reusing a subtree already made
    double touching = 0;       // chance of placing a leaf against the previous one
    int maxSegments = 8;
    bool evaluateFirst = false;  // evaluate some operands on their own before the whole tree
};

struct Generator {
    Rng& rng;
    Style style;
    std::vector<NodePtr> made;  // subtrees, for reuse

    double lattice(int lo, int hi) { return rng.pick(lo, hi) * style.unit / 4; }
    double size() {
        if (style.thin > 0 && rng.chance(style.thin)) {
            const double step = std::nextafter(static_cast<float>(style.unit), 1e30f) - static_cast<float>(style.unit);
            return rng.pick(1, 6) * step;
        }
        return lattice(1, 8);
    }
    Vec position() { return {lattice(-6, 6), lattice(-6, 6), lattice(-6, 6)}; }

    Matrix3x4 quarterTurn() {
        // A signed permutation matrix: quarter turns and mirrors, exact.
        std::array<int, 3> axes{0, 1, 2};
        std::shuffle(axes.begin(), axes.end(), rng.engine);
        Matrix3x4 m{};
        for (std::size_t c = 0; c < 3; ++c) m[c * 3 + static_cast<std::size_t>(axes[c])] = rng.chance(0.5) ? 1 : -1;
        return m;
    }
    Matrix3x4 turnAbout(double angle) {
        Vec axis{rng.real(-1, 1), rng.real(-1, 1), rng.real(-1, 1)};
        const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        if (len < 1e-3) axis = {0, 0, 1};
        else for (double& v : axis) v /= len;
        const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
        const double x = axis[0], y = axis[1], z = axis[2];
        // Column-major rotation about the axis.
        return {t * x * x + c, t * x * y + s * z, t * x * z - s * y, t * x * y - s * z, t * y * y + c, t * y * z + s * x,
                t * x * z + s * y, t * y * z - s * x, t * z * z + c, 0, 0, 0};
    }
    Matrix3x4 placement() {
        Matrix3x4 m = rng.chance(0.5) ? quarterTurn() : Matrix3x4{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        if (style.turned > 0 && rng.chance(style.turned)) m = compose(turnAbout(rng.real(0, 2 * std::numbers::pi)), m);
        if (style.nearlyParallel > 0 && rng.chance(style.nearlyParallel)) m = compose(turnAbout(std::pow(10.0, -rng.real(2, 7))), m);
        const Vec p = position();
        for (std::size_t k = 0; k < 3; ++k) m[9 + k] = p[k] + style.offset[k];
        return m;
    }

    NodePtr primitive() {
        char buf[160];
        const int segments = rng.pick(3, style.maxSegments);
        switch (rng.pick(0, 4)) {
        case 0: {
            const double x = size(), y = size(), z = size();
            std::snprintf(buf, sizeof buf, "box(%.17g,%.17g,%.17g)", x, y, z);
            return leafNode(Solid::cube(x, y, z), buf);
        }
        case 1: {
            const double h = size(), r = lattice(1, 6);
            std::snprintf(buf, sizeof buf, "prism(%.17g,%.17g,%d)", h, r, segments);
            return leafNode(Solid::cylinder(h, r, r, segments), buf);
        }
        case 2: {
            const double h = size(), r1 = lattice(0, 6), r2 = lattice(r1 > 0 ? 0 : 1, 6);
            std::snprintf(buf, sizeof buf, "frustum(%.17g,%.17g,%.17g,%d)", h, r1, r2, segments);
            return leafNode(Solid::cylinder(h, r1, r2, segments), buf);
        }
        default: {
            const double h = size(), ro = lattice(2, 8), ri = std::min(ro - style.unit / 4, lattice(1, 7));
            if (ri <= 0) return primitive();
            return tubeNode(h, ri, ro, segments);
        }
        }
    }

    // A leaf that is the rounded result of a small tree of primitives, as a triangle mesh.
    NodePtr meshLeaf() {
        Generator inner{rng, style, {}};
        inner.style.meshLeaves = 0;
        inner.style.evaluateFirst = false;
        inner.style.offset = {0, 0, 0};
        const NodePtr tree = inner.tree(rng.pick(2, 3));
        KernelTree kernel;
        const Solid s = kernel.of(tree);
        const MeshRecord mesh = s.toMesh();
        if (s.status() != SolidStatus::NoError || mesh.triVerts.empty()) return primitive();
        const Solid leaf = Solid::fromMesh(mesh);
        if (leaf.status() != SolidStatus::NoError || leaf.isEmpty()) return primitive();
        std::string what;
        std::map<const Node*, int> named;
        describe(tree, what, named);
        return leafNode(leaf, "mesh{" + what + "}");
    }

    NodePtr leaf() {
        NodePtr n = style.meshLeaves > 0 && rng.chance(style.meshLeaves) ? meshLeaf() : primitive();
        return move(n, placement());
    }

    NodePtr tree(int leaves) {
        if (leaves <= 1) {
            if (style.shared > 0 && !made.empty() && rng.chance(style.shared)) {
                NodePtr again = made[static_cast<std::size_t>(rng.pick(0, static_cast<int>(made.size()) - 1))];
                // Used again as it is, or placed elsewhere (turned, mirrored, moved along a lattice step).
                return rng.chance(0.3) ? again : move(again, placement());
            }
            NodePtr n = leaf();
            made.push_back(n);
            return n;
        }
        const int left = rng.pick(1, leaves - 1);
        NodePtr a = tree(left);
        NodePtr b;
        if (style.touching > 0 && rng.chance(style.touching)) {
            // Against a: a copy of a's subtree moved by a lattice step along one axis, or a itself turned.
            b = rng.chance(0.5) ? move(a, translation({lattice(-4, 4), 0, 0})) : move(a, quarterTurn());
        } else {
            b = tree(leaves - left);
        }
        const int which = rng.pick(0, 2);
        NodePtr n = op(which == 0 ? Node::Union : which == 1 ? Node::Intersection : Node::Difference, a, b);
        if (rng.chance(0.2)) n = move(n, placement());
        made.push_back(n);
        return n;
    }
};

struct Family {
    const char* name;
    std::function<Style(Rng&)> style;
};

const std::vector<Family>& families() {
    static const std::vector<Family> all = {
        {"lattice", [](Rng& r) { Style s; s.leaves = r.pick(2, 5); return s; }},
        {"coplanar", [](Rng& r) { Style s; s.leaves = r.pick(2, 4); s.touching = 0.6; return s; }},
        {"shared", [](Rng& r) { Style s; s.leaves = r.pick(3, 6); s.shared = 0.5; s.touching = 0.3; return s; }},
        {"meshes", [](Rng& r) { Style s; s.leaves = r.pick(2, 4); s.meshLeaves = 0.6; s.touching = 0.3; return s; }},
        {"mesh_shared", [](Rng& r) { Style s; s.leaves = r.pick(2, 4); s.meshLeaves = 0.8; s.shared = 0.5; s.touching = 0.4; return s; }},
        {"evaluated", [](Rng& r) { Style s; s.leaves = r.pick(3, 5); s.shared = 0.3; s.meshLeaves = 0.2; s.evaluateFirst = true; return s; }},
        {"turned", [](Rng& r) { Style s; s.leaves = r.pick(2, 4); s.turned = 0.5; s.maxSegments = 24; return s; }},
        {"nearly_parallel", [](Rng& r) { Style s; s.leaves = r.pick(2, 4); s.nearlyParallel = 0.5; s.touching = 0.3; return s; }},
        {"scales", [](Rng& r) {
             Style s;
             s.leaves = r.pick(2, 4);
             s.unit = std::pow(10.0, r.pick(-3, 5));
             if (r.chance(0.5)) s.offset = {s.unit * r.pick(-1000, 1000), s.unit * r.pick(-1000, 1000), s.unit * r.pick(-1000, 1000)};
             s.touching = 0.3;
             return s;
         }},
        {"thin", [](Rng& r) { Style s; s.leaves = r.pick(2, 4); s.thin = 0.3; s.touching = 0.3; s.unit = std::pow(10.0, r.pick(-1, 3)); return s; }},
        {"chains", [](Rng& r) { Style s; s.leaves = r.pick(6, 14); s.touching = 0.2; return s; }},
        {"turned_meshes", [](Rng& r) { Style s; s.leaves = r.pick(2, 3); s.turned = 0.4; s.meshLeaves = 0.5; s.maxSegments = 12; return s; }},
        {"mixed", [](Rng& r) {
             Style s;
             s.leaves = r.pick(2, 6);
             s.meshLeaves = 0.3;
             s.turned = 0.15;
             s.nearlyParallel = 0.1;
             s.thin = 0.05;
             s.shared = 0.3;
             s.touching = 0.3;
             s.evaluateFirst = r.chance(0.3);
             return s;
         }},
    };
    return all;
}

// ---------------------------------------------------------------------------------------------
// Comparison

double meshArea(const MeshRecord& m) {
    double area = 0;
    for (std::size_t t = 0; t + 2 < m.triVerts.size(); t += 3) {
        Vec p[3];
        for (std::size_t k = 0; k < 3; ++k) {
            const float* x = &m.vertProperties[3 * m.triVerts[t + k]];
            p[k] = {x[0], x[1], x[2]};
        }
        const Vec u{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]}, v{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const Vec n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        area += std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
    }
    return area;
}

using Triangle3 = std::array<Vec, 3>;

std::vector<Triangle3> trianglesOf(const MeshRecord& m) {
    std::vector<Triangle3> out;
    for (std::size_t t = 0; t + 2 < m.triVerts.size(); t += 3) {
        Triangle3 tri{};
        for (std::size_t k = 0; k < 3; ++k) {
            const float* x = &m.vertProperties[3 * m.triVerts[t + k]];
            tri[k] = {x[0], x[1], x[2]};
        }
        out.push_back(tri);
    }
    return out;
}

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Distance from p to the triangle (approximate, in double precision).
double distance(const Vec& p, const Triangle3& t) {
    const Vec ab = sub(t[1], t[0]), ac = sub(t[2], t[0]), ap = sub(p, t[0]);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    auto len = [](const Vec& v) { return std::sqrt(dot(v, v)); };
    auto at = [&](double u, double v) { return Vec{t[0][0] + u * ab[0] + v * ac[0], t[0][1] + u * ab[1] + v * ac[1], t[0][2] + u * ab[2] + v * ac[2]}; };
    if (d1 <= 0 && d2 <= 0) return len(ap);
    const Vec bp = sub(p, t[1]);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return len(bp);
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return len(sub(p, at(d1 / (d1 - d3), 0)));
    const Vec cp = sub(p, t[2]);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return len(cp);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return len(sub(p, at(0, d2 / (d2 - d6))));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return len(sub(p, Vec{t[1][0] + w * (t[2][0] - t[1][0]), t[1][1] + w * (t[2][1] - t[1][1]), t[1][2] + w * (t[2][2] - t[1][2])}));
    }
    const double denom = 1 / (va + vb + vc);
    return len(sub(p, at(vb * denom, vc * denom)));
}

double distanceToSegment(const Vec& p, const Vec& a, const Vec& b) {
    const Vec ab = sub(b, a), ap = sub(p, a);
    const double length = dot(ab, ab);
    const double t = length > 0 ? std::clamp(dot(ap, ab) / length, 0.0, 1.0) : 0.0;
    const Vec d = sub(p, Vec{a[0] + t * ab[0], a[1] + t * ab[1], a[2] + t * ab[2]});
    return std::sqrt(dot(d, d));
}

double distanceTo(const Vec& p, const std::vector<Triangle3>& surface) {
    double best = 1e300;
    for (const auto& t : surface) {
        // The edges as well: on a sliver a few single-precision steps wide and thousands long, the
        // products that tell where the nearest point lies cancel, and it can be taken far from the point.
        best = std::min({best, distance(p, t), distanceToSegment(p, t[0], t[1]), distanceToSegment(p, t[1], t[2]), distanceToSegment(p, t[2], t[0])});
    }
    return best;
}

// 1 inside the mesh, 0 outside, -1 undecided (every ray grazed something).
int insideMesh(const Vec& p, const std::vector<Triangle3>& mesh, Rng& rng, double reach) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        // A segment long enough to leave the mesh's box from any point in it.
        Vec d{rng.real(-1, 1), rng.real(-1, 1), rng.real(-1, 1)};
        const double length = std::sqrt(dot(d, d));
        if (length < 0.1) continue;
        const Vec q{p[0] + d[0] / length * reach, p[1] + d[1] / length * reach, p[2] + d[2] / length * reach};
        int crossings = 0;
        bool grazed = false;
        for (const auto& t : mesh) {
            const int s1 = orientation(t[0], t[1], t[2], p), s2 = orientation(t[0], t[1], t[2], q);
            if (s1 == 0 || s2 == 0) {
                if (s1 == s2) continue;
                grazed = true;
                break;
            }
            if (s1 == s2) continue;
            const int e0 = orientation(p, q, t[0], t[1]), e1 = orientation(p, q, t[1], t[2]), e2 = orientation(p, q, t[2], t[0]);
            if (e0 == 0 || e1 == 0 || e2 == 0) {
                if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0)) {
                    grazed = true;
                    break;
                }
                continue;
            }
            if (e0 == e1 && e1 == e2) ++crossings;
        }
        if (!grazed) return crossings % 2;
    }
    return -1;
}

// Membership in the tree by its leaves, as a second reference beside the Nef polyhedron's point location
// (seen to misplace a point inside a leaf of a mesh that touches itself): each leaf's placed points rounded
// as the reference rounds them, a point tested against each leaf by rays and the answers combined as the
// tree combines its solids. 1 inside, 0 outside, -1 undecided.
struct LeafMembership {
    double step;
    std::map<std::pair<const Node*, Matrix3x4>, std::vector<Triangle3>> placed;

    int inside(const NodePtr& n, const Matrix3x4& placement, const Vec& p, Rng& rng, double reach) {
        switch (n->kind) {
        case Node::Leaf: {
            auto [it, fresh] = placed.try_emplace({n.get(), placement});
            if (fresh) {
                for (const Triangle3& t : trianglesOf(n->leaf.toMesh())) {
                    Triangle3 q{};
                    for (std::size_t k = 0; k < 3; ++k) {
                        for (std::size_t r = 0; r < 3; ++r) {
                            const long double x = static_cast<long double>(placement[r]) * static_cast<float>(t[k][0]) +
                                                  static_cast<long double>(placement[3 + r]) * static_cast<float>(t[k][1]) +
                                                  static_cast<long double>(placement[6 + r]) * static_cast<float>(t[k][2]) + placement[9 + r];
                            q[k][r] = static_cast<double>(std::nearbyint(x / step)) * step;
                        }
                    }
                    it->second.push_back(q);
                }
            }
            return insideMesh(p, it->second, rng, reach);
        }
        case Node::Move: return inside(n->a, compose(placement, n->m), p, rng, reach);
        default: {
            const int a = inside(n->a, placement, p, rng, reach), b = inside(n->b, placement, p, rng, reach);
            if (a < 0 || b < 0) return -1;
            if (n->kind == Node::Union) return a || b;
            if (n->kind == Node::Intersection) return a && b;
            return a && !b;  // a difference, or a tube: its outer cylinder less its inner one
        }
        }
    }
};

struct Counts {
    long cases = 0, agreed = 0, refused = 0, unwritable = 0, wrong = 0, historyDiffers = 0, referenceFailed = 0;
    double slowest = 0;
    long points = 0;

    void add(const Counts& o) {
        cases += o.cases;
        agreed += o.agreed;
        refused += o.refused;
        unwritable += o.unwritable;
        wrong += o.wrong;
        historyDiffers += o.historyDiffers;
        referenceFailed += o.referenceFailed;
        points += o.points;
        slowest = std::max(slowest, o.slowest);
    }
};

struct Options {
    long first = 0, count = 1000;
    std::string family;
    bool verbose = false;
    bool isolate = true;  // each case in a process of its own: a crash or a hang is a finding, not the end
    bool fixtures = false;  // the fixtures only
    std::string treeFile, meshFile;  // a tree of `kernel_trees dump` only
    double maxSeconds = 20;
};

float floatStep(double x) {
    const float f = static_cast<float>(std::abs(x));
    return std::nextafter(f, 3.4e38f) - f;
}

const Family& familyOf(long i) {
    const auto& all = families();
    return all[static_cast<std::size_t>(i % static_cast<long>(all.size()))];
}

// Runs case i into `c`; returns false when it is wrong. `kernelDone` is called once the kernel's part is
// over (what fails after it is the reference's).
// What is asked of the kernel before the tree's root: some operands evaluated on their own first.
struct History {
    std::vector<NodePtr> first;  // these, in order
    bool random = false;         // and about half of the others, in a random order
};

// Compares the kernel's result of the tree with the reference into `c`; false when it is wrong. `report`
// prints a finding with the case's name.
bool judge(const NodePtr& root, const History& history, Rng& rng, const Options& options, Counts& c,
           const std::function<void()>& kernelDone, const std::function<void(const char*, const std::string&)>& report) {
    const auto start = std::chrono::steady_clock::now();
    KernelTree kernel;
    for (const NodePtr& n : history.first) (void)kernel.of(n).status();
    const Solid result = kernel.of(root);
    if (history.random) {
        // Some operands asked for first, in a random order: the result must not change.
        std::vector<Solid> inner;
        for (const auto& [node, solid] : kernel.made) {
            if (node != root.get() && rng.chance(0.5)) inner.push_back(solid);
        }
        std::shuffle(inner.begin(), inner.end(), rng.engine);
        for (const Solid& s : inner) (void)s.status();
    }
    const SolidStatus status = result.status();
    const Solid::CheckedMesh checked = result.toCheckedMesh();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.slowest = std::max(c.slowest, seconds);
    if (seconds > options.maxSeconds) {
        report("slow", std::to_string(seconds) + " s");
        ++c.wrong;
        return false;
    }
    if (history.random || !history.first.empty()) {
        KernelTree fresh;
        const MeshRecord again = fresh.of(root).toMesh();
        if (again.vertProperties != checked.mesh.vertProperties || again.triVerts != checked.mesh.triVerts) {
            report("depends on history", "other bytes when evaluated without its operands evaluated first");
            ++c.historyDiffers;
            return false;
        }
    }
    kernelDone();
    if (const SolidStatus full = singlePrecisionStatus(checked.mesh); full != checked.status) {
        report("check differs", "written mesh given status " + std::to_string(static_cast<int>(checked.status)) + ", its full check " +
                                    std::to_string(static_cast<int>(full)));
        ++c.wrong;
        return false;
    }
    if (status != SolidStatus::NoError) {
        ++c.refused;
        if (options.verbose) report("refused", "status " + std::to_string(static_cast<int>(status)));
        return true;
    }

    ReferenceTree reference(root);
    const std::shared_ptr<ReferenceSolid> expected = reference.of(root);
    if (!reference.ok) {
        ++c.referenceFailed;
        if (options.verbose) report("no reference", "a leaf mesh is not closed");
        return true;
    }
    // How far rounding to single precision may move the surface: the kernel places its leaves in single
    // precision (each point moved by up to half a step at the tree's largest coordinate, which is a
    // sliver's whole volume where two leaves nearly coincide), joins points within eight steps at the
    // largest coordinate of the result and folds slivers thinner than that.
    double extent = reference.extent;
    for (float x : checked.mesh.vertProperties) extent = std::max(extent, std::abs(static_cast<double>(x)));
    const std::vector<Triangle3> refSurface = expected->boundary();
    for (const auto& t : refSurface)
        for (const auto& p : t)
            for (double x : p) extent = std::max(extent, std::abs(x));
    const double step = floatStep(extent);
    const double area = std::max(meshArea(checked.mesh), expected->surfaceArea());
    const double volumeTolerance = area * 16 * step + 1e-12 * extent * extent * extent;
    const double volume = meshVolume(checked.mesh), expectedVolume = expected->volume();
    char detail[256];
    if (std::abs(volume - expectedVolume) > volumeTolerance) {
        std::snprintf(detail, sizeof detail, "volume %.12g, reference %.12g (tolerance %.3g)", volume, expectedVolume, volumeTolerance);
        report(checked.mesh.triVerts.empty() ? "written empty" : "wrong volume", detail);
        ++c.wrong;
        return false;
    }
    // A mesh that fails its check is written all the same (with a warning): its volume must be right, but
    // rays through crossing triangles tell nothing of its inside.
    if (checked.status != SolidStatus::NoError) {
        ++c.unwritable;
        if (options.verbose) {
            std::snprintf(detail, sizeof detail, "written mesh fails its check (status %d); volume %.9g, reference %.9g",
                          static_cast<int>(checked.status), volume, expectedVolume);
            report("unwritable", detail);
        }
        return true;
    }
    // Sample points in the box of the reference and of the written mesh, away from both surfaces.
    const std::vector<Triangle3> written = trianglesOf(checked.mesh);
    Vec lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (const auto* surface : {&refSurface, &written})
        for (const auto& t : *surface)
            for (const auto& p : t)
                for (std::size_t k = 0; k < 3; ++k) {
                    lo[k] = std::min(lo[k], p[k]);
                    hi[k] = std::max(hi[k], p[k]);
                }
    if (lo[0] > hi[0]) {
        ++c.agreed;
        return true;
    }
    const double margin = std::max(64 * step, 1e-6 * extent);
    LeafMembership leaves{reference.step, {}};
    const double reach = 4 * (extent + 1);
    for (int s = 0; s < 48; ++s) {
        const Vec p{rng.real(lo[0], hi[0]), rng.real(lo[1], hi[1]), rng.real(lo[2], hi[2])};
        if (distanceTo(p, refSurface) < margin || distanceTo(p, written) < margin) continue;
        const int want = expected->locate(p);
        const int got = insideMesh(p, written, rng, reach);
        if (want < 0 || got < 0) continue;
        // The two references must agree for the point to count.
        if (leaves.inside(root, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, p, rng, reach) != want) continue;
        ++c.points;
        if (want != got) {
            std::snprintf(detail, sizeof detail, "point (%.9g, %.9g, %.9g) %s the written solid, %s the reference; volume %.9g, reference %.9g", p[0],
                          p[1], p[2], got ? "inside" : "outside", want ? "inside" : "outside", volume, expectedVolume);
            report("wrong membership", detail);
            ++c.wrong;
            return false;
        }
    }
    ++c.agreed;
    return true;
}

bool runCase(long i, const Options& options, Counts& c, const std::function<void()>& kernelDone) {
    const Family& family = familyOf(i);
    ++c.cases;
    Rng rng(0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(i + 1) + 12345);
    Generator gen{rng, family.style(rng), {}};
    const NodePtr root = gen.tree(gen.style.leaves);
    std::string tree;
    std::map<const Node*, int> named;
    describe(root, tree, named);
    if (options.verbose) {
        std::printf("case %ld [%s]: %s\n", i, family.name, tree.c_str());
        std::fflush(stdout);
    }
    const auto report = [&](const char* what, const std::string& detail) {
        std::printf("case %ld [%s] %s: %s\n  tree: %s\n", i, family.name, what, detail.c_str(), tree.c_str());
        std::fflush(stdout);
    };
    return judge(root, History{{}, gen.style.evaluateFirst}, rng, options, c, kernelDone, report);
}

// ---------------------------------------------------------------------------------------------
// Fixtures: trees that showed a fault, each a case of its own that must be written as a checked solid
// that agrees with the reference.

Matrix3x4 at(double x, double y, double z) { return translation({x, y, z}); }

// The tree's rounded result as a triangle-mesh leaf, as a tessellated shape or a merged subtree reaches the
// kernel.
NodePtr meshOf(const NodePtr& tree) {
    KernelTree kernel;
    std::string what;
    std::map<const Node*, int> named;
    describe(tree, what, named);
    return leafNode(Solid::fromMesh(kernel.of(tree).toMesh()), "mesh{" + what + "}");
}

struct Fixture {
    std::string name;
    std::function<NodePtr(History&)> make;
};

std::vector<Fixture> fixtures() {
    std::vector<Fixture> all;
    // A valid 74-triangle mesh intersected with a turned union of itself and a moved copy: every plane
    // shared exactly (the mesh came back whole).
    all.push_back({"mesh ^ turned (mesh + moved mesh)", [](History&) {
                       const NodePtr box = leafNode(Solid::cube(2, 2, 2), "box(2,2,2)"), tube = tubeNode(2, 1, 2, 6);
                       const NodePtr tree = op(Node::Difference, op(Node::Difference, move(box, at(0.5, 0.5, 0.25)), move(tube, at(0.75, 0.5, -0.5))),
                                               move(op(Node::Difference, move(box, at(-0.25, 0, -1)), move(box, at(-0.25, -0.5, -0.25))),
                                                    at(-0.5, -0.75, -0.5)));
                       const NodePtr m = meshOf(tree);
                       const Matrix3x4 outer{0, 1, 0, 0, 0, -1, -1, 0, 0, 1, 1, 0.75};
                       return op(Node::Intersection, m, move(op(Node::Union, m, move(m, at(0.5, -0.25, 0.5))), outer));
                   }});
    // Two meshes, and a native tree and a mesh, sharing planes (wrong volumes, a refused difference).
    const auto prismTree = [] {
        const NodePtr prism4 = leafNode(Solid::cylinder(3, 1.5, 1.5, 4), "prism(3,1.5,4)"), prism3 = leafNode(Solid::cylinder(0.5, 2, 2, 3), "prism(0.5,2,3)");
        return move(op(Node::Union, move(op(Node::Intersection, move(prism4, at(-0.25, -0.5, -0.5)), prism3), at(0, -1, 0.5)), prism3),
                    Matrix3x4{1, 0, 0, 0, 0, 1, 0, -1, 0, 0.25, -0.25, 0});
    };
    const auto frustumTree = [] {
        const NodePtr tube = tubeNode(3, 0.5, 1.5, 8), frustum = leafNode(Solid::cylinder(0.5, 2.0, 1.5, 3), "frustum(0.5,2,1.5,3)");
        return op(Node::Union, move(frustum, at(0.2, 0.8, -0.2)),
                  op(Node::Intersection, move(tube, at(0.5, -1, -0.5)), move(frustum, at(0.75, -0.5, -0.25))));
    };
    for (const auto& [name, kind] : {std::pair{"P ^ E", Node::Intersection}, {"P + E", Node::Union}, {"P - E", Node::Difference}}) {
        all.push_back({std::string("two meshes: ") + name, [=, kind = kind](History&) { return op(kind, meshOf(prismTree()), meshOf(frustumTree())); }});
    }
    all.push_back({"native tree ^ mesh", [=](History&) { return op(Node::Intersection, prismTree(), meshOf(frustumTree())); }});
    // A subtree evaluated on its own first, then used in a tree of larger extent (a coarser grid).
    const auto farBox = [] { return move(leafNode(Solid::cube(0.1, 0.1, 0.1), "box(0.1)"), at(4, 0, 0)); };
    const auto pTree = [] {
        const NodePtr tube = tubeNode(3, 0.5, 1.5, 8), frustum = leafNode(Solid::cylinder(0.5, 2.0, 1.5, 3), "frustum(0.5,2,1.5,3)");
        return move(op(Node::Union, move(op(Node::Intersection, move(tube, at(-0.25, -0.5, -0.5)), frustum), at(0, -1, 0.5)), frustum),
                    Matrix3x4{1, 0, 0, 0, 0, 1, 0, -1, 0, 0.25, -0.25, 0});
    };
    all.push_back({"subtree evaluated first, then in a larger tree", [=](History& history) {
                       const NodePtr e = frustumTree();
                       history.first.push_back(e);
                       return op(Node::Union, op(Node::Intersection, pTree(), e), farBox());
                   }});
    all.push_back({"subtree's mesh in a larger tree", [=](History&) { return op(Node::Union, op(Node::Intersection, pTree(), meshOf(frustumTree())), farBox()); }});
    // One mesh leaf and two tubes, axis-aligned (a crash reading past the points of a cut).
    all.push_back({"mesh leaf and two tubes", [](History&) {
                       const NodePtr tube = tubeNode(1.0, 0.25, 1.0, 4), box = leafNode(Solid::cube(0.75, 1.0, 1.5), "box(0.75,1,1.5)");
                       const auto m = [](std::array<double, 12> v) { return Matrix3x4(v); };
                       const NodePtr s7 = move(op(Node::Difference, move(box, m({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0.375, -0.125})),
                                                  move(box, m({-1, 0, 0, 0, 1, 0, 0, 0, -1, 0.375, -0.375, 0.5}))),
                                               m({1, 0, 0, 0, 0, -1, 0, 1, 0, 0, -0.125, -0.375}));
                       const NodePtr s10 = op(Node::Difference, move(box, m({0, 0, 1, 0, 1, 0, -1, 0, 0, -0.125, 0.125, -0.5})),
                                              move(box, m({1, 0, 0, 0, 1, 0, 0, 0, 1, -0.5, 0.5, -0.25})));
                       const NodePtr s14 = move(op(Node::Difference, move(box, at(0.125, -0.25, 0)), move(box, m({1, 0, 0, 0, -1, 0, 0, 0, -1, -0.375, 0.25, 0.5}))),
                                                at(-0.5, -0.5, 0));
                       const NodePtr s17 = move(op(Node::Difference, move(tube, at(-0.5, 0, -0.5)), move(box, m({0, -1, 0, 1, 0, 0, 0, 0, 1, -0.5, -0.375, -0.25}))),
                                                m({0, 0, -1, 0, 1, 0, 1, 0, 0, -0.25, 0.25, -0.5}));
                       const NodePtr leaf2 = meshOf(op(Node::Union, op(Node::Difference, s7, s10), op(Node::Union, s14, s17)));
                       return op(Node::Difference, op(Node::Difference, tube, move(leaf2, at(0.5, 0.5, 0.25))), move(tube, at(-0.125, -0.375, -0.375)));
                   }});
    // Tubes turned about another axis than their own (refused after rounding).
    for (const int n : {3, 8, 24}) {
        const double a = std::numbers::pi / 6, c = std::cos(a), s = std::sin(a);
        const Matrix3x4 turn{1, 0, 0, 0, c, s, 0, -s, c, 0, 0, 0};
        all.push_back({"turned tube, " + std::to_string(n) + " segments", [=](History&) { return move(tubeNode(1, 0.5, 1, n), turn); }});
        all.push_back({"turned cylinder - cylinder, " + std::to_string(n) + " segments", [=](History&) {
                           const NodePtr outer = leafNode(Solid::cylinder(1, 1, 1, n), "cylinder(1,1)"), inner = leafNode(Solid::cylinder(1, 0.5, 0.5, n), "cylinder(1,0.5)");
                           return move(op(Node::Difference, outer, inner), turn);
                       }});
        all.push_back({"box - turned tube, " + std::to_string(n) + " segments", [=](History&) {
                           return op(Node::Difference, leafNode(Solid::cube(1.5, 1.5, 1.5), "box(1.5)"), move(tubeNode(1, 0.5, 1, n), turn));
                       }});
    }
    // A frustum turned by a few millionths of a radian, minus its copy moved along x: corners where the
    // two nearly coincide round across the other's faces (crossing triangles, until they were moved).
    all.push_back({"slightly turned frustum - its moved copy", [](History&) {
                       const NodePtr frustum = leafNode(Solid::cylinder(1.75, 1.5, 1.25, 4), "frustum(1.75,1.5,1.25,4)");
                       const NodePtr turned = move(frustum, Matrix3x4{0.99999999999794953, -1.5984217474706575e-06, 1.2433956649158878e-06,
                                                                       1.59841339184304e-06, 0.99999999997614353, 6.719971142352213e-06,
                                                                       -1.2434064062468074e-06, -6.7199691548758267e-06, 0.9999999999766479, -1.25, -0.5, -0.5});
                       return op(Node::Difference, turned, move(turned, at(0.5, 0, 0)));
                   }});
    // A wall and two flanges whose faces meet exactly in decimal centimetres (a real cryostat's steel).
    all.push_back({"abutting boxes in decimal centimetres", [](History&) {
                       const NodePtr wall = leafNode(Solid::cube(681.2, 703.3, 863.7), "box(681.2,703.3,863.7)");
                       const NodePtr rib = leafNode(Solid::cube(22.6, 1.66, 940.5), "box(22.6,1.66,940.5)");
                       const NodePtr flange = leafNode(Solid::cube(753.8, 1.66, 22.6), "box(753.8,1.66,22.6)");
                       return op(Node::Union, op(Node::Union, wall, move(rib, at(-117.0, -352.27500000000003, 0))), move(flange, at(0, -352.48, 175.575)));
                   }});
    return all;
}

// Runs the fixtures; false when any is wrong, refused or not written as a checked solid.
bool runFixtures(const Options& options) {
    bool allRight = true;
    for (const Fixture& fixture : fixtures()) {
        History history;
        const NodePtr root = fixture.make(history);
        std::string tree;
        std::map<const Node*, int> named;
        describe(root, tree, named);
        const auto report = [&](const char* what, const std::string& detail) {
            std::printf("fixture '%s' %s: %s\n  tree: %s\n", fixture.name.c_str(), what, detail.c_str(), tree.c_str());
            std::fflush(stdout);
        };
        Counts c;
        Rng rng(1);
        Options strict = options;
        strict.verbose = true;  // refusals and unwritable results are reported
        const bool right = judge(root, history, rng, strict, c, [] {}, report) && c.agreed == 1;
        if (!right && c.wrong == 0) report("not written as a checked solid", "");
        std::printf("fixture %-48s %s\n", fixture.name.c_str(), right ? "right" : "WRONG");
        allRight &= right;
    }
    return allRight;
}

// A tree written by the kernel benchmark's `kernel_trees dump` (its leaves as the kernel bridge builds them,
// in single precision, and the tree over them), compared with the reference like a case. Tree: tokens
// "L i" (leaf mesh i) or "U|I|D m0 .. m11 a b" (node a with node b moved by the column-major matrix m),
// nodes numbered in order. Mesh file: "KBM1", a count, then per mesh vertex and triangle counts, xyz floats
// and corner triples.
bool runTreeFile(const std::string& treePath, const std::string& meshPath, const Options& options) {
    std::ifstream meshIn(meshPath, std::ios::binary);
    char magic[4] = {};
    std::uint32_t count = 0;
    meshIn.read(magic, 4);
    meshIn.read(reinterpret_cast<char*>(&count), 4);
    if (!meshIn || std::memcmp(magic, "KBM1", 4) != 0) {
        std::fprintf(stderr, "%s: not a KBM1 file\n", meshPath.c_str());
        return false;
    }
    std::vector<NodePtr> leaves;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t nv = 0, nt = 0;
        meshIn.read(reinterpret_cast<char*>(&nv), 4);
        meshIn.read(reinterpret_cast<char*>(&nt), 4);
        MeshRecord mesh;
        mesh.vertProperties.resize(std::size_t{nv} * 3);
        mesh.triVerts.resize(std::size_t{nt} * 3);
        meshIn.read(reinterpret_cast<char*>(mesh.vertProperties.data()), static_cast<std::streamsize>(mesh.vertProperties.size() * 4));
        meshIn.read(reinterpret_cast<char*>(mesh.triVerts.data()), static_cast<std::streamsize>(mesh.triVerts.size() * 4));
        if (!meshIn) {
            std::fprintf(stderr, "%s: truncated\n", meshPath.c_str());
            return false;
        }
        leaves.push_back(leafNode(nt == 0 ? Solid() : Solid::fromMesh(mesh), "leaf" + std::to_string(i)));
    }
    std::ifstream treeIn(treePath);
    std::vector<NodePtr> nodes;
    std::string token;
    while (treeIn >> token) {
        if (token == "L") {
            std::size_t leaf = 0;
            treeIn >> leaf;
            if (leaf >= leaves.size()) return false;
            nodes.push_back(leaves[leaf]);
            continue;
        }
        Matrix3x4 m{};
        for (double& x : m) treeIn >> x;
        std::size_t a = 0, b = 0;
        treeIn >> a >> b;
        if (!treeIn || a >= nodes.size() || b >= nodes.size()) return false;
        const Node::Kind kind = token == "U" ? Node::Union : token == "I" ? Node::Intersection : Node::Difference;
        const bool identity = m == Matrix3x4{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        nodes.push_back(op(kind, nodes[a], identity ? nodes[b] : move(nodes[b], m)));
    }
    if (nodes.empty()) return false;
    Counts c;
    Rng rng(1);
    Options strict = options;
    strict.verbose = true;
    const auto report = [&](const char* what, const std::string& detail) {
        std::printf("%s %s: %s\n", treePath.c_str(), what, detail.c_str());
        std::fflush(stdout);
    };
    const bool right = judge(nodes.back(), History{}, rng, strict, c, [] {}, report);
    ReferenceTree reference(nodes.back());
    std::printf("%s: %s, reference volume %.12g\n", treePath.c_str(), right && c.agreed == 1 ? "right" : right ? "not written as a checked solid" : "WRONG",
                reference.of(nodes.back())->volume());
    return right;
}

// Runs case i in a child process: a crash, a hang or a leak of the kernel's own is then a case that
// failed, and one of the reference's is a case without a reference.
bool runIsolated(long i, const Options& options, Counts& c) {
    int channel[2];
    if (pipe(channel) != 0) return runCase(i, options, c, [] {});
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        Counts own;
        bool kernelDone = false;
        const auto markKernelDone = [&] {
            if (!kernelDone) (void)!write(channel[1], "K", 1);
            kernelDone = true;
        };
        const bool right = runCase(i, options, own, markKernelDone);
        std::fflush(stdout);
        markKernelDone();
        (void)!write(channel[1], &own, sizeof own);
        _exit(right ? 0 : 1);
    }
    close(channel[1]);
    char buffer[1 + sizeof(Counts)];
    std::size_t got = 0;
    bool timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(3 * options.maxSeconds + 60);
    while (got < sizeof buffer) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{channel[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            timedOut = true;
            kill(child, SIGKILL);
            break;
        }
        const ssize_t n = read(channel[0], buffer + got, sizeof buffer - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got == sizeof buffer) {
        Counts own;
        std::memcpy(&own, buffer + 1, sizeof own);
        c.add(own);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ++c.cases;
    const std::string how = timedOut ? std::string("did not finish") : "ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (got >= 1) {
        // The kernel was done: the reference failed.
        ++c.referenceFailed;
        if (options.verbose) std::printf("case %ld [%s] no reference: %s\n", i, familyOf(i).name, how.c_str());
        return true;
    }
    ++c.wrong;
    std::printf("case %ld [%s] kernel %s\n", i, familyOf(i).name, how.c_str());
    std::fflush(stdout);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int a = 1; a < argc; ++a) {
        const auto next = [&] { return a + 1 < argc ? argv[++a] : ""; };
        if (!std::strcmp(argv[a], "--first")) options.first = std::atol(next());
        else if (!std::strcmp(argv[a], "--count")) options.count = std::atol(next());
        else if (!std::strcmp(argv[a], "--family")) options.family = next();
        else if (!std::strcmp(argv[a], "--verbose")) options.verbose = true;
        else if (!std::strcmp(argv[a], "--in-process")) options.isolate = false;
        else if (!std::strcmp(argv[a], "--fixtures")) options.fixtures = true;
        else if (!std::strcmp(argv[a], "--tree") && a + 2 < argc) {
            options.treeFile = argv[++a];
            options.meshFile = argv[++a];
        }
        else if (!std::strcmp(argv[a], "--max-seconds")) options.maxSeconds = std::atof(next());
        else {
            std::fprintf(stderr, "usage: %s [--first N] [--count N] [--family NAME] [--verbose] [--in-process] [--max-seconds S] | --fixtures | --tree TREE KBM\n", argv[0]);
            return 2;
        }
    }
    if (options.fixtures) return runFixtures(options) ? 0 : 1;
    if (!options.treeFile.empty()) return runTreeFile(options.treeFile, options.meshFile, options) ? 0 : 1;
    std::map<std::string, Counts> counts;
    bool allRight = true;
    for (long i = options.first; i < options.first + options.count; ++i) {
        if (!options.family.empty() && options.family != familyOf(i).name) continue;
        Counts& c = counts[familyOf(i).name];
        allRight &= options.isolate ? runIsolated(i, options, c) : runCase(i, options, c, [] {});
    }
    Counts total;
    std::printf("%-16s %8s %8s %8s %10s %6s %8s %9s %10s %9s\n", "family", "cases", "agreed", "refused", "unwritable", "wrong", "history",
                "points", "reference", "slowest");
    const auto row = [](const std::string& name, const Counts& c) {
        std::printf("%-16s %8ld %8ld %8ld %10ld %6ld %8ld %9ld %10ld %8.3fs\n", name.c_str(), c.cases, c.agreed, c.refused, c.unwritable, c.wrong,
                    c.historyDiffers, c.points, c.referenceFailed, c.slowest);
    };
    for (const auto& [name, c] : counts) {
        row(name, c);
        total.add(c);
    }
    row("all", total);
    return allRight ? 0 : 1;
}
