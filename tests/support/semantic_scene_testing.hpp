#pragma once

// Shared fixtures for tests of semantic scene readers and writers: a scene that uses every shape kind
// and every optional field, and a record-by-record comparison that also checks iteration order.

#include "ir/semantic_scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quarvel::test {

inline ir::Transform translated(double x, double y, double z) {
    ir::Transform t = ir::identityTransform();
    t[12] = x;
    t[13] = y;
    t[14] = z;
    return t;
}

// Rotation by `angle` about z followed by a translation.
inline ir::Transform rotatedZ(double angle, double x, double y, double z) {
    ir::Transform t = translated(x, y, z);
    t[0] = std::cos(angle);
    t[1] = std::sin(angle);
    t[4] = -std::sin(angle);
    t[5] = std::cos(angle);
    return t;
}

// All 13 shape kinds with non-default values, records stored out of id order, tags, parents, daughters,
// colours, degradation and a source file name.
inline ir::semantic::Scene sceneWithEveryShapeKind() {
    using namespace ir::semantic;
    Scene s;
    s.rootId = 7;
    s.sourceFile = "every_kind.gdml";
    const std::vector<ShapeParams> kinds{
        Box{1.5, 2, 3},
        Tube{0.5, 2, 3, 0.25, 1.5},
        Cone{0.1, 1, 0.2, 2, 3, -0.5, 3.0},
        Trd{1, 2, 3, 4, 5},
        Para{1, 2, 3, 0.1, 0.2, 0.3},
        Pcon{0.1, 2.0, {{-5, 0, 1}, {0, 0.5, 2}, {5, 0, 1}}},
        Pgon{0, kFullTurn, 6, {{-1, 1, 2}, {1, 1, 3}}},
        Torus{0.5, 1, 10, 0, 1.0},
        Tessellated{{Triangle{{0, 0, 0, 1, 0, 0, 0, 1, 0}}, Triangle{{0, 0, 0, 0, 1, 0, 0, 0, 1e-300}}}},
        Union{12, 14, rotatedZ(0.3, 1, 2, 3)},
        Intersection{14, 12, translated(0, 0, -1)},
        Subtraction{12, 15, ir::identityTransform()},
        Unknown{"G4Ellipsoid"},
    };
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::uint64_t id = 30 - i;  // descending, so map order differs from id order
        s.shapes.insert_or_assign(id, Shape{id, kinds[i]});
    }
    s.materials.insert_or_assign(4, Material{4, "Lead", Rgb{0.25f, 0.5f, 0.1f}, 11.35});
    s.materials.insert_or_assign(2, Material{2, "Vacuum", std::nullopt, 1e-25});

    s.logVols.insert_or_assign(9, LogicalVolume{9, "WorldLV", 30, 2,
                                                {{"Child_PV", 3, translated(0, 0, 100)}, {"Other_PV", 3, rotatedZ(1, 0, 0, 0)}}});
    s.logVols.insert_or_assign(3, LogicalVolume{3, "ChildLV", 18, 4, {}});

    Node root;
    root.id = 7;
    root.name = "world";
    root.logVolId = 9;
    root.children = {2, 5};
    root.sourceSystem = "gdml";
    s.nodes.insert_or_assign(7, root);
    Node child;
    child.id = 2;
    child.name = "Child_PV";
    child.logVolId = 3;
    child.localTransform = translated(0, 0, 100);
    child.parentId = 7;
    child.tags = {{"detector", "ecal"}, {"layer", "3"}, {"quote", "a \"b\" \\ é"}};
    child.degradation = 0b1001;
    s.nodes.insert_or_assign(2, child);
    Node other;
    other.id = 5;
    other.name = "Other_PV";
    other.logVolId = 3;
    other.localTransform = rotatedZ(1, 0, 0, 0);
    other.parentId = 7;
    s.nodes.insert_or_assign(5, other);
    return s;
}

inline void expectSameTransform(const ir::Transform& a, const ir::Transform& b, const std::string& what) {
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << what << " element " << i;
}

