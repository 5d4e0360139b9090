/*
 * Tests that a QVConfig written as TOML either reads back as the same model or is refused with an
 * exception. A model goes through configToToml, the text goes through the real reader, and both
 * models are reduced to JSON fingerprints whose printed forms are compared. Around that core, a
 * table of cases fixes which settings are written or left out, and other tests cover awkward text,
 * non-finite numbers, nesting limits and values TOML cannot carry. Models given to the round-trip
 * helper must already be in the form the reader produces, since the writer drops some details on
 * purpose.
 */
#include "config/config_toml_writer.hpp"

#include "config/config_loader.hpp"
#include "config/fetcher.hpp"
#include "config/json_to_toml.hpp"
#include "config/predicate_expression.hpp"
#include "config/predicate_to_table.hpp"
#include "config/rule_vocabulary.hpp"
#include "config_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel::config {
namespace {

using json = nlohmann::json;
using ::testing::IsEmpty;

// Every field of a model as JSON, so that two models compare (and print) at once.
json fingerprint(const PredicateExpr& p) {
    // Recurses through not, and and or nodes, so the JSON mirrors the whole tree and the order of
    // its operands. A tag without a value gets a null, which keeps it apart from a tag whose value
    // is an empty string.
    return std::visit(
        [](const auto& q) -> json {
            using T = std::decay_t<decltype(q)>;
            if constexpr (std::is_same_v<T, NameGlobPredicate>) return {{"name", q.pattern}};
            else if constexpr (std::is_same_v<T, PathGlobPredicate>) return {{"path", q.pattern}};
            else if constexpr (std::is_same_v<T, MaterialGlobPredicate>) return {{"material", q.pattern}};
            else if constexpr (std::is_same_v<T, TagPredicate>) return {{"tag", q.key}, {"value", q.value ? json(*q.value) : json()}};
            else if constexpr (std::is_same_v<T, IsLeafPredicate>) return "is_leaf";
            else if constexpr (std::is_same_v<T, BoolPredicate>) return q.value;
            else if constexpr (std::is_same_v<T, std::shared_ptr<const NotPredicate>>) return {{"not", fingerprint(q->operand)}};
            else {
                // Starts as an explicit array so that an and or an or without operands yields []
                // instead of null. This branch serves both node types, as they share the operands
                // member; the key tells them apart.
                json operands = json::array();
                for (const auto& o : q->operands) operands.push_back(fingerprint(o));
                return {{std::is_same_v<T, std::shared_ptr<const AndPredicate>> ? "and" : "or", operands}};
            }
        },
        p);
}

// Gives an unset optional a marker of its own, so that losing a setting shows up even when the
// value was false, zero or an empty object.
template <class T>
json optional(const std::optional<T>& value) {
    return value ? json(*value) : json("<absent>");
}

// Every flag the vocabulary knows, so a flag added later cannot be lost unnoticed on a round trip.
json fingerprint(const TessellationOverrides& t) {
    // The result is positional: flags in vocabulary order, then the segment count, then the
    // fallback. Each flag is read through its pointer to member, so both sides of a comparison use
    // the same order.
    json f = json::array();
    for (const auto& flag : kTessellationFlags) f.push_back(optional(t.*flag.field));
    f.push_back(optional(t.maxSegmentsCircle));
    f.push_back(t.fallback ? json(static_cast<int>(*t.fallback)) : json("<absent>"));
    return f;
}

// List sections come into being on their first push_back, so an empty list leaves its key out
// altogether. That is harmless for comparing, because both models pass through the same code.
json fingerprint(const QVConfig& c) {
    json f{{"hoist", c.hoistOrphans}, {"dedup", c.deduplicateShapes}};
    for (const auto& [format, entry] : c.exports) {
        // The alternative's name is stored beside the format key, so an entry that came back as
        // the wrong kind would differ even with all its options unset.
        if (const auto* g = std::get_if<GltfExportEntry>(&entry)) {
            f["export"][format] = {"gltf", optional(g->unitScale), optional(g->bakeUnitScale),
                                   optional(g->multiScene), optional(g->sceneNameSeparator)};
        } else {
            f["export"][format] = {"obj", optional(std::get<ObjExportEntry>(entry).unitScale)};
        }
    }
    for (const auto& m : c.materials) {
        // All stored fields are compared, including ones the writer may omit. A cutoff changed
        // without mask mode, or a fourth emissive component other than 1, would therefore fail a
        // round trip.
        f["materials"].push_back({m.name, m.baseColor, m.metallic, m.roughness, m.emissive, m.doubleSided,
                                  static_cast<int>(m.alphaMode), m.alphaCutoff, optional(m.ior),
                                  optional(m.transmission), optional(m.clearcoat), optional(m.clearcoatRoughness),
                                  optional(m.anisotropy), optional(m.anisotropyRotation), optional(m.specular),
                                  optional(m.specularColor)});
    }
    for (const auto& r : c.selectionRules) {
        f["selection"].push_back({static_cast<int>(r.action), optional(r.scope), fingerprint(r.predicate)});
    }
    for (const auto& r : c.rules) {
        f["rules"].push_back({r.match ? fingerprint(*r.match) : json("<absent>"), optional(r.material),
                              r.tessellation ? fingerprint(*r.tessellation) : json("<absent>"), optional(r.extras)});
    }
    f["defaults"] = {fingerprint(c.defaults.tessellation), optional(c.defaults.extras)};
    return f;
}

// Returns the diagnostics together with the model, so callers decide which messages they tolerate.
ConfigLoadResult readBack(const std::string& text) {
    return parseConfigText(text, "<string>", ConfigLoader::unrootedFetcher());
}

// Writes, reads back without a diagnostic and compares; the read-back model prints the same text.
void expectRoundTrip(const QVConfig& model) {
    // The model must have unique materials sorted by name and no null extras members, as the
    // writer drops duplicates and nulls and the comparison would then report a difference.
    const std::string text = configToToml(model);
    const ConfigLoadResult back = readBack(text);
    EXPECT_THAT(test::describe(back.diagnostics), IsEmpty()) << text;
    // Compares printed JSON, one value per line, so that a mismatch points at the field concerned.
    // It is an expectation, so the second write below is still checked after a failure.
    EXPECT_EQ(fingerprint(back.config).dump(1), fingerprint(model).dump(1)) << text;
    EXPECT_EQ(configToToml(back.config), text);
}

json nestedObjects(std::size_t levels) {
    json value = 1;
    // Wraps from the inside out: two levels give {"d": {"d": 1}}, and zero levels give the bare
    // number.
    for (std::size_t i = 0; i < levels; ++i) value = json{{"d", value}};
    return value;
}

json nestedArrays(std::size_t levels) {
    json value = "bottom";
    // Uses json::array explicitly, because braces around a single JSON value may be taken as a
    // copy and add no level. Two levels give [["bottom"]].
    for (std::size_t i = 0; i < levels; ++i) value = json::array({value});
    return value;
}

// Every key, every predicate form, extras of every JSON kind TOML holds, materials with every optional
// field. Materials are unique and in byte order of name, as the reader gives them.
QVConfig richModel() {
    QVConfig c;
    c.hoistOrphans = true;
    c.deduplicateShapes = false;
    // A stored false beside unset options in the next entry makes the round trip prove that the
    // two stay distinct.
    c.exports["gltf"] = GltfExportEntry{0.001, true, false, "::"};
    c.exports["glb"] = GltfExportEntry{std::nullopt, std::nullopt, true, std::nullopt};
    c.exports["obj"] = ObjExportEntry{25.4};

    MaterialDef glass;
    glass.name = "Glass panel";
    // These floats have no exact binary form. They are widened to double for the text and must
    // narrow back to the identical float.
    glass.baseColor = {0.1f, 0.2f, 0.3f, 0.4f};
    glass.metallic = 0.25f;
    glass.roughness = 0.1f;
    // The fourth component has to be 1, the default, because only the first three are written.
    glass.emissive = {0.1f, 0.2f, 0.3f, 1.0f};
    glass.doubleSided = true;
    glass.alphaMode = AlphaMode::Blend;
    glass.ior = 1.5f;
    glass.transmission = 0.9f;
    glass.clearcoat = 0.3f;
    glass.clearcoatRoughness = 0.2f;
    glass.anisotropy = 0.7f;
    glass.anisotropyRotation = -1.25f;
    glass.specular = 0.6f;
    glass.specularColor = Rgba{0.9f, 0.8f, 0.7f, 1.0f};
    MaterialDef cut;
    // The dot in this name has to be quoted in the output; as a bare key it would split into a
    // table and a subkey.
    cut.name = "mask.cut";
    cut.alphaMode = AlphaMode::Mask;
    cut.alphaCutoff = 0.25f;
    // Black emissive is left out, so this tiny value checks that anything above zero still counts
    // as set.
    cut.emissive = {0.0f, 0.0f, 1e-30f, 1.0f};
    MaterialDef steel;
    steel.name = "steel";
    // The cutoff stays at its default of 0.5, which the writer omits even in mask mode and the
    // reader must restore.
    steel.alphaMode = AlphaMode::Mask;
    MaterialDef unicode;
    unicode.name = "\u00fcn\u00efcode";
    // Byte order puts "G" (0x47) before "m" (0x6d) and "s" (0x73), and the first byte of the
    // accented name (0xc3) last.
    c.materials = {glass, cut, steel, unicode};

    c.selectionRules.push_back({SelectionAction::Keep, "/world/*", NameGlobPredicate{"pipe*"}});
    c.selectionRules.push_back(
        {SelectionAction::Drop, std::nullopt,
         makeAnd({PathGlobPredicate{"/a/**"}, MaterialGlobPredicate{"Fe*"}, TagPredicate{"det", std::nullopt},
                  TagPredicate{"det", "ecal"}, IsLeafPredicate{}, BoolPredicate{true}, BoolPredicate{false},
                  makeOr({}), makeAnd({}), makeNot(makeOr({NameGlobPredicate{"x"}, NameGlobPredicate{"y"}}))})});
    // Deeper than any table header could spell out within the reader's limit on key parts.
    PredicateExpr deep = IsLeafPredicate{};
    // The hundred wraps are 34 nots, 33 ands and 33 ors, with a not outermost. The growing chain
    // is the first operand of each and but the second of each or, so nesting is exercised in both
    // positions.
    for (int i = 0; i < 100; ++i) {
        if (i % 3 == 0) deep = makeNot(deep);
        else if (i % 3 == 1) deep = makeAnd({deep, TagPredicate{"k", "v"}});
        else deep = makeOr({NameGlobPredicate{"n"}, deep});
    }
    c.selectionRules.push_back({SelectionAction::Keep, std::nullopt, deep});

    // A rule with nothing set must still keep its place in the list, since the fingerprint
    // compares rules by position.
    c.rules.push_back(Rule{});
    TessellationOverrides every;
    every.skipGeometry = true;
    every.mergeDescendants = false;
    every.dropCoincidentFaces = true;
    every.averageMaterialStack = false;
    every.maxSegmentsCircle = -3;
    every.fallback = FallbackMode::Bbox;
    // Covers the ends of the number ranges: both limits of a signed 64-bit integer, the maximum
    // being held as unsigned JSON, and the smallest and largest positive doubles. The lists mix
    // types and nest, and several keys are legal only when quoted.
    json extras = {
        {"int", 42}, {"neg", -7}, {"min", std::numeric_limits<std::int64_t>::min()},
        {"max", static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())},
        {"float", 0.1}, {"tiny", 5e-324}, {"huge", 1.7976931348623157e308}, {"text", "x = \"1\" \\ y"},
        {"empty", ""}, {"flag", true},
        {"list", json::array({1, "two", 3.5, false, json::array({1, json::array({2})}), json{{"k", "v"}}})},
        {"tables", json::array({json{{"a", 1}}, json{{"b", json{{"c", 2}}}}})},
        {"emptyList", json::array()}, {"emptyObject", json::object()},
        {"key with space", 2}, {"a.b", 3}, {"", 4}, {"\u043a\u043b\u044e\u0447", 5},
        {"deep", nestedObjects(100)}, {"deepList", nestedArrays(40)},
    };
    c.rules.push_back(Rule{TagPredicate{"det", "hcal"}, "steel", every, extras});
    // Present but empty differs from absent: both members must come back as empty values and not
    // as unset ones.
    c.rules.push_back(Rule{std::nullopt, std::nullopt, TessellationOverrides{}, json::object()});
    c.rules.push_back(Rule{BoolPredicate{false}, std::nullopt, std::nullopt, std::nullopt});

