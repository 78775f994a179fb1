#include "common/private_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tavro {
namespace {

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Our own regular file with no other name.
bool is_own_plain_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

Result<PrivateFile, Error> open_unique(const std::string& stem, const std::string& suffix) {
    std::string pattern = stem + ".XXXXXX" + suffix;
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = ::mkostemps(buf.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        return unexpected(
            Error(fmt::format("could not create {}: {}", pattern, std::strerror(errno))));
    }
    return PrivateFile{fd, std::string(buf.data())};
}

// Opens an existing file for appending, only when it is our own plain file.
int open_existing_for_append(const std::string& path) {
    // Non-blocking, so a planted FIFO cannot hang us; the checks below refuse it anyway.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !is_own_plain_file(st)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    return fd;
}

}  // namespace

Result<PrivateFile, Error> open_private_file(const std::string& stem, const std::string& suffix,
                                             ExistingFile existing) {
    const std::string path = stem + suffix;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (existing == ExistingFile::Append) {
            int fd = open_existing_for_append(path);
            if (fd >= 0) return PrivateFile{fd, path};
            if (errno != ENOENT) break;
        }
        int fd = ::open(path.c_str(),
                        kCreateFlags | (existing == ExistingFile::Append ? O_APPEND : 0), 0600);
        if (fd >= 0) return PrivateFile{fd, path};
        if (errno != EEXIST) break;
        if (existing == ExistingFile::Replace) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !is_own_plain_file(st)) break;
            // Emptying in place could truncate a file another name points to; a new file cannot.
            if (::unlink(path.c_str()) != 0) break;
        }
    }
    return open_unique(stem, suffix);
}

}  // namespace tavro
