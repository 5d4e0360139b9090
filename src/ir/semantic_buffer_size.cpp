/*
 * Predicts how many bytes of column data a scene takes in the binary form, without building a
 * buffer, and renders that prediction as text. Passes over nodes, volumes and shapes gather
 * distinct names, transforms and the largest volume id in use; these settle the row counts and the
 * 16- or 32-bit index widths, from which the column sizes follow. The total is the sum of the
 * listed columns, so table framing, volume and material names, tag strings and most shape
 * parameters are left out of it.
 */
#include "ir/semantic_buffer_size.hpp"

#include "ir/semantic_buffer_writer.hpp"
#include "ir/sorted_ids.hpp"
#include "ir/transform_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <variant>

namespace quarvel::ir {
namespace {

constexpr std::uint64_t kNarrowLimit = 65536;  // values below it fit a 16-bit column

const char* widthName(bool narrow) {
    return narrow ? "uint16" : "uint32";
}

// Marks the shape kinds whose rightTransform the estimate reads. The test sits in an if constexpr,
// so the read is not compiled for kinds without that field.
template <class Params>
constexpr bool isBoolean = std::is_same_v<Params, semantic::Union> || std::is_same_v<Params, semantic::Intersection> ||
                           std::is_same_v<Params, semantic::Subtraction>;

}  // namespace

SemanticBufferSizeEstimate estimateSemanticBufferSize(const semantic::Scene& scene) {
    SemanticBufferSizeEstimate e;
    e.nodeCount = scene.nodes.size();
    e.logVolCount = scene.logVols.size();
    e.shapeCount = scene.shapes.size();
    e.materialCount = scene.materials.size();

    // Shared by nodes, daughters and booleans, because their indices all refer to one set of
    // transform rows.
    TransformRegistry transforms;
    const std::vector<std::uint64_t> volumeIds = sortedIds(scene.logVols);
    LogVolRemap remap;
    remap.reserve(volumeIds.size());
    for (std::size_t i = 0; i < volumeIds.size(); ++i) {
        // Dense ids start at 1: sorted ids 7, 20, 31 become 1, 2, 3.
        remap.try_emplace(volumeIds[i], checkedU32(i + 1, "logvol remap index"));
    }

    std::uint64_t tagCount = 0;
    std::uint64_t nameBytes = 0;
    std::uint32_t largestLogVol = 0;
    // The views point into the scene's node names, so the scene must stay unchanged while this set
    // is in use.
    DenseSet<std::string_view> names;
    for (const auto& [id, node] : scene.nodes) {
        transforms.add(node.localTransform);
        tagCount += node.tags.size();
        // A name counts once however many nodes share it, plus one byte for its terminator:
        // "world" on three nodes adds 6.
        if (names.insert(node.name).second) nameBytes += node.name.size() + 1;
        const auto volume = remap.find(node.logVolId);
        if (volume == remap.end()) {
            throw std::runtime_error(fmt::format("node logvol {} missing from logical volume table", node.logVolId));
        }
        // Only volumes that nodes name count here; one reached just through daughters does not
        // widen the node column.
        largestLogVol = std::max(largestLogVol, volume->second);
    }
    for (const auto& [id, volume] : scene.logVols) {
        e.daughterCount += volume.daughters.size();
        for (const auto& daughter : volume.daughters) transforms.add(daughter.transform);
    }
    for (const auto& [id, shape] : scene.shapes) {
        std::visit(
            [&](const auto& p) {
                if constexpr (isBoolean<std::decay_t<decltype(p)>>) {
                    ++e.booleanCount;
                    transforms.add(p.rightTransform);
                }
            },
            shape.params);
    }

    // Both arrays are flat, 9 numbers per rotation and 3 per translation, so 18 rotation values
    // are 2 rows.
    e.rotationRows = transforms.rotations().size() / 9;
    e.translationRows = transforms.translations().size() / 3;
    e.transformRows = transforms.rotationRows().size();
    // This tests the largest id stored, the next two a number of rows: id 65535 is still narrow,
    // while 65536 names or transform rows already take the wide column.
    e.logVolIdsNarrow = largestLogVol < kNarrowLimit;
    e.nameIndicesNarrow = names.size() < kNarrowLimit;
    e.transformIndicesNarrow = e.transformRows < kNarrowLimit;

    const std::uint64_t nodes = e.nodeCount;
    const auto indexWidth = [](bool narrow) -> std::uint64_t { return narrow ? 2 : 4; };
    // Adding to the list and the total together keeps totalBytes equal to the sum of the columns.
    const auto add = [&](std::string name, std::uint64_t bytes) {
        e.columns.push_back({std::move(name), bytes});
        e.totalBytes += bytes;
    };
    add(e.logVolIdsNarrow ? "nodes.log_vol_ids_u16" : "nodes.log_vol_ids_u32", nodes * indexWidth(e.logVolIdsNarrow));
    add("nodes.name_table_offsets", names.size() * 4);
    add("nodes.name_table_strings", nameBytes);
    add(e.nameIndicesNarrow ? "nodes.name_indices_u16" : "nodes.name_indices_u32",
        nodes * indexWidth(e.nameIndicesNarrow));
    add(e.transformIndicesNarrow ? "nodes.transform_indices_u16" : "nodes.transform_indices_u32",
        nodes * indexWidth(e.transformIndicesNarrow));
    add("nodes.parent_ids", nodes * 4);
    add("nodes.tag_counts", nodes);
    // A tag reference is two bytes, the key's position and then the value's.
    add("nodes.tag_refs", tagCount * 2);
    add("nodes.source_system_indices", nodes);
    add("nodes.degradation", nodes);
    // Rows hold 8-byte numbers: 9 make 72 bytes, 3 make 24.
    add("transforms.rotations", e.rotationRows * 72);
    add("transforms.translations", e.translationRows * 24);
    add("transforms.transform_rot_indices", e.transformRows * 4);
    add("transforms.transform_trl_indices", e.transformRows * 4);
    add("log_vols.id", e.logVolCount * 4);
    add("log_vols.shape_id", e.logVolCount * 4);
    add("log_vols.material_id", e.logVolCount * 4);
    add("daughter.log_vol_id", e.daughterCount * 4);
    add("daughter.transform_index", e.daughterCount * 4);
    add("shapes.id", e.shapeCount * 4);
    add("bool.right_transform_index", e.booleanCount * 4);
    add("materials.id", e.materialCount * 4);
    return e;
}

std::string formatSemanticBufferSizeReport(const SemanticBufferSizeEstimate& estimate) {
    // Sorting a copy leaves the caller's estimate in its own order.
    std::vector<SemanticBufferColumnSize> columns = estimate.columns;
    // Stable, so columns of equal size keep their order in the estimate.
    std::stable_sort(columns.begin(), columns.end(), [](const auto& a, const auto& b) { return a.bytes > b.bytes; });

    std::string report = fmt::format(
        "semantic flatbuffer size report\n"
        "  nodes={} log_vols={} daughters={} shapes={} (boolean={}) materials={}\n"
        "  unique transforms: {} rows (rotations={}, translations={})\n"
        "  logical-volume ids: remapped to dense local ids\n"
        "  node log_vol_ids width: {}\n"
        "  node name_indices width: {}\n"
        "  node transform_indices width: {}\n"
        "  node ids: remapped to row order (ids column omitted)\n"
        "  topology storage: parent_ids only (children reconstructed on load)\n"
        "  estimated vector payload: {} ({})\n",
        estimate.nodeCount, estimate.logVolCount, estimate.daughterCount, estimate.shapeCount, estimate.booleanCount,
        estimate.materialCount, estimate.transformRows, estimate.rotationRows, estimate.translationRows,
        widthName(estimate.logVolIdsNarrow), widthName(estimate.nameIndicesNarrow),
        widthName(estimate.transformIndicesNarrow), estimate.totalBytes, formatByteSize(estimate.totalBytes));
    for (const auto& column : columns) {
        report += fmt::format("    {:35} {:>12} ({})\n", column.name, column.bytes, formatByteSize(column.bytes));
    }
    return report;
}

// The largest unit that reaches 1 is used: 1023 gives "1023 B", 1536 gives "1.50 KiB". Nothing
// exceeds MiB, so a gibibyte prints as "1024.00 MiB".
std::string formatByteSize(std::uint64_t bytes) {
    const double kib = static_cast<double>(bytes) / 1024.0;
    const double mib = kib / 1024.0;
    if (mib >= 1.0) return fmt::format("{:.2f} MiB", mib);
    if (kib >= 1.0) return fmt::format("{:.2f} KiB", kib);
    return fmt::format("{} B", bytes);
}

}  // namespace quarvel::ir
