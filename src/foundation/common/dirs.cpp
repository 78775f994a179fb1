/*
 * Finds the user's home directory from $HOME or else from the account entry for the current user
 * id, and builds the cache directory from $XDG_CACHE_HOME or from that home.
 */
#include "common/dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tavro {

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    // sysconf may report no limit (-1), and the buffer then falls back to 16384 bytes; an entry
    // larger than the buffer makes getpwuid_r fail, which returns no home.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A nonzero return, no entry for the uid, or an empty home field all give nullopt.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || !*found->pw_dir) {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> cache_dir() {
    // A relative value is ignored, as the base-directory convention asks.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
        return std::filesystem::path(cache);
    }
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".cache";
}

}  // namespace tavro
