// The kernel on whole boolean trees cut out of real detectors, beside Manifold on the same leaves (the
// side-by-side benchmark of ../shared/bench/kernel/trees: its mf_eval.mjs reads what this writes).
//
//   kernel_trees dump SCENE.json SHAPE_ID OUTPREFIX [--reps N] [--segments S] [--no-dedup]
//       Reads the scene, walks the boolean tree of SHAPE_ID as the kernel bridge does, and writes
//         OUTPREFIX.kbm   one mesh per distinct leaf shape, as the bridge builds it (native box, tube,
//                         cylinder or hull, else the tessellator's mesh), in single precision
//         OUTPREFIX.tree  the tree in prefix form (below)
//       and prints one JSON line with the time of the real bridge call (tessellation::meshBooleanShape,
//       best of N; --reps 0 leaves it out) and its result.
//   kernel_trees eval TREE KBM [--reps N] [--dump OUT.kbm]
//       The kernel on those leaves: build (Solid::fromMesh), op (the tree, forced with status()), extract
//       (toMesh). One JSON line.
//   kernel_trees check MESH.kbm
//       The written-mesh check (singlePrecisionStatus) of each mesh in the file, e.g. another kernel's
//       output: one JSON line.
//
// .tree: whitespace-separated tokens in prefix order:
//   L i                      leaf mesh i of the .kbm
//   U|D|I m0 .. m11 A B      A op (B moved by m); m is the 3x4 matrix column-major (3 columns, then the
//                            translation), applied as p' = M p + t
#include "ir/semantic_json_reader.hpp"
#include "ir/semantic_scene.hpp"
#include "ir/scene_deduplication.hpp"
#include "kbm_file.hpp"
#include "tessellation/kernel/solid.hpp"
#include "tessellation/kernel_bridge.hpp"
#include "tessellation/primitive_tessellator.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace k = quarvel::tessellation::kernel;
namespace t = quarvel::tessellation;
namespace sem = quarvel::ir::semantic;

using Arr = KbmMesh;

// Sums the signed volumes of the tetrahedra that join each triangle to the origin, so the result
// is the enclosed volume only for a closed mesh wound one way; a mesh turned inside out gives the
// negative. The triangle (1,0,0), (0,1,0), (0,0,1) adds a determinant of 1, thus 1/6. The stride
// is counted in floats per vertex.
static double volumeOf(const std::vector<float>& v, const std::vector<uint32_t>& tri, size_t stride = 3) {
    double s = 0;
    for (size_t i = 0; i + 2 < tri.size(); i += 3) {
        const float* a = &v[tri[i] * stride];
        const float* b = &v[tri[i + 1] * stride];
        const float* c = &v[tri[i + 2] * stride];
        // Each product has a factor widened to double, so the single-precision coordinates are not
        // multiplied and cancelled in float.
        s += double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) - double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
             double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0]);
    }
    return s / 6;
}

