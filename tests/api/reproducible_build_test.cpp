// The same scene and configuration give the same bytes however often and wherever they are built:
// twice in one process, on two threads at once, and in another process.
#include "api/api_test_support.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

#include <quarvel/quarvel.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quarvel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildOutput = "QUARVEL_TEST_REPRODUCE_INTO";

struct Built {
    std::vector<std::byte> qvr;
    std::vector<std::uint8_t> glb;
};

// The bundled scene richest in booleans (subtractions chained on one solid, and cuts whose results touch
// themselves), at two segment counts through a rule.
Built build(const fs::path& dir, const std::string& stem) {
    const SemanticScene scene = SemanticScene::read(fs::path(QUARVEL_TEST_DATA_DIR) / "scenes" / "g4_lht.json").scene;
    const Config config = Config::parse(R"(
        [[rules]]
        match = "name ~= \"*Cover*\""
        tessellation = { max_segments_circle = 24 })")
                              .config;
    const RenderScene rendered = quarvel::build(scene, config.scene()).scene;
    const fs::path glb = dir / (stem + ".glb");
    rendered.write(glb, config.output());
    return {rendered.toQvr(), test::fileBytes(glb)};
}

// Runs only as the child process of the test below, which names the folder to write into.
TEST(ReproducibleBuildTest, DISABLED_BuildInAChildProcess) {
    const char* dir = std::getenv(kChildOutput);
    ASSERT_NE(dir, nullptr);
    const Built built = build(dir, "child");
    std::ofstream(fs::path(dir) / "child.qvr", std::ios::binary)
        .write(reinterpret_cast<const char*>(built.qvr.data()), static_cast<std::streamsize>(built.qvr.size()));
}

TEST(ReproducibleBuildTest, SameBytesTwiceOnThreadsAndInAnotherProcess) {
    const test::TempDir dir;
    const Built first = build(dir.path(), "first");
    ASSERT_FALSE(first.qvr.empty());
    ASSERT_FALSE(first.glb.empty());

    const Built second = build(dir.path(), "second");
    EXPECT_TRUE(second.qvr == first.qvr);
    EXPECT_TRUE(second.glb == first.glb);

    Built onThreads[2];
    std::thread a([&] { onThreads[0] = build(dir.path(), "threadA"); });
    std::thread b([&] { onThreads[1] = build(dir.path(), "threadB"); });
    a.join();
    b.join();
    for (const Built& built : onThreads) {
        EXPECT_TRUE(built.qvr == first.qvr);
        EXPECT_TRUE(built.glb == first.glb);
    }

    const fs::path self = fs::read_symlink("/proc/self/exe");
    const auto [status, output] =
        test::run(std::string(kChildOutput) + "=" + test::quoted(dir.path().string()) + " " + test::quoted(self.string()) +
                  " --gtest_also_run_disabled_tests --gtest_filter=ReproducibleBuildTest.DISABLED_BuildInAChildProcess");
    ASSERT_EQ(status, 0) << output;
    EXPECT_TRUE(test::asBytes(test::fileBytes(dir / "child.qvr")) == first.qvr);
    EXPECT_TRUE(test::fileBytes(dir / "child.glb") == first.glb);
}

}  // namespace
}  // namespace quarvel
