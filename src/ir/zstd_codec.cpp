#include "ir/zstd_codec.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace quarvel::ir {
namespace {

[[noreturn]] void decompressFailed(const char* errorName) {
    throw std::runtime_error(std::string("zstd decompress failed: ") + errorName);
}

// The smallest window log that covers `maxContent` bytes, never below zstd's default limit of 27 (128 MiB)
// nor above the largest it supports.
int windowLogFor(std::size_t maxContent) {
    const int largest = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound;
    int log = 27;
    while (log < largest && (std::uint64_t{1} << log) < maxContent) ++log;
    return log;
}

struct DStreamDeleter {
    void operator()(ZSTD_DStream* s) const noexcept { ZSTD_freeDStream(s); }
};

}  // namespace

bool hasZstExtension(const std::filesystem::path& path) {
    const auto ext = path.extension();
    return ext == ".zst" || ext == ".ZST";
}

std::vector<std::uint8_t> compressZstd(const std::uint8_t* data, std::size_t size, int level) {
    std::vector<std::uint8_t> out(ZSTD_compressBound(size));
    const std::size_t written = ZSTD_compress(out.data(), out.size(), data, size, level);
    if (ZSTD_isError(written)) throw std::runtime_error(std::string("zstd compress failed: ") + ZSTD_getErrorName(written));
    out.resize(written);
    return out;
}

std::vector<std::uint8_t> decompressZstd(const std::uint8_t* data, std::size_t size, std::size_t maxContent) {
    const unsigned long long declared = ZSTD_getFrameContentSize(data, size);
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR) {
        throw std::runtime_error("zstd decompress: cannot determine frame content size");
    }
    if (declared > maxContent) {
        throw std::runtime_error(fmt::format("zstd frame declares {} bytes; at most {} fit this form", declared, maxContent));
    }
    // The header is untrusted: a few bytes can declare gigabytes. Grow the output as data arrives
    // instead of allocating the declared size up front.
    std::unique_ptr<ZSTD_DStream, DStreamDeleter> stream(ZSTD_createDStream());
    if (!stream) throw std::bad_alloc();
    // Frames made with a long window (zstd --long) are refused by default above 128 MiB. The decoder
    // keeps at most min(window, content) bytes of history, and the content is capped above, so any
    // window the cap could use is accepted.
    const std::size_t set = ZSTD_DCtx_setParameter(stream.get(), ZSTD_d_windowLogMax, windowLogFor(maxContent));
    if (ZSTD_isError(set)) decompressFailed(ZSTD_getErrorName(set));
    constexpr std::size_t initialCapacity = 1 << 16;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::min<unsigned long long>(declared, initialCapacity)));
    ZSTD_inBuffer in{data, size, 0};
    std::size_t produced = 0;
    std::size_t hint = 1;  // zstd's "more to come" answer; 0 once a frame is complete
    unsigned long long frameDeclared = declared;
    std::size_t frameStart = 0;
    while (in.pos < in.size || hint != 0) {
        if (hint == 0) {  // a new frame starts here
            frameDeclared = ZSTD_getFrameContentSize(data + in.pos, size - in.pos);
            frameStart = produced;
        }
        std::uint8_t probe = 0;
        ZSTD_outBuffer buffer{out.data(), out.size(), produced};
        if (produced == out.size()) {
            if (produced < declared) {
                out.resize(static_cast<std::size_t>(std::min<unsigned long long>(declared, out.size() * 2ULL)));
                buffer = ZSTD_outBuffer{out.data(), out.size(), produced};
            } else {
                // At the declared size: one more byte means further frames or a lying header.
                buffer = ZSTD_outBuffer{&probe, 1, 0};
            }
        }
        hint = ZSTD_decompressStream(stream.get(), &buffer, &in);
        if (ZSTD_isError(hint)) decompressFailed(ZSTD_getErrorName(hint));
        if (buffer.dst == &probe) {
            if (buffer.pos > 0) decompressFailed(ZSTD_getErrorString(ZSTD_error_dstSize_tooSmall));
        } else {
            produced = buffer.pos;
        }
        // The decoder had room and no input left, yet the frame is incomplete: truncated input.
        if (buffer.pos < buffer.size && in.pos == in.size && hint != 0) {
            decompressFailed(ZSTD_getErrorString(ZSTD_error_srcSize_wrong));
        }
        // The streaming decoder ends a frame at an empty last block without comparing what it produced
        // with the size the header declares; a frame that falls short is corrupt.
        if (hint == 0 && frameDeclared < ZSTD_CONTENTSIZE_ERROR && produced - frameStart != frameDeclared) {
            decompressFailed(ZSTD_getErrorString(ZSTD_error_corruption_detected));
        }
    }
    out.resize(produced);
    return out;
}

}  // namespace quarvel::ir
