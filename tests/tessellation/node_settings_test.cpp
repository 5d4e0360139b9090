// Rules over defaults: tessellation settings field by field (last match), extras (first match) and
// render materials (last material rule, definitions made once, grey fallbacks once per source).

#include "tessellation/node_settings.hpp"
#include "tessellation/render_materials.hpp"

#include "pass_test_scene.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace quarvel::tessellation {
namespace {

using test::configFrom;
using testing::ElementsAre;

// The node name fills both of the view's first two strings. The tag map is static because the view
// is given its address, which has to stay valid after this helper returns. The names are string
// views too, so callers pass literals or strings that outlive the view.
selection::NodeView viewOf(std::string_view name, std::string_view material = {}) {
    static const ir::semantic::TagMap noTags;
    return selection::NodeView{name, name, material, true, &noTags};
}

// Each case is compiled from its own TOML and resolved for one node, then compared field by field,
// so a failure names the setting that went wrong.
TEST(NodeSettingsTest, SettingsTakeEachFieldFromTheLastMatchingRuleOverDefaults) {
    // The expected values are given by position: four switches beginning with skipGeometry, then
    // the segment count and the fallback. An empty pair of braces stands for the built-in
    // settings.
    struct Case {
        const char* toml;
        const char* node;
        TessellationSettings expected;
    };
    // In the second case both rules apply: the later one replaces 12 segments with 24, while
    // skip_geometry stays true from the first. In the last case nothing sets a segment count, so
    // 64 is the built-in value, and the rule's "fail" wins over the default "bbox".
    const Case cases[] = {
        {"", "a", {}},
        // later rules overwrite only the fields they set
        {R"(rules = [{ tessellation = { max_segments_circle = 12, skip_geometry = true } },
                     { tessellation = { max_segments_circle = 24 } }])",
         "a", {true, false, false, false, 24, config::FallbackMode::Skip}},
        // a rule whose match fails is passed over; defaults fill what no rule set
        {R"(rules = [{ match = "name ~= \"b*\"", tessellation = { merge_descendants = true } },
                     { match = "name ~= \"a*\"", tessellation = { drop_coincident_faces = true } }]
            [defaults.tessellation]
            fallback = "bbox"
            max_segments_circle = 8
            average_material_stack = true)",
         "a", {false, false, true, true, 8, config::FallbackMode::Bbox}},
        // a rule may switch a default off again
        {R"(rules = [{ match = "name ~= \"a\"", tessellation = { fallback = "fail", skip_geometry = false } }]
            [defaults.tessellation]
            skip_geometry = true
            fallback = "bbox")",
         "a", {false, false, false, false, 64, config::FallbackMode::Fail}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toml);
        const config::QVConfig cfg = configFrom(c.toml);
        const auto rules = compileRules(cfg);
        const auto s = resolveTessellationSettings(rules, cfg.defaults.tessellation, viewOf(c.node));
        const auto& e = c.expected;
        EXPECT_EQ(s.skipGeometry, e.skipGeometry);
        EXPECT_EQ(s.mergeDescendants, e.mergeDescendants);
        EXPECT_EQ(s.dropCoincidentFaces, e.dropCoincidentFaces);
        EXPECT_EQ(s.averageMaterialStack, e.averageMaterialStack);
        EXPECT_EQ(s.maxSegmentsCircle, e.maxSegmentsCircle);
        EXPECT_EQ(s.fallback, e.fallback);
        // The merge decision has a function of its own, which has to give the same answer as the
        // full settings. Every case in this table expects false; the next test has nodes that do
        // merge.
        EXPECT_EQ(resolveMergesSubtree(rules, cfg.defaults.tessellation, viewOf(c.node)),
                  e.mergeDescendants && !e.skipGeometry);
    }
}

// The two functions are compared with each other rather than with fixed answers, so neither can
// change how it treats rule order or skipping without the other.
TEST(NodeSettingsTest, MergeDecisionAloneAgreesWithFullResolution) {
    // a merge node that also skips its geometry does not merge: its children are walked as usual
    const config::QVConfig cfg = configFrom(R"(
        rules = [{ match = "name ~= \"m*\"", tessellation = { merge_descendants = true } },
                 { match = "name ~= \"mx\"", tessellation = { merge_descendants = false } },
                 { match = "name ~= \"ms*\"", tessellation = { skip_geometry = true } },
                 { match = "name ~= \"msk\"", tessellation = { skip_geometry = false } },
                 { match = "name ~= \"*\"", tessellation = { max_segments_circle = 9 } }]
        [defaults.tessellation]
        merge_descendants = false)");
    const auto rules = compileRules(cfg);
    // Traced through the rules: "m1" merges; "mx" has its merge switched off by the second rule;
    // "ms" would merge but skips its geometry; "msk" has that skip undone by the fourth rule and
    // merges again; "x" meets only the segment rule and keeps the default of false.
    for (const char* name : {"m1", "mx", "ms", "msk", "x"}) {
        const auto s = resolveTessellationSettings(rules, cfg.defaults.tessellation, viewOf(name));
        EXPECT_EQ(resolveMergesSubtree(rules, cfg.defaults.tessellation, viewOf(name)),
                  s.mergeDescendants && !s.skipGeometry)
            << name;
    }
}

