#pragma once

// JSON text handed to a reader one piece at a time: from a regular file, read in pieces, from a
// zstd-compressed file, inflated a piece at a time, or from text in memory. A reader that gives up on a
// text starts again on a new input over the same source.

#include "ir/zstd_codec.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

namespace quarvel::ir {

class JsonPieces {
public:
    virtual ~JsonPieces() = default;
    // The next piece; empty once there is none.
    virtual std::string_view next() = 0;
    // Bytes in all, and handed out before the latest piece (where the reader is, to a piece).
    [[nodiscard]] virtual std::uint64_t size() const = 0;
    [[nodiscard]] std::uint64_t consumed() const noexcept { return consumed_; }

    // Reads what is left, so that a failing read is reported before a syntax error, as when the whole
    // text is read first.
    void drain() {
        while (!next().empty()) {
        }
    }

protected:
    std::string_view handOut(std::string_view piece) {
        consumed_ = handedOut_;
        handedOut_ += piece.size();
        return piece;
    }

private:
    std::uint64_t handedOut_ = 0;
    std::uint64_t consumed_ = 0;
};

class TextPieces final : public JsonPieces {
public:
    explicit TextPieces(std::string_view text) : text_(text) {}
    std::string_view next() override;
    [[nodiscard]] std::uint64_t size() const override { return text_.size(); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// A regular file read in pieces of its size as found on opening, failing as readFileBytes does:
// std::runtime_error "failed to open file: {path}" or "failed to read file: {path}".
class FilePieces final : public JsonPieces {
public:
    explicit FilePieces(const std::filesystem::path& path);
    ~FilePieces() override;
    FilePieces(const FilePieces&) = delete;
    FilePieces& operator=(const FilePieces&) = delete;

    // A file that ends before its size (it shrank, or an I/O error) fails rather than pass as the whole
    // file.
    std::string_view next() override;
    [[nodiscard]] std::uint64_t size() const override { return size_; }

private:
    [[noreturn]] void failRead() const;

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    std::size_t remaining_ = 0;
    std::vector<char> buffer_;
};

// The content of a zstd-compressed file, inflated into one piece at a time: neither the whole text nor
// the whole file is held. Fails as ZstdReader does. Its size is what the frame being read declares
// (0 when it does not).
class ZstdPieces final : public JsonPieces {
public:
    ZstdPieces(const std::filesystem::path& path, std::size_t maxContent);
    std::string_view next() override;
    [[nodiscard]] std::uint64_t size() const override { return reader_.declaredEnd(); }

private:
    ZstdReader reader_;
    std::vector<char> buffer_;
};

}  // namespace quarvel::ir
