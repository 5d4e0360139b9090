#pragma once

// How large the semantic binary form of a scene will be, column by column, without building it. The
// transform rows come from the writer's own registry, so they are exact; the other columns follow
// simpler rules and leave out string tables of tags and source systems, shape members, material
// fields other than the id and the FlatBuffers framing (tables, vtables, vector lengths, padding).

#include "ir/semantic_scene.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quarvel::ir {

struct SemanticBufferColumnSize {
    std::string name;
    std::uint64_t bytes = 0;
};

struct SemanticBufferSizeEstimate {
    std::uint64_t nodeCount = 0;
    std::uint64_t logVolCount = 0;
    std::uint64_t daughterCount = 0;
    std::uint64_t shapeCount = 0;
    std::uint64_t booleanCount = 0;  // union, intersection and subtraction shapes
    std::uint64_t materialCount = 0;
    std::uint64_t rotationRows = 0;  // distinct rotations, the identity row included
    std::uint64_t translationRows = 0;
    std::uint64_t transformRows = 0;
    bool logVolIdsNarrow = true;  // the column would hold 16-bit values
    bool nameIndicesNarrow = true;
    bool transformIndicesNarrow = true;
    std::uint64_t totalBytes = 0;  // sum of the column estimates
    std::vector<SemanticBufferColumnSize> columns;
};

// Throws std::runtime_error when a node places a logical volume the scene lacks, or when there are
// more logical volumes than 32-bit ids can number.
SemanticBufferSizeEstimate estimateSemanticBufferSize(const semantic::Scene& scene);

// A header of counts and column widths, then one line per column, largest first.
std::string formatSemanticBufferSizeReport(const SemanticBufferSizeEstimate& estimate);

// "1.50 MiB", "1.00 KiB" or "1023 B": the largest unit that the count reaches at least once.
std::string formatByteSize(std::uint64_t bytes);

}  // namespace quarvel::ir