using Clock = std::chrono::steady_clock;
// Runs the callable once and returns the elapsed wall time; the steady clock cannot jump back when
// the system time is set. Results leave the callable through its captures.
template <class F>
static double timeMs(F&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// ------------------------------------------------------------------ dump
struct Dumper {
    const sem::Scene& scene;
    t::PrimitiveTessellator tess;
    t::TessellationOptions options;
    // Keyed by shape id alone, unlike nodeOf, so a leaf met at two depths gets two tree lines but
    // a single mesh.
    std::map<uint64_t, int> leafIndex;  // shape id -> kbm index
    std::vector<Arr> leaves;
    std::vector<std::string> leafKinds;
    // Runs parallel to leaves and leafKinds: 1 where nativeLeaf made the solid, 0 where the
    // tessellator's mesh was used.
    std::vector<int> leafNative;
    std::ostringstream tree;
    // ops and leafUses count distinct (shape, depth) nodes, while expanded also counts the visits
    // answered from nodeOf. A root union of one leaf with itself gives ops 1, leafUses 1 and
    // expanded 3.
    int depthMax = 0, ops = 0, leafUses = 0, expanded = 0;

    // Looks the name up by the variant's index, so this list must keep the order of the
    // alternatives in ShapeParams; one inserted there shifts every later name here.
    static const char* kindName(const sem::ShapeParams& p) {
        static const char* n[] = {"box", "tube", "cone", "trd", "para", "pcon", "pgon", "torus", "tessellated", "union",
                                  "intersection", "subtraction", "unknown"};
        return n[p.index()];
    }

    // One node per (shape id, depth), as OperandBuilder's cache: returns the node's line number.
    std::map<std::pair<uint64_t, int>, int> nodeOf;
    // Number of lines written to the tree so far, hence also the number the next node will get.
    int lines = 0;
    int walk(uint64_t id, int depth) {
        ++expanded;
        if (auto f = nodeOf.find({id, depth}); f != nodeOf.end()) return f->second;
        depthMax = std::max(depthMax, depth);
        const auto& p = scene.shapes.find(id)->second.params;
        const quarvel::ir::Transform* tr = nullptr;
        uint64_t l = 0, r = 0;
        char op = 0;
        // A variant holds one alternative, so at most one of these three tests succeeds; op stays
        // 0 for a leaf.
        if (auto* u = std::get_if<sem::Union>(&p)) { op = 'U'; l = u->left; r = u->right; tr = &u->rightTransform; }
        if (auto* u = std::get_if<sem::Intersection>(&p)) { op = 'I'; l = u->left; r = u->right; tr = &u->rightTransform; }
        if (auto* u = std::get_if<sem::Subtraction>(&p)) { op = 'D'; l = u->left; r = u->right; tr = &u->rightTransform; }
        if (op) {
            ++ops;
            const int a = walk(l, depth + 1);
            const int b = walk(r, depth + 1);
            tree << op;
            char buf[64];
            for (int c = 0; c < 4; ++c)
                for (int rr = 0; rr < 3; ++rr) {
                    // Seventeen significant digits bring back the same double when parse reads the
                    // text. The index steps by 4 per column and takes three rows, which drops the
                    // fourth entry of each column: column 3 reads elements 12, 13 and 14, the
                    // translation.
                    std::snprintf(buf, sizeof buf, " %.17g", (*tr)[c * 4 + rr]);
                    tree << buf;
                }
            tree << " " << a << " " << b << "\n";
            // Stored before the counter moves on, so the cache and the return value name the same
            // line.
            nodeOf[{id, depth}] = lines;
            return lines++;
        }
        ++leafUses;
        auto it = leafIndex.find(id);
        if (it == leafIndex.end()) {
            // the leaf exactly as OperandBuilder::buildUncached makes it
            std::optional<k::Solid> s;
            bool native = false;
            // nativeSolid is internal to kernel_bridge.cpp: rebuild the same primitives through the public API
            s = nativeLeaf(p, native);
            // Shapes without a native form go through the tessellator and are then turned into a
            // solid. The diagnostics of that step are dropped here; a failure shows only as an
            // empty leaf.
            if (!s) {
                t::Mesh mesh = tess.tessellate(p, options);
                quarvel::DiagnosticList d;
                s = t::meshToManifold(mesh, d, "leaf");
            }
            Arr a;
            // A leaf that could not be built still takes its place as an empty mesh. The indices
            // in the tree therefore stay valid, and runDump reports how many there are as
            // empty_leaves.
            if (s && s->status() == k::SolidStatus::NoError) {
                auto rec = s->toMesh();
                a.v = rec.vertProperties;
                a.t = rec.triVerts;
            }
            const int idx = int(leaves.size());
            leaves.push_back(std::move(a));
            leafKinds.push_back(kindName(p));
            leafNative.push_back(native);
            it = leafIndex.emplace(id, idx).first;
        }
        tree << "L " << it->second << "\n";
        nodeOf[{id, depth}] = lines;
        return lines++;
    }

    // the bridge's native leaves, through the kernel's public constructors
    std::optional<k::Solid> nativeLeaf(const sem::ShapeParams& shape, bool& native) {
        // The flag is raised before the shape is tried and lowered again on each path that returns
        // nothing, so it is true exactly when a solid comes back.
        const int segments = options.segments;
        constexpr double kTwoPi = 2 * 3.14159265358979323846;
        // Matches only a turn of 2 pi that starts at angle 0, within 1e-6. A full tube starting
        // elsewhere takes the wedge path below, where the two halves join to the whole circle;
        // such a cone goes to the tessellator.
        auto isFullTurn = [&](double a, double d) { return std::abs(d - kTwoPi) < 1e-6 && std::abs(a) < 1e-6; };
        // Matrices are listed column by column with the translation last, the same layout as the
        // twelve numbers in the tree.
        auto translation = [](double x, double y, double z) { return k::Matrix3x4{1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z}; };
        auto rotationZ = [](double a) {
            const double c = std::cos(a), s = std::sin(a);
            return k::Matrix3x4{c, s, 0, -s, c, 0, 0, 0, 1, 0, 0, 0};
        };
        native = true;
        // The scene stores half lengths, while the kernel's constructors take full ones; hence the
        // factor 2 here and in the heights below.
        if (const auto* b = std::get_if<sem::Box>(&shape)) return k::Solid::cube(2 * b->dx, 2 * b->dy, 2 * b->dz);
        if (const auto* tt = std::get_if<sem::Tube>(&shape)) {
            const auto& tb = *tt;
            const double height = 2 * tb.dz;
            const k::Solid full = tb.rMin > 1e-9 ? k::Solid::tube(height, tb.rMin, tb.rMax, segments)
                                                 : k::Solid::cylinder(height, tb.rMax, tb.rMax, segments);
            if (isFullTurn(tb.phiStart, tb.phiDelta) && tb.rMin != 1e-9) return full;
            // The cutter is made larger than the tube so that only its faces through the axis cut.
            // With an outer radius of 1, h is 2 and the cutter is 4 wide; its height of 4 dz
            // passes the tube's 2 dz, so its ends do not coincide with the tube's caps.
            const double h = 2 * std::max(tb.rMin, tb.rMax);
            const k::Solid cutter = k::Solid::cube(2 * h, 2 * h, 4 * tb.dz);
            // The half space above the x axis, turned to the start angle: it holds the half turn
            // that begins at phiStart.
            const k::Solid a = cutter.transformed(translation(0, h, 0)).transformed(rotationZ(tb.phiStart));
            // The half space below the x axis, turned to the end angle: it holds the half turn
            // that ends at phiStart + phiDelta.
            const k::Solid b = cutter.transformed(translation(0, -h, 0)).transformed(rotationZ(tb.phiStart + tb.phiDelta));
            // Up to half a turn the sector is what both halves share; beyond that it is what
            // either covers. From 0 through pi/2, y >= 0 and x >= 0 leave the first quadrant. From
            // 0 through 3 pi/2, y >= 0 or x <= 0 gives three quadrants, where an intersection
            // would leave just one.
            const k::Solid wedge = tb.phiDelta <= 3.14159265358979323846 ? (a ^ b) : (a + b);
            return full ^ wedge;
        }
        if (const auto* c = std::get_if<sem::Cone>(&shape)) {
            // Only a solid cone over the full turn has a native form. One with a bore at either
            // end or with a partial angle returns nothing, and walk tessellates it.
            if (isFullTurn(c->phiStart, c->phiDelta) && c->rMin1 < 1e-9 && c->rMin2 < 1e-9)
                return k::Solid::cylinder(2 * c->dz, c->rMax1, c->rMax2, segments);
            native = false;
            return std::nullopt;
        }
        if (const auto* tr = std::get_if<sem::Trd>(&shape)) {
            // The first four corners lie at -dz with the half widths dx1 and dy1, the last four at
            // +dz with dx2 and dy2. The hull finds the faces itself, so the order of the corners
            // carries no winding.
            const std::array<std::array<double, 3>, 8> corners{{
                {-tr->dx1, -tr->dy1, -tr->dz}, {tr->dx1, -tr->dy1, -tr->dz}, {tr->dx1, tr->dy1, -tr->dz}, {-tr->dx1, tr->dy1, -tr->dz},
                {-tr->dx2, -tr->dy2, tr->dz}, {tr->dx2, -tr->dy2, tr->dz}, {tr->dx2, tr->dy2, tr->dz}, {-tr->dx2, tr->dy2, tr->dz},
            }};
            return k::Solid::hull(corners);
        }
        native = false;
        return std::nullopt;
    }
};

// Writes the leaves and the tree first, then runs the bridge on the same root and segment count,
// so the printed time belongs to the tree that eval will read.
static int runDump(int argc, char** argv) {
    const std::string scenePath = argv[2], prefix = argv[4];
    const uint64_t shapeId = std::stoull(argv[3]);
    int reps = 1, segments = 64;
    bool dedup = true;  // the pass deduplicates shapes by default (deduplicate_shapes = true)
    for (int i = 5; i < argc; ++i)
        if (!std::strcmp(argv[i], "--no-dedup")) dedup = false;
    for (int i = 5; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--reps")) reps = std::max(0, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--segments")) segments = std::atoi(argv[i + 1]);
    }
    sem::Scene scene;
    const double readMs = timeMs([&] { quarvel::ir::readSemanticJsonFile(scenePath, scene); });
    uint64_t merged = 0;
    // Must come before the root is chosen and walked, since merging can change which id stands for
    // a shape.
    if (dedup) merged = sem::deduplicateShapes(scene);
    uint64_t rootId = shapeId;
    // After merging, the requested id may no longer be the one in use, so a scene with exactly one
    // logical volume takes its root from there. With none, with several, or without merging, the
    // next line goes back to the id from the command line.
    for (const auto& [id, lv] : scene.logVols) rootId = lv.shapeId;  // one-node scene: the logical volume's (deduplicated) shape
    if (!dedup || scene.logVols.size() != 1) rootId = shapeId;
    Dumper d{scene, {}, {segments}, {}, {}, {}, {}, {}, 0, 0, 0, 0, {}, 0};
    d.walk(rootId, 0);
    writeKbm(prefix + ".kbm", d.leaves);
    std::ofstream(prefix + ".tree") << d.tree.str();

    // the real bridge call, as node_geometry.cpp makes it (leaves in double precision, lazy tree)
    const auto& params = scene.shapes.find(rootId)->second.params;
    t::PrimitiveTessellator tess;
    t::TessellationOptions options{segments};
    double best = 1e300;
    t::Mesh mesh;
    // With zero repetitions the mesh stays empty: the line then reports ok false, nt 0 and a null
    // time, though the leaf and tree figures are still valid.
    for (int r = 0; r < reps; ++r) {
        const double w = timeMs([&] { mesh = t::meshBooleanShape(params, scene, tess, options); });
        best = std::min(best, w);
    }
    std::vector<float> pos;
    for (const auto& v : mesh.vertices) pos.insert(pos.end(), v.position.begin(), v.position.end());
    {  // the bridge's flat-shaded result, welded on exact float positions, for the validity check
        // Flat shading repeats a position for each face, which would make every edge look open to
        // the check. Equal positions are mapped to one index here: two triangles sharing an edge
        // come in as 6 corners and leave as 4 vertices.
        std::map<std::array<float, 3>, uint32_t> at;
        Arr w;
        for (uint32_t i : mesh.indices) {
            const auto& p = mesh.vertices[i].position;
            // The candidate index is the vertex count before insertion, so it is right only if the
            // position is appended at once when it is new.
            auto [it, fresh] = at.try_emplace({p[0], p[1], p[2]}, uint32_t(w.v.size() / 3));
            if (fresh) w.v.insert(w.v.end(), p.begin(), p.end());
            w.t.push_back(it->second);
        }
        writeKbm(prefix + ".bridge.kbm", {w});
    }
    std::string warn;
    for (const auto& x : mesh.diagnostics.items()) warn += x.code + ": " + x.message + " | ";
    // Quotes, backslashes and line breaks would end or break the JSON string, so they become
    // blanks.
    for (auto& c : warn) if (c == '"' || c == '\\' || c == '\n') c = ' ';
    size_t leafTris = 0;
    for (const auto& a : d.leaves) leafTris += a.t.size() / 3;
    std::string kinds;
    // An asterisk after the kind marks a leaf that nativeLeaf built, such as "box*".
    for (size_t i = 0; i < d.leafKinds.size(); ++i)
        kinds += std::string(i ? "," : "") + "\"" + d.leafKinds[i] + (d.leafNative[i] ? "*" : "") + "\"";
    int emptyLeaves = 0;
    for (const auto& a : d.leaves) emptyLeaves += a.t.empty();
    char bridgeMs[32] = "null";  // not timed with --reps 0
    if (reps > 0) std::snprintf(bridgeMs, sizeof bridgeMs, "%.3f", best);
    std::printf("{\"dedup_merged\":%llu,\"read_ms\":%.3f,\"bridge_ms\":%s,\"reps\":%d,\"ok\":%s,\"nt\":%zu,\"volume\":%.9g,\"ops\":%d,\"depth\":%d,"
                "\"leaf_uses\":%d,\"expanded_nodes\":%d,\"leaves\":%zu,\"leaf_tris\":%zu,\"empty_leaves\":%d,\"kinds\":[%s],\"warn\":\"%s\"}\n",
                (unsigned long long)merged, readMs, bridgeMs, reps, mesh.ok && !mesh.indices.empty() ? "true" : "false", mesh.indices.size() / 3,
                volumeOf(pos, mesh.indices), d.ops, d.depthMax, d.leafUses, d.expanded, d.leaves.size(), leafTris, emptyLeaves,
                kinds.c_str(), warn.c_str());
    return 0;
}

