/*
 * Pins the helpers behind glTF output: the buffer file's name, its URI, and the lengths and
 * headers of a GLB. Sizes follow the GLB layout of a 12-byte file header, then chunks with 8-byte
 * headers and contents padded to a multiple of 4.
 */
#include "ir/gltf_container.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace quarvel::ir {
namespace {

TEST(GltfContainerTest, BufferFileReplacesTheLastExtension) {
    EXPECT_EQ(gltfBufferFileName("out/scene.gltf"), "scene.bin");
    EXPECT_EQ(gltfBufferFileName("scene.v2.gltf"), "scene.v2.bin");
    EXPECT_EQ(gltfBufferFileName("out/scene"), "scene.bin");
    EXPECT_EQ(gltfBufferFileName("scene.bin"), "scene.bin");  // the exporter refuses this one
}

TEST(GltfContainerTest, UrisKeepPlainNamesAndEncodeTheRest) {
    EXPECT_EQ(fileNameUri("Det_01-a.b~(1).bin"), "Det_01-a.b~(1).bin");
    // The percent sign itself becomes %25, or a reader would take it for the start of an escape.
    EXPECT_EQ(fileNameUri("my scene#2%?.bin"), "my%20scene%232%25%3F.bin");
    EXPECT_EQ(fileNameUri("c:d.bin"), "c%3Ad.bin");  // would otherwise read as a URI scheme
    EXPECT_EQ(fileNameUri("\xC3\xA9.bin"), "%C3%A9.bin");
}

TEST(GltfContainerTest, GlbLengthCountsPaddingAndStopsAt32Bits) {
    EXPECT_EQ(glbLength(0, 0), 20u);
    // Five JSON bytes pad to 8: 20 + 8 = 28. One binary byte then adds a header and 4 padded
    // bytes, making 40.
    EXPECT_EQ(glbLength(5, 0), 28u);
    EXPECT_EQ(glbLength(5, 1), 40u);
    constexpr std::size_t max = std::numeric_limits<std::uint32_t>::max();
    // 20 + 8 bytes of headers; the binary chunk is padded to 4.
    EXPECT_EQ(glbLength(4, max - 3 - 32), max - 3);
    // One byte more pads up by 4, so the total would be 2^32, which the 32-bit length field cannot
    // hold.
    EXPECT_FALSE(glbLength(4, max - 3 - 31).has_value());
    EXPECT_FALSE(glbLength(max + 1, 0).has_value());
    // Adding headers and padding must not wrap round to a small, plausible length.
    EXPECT_FALSE(glbLength(0, std::numeric_limits<std::size_t>::max()).has_value());
}

TEST(GltfContainerTest, HeadersCarryLengthsWithTheirPadding) {
    // The total of 40 is written as given, while the JSON length 2 is written padded, as 4.
    const std::array<std::uint8_t, 20> start = glbHeader(40, 2);
    const std::array<std::uint8_t, 20> expectedStart = {'g', 'l', 'T', 'F', 2, 0, 0, 0, 40, 0, 0, 0,  // total length
                                                        4, 0, 0, 0, 'J', 'S', 'O', 'N'};
    EXPECT_EQ(start, expectedStart);
    const std::array<std::uint8_t, 8> bin = glbBinChunkHeader(5);
    const std::array<std::uint8_t, 8> expectedBin = {8, 0, 0, 0, 'B', 'I', 'N', 0};
    EXPECT_EQ(bin, expectedBin);
    EXPECT_EQ(glbPadding(5), 3u);
    EXPECT_EQ(glbPadding(8), 0u);
}

}  // namespace
}  // namespace quarvel::ir
