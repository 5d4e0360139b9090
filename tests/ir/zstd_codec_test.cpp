#include "ir/zstd_codec.hpp"
#include "support/error_of.hpp"
#include "support/zstd_frames.hpp"

#include <zstd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quarvel::ir {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes compressWithoutRecordedSize(const Bytes& input) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
    Bytes out(ZSTD_compressBound(input.size()));
    const std::size_t n = ZSTD_compress2(cctx, out.data(), out.size(), input.data(), input.size());
    ZSTD_freeCCtx(cctx);
    out.resize(n);
    return out;
}

// A frame whose header declares 20 GB of content but holds a 10-byte raw block.
Bytes frameDeclaringHugeSize() { return test::frameDeclaring(20'000'000'000ULL); }

// The content as a byte vector, for comparing.
Bytes inflate(const Bytes& input, std::size_t maxContent = std::numeric_limits<std::size_t>::max()) {
    const InflatedBytes content = decompressZstd(input.data(), input.size(), maxContent);
    return Bytes(content.begin(), content.end());
}

std::string decompressError(const Bytes& input, unsigned long long maxContent = ~0ULL) {
    return test::errorOf([&] { decompressZstd(input.data(), input.size(), maxContent); });
}

TEST(ZstdCodecTest, RoundTripsAndEmptyContent) {
    std::string big;
    for (int i = 0; i < 300000; ++i) big += static_cast<char>('a' + i % 7 + (i / 1000) % 3);
    for (const std::string& text : {std::string(), std::string("hello"), big}) {
        const Bytes packed = compressZstd(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 3);
        EXPECT_EQ(inflate(packed), bytesOf(text));
    }
}

TEST(ZstdCodecTest, RefusalTable) {
    const Bytes hello = bytesOf("hello world, hello world");
    const Bytes frame = compressZstd(hello.data(), hello.size(), 3);
    Bytes truncated(frame.begin(), frame.end() - 4);
    Bytes trailingGarbage = frame;
    trailingGarbage.push_back(0x42);

    EXPECT_EQ(decompressError({}), "zstd decompress failed: Src size is incorrect");
    EXPECT_EQ(decompressError(bytesOf("not zstd at all")), "zstd decompress failed: Unknown frame descriptor");
    EXPECT_THAT(decompressError(trailingGarbage), ::testing::StartsWith("zstd decompress failed: "));
    EXPECT_THAT(decompressError(truncated), ::testing::StartsWith("zstd decompress failed: "));
    EXPECT_THAT(decompressError(frameDeclaringHugeSize()), ::testing::StartsWith("zstd decompress failed: "));
    // Content that stops short of the declared size, whether the header asks for more or less than
    // the first 64 KiB of output.
    for (const std::uint64_t declared : {1000ULL, 100'000ULL}) {
        SCOPED_TRACE(declared);
        EXPECT_EQ(decompressError(test::frameDeclaring(declared, 0)), "zstd decompress failed: Data corruption detected");
        EXPECT_THAT(decompressError(test::frameDeclaring(declared, 10)), ::testing::StartsWith("zstd decompress failed: "));
    }
    // A frame of unknown size may not reserve a window beyond the zstd tool's default.
    const Bytes wideWindow = test::frameWithWindow(28, 100, /*declareSize=*/false);
    EXPECT_EQ(decompressError(wideWindow), "zstd decompress failed: Frame requires too much memory for decoding");
    EXPECT_EQ(inflate(test::frameWithWindow(27, 100, false)),
              Bytes(100, 'x'));
}

// What the zstd tool writes and reads: frames without a content size (it writes them when it reads a
// pipe), several frames one after another, and skippable frames, in any mix.
TEST(ZstdCodecTest, EveryFrameSequenceTheToolReadsIsRead) {
    const Bytes hello = bytesOf("hello world, hello world");
    const Bytes sized = compressZstd(hello.data(), hello.size(), 3);
    const Bytes unsized = compressWithoutRecordedSize(hello);
    const Bytes skippable{0x50, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 'a', 'b', 'c'};
    Bytes twice = hello;
    twice.insert(twice.end(), hello.begin(), hello.end());
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    const std::pair<Bytes, Bytes> cases[] = {
        {unsized, hello},
        {join({sized, sized}), twice},
        {join({unsized, sized}), twice},
        {join({skippable, sized}), hello},
        {join({sized, skippable, unsized, skippable}), twice},
        {skippable, {}},
    };
    for (const auto& [input, content] : cases) EXPECT_EQ(inflate(input), content);

    // One content cap for all frames together, whether they state their sizes or not.
    EXPECT_EQ(inflate(join({sized, unsized}), twice.size()), twice);
    EXPECT_EQ(decompressError(join({sized, sized}), twice.size() - 1),
              "zstd frames declare more than 47 bytes; at most 47 fit this form");
    EXPECT_EQ(decompressError(join({sized, unsized}), twice.size() - 1),
              "zstd content exceeds 47 bytes; at most 47 fit this form");
    EXPECT_EQ(decompressError(unsized, hello.size() - 1), "zstd content exceeds 23 bytes; at most 23 fit this form");
}

TEST(ZstdCodecTest, ContentOfUnknownSizeGrowsItsBlockAndKeepsEveryByte) {
    // Many doublings of the block, from its first 64 KiB, ending at a size that is no power of two;
    // the content differs along its length so that a byte lost or moved in a growth would show.
    Bytes content(20'000'003);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const Bytes unsized = compressWithoutRecordedSize(content);
    EXPECT_EQ(inflate(unsized), content);
    EXPECT_EQ(inflate(unsized, content.size()), content);
    EXPECT_EQ(decompressError(unsized, content.size() - 1),
              "zstd content exceeds 20000002 bytes; at most 20000002 fit this form");
}

TEST(ZstdCodecTest, LongWindowsDecodeUpToTheContentCap) {
    // A window of 1 GiB for 200 KiB of content: zstd keeps only as much history as there is content.
    const Bytes frame = test::frameWithWindow(30, 200'000);
    EXPECT_EQ(inflate(frame), Bytes(200'000, 'x'));
    EXPECT_EQ(inflate(frame, std::size_t{1} << 31), Bytes(200'000, 'x'));
}

TEST(ZstdCodecTest, AFormLimitRefusesLargerDeclaredContentBeforeInflating) {
    EXPECT_EQ(decompressError(frameDeclaringHugeSize(), 1000),
              "zstd frame declares 20000000000 bytes; at most 1000 fit this form");
    const Bytes hello = bytesOf("hello");
    const Bytes frame = compressZstd(hello.data(), hello.size(), 3);
    EXPECT_EQ(inflate(frame, 5), hello);
}

TEST(ZstdCodecTest, ExtensionIsExactlyLowerOrUpperCase) {
    EXPECT_TRUE(hasZstExtension("a/scene.json.zst"));
    EXPECT_TRUE(hasZstExtension("scene.JSON.ZST"));
    EXPECT_FALSE(hasZstExtension("scene.json.Zst"));
    EXPECT_FALSE(hasZstExtension("scene.zst.json"));
    EXPECT_FALSE(hasZstExtension("zst"));
}

}  // namespace
}  // namespace quarvel::ir