    c.defaults.tessellation.mergeDescendants = true;
    c.defaults.tessellation.maxSegmentsCircle = 64;
    c.defaults.tessellation.fallback = FallbackMode::Fail;
    c.defaults.extras = json{{"owner", "ops"}, {"weights", json::array({0.5, 0.25})}};
    return c;
}

TEST(ConfigTomlWriterTest, RichModelReadsBackEqual) {
    expectRoundTrip(richModel());
}

// Texts at every place the writer puts text: keys (material names, extras keys, export formats) and
// values. The library's default layout would drop a leading line break, end a literal string at a
// "'''" inside it, or print a key holding an apostrophe, a tab or a line break bare.
TEST(ConfigTomlWriterTest, AwkwardTextsReadBack) {
    // The text with a NUL is given its length of 8, because construction from the literal alone
    // would stop after "nul".
    const std::vector<std::string> texts{
        "\nleading line break", "a'''b", "x\"\"\"", "\"\"\"", "it's", "o'ring", "'", "tab\there",
        "cr\r\nlf", std::string("nul\0byte", 8), "del\x7f", "sep\u2028arator", "emoji \U0001F600", "back\\slash",
        "trailing\\", "-", "#comment", "[x]", "a=b", "", "line\nbreak",
        // Keys that look like the writer's own placeholders for quoted keys.
        "__qvkey_0x", "__qvkey_1x.__qvkey_0x",
    };
    for (const auto& text : texts) {
        // Printing the text as JSON escapes its line breaks and NUL, so a failure message names
        // the case legibly.
        SCOPED_TRACE(json(text).dump());
        QVConfig c;
        MaterialDef m;
        m.name = text;
        c.materials.push_back(m);
        c.exports[text] = ObjExportEntry{};
        c.exports["gltf"] = GltfExportEntry{std::nullopt, std::nullopt, std::nullopt, text};
        c.selectionRules.push_back({SelectionAction::Keep, text, TagPredicate{text, text}});
        // One text serves as pattern, material reference, extras key and extras value at once, so
        // a quoting mistake in any of these spots breaks the comparison.
        c.rules.push_back(Rule{NameGlobPredicate{text}, text, std::nullopt, json{{text, text}}});
        const std::string written = configToToml(c);
        const ConfigLoadResult back = readBack(written);
        // The unknown export format is reported and left out; everything else comes back.
        c.exports.erase(text);
        EXPECT_EQ(fingerprint(back.config).dump(1), fingerprint(c).dump(1)) << written;
        // Only errors are ruled out here. The round-trip helper cannot be used, as it accepts no
        // diagnostic at all and the unknown format produces one.
        EXPECT_FALSE(back.diagnostics.hasErrors()) << written;
    }
}

