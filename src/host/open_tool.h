#pragma once

// The application launcher. Where the platform runs "/usr/bin/open", we run a launcher of our own
// ("tavro_open", built beside the server) that starts a bundle's executable; its absolute path is
// a setting so that tests and installations can point at it.

#include <filesystem>

namespace tavro::host::open_tool {

// The launcher's absolute path: the one set with set_path, else "tavro_open" beside the running
// executable.
std::filesystem::path path();
// Replaces the launcher; a relative path is a broken invariant (it would be looked up wherever
// the process happens to run).
void set_path(std::filesystem::path path);
// Back to the default.
void reset_path();

}  // namespace tavro::host::open_tool
