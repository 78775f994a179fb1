/*
 * Implements the file-system test helpers: a directory made by mkdtemp under the system temporary
 * path and removed recursively on destruction, an environment override that puts back or unsets
 * the earlier value, and whole-file write and read functions. Failure to create the directory or
 * open a file for writing stops through TAVRO_CHECK.
 */
#include "testing/host/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/fatal.h"

namespace tavro::host::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavro-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so `pattern` then holds the created path.
    TAVRO_CHECK(::mkdtemp(pattern.data()) != nullptr, "mkdtemp failed for {}", pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Saved before the change so the destructor can tell a variable that was unset from one that
    // was set.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    TAVRO_CHECK(out.good(), "cannot write {}", path.string());
    out << content;
}

void write_script(const std::filesystem::path& path, std::string_view body) {
    write_file(path, "#!/bin/sh\n" + std::string(body));
    // The default replace mode leaves read, write and execute for the owner only.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives an empty string, not an error.
    text << in.rdbuf();
    return text.str();
}

}  // namespace tavro::host::testing
