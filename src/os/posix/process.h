#pragma once

// Child processes, for real: an argument vector handed to posix_spawn (never a shell string),
// no input, standard output and standard error captured completely, and the exit status. A child
// inherits no descriptor beyond its standard three.

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tavro::posix::process {

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
    enum class Kind { Exited, Signaled };
    Kind kind = Kind::Exited;
    int value = 0;  // the exit code or the signal number

    bool success() const { return kind == Kind::Exited && value == 0; }
    // The exit code, when the process exited normally.
    std::optional<int> code() const {
        return kind == Kind::Exited ? std::optional<int>(value) : std::nullopt;
    }
    // "exit status: 3" or "signal: 9".
    std::string to_string() const;

    bool operator==(const ExitStatus&) const = default;
};

struct Output {
    ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool timed_out = false;  // killed at its time limit; `status` is then the kill
};

// Runs `argv[0]` (a path, not looked up in PATH) with the remaining arguments and the current
// environment, standard input from /dev/null, and waits for it. Fails with the system's error
// text when the process cannot be started.
Result<Output, std::string> run(const std::vector<std::string>& argv);
// The same, killing the child (and no longer reading its output) once it has run for `limit`.
Result<Output, std::string> run(const std::vector<std::string>& argv,
                                std::chrono::milliseconds limit);

// Starts `argv[0]` with standard input from /dev/null and standard output and standard error
// both on `output_fd`, and does not wait for it. Returns its process id.
Result<pid_t, std::string> spawn_detached(const std::vector<std::string>& argv, int output_fd);

// The system's text for an errno value.
std::string error_text(int errnum);

// Held around every spawn and while a file that will be executed is open for writing. A child
// between its fork and its exec holds copies of all our descriptors, and a file that any process
// still has open for writing cannot be executed ("Text file busy").
std::unique_lock<std::mutex> hold_spawns();

}  // namespace tavro::posix::process
