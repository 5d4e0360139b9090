/*
 * Follows configuration text into the model: first the rules for which TOML value counts as which
 * C++ type, then hex colours, then buildConfigModel on whole documents. read() parses a text and
 * returns the model together with its diagnostics, which describe turns into strings. Tests often
 * check both, because a refused value has to be reported and must also leave the default in place.
 * Expected lines and columns depend on the exact layout of the raw strings, so indenting or
 * reordering those changes the results.
 */
#include "config/hex_color.hpp"
#include "config/toml_config_reader.hpp"
#include "config/toml_value_rules.hpp"
#include "config_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace quarvel::config {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::describe;

// The parsed table is a temporary that ends with this call, so the tests rely on the result
// holding its own copies of names and texts.
ConfigLoadResult read(std::string_view text) {
    return buildConfigModel(toml::parse(text));
}

// An absent value prints as "-", so one text column can hold both results and refusals. fmt writes
// the shortest form that reads back to the same value in its type, which is why the largest float
// shows as 3.4028235e+38 and the same number as a double has more digits.
template <typename T>
std::string show(const std::optional<T>& v) {
    return v ? fmt::format("{}", *v) : "-";
}

TEST(TomlValueRulesTest, AcceptanceTable) {
    // value is TOML source; the other columns hold what readFlag, readFloat, readDouble and
    // readInt32 make of it.
    struct Case {
        const char* value;
        const char* flag;
        const char* single;
        const char* dbl;
        const char* int32;
    };
    // Integers become floats only within ±2^24 and doubles only within ±2^53. The range decides,
    // not exactness: -2147483648 fits a float exactly and is still refused. Fractional literals
    // have no such bound, so -1e9 passes, but a finite one too large for float is refused and does
    // not turn into infinity, while a written inf is kept. readInt32 takes 32.0 because it is
    // whole, refuses 32.5, and reads booleans as 1 and 0.
    const Case cases[] = {
        {"true", "true", "-", "-", "1"},
        {"false", "false", "-", "-", "0"},
        {"0", "false", "0", "0", "0"},
        {"-7", "true", "-7", "-7", "-7"},
        {"16777216", "true", "16777216", "16777216", "16777216"},
        {"-16777216", "true", "-16777216", "-16777216", "-16777216"},
        {"16777217", "true", "-", "16777217", "16777217"},
        {"-16777217", "true", "-", "-16777217", "-16777217"},
        {"9007199254740992", "true", "-", "9007199254740992", "-"},
        {"9007199254740993", "true", "-", "-", "-"},
        {"-9007199254740993", "true", "-", "-", "-"},
        {"2147483647", "true", "-", "2147483647", "2147483647"},
        {"-2147483648", "true", "-", "-2147483648", "-2147483648"},
        {"3000000000", "true", "-", "3000000000", "-"},
        {"32.0", "-", "32", "32", "32"},
        {"32.5", "-", "32.5", "32.5", "-"},
        {"-1e9", "-", "-1000000000", "-1000000000", "-1000000000"},
        {"3e30", "-", "3e+30", "3e+30", "-"},
        {"3.4028234663852886e38", "-", "3.4028235e+38", "3.4028234663852886e+38", "-"},
        {"-3.4028234663852886e38", "-", "-3.4028235e+38", "-3.4028234663852886e+38", "-"},
        {"3.4028236e38", "-", "-", "3.4028236e+38", "-"},
        {"1e39", "-", "-", "1e+39", "-"},
        {"inf", "-", "inf", "inf", "-"},
        {"-inf", "-", "-inf", "-inf", "-"},
        {"nan", "-", "nan", "nan", "-"},
        {"'1'", "-", "-", "-", "-"},
        {"[1]", "-", "-", "-", "-"},
        {"{ a = 1 }", "-", "-", "-", "-"},
        {"1979-05-27", "-", "-", "-", "-"},
    };
    for (const auto& c : cases) {
        const auto table = toml::parse(fmt::format("v = {}", c.value));
        // Points into table, which therefore has to live until the five reads below are done.
        const toml::node* v = table.get("v");
        EXPECT_EQ(show(readFlag(v)), c.flag) << c.value;
        EXPECT_EQ(show(readFloat(v)), c.single) << c.value;
        EXPECT_EQ(show(readDouble(v)), c.dbl) << c.value;
        EXPECT_EQ(show(readInt32(v)), c.int32) << c.value;
        // Only the row that starts with a single quote is a string, so its content 1 is the only
        // text expected; numbers and booleans are not turned into text.
        EXPECT_EQ(show(readText(v)), c.value[0] == '\'' ? "1" : "-") << c.value;
    }
    // A null node is what a lookup gives for a missing key; the five readers must answer it with
    // no value.
    EXPECT_FALSE(readFlag(nullptr) || readFloat(nullptr) || readDouble(nullptr) || readInt32(nullptr) ||
                 readText(nullptr));
}