TEST(ConfigTomlWriterTest, WhatIsWrittenForEachSetting) {
    // Turns a change to one material into a change to a whole model. The change is captured by
    // copy, because the function object passed in is a temporary that is gone by the time the
    // cases run.
    const auto material = [](const std::function<void(MaterialDef&)>& change) {
        return [change](QVConfig& c) {
            MaterialDef m;
            m.name = "m";
            change(m);
            c.materials.push_back(m);
        };
    };
    // Each case starts from a default model and states the entire expected document, so a setting
    // written needlessly fails as surely as a missing one. The long 0.8000… numbers are the float
    // 0.8 widened to double.
    const struct {
        const char* what;
        std::function<void(QVConfig&)> change;
        const char* expected;
    } cases[] = {
        {"false flags are defaults", [](QVConfig& c) { c.deduplicateShapes = false; }, "deduplicate_shapes = false"},
        {"default material", material([](MaterialDef&) {}),
         "materials.m = { base_color = [0.80000001192092896, 0.80000001192092896, 0.80000001192092896, 1.0], "
         "metallic = 0.0, roughness = 0.5 }"},
        {"mask at the default cutoff", material([](MaterialDef& m) { m.alphaMode = AlphaMode::Mask; }),
         "materials.m = { base_color = [0.80000001192092896, 0.80000001192092896, 0.80000001192092896, 1.0], "
         "metallic = 0.0, roughness = 0.5, alpha_mode = 'mask' }"},
        {"mask at another cutoff",
         material([](MaterialDef& m) {
             m.alphaMode = AlphaMode::Mask;
             m.alphaCutoff = 0.25f;
         }),
         "materials.m = { base_color = [0.80000001192092896, 0.80000001192092896, 0.80000001192092896, 1.0], "
         "metallic = 0.0, roughness = 0.5, alpha_mode = 'mask', alpha_cutoff = 0.25 }"},
        {"cutoff without mask",
         material([](MaterialDef& m) {
             // Neither the cutoff nor the emissive colour may appear: the cutoff is written for
             // mask mode only, and a fourth component of 5 does not make black emissive count as
             // set.
             m.alphaMode = AlphaMode::Blend;
             m.alphaCutoff = 0.25f;
             m.emissive = {0.0f, 0.0f, 0.0f, 5.0f};
         }),
         "materials.m = { base_color = [0.80000001192092896, 0.80000001192092896, 0.80000001192092896, 1.0], "
         "metallic = 0.0, roughness = 0.5, alpha_mode = 'blend' }"},
        {"emissive without its fourth component", material([](MaterialDef& m) { m.emissive = {0.0f, 0.0f, 0.5f, 0.0f}; }),
         "materials.m = { base_color = [0.80000001192092896, 0.80000001192092896, 0.80000001192092896, 1.0], "
         "metallic = 0.0, roughness = 0.5, emissive = [0.0, 0.0, 0.5] }"},
        {"first material of a name stays",
         [](QVConfig& c) {
             // A TOML table cannot define a key twice, so one of the two has to go. The differing
             // metallic values, 0.25 and 0.75, reveal which one was kept.
             c.materials.resize(2);
             c.materials[0].name = c.materials[1].name = "m";
             c.materials[0].metallic = 0.25f;
             c.materials[1].metallic = 0.75f;
         },
         "materials.m = { base_color = [0.80000001192092896, 0.80000001192092896, 0.80000001192092896, 1.0], "
         "metallic = 0.25, roughness = 0.5 }"},
        {"drop rule",
         [](QVConfig& c) { c.selectionRules.push_back({SelectionAction::Drop, std::nullopt, NameGlobPredicate{"x*"}}); },
         "selection_rules = [ { drop_if = { type = 'name_glob', pattern = 'x*' } } ]"},
        {"empty export entry", [](QVConfig& c) { c.exports["obj"] = ObjExportEntry{}; }, "export.obj = {}"},
        {"empty tessellation of a rule, defaults left out",
         [](QVConfig& c) { c.rules.push_back(Rule{std::nullopt, std::nullopt, TessellationOverrides{}, std::nullopt}); },
         "rules = [ { tessellation = {} } ]"},
        {"negative segment count stays an integer",
         [](QVConfig& c) { c.defaults.tessellation.maxSegmentsCircle = -3; },
         "defaults.tessellation.max_segments_circle = -3"},
        {"null extras members are left out",
         [](QVConfig& c) { c.defaults.extras = json{{"gone", nullptr}, {"kept", json::array({1, nullptr, 2})}}; },
         "defaults.extras.kept = [1, 2]"},
        {"binary extras are left out",
         [](QVConfig& c) { c.defaults.extras = json{{"bytes", json::binary({1, 2})}, {"kept", 1}}; },
         "defaults.extras.kept = 1"},
    };
    EXPECT_EQ(configToToml(QVConfig{}), "");
    for (const auto& c : cases) {
        QVConfig model;
        c.change(model);
        const std::string text = configToToml(model);
        // Both texts are parsed before comparing, which leaves the writer free to choose its
        // layout and key order while values and their types must match.
        EXPECT_EQ(toml::parse(text), toml::parse(c.expected)) << c.what << ":\n" << text;
    }
}

