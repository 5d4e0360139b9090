/*
 * Checks the JSON summary that renderSceneToJson makes of a scene, and the reading of provenance
 * records back from JSON. Most expectations compare JSON values, which ignores key order and
 * treats 1 and 1.0 as equal; dumped text is compared where order or number form matters. The
 * summary reports counts instead of vertex and index data and leaves several model fields out, so
 * it cannot be turned back into a scene.
 */
#include "ir/render_scene_json.hpp"

#include "support/render_scene_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quarvel::ir {
namespace {

using json = nlohmann::json;

TEST(RenderSceneJsonTest, EmptySceneHasTheFourKeysInByteOrder) {
    render::Scene scene;
    // No node 3 exists; the id is written as it stands, without a lookup.
    scene.rootId = 3;
    EXPECT_EQ(renderSceneToJson(scene).dump(), R"({"materials":[],"meshAssets":[],"nodes":[],"rootId":3})");
}

// Every record kind with its optional parts set and unset, against the whole expected form.
TEST(RenderSceneJsonTest, WholeSceneSummary) {
    test::RenderSceneBuilder b;
    const auto steel = b.material("steel", {0.25f, 0.5f, 0.75f, 1.0f});
    const auto glass = b.material("glass");
    // Alpha mode, cutoff, ior and specular colour are set on purpose although the expected form
    // has no keys for them: the comparison fails if the summary starts to include them.
    render::Material& g = b.materialRef(glass);
    g.alphaMode = "BLEND";
    g.alphaCutoff = 0.25f;
    g.ior = 1.5f;
    g.specularColorFactor = std::array<float, 3>{1, 1, 1};
    g.emissiveFactor = {0.5f, 0.25f, 0.0f};
    g.metallicFactor = 1.0f;
    g.doubleSided = true;

    const auto cube = b.cube("cube");
    const auto tri = b.triangle("tri");
    auto& triAsset = b.scene().meshAssets.at(tri);
    // Degradation 5 sets bits 0 and 2 and is written as a plain number. The level-of-detail hint
    // set next has no counterpart in the expected form.
    triAsset.provenance = {"tessellation_pass", "TriLV", "geo.gdml", render::Degradation(5)};
    triAsset.lodHint = render::LodHint{{0.5f, 0.5f, 0.5f}, 2.0f};
    // An empty source file drops its key, while a degradation of 0 is still written.
    b.scene().meshAssets.at(cube).provenance = {"gdml", "CubeLV", "", render::Degradation(0)};

    const auto world = b.node("world", std::nullopt);
    // Ids count from 1 separately for each kind, so {cube, steel} becomes mesh 1 with material 1,
    // and arm is node 2. The translation {1, 2, 3} lands in matrix elements 12 to 14.
    const auto arm = b.node("arm", world, {1, 2, 3}, {{cube, steel}, {tri, glass}});
    // Set only to prove that these bindings stay out of the summary.
    b.nodeRef(arm).lodMeshBindings = {{tri, steel}};
    b.nodeRef(arm).semanticNodeId = 42;
    b.nodeRef(arm).extras = render::SharedJson(json{{"layer", 3}});

    // An unset parent drops its key, but an unset semantic id is written as 0. The value
    // 0.800000011920929 is the float 0.8 widened to double, and the cube's counts are 6 faces * 4
    // vertices and 6 * 2 triangles * 3 indices.
    const json expected = json::parse(R"({
      "rootId": 1,
      "nodes": [
        {"id": 1, "name": "world", "semanticNodeId": 0, "children": [2], "meshBindings": [],
         "localTransform": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1],
         "worldTransform": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]},
        {"id": 2, "name": "arm", "semanticNodeId": 42, "parentId": 1, "children": [],
         "meshBindings": [{"meshId": 1, "materialId": 1}, {"meshId": 2, "materialId": 2}],
         "localTransform": [1,0,0,0, 0,1,0,0, 0,0,1,0, 1,2,3,1],
         "worldTransform": [1,0,0,0, 0,1,0,0, 0,0,1,0, 1,2,3,1],
         "extras": {"layer": 3}}
      ],
      "meshAssets": [
        {"id": 1, "name": "cube", "vertexCount": 24, "indexCount": 36,
         "provenance": {"sourceSystem": "gdml", "sourceName": "CubeLV", "degradation": 0}},
        {"id": 2, "name": "tri", "vertexCount": 3, "indexCount": 3,
         "provenance": {"sourceSystem": "tessellation_pass", "sourceName": "TriLV", "sourceFile": "geo.gdml",
                        "degradation": 5}}
      ],
      "materials": [
        {"id": 1, "name": "steel", "baseColorFactor": [0.25, 0.5, 0.75, 1.0], "metallicFactor": 0.0,
         "roughnessFactor": 0.5, "emissiveFactor": [0.0, 0.0, 0.0], "doubleSided": false},
        {"id": 2, "name": "glass", "baseColorFactor": [0.800000011920929, 0.800000011920929, 0.800000011920929, 1.0],
         "metallicFactor": 1.0, "roughnessFactor": 0.5, "emissiveFactor": [0.5, 0.25, 0.0], "doubleSided": true}
      ]
    })");
    const json actual = renderSceneToJson(b.scene());
    EXPECT_EQ(actual, expected) << actual.dump(2);
    // The first 40 characters end right after "id", which is enough to show that the keys come out
    // sorted and where extras falls among them.
    EXPECT_EQ(actual["nodes"][1].dump().substr(0, 40), R"({"children":[],"extras":{"layer":3},"id")");
    // Text comparison also catches what value equality cannot: the zeros must be floating-point
    // numbers, printed as 0.0 and not 0.
    EXPECT_EQ(actual["materials"][0].dump(),
              R"({"baseColorFactor":[0.25,0.5,0.75,1.0],"doubleSided":false,"emissiveFactor":[0.0,0.0,0.0],)"
              R"("id":1,"metallicFactor":0.0,"name":"steel","roughnessFactor":0.5})");
}

