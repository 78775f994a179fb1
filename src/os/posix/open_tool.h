#pragma once

// The application launcher and the address opener. Where the platform runs "/usr/bin/open", we
// run a launcher of our own ("tavro_open", built beside the server) that starts a bundle's
// executable, and for an address the desktop's opener program. Both absolute paths are settings
// so that tests and installations can point at them.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tavro::posix::open_tool {

// The launcher's absolute path: the one set with set_path, else "tavro_open" beside the running
// executable.
std::filesystem::path path();
// Replaces the launcher; a relative path is a broken invariant (it would be looked up wherever
// the process happens to run).
void set_path(std::filesystem::path path);
// Back to the default.
void reset_path();

// Starts the opener with the address as its one argument, its standard streams on /dev/null. It
// is not waited for, but it is reaped once it ends, so no call leaves a zombie process behind.
// Fails with the system's error text when it cannot be started; else returns its process id.
Result<pid_t, std::string> open_url(std::string_view address);
// The opener: the one set with set_url_opener_path, else "/usr/bin/xdg-open".
std::filesystem::path url_opener_path();
// Replaces the opener; a relative path is a broken invariant.
void set_url_opener_path(std::filesystem::path path);
void reset_url_opener_path();

}  // namespace tavro::posix::open_tool
