/*
 * File helpers of the updater. read_file_blocks opens without following a final symbolic link and
 * streams the file through a callback, and read_file_capped builds on it to collect at most a
 * limit of bytes. create_private_dirs and TempDirectory make directories with mode 0700, and the
 * temporary one is deleted recursively by its destructor.
 */
#include "actor/updater/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "posix/process.h"

namespace tavro::actor::updater {

namespace fs = std::filesystem;
using posix::process::error_text;

Result<void, Error> read_file_blocks(
    const fs::path& path, const std::function<Result<void, Error>(std::string_view)>& consume) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; links in
    // earlier components are still followed.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return unexpected(Error(fmt::format("{}: {}", path.string(), error_text(errno))));
    char buffer[65536];
    Result<void, Error> result;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            result = unexpected(Error(fmt::format("{}: {}", path.string(), error_text(errno))));
        if (n > 0) result = consume(std::string_view(buffer, static_cast<std::size_t>(n)));
        // The loop ends at end of file, on a read error or on the first failing consume. The last
        // result is returned once the descriptor is closed.
        if (n <= 0 || !result) break;
    }
    ::close(fd);
    return result;
}

Result<std::string, Error> read_file_capped(const fs::path& path, std::size_t limit) {
    std::string content;
    TAVRO_TRY(read_file_blocks(path, [&](std::string_view block) -> Result<void, Error> {
        // The check comes before appending, so a file of exactly limit bytes is read, while one
        // more byte fails without the excess being kept.
        if (content.size() + block.size() > limit) {
            return unexpected(
                Error(fmt::format("{} is larger than {} bytes", path.string(), limit)));
        }
        content.append(block);
        return {};
    }));
    return content;
}

Result<void, Error> create_private_dirs(const fs::path& path) {
    fs::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        // EEXIST also comes when the name is a file, so the stat below confirms that the final
        // path is a directory. Directories that already exist keep their own mode.
        if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return unexpected(
            Error(fmt::format("Could not create {}: {}", prefix.string(), error_text(errno))));
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return unexpected(
            Error(fmt::format("Could not create {}: not a directory", path.string())));
    }
    return {};
}

Result<TempDirectory, Error> TempDirectory::create(const fs::path& parent) {
    std::string pattern = (parent / "tavro-update-XXXXXX").string();
    // mkdtemp replaces the six X characters in place and creates the directory with mode 0700, so
    // pattern becomes the new path.
    if (!::mkdtemp(pattern.data())) {
        return unexpected(Error(fmt::format("Could not create a temporary directory in {}: {}",
                                            parent.string(), error_text(errno))));
    }
    return TempDirectory(fs::path(pattern));
}

TempDirectory::~TempDirectory() {
    // A moved-from object has an empty path and removes nothing.
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);  // does not follow links
}

}  // namespace tavro::actor::updater
