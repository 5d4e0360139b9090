#include "viewer/zip_records.hpp"
#include "viewer_test_support.hpp"

#include <gtest/gtest.h>

namespace quarvel::viewer::test {
namespace {

constexpr std::uint64_t kFiveGiB = std::uint64_t{5} << 30;

// Archives past 4 GiB cannot be built in a test; the central records that point past it can.
TEST(ZipRecords, OffsetsPastFourGibibytesMoveIntoTheZip64Field) {
    const std::vector<std::byte> archive = makeZip({{.name = "a.txt", .content = "a", .extra = "field"}});
    const std::vector<std::byte> original = centralRecordAt(archive, findRecords(archive, 1, 2).front());
    const std::size_t extras = 46 + readLittleEndian(original, 28, 2);

    // Without a zip64 field one is made, ahead of the other extra fields, which stay as they were.
    std::vector<std::byte> record = original;
    zip::relocateCentralRecord(record, 0, kFiveGiB);
    EXPECT_EQ(readLittleEndian(record, 42, 4), 0xffffffffu);
    EXPECT_EQ(readLittleEndian(record, 6, 2), 45u);
    EXPECT_EQ(readLittleEndian(record, 30, 2), readLittleEndian(original, 30, 2) + 12);
    EXPECT_EQ(readLittleEndian(record, extras, 2), 1u);
    EXPECT_EQ(readLittleEndian(record, extras + 2, 2), 8u);
    EXPECT_EQ(readLittleEndian(record, extras + 4, 8), kFiveGiB);
    EXPECT_TRUE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(extras), original.end(),
                           record.begin() + static_cast<std::ptrdiff_t>(extras + 12)));
    // Moved again, even back below 4 GiB, the offset is rewritten where it now is.
    zip::relocateCentralRecord(record, 0, 100);
    EXPECT_EQ(record.size(), original.size() + 12);
    EXPECT_EQ(readLittleEndian(record, extras + 4, 8), 100u);

    // A zip64 field that holds both sizes takes the offset after them.
    std::vector<std::byte> sized = original;
    std::vector<std::byte> field(20);
    patchLittleEndian(field, 0, 1, 2);
    patchLittleEndian(field, 2, 16, 2);
    patchLittleEndian(field, 4, readLittleEndian(original, 24, 4), 8);
    patchLittleEndian(field, 12, readLittleEndian(original, 20, 4), 8);
    sized.insert(sized.begin() + static_cast<std::ptrdiff_t>(extras), field.begin(), field.end());
    patchLittleEndian(sized, 30, readLittleEndian(original, 30, 2) + 20, 2);
    patchLittleEndian(sized, 20, 0xffffffffu, 4);
    patchLittleEndian(sized, 24, 0xffffffffu, 4);
    zip::relocateCentralRecord(sized, 0, kFiveGiB);
    EXPECT_EQ(readLittleEndian(sized, extras + 2, 2), 24u);
    EXPECT_EQ(readLittleEndian(sized, extras + 4, 8), readLittleEndian(original, 24, 4));
    EXPECT_EQ(readLittleEndian(sized, extras + 12, 8), readLittleEndian(original, 20, 4));
    EXPECT_EQ(readLittleEndian(sized, extras + 20, 8), kFiveGiB);
    EXPECT_EQ(readLittleEndian(sized, 30, 2), readLittleEndian(original, 30, 2) + 28);
}

}  // namespace
}  // namespace quarvel::viewer::test