// Extras go the opposite way to settings: the first matching rule wins and its value is taken
// whole.
TEST(NodeSettingsTest, ExtrasComeFromTheFirstMatchingRuleElseTheDefaults) {
    const config::QVConfig cfg = configFrom(R"(
        rules = [{ match = "name ~= \"b\"", extras = { which = "b-only" } },
                 { match = "name ~= \"a\"", extras = { which = "first" } },
                 { extras = { which = "second" } }]
        [defaults]
        extras = { which = "default" })");
    const auto rules = compileRules(cfg);
    const auto defaults = defaultExtras(cfg);
    // Node "a" fails the first rule and matches the other two, so it gets "first". Node "c"
    // matches only the third rule, which has no match expression and so applies to every node.
    EXPECT_EQ(resolveNodeExtras(rules, defaults, viewOf("a")).get()["which"], "first");
    EXPECT_EQ(resolveNodeExtras(rules, defaults, viewOf("c")).get()["which"], "second");
    // Every node a rule gives extras to holds the rule's one value.
    EXPECT_EQ(&resolveNodeExtras(rules, defaults, viewOf("c")).get(), &resolveNodeExtras(rules, defaults, viewOf("d")).get());

    // Without a matching rule or default extras the result is null, not an empty table.
    const config::QVConfig bare = configFrom(R"(rules = [{ match = "name ~= \"a\"", extras = { k = 1 } }])");
    EXPECT_TRUE(resolveNodeExtras(compileRules(bare), defaultExtras(bare), viewOf("z")).is_null());
    const config::QVConfig defaultsOnly = configFrom("[defaults]\nextras = { k = 2 }");
    EXPECT_EQ(resolveNodeExtras(compileRules(defaultsOnly), defaultExtras(defaultsOnly), viewOf("z")).get()["k"], 2);
}

// The tests begin a pass and call resolveRenderMaterial by hand instead of running the whole pass,
// so the materials and warnings they count come from those calls alone. GoogleTest builds a new
// fixture for each test, so no cached material carries over.
class RenderMaterialTest : public testing::Test {
protected:
    // Nodes "steel_a", "steel_b" (material Steel) and "lead" (material Lead, coloured), and "twin" whose
    // material is a second source material also named Steel.
    void SetUp() override {
        steel = scene.material("Steel");
        lead = scene.material("Lead", ir::semantic::Rgb{0.2f, 0.4f, 0.6f});
        // Same name as the first material but a different id, which shows whether fallbacks are
        // kept by id or by name.
        twin = scene.material("Steel");
        // All nodes share one box, since only names and materials matter here.
        const auto box = scene.shape(ir::semantic::Box{1, 1, 1});
        const auto world = scene.node("world", scene.volume("world", box, steel));
        nodeA = scene.node("steel_a", scene.volume("a", box, steel), world);
        nodeB = scene.node("steel_b", scene.volume("b", box, steel), world);
        nodeLead = scene.node("lead", scene.volume("l", box, lead), world);
        nodeTwin = scene.node("twin", scene.volume("t", box, twin), world);
    }

    std::unique_ptr<TessellationPass> begin(const config::QVConfig& cfg) {
        std::unique_ptr<TessellationPass> pass;
        TessellationPass::begin(pass, cfg, scene.scene());
        return pass;
    }
    const ir::semantic::Node& node(std::uint64_t id) { return scene.raw().nodes.at(id); }

    test::PassScene scene;
    std::uint64_t steel = 0, lead = 0, twin = 0;
    std::uint64_t nodeA = 0, nodeB = 0, nodeLead = 0, nodeTwin = 0;
};

