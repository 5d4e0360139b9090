// The check every boolean result goes through before it is written (closed 2-manifold once equal
// positions are joined, no triangle without area, no face folded back, no crossing triangles), on the
// largest boolean meshes of the bundled detector scenes at the default 64 segments: the argument picks
// the mesh by size, largest first. Building them takes a few seconds, once.

#include "ir/json_importer.hpp"
#include "tessellation/kernel/solid.hpp"
#include "tessellation/kernel_bridge.hpp"
#include "tessellation/primitive_tessellator.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace sem = quarvel::ir::semantic;
namespace kernel = quarvel::tessellation::kernel;

struct WrittenMesh {
    std::string name;
    kernel::MeshRecord record;
};

std::vector<WrittenMesh> largestBooleanMeshes() {
    std::vector<WrittenMesh> meshes;
    const quarvel::tessellation::PrimitiveTessellator tessellator;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "scenes")) {
        if (entry.path().extension() != ".json") continue;
        const auto scene = quarvel::ir::JsonImporter{}.load(entry.path()).scene;
        for (const auto& [id, volume] : scene.logVols) {
            const auto shape = scene.shapes.find(volume.shapeId);
            if (shape == scene.shapes.end()) continue;
            const auto kind = sem::shapeKind(shape->second.params);
            if (kind != sem::ShapeKind::Union && kind != sem::ShapeKind::Intersection && kind != sem::ShapeKind::Subtraction) continue;
            const auto mesh = quarvel::tessellation::meshBooleanShape(shape->second.params, scene, tessellator, {64});
            if (mesh.indices.empty()) continue;
            WrittenMesh written{entry.path().stem().string() + "/" + volume.name, {}};
            for (const auto& v : mesh.vertices) {
                written.record.vertProperties.insert(written.record.vertProperties.end(), v.position.begin(), v.position.end());
            }
            written.record.triVerts = mesh.indices;
            meshes.push_back(std::move(written));
        }
    }
    std::sort(meshes.begin(), meshes.end(),
              [](const WrittenMesh& a, const WrittenMesh& b) { return a.record.triVerts.size() > b.record.triVerts.size(); });
    return meshes;
}

void BM_WrittenMeshCheck(benchmark::State& state) {
    static const std::vector<WrittenMesh> meshes = largestBooleanMeshes();
    const auto rank = static_cast<std::size_t>(state.range(0));
    if (rank >= meshes.size()) throw std::runtime_error("fewer boolean meshes than asked for");
    const WrittenMesh& mesh = meshes[rank];
    for (auto _ : state) {
        if (kernel::singlePrecisionStatus(mesh.record) != kernel::SolidStatus::NoError) throw std::runtime_error(mesh.name + " fails");
    }
    state.SetLabel(mesh.name);
    state.counters["triangles"] = static_cast<double>(mesh.record.triVerts.size() / 3);
}
BENCHMARK(BM_WrittenMeshCheck)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
