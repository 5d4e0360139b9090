#pragma once

// Shapes that a pass could not mesh: those whose mesh the primitive tessellator refused ("QV0500": an
// unknown kind, a mesh past the vertex limit, non-finite coordinates), and boolean shapes the geometry
// kernel could not mesh, which take their nodes' fallback ("QV0501" skip, "QV0502" bbox). A detector
// places such a shape on many nodes, and the refusal names only its kind; each is therefore reported
// once, where the pass first meets it, with the logical volume and the first node that place it, and the
// number of nodes left without its mesh (or given its bounding box) once the pass closes.

#include "config/config_model.hpp"
#include "ir/semantic_scene.hpp"

#include <quarvel/diagnostics.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::tessellation {

class UnmeshedShapes {
public:
    // Appends the diagnostics of a mesh just made for `shapeId` to `diagnostics`: its refusals, the first
    // time the shape is met, marked for the place, and at any later time (another segment count) not
    // again; everything else as it is.
    void take(std::uint64_t shapeId, const DiagnosticList& meshDiagnostics, const ir::semantic::LogicalVolume& volume,
              const ir::semantic::Node& node, DiagnosticList& diagnostics);

    // A node that got no mesh from `shapeId`: counted when the shape's mesh was refused.
    void leftWithoutMesh(std::uint64_t shapeId);

    // A node whose boolean shape `shapeId` the kernel could not mesh takes `fallback` (skip or bbox):
    // `warning` is appended the first time for that shape and fallback, and every node is counted.
    void fellBack(std::uint64_t shapeId, config::FallbackMode fallback, const ir::semantic::LogicalVolume& volume,
                  const ir::semantic::Node& node, Diagnostic warning, DiagnosticList& diagnostics);

    // Rewrites the marked diagnostics in `diagnostics` with their place and node count, in place.
    void close(DiagnosticList& diagnostics) const;

private:
    struct Report {
        std::vector<std::size_t> positions;  // of the marked diagnostics in the pass's list
        std::string volume;
        std::string firstNode;
        std::uint64_t nodes = 0;
    };
    std::map<std::uint64_t, Report> reports_;  // refusals, by shape id
    std::map<std::pair<std::uint64_t, config::FallbackMode>, Report> fallbacks_;
};

}  // namespace quarvel::tessellation