// Checks fields one by one instead of by fingerprint, because printed JSON shows every non-finite
// number as null and would hide a NaN turned into an infinity.
TEST(ConfigTomlWriterTest, NonFiniteNumbersReadBack) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    QVConfig c;
    MaterialDef m;
    m.name = "m";
    m.metallic = nan;
    m.roughness = -inf;
    m.ior = inf;
    c.materials.push_back(m);
    c.defaults.extras = json{{"nan", std::nan("")}};
    const ConfigLoadResult back = readBack(configToToml(c));
    // Stops the test if the material is missing, since the lines below index the vector unchecked.
    ASSERT_EQ(back.config.materials.size(), 1u);
    // NaN is unequal to itself, so an equality check could not succeed here.
    EXPECT_TRUE(std::isnan(back.config.materials[0].metallic));
    EXPECT_EQ(back.config.materials[0].roughness, -inf);
    EXPECT_EQ(back.config.materials[0].ior, inf);
    EXPECT_TRUE(std::isnan((*back.config.defaults.extras)["nan"].get<double>()));
}

// Nesting up to what the reader and the TOML parser take back is written; one level more is refused
// instead of producing a document that cannot be read.
TEST(ConfigTomlWriterTest, DeepestNestingThatReadsBack) {
    // The innermost name pattern is not counted: two levels of not give not(not(name)).
    const auto chainOf = [](std::size_t levels, const std::function<PredicateExpr(PredicateExpr)>& wrap) {
        PredicateExpr p = NameGlobPredicate{"x"};
        for (std::size_t i = 0; i < levels; ++i) p = wrap(p);
        return p;
    };
    const auto notOf = [](PredicateExpr p) { return makeNot(std::move(p)); };
    const auto andOf = [](PredicateExpr p) { return makeAnd({std::move(p)}); };
    const auto withMatch = [](PredicateExpr p) {
        QVConfig c;
        c.rules.push_back(Rule{std::move(p), std::nullopt, std::nullopt, std::nullopt});
        return c;
    };
    const auto withExtras = [](json extras) {
        QVConfig c;
        // The value goes under a key because extras must be an object at the top, while the array
        // helper returns an array.
        c.rules.push_back(Rule{std::nullopt, std::nullopt, std::nullopt, json{{"v", std::move(extras)}}});
        return c;
    };

    expectRoundTrip(withMatch(chainOf(kMaxPredicateNesting, notOf)));
    EXPECT_THROW(configToToml(withMatch(chainOf(kMaxPredicateNesting + 1, notOf))), std::runtime_error);
    // An and or an or costs two nested TOML values (its table and its operand array).
    expectRoundTrip(withMatch(chainOf(127, andOf)));
    // At two nested values per level, 127 levels take 254 and 128 take 256, so the TOML depth is
    // what stops this chain.
    EXPECT_THROW(configToToml(withMatch(chainOf(128, andOf))), std::runtime_error);

    // Below the extras table, {"v": ...} holds the containers with a scalar innermost.
    expectRoundTrip(withExtras(nestedArrays(kMaxExtrasNesting)));
    EXPECT_THROW(configToToml(withExtras(nestedArrays(kMaxExtrasNesting + 1))), std::runtime_error);
    expectRoundTrip(withExtras(nestedObjects(kMaxExtrasNesting)));
    // Arrays and objects share one limit, so each is tried at the limit and one step past it.
    EXPECT_THROW(configToToml(withExtras(nestedObjects(kMaxExtrasNesting + 1))), std::runtime_error);
}

