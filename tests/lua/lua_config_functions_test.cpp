// The script functions config, export and material.

#include "lua_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quarvel::config::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Runs short Lua scripts through the evaluator, then compares the resulting config values with
// expected ones and, in many tests, the complete list of diagnostic lines. Such a line holds a
// severity letter, a code, the message and, after the @, either a script position or a config
// path. Tests built on a case table loop over it and print the script on failure. The later
// material tests go through a helper that wraps an options table in one material call and hands
// back the single definition stored, leaving diagnostics unchecked.
TEST(LuaConfigFunction, SetsOnlyTheFlagsItIsGiven) {
    const struct {
        const char* script;
        // Flags expected once the whole script has run. Where no call gave a valid boolean the
        // default stays, false for this one and true for the next, so 1 and 'no' in the first case
        // change nothing.
        bool hoist;
        bool deduplicate;
        // Complete and in order; an empty list demands silence. The key [3] and the call config()
        // without arguments therefore must produce no warning, whereas 'foo' and config(5) each
        // produce one.
        std::vector<std::string> diagnostics;
    } cases[] = {
        {"config{hoist_orphans = 1, deduplicate_shapes = 'no'}", false, true,
         {"W QV0005 config: 'hoist_orphans' must be a boolean, not the integer 1; the value is ignored @ /cfg/main.lua:1",
          "W QV0005 config: 'deduplicate_shapes' must be a boolean, not the string 'no'; the value is ignored @ "
          "/cfg/main.lua:1"}},
        {"config{hoist_orphans = true, foo = 1, [3] = true}", true, true,
         {"W QV0005 config: unknown key 'foo' @ config"}},
        {"config{deduplicate_shapes = false}\nconfig{hoist_orphans = true}", true, false, {}},
        {"config{hoist_orphans = true}\nconfig{hoist_orphans = false}", false, true, {}},
        {"config(5)\nconfig()", false, true,
         {"W QV0005 config: the options must be a table, not the integer 5; they are ignored @ /cfg/main.lua:1"}},
    };
    // Successive config calls merge: in the third case the second call leaves the deduplicate flag
    // false as the first set it. In the fourth the same flag is given twice and the later value
    // wins.
    for (const auto& c : cases) {
        const auto result = evaluate(c.script);
        EXPECT_EQ(result.config.hoistOrphans, c.hoist) << c.script;
        EXPECT_EQ(result.config.deduplicateShapes, c.deduplicate) << c.script;
        EXPECT_THAT(describe(result.diagnostics), ElementsAreArray(c.diagnostics)) << c.script;
    }
}

// The error concerns only the misplaced key: the obj entry is still stored with its unit_scale. An
// unknown format stores nothing and gets its own warning after the key error, while its ordinary
// unknown key 'colour' goes unreported.
TEST(LuaExportFunction, RestrictedKeysAreErrorsForOtherFormats) {
    const auto obj = evaluate("export('obj', {unit_scale = 2, multi_scene = true})");
    EXPECT_THAT(describe(obj.diagnostics),
                ElementsAre("E QV0001 'multi_scene' is only valid under export('gltf') or export('glb'), "
                            "not export('obj') @ export.obj"));
    // Stops the test here if the entry is absent, since at() below would throw.
    ASSERT_TRUE(obj.config.exports.contains("obj"));
    EXPECT_EQ(std::get<ObjExportEntry>(obj.config.exports.at("obj")).unitScale, 2.0);

    const auto unknown = evaluate("export('fbx', {bake_unit_scale = true, colour = 'red'})");
    EXPECT_THAT(describe(unknown.diagnostics),
                ElementsAre("E QV0001 'bake_unit_scale' is only valid under export('gltf') or export('glb'), "
                            "not export('fbx') @ export.fbx",
                            "W QV0005 unknown export format 'fbx'; expected gltf, glb, or obj @ export"));
    EXPECT_TRUE(unknown.config.exports.empty());
}

