#pragma once

// Test helpers for the file system: a private temporary directory removed at the end, an
// environment variable set for one test, and small file helpers.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::host::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nothing, unsets) an environment variable until destroyed. Use it before any
// thread that reads the environment starts.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

void write_file(const std::filesystem::path& path, std::string_view content);
// Writes an executable shell script.
void write_script(const std::filesystem::path& path, std::string_view body);
std::string read_file(const std::filesystem::path& path);

}  // namespace tavro::host::testing
