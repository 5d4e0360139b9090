/*
 * Ties a directory's life to an object: the constructor creates it, the destructor deletes it.
 */
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace quarvel::test {

// A fresh directory under the system temporary directory, removed with its contents at scope end.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        // The process id separates parallel test processes, the atomic counter the objects within
        // one.
        path_ = std::filesystem::temp_directory_path() /
                ("quarvel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Clears what an earlier process with the same id may have left.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // With an error code, a failed removal is ignored rather than thrown from the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the directory while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace quarvel::test
