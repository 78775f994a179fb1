#pragma once

// Ending the process once the log is written out.

namespace tavro::posix {

// Flushes the log's writers and the standard streams, then ends the process at once with the
// status, which the exit-status hook may change first; but where a failure has begun by then (a
// crash, a failed check on another thread), waits for it to end the process instead.
[[noreturn]] void flush_and_exit(int status);

// For a program that reports some failures only in its exit status (the scenario player's
// checks). Null removes it.
void set_exit_status_hook(int (*hook)(int status));

}  // namespace tavro::posix