// Same root, source file and stored records in the same iteration order. Derived fields (world
// transforms, paths) and the id counters are not compared.
inline void expectSameRecords(const ir::semantic::Scene& a, const ir::semantic::Scene& b) {
    EXPECT_EQ(a.rootId, b.rootId);
    EXPECT_EQ(a.sourceFile, b.sourceFile);
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    ASSERT_EQ(a.logVols.size(), b.logVols.size());
    ASSERT_EQ(a.shapes.size(), b.shapes.size());
    ASSERT_EQ(a.materials.size(), b.materials.size());
    for (std::size_t i = 0; i < a.nodes.size(); ++i) {
        const auto& x = a.nodes.values()[i].second;
        const auto& y = b.nodes.values()[i].second;
        const std::string what = "node #" + std::to_string(i) + " '" + x.name + "'";
        EXPECT_EQ(a.nodes.values()[i].first, b.nodes.values()[i].first) << what;
        EXPECT_EQ(x.id, y.id) << what;
        EXPECT_EQ(x.name, y.name) << what;
        EXPECT_EQ(x.logVolId, y.logVolId) << what;
        expectSameTransform(x.localTransform, y.localTransform, what);
        EXPECT_EQ(x.parentId, y.parentId) << what;
        EXPECT_EQ(x.children, y.children) << what;
        EXPECT_EQ(x.tags, y.tags) << what;
        EXPECT_EQ(x.sourceSystem, y.sourceSystem) << what;
        EXPECT_EQ(x.degradation, y.degradation) << what;
    }
    for (std::size_t i = 0; i < a.logVols.size(); ++i) {
        const auto& x = a.logVols.values()[i].second;
        const auto& y = b.logVols.values()[i].second;
        const std::string what = "volume #" + std::to_string(i) + " '" + x.name + "'";
        EXPECT_EQ(x.id, y.id) << what;
        EXPECT_EQ(x.name, y.name) << what;
        EXPECT_EQ(x.shapeId, y.shapeId) << what;
        EXPECT_EQ(x.materialId, y.materialId) << what;
        ASSERT_EQ(x.daughters.size(), y.daughters.size()) << what;
        for (std::size_t d = 0; d < x.daughters.size(); ++d) {
            EXPECT_EQ(x.daughters[d].name, y.daughters[d].name) << what;
            EXPECT_EQ(x.daughters[d].logVolId, y.daughters[d].logVolId) << what;
            expectSameTransform(x.daughters[d].transform, y.daughters[d].transform, what);
        }
    }
    for (std::size_t i = 0; i < a.shapes.size(); ++i) {
        const auto& x = a.shapes.values()[i].second;
        const auto& y = b.shapes.values()[i].second;
        EXPECT_EQ(x.id, y.id) << "shape #" << i;
        EXPECT_TRUE(ir::semantic::shapeParamsEqual(x.params, y.params)) << "shape #" << i << " id " << x.id;
    }
    for (std::size_t i = 0; i < a.materials.size(); ++i) {
        const auto& x = a.materials.values()[i].second;
        const auto& y = b.materials.values()[i].second;
        const std::string what = "material #" + std::to_string(i) + " '" + x.name + "'";
        EXPECT_EQ(x.id, y.id) << what;
        EXPECT_EQ(x.name, y.name) << what;
        EXPECT_EQ(x.density, y.density) << what;
        ASSERT_EQ(x.color.has_value(), y.color.has_value()) << what;
        if (x.color) {
            EXPECT_EQ(x.color->r, y.color->r) << what;
            EXPECT_EQ(x.color->g, y.color->g) << what;
            EXPECT_EQ(x.color->b, y.color->b) << what;
        }
    }
}

// A JSON reading fault without where its record begins in the text: only the reader of the streamed text
// knows that, not the reader of a parsed document, which otherwise fails alike.
inline std::string withoutRecordStart(std::string text) {
    if (const auto at = text.find("; the record begins at "); at != std::string::npos) text.erase(at);
    return text;
}

}  // namespace quarvel::test
