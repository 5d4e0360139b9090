#pragma once

// A semantic scene as sorted lines of text, for comparing scenes across forms that renumber records.

#include "ir/semantic_json.hpp"
#include "ir/semantic_scene.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace quarvel::test {

// Everything a scene holds, with node ids left out (nodes are known by their paths, children by their
// names in placement order) and volume ids replaced by their rank in ascending id order (the binary form
// renumbers both), as sorted lines. Shapes and materials keep their ids and their order.
inline std::vector<std::string> describeScene(const ir::semantic::Scene& s) {
    std::map<std::uint64_t, std::size_t> rank;
    for (const auto& [id, volume] : s.logVols) rank[id] = 0;
    std::size_t next = 0;
    for (auto& [id, r] : rank) r = ++next;
    const auto rankOf = [&](std::uint64_t id) { return rank.count(id) != 0 ? rank.at(id) : 0; };
    const auto matrix = [](const ir::Transform& t) { return fmt::format("{}", fmt::join(t, ",")); };
    std::vector<std::string> lines;
    for (const auto& [id, node] : s.nodes) {
        std::vector<std::string> children;
        for (const std::uint64_t child : node.children) {
            const auto found = s.nodes.find(child);
            children.push_back(found == s.nodes.end() ? "?" : found->second.name);
        }
        std::string tags;
        for (const auto& [k, v] : node.tags) tags.append(k).append("=").append(v).append(";");
        lines.push_back(fmt::format("node {} {} lv{} {} world {} tags {} from {} degradation {} children {}", node.path,
                                    node.name, rankOf(node.logVolId), matrix(node.localTransform),
                                    matrix(node.worldTransform), tags, node.sourceSystem, node.degradation.to_ulong(),
                                    fmt::join(children, ",")));
    }
    for (const auto& [id, volume] : s.logVols) {
        std::string line = fmt::format("volume {} {} shape {} material {}", rankOf(id), volume.name, volume.shapeId,
                                       volume.materialId);
        for (const auto& d : volume.daughters) {
            line += fmt::format(" [{} lv{} {}]", d.name, rankOf(d.logVolId), matrix(d.transform));
        }
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& [id, shape] : s.shapes) lines.push_back(nlohmann::json(shape).dump());
    for (const auto& [id, material] : s.materials) lines.push_back(nlohmann::json(material).dump());
    const auto root = s.nodes.find(s.rootId);
    lines.push_back(fmt::format("root {} source {}", root == s.nodes.end() ? "none" : root->second.path, s.sourceFile));
    return lines;
}

// Compares two descriptions line by line, so a failure shows the first line that differs.
inline void expectSameDescription(const ir::semantic::Scene& expected, const ir::semantic::Scene& actual) {
    const auto want = describeScene(expected);
    const auto got = describeScene(actual);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "line " << i;
}

}  // namespace quarvel::test