TEST(ConfigTomlWriterTest, ExtrasTomlCannotHoldAreRefused) {
    const auto withExtras = [](json extras) {
        QVConfig c;
        c.defaults.extras = std::move(extras);
        return c;
    };
    // Covers a number, an array and a string, as extras have to be a JSON object to become a
    // table.
    for (const json& notAnObject : {json(5), json::array({1}), json("text")}) {
        try {
            configToToml(withExtras(notAnObject));
            ADD_FAILURE() << notAnObject.dump();
        } catch (const json::invalid_iterator& e) {
            // The number 207 is the JSON library's error for asking an iterator over a non-object
            // for its key. An exception of another type would escape the catch and fail the test.
            EXPECT_EQ(e.id, 207) << notAnObject.dump();
        }
    }
    // TOML integers are signed: wrapping round to a negative number would change the value.
    EXPECT_THROW(configToToml(withExtras(json{{"u", std::numeric_limits<std::uint64_t>::max()}})), std::runtime_error);
}

// The library would print malformed UTF-8 as other characters; nothing may come back changed.
TEST(ConfigTomlWriterTest, MalformedUtf8IsRefused) {
    // The byte 0xff cannot occur anywhere in well-formed UTF-8.
    const std::string bad = "bad\xff";
    // The places are a material name, a predicate pattern, an extras key, a string inside an
    // extras array and a rule's material. The last uses the three-byte form of a surrogate, which
    // looks like a normal sequence but is not allowed in UTF-8.
    const std::vector<std::function<void(QVConfig&)>> places{
        [&](QVConfig& c) {
            c.materials.emplace_back();
            c.materials.back().name = bad;
        },
        [&](QVConfig& c) { c.selectionRules.push_back({SelectionAction::Keep, std::nullopt, NameGlobPredicate{bad}}); },
        [&](QVConfig& c) { c.defaults.extras = json{{bad, 1}}; },
        [&](QVConfig& c) { c.defaults.extras = json{{"k", json::array({bad})}}; },
        [&](QVConfig& c) { c.rules.push_back(Rule{std::nullopt, "\xed\xa0\x80", std::nullopt, std::nullopt}); },
    };
    for (std::size_t i = 0; i < places.size(); ++i) {
        // A fresh model for each place ensures that the exception comes from that place and not
        // from an earlier one.
        QVConfig c;
        places[i](c);
        EXPECT_THROW(configToToml(c), std::runtime_error) << "place " << i;
    }
}

}  // namespace
}  // namespace quarvel::config
