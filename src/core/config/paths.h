#pragma once

// Where the configuration and the saved state live in the user's home directory.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tavro::config {

// File extension of texts written in the object notation (the saved state and layout files).
inline constexpr std::string_view kNotationFileExtension = "ton";

// The candidate configuration files in search order: ".config/tavro/tavro.toml", then
// ".tavro.toml", both in the home directory. Without a home directory: "Could not determine home
// directory".
Result<std::vector<std::filesystem::path>, std::string> default_config_paths();
Result<std::vector<std::filesystem::path>, std::string> default_config_paths(
    const std::optional<std::filesystem::path>& home);
// The first candidate that exists (a failed check counts as absent), else the first candidate.
Result<std::filesystem::path, std::string> config_path();
// "layout" and "state" in the ".tavro" directory of the home directory. Neither creates anything;
// without a home directory the process stops.
std::filesystem::path restore_file();
std::filesystem::path saved_state_file();

}  // namespace tavro::config
