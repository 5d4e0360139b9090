#include "ir/zstd_codec.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>
#include <zstd_errors.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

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

// The first output buffer; later ones double, within what a frame declares and the cap.
constexpr std::size_t kInitialCapacity = std::size_t{1} << 16;
// The window a frame that does not state its content size may ask for: the zstd tool's own default
// limit (128 MiB). The decoder reserves the whole window for such a frame.
constexpr unsigned long long kMaxWindowWithoutContentSize = 1ULL << 27;

// The content size the frame at `frame` declares (0 for a skippable frame), or
// ZSTD_CONTENTSIZE_UNKNOWN. Refuses a frame that declares more than the cap leaves after `produced`
// bytes, and one of unknown size whose window is larger than the tool's default limit.
unsigned long long frameContentSize(const std::uint8_t* frame, std::size_t available, std::size_t produced,
                                    std::size_t maxContent) {
    ZSTD_frameHeader header{};
    const std::size_t missing = ZSTD_getFrameHeader(&header, frame, available);
    if (ZSTD_isError(missing)) decompressFailed(ZSTD_getErrorName(missing));
    if (missing != 0) decompressFailed(ZSTD_getErrorString(ZSTD_error_srcSize_wrong));
    if (header.frameType == ZSTD_skippableFrame) return 0;
    if (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN) {
        if (header.windowSize > kMaxWindowWithoutContentSize) {
            decompressFailed(ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge));
        }
        return ZSTD_CONTENTSIZE_UNKNOWN;
    }
    if (header.frameContentSize > maxContent - produced) {
        if (produced == 0) {
            throw std::runtime_error(fmt::format("zstd frame declares {} bytes; at most {} fit this form",
                                                 header.frameContentSize, maxContent));
        }
        throw std::runtime_error(fmt::format("zstd frames declare more than {} bytes; at most {} fit this form",
                                             maxContent, maxContent));
    }
    return header.frameContentSize;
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

InflatedBytes::InflatedBytes(InflatedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

InflatedBytes& InflatedBytes::operator=(InflatedBytes&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

InflatedBytes::~InflatedBytes() { std::free(data_); }

// The growing of an InflatedBytes. Its block comes from realloc, which neither fills new room nor,
// for a block large enough to be mapped on its own, copies the content: it remaps the pages.
class ZstdInflater {
public:
    static std::size_t capacity(const InflatedBytes& bytes) noexcept { return bytes.capacity_; }
    static std::uint8_t* place(InflatedBytes& bytes) noexcept { return bytes.data_; }

    static void grow(InflatedBytes& bytes, std::size_t capacity) {
        void* moved = std::realloc(bytes.data_, capacity);
        if (moved == nullptr) throw std::bad_alloc();
        bytes.data_ = static_cast<std::uint8_t*>(moved);
        bytes.capacity_ = capacity;
    }

    // The content is the first `size` bytes; room beyond them is given back.
    static void finish(InflatedBytes& bytes, std::size_t size) noexcept {
        bytes.size_ = size;
        if (size == bytes.capacity_) return;
        if (size == 0) {
            std::free(std::exchange(bytes.data_, nullptr));
            bytes.capacity_ = 0;
        } else if (void* shrunk = std::realloc(bytes.data_, size)) {
            bytes.data_ = static_cast<std::uint8_t*>(shrunk);
            bytes.capacity_ = size;
        }
    }
};

InflatedBytes decompressZstd(const std::uint8_t* data, std::size_t size, std::size_t maxContent) {
    if (size == 0) decompressFailed(ZSTD_getErrorString(ZSTD_error_srcSize_wrong));
    std::unique_ptr<ZSTD_DStream, DStreamDeleter> stream(ZSTD_createDStream());
    if (!stream) throw std::bad_alloc();
    // Frames made with a long window (zstd --long) are refused by default above 128 MiB. The decoder
    // keeps at most min(window, content) bytes of history, and the content is capped, so any window the
    // cap could use is accepted where the frame states its content size.
    const std::size_t set = ZSTD_DCtx_setParameter(stream.get(), ZSTD_d_windowLogMax, windowLogFor(maxContent));
    if (ZSTD_isError(set)) decompressFailed(ZSTD_getErrorName(set));

    // Headers are untrusted: a few bytes can declare gigabytes. The output grows as data arrives, never
    // past what the current frame declares nor past the cap.
    InflatedBytes out;
    ZSTD_inBuffer in{data, size, 0};
    std::size_t produced = 0;
    bool atFrameStart = true;
    unsigned long long frameDeclared = ZSTD_CONTENTSIZE_UNKNOWN;
    std::size_t frameStart = 0;
    while (!atFrameStart || in.pos < in.size) {
        if (atFrameStart) {
            frameDeclared = frameContentSize(data + in.pos, size - in.pos, produced, maxContent);
            frameStart = produced;
            atFrameStart = false;
        }
        // The most this frame may still bring: what it declares, else what the cap leaves.
        const std::size_t frameEnd = frameDeclared == ZSTD_CONTENTSIZE_UNKNOWN
                                         ? maxContent
                                         : frameStart + static_cast<std::size_t>(frameDeclared);
        const std::size_t capacity = ZstdInflater::capacity(out);
        std::uint8_t probe = 0;
        if (produced == capacity && produced < frameEnd) {
            const std::size_t grown = std::max(kInitialCapacity, capacity < frameEnd / 2 ? capacity * 2 : frameEnd);
            ZstdInflater::grow(out, std::min(grown, frameEnd));
        }
        // Without room, one more byte means a header that lies or content past the cap.
        ZSTD_outBuffer buffer = produced < ZstdInflater::capacity(out)
                                    ? ZSTD_outBuffer{ZstdInflater::place(out), ZstdInflater::capacity(out), produced}
                                    : ZSTD_outBuffer{&probe, 1, 0};
        const std::size_t hint = ZSTD_decompressStream(stream.get(), &buffer, &in);
        if (ZSTD_isError(hint)) decompressFailed(ZSTD_getErrorName(hint));
        if (buffer.dst == &probe) {
            if (buffer.pos > 0) {
                if (frameDeclared != ZSTD_CONTENTSIZE_UNKNOWN) {
                    decompressFailed(ZSTD_getErrorString(ZSTD_error_dstSize_tooSmall));
                }
                throw std::runtime_error(fmt::format("zstd content exceeds {} bytes; at most {} fit this form",
                                                     maxContent, maxContent));
            }
        } else {
            produced = buffer.pos;
        }
        if (hint == 0) {
            // The streaming decoder ends a frame at an empty last block without comparing what it
            // produced with the size the header declares; a frame that falls short is corrupt.
            if (frameDeclared != ZSTD_CONTENTSIZE_UNKNOWN && produced - frameStart != frameDeclared) {
                decompressFailed(ZSTD_getErrorString(ZSTD_error_corruption_detected));
            }
            atFrameStart = true;
        } else if (buffer.pos < buffer.size && in.pos == in.size) {
            // The decoder had room and no input left, yet the frame is incomplete: truncated input.
            decompressFailed(ZSTD_getErrorString(ZSTD_error_srcSize_wrong));
        }
    }
    ZstdInflater::finish(out, produced);
    return out;
}

}  // namespace quarvel::ir
