#include "ir/zstd_codec.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>
#include <zstd_errors.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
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

// The content size a frame's header declares (0 for a skippable frame), or ZSTD_CONTENTSIZE_UNKNOWN.
// Refuses a frame that declares more than the cap leaves after `produced` bytes, and one of unknown size
// whose window is larger than the tool's default limit.
unsigned long long frameContentSize(const ZSTD_frameHeader& header, std::uint64_t produced, std::size_t maxContent) {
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

}  // namespace

bool hasZstExtension(const std::filesystem::path& path) {
    const auto ext = path.extension();
    return ext == ".zst" || ext == ".ZST";
}

std::vector<std::uint8_t> compressZstd(const std::uint8_t* data, std::size_t size, int level) {
    const auto failed = [](std::size_t code) {
        throw std::runtime_error(std::string("zstd compress failed: ") + ZSTD_getErrorName(code));
    };
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    if (!context) throw std::bad_alloc();
    for (const auto& [parameter, value] : {std::pair{ZSTD_c_compressionLevel, level}, std::pair{ZSTD_c_checksumFlag, 1}}) {
        const std::size_t set = ZSTD_CCtx_setParameter(context.get(), parameter, value);
        if (ZSTD_isError(set)) failed(set);
    }
    std::vector<std::uint8_t> out(ZSTD_compressBound(size));
    const std::size_t written = ZSTD_compress2(context.get(), out.data(), out.size(), data, size);
    if (ZSTD_isError(written)) failed(written);
    out.resize(written);
    return out;
}

// --- ZstdReader ------------------------------------------------------------------------------------

void ZstdReader::DStreamDeleter::operator()(ZSTD_DCtx_s* stream) const noexcept { ZSTD_freeDStream(stream); }

ZstdReader::ZstdReader(const std::uint8_t* data, std::size_t size, std::size_t maxContent)
    : maxContent_(maxContent), input_(data), inputSize_(size) {
    startStream();
}

ZstdReader::ZstdReader(const std::filesystem::path& path, std::size_t maxContent)
    : maxContent_(maxContent), path_(path) {
    // Only regular files: a device never ends, and a FIFO blocks the open until a writer comes.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) failRead();
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) throw std::runtime_error("failed to open file: " + path.string());
    buffer_.resize(ZSTD_DStreamInSize());
    input_ = buffer_.data();
    startStream();
}

ZstdReader::~ZstdReader() = default;

void ZstdReader::startStream() {
    stream_.reset(ZSTD_createDStream());
    if (!stream_) throw std::bad_alloc();
    // Frames made with a long window (zstd --long) are refused by default above 128 MiB. The decoder
    // keeps at most min(window, content) bytes of history, and the content is capped, so any window the
    // cap could use is accepted where the frame states its content size.
    const std::size_t set = ZSTD_DCtx_setParameter(stream_.get(), ZSTD_d_windowLogMax, windowLogFor(maxContent_));
    if (ZSTD_isError(set)) decompressFailed(ZSTD_getErrorName(set));
}

void ZstdReader::failRead() const { throw std::runtime_error("failed to read file: " + path_.string()); }

// More input after what is unread, for a file; false when nothing more came.
bool ZstdReader::refill() {
    if (!file_) return false;
    const std::size_t unread = inputSize_ - inputPos_;
    std::memmove(buffer_.data(), buffer_.data() + inputPos_, unread);
    inputPos_ = 0;
    const std::size_t got = std::fread(buffer_.data() + unread, 1, buffer_.size() - unread, file_.get());
    if (got == 0 && std::ferror(file_.get()) != 0) failRead();
    inputSize_ = unread + got;
    return got > 0;
}

void ZstdReader::startFrame() {
    // A frame header takes at most 18 bytes; a file's piece may end inside one.
    ZSTD_frameHeader header{};
    while (true) {
        const std::size_t missing = ZSTD_getFrameHeader(&header, input_ + inputPos_, inputSize_ - inputPos_);
        if (ZSTD_isError(missing)) decompressFailed(ZSTD_getErrorName(missing));
        if (missing == 0) break;
        if (!refill()) decompressFailed(ZSTD_getErrorString(ZSTD_error_srcSize_wrong));
    }
    frameDeclared_ = frameContentSize(header, produced_, maxContent_);
    frameStart_ = produced_;
    atFrameStart_ = false;
}

std::uint64_t ZstdReader::declaredEnd() const noexcept {
    if (atFrameStart_ || frameDeclared_ == ZSTD_CONTENTSIZE_UNKNOWN) return 0;
    return frameStart_ + frameDeclared_;
}

