#pragma once

// One call from a configuration file and a scene file to a render scene, through the stepped build job.

#include "tessellation/build_job.hpp"

#include <filesystem>

namespace quarvel::tessellation {

// An empty configuration path stands for the default configuration. Throws Error "QV0101" for an empty
// input path or one that no importer claims; the configuration loader's and the importer's failures
// pass unchanged. A preparation failure comes back in the result's `error`, with no scene. Diagnostics
// come in the order configuration, import, preparation, tessellation.
BuildJobResult buildSceneFromPaths(const std::filesystem::path& configPath, const std::filesystem::path& inputPath);

}  // namespace quarvel::tessellation
