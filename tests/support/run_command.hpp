#pragma once

// Running external tools from tests: shell quoting and a command's exit status with its output.

#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include <sys/wait.h>

namespace quarvel::test {

// The text as one single-quoted shell word.
inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; returns its exit status (-1 when it did not exit normally) and what it printed on
// standard output and standard error.
inline std::pair<int, std::string> run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, "popen failed"};
    std::array<char, 4096> chunk;
    while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace quarvel::test
