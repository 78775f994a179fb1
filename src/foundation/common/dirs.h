#pragma once

// The user's home and cache directories. The cache directory is where the platform's per-user
// caches live: $XDG_CACHE_HOME when it is an absolute path, else ".cache" in the home directory.

#include <filesystem>
#include <optional>

namespace tavro {

// $HOME when set and not empty, else the home directory of the user's account entry.
std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> cache_dir();

}  // namespace tavro
