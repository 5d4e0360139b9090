#pragma once

// Reads an OBJ file with a real OBJ reader (tinyobjloader, through tests/tools/read_obj.py) and returns
// what the reader saw, as that script prints it.

#include "support/run_command.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace quarvel::test {

inline nlohmann::json readObjWithRealReader(const std::filesystem::path& path) {
    const auto script = std::filesystem::path(QUARVEL_SOURCE_DIR) / "tests" / "tools" / "read_obj.py";
    const auto [status, output] = run("/usr/bin/python3 " + quoted(script.string()) + " " + quoted(path.string()));
    EXPECT_EQ(status, 0) << "the OBJ reader did not run (python3-tinyobjloader missing? run scripts/setup):\n"
                         << output;
    return status == 0 ? nlohmann::json::parse(output) : nlohmann::json::object();
}

}  // namespace quarvel::test
