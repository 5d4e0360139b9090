/*
 * Helpers for the API tests: they catch and compare the library's errors and move whole files
 * between disk and byte vectors.
 */
#pragma once

#include <quarvel/diagnostics.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::test {

// The Error that `work` throws; a test failure when it throws none.
template <class Work>
Error caughtError(Work&& work) {
    try {
        work();
    } catch (const Error& e) {
        return e;
    }
    // ADD_FAILURE records the failure without leaving the function, so a placeholder Error still
    // has to be returned.
    ADD_FAILURE() << "no Error was thrown";
    return Error("", "", "");
}

// All three parts must match in full; each mismatch is reported, since EXPECT_EQ does not stop the
// test.
inline void expectError(const Error& e, std::string_view code, std::string_view message, std::string_view context) {
    EXPECT_EQ(e.code(), code);
    EXPECT_EQ(std::string_view(e.what()), message);
    EXPECT_EQ(e.context(), context);
}

// A file that cannot be opened gives an empty vector.
inline std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeText(const std::filesystem::path& path, std::string_view text) {
    // The temporary stream closes at the end of this statement, so the text is flushed before the
    // function returns.
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::byte> asBytes(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::byte> out;
    for (const std::uint8_t b : bytes) out.push_back(std::byte{b});
    return out;
}

// The first four bytes of every zstd frame.
inline bool isZstdFrame(const std::vector<std::uint8_t>& bytes) {
    // The size test comes first, so shorter input is never indexed past its end.
    return bytes.size() >= 4 && bytes[0] == 0x28 && bytes[1] == 0xB5 && bytes[2] == 0x2F && bytes[3] == 0xFD;
}

}  // namespace quarvel::test
