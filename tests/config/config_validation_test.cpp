/*
 * Builds config models in memory, passes them to validateConfig and compares the findings with
 * exact text. describe turns each finding into one string: a letter for error or warning, a code,
 * the message and, after " @ ", a context that is empty for findings about rules. Small builders
 * make the rules and materials, so a case states little beyond what it is about. Whole lists are
 * compared, so the order and number of findings are part of what is fixed here. No TOML is parsed;
 * values go straight into the model.
 */
#include "config/config_validation.hpp"
#include "config_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace quarvel::config {
namespace {

using test::describe;

// The {} is a fmt placeholder that shadow() fills with the material name, so a literal brace added
// to this text would have to be doubled.
const std::string kShadow =
    "rule sets material = '{}' with no match predicate; it will shadow every earlier material rule (material "
    "resolution is last-match-wins). Add a `match` predicate to scope it.";
// Complete as it stands, with letter, code and the trailing "@ " of an empty context, because no
// name has to be filled in.
const std::string kNoMerge =
    "W QV0008 drop_coincident_faces is enabled but merge_descendants is never enabled; drop_coincident_faces "
    "operates on a merge_descendants group and has no effect without it. Set merge_descendants = true on the same "
    "nodes. @ ";

// fmt::runtime is needed because the format text is a std::string object and cannot be checked at
// compile time. shadow("B") gives "W QV0007 rule sets material = 'B' with no match predicate; ..."
// and ends in " @ ".
std::string shadow(std::string_view material) { return "W QV0007 " + fmt::format(fmt::runtime(kShadow), material) + " @ "; }

// With withMatch the rule is scoped and so never earns the shadowing warning itself, but it still
// counts as an earlier material rule for those after it.
Rule materialRule(std::string material, bool withMatch = false) {
    Rule rule;
    rule.material = std::move(material);
    if (withMatch) rule.match = IsLeafPredicate{};
    return rule;
}

Rule tessellationRule(TessellationOverrides tessellation) {
    Rule rule;
    rule.tessellation = tessellation;
    return rule;
}

// The count is passed on unchecked, so that 0 and negative values reach the validator.
TessellationOverrides segments(int count) {
    TessellationOverrides tessellation;
    tessellation.maxSegmentsCircle = count;
    return tessellation;
}

// Material names in rules are looked up among the names given here. With an empty list, a rule
// that names a material gets QV0002, which is how the cases provoke or avoid that error.
QVConfig withMaterials(std::initializer_list<const char*> names, std::vector<Rule> rules) {
    QVConfig config;
    for (const char* name : names) {
        config.materials.emplace_back();
        config.materials.back().name = name;
    }
    config.rules = std::move(rules);
    return config;
}

TEST(ConfigValidationTest, ReportsInRuleOrderThenCoincidentFaces) {
    // The overrides are optional, so there are three states: true, false and not set. The "Off"
    // variants pin down that a present false counts like an absent value. The [&] lambdas below
    // refer to these locals, so the table must not outlive them.
    TessellationOverrides drop;
    drop.dropCoincidentFaces = true;
    TessellationOverrides merge;
    merge.mergeDescendants = true;
    TessellationOverrides mergeOff;
    mergeOff.mergeDescendants = false;
    TessellationOverrides dropOff;
    dropOff.dropCoincidentFaces = false;

    // The model comes from a function, so a case can build it in several statements. std::function
    // lets lambdas with and without captures share one table.
    struct Case {
        const char* name;
        std::function<QVConfig()> make;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"empty model", [] { return QVConfig{}; }, {}},
        {"a rule without fields is fine", [] { return withMaterials({}, {Rule{}}); }, {}},
        {"names compare exactly",
         [] { return withMaterials({"Steel"}, {materialRule("steel", true)}); },
         {"E QV0002 rule references undefined material 'steel' @ "}},
        {"segment counts below 1: errors in rules, a warning in defaults",
         [] {
             QVConfig config = withMaterials({}, {});
             // 1 is the smallest accepted count, so three rules give just two errors, in the order
             // of the rules.
             for (int n : {0, -3, 1}) config.rules.push_back(tessellationRule(segments(n)));
             // The same value 0 is an error in a rule but a warning in defaults, and the finding
             // on defaults comes after those on the rules.
             config.defaults.tessellation.maxSegmentsCircle = 0;
             return config;
         },
         {"E QV0003 rule max_segments_circle must be > 0, got 0 @ ",
          "E QV0003 rule max_segments_circle must be > 0, got -3 @ ",
          "W QV0003 defaults max_segments_circle must be > 0, got 0; circles get 3 segments @ "}},
        {"a segment count of 1 in defaults is fine",
         [] {
             QVConfig config;
             config.defaults.tessellation.maxSegmentsCircle = 1;
             return config;
         },
         {}},
        {"each unscoped material rule after the first shadows",
         [] { return withMaterials({"A", "B", "C"}, {materialRule("A"), materialRule("B"), materialRule("C")}); },
         {shadow("B"), shadow("C")}},
        {"a scoped material rule counts as earlier",
         [] { return withMaterials({"A", "B"}, {materialRule("A", true), materialRule("B")}); },
         {shadow("B")}},
        {"an undefined material still counts as earlier; checks in order per rule",
         [] {
             // This one rule earns three findings, in the order undefined material, segment count,
             // shadowing. The rule before it makes it shadow, although that rule's material X is
             // undefined too. The last rule has a match, so it adds nothing.
             Rule bad = materialRule("X");
             bad.tessellation = segments(0);
             return withMaterials({"A"}, {materialRule("X", true), bad, materialRule("A", true)});
         },
         {"E QV0002 rule references undefined material 'X' @ ", "E QV0002 rule references undefined material 'X' @ ",
          "E QV0003 rule max_segments_circle must be > 0, got 0 @ ", shadow("X")}},
        {"merging in any one rule silences coincident faces in defaults",
         [&] {
             // The merge sits in a different rule from the drop, and defaults drop as well; one
             // merge anywhere is still enough to silence the warning.
             QVConfig config = withMaterials({}, {tessellationRule(drop), tessellationRule(merge)});
             config.defaults.tessellation = drop;
             return config;
         },
         {}},
        {"merging in defaults silences coincident faces in rules",
         [&] {
             // The reverse placing: the merge in defaults covers a drop that is set in a rule.
             QVConfig config = withMaterials({}, {tessellationRule(drop)});
             config.defaults.tessellation = merge;
             return config;
         },
         {}},
        {"one warning however many places remove faces, after the rule findings",
         [&] {
             // Three places drop coincident faces, yet kNoMerge is expected once. The rule for Z
             // is the only material rule, so it is undefined but shadows nothing.
             QVConfig config = withMaterials({}, {tessellationRule(drop), tessellationRule(drop), materialRule("Z")});
             config.defaults.tessellation = drop;
             return config;
         },
         {"E QV0002 rule references undefined material 'Z' @ ", kNoMerge}},
        {"merge_descendants present and false is not merging",
         [&] {
             QVConfig config = withMaterials({}, {tessellationRule(mergeOff)});
             config.defaults.tessellation = drop;
             // Must follow the assignment above, which replaces the whole tessellation and would
             // wipe this field.
             config.defaults.tessellation.mergeDescendants = false;
             return config;
         },
         {kNoMerge}},
        {"drop_coincident_faces false enables nothing",
         [&] { return withMaterials({}, {tessellationRule(dropOff)}); },
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(validateConfig(c.make())), c.expected) << c.name;
    }
}

