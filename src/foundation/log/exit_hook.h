#pragma once

// For a program that reports some failures only in its exit status: flush_and_exit (log.h) passes
// its status through the hook before it ends the process.

namespace tavro::log {

// Null removes it.
void set_exit_status_hook(int (*hook)(int status));

}  // namespace tavro::log