// Replacement is total, not a merge: the second gltf call names neither multi_scene nor
// scene_name_separator, so the values from the first call must be gone.
TEST(LuaExportFunction, EachCallReplacesTheEntryOfItsFormat) {
    const auto result = evaluate(R"(
        export("gltf", {multi_scene = true, scene_name_separator = "/"})
        export("gltf", {unit_scale = 0.001, bake_unit_scale = 1, colour = 1})
        export("glb")
    )");
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre("W QV0005 export.gltf: unknown key 'colour' @ export.gltf",
                            "W QV0005 export.gltf: 'bake_unit_scale' must be a boolean, not the integer 1; the value "
                            "is ignored @ /cfg/main.lua:3"));
    ASSERT_EQ(result.config.exports.size(), 2u);
    const auto& gltf = std::get<GltfExportEntry>(result.config.exports.at("gltf"));
    EXPECT_EQ(gltf.unitScale, 0.001);
    EXPECT_FALSE(gltf.multiScene.has_value());
    EXPECT_FALSE(gltf.bakeUnitScale.has_value());  // a number is not a flag
    EXPECT_FALSE(gltf.sceneNameSeparator.has_value());
    const auto& glb = std::get<GltfExportEntry>(result.config.exports.at("glb"));
    // Asks whether a value is present, not what it is, so a stored false would fail here as well.
    EXPECT_FALSE(glb.unitScale || glb.bakeUnitScale || glb.multiScene || glb.sceneNameSeparator);
}

// Numbers become text before the format lookup, and a missing argument counts as an empty name.
// None of them raises a script error, so all three calls run and warn.
TEST(LuaExportFunction, FormatNamesAreConvertedLikeInterpreterStrings) {
    EXPECT_THAT(diagnosticsOf("export(5)\nexport(1.5)\nexport()"),
                ElementsAre("W QV0005 unknown export format '5'; expected gltf, glb, or obj @ export",
                            "W QV0005 unknown export format '1.5'; expected gltf, glb, or obj @ export",
                            "W QV0005 unknown export format ''; expected gltf, glb, or obj @ export"));
}

// The only material of a script.
MaterialDef materialOf(const std::string& options) {
    // The options are pasted in as Lua source, so they must be a complete table constructor,
    // braces included.
    const auto result = evaluate("material('m', " + options + ")");
    // A fatal ASSERT cannot be used in a function that returns a value, so the check only records
    // the failure and the next line guards against calling front() on an empty list.
    EXPECT_EQ(result.config.materials.size(), 1u) << options;
    return result.config.materials.empty() ? MaterialDef{} : result.config.materials.front();
}

// As the TOML reader does: the value is ignored, and a warning names the table, the key, the type
// expected and the value found, with the script line that gave it.
TEST(LuaOptions, ValuesOfTheWrongTypeAreWarnedWhereTheyAreGiven) {
    const struct {
        const char* script;
        std::string expected;
    } cases[] = {
        {"export('glb', { unit_scale = '0.001' })",
         "W QV0005 export.glb: 'unit_scale' must be a number, not the string '0.001'; the value is ignored @ "
         "/cfg/main.lua:1"},
        {"\npcall(export, 'obj', { unit_scale = true })",
         "W QV0005 export.obj: 'unit_scale' must be a number, not the boolean true; the value is ignored @ "
         "/cfg/main.lua:2"},
        {"include('parts.lua')",
         "W QV0005 material.steel: 'metallic' must be a number, not a table of length 0; the value is ignored @ "
         "/cfg/parts.lua:2"},
        {"material('m', { base_color = 7 })",
         "W QV0005 material.m: 'base_color' must be a table of three or four numbers, or a string '#RRGGBB', not the "
         "integer 7; the value is ignored @ /cfg/main.lua:1"},
        {"material('m', { emissive = { 1, 'x', 0 } })",
         "W QV0005 material.m: 'emissive[2]' must be a number, not the string 'x'; the value is ignored @ "
         "/cfg/main.lua:1"},
        {"material('m', { specular_color = { 1 } })",
         "W QV0005 material.m: 'specular_color' must be a table of three or four numbers, not a table of length 1; "
         "the value is ignored @ /cfg/main.lua:1"},
        {"defaults{ tessellation = { skip_geometry = 'yes' } }",
         "W QV0005 defaults.tessellation: 'skip_geometry' must be a boolean, not the string 'yes'; the value is "
         "ignored @ /cfg/main.lua:1"},
        {"rule{ material = 5 }",
         "W QV0005 rule: 'material' must be a string, not the integer 5; the value is ignored @ /cfg/main.lua:1"},
        {"export('gltf', { unit_scale = string.rep('x', 100) })",
         "W QV0005 export.gltf: 'unit_scale' must be a number, not the string '" + std::string(64, 'x') +
             "...'; the value is ignored @ /cfg/main.lua:1"},
    };
    MemoryFiles files;
    files.files["/cfg/parts.lua"] = "-- a material\nmaterial('steel', { metallic = {} })";
    for (const auto& c : cases) {
        const auto lines = describe(evaluate(c.script, files).diagnostics);
        // Exactly one line may appear: a second warning for the same value would fail.
        EXPECT_THAT(lines, ElementsAre(c.expected)) << c.script;
    }
}

