#include "tessellation/unmeshed_shapes.hpp"

#include "config/message_text.hpp"

#include <fmt/format.h>

#include <utility>

namespace quarvel::tessellation {

void UnmeshedShapes::take(std::uint64_t shapeId, const DiagnosticList& meshDiagnostics,
                          const ir::semantic::LogicalVolume& volume, const ir::semantic::Node& node,
                          DiagnosticList& diagnostics) {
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
        report.positions.push_back(diagnostics.size());
        diagnostics.add(d);
    }
}

void UnmeshedShapes::leftWithoutMesh(std::uint64_t shapeId) {
    if (const auto report = reports_.find(shapeId); report != reports_.end()) ++report->second.nodes;
}

void UnmeshedShapes::close(DiagnosticList& diagnostics) const {
    if (reports_.empty()) return;
    std::map<std::size_t, std::string> places;  // by position in the list
    for (const auto& [shapeId, report] : reports_) {
        const std::string node = config::escapeForMessage(report.firstNode);
        const std::string who = report.nodes > 1
                                    ? fmt::format("node '{}' and {} more nodes get", node, report.nodes - 1)
                                    : fmt::format("node '{}' gets", node);
        const std::string place =
            fmt::format(" (logical volume '{}'; {} no mesh)", config::escapeForMessage(report.volume), who);
        for (const std::size_t position : report.positions) places.emplace(position, place);
    }
    // The list only grows: it is made again with the places filled in.
    DiagnosticList rewritten;
    const auto& items = diagnostics.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        Diagnostic d = items[i];
        if (const auto place = places.find(i); place != places.end()) d.message += place->second;
        rewritten.add(std::move(d));
    }
    diagnostics = std::move(rewritten);
}

}  // namespace quarvel::tessellation
