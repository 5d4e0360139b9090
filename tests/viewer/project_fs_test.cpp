// What the three stores without removal and moving share.

#include "viewer/bag_project_fs.hpp"
#include "viewer/filesystem_project_fs.hpp"
#include "viewer/native_bag_project_fs.hpp"
#include "support/temp_dir.hpp"
#include "viewer_test_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace quarvel::viewer::test {
namespace {

// Runs the same checks on three stores through the base interface. Removing and moving are refused
// in the prompt, and calling them anyway must change nothing.
TEST(ProjectFs, StoresWithoutRemovalRefuseRemovingAndMoving) {
    quarvel::test::TempDir dir;
    // The mounted folder needs its file on disk, because that store ignores addBytes. The content
    // equals what the bags receive, so one expectation fits all three.
    writeFile(dir / "a.txt", "a");
    std::vector<std::unique_ptr<ProjectFs>> stores;
    stores.push_back(std::make_unique<BagProjectFs>());
    stores.push_back(std::make_unique<FilesystemProjectFs>(dir.path()));
    stores.push_back(std::make_unique<NativeBagProjectFs>());
    for (auto& store : stores) {
        store->addBytes("a.txt", spanOf("a"));
        const FilePrompt remove = store->promptForRemove("a.txt");
        EXPECT_EQ(remove.kind, PromptKind::Refusal);
        EXPECT_EQ(remove.title, "Cannot remove file");
        EXPECT_EQ(remove.message, "The current project backend does not support removing files.");
        EXPECT_EQ(remove.confirmLabel, "OK");
        EXPECT_EQ(remove.cancelLabel, "");
        const FilePrompt move = store->promptForMove("a.txt", "b.txt");
        EXPECT_EQ(move.kind, PromptKind::Refusal);
        EXPECT_EQ(move.title, "Cannot move file");
        EXPECT_EQ(move.message, "The current project backend does not support moving files.");

        // Called despite the refusal: the calls do not throw, "a.txt" keeps its content and
        // "b.txt" does not appear.
        store->remove("a.txt");
        store->move("a.txt", "b.txt");
        // The kind is printed on failure to tell which store of the loop broke the rule.
        EXPECT_EQ(textOf(store->open("a.txt")), "a") << store->kind();
        EXPECT_EQ(store->open("b.txt").status, OpenStatus::NotFound) << store->kind();
    }
}

}  // namespace
}  // namespace quarvel::viewer::test
