/*
 * Supplies text from memory, a plain file or a compressed file through one next() call. Each
 * version passes its piece through handOut, which advances the shared byte counts. File pieces
 * point into a reused buffer, so a piece must be used up before the next call.
 */
#include "ir/json_pieces.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace quarvel::ir {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPiece = std::size_t{1} << 18;

}  // namespace

std::string_view TextPieces::next() {
    const std::string_view piece = text_.substr(at_, kPiece);
    at_ += piece.size();
    return handOut(piece);
}

FilePieces::FilePieces(const fs::path& path) : path_(path) {
    // Only regular files: a device never ends, and a FIFO blocks the open until a writer comes.
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // A missing path goes on to fopen, to be reported as a failed open.
    if (fs::exists(status) && !fs::is_regular_file(status)) failRead();
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw std::runtime_error("failed to open file: " + path.string());
    const auto size = fs::file_size(path, ec);
    if (ec) {
        // The destructor does not run when a constructor throws, so the file is closed here.
        std::fclose(file_);
        failRead();
    }
    size_ = static_cast<std::uint64_t>(size);
    remaining_ = static_cast<std::size_t>(size);
    // An empty file gets an empty buffer, and next() then returns an empty piece without reading.
    buffer_.resize(std::min(remaining_, kPiece));
}

FilePieces::~FilePieces() { std::fclose(file_); }

std::string_view FilePieces::next() {
    const std::size_t wanted = std::min(remaining_, buffer_.size());
    if (wanted > 0 && std::fread(buffer_.data(), 1, wanted, file_) != wanted) failRead();
    remaining_ -= wanted;
    return handOut(std::string_view(buffer_.data(), wanted));
}

void FilePieces::failRead() const { throw std::runtime_error("failed to read file: " + path_.string()); }

ZstdPieces::ZstdPieces(const fs::path& path, std::size_t maxContent) : reader_(path, maxContent), buffer_(kPiece) {}

std::string_view ZstdPieces::next() {
    const std::size_t got = reader_.read(reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_.size());
    return handOut(std::string_view(buffer_.data(), got));
}

}  // namespace quarvel::ir
