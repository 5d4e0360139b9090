// Every example in the user documents (docs/*.md and the README) is loaded, so the documents cannot
// drift from the code. An example is a fenced block whose language is toml, lua or json; words after
// the language say what to expect of it:
//   name=FILE     the block is written as FILE, so that other blocks can include or use it
//   expect=A,B    the codes of its warnings and errors, in order (none when absent)
//   same-as=FILE  it gives the same configuration as the block named FILE ("default": the built-in one)
//   scene         (json) a whole scene document, read and built
//   shapes        (json) an array of shape records; those no boolean refers to are placed, read and built
// Configurations are checked as files (includes resolve among the blocks of their document); scenes are
// built with a configuration that gives every node a material, so any warning is one of the scene's.

#include "api/handle_access.hpp"
#include "config/config_toml_writer.hpp"
#include "support/temp_dir.hpp"

#include <quarvel/quarvel.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

namespace fs = std::filesystem;

struct Example {
    std::string where;  // document:line, for failure messages
    std::string language;
    std::set<std::string> words;
    std::map<std::string, std::string> attributes;
    std::string text;
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

std::vector<Example> examplesOf(const fs::path& document) {
    std::ifstream in(document);
    std::vector<Example> examples;
    std::optional<Example> open;
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        if (!line.starts_with("```")) {
            if (open) open->text += line + "\n";
            continue;
        }
        if (open) {
            examples.push_back(std::move(*open));
            open.reset();
            continue;
        }
        // A block without a language is no example (it is dropped below), but must still close.
        const std::vector<std::string> info = split(line.substr(3), ' ');
        open.emplace();
        open->where = document.filename().string() + ":" + std::to_string(lineNumber);
        if (info.empty()) continue;
        open->language = info[0];
        for (std::size_t i = 1; i < info.size(); ++i) {
            const auto equals = info[i].find('=');
            if (equals == std::string::npos) {
                open->words.insert(info[i]);
            } else {
                open->attributes[info[i].substr(0, equals)] = info[i].substr(equals + 1);
            }
        }
    }
    EXPECT_FALSE(open) << document << " ends inside a fenced block";
    std::erase_if(examples, [](const Example& e) { return e.language.empty(); });
    return examples;
}

// The documents under docs/, and the README, whose starting configuration is a user's first one.
std::vector<fs::path> documents() {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(fs::path(QUARVEL_SOURCE_DIR) / "docs")) {
        if (entry.path().extension() == ".md") out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    out.push_back(fs::path(QUARVEL_SOURCE_DIR) / "README.md");
    return out;
}

std::string attribute(const Example& example, const std::string& key) {
    const auto found = example.attributes.find(key);
    return found == example.attributes.end() ? std::string() : found->second;
}

// The codes of the warnings and errors, in order.
std::vector<std::string> codesOf(const DiagnosticList& diagnostics) {
    std::vector<std::string> codes;
    for (const Diagnostic& d : diagnostics.items()) {
        if (d.severity >= Diagnostic::Severity::Warning) codes.push_back(d.code);
    }
    return codes;
}

std::string describe(const DiagnosticList& diagnostics) {
    std::string text;
    for (const Diagnostic& d : diagnostics.items()) text += "\n  " + d.code + " " + d.message + " (" + d.context + ")";
    return text;
}

void expectCodes(const Example& example, const DiagnosticList& diagnostics) {
    EXPECT_EQ(codesOf(diagnostics), split(attribute(example, "expect"), ','))
        << example.where << describe(diagnostics);
}

bool isConfiguration(const Example& example) { return example.language == "toml" || example.language == "lua"; }

// The configuration model of a file, printed as TOML: equal prints, equal models.
std::string printedModel(const fs::path& path) {
    if (path.empty()) return config::configToToml(config::QVConfig{});
    const ConfigResult result = Config::read(path);
    return config::configToToml(HandleAccess::impl(result.config)->model);
}

