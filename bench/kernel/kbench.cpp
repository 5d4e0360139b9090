// The geometry kernel on mesh files of the kernel benchmark (format KBM1: a count of meshes, then per
// mesh its vertex and triangle counts, float xyz and uint32 corners), timed the way the other kernels of
// that benchmark are. One JSON line out.
//
//   kbench MODE FILE [--reps N] [--dump OUT.kbm]
//   MODE: union | difference | intersection | chain-union | chain-difference | diff-batched | hull
//
// Phases (ms, best of N):
//   build    float arrays -> kernel::Solid::fromMesh (all inputs: the checks every input gets, exact copy)
//   op       the kernel's operators (+ - ^) and the evaluation of the result they defer to (status());
//            chains are written one operation at a time and left to the kernel to batch; hull:
//            Solid::hull on doubles
//   extract  Solid::toMesh (float xyz + shared-vertex triangles, rounded and repaired)
//   bridge   hull only: tessellation::convexHullMesh(float points) as the tessellation pass calls it
//            (sort+unique, hull, flat-shaded mesh)
#include "tessellation/kernel/solid.hpp"
#include "tessellation/kernel_bridge.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace k = quarvel::tessellation::kernel;

// One mesh as flat arrays: three floats per vertex in v and three corner indices per triangle in
// t, so 8 vertices and 12 triangles make 24 floats and 36 indices. The indices count from the
// mesh's own first vertex, which is why concat has to shift them.
struct Arr {
    std::vector<float> v;
    std::vector<uint32_t> t;
};

// Reads the counts and arrays as raw bytes straight into memory, so the host must share the file's
// byte order and 4-byte float. Throws when the file can't be opened, the magic differs or the data
// ends early; a count of zero meshes gives an empty vector.
static std::vector<Arr> readKbm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    char magic[4];
    uint32_t n = 0;
    in.read(magic, 4);
    in.read(reinterpret_cast<char*>(&n), 4);
    if (!in || std::memcmp(magic, "KBM1", 4) != 0) throw std::runtime_error("not KBM1");
    std::vector<Arr> out(n);
    for (auto& a : out) {
        uint32_t nv = 0, nt = 0;
        in.read(reinterpret_cast<char*>(&nv), 4);
        in.read(reinterpret_cast<char*>(&nt), 4);
        a.v.resize(size_t(nv) * 3);
        a.t.resize(size_t(nt) * 3);
        in.read(reinterpret_cast<char*>(a.v.data()), std::streamsize(a.v.size() * 4));
        in.read(reinterpret_cast<char*>(a.t.data()), std::streamsize(a.t.size() * 4));
        // One check per mesh is enough: once a read falls short the stream stays failed and the
        // later reads do nothing.
        if (!in) throw std::runtime_error("truncated");
    }
    return out;
}

// Writes a file holding exactly one mesh in the layout readKbm expects, so a dumped result can
// serve as input to another run.
static void writeKbm(const std::string& path, const std::vector<float>& v, const std::vector<uint32_t>& t) {
    std::ofstream o(path, std::ios::binary);
    const uint32_t n = 1, nv = uint32_t(v.size() / 3), nt = uint32_t(t.size() / 3);
    o.write("KBM1", 4);
    o.write(reinterpret_cast<const char*>(&n), 4);
    o.write(reinterpret_cast<const char*>(&nv), 4);
    o.write(reinterpret_cast<const char*>(&nt), 4);
    o.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 4));
    o.write(reinterpret_cast<const char*>(t.data()), std::streamsize(t.size() * 4));
}

// Joins the meshes from index `from` onwards into one, without merging equal vertices.
static Arr concat(const std::vector<Arr>& ms, size_t from) {
    Arr r;
    for (size_t i = from; i < ms.size(); ++i) {
        // Must be taken before this mesh's vertices are appended: after a first mesh of 8
        // vertices, corner 0 of the second becomes 8.
        const uint32_t off = uint32_t(r.v.size() / 3);
        r.v.insert(r.v.end(), ms[i].v.begin(), ms[i].v.end());
        for (uint32_t t : ms[i].t) r.t.push_back(t + off);
    }
    return r;
}