// A missing alpha becomes 1 and a fifth element is ignored. Two numbers are too few, so the whole
// default of 0.8 grey stays, but a bad element among three costs only its own channel: {0.5, 'x',
// 0.25} gives 0.5, 0.8, 0.25.
TEST(LuaMaterialFunction, BaseColourFromHexTextOrLinearArray) {
    const struct {
        const char* options;
        Rgba color;
    } cases[] = {
        {"{base_color = '#FF0000'}", {1.0f, 0.0f, 0.0f, 1.0f}},
        {"{base_color = {1, 1, 1}}", {1.0f, 1.0f, 1.0f, 1.0f}},  // arrays are linear already
        {"{base_color = {0.5, 0.25, 0.125, 0.5, 9}}", {0.5f, 0.25f, 0.125f, 0.5f}},
        {"{base_color = {0.5, 0.25}}", {0.8f, 0.8f, 0.8f, 1.0f}},
        {"{base_color = {0.5, 'x', 0.25}}", {0.5f, 0.8f, 0.25f, 1.0f}},
        {"{base_color = 7}", {0.8f, 0.8f, 0.8f, 1.0f}},
    };
    for (const auto& c : cases) EXPECT_EQ(materialOf(c.options).baseColor, c.color) << c.options;
}

// The unknown key comes first, then the colour, then the mode. Neither the three-digit hex form
// nor a mode in capitals is accepted, yet the material is stored with its defaults.
TEST(LuaMaterialFunction, BadWordsAreWarningsAndChangeNothing) {
    const auto result = evaluate("material('steel', {base_color = '#F00', alpha_mode = 'MASK', shine = 1})");
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre("W QV0005 material.steel: unknown key 'shine' @ material.steel",
                            "W QV0005 material 'steel': invalid hex color '#F00'; expected #RRGGBB or #RRGGBBAA "
                            "@ material.steel",
                            "W QV0005 material 'steel': unknown alpha_mode 'MASK'; expected opaque, mask, or blend "
                            "@ material.steel"));
    ASSERT_EQ(result.config.materials.size(), 1u);
    EXPECT_EQ(result.config.materials[0].baseColor, (Rgba{0.8f, 0.8f, 0.8f, 1.0f}));
    EXPECT_EQ(result.config.materials[0].alphaMode, AlphaMode::Opaque);
}