TEST(ConfigValidationTest, UnitScalesThatNoPositionCanBeMultipliedByAreErrors) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The limits are those of float although the field is a double: 1e-39 is positive but below
    // the smallest normal float, about 1.18e-38, and 1e39 is above the largest, about 3.4e38.
    // 1e-30 and 1e30 lie inside and pass.
    const struct {
        double scale;
        bool usable;
    } cases[] = {{0.01, true}, {1e-30, true}, {1e30, true}, {nan, false}, {0, false}, {-0.01, false},
                 {inf, false}, {1e-39, false} /* below single precision's normal numbers */, {1e39, false}};
    for (const auto& c : cases) {
        QVConfig config;
        config.exports["obj"] = ObjExportEntry{c.scale};
        // This entry goes along in each case. A finding on it would break the IsEmpty check for
        // usable scales and the single-element check for the others.
        GltfExportEntry gltf;
        gltf.bakeUnitScale = true;  // an entry without a unit scale is not checked
        config.exports["gltf"] = gltf;
        const auto found = describe(validateConfig(config));
        if (c.usable) {
            EXPECT_THAT(found, ::testing::IsEmpty()) << c.scale;
        } else {
            // ElementsAre with one element also demands that there is no second finding. The scale
            // is formatted with plain {}, so nan and inf appear by those names in the message.
            EXPECT_THAT(found, ::testing::ElementsAre(fmt::format(
                                   "E QV0010 unit_scale must be a positive number that single precision holds "
                                   "(1.1754944e-38 to 3.4028235e+38), got {} @ export.obj",
                                   c.scale)))
                << c.scale;
        }
    }
}

