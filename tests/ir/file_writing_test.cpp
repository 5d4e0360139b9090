#include "config/read_file_bytes.hpp"
#include "ir/file_writing.hpp"
#include "ir/zstd_codec.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace quarvel::ir {
namespace {

using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;
using quarvel::test::errorOf;

TEST(FileWritingTest, WritesAndReadsWholeFiles) {
    test::TempDir dir;
    const Bytes data{0, 1, 2, 255};
    writeFileBytes(dir / "a.bin", data.data(), data.size());
    EXPECT_EQ(readFileBytes(dir / "a.bin"), data);
    writeFileBytes(dir / "a.bin", nullptr, 0);
    EXPECT_TRUE(readFileBytes(dir / "a.bin").empty());

    writeTextFile(dir / "t.json", "{}");
    EXPECT_EQ(readFileBytes(dir / "t.json"), (Bytes{'{', '}', '\n'}));
    writeTextFile(dir / "t.json.zst", "{}");
    const Bytes packed = readFileBytes(dir / "t.json.zst");
    const InflatedBytes content = decompressZstd(packed.data(), packed.size());
    EXPECT_EQ(Bytes(content.begin(), content.end()), (Bytes{'{', '}'}));
    writeTextFile(dir / "t.json.Zst", "{}");  // mixed case is not a zstd suffix
    EXPECT_EQ(readFileBytes(dir / "t.json.Zst"), (Bytes{'{', '}', '\n'}));
}

TEST(FileWritingTest, FailuresAreReported) {
    test::TempDir dir;
    const Bytes data(100000, 7);
    const auto missing = dir / "no-such-dir" / "x.bin";
    // The system's reason comes with the path.
    const std::string unopened = "failed to open file for writing: " + missing.string() + ": No such file or directory";
    EXPECT_EQ(errorOf([&] { writeFileBytes(missing, data.data(), data.size()); }), unopened);
    EXPECT_EQ(errorOf([&] { writeTextFile(missing, "x"); }), unopened);
    // A full device accepts the open and fails the write: that must not pass as success.
    EXPECT_THAT(errorOf([&] { writeFileBytes("/dev/full", data.data(), data.size()); }),
                StartsWith("failed to write file: /dev/full: "));
    EXPECT_THAT(errorOf([&] { writeTextFile("/dev/full", "x"); }), StartsWith("failed to write file: /dev/full: "));
    EXPECT_EQ(errorOf([&] { readFileBytes(missing); }), "failed to open file: " + missing.string());
    EXPECT_EQ(errorOf([&] { readFileBytes(dir.path()); }), "failed to read file: " + dir.path().string());

    // Only regular files: a pipe would block the open until a writer comes, a device such as
    // /dev/zero never ends. Both are refused before opening (no writer ever comes here).
    const auto fifo = dir / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(errorOf([&] { readFileBytes(fifo); }), "failed to read file: " + fifo.string());
    EXPECT_EQ(errorOf([&] { readFileBytes("/dev/zero"); }), "failed to read file: /dev/zero");
}

}  // namespace
}  // namespace quarvel::ir
