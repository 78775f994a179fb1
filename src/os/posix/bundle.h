#pragma once

// Application bundles on disk: a directory with "Contents/Info.plist" and the executable in
// "Contents/MacOS/". The running program's own bundle is found from its executable, as the
// platform does, unless overridden.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::posix::bundle {

struct Bundle {
    std::filesystem::path path;
    std::optional<std::string> identifier;  // CFBundleIdentifier
    std::optional<std::string> executable;  // CFBundleExecutable

    bool operator==(const Bundle&) const = default;
};

// The bundle at a directory; nothing when there is no directory there. A directory without a
// readable Info.plist is a bundle without identifier.
std::optional<Bundle> open(const std::filesystem::path& path);

// The bundle the process was started from: the ".app" around an executable in
// "Contents/MacOS", otherwise the executable's directory, which has no identifier.
std::optional<Bundle> main_bundle();

// The running executable's path, as the kernel reports it.
std::optional<std::filesystem::path> executable_path();

// The text of a string value in a property list, looked up by key; nothing when the key is
// missing or its value is not a string.
std::optional<std::string> plist_string(std::string_view plist, std::string_view key);

// Replaces what main_bundle() and executable_path() report until clear_overrides(), process-wide:
// for a program that is not run from where its bundle lies (tests).
void override_main_bundle(std::optional<Bundle> bundle);
void override_executable_path(std::filesystem::path path);
void clear_overrides();

}  // namespace tavro::posix::bundle