std::size_t ZstdReader::read(std::uint8_t* out, std::size_t room) {
    std::size_t written = 0;
    while (written < room) {
        if (atFrameStart_) {
            if (inputPos_ == inputSize_ && !refill()) {
                // The end of the input, between frames: the end of the content, unless there was none.
                if (!anyInput_) decompressFailed(ZSTD_getErrorString(ZSTD_error_srcSize_wrong));
                break;
            }
            anyInput_ = true;
            startFrame();
        }
        // The most this frame may still bring: what it declares, else what the cap leaves. Headers are
        // untrusted: a few bytes can declare gigabytes, so the output is never sized by them.
        const std::uint64_t frameEnd = frameDeclared_ == ZSTD_CONTENTSIZE_UNKNOWN ? maxContent_ : frameStart_ + frameDeclared_;
        const std::size_t allowed = static_cast<std::size_t>(std::min<std::uint64_t>(room - written, frameEnd - produced_));
        // Without room, one more byte means a header that lies or content past the cap.
        std::uint8_t probe = 0;
        ZSTD_outBuffer buffer = allowed > 0 ? ZSTD_outBuffer{out + written, allowed, 0} : ZSTD_outBuffer{&probe, 1, 0};
        ZSTD_inBuffer in{input_, inputSize_, inputPos_};
        const std::size_t hint = ZSTD_decompressStream(stream_.get(), &buffer, &in);
        inputPos_ = in.pos;
        if (ZSTD_isError(hint)) decompressFailed(ZSTD_getErrorName(hint));
        if (allowed == 0) {
            if (buffer.pos > 0) {
                if (frameDeclared_ != ZSTD_CONTENTSIZE_UNKNOWN) {
                    decompressFailed(ZSTD_getErrorString(ZSTD_error_dstSize_tooSmall));
                }
                throw std::runtime_error(fmt::format("zstd content exceeds {} bytes; at most {} fit this form",
                                                     maxContent_, maxContent_));
            }
        } else {
            written += buffer.pos;
            produced_ += buffer.pos;
        }
        if (hint == 0) {
            // The streaming decoder ends a frame at an empty last block without comparing what it
            // produced with the size the header declares; a frame that falls short is corrupt.
            if (frameDeclared_ != ZSTD_CONTENTSIZE_UNKNOWN && produced_ - frameStart_ != frameDeclared_) {
                decompressFailed(ZSTD_getErrorString(ZSTD_error_corruption_detected));
            }
            atFrameStart_ = true;
        } else if (buffer.pos < buffer.size && inputPos_ == inputSize_ && !refill()) {
            // The decoder had room and no input left, yet the frame is incomplete: truncated input.
            decompressFailed(ZSTD_getErrorString(ZSTD_error_srcSize_wrong));
        }
    }
    return written;
}

// --- whole content ---------------------------------------------------------------------------------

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
class InflatedBlock {
public:
    explicit InflatedBlock(InflatedBytes& bytes) : bytes_(bytes) {}

    [[nodiscard]] std::size_t capacity() const noexcept { return bytes_.capacity_; }
    [[nodiscard]] std::uint8_t* at(std::size_t offset) const noexcept { return bytes_.data_ + offset; }

    void grow(std::size_t capacity) {
        void* moved = std::realloc(bytes_.data_, capacity);
        if (moved == nullptr) throw std::bad_alloc();
        bytes_.data_ = static_cast<std::uint8_t*>(moved);
        bytes_.capacity_ = capacity;
    }

    // The content is the first `size` bytes; room beyond them is given back.
    void finish(std::size_t size) noexcept {
        bytes_.size_ = size;
        if (size == bytes_.capacity_) return;
        if (size == 0) {
            std::free(std::exchange(bytes_.data_, nullptr));
            bytes_.capacity_ = 0;
        } else if (void* shrunk = std::realloc(bytes_.data_, size)) {
            bytes_.data_ = static_cast<std::uint8_t*>(shrunk);
            bytes_.capacity_ = size;
        }
    }

private:
    InflatedBytes& bytes_;
};

InflatedBytes inflateZstd(ZstdReader& reader, const ContentStart& start) {
    InflatedBytes out;
    InflatedBlock block(out);
    std::size_t produced = 0;
    if (start.bytes > 0) {
        block.grow(std::max(kInitialCapacity, start.bytes));
        produced = reader.read(block.at(0), start.bytes);
        start.check(block.at(0), produced);
        if (produced < start.bytes) {
            block.finish(produced);
            return out;
        }
    }
    while (true) {
        if (produced == block.capacity()) {
            // Full: one more byte tells whether there is more, and of which frame.
            std::uint8_t next = 0;
            if (reader.read(&next, 1) == 0) break;
            // Grow by doubling, within what the frame being read declares.
            const std::uint64_t declared = reader.declaredEnd();
            const std::uint64_t end = declared > produced ? declared : std::numeric_limits<std::size_t>::max();
            const std::size_t capacity = block.capacity();
            const std::size_t doubled = capacity < end / 2 ? std::max(kInitialCapacity, capacity * 2) : static_cast<std::size_t>(end);
            block.grow(std::max(doubled, produced + 1));
            *block.at(produced++) = next;
        }
        const std::size_t room = block.capacity() - produced;
        const std::size_t got = reader.read(block.at(produced), room);
        produced += got;
        if (got < room) break;
    }
    block.finish(produced);
    return out;
}

InflatedBytes decompressZstd(const std::uint8_t* data, std::size_t size, std::size_t maxContent) {
    ZstdReader reader(data, size, maxContent);
    return inflateZstd(reader);
}

}  // namespace quarvel::ir
