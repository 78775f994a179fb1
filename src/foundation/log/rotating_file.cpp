#include "log/rotating_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/absolute_time.h"
#include "common/thread_name.h"
#include "log/format.h"
#include "log/writer.h"

namespace tavro::log {

namespace {
struct Reaper;
Reaper& reaper();
}  // namespace

RotatingFile::RotatingFile(PrivateFile file, std::string suffix, std::uint64_t max_bytes)
    : fd_(file.fd),
      path_(std::move(file.path)),
      suffix_(std::move(suffix)),
      previous_(path_ + ".1"),
      crash_path_(path_ + ".crash"),
      crash_unique_path_(path_ + ".XXXXXX.crash"),
      max_bytes_(max_bytes),
      next_rotation_(max_bytes) {
    reaper();  // the thread that closes rotated files starts with the first file
    // Where each write lands is counted here, so a crash handler can write one again in its place:
    // a descriptor opened to append would put it at the end instead, twice.
    const int fd = fd_.load(std::memory_order_relaxed);
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && (flags & O_APPEND) != 0)
        ::fcntl(fd, F_SETFL, flags & ~O_APPEND);
    if (const off_t end = ::lseek(fd, 0, SEEK_END); end > 0)
        written_ = static_cast<std::uint64_t>(end);
}

RotatingFile::~RotatingFile() {
    if (fd_ >= 0) ::close(fd_);
}

void RotatingFile::write(std::span<const std::string_view> pieces) {
    // The piece that reaches the size is cut after the line that does: the file is rotated there
    // and the rest goes to the next one. A batch holds many lines: the bound holds to a line.
    std::vector<std::string_view> left(pieces.begin(), pieces.end());
    std::size_t first = 0;
    while (first < left.size()) {
        const std::span<std::string_view> rest = std::span(left).subspan(first);
        const Cut cut = cut_at_filling_line(rest);
        const std::string_view whole = rest[cut.piece];
        rest[cut.piece] = whole.substr(0, cut.bytes);
        append(rest.first(cut.piece + 1));
        rest[cut.piece] = whole.substr(cut.bytes);
        first += cut.piece + (rest[cut.piece].empty() ? 1 : 0);
        if (full()) rotate();
    }
}

RotatingFile::Cut RotatingFile::cut_at_filling_line(
    std::span<const std::string_view> pieces) const {
    std::size_t bytes = bytes_to_fill(pieces), last = 0;
    for (; last + 1 < pieces.size() && bytes > pieces[last].size(); ++last) {
        bytes -= pieces[last].size();
    }
    return {last, std::min(bytes, pieces[last].size())};
}

std::size_t RotatingFile::bytes_to_fill(std::span<const std::string_view> pieces) const {
    std::uint64_t size = written_;
    std::size_t bytes = 0;
    for (std::string_view piece : pieces) {
        if (size + piece.size() >= next_rotation_) {
            // The line that reaches the size, or one after it.
            const std::size_t from =
                size < next_rotation_ ? static_cast<std::size_t>(next_rotation_ - size) - 1 : 0;
            const auto* brk = from < piece.size()
                                  ? static_cast<const char*>(
                                        std::memchr(piece.data() + from, '\n', piece.size() - from))
                                  : nullptr;
            if (brk) return bytes + static_cast<std::size_t>(brk - piece.data()) + 1;
        }
        size += piece.size();
        bytes += piece.size();
    }
    return bytes;
}

void RotatingFile::append(std::span<const std::string_view> pieces) {
    hook(Step::Write);
    written_ += NonBlockingWriter::write_fd(fd_.load(std::memory_order_relaxed), pieces);
}

namespace {

// Lets go of the last hold on a file no name refers to, on a thread of its own at the lowest
// priority: the kernel frees the file's cached pages then, tens of milliseconds for a full log
// file, which on the writer thread held back queued lines and took a core key presses need.
// One such thread, started with the first log file and waiting between rotations, closes every
// file handed to it: on a busy machine a thread per rotation waited for a core, many at once, and
// held the process up as it ended. Started with the file, it is there from the start, never one
// more thread later.
struct Reaper {
    std::mutex mutex;
    std::condition_variable handed;
    std::vector<int> files;  // to close
    bool started = false;
};

Reaper& reaper() {
    static Reaper* const r = [] {
        auto* r = new Reaper;  // outlives its thread, which runs to the end
        try {
            std::thread([r] {
                set_current_thread_name("log-file-reaper");
                ::setpriority(PRIO_PROCESS, 0, 19);  // this thread's own nice value on Linux
                std::unique_lock lock(r->mutex);
                while (true) {
                    r->handed.wait(lock, [r] { return !r->files.empty(); });
                    const std::vector<int> files = std::exchange(r->files, {});
                    lock.unlock();
                    for (int file : files) ::close(file);
                    lock.lock();
                }
            }).detach();
            r->started = true;
        } catch (const std::system_error&) {
        }
        return r;
    }();
    return *r;
}

void let_go_later(int fd) {
    Reaper& r = reaper();
    if (!r.started) {
        ::close(fd);
        return;
    }
    std::lock_guard lock(r.mutex);
    r.files.push_back(fd);
    r.handed.notify_one();
}

// Why a name may not be replaced, or "" when it holds our own plain file. Only these are ours to
// drop: anything else at the name (a link, a pipe, another user's file) was put there by someone
// else, and replacing it would destroy what is theirs.
const char* not_ours(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_uid != ::geteuid()) return "it belongs to another user";
    return "";
}

}  // namespace