TEST_F(RenderMaterialTest, LastMatchingRuleNamesTheDefinitionWhichIsMadeOnce) {
    const config::QVConfig cfg = configFrom(R"(
        rules = [{ match = "material ~= \"Steel\"", material = "dull" },
                 { match = "name ~= \"steel_a\"", material = "shiny" },
                 { match = "name ~= \"lead\"", material = "shiny" }]
        [materials.shiny]
        base_color = [0.1, 0.2, 0.3, 0.4]
        metallic = 0.9
        roughness = 0.05
        emissive = [0.5, 0.6, 0.7]
        alpha_mode = "blend"
        alpha_cutoff = 0.25
        double_sided = true
        ior = 1.45
        anisotropy = 0.3
        specular_color = [0.9, 0.8, 0.7]
        [materials.dull])");
    auto pass = begin(cfg);
    // "steel_a" matches the first rule by material and the second by name; the later one wins,
    // giving "shiny". "steel_b" matches only the first and gets "dull".
    const auto shiny = resolveRenderMaterial(*pass, steel, node(nodeA));
    const auto dull = resolveRenderMaterial(*pass, steel, node(nodeB));
    EXPECT_EQ(resolveRenderMaterial(*pass, lead, node(nodeLead)), shiny);  // another rule, the same definition
    EXPECT_NE(shiny, dull);
    // Three nodes were resolved, but only two definitions were used.
    EXPECT_EQ(pass->renderScene.materials.size(), 2u);
    EXPECT_EQ(pass->diagnostics.size(), 0u);

    const auto& m = pass->renderScene.materials.at(shiny);
    // Render material ids count from 1 in the order they are first needed, and "shiny" was
    // resolved first.
    EXPECT_EQ(m.id, 1u);
    EXPECT_EQ(m.name, "shiny");
    EXPECT_EQ(m.baseColorFactor, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(m.metallicFactor, 0.9f);
    EXPECT_EQ(m.roughnessFactor, 0.05f);
    EXPECT_EQ(m.emissiveFactor, (std::array<float, 3>{0.5f, 0.6f, 0.7f}));
    // The configuration's lower-case "blend" is written in glTF's upper-case spelling.
    EXPECT_EQ(m.alphaMode, "BLEND");
    EXPECT_EQ(m.alphaCutoff, 0.25f);
    EXPECT_TRUE(m.doubleSided);
    EXPECT_EQ(m.ior, 1.45f);
    EXPECT_EQ(m.anisotropyStrength, 0.3f);
    EXPECT_EQ(m.specularColorFactor, (std::array<float, 3>{0.9f, 0.8f, 0.7f}));
    // Properties the definition doesn't mention stay unset.
    EXPECT_FALSE(m.transmission || m.clearcoat || m.clearcoatRoughness || m.anisotropyRotation || m.specularFactor);
    // An empty definition is still a valid one: it gives an opaque material, not the grey
    // fallback.
    EXPECT_EQ(pass->renderScene.materials.at(dull).alphaMode, "OPAQUE");
}

TEST_F(RenderMaterialTest, UnmatchedOrUndefinedMaterialsFallBackOncePerSourceMaterial) {
    // "ghost" is not defined: as if no rule matched
    const config::QVConfig cfg = configFrom(R"(rules = [{ match = "name ~= \"steel_b\"", material = "ghost" }])");
    auto pass = begin(cfg);
    const auto a = resolveRenderMaterial(*pass, steel, node(nodeA));
    // This node's rule names the undefined "ghost", yet it gets the very material made for
    // "steel_a", because both have the same source material.
    EXPECT_EQ(resolveRenderMaterial(*pass, steel, node(nodeB)), a);
    const auto l = resolveRenderMaterial(*pass, lead, node(nodeLead));
    const auto t = resolveRenderMaterial(*pass, twin, node(nodeTwin));
    EXPECT_EQ(std::set<std::uint64_t>({a, l, t}).size(), 3u) << "the fallback cache is keyed by source id";

    const auto& grey = pass->renderScene.materials.at(a);
    EXPECT_EQ(grey.name, "Steel");
    EXPECT_EQ(grey.baseColorFactor, (std::array<float, 4>{0.8f, 0.8f, 0.8f, 1.0f}));
    EXPECT_EQ(grey.roughnessFactor, 0.5f);
    EXPECT_EQ(grey.metallicFactor, 0.0f);
    // A source material with a colour keeps it in the fallback, with an alpha of 1 added.
    EXPECT_EQ(pass->renderScene.materials.at(l).baseColorFactor, (std::array<float, 4>{0.2f, 0.4f, 0.6f, 1.0f}));
    // Four calls give three warnings, one per source material, each placed at the node that first
    // needed the fallback. "steel_b" adds none.
    EXPECT_THAT(test::describe(pass->diagnostics),
                ElementsAre("W QV0507 no material rule matched source material 'Steel'; using default grey fallback @ steel_a",
                            "W QV0507 no material rule matched source material 'Lead'; using its colour from the scene @ lead",
                            "W QV0507 no material rule matched source material 'Steel'; using default grey fallback @ twin"));
}

// The scene has three materials, so id 99 is not among them. The id passed in is what gets looked
// up, even though the node's own volume uses Steel.
TEST_F(RenderMaterialTest, AMaterialMissingFromTheSceneIsRefusedByName) {
    auto pass = begin(config::QVConfig{});
    // Caught by hand rather than with EXPECT_THROW, because the code, message and context of the
    // error are all checked.
    try {
        (void)resolveRenderMaterial(*pass, 99, node(nodeA));
        FAIL() << "expected an Error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), "QV0504");
        EXPECT_STREQ(e.what(), "node 'steel_a' uses material 99, which is not in the scene");
        EXPECT_EQ(e.context(), "steel_a");
    }
}

}  // namespace
}  // namespace quarvel::tessellation