TEST(DocExamples, EveryConfigurationLoadsWithTheMessagesItShows) {
    int checked = 0;
    for (const fs::path& document : documents()) {
        const std::vector<Example> examples = examplesOf(document);
        const test::TempDir dir;
        // Named blocks first, so that any block can include or use them.
        std::map<std::string, fs::path> files;
        std::vector<std::pair<const Example*, fs::path>> loaded;
        for (const Example& example : examples) {
            if (!isConfiguration(example)) continue;
            std::string name = attribute(example, "name");
            if (name.empty()) name = "example-" + std::to_string(loaded.size() + 1) + "." + example.language;
            ASSERT_FALSE(files.contains(name)) << example.where << ": a second block named " << name;
            files[name] = dir / name;
            std::ofstream(files[name], std::ios::binary) << example.text;
            loaded.emplace_back(&example, files[name]);
        }
        for (const auto& [example, path] : loaded) {
            SCOPED_TRACE(example->where);
            expectCodes(*example, Config::check(path));
            if (const std::string same = attribute(*example, "same-as"); !same.empty()) {
                ASSERT_TRUE(same == "default" || files.contains(same)) << "no block named " << same;
                EXPECT_EQ(printedModel(path), printedModel(same == "default" ? fs::path() : files[same]));
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);  // the documents were found and read
}

// Every node gets this material, so that a scene's own warnings stand out.
constexpr char kSceneConfig[] = R"(
[materials.any]
[[rules]]
material = "any"
)";
// The world box is not drawn around the shapes of a shape example.
constexpr char kShapesConfig[] = R"(
[materials.any]
[[rules]]
material = "any"
[[rules]]
match = 'name == "example-world"'
tessellation = { skip_geometry = true }
)";

// A scene placing every shape of the list that no boolean shape refers to, each under its own node.
nlohmann::json sceneAround(const nlohmann::json& shapes) {
    std::set<std::uint64_t> operands;
    std::uint64_t largestId = 0;
    for (const auto& shape : shapes) {
        largestId = std::max(largestId, shape.at("id").get<std::uint64_t>());
        if (shape.contains("left")) operands.insert(shape.at("left").get<std::uint64_t>());
        if (shape.contains("right")) operands.insert(shape.at("right").get<std::uint64_t>());
    }
    const std::uint64_t worldShape = largestId + 1;
    nlohmann::json allShapes = shapes;
    allShapes.push_back({{"id", worldShape}, {"type", "box"}, {"dx", 1000.0}, {"dy", 1000.0}, {"dz", 1000.0}});
    nlohmann::json nodes = nlohmann::json::array();
    nlohmann::json volumes = nlohmann::json::array();
    nlohmann::json world = {{"id", 1}, {"name", "example-world"}, {"logVolId", 1}, {"children", nlohmann::json::array()}};
    volumes.push_back({{"id", 1}, {"name", "World"}, {"shapeId", worldShape}, {"materialId", 1}});
    std::uint64_t next = 2;
    for (const auto& shape : shapes) {
        const auto id = shape.at("id").get<std::uint64_t>();
        if (operands.contains(id)) continue;
        const std::string name = "shape-" + std::to_string(id);
        volumes.push_back({{"id", next}, {"name", name}, {"shapeId", id}, {"materialId", 1}});
        nodes.push_back({{"id", next}, {"name", name}, {"logVolId", next}, {"parentId", 1}});
        world["children"].push_back(next);
        ++next;
    }
    nodes.insert(nodes.begin(), world);
    return {{"content",
             {{"rootId", 1},
              {"nodes", nodes},
              {"logVols", volumes},
              {"shapes", allShapes},
              {"materials", {{{"id", 1}, {"name", "Iron"}, {"density", 7.874}}}}}}};
}

TEST(DocExamples, EverySceneReadsAndEveryShapeIsMeshed) {
    const test::TempDir dir;
    const ConfigResult sceneConfig = Config::parse(kSceneConfig);
    const ConfigResult shapesConfig = Config::parse(kShapesConfig);
    int checked = 0;
    for (const fs::path& document : documents()) {
        for (const Example& example : examplesOf(document)) {
            if (example.language != "json") continue;
            SCOPED_TRACE(example.where);
            const bool shapes = example.words.contains("shapes");
            ASSERT_TRUE(shapes || example.words.contains("scene")) << "a json example says whether it is a scene or shapes";
            const fs::path path = dir / ("example-" + std::to_string(++checked) + ".json");
            std::ofstream(path) << (shapes ? sceneAround(nlohmann::json::parse(example.text)).dump()
                                           : example.text);

            auto [scene, readDiagnostics] = SemanticScene::read(path);
            const RenderResult built = build(scene, (shapes ? shapesConfig : sceneConfig).config.scene());
            DiagnosticList all = readDiagnostics;
            all.append(built.diags);
            expectCodes(example, all);

            // Every placed node of a shape example, and every node of a scene, carries a mesh.
            const auto& render = HandleAccess::impl(built.scene)->scene;
            for (const auto& [id, node] : render.nodes) {
                if (node.name == "example-world") continue;
                bool meshed = false;
                for (const auto& binding : node.meshBindings) {
                    const auto mesh = render.meshAssets.find(binding.meshId);
                    meshed = meshed || (mesh != render.meshAssets.end() && !mesh->second.indices.empty());
                }
                EXPECT_TRUE(meshed || attribute(example, "unmeshed") == node.name) << node.name << " has no mesh";
            }
        }
    }
    EXPECT_GT(checked, 3);
}