void RotatingFile::rotate() {
    // A hold on the file at the previous name: to examine it without following a link or opening
    // a pipe (which would block), and so that the rotation does not drop its last reference.
    int replaced = ::open(previous_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    std::string warning;
    struct stat st {};
    const char* why = replaced < 0                  ? ""
                      : ::fstat(replaced, &st) != 0 ? "it cannot be examined"
                                                    : not_ours(st);
    if (*why != '\0') {
        ::close(replaced);
        // Left alone, with a fresh name of our own beside it from now on: growing on instead
        // would let anyone who plants the name lift the bound.
        auto own = open_private_file(path_, ".1", ExistingFile::Replace);
        if (!own) {
            start_over_in_place();
            warn(fmt::format("Not rotating the log file to {}: {}; starting it over", previous_,
                             why));
            return;
        }
        warning = fmt::format("Not rotating the log file to {}: {}; rotating it to {} instead",
                              previous_, why, own->path);
        previous_ = std::move(own->path);
        replaced = own->fd;
    }
    // With a file there, the names are swapped rather than the older file renamed over: replacing,
    // a file system may write the renamed file out at once, on this thread (ext4 does, for crash
    // safety); a swap leaves both as they are. Until the call succeeds, both keep their names.
    const unsigned flags = replaced >= 0 ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    int renamed = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, previous_.c_str(), flags);
    if (renamed != 0 && errno == EINVAL && replaced >= 0) {
        renamed = ::rename(path_.c_str(), previous_.c_str());  // a file system that cannot swap
    }
    if (renamed != 0) {
        const int error = errno;
        if (replaced >= 0) ::close(replaced);
        keep_writing(fmt::format("{} could not be renamed to {}: {}", path_, previous_,
                                 std::generic_category().message(error)));
        return;
    }
    hook(Step::Renamed);
    const std::string stem =
        path_.ends_with(suffix_) ? path_.substr(0, path_.size() - suffix_.size()) : path_;
    // Removes the older file where the swap put it, under our own name.
    auto opened = open_private_file(stem, suffix_, ExistingFile::Replace);
    if (replaced >= 0) let_go_later(replaced);
    if (!opened) {
        start_over_in_place();
    } else {
        ::close(fd_.exchange(opened->fd));
        path_ = std::move(opened->path);
        written_ = 0;
        next_rotation_ = max_bytes_;
    }
    if (!warning.empty()) warn(warning);
}

// Nothing is lost: the file grows on, says why in itself, and rotation is tried again once as much
// again has been written, so the line comes once per file's worth rather than once per batch.
void RotatingFile::keep_writing(std::string_view why) {
    warn(fmt::format("Not rotating the log file: {}; writing on to it", why));
    next_rotation_ = written_ + max_bytes_;
}

// Below the logger, so the warning goes straight into the file, formatted as the logger would.
void RotatingFile::warn(std::string_view message) {
    const std::string line = format_file_line(Record{
        Level::Warn, "tavro::log", std::string(message), "", {}, {}, clock::unix_micros_now()});
    const std::string_view piece = line;
    written_ += NonBlockingWriter::write_fd(fd_.load(std::memory_order_relaxed), {&piece, 1});
}

// When no new file can be had, the disk still must not fill: the file in use starts again empty.
// One that cannot be emptied goes on where it is, and its count with it: the count is where the
// next write lands.
void RotatingFile::start_over_in_place() {
    const int fd = fd_.load(std::memory_order_relaxed);
    if (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0) written_ = 0;
    next_rotation_ = written_ + max_bytes_;
}

int RotatingFile::open_crash_file() {
    // Never through a link, nor into a file someone else made.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(crash_path_.c_str(), kFlags, 0600);
    struct stat st {};
    if (fd < 0 && errno == EEXIST && ::lstat(crash_path_.c_str(), &st) == 0 &&
        *not_ours(st) == '\0' && ::unlink(crash_path_.c_str()) == 0) {
        fd = ::open(crash_path_.c_str(), kFlags, 0600);
    }
    // A name of our own beside it, its random part from the clock and the process id: one taken
    // (planted, say) is passed over for the next.
    constexpr std::string_view kDigits =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::size_t kRandom = 6, kAttempts = 16;
    char* const random =
        crash_unique_path_.data() + crash_unique_path_.size() - (sizeof ".crash" - 1) - kRandom;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t bits = static_cast<std::uint64_t>(now.tv_nsec) ^
                         (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                         (static_cast<std::uint64_t>(::getpid()) << 40);
    for (std::size_t attempt = 0; fd < 0 && attempt < kAttempts; ++attempt) {
        for (std::size_t i = 0; i < kRandom; ++i) {
            bits = bits * 6364136223846793005u + 1442695040888963407u;
            random[i] = kDigits[(bits >> 33) % kDigits.size()];
        }
        fd = ::open(crash_unique_path_.c_str(), kFlags, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    return fd;
}

}  // namespace tavro::log
