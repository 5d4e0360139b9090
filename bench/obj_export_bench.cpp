// Writing a large render scene as OBJ: every binding's vertices are transformed and printed as text.
// BM_WriteObjDetector writes a scene the size of a large calorimeter export (about 470 MB of OBJ: placed
// and turned modules, positions of metres with many digits) and, in turn, the same number of bytes
// through the same file layer: the floor any text export stands on.

#include "ir/obj_exporter.hpp"
#include "ir/output_file.hpp"
#include "tessellation/primitive_tessellator.hpp"

#include "big_render_scene.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace quarvel::ir;
using quarvel::bench::bigScene;
using quarvel::tessellation::Mesh;

ExportOptions objOptions() {
    ExportOptions options;
    options.format = ExportFormat::Obj;
    options.bake_unit_scale = true;
    return options;
}

std::filesystem::path benchPath() { return std::filesystem::temp_directory_path() / "quarvel-bench.obj"; }

void removeOutput(const std::filesystem::path& path) {
    std::filesystem::remove(path);
    std::filesystem::remove(std::filesystem::path(path).replace_extension(".mtl"));
}

// Each timed write starts on an empty disk cache: the last file is gone and written back, so no write
// waits on the one before it.
void startFresh(const std::filesystem::path& path) {
    removeOutput(path);
    ::sync();
}

void BM_WriteObj(benchmark::State& state) {
    // Few vertices per mesh: OBJ repeats every mesh per binding, so output grows with nodes x vertices.
    const auto scene = bigScene(static_cast<std::size_t>(state.range(0)), 100, 200);
    const auto path = benchPath();
    for (auto _ : state) ObjExporter{}.write(scene, path, objOptions());
    const auto bytes = std::filesystem::file_size(path);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    removeOutput(path);
}

BENCHMARK(BM_WriteObj)->Arg(10000)->Unit(benchmark::kMillisecond);

constexpr std::size_t kModules = 16000;
constexpr std::size_t kModuleShapes = 200;

// Meshes as the tessellator makes them (every face with vertices of its own): hollow tubes of 16 to 64
// segments, boxes and trapezoids, sized in millimetres.
render::MeshAsset moduleMesh(std::size_t k) {
    namespace sem = quarvel::ir::semantic;
    const double size = 20.0 + static_cast<double>(k % 13) * 7.31;
    sem::ShapeParams shape;
    std::int32_t segments = 64;
    switch (k % 4) {
    case 0: shape = sem::Box{size, size * 0.9, 150.0 + static_cast<double>(k)}; break;
    case 1: shape = sem::Trd{size, size * 1.1, size * 0.8, size * 0.85, 200.0}; break;
    default:
        shape = sem::Tube{size * 0.25, size * 0.3, 150.0 + static_cast<double>(k)};
        segments = 16 << (k % 3);
        break;
    }
    Mesh mesh = quarvel::tessellation::PrimitiveTessellator{}.tessellate(shape, {segments});
    render::MeshAsset asset;
    asset.name = "module " + std::to_string(k);
    asset.vertices = std::move(mesh.vertices);
    asset.indices = std::move(mesh.indices);
    return asset;
}

// Modules on a wall 12 m across, 12.5 m downstream, each turned a little about all three axes: world
// transforms with full rotations and translations in millimetres.
render::Scene detectorScene() {
    render::Scene scene = bigScene(kModules, kModuleShapes, 3);
    for (auto& [id, mesh] : scene.meshAssets) mesh = moduleMesh(id);
    std::size_t k = 0;
    for (auto& [id, node] : scene.nodes) {
        if (node.meshBindings.empty()) continue;
        const double a = 0.001 * static_cast<double>(k % 97), b = 0.002 * static_cast<double>(k % 89);
        const double c = 0.0005 * static_cast<double>(k % 83);
        const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                     sc = std::sin(c);
        // Rz(c) * Ry(b) * Rx(a), column-major.
        const double m[9] = {cc * cb, sc * cb, -sb,
                             cc * sb * sa - sc * ca, sc * sb * sa + cc * ca, cb * sa,
                             cc * sb * ca + sc * sa, sc * sb * ca - cc * sa, cb * ca};
        auto& w = node.worldTransform;
        for (int col = 0; col < 3; ++col) {
            for (int row = 0; row < 3; ++row) w[static_cast<std::size_t>(col * 4 + row)] = static_cast<float>(m[col * 3 + row]);
        }
        w[12] = static_cast<float>(-6000.0 + 121.3 * static_cast<double>(k % 99));
        w[13] = static_cast<float>(-5000.0 + 83.7 * static_cast<double>(k / 99 % 121));
        w[14] = static_cast<float>(12500.0 + 0.37 * static_cast<double>(k % 7));
        ++k;
    }
    return scene;
}

// Seconds that `work` takes.
template <class Work>
double seconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void flushToDisk(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// `count` bytes in pieces of 1 MiB, through the file layer the exporters use.
void writeBytes(const std::filesystem::path& path, std::uintmax_t count) {
    static const std::vector<char> piece(std::size_t{1} << 20, 'v');
    OutputFile file(path);
    for (std::uintmax_t left = count; left > 0;) {
        const std::size_t n = left < piece.size() ? static_cast<std::size_t>(left) : piece.size();
        file.write(piece.data(), n);
        left -= n;
    }
    file.close();
}

// The export of the detector scene and the writing of as many bytes, in turn: the reported time is the
// export's; "ratio" is the export's time over the bytes' time, pair by pair summed. With the argument 1
// both files are also flushed to disk before their time ends.
void BM_WriteObjDetector(benchmark::State& state) {
    const bool toDisk = state.range(0) != 0;
    const auto scene = detectorScene();
    const auto path = benchPath();
    double exportSeconds = 0;
    double bytesSeconds = 0;
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        startFresh(path);
        const double exported = seconds([&] {
            ObjExporter{}.write(scene, path, objOptions());
            if (toDisk) flushToDisk(path);
        });
        bytes = std::filesystem::file_size(path);
        startFresh(path);
        bytesSeconds += seconds([&] {
            writeBytes(path, bytes);
            if (toDisk) flushToDisk(path);
        });
        exportSeconds += exported;
        state.SetIterationTime(exported);
    }
    removeOutput(path);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["bytes_ms"] = bytesSeconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["ratio"] = exportSeconds / bytesSeconds;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_WriteObjDetector)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
