#pragma once

// Application bundles: the server's own bundle, launching a bundle through the application
// launcher, and running "exec" commands through a small helper app that is generated on demand
// in the user's cache directory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/result.h"
#include "posix/process.h"

namespace tavro::sys::bundle {

// Flags for the application launcher, each adding its option words.
struct OpenOptions {
    bool new_instance = false;  // "-n": a new instance even when one runs
    bool background = false;    // "-g" "-j": not brought to the front, launched hidden
    bool wait = false;          // "-W": wait until the application has exited

    bool operator==(const OpenOptions&) const = default;
};

struct Bundle {
    std::filesystem::path path;
    std::optional<std::string> identifier;

    bool operator==(const Bundle&) const = default;
};

using ExitStatus = posix::process::ExitStatus;
// A finished launcher or helper: its exit status and everything it wrote.
using Output = posix::process::Output;

inline constexpr std::string_view kHelperDirName = "org.rozuvuv.exec-helper";
inline constexpr std::string_view kHelperAppName = "TavroExec.app";
inline constexpr std::string_view kHelperIdentifier = "org.rozuvuv.exec-helper";
inline constexpr std::string_view kHelperExecutable = "tavro_exec";
inline constexpr std::string_view kResultDirPrefix = "tavro-exec-result";

// The server's own app bundle: the main bundle, or the fallback when the main bundle has no
// identifier, and only when its identifier contains "rozuvuv".
std::optional<Bundle> tavro_bundle();
// The app bundle that contains the running executable (".../X.app/Contents/MacOS/exe").
std::optional<Bundle> bundle_fallback();

// Runs the application launcher on a path with the given options and arguments and waits for it.
Result<Output, Error> open_path(std::string_view path, OpenOptions options,
                                const std::vector<std::string>& args);
// Launches a bundle; a launcher that reports failure is an error carrying its output.
Result<void, Error> launch_inner(const Bundle& bundle, bool new_instance,
                                 const std::vector<std::string>& args);

// Runs a command line (program first) through the helper app in `cache_dir`, through the
// launcher with `options`, or without options by running the helper's script as our own child.
// Returns the command's combined output and its exit status.
Result<std::pair<std::string, std::int32_t>, Error> launch_cli_with_helper_at(
    const std::filesystem::path& cache_dir, const std::vector<std::string>& command_line,
    std::optional<OpenOptions> options);
// Runs the helper's script directly as a child process.
Result<Output, Error> exec_helper(const std::filesystem::path& script,
                                  const std::vector<std::string>& args);

// Where the helper app lives under a cache directory.
std::filesystem::path helper_bundle_path(const std::filesystem::path& cache_dir);
// The helper's Info.plist and script, exactly as written to disk.
std::string helper_info_plist();
std::string helper_script();

// Decodes bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tavro::sys::bundle