TEST(HexColorTest, ParsesSixAndEightDigitsFromSrgb) {
    EXPECT_EQ(parseHexColor("#FF0000"), (Rgba{1.0f, 0.0f, 0.0f, 1.0f}));
    // The leading # is optional. Alpha is linear: 0x80 gives 128/255 and does not pass through the
    // sRGB curve.
    EXPECT_EQ(parseHexColor("ff000080"), (Rgba{1.0f, 0.0f, 0.0f, 128.0f / 255.0f}));
    const auto grey = parseHexColor("#80aA0a");  // mixed case, both branches of the sRGB curve
    ASSERT_TRUE(grey);
    // 0x80 and 0xAA lie above the curve's threshold of about 0.04 and take the power branch. 0x0A
    // is 10/255, about 0.039, just below it, and is divided by 12.92.
    EXPECT_FLOAT_EQ((*grey)[0], std::pow((128.0f / 255.0f + 0.055f) / 1.055f, 2.4f));
    EXPECT_FLOAT_EQ((*grey)[1], std::pow((170.0f / 255.0f + 0.055f) / 1.055f, 2.4f));
    EXPECT_FLOAT_EQ((*grey)[2], 10.0f / 255.0f / 12.92f);
    EXPECT_EQ((*grey)[3], 1.0f);
    // Covers the wrong lengths 0, 3, 7 and 10, a doubled #, a letter that is no hex digit and a
    // blank among the digits.
    for (const char* bad : {"", "#", "#F00", "##FF0000", "#FF00000", "#GG0000", "#FF 000", "#FF0000FF00"}) {
        EXPECT_FALSE(parseHexColor(bad)) << bad;
    }
}

TEST(TomlConfigReaderTest, EmptyRootGivesDefaultModel) {
    const auto result = read("");
    EXPECT_THAT(describe(result.diagnostics), IsEmpty());
    // The two flags have opposite defaults; the next test sets each to the other value, so a flag
    // that was not read would show.
    EXPECT_FALSE(result.config.hoistOrphans);
    EXPECT_TRUE(result.config.deduplicateShapes);
    EXPECT_TRUE(result.config.exports.empty() && result.config.materials.empty());
}

TEST(TomlConfigReaderTest, RootFlagsAndUnknownKeysInKeyOrder) {
    auto result = read(R"(
        zeta = 1
        hoist_orphans = 1
        deduplicate_shapes = 0
        alpha = "x"
        selection_rules = []
        rules = []
        [defaults]
    )");
    // Unknown keys are sorted by name, so alpha comes first although zeta is written first. The
    // integers 1 and 0 are accepted as booleans, and the empty rule lists and defaults count as
    // known keys.
    EXPECT_THAT(describe(result.diagnostics), ElementsAre("W QV0005 unknown key 'alpha' @ <top-level>",
                                                          "W QV0005 unknown key 'zeta' @ <top-level>"));
    EXPECT_TRUE(result.config.hoistOrphans);
    EXPECT_FALSE(result.config.deduplicateShapes);

    // Values of another type are ignored, and said to be.
    result = read("hoist_orphans = 'yes'\ndeduplicate_shapes = 1.0");
    // The column is where the value starts: "hoist_orphans = " has 16 characters, hence 17. 1.0 is
    // refused although the integer 1 would do, since fractional literals never count as flags.
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre("W QV0005 <top-level>: 'hoist_orphans' must be a boolean, not the string 'yes'; the value "
                            "is ignored @ line 1, column 17",
                            "W QV0005 <top-level>: 'deduplicate_shapes' must be a boolean, not the number 1.0; the "
                            "value is ignored @ line 2, column 22"));
    EXPECT_FALSE(result.config.hoistOrphans);
    EXPECT_TRUE(result.config.deduplicateShapes);
}

