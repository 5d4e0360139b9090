/*
 * Adds a shape's problems to the diagnostics once, remembers their positions in the list, and
 * counts the nodes affected until close appends the place and the count to the messages. Refused
 * meshes are kept per shape, fallbacks per shape and mode. The positions are plain indices, so the
 * same list must be used throughout and may only grow until close, which is to be called once.
 */
#include "tessellation/unmeshed_shapes.hpp"

#include "config/message_text.hpp"

#include <fmt/format.h>

#include <utility>

namespace quarvel::tessellation {

namespace {

// " (logical volume 'V'; node 'N' and 2 more nodes get no mesh)"; without nodes counted, only where the
// shape is.
std::string placeOf(const std::string& volume, const std::string& firstNode, std::uint64_t nodes,
                    std::string_view what) {
    const std::string node = config::escapeForMessage(firstNode);
    std::string who;
    // take has recorded the shape, but leftWithoutMesh was not called for it.
    if (nodes == 0) {
        who = fmt::format("node '{}' places it", node);
    } else if (nodes == 1) {
        who = fmt::format("node '{}' gets {}", node, what);
    } else {
        who = fmt::format("node '{}' and {} more nodes get {}", node, nodes - 1, what);
    }
    return fmt::format(" (logical volume '{}'; {})", config::escapeForMessage(volume), who);
}

}  // namespace

void UnmeshedShapes::take(std::uint64_t shapeId, const DiagnosticList& meshDiagnostics,
                          const ir::semantic::LogicalVolume& volume, const ir::semantic::Node& node,
                          DiagnosticList& diagnostics) {
    // Read before the loop, which creates the report itself: asked inside, a second QV0500 of the
    // same mesh would be dropped.
    const bool known = reports_.contains(shapeId);
    for (const Diagnostic& d : meshDiagnostics.items()) {
        if (d.code != "QV0500") {
            diagnostics.add(d);
            continue;
        }
        if (known) continue;
        Report& report = reports_[shapeId];
        if (report.positions.empty()) {
            report.volume = volume.name;
            report.firstNode = node.name;
        }
        // The size before the add is the index the record is about to get.
        report.positions.push_back(diagnostics.size());
        diagnostics.add(d);
    }
}

void UnmeshedShapes::leftWithoutMesh(std::uint64_t shapeId) {
    // Looked up with find, so a shape without a report gets no entry.
    if (const auto report = reports_.find(shapeId); report != reports_.end()) ++report->second.nodes;
}

void UnmeshedShapes::fellBack(std::uint64_t shapeId, config::FallbackMode fallback,
                              const ir::semantic::LogicalVolume& volume, const ir::semantic::Node& node,
                              Diagnostic warning, DiagnosticList& diagnostics) {
    // The mode is part of the key, so a shape that falls back in two ways gets two warnings with
    // separate counts.
    Report& report = fallbacks_[{shapeId, fallback}];
    if (report.positions.empty()) {
        report.volume = volume.name;
        report.firstNode = node.name;
        report.positions.push_back(diagnostics.size());
        diagnostics.add(std::move(warning));
    }
    ++report.nodes;
}

void UnmeshedShapes::close(DiagnosticList& diagnostics) const {
    if (reports_.empty() && fallbacks_.empty()) return;
    std::map<std::size_t, std::string> places;  // by position in the list
    for (const auto& [shapeId, report] : reports_) {
        const std::string place = placeOf(report.volume, report.firstNode, report.nodes, "no mesh");
        for (const std::size_t position : report.positions) places.emplace(position, place);
    }
    for (const auto& [key, report] : fallbacks_) {
        const std::string_view what = key.second == config::FallbackMode::Bbox ? "its bounding box" : "no mesh";
        // A fallback report has exactly one position, taken when its first node fell back.
        places.emplace(report.positions.front(), placeOf(report.volume, report.firstNode, report.nodes, what));
    }
    // The list only grows: it is made again with the places filled in.
    DiagnosticList rewritten;
    const auto& items = diagnostics.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        Diagnostic d = items[i];
        if (const auto place = places.find(i); place != places.end()) d.message += place->second;
        rewritten.add(std::move(d));
    }
    // Replaced only after the loop, which still reads the old list.
    diagnostics = std::move(rewritten);
}

}  // namespace quarvel::tessellation