TEST(LuaMaterialFunction, ScalarFieldsAndOptionalColours) {
    const MaterialDef m = materialOf(R"({metallic = 1, roughness = 0.25, double_sided = true, alpha_mode = "blend",
        alpha_cutoff = 0.75, ior = 1.5, transmission = 0.5, clearcoat = 0.5, clearcoat_roughness = 0.5,
        anisotropy = 0.5, anisotropy_rotation = 0.5, specular = 0.5, emissive = {1, 2, 3},
        specular_color = {}})");
    EXPECT_EQ(m.metallic, 1.0f);
    EXPECT_EQ(m.roughness, 0.25f);
    EXPECT_TRUE(m.doubleSided);
    EXPECT_EQ(m.alphaMode, AlphaMode::Blend);
    EXPECT_EQ(m.alphaCutoff, 0.75f);
    // Checks presence only; of these seven, just ior has its number compared below.
    for (const auto& field : {m.ior, m.transmission, m.clearcoat, m.clearcoatRoughness, m.anisotropy,
                              m.anisotropyRotation, m.specular}) {
        EXPECT_TRUE(field.has_value());
    }
    EXPECT_EQ(m.ior, 1.5f);
    // Components above 1 are kept, not clamped, and alpha is filled in as 1.
    EXPECT_EQ(m.emissive, (Rgba{1.0f, 2.0f, 3.0f, 1.0f}));
    EXPECT_EQ(m.specularColor, (Rgba{1.0f, 1.0f, 1.0f, 1.0f}));  // present whatever the table holds

    // Unlike base_color, these two colours take no text: even the well-formed '#FFFFFF' leaves
    // emissive black, and specular_color stays without a value.
    const MaterialDef defaults = materialOf("{emissive = '#FFFFFF', specular_color = 'white', double_sided = 1}");
    EXPECT_EQ(defaults.emissive, (Rgba{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_FALSE(defaults.specularColor.has_value());
    EXPECT_FALSE(defaults.doubleSided);
}

TEST(LuaMaterialFunction, NumbersOutsideTheFloatRangeAreConvertedWithoutRangeCheck) {
    // Beyond the float range a number rounds to an infinity, or to the largest float when it lies
    // less than half a step above it, as a conversion by the hardware would.
    const MaterialDef m = materialOf("{metallic = 1e39, roughness = -1e300, ior = math.huge, specular = 0/0, "
                                     "alpha_cutoff = 0x1.fffffefp127, clearcoat = 2^200 // 1, emissive = {1e39, 1, 1}}");
    constexpr float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(m.metallic, inf);
    EXPECT_EQ(m.roughness, -inf);
    EXPECT_EQ(m.ior, inf);
    // The dereference below needs a value to be there.
    ASSERT_TRUE(m.specular.has_value());
    // NaN is unequal even to itself, so an equality check could not pass.
    EXPECT_TRUE(std::isnan(*m.specular));
    // The last hex digit f adds 15/32 of a float step to the largest float. That is under half a
    // step, so the number rounds down rather than to infinity.
    EXPECT_EQ(m.alphaCutoff, std::numeric_limits<float>::max());
    // Floor division of floats yields a float, so 2^200 arrives whole and exceeds the float range,
    // which ends just below 2^128.
    EXPECT_EQ(m.clearcoat, inf);
    EXPECT_EQ(m.emissive, (Rgba{inf, 1.0f, 1.0f, 1.0f}));
}

// A repeated name neither replaces nor merges: the second 'a' is a new entry whose metallic is
// back at the default 0.
TEST(LuaMaterialFunction, EveryCallAppendsInCallOrder) {
    const auto result = evaluate("material('a', {metallic = 0.25})\nmaterial('a')\nmaterial(7)\nmaterial(2^53)");
    ASSERT_EQ(result.config.materials.size(), 4u);
    EXPECT_EQ(result.config.materials[0].metallic, 0.25f);
    EXPECT_EQ(result.config.materials[1].metallic, 0.0f);
    EXPECT_EQ(result.config.materials[2].name, "7");
    // In Lua 2^53 is a float, converted to text with 14 significant digits: 9007199254740992
    // rounds to 9.0071992547410e+15 and loses its trailing zero.
    EXPECT_EQ(result.config.materials[3].name, "9.007199254741e+15");
}

}  // namespace
}  // namespace quarvel::config::test
