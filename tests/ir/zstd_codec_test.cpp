#include "ir/zstd_codec.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"
#include "support/zstd_frames.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <stdexcept>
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

// Written frames carry a checksum of their content; frames without one, as older files have, still read.
TEST(ZstdCodecTest, WrittenFramesAreChecksummed) {
    const Bytes hello = bytesOf("hello world, hello world");
    Bytes frame = compressZstd(hello.data(), hello.size(), 3);
    ZSTD_frameHeader header{};
    ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
    EXPECT_EQ(header.checksumFlag, 1u);
    frame.back() ^= 1;
    EXPECT_EQ(decompressError(frame), "zstd decompress failed: Restored data doesn't match checksum");

    Bytes older(ZSTD_compressBound(hello.size()));
    older.resize(ZSTD_compress(older.data(), older.size(), hello.data(), hello.size(), 3));
    EXPECT_EQ(inflate(older), hello);
}

// A file is read a piece at a time: frames and frame headers that cross the pieces, content taken in any
// sizes of piece, all give what the whole input in memory gives.
TEST(ZstdCodecTest, AFileReadsInPiecesAsInMemory) {
    Bytes content(300'000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 11);
    // A skippable frame that puts the next frame's header across the end of the first piece read.
    const std::size_t firstPiece = ZSTD_DStreamInSize();
    Bytes input{0x50, 0x2A, 0x4D, 0x18};
    const std::uint32_t skipped = static_cast<std::uint32_t>(firstPiece - 3 - 8);
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<std::uint8_t>(skipped >> (8 * i)));
    input.resize(input.size() + skipped, 0x77);
    for (const Bytes& frame : {compressZstd(content.data(), content.size(), 3), compressWithoutRecordedSize(content)}) {
        input.insert(input.end(), frame.begin(), frame.end());
    }
    Bytes expected = content;
    expected.insert(expected.end(), content.begin(), content.end());

    const test::TempDir dir;
    const auto path = dir / "input.zst";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    for (const std::size_t piece : {std::size_t{7}, std::size_t{777}, std::size_t{1} << 20}) {
        SCOPED_TRACE(piece);
        for (const bool fromFile : {false, true}) {
            ZstdReader reader = fromFile ? ZstdReader(path) : ZstdReader(input.data(), input.size());
            Bytes read;
            Bytes buffer(piece);
            for (std::size_t got = piece; got == piece;) {
                got = reader.read(buffer.data(), piece);
                read.insert(read.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
            }
            EXPECT_EQ(read, expected);
        }
    }

    std::filesystem::resize_file(path, input.size() - 100);
    EXPECT_THAT(test::errorOf([&] {
                    ZstdReader reader(path);
                    (void)inflateZstd(reader);
                }),
                ::testing::StartsWith("zstd decompress failed: "));
    EXPECT_EQ(test::errorOf([&] { ZstdReader reader(dir / "missing.zst"); }),
              "failed to open file: " + (dir / "missing.zst").string());
}

// A form's check sees the first bytes of the content before the rest is inflated; its refusal ends the
// read.
TEST(ZstdCodecTest, AFormChecksTheStartOfItsContentFirst) {
    const Bytes text = bytesOf("QVS8 and then the rest of the content");
    const Bytes frame = compressZstd(text.data(), text.size(), 3);
    for (const std::size_t startBytes : {std::size_t{4}, text.size() + 10}) {
        Bytes seen;
        ZstdReader reader(frame.data(), frame.size());
        const InflatedBytes content = inflateZstd(reader, ContentStart{startBytes, [&](const std::uint8_t* data, std::size_t size) {
                                                                            seen.assign(data, data + size);
                                                                        }});
        EXPECT_EQ(seen, Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(startBytes, text.size()))));
        EXPECT_EQ(Bytes(content.begin(), content.end()), text);
    }
    // A gigabyte of zeros in 32 KiB, refused at its start.
    const Bytes zeros = test::frameOfRepeatedByte(std::uint64_t{1} << 30);
    ZstdReader reader(zeros.data(), zeros.size());
    const auto refuse = [](const std::uint8_t* data, std::size_t) {
        if (data[0] == 0) throw std::runtime_error("not this form");
    };
    EXPECT_EQ(test::errorOf([&] { (void)inflateZstd(reader, ContentStart{8, refuse}); }), "not this form");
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
