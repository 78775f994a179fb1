#pragma once

// Writing on the way out of a process (a failed check, a crash), where no write may wait for ever
// on a reader that is gone: standard error into a pipe nobody reads any more, or a terminal whose
// reader stopped, say. A regular file takes all it is given; anything else (a pipe, a terminal, a
// socket) is written a page at a time, each page once poll finds room for it, until a deadline,
// through a description of the output opened for the write, non-blocking (a terminal with less
// than a page of room takes what fits), or sent to a socket without waiting. Safe in a signal
// handler: allocates nothing, and makes no system call but fstat, open, close, clock_gettime,
// poll, writev, sendmsg and pwritev.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

namespace tavro {

// How long a message on the way out waits for room on an output that is not a regular file: ample
// for a reader that reads, and no longer than the end of the process should wait for one that
// does not.
inline constexpr std::chrono::milliseconds kOutputWait{250};

struct WriteBound {
    // A page at a time, each once poll finds room by `until`, through a non-blocking description
    // of the output's own: the descriptor's flags are left as they are (other processes may share
    // it). Where no such description can be had, the page goes to the descriptor itself: a pipe
    // takes it at once then, and only a terminal may hold it.
    bool by_page = false;
    std::chrono::steady_clock::time_point until{};
    off_t at = -1;  // where in the file (written whole), or (negative) at the descriptor's offset
};

struct Written {
    std::size_t bytes = 0;
    int error = 0;  // 0 when all was written; else the failed write's errno, ETIMEDOUT for no room
};

// Writes the pieces one after the other, up to 64 with one system call, going on where a short
// write stopped; an error, or no room by the deadline, ends it.
Written write_bounded(int fd, std::span<const std::string_view> pieces, const WriteBound& bound);

bool is_regular_file(int fd);

// The text to the descriptor: whole to a regular file, by page until `until` to anything else.
Written write_within(int fd, std::string_view text, std::chrono::steady_clock::time_point until);

}  // namespace tavro
