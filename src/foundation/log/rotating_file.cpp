#include "log/rotating_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "common/thread_name.h"
#include "log/writer.h"

namespace tavro::log {

RotatingFile::RotatingFile(PrivateFile file, std::string suffix, std::uint64_t max_bytes)
    : fd_(file.fd),
      path_(std::move(file.path)),
      suffix_(std::move(suffix)),
      max_bytes_(max_bytes) {}

RotatingFile::~RotatingFile() {
    if (fd_ >= 0) ::close(fd_);
}

void RotatingFile::write(std::string_view bytes) {
    NonBlockingWriter::write_fd(fd_, bytes);
    written_ += bytes.size();
    if (written_ >= max_bytes_) rotate();
}

void RotatingFile::write(std::span<const std::string_view> pieces) {
    NonBlockingWriter::write_fd(fd_, pieces);
    for (std::string_view piece : pieces) written_ += piece.size();
    if (written_ >= max_bytes_) rotate();
}

namespace {

// Lets go of the last hold on a file no name refers to any more, on a thread of its own at the
// lowest priority: the kernel frees the file's cached pages then, tens of milliseconds of work for
// a full log file, which on the writer thread held back every line queued meanwhile and took a
// core from the threads a key press runs through.
void let_go_later(int fd) {
    try {
        std::thread([fd] {
            set_current_thread_name("log-file-reaper");
            ::setpriority(PRIO_PROCESS, 0, 19);  // this thread's own nice value on Linux
            ::close(fd);
        }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
    }
}

}  // namespace

void RotatingFile::rotate() {
    const std::string previous = previous_path(path_);
    // A hold on the file the rename replaces, so that dropping it is not the rename's work. Only
    // a reference: nothing planted at the name is opened (a pipe would block) or followed.
    const int replaced = ::open(previous.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    // The name is cleared first: renamed onto a file, a file system may write the whole renamed
    // file out at once, on this thread (ext4 does, to keep replacements safe across a crash).
    // Whatever it fails on (a directory, say) fails the rename too.
    ::unlink(previous.c_str());
    // A rename never follows a link planted at the previous name (had one come back meanwhile):
    // it replaces the link itself.
    if (::rename(path_.c_str(), previous.c_str()) != 0) {
        if (replaced >= 0) ::close(replaced);
        start_over_in_place();
        return;
    }
    if (replaced >= 0) let_go_later(replaced);
    const std::string stem =
        path_.ends_with(suffix_) ? path_.substr(0, path_.size() - suffix_.size()) : path_;
    auto opened = open_private_file(stem, suffix_, ExistingFile::Replace);
    if (!opened) {
        start_over_in_place();
        return;
    }
    ::close(fd_);
    fd_ = opened->fd;
    path_ = std::move(opened->path);
    written_ = 0;
}

// When no new file can be had, the disk still must not fill: the file in use starts again empty.
void RotatingFile::start_over_in_place() {
    if (::ftruncate(fd_, 0) == 0) ::lseek(fd_, 0, SEEK_SET);
    written_ = 0;
}

}  // namespace tavro::log
