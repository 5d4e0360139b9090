/*
 * Loads the configuration and the scene, then drives a build job to its end within the one call.
 * Loading diagnostics enter the result before the job's own, and the job's scene or error is taken
 * over unchanged.
 */
#include "tessellation/build_from_paths.hpp"

#include "config/config_loader.hpp"
#include "ir/importer_registry.hpp"

#include <memory>
#include <utility>

namespace quarvel::tessellation {

BuildJobResult buildSceneFromPaths(const std::filesystem::path& configPath, const std::filesystem::path& inputPath) {
    if (inputPath.empty()) throw Error("QV0101", "buildSceneFromPaths: input path is empty", "");

    BuildJobResult result;
    config::QVConfig model;
    if (!configPath.empty()) {
        config::ConfigLoadResult loaded = config::loadConfigFileOrThrow(configPath);
        result.diagnostics.append(loaded.diagnostics);
        model = std::move(loaded.config);
    }

    const ir::ImporterList importers = ir::defaultImporters();
    const ir::ISemanticImporter* importer = ir::chooseImporter(importers, inputPath, {});
    if (importer == nullptr) {
        throw Error("QV0101", "buildSceneFromPaths: no importer for '" + inputPath.string() + "'", inputPath.string());
    }
    ir::ImportResult imported = importer->load(inputPath);
    result.diagnostics.append(imported.diagnostics);

    const std::unique_ptr<BuildJob> job = BuildJob::create();
    job->start(std::make_shared<const config::QVConfig>(std::move(model)),
               std::make_shared<const ir::semantic::Scene>(std::move(imported.scene)), WedgeOptions{});
    // Even an unlimited budget needs several calls, because step returns false between stages. The
    // job must have been started, since an idle one returns false for ever.
    while (!job->step(kUnlimitedBudget)) {
    }

    // Taking the result also resets the job, so this can be done only once per build.
    BuildJobResult finished = job->takeResult();
    result.diagnostics.append(finished.diagnostics);
    result.scene = std::move(finished.scene);
    result.error = std::move(finished.error);
    return result;
}

}  // namespace quarvel::tessellation