TEST(TomlConfigReaderTest, ExportEntries) {
    const auto result = read(R"(
        [export]
        glb = 5
        [export.gltf]
        unit_scale = 3
        bake_unit_scale = 2
        multi_scene = false
        scene_name_separator = "/"
        colour = "red"
        [export.obj]
        scene_name_separator = "/"
        unit_scale = 1
        multi_scene = true
        bake_unit_scale = "no"
        [export.fbx]
        unit_scale = 2
        bake_unit_scale = true
        [export.glb2]
        [export."obj\u0007"]
        multi_scene = 1
    )");
    // Formats are visited in byte order of their names, and keys in order within each. A key that
    // does not belong to the format is reported for its place, not its value, so bake_unit_scale =
    // "no" under obj gives no type warning. For an unknown format the misplaced keys come before
    // the warning about the format itself.
    EXPECT_THAT(
        describe(result.diagnostics),
        ElementsAre("E QV0001 'bake_unit_scale' is only valid under [export.gltf] or [export.glb], not [export.fbx] "
                    "@ export.fbx",
                    "W QV0005 unknown export format 'fbx' @ export.fbx",
                    "W QV0005 export: 'glb' must be a table, not the integer 5; the value is ignored @ line 3, "
                    "column 15",
                    "W QV0005 unknown export format 'glb2' @ export.glb2",
                    "W QV0005 unknown key 'colour' @ export.gltf",
                    "E QV0001 'bake_unit_scale' is only valid under [export.gltf] or [export.glb], not [export.obj] "
                    "@ export.obj",
                    "E QV0001 'multi_scene' is only valid under [export.gltf] or [export.glb], not [export.obj] "
                    "@ export.obj",
                    "E QV0001 'scene_name_separator' is only valid under [export.gltf] or [export.glb], not "
                    "[export.obj] @ export.obj",
                    "E QV0001 'multi_scene' is only valid under [export.gltf] or [export.glb], not "
                    "[export.obj\\x07] @ export.obj\\x07",
                    "W QV0005 unknown export format 'obj\\x07' @ export.obj\\x07"));
    // Only gltf and obj remain: unknown formats and the glb that is not a table leave no entry.
    ASSERT_EQ(result.config.exports.size(), 2u);
    const auto& gltf = std::get<GltfExportEntry>(result.config.exports.at("gltf"));
    EXPECT_EQ(gltf.unitScale, 3.0);
    // The text says 2; an integer other than 0 counts as true.
    EXPECT_EQ(gltf.bakeUnitScale, true);
    EXPECT_EQ(gltf.multiScene, false);
    EXPECT_EQ(gltf.sceneNameSeparator, "/");
    // The entry survives its three misplaced keys with the valid one applied.
    EXPECT_EQ(std::get<ObjExportEntry>(result.config.exports.at("obj")).unitScale, 1.0);

    // 9007199254740993 is 2^53 + 1, which a double cannot hold. The scale stays unset, but the
    // entry itself is still created.
    const auto glb = read("[export.glb]\nunit_scale = 9007199254740993").config.exports;
    ASSERT_EQ(glb.size(), 1u);
    EXPECT_FALSE(std::get<GltfExportEntry>(glb.at("glb")).unitScale);
}

TEST(TomlConfigReaderTest, MaterialsComeInByteOrderOfName) {
    const auto result = read(R"(
        [materials.zinc]
        [materials.brass]
        [materials.Zeta]
        [materials."é"]
        [materials.a_b]
    )");
    std::vector<std::string> names;
    for (const auto& m : result.config.materials) names.push_back(m.name);
    // Plain byte comparison, without regard to language: "Z" (0x5A) sorts before "a" (0x61), and
    // "é" comes last because its first UTF-8 byte is 0xC3.
    EXPECT_THAT(names, ElementsAre("Zeta", "a_b", "brass", "zinc", "é"));
}

