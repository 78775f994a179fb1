#include "log/rotating_file.h"

#include <cstdio>
#include <unistd.h>

#include <utility>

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

void RotatingFile::rotate() {
    // A rename never follows a link planted at the previous name: it replaces the link itself.
    if (::rename(path_.c_str(), previous_path(path_).c_str()) != 0) {
        start_over_in_place();
        return;
    }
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