// ------------------------------------------------------------------ eval
struct TNode {
    // For an operation this holds the letter from the file; leaf is then unused, while a, b and m
    // are unused for a leaf.
    char op = 0;  // 0 leaf
    // a and b are positions in the node list, not leaf numbers.
    int leaf = -1, a = -1, b = -1;
    k::Matrix3x4 m{};
};

// Reads one node per entry and keeps the file's order, so a node's position equals the line number
// that walk gave it. An empty input throws, which lets evalTree take the last node without a test.
static std::vector<TNode> parse(std::istream& in) {
    std::vector<TNode> out;
    std::string tok;
    while (in >> tok) {
        TNode n;
        if (tok == "L") {
            in >> n.leaf;
        } else {
            n.op = tok[0];
            for (double& x : n.m) in >> x;
            in >> n.a >> n.b;
            // An operand has to be a node already read. This rules out cycles and forward
            // references and lets evalTree work in a single pass.
            if (n.a < 0 || n.b < 0 || n.a >= int(out.size()) || n.b >= int(out.size())) throw std::runtime_error("bad tree");
        }
        out.push_back(n);
    }
    if (out.empty()) throw std::runtime_error("empty tree");
    return out;
}

// Compares exactly, so a matrix that is off by rounding still counts as a move.
static bool isIdentity(const k::Matrix3x4& m) {
    static const k::Matrix3x4 id{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    return m == id;
}

// Every node once (a node used twice is one Solid, as in the bridge's cache), right operand moved as placeRight.
static k::Solid evalTree(const std::vector<TNode>& nodes, const std::vector<k::Solid>& leaves) {
    // Sized once and never grown, so the reference to the left operand stays valid while v[i] is
    // assigned.
    std::vector<k::Solid> v(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        const TNode& n = nodes[i];
        if (!n.op) { v[i] = leaves[size_t(n.leaf)]; continue; }
        const k::Solid& a = v[size_t(n.a)];
        // A copy, because the move belongs to this use alone: another operation may refer to the
        // same node with a different matrix.
        k::Solid b = v[size_t(n.b)];
        if (!isIdentity(n.m)) b = b.transformed(n.m);
        v[i] = n.op == 'U' ? a + b : n.op == 'I' ? (a ^ b) : a - b;
    }
    // The root is the last node, since walk writes it after everything below it.
    return v.back();
}

// Times three phases per repetition and keeps the fastest of each separately, so the three figures
// may come from different repetitions. The first error ends the loop, and the JSON line is printed
// all the same.
static int runEval(int argc, char** argv) {
    const std::string treePath = argv[2], kbm = argv[3];
    std::string dump;
    int reps = 1;
    for (int i = 4; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--reps")) reps = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--dump")) dump = argv[i + 1];
    }
    std::ifstream tin(treePath);
    const auto root = parse(tin);
    const auto ms = readKbm(kbm);
    std::map<std::string, double> best;
    // Keeps the smallest time per key. The map is sorted, so the phases are printed as build,
    // extract, op and not in the order they run.
    auto add = [&](const char* key, double ms) {
        auto it = best.find(key);
        if (it == best.end() || ms < it->second) best[key] = ms;
    };
    std::string error;
    int status = 0, spStatus = 0;
    k::MeshRecord out;
    for (int r = 0; r < reps && error.empty(); ++r) {
        std::vector<k::Solid> in(ms.size());
        add("build", timeMs([&] {
            for (size_t i = 0; i < ms.size(); ++i) {
                k::MeshRecord rec;
                rec.vertProperties = ms[i].v;
                rec.triVerts = ms[i].t;
                // A leaf that dump left empty becomes a default solid rather than going through
                // fromMesh.
                in[i] = ms[i].t.empty() ? k::Solid() : k::Solid::fromMesh(rec);
            }
        }));
        // Checked outside the timed block and before the tree is evaluated, so a bad leaf is
        // reported as an input error and not as a failed operation.
        for (const auto& s : in)
            if (s.status() != k::SolidStatus::NoError) error = "input status " + std::to_string(int(s.status()));
        if (!error.empty()) break;
        k::Solid result;
        add("op", timeMs([&] {
            try {
                result = evalTree(root, in);
                // Asking for the status inside the timed block keeps the evaluation in "op";
                // otherwise a lazy tree would do its work during "extract".
                status = int(result.status());
            } catch (const std::exception& e) {
                // Caught here so that the message reaches the error field of the normal line
                // instead of the shorter one printed by main.
                error = e.what();
            }
        }));
        if (!error.empty()) break;
        add("extract", timeMs([&] { out = result.toMesh(); }));
        spStatus = int(k::singlePrecisionStatus(out));
    }
    for (auto& c : error) if (c == '"' || c == '\\' || c == '\n') c = ' ';
    // Success needs all three: no exception or bad input, a good status from the kernel, and a
    // mesh that still passes after rounding to single precision.
    const bool ok = error.empty() && status == 0 && spStatus == 0;
    std::printf("{\"side\":\"quarvel\",\"reps\":%d,\"ok\":%s,\"status\":%d,\"sp_status\":%d,\"error\":\"%s\",\"t\":{", reps,
                ok ? "true" : "false", status, spStatus, error.c_str());
    bool first = true;
    for (auto& kv : best) {
        std::printf("%s\"%s\":%.3f", first ? "" : ",", kv.first.c_str(), kv.second);
        first = false;
    }
    std::printf("},\"out\":{\"nv\":%zu,\"nt\":%zu,\"volume\":%.9g}}\n", out.vertProperties.size() / 3, out.triVerts.size() / 3,
                volumeOf(out.vertProperties, out.triVerts));
    // Written whatever the outcome, so the mesh of a failed check can be looked at; it comes from
    // the last repetition that reached extraction.
    if (!dump.empty()) writeKbm(dump, {Arr{out.vertProperties, out.triVerts}});
    return ok ? 0 : 1;
}