TEST(TomlConfigReaderTest, MaterialReadsEveryKey) {
    const auto result = read(R"(
        [materials.steel]
        base_color = [0.1, 0.2, 0.3, 0.4, 9]
        metallic = 2
        roughness = -0.5
        double_sided = 1
        emissive = [1, 2, 3, 4]
        alpha_mode = "blend"
        alpha_cutoff = 0.25
        ior = 1.5
        transmission = 0.1
        clearcoat = 0.2
        clearcoat_roughness = 0.3
        anisotropy = 0.4
        anisotropy_rotation = 0.5
        specular = 0.6
        specular_color = [0.5, "x", 0.25, 0.0]
    )");
    // This is the only finding: the out-of-range metallic and roughness and the surplus array
    // elements pass without a word. The index in specular_color[1] counts from 0.
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre("W QV0005 materials.steel: 'specular_color[1]' must be a number that single precision "
                            "holds, not the string 'x'; the value is ignored @ line 17, column 32"));
    ASSERT_EQ(result.config.materials.size(), 1u);
    const auto& m = result.config.materials[0];
    EXPECT_EQ(m.name, "steel");
    // The fifth element is dropped; only the first four are read.
    EXPECT_EQ(m.baseColor, (Rgba{0.1f, 0.2f, 0.3f, 0.4f}));
    // Kept as written, like the negative roughness. The reader checks types, and the range check
    // belongs to validateConfig.
    EXPECT_EQ(m.metallic, 2.0f);
    EXPECT_EQ(m.roughness, -0.5f);
    EXPECT_TRUE(m.doubleSided);
    // The fourth element, 4, is ignored for this three-part colour, and the last component stays
    // 1.
    EXPECT_EQ(m.emissive, (Rgba{1.0f, 2.0f, 3.0f, 1.0f}));
    EXPECT_EQ(m.alphaMode, AlphaMode::Blend);
    EXPECT_EQ(m.alphaCutoff, 0.25f);
    EXPECT_EQ(m.ior, 1.5f);
    EXPECT_EQ(m.transmission, 0.1f);
    EXPECT_EQ(m.clearcoat, 0.2f);
    EXPECT_EQ(m.clearcoatRoughness, 0.3f);
    EXPECT_EQ(m.anisotropy, 0.4f);
    EXPECT_EQ(m.anisotropyRotation, 0.5f);
    EXPECT_EQ(m.specular, 0.6f);
    // Only the refused component falls back, here to 1; its neighbours keep their values.
    EXPECT_EQ(m.specularColor, (Rgba{0.5f, 1.0f, 0.25f, 1.0f}));
}

