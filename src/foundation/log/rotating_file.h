#pragma once

// The log file, bounded: once what was written to it passes a size, it is renamed to its previous
// name (its path with ".1" added, replacing the one before) and a new empty file is started under
// its own name, so at most two files' worth stays on disk. The size is counted as it is written,
// what each write took, so that it is also where the next write lands: only a rotation makes a
// system call. The previous name is replaced only when it holds our own plain file; anything else
// there is left alone, and a name of our own beside it (a random part before the ".1") takes its
// place from then on, with a warning in the file, so the bound holds whatever was put at the name.
// Used by one thread at a time (the log file's writer thread); a crash handler only reads the
// descriptor.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/private_file.h"

namespace tavro::log {

class RotatingFile {
public:
    static constexpr std::uint64_t kDefaultMaxBytes = 64ull << 20;

    // Takes over the descriptor of the file just opened at `file.path`, a name that ends in
    // `suffix` (".log"), as open_private_file opens it, and writes on after what it holds.
    RotatingFile(PrivateFile file, std::string suffix, std::uint64_t max_bytes);
    ~RotatingFile();
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    // Writes the pieces whole and in order, one system call where they allow. The line that takes
    // the file past its size ends it: it is rotated there, and the rest goes to the new one.
    void write(std::span<const std::string_view> pieces);

    // The steps of write(), for a writer that must know where each one is: the pieces up to the
    // end of the line that fills the file (all of them when none does), written to the file open
    // now with append(); once it is full, rotate().
    struct Cut {
        std::size_t piece;  // the last piece written
        std::size_t bytes;  // of it
    };
    Cut cut_at_filling_line(std::span<const std::string_view> pieces) const;
    void append(std::span<const std::string_view> pieces);
    bool full() const { return written_ >= next_rotation_; }
    void rotate();
    // What the file open now holds: where its next write lands.
    std::uint64_t size() const { return written_; }

    // The descriptor of the file open now: a crash handler writes there, never rotating.
    int fd() const { return fd_.load(std::memory_order_acquire); }
    // For a crash handler that cannot write to the log file (a rotation is unfinished): a new
    // file of its own beside it, "<path>.crash", replacing what is there only when it is the
    // user's own plain file (one an earlier process with this id left); anything else there is
    // left alone, and "<path>.XXXXXX.crash", with a random part, is made instead. -1 if neither
    // can be had. Allocates nothing, and makes no call a signal handler may not (open, lstat,
    // unlink, clock_gettime, getpid).
    int open_crash_file();

    // The file written now; it changes only when a new file could not be had under the old name.
    const std::string& path() const { return path_; }

    // For tests: called before each write to the file, and in a rotation once the file is
    // renamed, before the new one is opened.
    enum class Step { Write, Renamed };
    void set_hook_for_test(void (*hook)(Step)) { hook_.store(hook); }

private:
    std::size_t bytes_to_fill(std::span<const std::string_view> pieces) const;
    void start_over_in_place();
    void keep_writing(std::string_view why);
    void warn(std::string_view message);
    void hook(Step step) const {
        if (auto h = hook_.load(std::memory_order_relaxed)) [[unlikely]]
            h(step);
    }

    std::atomic<int> fd_;
    std::string path_;
    std::string suffix_;
    std::string previous_;  // the name the file is rotated to
    // Named once, from the first path: a handler reads them any time, and writes the random part.
    std::string crash_path_;
    std::string crash_unique_path_;
    std::uint64_t max_bytes_;
    std::uint64_t written_ = 0;    // bytes written to the current file
    std::uint64_t next_rotation_;  // the size at which rotation is tried next
    std::atomic<void (*)(Step)> hook_{nullptr};
};

}  // namespace tavro::log