// Prints the status codes as it goes and collects the defect records in a string, because both
// arrays are filled by one loop but must follow each other in the output. Entry i of each belongs
// to mesh i.
static int runCheck(const char* path) {
    std::string defects;
    std::printf("{\"status\":[");
    bool first = true, ok = true;
    for (const auto& m : readKbm(path)) {
        k::MeshRecord rec;
        rec.vertProperties = m.v;
        rec.triVerts = m.t;
        const int status = int(k::singlePrecisionStatus(rec));
        ok = ok && status == 0;
        std::printf("%s%d", first ? "" : ",", status);
        // The defects are counted only for a mesh that failed; one that passed gets a record of
        // defaults, which keeps the two arrays the same length.
        const k::MeshDefects d = status == 0 ? k::MeshDefects{} : k::singlePrecisionDefects(rec);
        char line[256];
        std::snprintf(line, sizeof line,
                      "%s{\"flat\":%zu,\"open\":%zu,\"non_manifold\":%zu,\"turned_over\":%zu,\"no_volume\":%s,\"folded\":%zu,\"crossing\":%zu}",
                      first ? "" : ",", d.flatTriangles, d.openEdges, d.nonManifoldEdges, d.turnedOverParts, d.noVolume ? "true" : "false",
                      d.foldedPairs, d.crossingPairs);
        defects += line;
        first = false;
    }
    std::printf("],\"defects\":[%s]}\n", defects.c_str());
    return ok ? 0 : 1;
}

// Exit codes: 0 for success, 1 when a mode reports failure or throws, 2 when the arguments match
// no mode. The counts tested here guarantee the positional arguments that each mode reads without
// checking.
int main(int argc, char** argv) {
    try {
        if (argc == 3 && !std::strcmp(argv[1], "check")) return runCheck(argv[2]);
        if (argc >= 5 && !std::strcmp(argv[1], "dump")) return runDump(argc, argv);
        if (argc >= 4 && !std::strcmp(argv[1], "eval")) return runEval(argc, argv);
    } catch (const std::exception& e) {
        std::printf("{\"ok\":false,\"error\":\"%s\"}\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: kernel_trees dump SCENE SHAPE_ID OUTPREFIX [--reps N] | kernel_trees eval TREE KBM [--reps N] [--dump OUT]\n");
    return 2;
}
