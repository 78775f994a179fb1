#pragma once

// Unpacking a downloaded zip archive in-process, into a fresh private directory, without trusting
// anything in it: no entry may name an absolute path or "..", be written through a link, be a
// link that leaves the directory (followed through any other links on the way), or be anything
// but a file, a directory or a link; no set-id or sticky bits, and caps on the number of entries
// and on the bytes, counted as the larger of what each entry claims and what it holds. A refused
// archive leaves nothing behind.

#include <cstdint>
#include <filesystem>

#include "common/error.h"
#include "common/result.h"

namespace tavro::actor::updater {

struct UnpackLimits {
    std::uint64_t max_entries = 20'000;
    std::uint64_t max_bytes = 1ull << 30;
};

// Whether a link at `entry` (a relative path) pointing at `target` stays inside the directory
// that `entry` is relative to; judged on the names alone, never through the file system.
bool link_stays_inside(const std::filesystem::path& entry, const std::filesystem::path& target);

// Whether the link at `entry` (relative to `root`, below directories that are not links) leads to
// a place inside `root` when followed as the file system would, through every link on the way.
// A link that cannot be followed (a loop, an absolute or empty target) does not.
bool link_resolves_inside(const std::filesystem::path& root, const std::filesystem::path& entry);

// Unpacks `archive` into `destination`, which is created (mode 0700) and must not exist yet; on
// failure `destination` is removed again with everything written into it.
Result<void, Error> unpack_zip(const std::filesystem::path& archive,
                               const std::filesystem::path& destination, UnpackLimits limits);

}  // namespace tavro::actor::updater