TEST(RenderSceneJsonTest, ExtrasAreWrittenUnlessNullOrAnEmptyContainer) {
    // What counts is emptiness of a container, not truth: 0, an empty string and false are kept,
    // and so is an array whose single element is null.
    const struct {
        json extras;
        bool written;
    } cases[] = {
        {json(), false},         {json::object(), false}, {json::array(), false}, {json(0), true},
        {json(""), true},        {json(false), true},     {json::array({json()}), true},
        {json{{"k", json()}}, true},
    };
    for (const auto& c : cases) {
        render::Node node;
        node.extras = render::SharedJson(c.extras);
        const json j = node;
        EXPECT_EQ(j.contains("extras"), c.written) << c.extras.dump();
        // Reading a missing key through operator[] on a const json is undefined behaviour, so the
        // value is compared only where the key is expected.
        if (c.written) {
            EXPECT_EQ(j["extras"], c.extras);
        }
    }
}

TEST(RenderSceneJsonTest, VertexWidensItsSixFloats) {
    const render::Vertex vertex{{1.5f, -2.0f, 0.1f}, {0.0f, 0.0f, 1.0f}};
    // 1.5 and -2 are exact in binary, but 0.1f widens to 0.10000000149011612, so a summary that
    // rounded its floats would fail here.
    EXPECT_EQ(json(vertex), json::parse(R"({"position": [1.5, -2.0, 0.10000000149011612], "normal": [0, 0, 1]})"));
}

// The summary raises nothing of its own: values JSON text cannot hold stay in the value as they are.
TEST(RenderSceneJsonTest, NonFiniteNumbersStayInTheValue) {
    test::RenderSceneBuilder b;
    auto& root = b.nodeRef(b.node("root", std::nullopt));
    root.worldTransform[13] = std::numeric_limits<float>::quiet_NaN();
    root.extras = render::SharedJson(json{{"x", std::numeric_limits<double>::quiet_NaN()}});
    b.materialRef(b.material("hot")).roughnessFactor = std::numeric_limits<float>::infinity();
    const json j = renderSceneToJson(b.scene());
    // The numbers are examined in the value itself because dump() would print them as null, and
    // with isnan because NaN is unequal even to itself.
    EXPECT_TRUE(std::isnan(j["nodes"][0]["worldTransform"][13].get<double>()));
    EXPECT_TRUE(std::isnan(j["nodes"][0]["extras"]["x"].get<double>()));
    EXPECT_TRUE(std::isinf(j["materials"][0]["roughnessFactor"].get<double>()));
}

TEST(RenderSceneJsonTest, ProvenanceReader) {
    const auto read = [](const char* text) { return json::parse(text).get<render::Provenance>(); };

    const render::Provenance full = read(R"({"sourceSystem": "gdml", "sourceName": "LV", "sourceFile": "a.gdml",
                                             "degradation": 9})");
    // The extra parentheses keep the macro from splitting the braced initialiser at its commas.
    EXPECT_EQ(full, (render::Provenance{"gdml", "LV", "a.gdml", render::Degradation(9)}));

    // Only the low four bits of the degradation stay, of a negative number those of its two's
    // complement; booleans count as 0 or 1, floats are truncated toward zero.
    const struct {
        // Examples: 21 is 0b10101 and keeps 0101, which is 5; -18 is 14 modulo 16; -1.5 first
        // becomes -1, whose low bits are all set. 1e300 is a whole multiple of 16, so nothing is
        // left of it.
        const char* value;
        unsigned long bits;
    } degradations[] = {{"0", 0},    {"21", 5},    {"255", 15},  {"3.9", 3},     {"true", 1}, {"false", 0},
                        {"-1", 15}, {"-18", 14}, {"-1.5", 15}, {"1e300", 0}, {"18446744073709551615", 15}};
    for (const auto& d : degradations) {
        // The value is spliced in as raw JSON, so "true" arrives as a boolean and "3.9" as a
        // number, not as strings.
        const auto p = read((std::string(R"({"sourceSystem": "s", "sourceName": "n", "degradation": )") + d.value + "}").c_str());
        EXPECT_EQ(p.degradation.to_ulong(), d.bits) << d.value;
        EXPECT_EQ(p.sourceFile, "");
    }
    render::Degradation alone;
    // The flags can also be read without a surrounding record: 18 is 0b10010, and its low four
    // bits give 2.
    render::from_json(json(18), alone);
    EXPECT_EQ(alone.to_ulong(), 2u);

    // The source name and the degradation are required, and a missing key is reported as
    // out_of_range, unlike a missing source file, which reads as empty.
    EXPECT_THROW(read(R"({"sourceSystem": "s", "degradation": 1})"), json::out_of_range);
    EXPECT_THROW(read(R"({"sourceSystem": "s", "sourceName": "n"})"), json::out_of_range);
    // A key that is present with the wrong type is a type_error. That includes a null source file,
    // which is not treated as absent, and a number given as a string, which is not parsed.
    for (const char* bad : {R"({"sourceSystem": 1, "sourceName": "n", "degradation": 1})",
                            R"({"sourceSystem": "s", "sourceName": "n", "sourceFile": null, "degradation": 1})",
                            R"({"sourceSystem": "s", "sourceName": "n", "degradation": "3"})"}) {
        EXPECT_THROW(read(bad), json::type_error) << bad;
    }
}

}  // namespace
}  // namespace quarvel::ir
