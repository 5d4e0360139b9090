/*
 * Checks the two separate decisions made from an output path and a format name: findRenderExporter
 * picks the exporter, and resolveExportOptions picks the format and its settings from the
 * configuration. Both give the name precedence and compare extensions without case, but they treat
 * an unknown name differently: the first finds nothing, the second falls back to the extension.
 * applyExportSection is also called directly, to show how a single configuration section is laid
 * over existing options.
 */
#include "ir/render_exporter.hpp"

#include "ir/exporter_span.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarvel::ir {
namespace {

TEST(RenderExporterTest, ChoosesByNameThenByCaseInsensitiveExtension) {
    const auto exporters = renderExporters();
    // Fatal on a mismatch, because the lines below index both entries. Their order, gltf before
    // obj, is part of the expectation.
    ASSERT_EQ(exporters.size(), 2u);
    EXPECT_EQ(exporters[0]->name(), "gltf");
    EXPECT_EQ(exporters[0]->extensions(), (std::vector<std::string>{".glb", ".gltf"}));
    EXPECT_EQ(exporters[1]->name(), "obj");
    EXPECT_EQ(exporters[1]->extensions(), (std::vector<std::string>{".obj"}));

    struct Case {
        const char* path;
        const char* format;
        const char* chosen;  // nullptr: none
    };
    // Only the text after the last dot counts, so "b.glb.zst" matches nothing. A non-empty name
    // that no exporter carries yields null even when the extension would have matched.
    const Case cases[] = {
        {"a/b.glb", "", "gltf"},
        {"a/b.GLB", "", "gltf"},
        {"b.gltf", "", "gltf"},
        {"a/b.obj", "", "obj"},
        {"a/b.OBJ", "", "obj"},
        {"b.glb", "obj", "obj"},
        {"b.glb.zst", "", nullptr},
        {"b", "", nullptr},
        {"b.", "", nullptr},
        {"b.obj", "gltf", "gltf"},   // the name decides alone
        {"b.glb", "GLTF", nullptr},  // names are case-sensitive
        {"b.glb", "glb", nullptr},   // no exporter is named "glb"
        {"b.glb", "qvr", nullptr},
    };
    for (const auto& c : cases) {
        const IRenderExporter* found = findRenderExporter(exporterSpan(exporters), c.path, c.format);
        SCOPED_TRACE(std::string(c.path) + " / " + c.format);
        if (c.chosen == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            // Stops the test on null before the name is read through the pointer.
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->name(), c.chosen);
        }
    }
}

TEST(RenderExporterTest, ResolvesOptionsFromFormatAndConfiguration) {
    config::QVConfig none;

    config::QVConfig gltfOnly;
    // The values are scale, baking, multi-scene and separator, each different from what an empty
    // configuration gives, so a setting that fails to carry over shows up.
    gltfOnly.exports["gltf"] = config::GltfExportEntry{1.0, true, true, std::string("/")};

    config::QVConfig withGlb = gltfOnly;
    // Only multi-scene is set. For GLB the scale must then be the built-in 0.01 and not the 1.0 of
    // the "gltf" entry, which shows that the two entries are not merged.
    withGlb.exports["glb"] = config::GltfExportEntry{std::nullopt, std::nullopt, true, std::nullopt};

    config::QVConfig withObj;
    withObj.exports["obj"] = config::ObjExportEntry{0.001};
    // Its multi-scene setting must not leak into OBJ output, where false is expected.
    withObj.exports["gltf"] = config::GltfExportEntry{std::nullopt, std::nullopt, true, std::nullopt};

    struct Case {
        const config::QVConfig* config;
        const char* path;
        const char* format;
        ExportFormat expectFormat;
        double scale;
        bool bake;
        bool multi;
        const char* separator;
    };
    // A recognised name decides, then the extension, and a path without one ends up as GLB. Here
    // "glb" is a valid name, although no exporter answers to it.
    const Case cases[] = {
        {&none, "x.glb", "", ExportFormat::Glb, 0.01, false, false, " > "},
        {&none, "x.gltf", "", ExportFormat::Gltf, 0.01, false, false, " > "},
        {&none, "x.obj", "", ExportFormat::Obj, 0.01, true, false, " > "},
        {&none, "x", "", ExportFormat::Glb, 0.01, false, false, " > "},
        {&none, "x.glb", "gltf", ExportFormat::Gltf, 0.01, false, false, " > "},  // the name wins
        {&none, "x.gltf", "glb", ExportFormat::Glb, 0.01, false, false, " > "},
        {&none, "x.glb", "obj", ExportFormat::Obj, 0.01, true, false, " > "},
        {&none, "x.obj", "other", ExportFormat::Obj, 0.01, true, false, " > "},  // unknown name: extension
        // Extensions are compared without case, as the exporter choice does.
        {&none, "x.OBJ", "", ExportFormat::Obj, 0.01, true, false, " > "},
        {&none, "x.GLTF", "", ExportFormat::Gltf, 0.01, false, false, " > "},
        // The "gltf" entry also serves GLB while there is no "glb" entry...
        {&gltfOnly, "x.gltf", "", ExportFormat::Gltf, 1.0, true, true, "/"},
        {&gltfOnly, "x.glb", "", ExportFormat::Glb, 1.0, true, true, "/"},
        // ...and a "glb" entry replaces it entirely.
        {&withGlb, "x.glb", "", ExportFormat::Glb, 0.01, false, true, " > "},
        {&withGlb, "x.gltf", "", ExportFormat::Gltf, 1.0, true, true, "/"},
        // An "obj" entry carries only the scale; OBJ output is always baked.
        {&withObj, "x.obj", "", ExportFormat::Obj, 0.001, true, false, " > "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " / " + c.format);
        const ExportOptions o = resolveExportOptions(*c.config, c.path, c.format);
        EXPECT_EQ(o.format, c.expectFormat);
        EXPECT_EQ(o.unit_scale, c.scale);
        // Exact comparison of doubles is fine, since the settings are passed on without
        // arithmetic.
        EXPECT_EQ(o.bake_unit_scale, c.bake);
        EXPECT_EQ(o.multi_scene, c.multi);
        EXPECT_EQ(o.scene_name_separator, c.separator);
    }
}

TEST(RenderExporterTest, ApplyingAMissingSectionLeavesOptionsUnchanged) {
    config::QVConfig cfg;
    cfg.exports["gltf"] = config::GltfExportEntry{2.0, std::nullopt, std::nullopt, std::nullopt};
    ExportOptions options;
    options.unit_scale = 5;
    // The section is looked up under exactly this name. "glb" does not fall back to the "gltf"
    // entry that exists here; that fallback shows only through resolveExportOptions.
    EXPECT_FALSE(applyExportSection(options, cfg, "glb"));
    EXPECT_EQ(options.unit_scale, 5);
    EXPECT_TRUE(applyExportSection(options, cfg, "gltf"));
    // Only the scale is set in the entry, so 2.0 replaces the 5 assigned above.
    EXPECT_EQ(options.unit_scale, 2.0);
    EXPECT_FALSE(options.bake_unit_scale);  // unset settings keep what was there
}

}  // namespace
}  // namespace quarvel::ir