using Clock = std::chrono::steady_clock;
struct Times {
    std::map<std::string, double> best;
    // Keeps the smallest time per phase: 5.0, 4.2 and 4.8 ms leave 4.2. The map is sorted, so
    // phases print alphabetically, not in the order they ran.
    void add(const std::string& key, double ms) {
        auto it = best.find(key);
        if (it == best.end() || ms < it->second) best[key] = ms;
    }
};
template <class F>
static double timeMs(F&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Exit code 0 means a good result, 1 a recorded error or nonzero status, and 2 bad usage or an
// unknown mode.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODE FILE [--reps N] [--dump OUT.kbm]\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1], file = argv[2], dump;
    int reps = 3;
    // Options come in flag and value pairs; a last flag without a value is ignored.
    for (int i = 3; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--reps")) reps = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--dump")) dump = argv[i + 1];
    }
    std::vector<Arr> ms = readKbm(file);
    Times T;
    // The huge start value lets the first repetition replace both figures.
    double cpuOp = 0, wallOp = 1e300;
    std::string error;
    int status = 0;
    k::MeshRecord out;
    size_t bridgeTris = 0;

    if (mode == "hull") {
        for (int r = 0; r < reps; ++r) {
            // The vertices of all meshes form one point cloud; the triangles play no part in a
            // hull.
            std::vector<std::array<double, 3>> pts;
            T.add("build", timeMs([&] {
                for (const auto& a : ms)
                    for (size_t i = 0; i + 2 < a.v.size(); i += 3) pts.push_back({a.v[i], a.v[i + 1], a.v[i + 2]});
            }));
            k::Solid hull;
            const std::clock_t c0 = std::clock();
            const double w = timeMs([&] { hull = k::Solid::hull(pts); });
            // CPU time is taken from the same repetition as the best wall time, so their ratio
            // describes one run.
            if (w < wallOp) { wallOp = w; cpuOp = 1000.0 * double(std::clock() - c0) / CLOCKS_PER_SEC; }
            T.add("op", w);
            status = int(hull.status());
            T.add("extract", timeMs([&] { out = hull.toMesh(); }));
            // Filled outside the timer, so "bridge" covers only the convexHullMesh call.
            std::vector<std::array<float, 3>> fpts;
            for (const auto& a : ms)
                for (size_t i = 0; i + 2 < a.v.size(); i += 3) fpts.push_back({a.v[i], a.v[i + 1], a.v[i + 2]});
            T.add("bridge", timeMs([&] { bridgeTris = quarvel::tessellation::convexHullMesh(fpts).indices.size() / 3; }));
        }
    } else {
        // The single-operation modes use just the first two meshes. diff-batched first merges
        // every mesh after the first into one, so a single subtraction replaces the chain.
        char op = 0;
        bool chain = false;
        if (mode == "union") op = '+';
        else if (mode == "difference") op = '-';
        else if (mode == "intersection") op = '^';
        else if (mode == "chain-union") { op = '+'; chain = true; }
        else if (mode == "chain-difference") { op = '-'; chain = true; }
        else if (mode == "diff-batched") { op = '-'; ms = {ms[0], concat(ms, 1)}; }
        else { std::fprintf(stderr, "unknown mode\n"); return 2; }
        auto apply = [op](const k::Solid& a, const k::Solid& b) {
            return op == '+' ? a + b : op == '-' ? a - b : a ^ b;
        };
        for (int r = 0; r < reps && error.empty(); ++r) {
            std::vector<k::Solid> in(ms.size());
            T.add("build", timeMs([&] {
                for (size_t i = 0; i < ms.size(); ++i) {
                    // A fresh record per input and repetition, so copying the arrays counts
                    // towards "build".
                    k::MeshRecord rec;
                    rec.vertProperties = ms[i].v;
                    rec.triVerts = ms[i].t;
                    in[i] = k::Solid::fromMesh(rec);
                }
            }));
            // Checked outside the timers; a bad input ends the run before any operation is timed.
            for (const auto& s : in)
                if (s.status() != k::SolidStatus::NoError) error = "input status " + std::to_string(int(s.status()));
            if (!error.empty()) break;
            k::Solid result;
            const std::clock_t c0 = std::clock();
            const double w = timeMs([&] {
                // Caught inside the timed lambda, so a throwing repetition still records its time
                // and the JSON line is still printed; the loop condition then stops further
                // repetitions.
                try {
                    if (chain) {
                        result = in[0];
                        // Folds from the left: three inputs under '-' give (in[0] - in[1]) -
                        // in[2].
                        for (size_t i = 1; i < in.size(); ++i) result = apply(result, in[i]);
                    } else {
                        result = apply(in[0], in[1]);
                    }
                    status = int(result.status());  // operations are deferred until their result is asked for
                } catch (const std::exception& e) {
                    error = e.what();
                }
            });
            if (w < wallOp) { wallOp = w; cpuOp = 1000.0 * double(std::clock() - c0) / CLOCKS_PER_SEC; }
            T.add("op", w);
            T.add("extract", timeMs([&] { out = result.toMesh(); }));
        }
    }
    // Quotes, backslashes and newlines would break the JSON string below, so they become spaces.
    for (auto& c : error) if (c == '"' || c == '\\' || c == '\n') c = ' ';
    // Both tests are needed: a rejected input sets only the error text and leaves status at 0.
    const bool ok = error.empty() && status == 0;
    std::printf("{\"mode\":\"%s\",\"reps\":%d,\"ok\":%s,\"status\":%d,\"error\":\"%s\",\"t\":{", mode.c_str(), reps,
                ok ? "true" : "false", status, error.c_str());
    bool first = true;
    for (auto& kv : T.best) {
        std::printf("%s\"%s\":%.3f", first ? "" : ",", kv.first.c_str(), kv.second);
        first = false;
    }
    // 30 ms of CPU over 10 ms of wall time prints 3.000, meaning about three cores were busy. If
    // no operation ran, this prints 0.000.
    std::printf("},\"cpu_over_wall_op\":%.3f,\"out\":{\"nv\":%zu,\"nt\":%zu}", cpuOp / wallOp, out.vertProperties.size() / 3,
                out.triVerts.size() / 3);
    if (mode == "hull") std::printf(",\"bridge_tris\":%zu", bridgeTris);
    std::printf("}\n");
    // The dump holds the mesh of the last repetition extracted, not of the fastest, and is written
    // even when ok is false.
    if (!dump.empty()) writeKbm(dump, out.vertProperties, out.triVerts);
    return ok ? 0 : 1;
}
