#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace quarvel::ir {

// One file being written, created or truncated on construction. Every failure throws
// std::runtime_error: "failed to open file for writing: {path}: {reason}" when it cannot be opened, and
// "failed to write file: {path}: {reason}" when a write, the final flush or the close fails, so a full
// disk never passes as success. A file destroyed without close() is closed unchecked.
class OutputFile {
public:
    // Thrown when the file cannot be opened; `reason` is the system's ("No such file or directory").
    class OpenFailure : public std::runtime_error {
    public:
        OpenFailure(const std::string& message, std::string reason)
            : std::runtime_error(message), reason_(std::move(reason)) {}
        [[nodiscard]] const std::string& reason() const noexcept { return reason_; }

    private:
        std::string reason_;
    };

    explicit OutputFile(const std::filesystem::path& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* data, std::size_t size);
    // Whether bytes already written can be written again (false for a pipe or a terminal).
    [[nodiscard]] bool seekable();
    // Writes over bytes already written at `offset`, then goes on at the end. Fails as write does.
    void writeAt(std::uint64_t offset, const void* data, std::size_t size);
    void close();

private:
    [[noreturn]] void fail() const;

    std::filesystem::path path_;
    std::FILE* file_;
};

}  // namespace quarvel::ir