TEST(TomlConfigReaderTest, MaterialValuesThatAreNotAcceptedKeepTheDefaults) {
    const auto result = read(R"(
        [materials.a]
        base_color = [1, "x", 0.5]
        metallic = 16777217
        roughness = 1e39
        ior = "1.5"
        emissive = [1, 1]
        specular_color = [1, 1]
        alpha_mode = 3
        [materials.b]
        base_color = [0.1, 0.2]
        metallic = 16777216
        roughness = inf
        [materials.c]
        base_color = "ff000080"
        [materials.d]
        base_color = 7
    )");
    // Each refused value is said to be ignored, in reading order; values that are accepted are not.
    const std::string single = "a number that single precision holds";
    // Shared by the expected messages below for materials b and d, where base_color is refused as
    // a whole.
    const std::string colour = "an array of three or four numbers, or a string '#RRGGBB'";
    EXPECT_THAT(
        describe(result.diagnostics),
        ElementsAre("W QV0005 materials.a: 'base_color[1]' must be " + single +
                        ", not the string 'x'; the value is ignored @ line 3, column 26",
                    "W QV0005 materials.a: 'metallic' must be " + single +
                        ", not the integer 16777217; the value is ignored @ line 4, column 20",
                    "W QV0005 materials.a: 'roughness' must be " + single +
                        ", not the number 1e+39; the value is ignored @ line 5, column 21",
                    "W QV0005 materials.a: 'emissive' must be an array of three numbers, not an array of 2 elements; "
                    "the value is ignored @ line 7, column 20",
                    "W QV0005 materials.a: 'alpha_mode' must be a string, not the integer 3; the value is ignored @ "
                    "line 9, column 22",
                    "W QV0005 materials.a: 'ior' must be " + single +
                        ", not the string '1.5'; the value is ignored @ line 6, column 15",
                    "W QV0005 materials.a: 'specular_color' must be an array of three numbers, not an array of 2 "
                    "elements; the value is ignored @ line 8, column 26",
                    "W QV0005 materials.b: 'base_color' must be " + colour +
                        ", not an array of 2 elements; the value is ignored @ line 11, column 22",
                    "W QV0005 materials.d: 'base_color' must be " + colour +
                        ", not the integer 7; the value is ignored @ line 17, column 22"));
    const auto& m = result.config.materials;
    ASSERT_EQ(m.size(), 4u);
    // Only the middle component was refused and takes the default 0.8. Alpha was left out of the
    // array and is 1.
    EXPECT_EQ(m[0].baseColor, (Rgba{1.0f, 0.8f, 0.5f, 1.0f}));
    // 16777217 is 2^24 + 1, one past what readFloat takes, so the default 0 stays. Material b uses
    // 16777216 and gets it.
    EXPECT_EQ(m[0].metallic, 0.0f);
    EXPECT_EQ(m[0].roughness, 0.5f);
    // For optional fields, refused means not set, so later code sees no value and not a made-up
    // number.
    EXPECT_FALSE(m[0].ior);
    EXPECT_EQ(m[0].emissive, (Rgba{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_FALSE(m[0].specularColor);
    EXPECT_EQ(m[0].alphaMode, AlphaMode::Opaque);
    // An array of two elements is refused as a whole, so even its usable numbers are not applied.
    EXPECT_EQ(m[1].baseColor, (Rgba{0.8f, 0.8f, 0.8f, 1.0f}));
    EXPECT_EQ(m[1].metallic, 16777216.0f);
    // Infinity is a value that single precision holds, so the reader lets it through.
    EXPECT_TRUE(std::isinf(m[1].roughness));
    EXPECT_EQ(m[2].baseColor, (Rgba{1.0f, 0.0f, 0.0f, 128.0f / 255.0f}));
    EXPECT_EQ(m[3].baseColor, (Rgba{0.8f, 0.8f, 0.8f, 1.0f}));
}

TEST(TomlConfigReaderTest, MaterialProblemsAreReportedInOrder) {
    const auto result = read(R"(
        [materials]
        foo = 3
        "y\u0001" = 2
        [materials.glass]
        zz = 1
        alpha_mode = "MASK"
        base_color = "#F00"
        colour = 2
        [materials.iron]
        base_color = "##FF0000"
        [materials."x\u001b[2J"]
        "k\u0007" = 1
        base_color = "\u0000"
        alpha_mode = "\r"
    )");
    // Materials are taken in byte order of their names, with entries that are not tables reported
    // in their place among them: foo, glass, iron, x, y. Within a material, unknown keys come
    // first, then the colour, then alpha_mode. An entry that is not a table gets an empty context,
    // because its path is already in the message.
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre("E QV0001 materials.foo must be a table, not a scalar @ ",
                            "W QV0005 unknown key 'colour' @ materials.glass",
                            "W QV0005 unknown key 'zz' @ materials.glass",
                            "W QV0005 materials.glass: invalid hex color '#F00'; expected #RRGGBB or #RRGGBBAA @ "
                            "materials.glass",
                            "W QV0005 materials.glass: unknown alpha_mode 'MASK'; expected opaque, mask, or blend @ "
                            "materials.glass",
                            "W QV0005 materials.iron: invalid hex color '##FF0000'; expected #RRGGBB or #RRGGBBAA @ "
                            "materials.iron",
                            // user text is quoted with control bytes escaped, in messages and contexts alike
                            "W QV0005 unknown key 'k\\x07' @ materials.x\\x1B[2J",
                            "W QV0005 materials.x\\x1B[2J: invalid hex color '\\x00'; expected #RRGGBB or "
                            "#RRGGBBAA @ materials.x\\x1B[2J",
                            "W QV0005 materials.x\\x1B[2J: unknown alpha_mode '\\x0D'; expected opaque, mask, or "
                            "blend @ materials.x\\x1B[2J",
                            "E QV0001 materials.y\\x01 must be a table, not a scalar @ "));
    const auto& m = result.config.materials;
    ASSERT_EQ(m.size(), 3u);  // foo is left out; the others are still read
    EXPECT_EQ(m[0].name, "glass");
    // "MASK" is refused for its upper case, so the default Opaque stays, just as the short "#F00"
    // leaves the default colour.
    EXPECT_EQ(m[0].alphaMode, AlphaMode::Opaque);
    EXPECT_EQ(m[0].baseColor, (Rgba{0.8f, 0.8f, 0.8f, 1.0f}));
    EXPECT_EQ(m[1].name, "iron");
}

}  // namespace
}  // namespace quarvel::config
