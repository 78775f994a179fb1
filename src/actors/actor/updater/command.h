#pragma once

// Running a prepared command to completion on the updater thread, within a time limit.

#include <chrono>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/result.h"

namespace tavro::actor::updater {

// The debug form of a command: program and arguments, each quoted: `"/a/tavro" "--version"`.
std::string command_debug(const std::vector<std::string>& argv);

// Runs the command and returns its standard output (invalid UTF-8 replaced). Errors: "Could not
// run {command}" over the system's error; "{command} failed: {stderr}{stdout}" for a failure
// status; "{command} timed out after {n} seconds" when it ran past `limit` (it is then killed).
Result<std::string, Error> run(const std::vector<std::string>& argv, std::chrono::seconds limit);

}  // namespace tavro::actor::updater