TEST(ConfigValidationTest, GlbEntryThatLeavesOutWhatTheGltfEntrySetsIsWarned) {
    // The two entries set different fields, so pairing them either way round leaves something out:
    // metres sets unit_scale and bake_unit_scale, multi sets only multi_scene.
    GltfExportEntry metres;
    metres.unitScale = 0.001;
    metres.bakeUnitScale = true;
    GltfExportEntry multi;
    multi.multiScene = true;
    // The comparison runs one way. With gltf = metres and glb = multi, one warning lists both
    // missing keys, while multi_scene, set only in glb, is not mentioned. With just one of the two
    // entries there is nothing to compare.
    const struct {
        std::vector<std::pair<std::string, GltfExportEntry>> entries;
        std::vector<std::string> expected;
    } cases[] = {
        {{{"gltf", metres}, {"glb", multi}},
         {"W QV0011 the glb export entry does not set unit_scale, bake_unit_scale, which the gltf entry sets: a .glb "
          "output takes the glb entry alone and uses the defaults there @ export.glb"}},
        {{{"gltf", metres}, {"glb", metres}}, {}},
        {{{"gltf", multi}, {"glb", metres}}, {"W QV0011 the glb export entry does not set multi_scene, which the gltf "
                                              "entry sets: a .glb output takes the glb entry alone and uses the "
                                              "defaults there @ export.glb"}},
        {{{"gltf", metres}}, {}},  // a .glb output then takes the gltf entry
        {{{"glb", multi}}, {}},
    };
    for (const auto& c : cases) {
        QVConfig config;
        for (const auto& [format, entry] : c.entries) config.exports[format] = entry;
        EXPECT_EQ(describe(validateConfig(config)), c.expected);
    }
}

// Each key once, with its first value out of range, in the order of the material's keys.
TEST(ConfigValidationTest, MaterialValuesOutsideTheWrittenRangesAreWarnedOncePerKey) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QVConfig config = withMaterials({"fine", "paint"}, {});
    // A material that must yield no finding, made of values at or past what a plain 0–1 check
    // would allow. It is a reference into config.materials, so both materials are created before
    // it is taken.
    MaterialDef& fine = config.materials[0];
    fine.ior = 0;  // glTF's own value below the range
    // The rotation only has to be finite; sign and size are free.
    fine.anisotropyRotation = -7;
    // Specular colour has a lower bound of 0 and no upper one, so 4 passes. The alpha cutoff of 30
    // passes for the same reason.
    fine.specularColor = Rgba{4, 0, 1, 1};
    fine.alphaCutoff = 30;
    MaterialDef& m = config.materials[1];
    // Three components are out of range, but only the first, 200, is reported.
    m.baseColor = {200, 100, 50, 1};
    m.metallic = 2;
    m.roughness = -1;
    // 0 and 0.5 are in range, so the search goes on to the third component and reports 1.5.
    m.emissive = {0, 0.5f, 1.5f, 1};
    m.alphaCutoff = -0.5f;
    m.ior = 0.5f;
    m.transmission = 3;
    // NaN compares false with both bounds, so a plain range comparison would not settle it; the
    // expected replacement is 0.
    m.clearcoat = nan;
    m.clearcoatRoughness = 1.5f;
    m.anisotropy = 2;
    m.anisotropyRotation = std::numeric_limits<float>::infinity();
    m.specular = -2;
    // The first component is fine and two are negative; -1 is named because it comes before -2.
    m.specularColor = Rgba{1, -1, -2, 1};
    const std::string at = " @ materials.paint";
    EXPECT_THAT(
        describe(validateConfig(config)),
        ::testing::ElementsAre(
            "W QV0009 material 'paint': base_color component 200 is not within 0–1 (colour components are 0–1, not "
            "0–255); it is written as 1" + at,
            "W QV0009 material 'paint': metallic = 2 is not within 0–1; it is written as 1" + at,
            "W QV0009 material 'paint': roughness = -1 is not within 0–1; it is written as 0" + at,
            "W QV0009 material 'paint': emissive component 1.5 is not within 0–1 (colour components are 0–1, not "
            "0–255); it is written as 1" + at,
            "W QV0009 material 'paint': alpha_cutoff = -0.5 is not at least 0; it is written as 0" + at,
            "W QV0009 material 'paint': ior = 0.5 is not at least 1 (or 0); it is written as 1" + at,
            "W QV0009 material 'paint': transmission = 3 is not within 0–1; it is written as 1" + at,
            "W QV0009 material 'paint': clearcoat = nan is not within 0–1; it is written as 0" + at,
            "W QV0009 material 'paint': clearcoat_roughness = 1.5 is not within 0–1; it is written as 1" + at,
            "W QV0009 material 'paint': anisotropy = 2 is not within 0–1; it is written as 1" + at,
            "W QV0009 material 'paint': anisotropy_rotation = inf is not finite; it is written as 0" + at,
            "W QV0009 material 'paint': specular = -2 is not within 0–1; it is written as 0" + at,
            "W QV0009 material 'paint': specular_color component -1 is not at least 0; it is written as 0" + at));
}

TEST(ConfigValidationTest, QuotedNamesStayValidUtf8) {
    // C3 A4 is a well-formed two-byte character and stays, while the lone FF and the newline
    // become the visible text \xFF and \x0A. When editing the literal, note that a hex escape
    // swallows following hex digits; here it ends because 'h' is not one.
    const QVConfig config = withMaterials({}, {materialRule("st\xC3\xA4hl\xFF\n", true)});
    EXPECT_THAT(describe(validateConfig(config)),
                ::testing::ElementsAre("E QV0002 rule references undefined material 'st\xC3\xA4hl\\xFF\\x0A' @ "));
}

}  // namespace
}  // namespace quarvel::config
