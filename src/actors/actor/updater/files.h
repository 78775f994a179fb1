#pragma once

// File helpers of the updater: everything it reads or makes is private and never reached through
// a symbolic link at the last step.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <string>

#include "common/error.h"
#include "common/result.h"

namespace tavro::actor::updater {

// Reads a file, not through a link, handing each block read to `consume`.
Result<void, Error> read_file_blocks(
    const std::filesystem::path& path,
    const std::function<Result<void, Error>(std::string_view)>& consume);
// Reads a file, not through a link, of at most `limit` bytes (a larger one is an error).
Result<std::string, Error> read_file_capped(const std::filesystem::path& path, std::size_t limit);

// Creates the directory and every missing parent with mode 0700; existing ones are left alone.
Result<void, Error> create_private_dirs(const std::filesystem::path& path);

// A fresh private directory (mkdtemp) removed with everything in it when this goes.
class TempDirectory {
public:
    static Result<TempDirectory, Error> create(const std::filesystem::path& parent);
    TempDirectory(TempDirectory&& other) noexcept : path_(std::move(other.path_)) {
        other.path_.clear();
    }
    TempDirectory& operator=(TempDirectory&&) = delete;
    TempDirectory(const TempDirectory&) = delete;
    ~TempDirectory();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit TempDirectory(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace tavro::actor::updater