// The recipe "only the sensitive parts" on the example detector: its sensitive nodes of the recipe's
// choice are drawn, where they were in the world, and nothing else (the root, kept by hoisting, neither).
TEST(DocExamples, TheHoistingRecipeDrawsOnlyTheSensitiveParts) {
    std::string recipe;
    for (const Example& example : examplesOf(fs::path(QUARVEL_SOURCE_DIR) / "docs" / "configuration.md")) {
        if (attribute(example, "name") == "sensitive-parts.toml") recipe = example.text;
    }
    ASSERT_FALSE(recipe.empty());
    const SemanticScene scene = SemanticScene::read(fs::path(QUARVEL_SOURCE_DIR) / "examples" / "detector.json").scene;
    const RenderResult built = build(scene, Config::parse(recipe).config.scene());
    const auto& render = HandleAccess::impl(built.scene)->scene;
    const auto& source = HandleAccess::impl(scene)->scene;
    std::set<std::string> drawn;
    for (const auto& [id, node] : render.nodes) {
        if (node.meshBindings.empty()) continue;
        drawn.insert(node.name);
        const ir::Transform& before = source.nodes.at(node.semanticNodeId).worldTransform;
        for (std::size_t i = 12; i < 15; ++i) EXPECT_FLOAT_EQ(node.worldTransform[i], static_cast<float>(before[i])) << node.name;
    }
    EXPECT_EQ(drawn, (std::set<std::string>{"TrackerLayer0_PV", "ECal_PV"}));
}

// The README's starting configuration on a detector converted flat (its cryostat, shields, cage and wafer
// right below the world) and on a nested one (the detector inside an air enclosure, a liquid-argon
// cryostat and concrete): the solid parts are drawn, the world and the envelopes are not, and it adds no
// word but the advice on materials (and the sphere that the flat scene cannot express).
struct ReadmeDetector {
    const char* scene;
    std::vector<std::string> drawn;
    std::vector<std::string> leftOut;
    std::size_t atLeastDrawn;
    std::vector<std::string> codes;  // besides QV0507
};

TEST(DocExamples, TheReadmeStartingConfigurationDrawsFlatAndNestedDetectors) {
    std::string own;
    for (const Example& example : examplesOf(fs::path(QUARVEL_SOURCE_DIR) / "README.md")) {
        if (attribute(example, "name") == "own-detector.toml") own = example.text;
    }
    ASSERT_FALSE(own.empty()) << "the README names its starting configuration own-detector.toml";
    const ConfigResult config = Config::parse(own);
    EXPECT_TRUE(codesOf(config.diags).empty()) << describe(config.diags);

    const std::vector<ReadmeDetector> detectors{
        {"g4_xray_tesdetector.json",
         {"wafer", "cagewall1", "cagecolumn1", "FirstShield_side", "SecondShieldside", "ThirdShieldside",
          "CryostatmidSide", "Bipxl_0", "trapezoidA_0"},
         {"experimentalHall_log_PV", "Detector", "BSC"},
         3000,
         {"QV0500"}},
        {"protodune_hd_v8.json",
         {"volSteelShell_PV", "volFoamPadding_PV", "volAPAFrameYSide_PV", "CRTPaddle1U1"},
         {"volWorld_PV", "volDetEnclosure_PV", "volCryostat_PV", "volSurrConcrete_PV", "volGaseousArgon_PV"},
         2000,
         {}},
    };
    for (const ReadmeDetector& detector : detectors) {
        SCOPED_TRACE(detector.scene);
        const auto [scene, read] = SemanticScene::read(fs::path(QUARVEL_TEST_DATA_DIR) / "scenes" / detector.scene);
        const RenderResult built = build(scene, config.config.scene());
        DiagnosticList all = read;
        all.append(built.diags);
        std::vector<std::string> codes = codesOf(all);
        std::erase(codes, "QV0507");
        EXPECT_EQ(codes, detector.codes) << describe(all);

        const auto& render = HandleAccess::impl(built.scene)->scene;
        std::map<std::string, bool> meshed;  // by node name: whether any node of that name has a mesh
        std::size_t drawn = 0;
        for (const auto& [id, node] : render.nodes) {
            meshed[node.name] = meshed[node.name] || !node.meshBindings.empty();
            drawn += node.meshBindings.empty() ? 0 : 1;
        }
        for (const std::string& name : detector.drawn) EXPECT_TRUE(meshed[name]) << name << " is not drawn";
        for (const std::string& name : detector.leftOut) {
            ASSERT_TRUE(meshed.contains(name)) << name << " is no node";
            EXPECT_FALSE(meshed[name]) << name << " is drawn";
        }
        EXPECT_GE(drawn, detector.atLeastDrawn);
    }
}

}  // namespace
}  // namespace quarvel
