#pragma once

// The ".zst" wrapping of scene files: compression into one checksummed frame, and decompression piece
// by piece (for readers that stream) or whole (for forms read in place), bounded by what a form can hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

struct ZSTD_DCtx_s;

namespace quarvel::ir {

// True only when the path's last extension is exactly ".zst" or ".ZST".
bool hasZstExtension(const std::filesystem::path& path);

// One zstd frame at `level`; the frame records its content size and a checksum of its content, so that
// a damaged file is refused rather than read as other content. Throws std::runtime_error
// "zstd compress failed: {zstd error name}".
std::vector<std::uint8_t> compressZstd(const std::uint8_t* data, std::size_t size, int level);

// The content of a zstd input, inflated piece by piece: one or more frames one after another, each with
// or without its content size and checksum, skippable frames among them (as the zstd tool writes and
// reads them). The input is bytes in memory or a file read in pieces; only the decoder's window (at
// most a frame's content) and one piece of input are held. Output never exceeds what the frames
// declare, nor `maxContent`: a caller whose form cannot hold more passes that limit.
//
// A frame declaring more than the limit leaves is refused before it is inflated, with "zstd frame
// declares {} bytes; at most {} fit this form" (or "zstd frames declare more than {} bytes; ..." when
// earlier frames used part of it), and content of unknown size that passes it with "zstd content
// exceeds {} bytes; at most {} fit this form". A frame of unknown size may not ask for a window above
// 128 MiB (the zstd tool's default limit). Other failures (empty or truncated input, a corrupt frame, a
// checksum that does not match) throw std::runtime_error "zstd decompress failed: {zstd error name}";
// a file that cannot be read throws "failed to open file: {path}" or "failed to read file: {path}".
class ZstdReader {
public:
    ZstdReader(const std::uint8_t* data, std::size_t size,
               std::size_t maxContent = std::numeric_limits<std::size_t>::max());
    explicit ZstdReader(const std::filesystem::path& path,
                        std::size_t maxContent = std::numeric_limits<std::size_t>::max());
    ~ZstdReader();
    ZstdReader(const ZstdReader&) = delete;
    ZstdReader& operator=(const ZstdReader&) = delete;

    // Fills `out` with up to `room` bytes of content and returns how many; fewer only at the end of the
    // content, which has then been checked to the end of the input.
    std::size_t read(std::uint8_t* out, std::size_t room);

    // Where the content of the frame being read ends, counted from the start of the content, when that
    // frame states its size; otherwise 0. A hint for sizing, as far as the frames tell the truth.
    [[nodiscard]] std::uint64_t declaredEnd() const noexcept;

private:
    struct DStreamDeleter {
        void operator()(ZSTD_DCtx_s* stream) const noexcept;
    };
    struct FileCloser {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };

    void startStream();
    bool refill();
    void startFrame();
    [[noreturn]] void failRead() const;

    std::unique_ptr<ZSTD_DCtx_s, DStreamDeleter> stream_;
    std::size_t maxContent_;
    // The input: bytes in memory, or the piece of the file read last (`buffer_`).
    const std::uint8_t* input_ = nullptr;
    std::size_t inputSize_ = 0;
    std::size_t inputPos_ = 0;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::filesystem::path path_;
    std::vector<std::uint8_t> buffer_;

    std::uint64_t produced_ = 0;
    bool atFrameStart_ = true;
    bool anyInput_ = false;
    std::uint64_t frameStart_ = 0;
    unsigned long long frameDeclared_ = 0;
};

// Decompressed content, in one block that grew as the content arrived without being filled first;
// large blocks are moved by remapping their pages, not by copying. So what it takes in memory is the
// content produced, however much a frame claimed.
class InflatedBytes {
public:
    InflatedBytes() noexcept = default;
    InflatedBytes(InflatedBytes&& other) noexcept;
    InflatedBytes& operator=(InflatedBytes&& other) noexcept;
    InflatedBytes(const InflatedBytes&) = delete;
    InflatedBytes& operator=(const InflatedBytes&) = delete;
    ~InflatedBytes();

    [[nodiscard]] const std::uint8_t* data() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] const std::uint8_t* begin() const noexcept { return data_; }
    [[nodiscard]] const std::uint8_t* end() const noexcept { return data_ + size_; }

private:
    friend class InflatedBlock;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// What a form checks in the first bytes of its content before the rest is inflated: content that cannot
// be the form is then refused at once, however much of it there is. The check sees the first `bytes`
// bytes, or all of the content when it is shorter, and throws to refuse.
struct ContentStart {
    std::size_t bytes = 0;
    std::function<void(const std::uint8_t* data, std::size_t size)> check;
};

// The reader's whole content.
InflatedBytes inflateZstd(ZstdReader& reader, const ContentStart& start = {});

// The whole content of zstd input in memory, as ZstdReader reads it.
InflatedBytes decompressZstd(const std::uint8_t* data, std::size_t size,
                             std::size_t maxContent = std::numeric_limits<std::size_t>::max());

}  // namespace quarvel::ir
